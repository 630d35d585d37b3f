#!/usr/bin/env bash
# Installs what is missing, builds, and opens Taloxen Wallet.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh
build_dir="${TALOXEN_BUILD_DIR:-$root/build}"
exec "$build_dir/host/taloxen_wallet_desktop" "$@"
