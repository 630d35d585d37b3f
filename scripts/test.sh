#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test:
# C++ (CTest: core, host, devnet, oracle and the real-window end-to-end suite)
# and the page's unit tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
export TALOXEN_CMAKE_ARGS="-DTALOXEN_WERROR=ON ${TALOXEN_CMAKE_ARGS:-}"
bash scripts/build.sh
build_dir="${TALOXEN_BUILD_DIR:-$root/build}"

status=0
if [ -f page/package.json ]; then
  (cd page && npm test) || status=1
fi
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" || status=1
exit $status
