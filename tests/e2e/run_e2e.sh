#!/usr/bin/env bash
# Starts the real wallet window under Xvfb and a private D-Bus session with a
# throwaway HOME and gnome-keyring, and drives it through WebKitWebDriver.
# Usage: run_e2e.sh <taloxen_wallet_desktop>
# Screenshots go to tests/e2e/artifacts/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="$(realpath "$1")"

if [ "${2:-}" != "--inner" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-e2e-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  export TALOXEN_E2E_WORK="$work"
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  unset SNAP_USER_DATA GNOME_KEYRING_CONTROL WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  timeout 240 xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- bash "$0" "$exe" --inner
  exit $?
fi

work="$TALOXEN_E2E_WORK"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

printf '%s' 'throwaway-test-password' |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q "boolean true" && break
  sleep 0.1
done

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/webdriver.log" 2>&1 &
driver=$!
pids+=($driver)

mkdir -p "$here/artifacts"
status=0
timeout 180 node "$here/window_bridge.test.mjs" --driver "http://127.0.0.1:$port" \
  --binary "$exe" --artifacts "$here/artifacts" || status=$?
# The wallet is the driver's child; stop it by its own PID if the session's
# end did not close it.
for child in $(pgrep -P "$driver" || true); do
  kill "$child" 2>/dev/null || true
done
if [ $status -ne 0 ]; then
  echo "--- WebKitWebDriver log"; tail -n 50 "$work/webdriver.log" || true
fi
exit $status
