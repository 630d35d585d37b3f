#!/usr/bin/env bash
# The sanitizer pass of the test command: builds the core, the devnet, their
# tests and the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (CMake preset "sanitize", into build-sanitize/ or
# $TALOXEN_SANITIZE_BUILD_DIR), runs the core tests there, and runs every fuzz
# target over its seed corpus for a short fixed number of runs.
#
# Usage: test_sanitizers.sh [--build-only | --test-only]
# The test command builds first, beside its other tests, and runs the tests
# afterwards; without an argument both happen here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mode="${1:-all}"
case "$mode" in
  all | --build-only | --test-only) ;;
  *) echo "usage: $0 [--build-only | --test-only]" >&2; exit 2 ;;
esac
build_dir="${TALOXEN_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
fuzz_targets=$(sed -n 's/^taloxen_fuzz_target(\([a-z_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
if [ "$mode" != --test-only ]; then
  cmake --preset sanitize -B "$build_dir" ${TALOXEN_SANITIZE_CMAKE_ARGS:-} >/dev/null
  targets=(taloxen_core_tests taloxen-devnet)
  for target in $fuzz_targets; do targets+=("$target"); done
  cmake --build "$build_dir" -j"$(nproc)" $(printf -- '--target %s ' "${targets[@]}")
  echo "sanitizer build: $SECONDS s"
fi
if [ "$mode" = --build-only ]; then exit 0; fi

# Leaks are not errors here: singletons live for the whole process on purpose.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Every fuzz target and the core tests must be registered in this build, and
# ctest must run some: a target left out, or a run of nothing, fails here.
expected_fuzz=$(echo "$fuzz_targets" | wc -w)
registered() { ctest --test-dir "$build_dir" -N -L "^$1\$" | sed -n 's/^Total Tests: //p'; }
fuzz_count="$(registered fuzz)" core_count="$(registered core)"
echo "sanitizer pass: ${core_count:-0} core tests, ${fuzz_count:-0} of $expected_fuzz fuzz targets registered"
if [ "${fuzz_count:-0}" -ne "$expected_fuzz" ] || [ "${core_count:-0}" -eq 0 ]; then
  echo "sanitizer pass: a suite is missing from $build_dir" >&2
  exit 1
fi
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$(nproc)" -L '^(core|fuzz)$'
