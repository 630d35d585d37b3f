#!/usr/bin/env bash
# A long fuzzing campaign, by hand: runs each libFuzzer target of a sanitizer
# build (CMake preset "sanitize") one after another over a copy of its seed
# corpus, for a number of executions and/or a time budget, and prints one row
# per target: executions, executions per second, crashes and how many inputs
# the corpus gained. The corpus in the repository is only read.
#
# Usage: campaign.sh [-r RUNS] [-t SECONDS] [-o OUT_DIR] [TARGET[:RUNS[:SECONDS]] ...]
#   -r RUNS     executions per target (libFuzzer -runs; default 10000000)
#   -t SECONDS  time budget per target (libFuzzer -max_total_time; default none)
#   -o OUT_DIR  where the corpora, logs and crash inputs go
#               (default /tmp/taloxen-fuzz-campaign-<UTC time>)
#   TARGET      a target name, optionally with its own runs and seconds;
#               default: every target in tests/fuzz/CMakeLists.txt
# A target stops at whichever of its runs and seconds comes first. Crash
# inputs are kept in OUT_DIR/crashes/<target>/ (so are the slowest inputs,
# slow-unit-*, which are not counted as crashes); the grown corpus in
# OUT_DIR/corpus/<target>/. $TALOXEN_FUZZ_BUILD_DIR names the build
# (default build-sanitize/). The exit status is 1 when any target crashed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${TALOXEN_FUZZ_BUILD_DIR:-$root/build-sanitize}"
runs=10000000
seconds=0
out_dir="/tmp/taloxen-fuzz-campaign-$(date -u +%Y%m%dT%H%M%SZ)"
while getopts "r:t:o:" option; do
  case "$option" in
    r) runs="$OPTARG" ;;
    t) seconds="$OPTARG" ;;
    o) out_dir="$OPTARG" ;;
    *) sed -n '8,19p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

plan=("$@")
if [ ${#plan[@]} -eq 0 ]; then
  mapfile -t plan < <(sed -n 's/^taloxen_fuzz_target(\([a-z_]*\).*/\1/p' "$root/tests/fuzz/CMakeLists.txt")
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$out_dir"
summary="$out_dir/summary.md"
{
  echo "| Target | Executions | Exec/s | Crashes | Seeds | Corpus after | Seconds |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
} >"$summary"
cat "$summary"

failed=0
for entry in "${plan[@]}"; do
  IFS=: read -r target target_runs target_seconds <<<"$entry"
  target_runs="${target_runs:-$runs}"
  target_seconds="${target_seconds:-$seconds}"
  binary="$build_dir/tests/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "campaign: $binary is missing (build it with the sanitize preset)" >&2
    failed=1
    continue
  fi
  corpus="$out_dir/corpus/$target"
  crashes="$out_dir/crashes/$target"
  log="$out_dir/$target.log"
  mkdir -p "$corpus" "$crashes"
  cp -n "$root/tests/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  seeds=$(find "$corpus" -type f | wc -l)
  started=$(date +%s)
  status=0
  # libFuzzer's own limits as the CTest runs use them; -max_total_time=0
  # means no time limit.
  "$binary" -runs="$target_runs" -max_total_time="$target_seconds" -max_len=65536 \
    -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" >"$log" 2>&1 || status=$?
  elapsed=$(($(date +%s) - started))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  # libFuzzer names what it keeps by kind; slow-unit-* inputs are only slow.
  found=$(find "$crashes" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then found="exit $status"; fi
  [ "$status" -ne 0 ] && failed=1
  after=$(find "$corpus" -type f | wc -l)
  row="| \`$target\` | ${executions:-?} | ${per_second:-?} | $found | $seeds | $after | $elapsed |"
  echo "$row" >>"$summary"
  echo "$row"
done
echo "campaign: logs, corpora and crash inputs in $out_dir"
exit "$failed"
