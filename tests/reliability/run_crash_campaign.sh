#!/usr/bin/env bash
# The crash-durability campaign: the real wallet program, headless, writes
# through its real code paths (Secret Service and file vault, local store,
# accounts list, wallet slots, hash-ladder sends to the devnet) and is killed
# with SIGKILL at random moments; after every kill a fresh program checks
# that each acknowledged write survived whole. See crash_campaign.mjs.
# Usage: run_crash_campaign.sh <taloxen_wallet_runner> <taloxen-devnet> [KILLS]
# KILLS (default $TALOXEN_CRASH_KILLS or 100) is split between the two vaults.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="$(realpath "$1")"
devnet="$(realpath "$2")"
kills="${3:-${TALOXEN_CRASH_KILLS:-100}}"

if [ "${4:-}" != "--inner" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-crash-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  export TALOXEN_CRASH_WORK="$work"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  unset SNAP_USER_DATA GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  # About 4 s per kill on a loaded 2-core machine; the limit only stops a hang.
  timeout "$((kills * 6 > 3000 ? kills * 6 : 3000))" dbus-run-session -- bash "$0" "$exe" "$devnet" "$kills" --inner
  exit $?
fi

work="$TALOXEN_CRASH_WORK"
# shellcheck source=../support/private_session.sh
source "$here/../support/private_session.sh"
# The keyring daemon is crash_campaign.mjs's own: some rounds kill it too.
command -v gnome-keyring-daemon >/dev/null || { echo "gnome-keyring-daemon is missing"; exit 1; }

chain="$(XDG_DATA_HOME="$work/probe" "$exe" --invoke configured_chain_id)"
# Mined every 200 ms, so a hash-ladder send is soon final and the next may go.
"$devnet" --free-ports --chain-id "$chain" --block-time 200 --hash-ladder-activation 0 \
  --ready-file "$work/devnet.json" >"$work/devnet.out" 2>"$work/devnet.log" </dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/devnet.json" ] && break; sleep 0.1; done
if [ ! -s "$work/devnet.json" ]; then
  echo "the devnet did not start"; tail -n 20 "$work/devnet.log"; exit 1
fi
port_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ports"][sys.argv[2]])' "$work/devnet.json" "$1"; }
export EXPO_PUBLIC_TALOXEN_RPC_URL="http://127.0.0.1:$(port_of gateway)/rpc"
export EXPO_PUBLIC_TALOXEN_FAUCET_URL="http://127.0.0.1:$(port_of faucet)"
export EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL="$EXPO_PUBLIC_TALOXEN_FAUCET_URL"
export EXPO_PUBLIC_TALOXEN_INDEXER_URL="http://127.0.0.1:$(port_of indexer)"

status=0
node "$here/crash_campaign.mjs" --binary "$exe" --devnet "$work/devnet.json" --chain "$chain" \
  --work "$work" --kills "$kills" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- devnet log (last 40 lines)"
  tail -40 "$work/devnet.log"
fi
exit "$status"
