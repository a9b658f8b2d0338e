#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# KX_SANITIZE=1 runs the suite in an AddressSanitizer + UBSan build instead.
set -euo pipefail
cd "$(dirname "$0")"
# Wall time of each stage, printed at the end: CI's budget is read from it.
stage_start=$SECONDS
stages=""
stage_done() { stages+=$(printf '%-14s %5d s' "$1" $((SECONDS - stage_start)))$'\n'; stage_start=$SECONDS; }
bash scripts/setup-deps.sh
stage_done "dependencies"

# What git sees in the checkout now, ignored files included, so the end can
# tell whether the run left anything behind.
in_git=0
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then in_git=1; fi
checkout_state() { git status --porcelain --ignored=matching --untracked-files=all . | grep -v -e '^!! build/' -e '^!! build-[^/]*/' || true; }
[ "$in_git" = 0 ] || before=$(checkout_state)

build=build
sanitize=OFF
if [ "${KX_SANITIZE:-0}" = "1" ]; then
  build=build-asan
  sanitize=ON
fi
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DKX_SANITIZE="$sanitize" >/dev/null
stage_done "configure"
cmake --build "$build" -j "$jobs"
stage_done "build"
# One X server, in a session of its own, for the hidden OpenGL windows of
# every test program: each starting its own cost a third of a second a test.
if command -v Xvfb >/dev/null 2>&1; then
  xfile=$(mktemp)
  setsid Xvfb -displayfd 3 -nolisten tcp -maxclients 2048 -screen 0 1280x1024x24 3>"$xfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 200); do
    [ -s "$xfile" ] && break
    sleep 0.05
  done
  if [ -s "$xfile" ]; then export KX_TEST_SHARED_DISPLAY=":$(head -n1 "$xfile")"; fi
  rm -f "$xfile"
fi
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 --output-junit ctest-junit.xml)
stage_done "tests"
# Each test program once more as a whole (the machine's twice): a test that
# depends on the order of the tests in its program fails here.
bash scripts/whole_binary_runs.sh "$build" "$jobs" "$build/ctest-junit.xml"
stage_done "whole programs"

if [ "$in_git" = 1 ]; then
  left=$(comm -13 <(printf '%s' "$before" | sort) <(checkout_state | sort))
  if [ -n "$left" ]; then
    echo "test.sh: the run left these in the checkout:" >&2
    printf '%s\n' "$left" >&2
    exit 1
  fi
fi
printf 'test.sh: wall time by stage on %s cores\n%s' "$jobs" "$stages"
