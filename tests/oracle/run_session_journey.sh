#!/usr/bin/env bash
# Drives the real wallet program headless (--session) through a whole journey
# against the devnet, then verifies every transaction the devnet accepted with
# JavaScript implementations only.
#   run_session_journey.sh <taloxen_wallet_runner> <taloxen-devnet> \
#       [account creation code hex] [hash-ladder account creation code hex]
# The wallet runs with a throwaway HOME and XDG directories and the file vault
# (SNAP_USER_DATA), so no D-Bus session is needed. The devnet listens on free
# loopback ports, acts as the build's configured chain and mines on demand.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="$(realpath "$1")"
devnet="$(realpath "$2")"
export TALOXEN_ACCOUNT_CREATION_CODE_FILE="$(realpath "${3:-$here/../../core/protocol/data/taloxen_account_creation_code.hex}")"
export TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE_FILE="$(realpath "${4:-$here/../../core/protocol/data/taloxen_hash_ladder_account_creation_code.hex}")"

# The pinned JavaScript implementations (the same stamp as run_oracle.sh).
stamp="$here/node_modules/.taloxen-lock.sha256"
sum=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
  echo "$sum" > "$stamp"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-journey-XXXXXX")"
devnet_pid=""
cleanup() {
  if [ -n "$devnet_pid" ]; then
    kill "$devnet_pid" 2>/dev/null || true
    wait "$devnet_pid" 2>/dev/null || true
  fi
  if [ "${TALOXEN_KEEP_JOURNEY:-}" = 1 ]; then echo "journey files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" SNAP_USER_DATA="$work/snap"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$SNAP_USER_DATA"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL EXPO_PUBLIC_TALOXEN_ACCOUNT_ADDRESS \
  EXPO_PUBLIC_TALOXEN_RPC_URL EXPO_PUBLIC_TALOXEN_FAUCET_URL EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL \
  EXPO_PUBLIC_TALOXEN_INDEXER_URL

chain="$("$exe" --invoke configured_chain_id)"
"$devnet" --free-ports --chain-id "$chain" --block-time 0 --ready-file "$work/devnet.json" \
  >"$work/devnet.out" 2>"$work/devnet.log" </dev/null &
devnet_pid=$!
for _ in $(seq 1 100); do [ -s "$work/devnet.json" ] && break; sleep 0.1; done
if [ ! -s "$work/devnet.json" ]; then
  echo "the devnet did not start"; tail -n 20 "$work/devnet.log"; exit 1
fi
port_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ports"][sys.argv[2]])' "$work/devnet.json" "$1"; }
export EXPO_PUBLIC_TALOXEN_RPC_URL="http://127.0.0.1:$(port_of gateway)/rpc"
export EXPO_PUBLIC_TALOXEN_FAUCET_URL="http://127.0.0.1:$(port_of faucet)"
export EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL="$EXPO_PUBLIC_TALOXEN_FAUCET_URL"
export EXPO_PUBLIC_TALOXEN_INDEXER_URL="http://127.0.0.1:$(port_of indexer)"
export TALOXEN_WALLET_BIN="$exe" TALOXEN_DEVNET_READY="$work/devnet.json" \
  TALOXEN_JOURNEY_RECORD="$work/journey.json"

cd "$here"
status=0
started=$(date +%s)
node --test session_journey.mjs || status=$?
echo "journey: $(($(date +%s) - started)) s"
if [ -s "$work/journey.json" ]; then
  started=$(date +%s)
  node --test verify_accepted.mjs || status=$?
  echo "verification: $(($(date +%s) - started)) s"
else
  echo "no journey record: nothing to verify"; status=1
fi
if [ $status -ne 0 ]; then echo "--- devnet log"; tail -n 40 "$work/devnet.log" || true; fi
exit $status
