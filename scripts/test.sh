#!/usr/bin/env bash
# Builds everything and runs every test: the suite with g++, the suite
# again with clang++ under AddressSanitizer and UndefinedBehaviorSanitizer,
# the Windows cross build with its tests under wine (scripts/windows.sh),
# the fuzz targets for a bounded time, the demo's closing lines, the
# pictures, and the Debian package installed and played in a fresh Debian 12
# root (as root only). TEST_QUICK=1 runs the g++ suite only. The bulletin
# pages are read by python3-pyte, python3-jsonschema and chromium (in
# deps.sh's test group).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh @build @gtest @package @test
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

echo "== Windows: cross build, its tests under wine, the zip"
bash scripts/windows.sh

if [ -f tests/fuzz/run.sh ]; then
	echo "== fuzz targets"
	bash tests/fuzz/run.sh
fi

echo "== the demo's closing lines"
DEMO_NO_BUILD=1 bash scripts/check_demo.sh

echo "== the pictures (made into a temporary directory)"
pictures=$(mktemp -d)
PICTURES_DIR=$pictures bash scripts/pictures.sh
rm -rf "$pictures"

echo "== the package in a fresh Debian 12 root"
bash scripts/fresh_root_test.sh
