#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given options.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/scripts/setup-deps.sh" >&2
cmake -S "$here" -B "$here/build" -G Ninja >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target kestrix >&2
exec "$here/build/src/kestrix" "$@"
