#!/usr/bin/env bash
# Runs every test program of a build once whole. CTest starts one process per
# test, which hides a test that depends on what an earlier one in the same
# program changed or left behind; a whole run shows it. The machine's
# programs (core, exec, gpu, cdrom, devices) run their tests twice in a row.
# A program that fails is run whole once more; a second failure fails the
# script.
# A test that CTest ran alone and that skips in the whole run fails too: a
# GL or Vulkan test that loses its context after an earlier test skipped
# silently before.
# A test that took over 5 s alone (a recorded replay, a child program's
# boot, a stress loop) has had its own process; the whole runs leave it out,
# about a fifth of their time. The programs start longest first, by the
# times CTest measured, so that the longest does not start last. CTest's
# names of parameterized tests end in "  # GetParam() = ...": that tail is
# cut before names are compared.
#   scripts/whole_binary_runs.sh BUILD_DIR JOBS CTEST_JUNIT_FILE
set -euo pipefail
build=$(cd "$1" && pwd)
jobs="$2"
junit="$3"
out="$build/whole-runs"
rm -rf "$out"
mkdir -p "$out"

programs=()
for p in "$build"/tests/kx_*_tests; do
  [ -x "$p" ] && [ -f "$p" ] && programs+=("$p")
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "whole-binary runs: no test programs in $build/tests" >&2
  exit 1
fi

# The tail of a parameterized test's name in CTest's report, cut for gtest's.
export KX_PARAM_TAIL='\s+# Get(Type)?Param\(\).*$'

# "program filter" lines, longest program first; the filter leaves out the
# tests that took over 5 s alone.
plan=$(python3 - "$junit" "${programs[@]}" <<'EOF'
import os, re, subprocess, sys
import xml.etree.ElementTree as ET

junit, programs = sys.argv[1], sys.argv[2:]
alone = {}
if os.path.exists(junit):
    for case in ET.parse(junit).getroot().iter("testcase"):
        try:
            alone[re.sub(os.environ["KX_PARAM_TAIL"], "", case.get("name"))] = float(case.get("time") or 0)
        except ValueError:
            pass
rows = []
for p in programs:
    listing = subprocess.run([p, "--gtest_list_tests"], capture_output=True, text=True,
                             cwd=os.path.dirname(p)).stdout
    names, suite = [], ""
    for line in listing.splitlines():
        if not line.strip():
            continue
        word = line.split()[0]
        if not line.startswith(" "):
            suite = word
        else:
            names.append(suite + word)
    slow = sorted(n for n in names if alone.get(n, 0) > 5)
    total = sum(alone.get(n, 0) for n in names if n not in slow)
    rows.append((total, p, "-" + ":".join(slow) if slow else "*"))
    for n in slow:
        print(f"whole run: {os.path.basename(p)}: {n} left out ({alone[n]:.0f} s alone)", file=sys.stderr)
for total, p, flt in sorted(rows, key=lambda r: -r[0]):
    print(p, flt)
EOF
)

run_program() {
  local p="$1" out="$2" filter="$3" name repeat=1 attempt
  name=$(basename "$p")
  case "$name" in
    kx_core_tests|kx_exec_tests|kx_gpu_tests|kx_cdrom_tests|kx_devices_tests) repeat=2 ;;
  esac
  # An order fault fails again in the same order; a test that missed a time
  # limit on a busy machine usually does not. A program that fails is run
  # whole once more, and only a second failure counts.
  for attempt in 1 2; do
    local start=$SECONDS
    if (cd "$(dirname "$p")" && "$p" --gtest_repeat="$repeat" --gtest_filter="$filter" --gtest_output="json:$out/$name.json" \
          >"$out/$name.log" 2>&1); then
      echo "whole run: $name passed (x$repeat, $((SECONDS - start)) s)"
      return 0
    fi
    echo "whole run: $name FAILED (x$repeat, $((SECONDS - start)) s, run $attempt of 2; log in $out/$name.log)"
    grep -E '^\[  FAILED  \]' "$out/$name.log" | sort -u | head -20 || true
    [ "$attempt" = 1 ] && cp "$out/$name.log" "$out/$name.first.log"
  done
  return 1
}
export -f run_program

status=0
printf '%s\n' "$plan" | xargs -P "$jobs" -L1 bash -c 'run_program "$2" "$1" "$3"' _ "$out" || status=1

# Skipped in a whole run where the run alone passed.
python3 - "$junit" "$out" <<'EOF' || status=1
import glob, json, os, re, sys
import xml.etree.ElementTree as ET

junit, folder = sys.argv[1], sys.argv[2]
alone_ran = set()
if os.path.exists(junit):
    for case in ET.parse(junit).getroot().iter("testcase"):
        if case.find("skipped") is None and case.get("status", "run") == "run":
            alone_ran.add(re.sub(os.environ["KX_PARAM_TAIL"], "", case.get("name")))
lost = []
for path in glob.glob(os.path.join(folder, "*.json")):
    with open(path) as f:
        doc = json.load(f)
    for suite in doc.get("testsuites", []):
        for case in suite.get("testsuite", []):
            name = case.get("classname", suite.get("name")) + "." + case["name"]
            if case.get("result") == "SKIPPED" and name in alone_ran:
                lost.append((os.path.basename(path)[:-5], name))
for program, name in sorted(set(lost)):
    print(f"whole run: {program}: {name} skipped, but it ran alone")
sys.exit(1 if lost else 0)
EOF
exit $status
