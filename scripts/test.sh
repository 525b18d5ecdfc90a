#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake make g++ pkg-config libinih-dev libgtest-dev
bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
