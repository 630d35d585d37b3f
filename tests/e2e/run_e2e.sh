#!/usr/bin/env bash
# Starts the real wallet window under Xvfb (with the openbox window manager) and
# a private D-Bus session with a throwaway HOME and gnome-keyring, and drives
# it through WebKitWebDriver: the bridge and frames (window_bridge), the
# wallet locking itself (auto_lock, with real X input through XTest), one
# wallet per data folder and recovery from a killed page process (instance).
# Usage: run_e2e.sh <taloxen_wallet_desktop> [taloxen-devnet]
# With the devnet, the first-use journeys run too: the devnet starts on free
# loopback ports acting as the build's configured chain, and the wallet reaches
# it through the core's own settings: an RPC override for that chain in the
# throwaway local store (set_builtin_rpc_override) and the EXPO_PUBLIC_TALOXEN_*
# endpoint variables in the wallet's environment.
# Screenshots go to tests/e2e/artifacts/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="$(realpath "$1")"

if [ "${2:-}" != "--inner" ]; then
  devnet="${2:+$(realpath "$2")}"
  work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-e2e-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  export TALOXEN_E2E_WORK="$work"
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  unset SNAP_USER_DATA GNOME_KEYRING_CONTROL WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  timeout 1200 xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- bash "$0" "$exe" --inner "$devnet"
  exit $?
fi

work="$TALOXEN_E2E_WORK"
devnet="${3:-}"
# shellcheck source=../support/private_session.sh
source "$here/../support/private_session.sh"
start_keyring "$work/keyring.log"

# A window manager, so minimising, restoring and focus changes are real
# window-manager events that the host reports to the page.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

# The accessibility rules the journeys run in the window (axe-core, pinned by
# tests/e2e/package-lock.json); without them the journeys fail instead of
# quietly leaving the checks out.
if [ ! -f "$here/node_modules/axe-core/axe.min.js" ]; then
  (cd "$here" && npm ci --silent --no-audit --no-fund) >/dev/null 2>&1 || true
fi
if [ ! -f "$here/node_modules/axe-core/axe.min.js" ]; then
  echo "the journeys need axe-core from tests/e2e/package.json (bash scripts/setup.sh)"
  exit 1
fi

# Set-up commands go to the headless runner beside the window program (the
# window program would only hand them to it).
runner="$(dirname "$exe")/taloxen_wallet_runner"
[ -x "$runner" ] || runner="$exe"

