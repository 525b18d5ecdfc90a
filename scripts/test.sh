#!/usr/bin/env bash
# Builds everything and runs every test: the suite with g++, the suite
# again with clang++ under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzz targets for a bounded time. TEST_QUICK=1 runs the g++ suite
# only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake make g++ pkg-config libinih-dev libgtest-dev tmux strace \
	clang-14 libclang-rt-14-dev lrzsz python3
jobs=$(nproc)

echo "== g++: build and test"
bash scripts/build.sh
(cd build && ctest --output-on-failure -j"$jobs")
[ "${TEST_QUICK:-}" = 1 ] && exit 0

echo "== clang++ with address and undefined-behaviour sanitizers: build and test"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -DZENTARA_WERROR=ON \
	-DZENTARA_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$jobs")

if [ -f tests/fuzz/run.sh ]; then
	echo "== fuzz targets"
	bash tests/fuzz/run.sh
fi
