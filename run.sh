#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given options.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/scripts/setup-deps.sh" >&2
# An optimised build of its own (Release, link-time optimisation), so that
# ./test.sh keeps its quicker-to-build tree in build/.
cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build-release" -j "$(nproc)" --target kestrix >&2
exec "$here/build-release/src/kestrix" "$@"
