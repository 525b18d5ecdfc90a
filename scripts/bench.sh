#!/usr/bin/env bash
# Measures what a door action and a runner pass cost next to /bin/true.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh libbenchmark-dev
bash scripts/build.sh -DZENTARA_BENCH=ON >/dev/null
build/tests/bench/start_bench "$@"
bash scripts/deps.sh lrzsz python3
/usr/bin/python3 tests/bench/transfer_bench.py build/zentara
