#!/usr/bin/env bash
# Configures and builds into build/ (the programs land at build/turnwarden
# and build/zentara). Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh @build @gtest
bash scripts/quiet.sh "configuring build/" cmake -S . -B build -DZENTARA_WERROR=ON "$@"
cmake --build build -j"$(nproc)"
