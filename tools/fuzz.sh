#!/usr/bin/env bash
# Builds the fuzz targets with Clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs targets from their seed corpora and
# prints one table: target, executions, executions a second, edges covered
# and findings. New inputs go to build-fuzz/corpus/TARGET (the seeds in
# tests/fuzz/corpus/TARGET are only read); a crash, leak or timeout leaves its
# input in build-fuzz/findings/TARGET. Targets run one after another, each on
# one core (pin the script with taskset for figures).
#   tools/fuzz.sh TARGET SECONDS [extra libFuzzer flags]
#   tools/fuzz.sh --all SECONDS [extra libFuzzer flags]   every target in turn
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
if [ "$target" = "--all" ]; then
  targets=()
  for f in "$root"/tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
  export KX_FUZZ_BUILD_ALL=1
elif [ -f "$root/tests/fuzz/$target.cpp" ]; then
  targets=("$target")
else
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
# KX_FUZZ_RUNTIME_ARCHIVE names the runtime's level libraries already built,
# highest level first and ";"-separated (and skips building them).
archive="${KX_FUZZ_RUNTIME_ARCHIVE:-}"
if [ "${KX_FUZZ_FULL:-0}" != "1" ] && [ -z "$archive" ]; then
  plain="${KX_PLAIN_BUILD:-$root/build}"
  cmake -S "$root" -B "$plain" -G Ninja >/dev/null
  cmake --build "$plain" -j "${KX_FUZZ_JOBS:-4}" --target kx_runtime_libs
  archive="$(cat "$plain/src/kx_level_libs.txt")"
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -fsanitize-coverage-ignorelist=$root/tests/fuzz/coverage_ignore.txt"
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

# Targets that read files keep them in a folder of their own under TMPDIR;
# a memory-backed one spares the disk the writes of every input.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
# One frame of allocation stack: the readers allocate on every input and a
# deeper unwind cost a fifth of the run; a finding is run again by hand with
# a full stack.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:malloc_limit_mb=2048:malloc_context_size=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Cuts the working corpus down to the inputs that add coverage beyond the
# seeds. Every run starts by replaying it, and libFuzzer's rare-feature
# bookkeeping makes that replay cost more than the corpus grows: a corpus
# kept across runs spent most of a short run there. On any failure the
# corpus is left as it was.
minimise_corpus() {
  local t="$1" work="$2" seeds="$3"
  [ -n "$(ls -A "$work")" ] || return 0
  local kept="$build/corpus/.$t.kept"
  rm -rf "$kept"
  mkdir -p "$kept"
  [ -n "$seeds" ] && cp "$seeds"/* "$kept"/
  if (cd "$build/findings/$t" && "$build/tests/fuzz/$t" -merge=1 -close_fd_mask=1 -rss_limit_mb=2048 -timeout=10 \
        "$kept" "$work") >"$build/logs/$t.merge.log" 2>&1; then
    if [ -n "$seeds" ]; then
      for f in "$seeds"/*; do rm -f "$kept/$(basename "$f")"; done
    fi
    rm -rf "$work"
    mv "$kept" "$work"
  else
    rm -rf "$kept"
  fi
}

# One run: libFuzzer's log goes to build-fuzz/logs/TARGET.log; the row comes
# from its final statistics and its last coverage line.
run_one() {
  local t="$1"
  local work="$build/corpus/$t" findings="$build/findings/$t" log="$build/logs/$t.log"
  mkdir -p "$work" "$findings" "$build/logs"
  local seeds="$root/tests/fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=""
  local dict="$root/tests/fuzz/$t.dict"
  local dict_flag=()
  [ -f "$dict" ] && dict_flag=("-dict=$dict")
  minimise_corpus "$t" "$work" "$seeds"
  local before
  before=$(find "$findings" -maxdepth 1 -type f | wc -l)
  (cd "$findings" && "$build/tests/fuzz/$t" -close_fd_mask=1 -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
     -print_final_stats=1 -artifact_prefix="$findings/" "${dict_flag[@]}" "${extra[@]}" "$work" $seeds) >"$log" 2>&1 || true
  local after execs rate edges
  after=$(find "$findings" -maxdepth 1 -type f | wc -l)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-28s %12s %10s %8s %9s\n' "$t" "${execs:-?}" "${rate:-?}" "${edges:-?}" "$((after - before))"
}

extra=("$@")
printf '%-28s %12s %10s %8s %9s\n' target executions exec/s edges findings
for t in "${targets[@]}"; do run_one "$t"; done
