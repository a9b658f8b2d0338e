#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# KX_SANITIZE=1 runs the suite in an AddressSanitizer + UBSan build instead.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup-deps.sh

build=build
sanitize=OFF
if [ "${KX_SANITIZE:-0}" = "1" ]; then
  build=build-asan
  sanitize=ON
fi
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DKX_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
