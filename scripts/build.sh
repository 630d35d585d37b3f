#!/usr/bin/env bash
# Configures and builds everything into build/ (or $TALOXEN_BUILD_DIR);
# $TALOXEN_BUILD_TARGETS (space-separated) limits the build to those targets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TALOXEN_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE="${TALOXEN_BUILD_TYPE:-RelWithDebInfo}" \
  ${TALOXEN_CMAKE_ARGS:-} >/dev/null
targets=()
for target in ${TALOXEN_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
