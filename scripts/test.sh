#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test:
# C++ (CTest: core, host, devnet, oracle, layers and the real-window end-to-end suite)
# and the page's unit tests. Nothing is left out quietly: a missing tool stops
# the configure (TALOXEN_REQUIRE_ALL_TESTS), a devnet that does not start
# fails the tests that need it, and a run with a suite missing or no tests at
# all fails; under CI ($CI set, as .ci/run does) a skipped test fails too.
# $TALOXEN_CTEST_ARGS passes further arguments to ctest (e.g. "-R oracle" to
# run a part while working on it; .ci/run clears it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# Wall time of each phase, printed in the summary: CI has a time budget.
phase_times=()
phase_start=$SECONDS
phase_done() {
  phase_times+=("$1 $((SECONDS - phase_start)) s")
  phase_start=$SECONDS
}
bash scripts/setup.sh
phase_done "set-up"
# Includes under core/ only look down the layers; cheap, so before the build.
python3 scripts/check_layers.py
export TALOXEN_CMAKE_ARGS="-DTALOXEN_WERROR=ON -DTALOXEN_REQUIRE_ALL_TESTS=ON ${TALOXEN_CMAKE_ARGS:-}"
# Here, as in CI, a devnet that does not start is a failure, never a skip.
unset TALOXEN_ALLOW_DEVNET_SKIP
bash scripts/build.sh
phase_done "build"
build_dir="${TALOXEN_BUILD_DIR:-$root/build}"

# The sanitizer build (clang, ASan + UBSan: the largest piece of work here)
# runs beside the page and CTest phases at the lowest CPU priority, using what
# the tests leave idle (journeys wait on windows, tests on the devnet); its
# tests run after CTest. TALOXEN_SKIP_SANITIZERS=1 leaves the pass out of a
# local run and says so below.
sanitize_build_pid=""
sanitize_build_log="$build_dir/sanitizer-build.log"
if [ "${TALOXEN_SKIP_SANITIZERS:-0}" != 1 ]; then
  # Its own process group, so that a run that stops early stops the build too.
  setsid nice -n 19 bash scripts/test_sanitizers.sh --build-only >"$sanitize_build_log" 2>&1 &
  sanitize_build_pid=$!
  trap '[ -z "$sanitize_build_pid" ] || kill -- "-$sanitize_build_pid" 2>/dev/null || true' EXIT
fi

status=0
page_result="not run (no page/package.json)"
if [ -f page/package.json ]; then
  if (cd page && npm test); then page_result="passed"; else page_result="FAILED"; status=1; fi
fi
phase_done "page unit tests"

# Every suite must be registered; the configure checks the tools, this checks
# what it produced.
missing_suites=()
for label in core devnet host e2e oracle packaging layers reliability; do
  count="$(ctest --test-dir "$build_dir" -N -L "^${label}\$" | sed -n 's/^Total Tests: //p')"
  if [ "${count:-0}" -eq 0 ]; then missing_suites+=("$label"); fi
done

results="$build_dir/ctest-results.xml"
rm -f "$results"
ctest_status=0
# shellcheck disable=SC2086 # TALOXEN_CTEST_ARGS is a list of arguments
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$(nproc)" \
  --output-junit "$results" ${TALOXEN_CTEST_ARGS:-} || ctest_status=$?
phase_done "ctest"

# The same core tests and every fuzz target again, under AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/test_sanitizers.sh), once their build
# beside the tests has finished. CI always runs it.
sanitize_result="skipped (TALOXEN_SKIP_SANITIZERS=1)"
if [ -n "$sanitize_build_pid" ]; then
  sanitize_build_status=0
  wait "$sanitize_build_pid" || sanitize_build_status=$?
  sanitize_build_pid=""
  # How long the build itself took (it says so at its end), beside the tests.
  sanitize_build_took="$(sed -n 's/^sanitizer build: \([0-9]*\) s$/\1 s/p' "$sanitize_build_log" | tail -n 1)"
  phase_times+=("sanitizer build beside the tests ${sanitize_build_took:-unfinished}")
  phase_done "waiting for the sanitizer build"
  if [ "$sanitize_build_status" -ne 0 ]; then
    echo "sanitizer build FAILED (status $sanitize_build_status); the end of its log, $sanitize_build_log:"
    tail -n 60 "$sanitize_build_log"
    sanitize_result="FAILED (build)"
    status=1
  elif bash scripts/test_sanitizers.sh --test-only; then
    sanitize_result="passed"
  else
    sanitize_result="FAILED"
    status=1
  fi
  phase_done "sanitizer tests"
fi

echo
echo "==== test summary"
echo "wall time: ${phase_times[*]/%/;} total ${SECONDS} s"
echo "page unit tests: $page_result"
echo "sanitizer build (ASan + UBSan core tests, fuzz targets): $sanitize_result"
if [ ${#missing_suites[@]} -gt 0 ]; then
  echo "MISSING suites (no tests registered): ${missing_suites[*]}"
  status=1
fi
if [ -f "$results" ]; then
  # Counts from CTest's JUnit record; a run of zero tests is a failure.
  python3 - "$results" <<'EOF' || status=1
import os
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
cases = root.iter("testcase")
failed, skipped, passed = [], [], []
for case in cases:
    name = case.get("name")
    state = case.get("status", "")
    if case.find("failure") is not None or case.find("error") is not None or state == "fail":
        failed.append(name)
    elif case.find("skipped") is not None or state in ("notrun", "disabled"):
        skipped.append(name)
    else:
        passed.append(name)
total = len(failed) + len(skipped) + len(passed)
print(f"ctest: {total} tests, {len(passed)} passed, {len(failed)} failed, {len(skipped)} skipped")
for name in failed:
    print(f"  FAILED  {name}")
for name in skipped:
    print(f"  skipped {name}")
if total == 0:
    print("ctest ran no tests")
    sys.exit(1)
# In CI a skip is a suite left out (packaging.deb needs root, for one): it fails.
if skipped and os.environ.get("CI", "") not in ("", "0", "false"):
    print(f"CI: {len(skipped)} skipped test(s) fail the run")
    sys.exit(1)
EOF
else
  echo "ctest: no results written"
  status=1
fi
if [ "$ctest_status" -ne 0 ]; then status=1; fi
if [ "$status" -eq 0 ]; then echo "result: PASSED"; else echo "result: FAILED"; fi
exit $status
