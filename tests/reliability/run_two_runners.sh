#!/usr/bin/env bash
# Two headless programs on one data folder (see two_runners.mjs), in a
# throwaway HOME with the file vault.
# Usage: run_two_runners.sh <taloxen_wallet_runner>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-runners-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
node "$here/two_runners.mjs" --binary "$(realpath "$1")" --work "$work"
