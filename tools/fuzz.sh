#!/usr/bin/env bash
# Builds the fuzz targets with Clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs one target for SECONDS seconds from
# its seed corpus. New inputs go to build-fuzz/corpus/TARGET (the seeds in
# tests/fuzz/corpus/TARGET are only read); a crash, leak or timeout leaves its
# input in build-fuzz/findings/TARGET.
#   tools/fuzz.sh TARGET SECONDS [extra libFuzzer flags]
#   tools/fuzz.sh --list
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KX_FUZZ_BUILD:-$root/build-fuzz}"

if [ "${1:-}" = "--list" ]; then
  for f in "$root"/tests/fuzz/*_fuzz.cpp; do basename "$f" .cpp; done
  exit 0
fi
if [ $# -lt 2 ]; then
  echo "usage: tools/fuzz.sh TARGET SECONDS [libFuzzer flags] | tools/fuzz.sh --list" >&2
  exit 2
fi
target="$1"
seconds="$2"
shift 2
if [ ! -f "$root/tests/fuzz/$target.cpp" ]; then
  echo "fuzz.sh: no target $target (tools/fuzz.sh --list names them)" >&2
  exit 2
fi
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool missing; run scripts/setup-deps.sh" >&2; exit 1; }
done

# The readers are compiled with Clang, coverage and the sanitizers; the rest
# of the runtime is linked from the ordinary build's library (the compiler
# cache mostly holds it). KX_FUZZ_FULL=1 instruments the whole runtime.
# Several runs may start at once: they build one after another.
mkdir -p "$build"
exec 9>"$build/.kx-fuzz-lock"
flock 9
# KX_FUZZ_RUNTIME_ARCHIVE names a runtime library already built (and skips
# building one).
archive="${KX_FUZZ_RUNTIME_ARCHIVE:-}"
if [ "${KX_FUZZ_FULL:-0}" != "1" ] && [ -z "$archive" ]; then
  plain="${KX_PLAIN_BUILD:-$root/build}"
  cmake -S "$root" -B "$plain" -G Ninja >/dev/null
  cmake --build "$plain" -j "${KX_FUZZ_JOBS:-4}" --target kx_runtime
  archive="$plain/src/libkx_runtime.a"
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX_FUZZ_RUNTIME_ARCHIVE="$archive" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DKX_FUZZ=ON -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF >/dev/null
build_target="$target"
[ "${KX_FUZZ_BUILD_ALL:-0}" = "1" ] && build_target=kx_fuzz_all
cmake --build "$build" -j "${KX_FUZZ_JOBS:-4}" --target "$build_target"
flock -u 9
exec 9>&-
[ "$seconds" = "0" ] && exit 0

work="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$work" "$findings"
seeds="$root/tests/fuzz/corpus/$target"
[ -d "$seeds" ] || seeds=""
dict="$root/tests/fuzz/$target.dict"
dict_flag=()
[ -f "$dict" ] && dict_flag=("-dict=$dict")
# Targets that read files keep them in a folder of their own under TMPDIR;
# a memory-backed one spares the disk the writes of every input.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:malloc_limit_mb=2048:malloc_context_size=8}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$findings"
exec "$build/tests/fuzz/$target" -close_fd_mask=1 -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$findings/" "${dict_flag[@]}" "$@" "$work" $seeds
