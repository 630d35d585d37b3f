#!/usr/bin/env bash
# Unlock and create through a real Secret Service (gnome-keyring in a private
# D-Bus session with a throwaway HOME) beside one scrypt. Figures, not a test.
# Usage: bench/secret_service_bench.sh [build dir] [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-9}"
exe="$build/bench/taloxen_vault_bench"
[ -x "$exe" ] || { echo "build taloxen_vault_bench first (TALOXEN_BUILD_TARGETS=taloxen_vault_bench)"; exit 2; }

if [ "${TALOXEN_IN_PRIVATE_SESSION:-}" != 1 ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-vault-bench-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" \
    XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TALOXEN_IN_PRIVATE_SESSION=1
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  unset SNAP_USER_DATA GNOME_KEYRING_CONTROL
  dbus-run-session -- bash "$0" "$build" "$rounds"
  exit $?
fi

source "$root/tests/support/private_session.sh"
start_keyring "$XDG_RUNTIME_DIR/keyring.out"
"$exe" "$rounds"
