#!/usr/bin/env bash
# Runs one libFuzzer target over its seed corpus for a fixed number of runs.
# New inputs go to a temporary directory, so the corpus in the repository is
# only read; a crash leaves its input in the test's working directory.
# Usage: run_fuzz.sh TARGET CORPUS_DIR RUNS [extra libFuzzer flags]
set -euo pipefail
target="$1" corpus="$2" runs="$3"
shift 3
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
seeds=()
[ -d "$corpus" ] && seeds+=("$corpus")
exec "$target" -runs="$runs" -max_len=65536 -timeout=60 -rss_limit_mb=4096 \
  -print_final_stats=1 "$@" "$scratch" "${seeds[@]}"