journeys=()
if [ -n "$devnet" ]; then
  chain="$("$runner" --invoke configured_chain_id)"
  # The everyday journeys hold a transfer pending: the relayer queues
  # submissions instead of mining them at once.
  devnet_extra=()
  if [ "${TALOXEN_E2E_SUITE:-}" = everyday ]; then devnet_extra=(--relayer-queue); fi
  "$devnet" --free-ports --chain-id "$chain" --ready-file "$work/devnet.json" "${devnet_extra[@]}" \
    >"$work/devnet.out" 2>"$work/devnet.log" </dev/null &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/devnet.json" ] && break; sleep 0.1; done
  # shellcheck source=../support/devnet_env.sh
  source "$here/../support/devnet_env.sh"
  export_devnet_endpoints "$work/devnet.json"
  "$runner" --invoke set_builtin_rpc_override "{\"chainId\": $chain, \"url\": \"$rpc\"}" >/dev/null
  # Suites that start a second devnet of their own (settings) find it here.
  export TALOXEN_E2E_DEVNET="$devnet"
  journeys=(--rpc "$rpc")
  # A legacy (unencrypted) ML-DSA-65 key pair for the migration journey, made
  # by the independent implementation the oracle tests use.
  oracle="$here/../oracle"
  if [ ! -d "$oracle/node_modules/@noble/post-quantum" ]; then
    (cd "$oracle" && npm ci --silent --no-audit --no-fund) >/dev/null 2>&1
  fi
  # The migration journey is part of the suite: without its key the run fails
  # instead of quietly leaving the journey out.
  if [ ! -d "$oracle/node_modules/@noble/post-quantum" ]; then
    echo "the migration journey needs the oracle's npm packages (bash scripts/setup.sh)"
    exit 1
  fi
  (cd "$oracle" && node --input-type=module -e '
      import { ml_dsa65 } from "@noble/post-quantum/ml-dsa.js";
      import { randomBytes } from "node:crypto";
      const hex = (b) => "0x" + Buffer.from(b).toString("hex");
      const pair = ml_dsa65.keygen(randomBytes(32));
      console.log(JSON.stringify({ publicKey: hex(pair.publicKey), privateKey: hex(pair.secretKey) }));
    ') >"$work/legacy-key.json"
  journeys+=(--legacy-key "$work/legacy-key.json")
fi

# WalletConnect: the wallet is configured for a relay on a free port that the
# suite runs itself (a devnet process of its own, so it can stop and restart
# the relay while the chain keeps running); the dapp is the real SignClient.
suite_extra=()
if [ "${TALOXEN_E2E_SUITE:-}" = walletconnect ] && [ -n "$devnet" ]; then
  if [ ! -d "$here/../walletconnect/node_modules/@walletconnect/sign-client" ]; then
    (cd "$here/../walletconnect" && npm ci --silent --no-audit --no-fund) >/dev/null 2>&1 || true
  fi
  relay_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
  export EXPO_PUBLIC_WALLETCONNECT_PROJECT_ID=taloxen-devnet
  export EXPO_PUBLIC_WALLETCONNECT_RELAY_URL="ws://127.0.0.1:$relay_port"
  suite_extra=(--devnet "$devnet" --relay-port "$relay_port")
fi

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/webdriver.log" 2>&1 &
driver=$!
pids+=($driver)

mkdir -p "$here/artifacts"
status=0
# TALOXEN_E2E_FILE=<name>.test.mjs runs that one file (while working on it).
if [ -n "${TALOXEN_E2E_FILE:-}" ]; then
  timeout 900 node "$here/$(basename "$TALOXEN_E2E_FILE")" --driver "http://127.0.0.1:$port" \
    --binary "$exe" --artifacts "$here/artifacts" ${rpc:+--rpc "$rpc"} || status=$?
# TALOXEN_E2E_SUITE=<suite> runs only the journeys of <suite>.test.mjs against
# the devnet (first_run, security, send, ...: each a CTest test of its own).
elif [ -n "${TALOXEN_E2E_SUITE:-}" ]; then
  suite="$here/$(basename "$TALOXEN_E2E_SUITE").test.mjs"
  if [ ! -f "$suite" ]; then echo "no journey suite $TALOXEN_E2E_SUITE"; exit 1; fi
  if [ -z "$devnet" ]; then echo "the $TALOXEN_E2E_SUITE journeys need the devnet"; exit 1; fi
  timeout 900 node "$suite" --driver "http://127.0.0.1:$port" \
    --binary "$exe" --artifacts "$here/artifacts" --rpc "$rpc" "${suite_extra[@]}" ${TALOXEN_E2E_ONLY:+--only "$TALOXEN_E2E_ONLY"} ||
    status=$?
else
  timeout 180 node "$here/window_bridge.test.mjs" --driver "http://127.0.0.1:$port" \
    --binary "$exe" --artifacts "$here/artifacts" || status=$?
  timeout 300 node "$here/auto_lock.test.mjs" --driver "http://127.0.0.1:$port" \
    --binary "$exe" --artifacts "$here/artifacts" || status=$?
  timeout 300 node "$here/instance.test.mjs" --driver "http://127.0.0.1:$port" \
    --binary "$exe" --artifacts "$here/artifacts" || status=$?
  if [ -n "$devnet" ]; then
    timeout 900 node "$here/journeys.test.mjs" --driver "http://127.0.0.1:$port" \
      --binary "$exe" --artifacts "$here/artifacts" "${journeys[@]}" ${TALOXEN_E2E_ONLY:+--only "$TALOXEN_E2E_ONLY"} ||
      status=$?
  fi
fi
# The wallet is the driver's child; stop it by its own PID if the session's
# end did not close it.
for child in $(pgrep -P "$driver" || true); do
  kill "$child" 2>/dev/null || true
done
if [ $status -ne 0 ]; then
  echo "--- WebKitWebDriver log"; tail -n 50 "$work/webdriver.log" || true
  if [ -n "$devnet" ]; then echo "--- devnet log"; tail -n 30 "$work/devnet.log" || true; fi
fi
exit $status
