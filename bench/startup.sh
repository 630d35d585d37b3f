#!/usr/bin/env bash
# Start-up and memory of the wallet window beside the floor window, the
# headless runner beside /bin/true, and the page and executable sizes
# (bench/startup_bench.py says exactly what each figure measures). Runs under
# Xvfb (software rendering, as on a machine without a GPU) in a private D-Bus
# session with gnome-keyring, against the devnet when it is built. Figures
# only; run it as root for the distinct-pages figure (/proc/PID/pagemap).
#   bench/startup.sh [--runs N] [--idle SECONDS] [--skip-home] [--json FILE]
# TALOXEN_BENCH_BUILD_DIR picks the build directory (default build), which
# must hold taloxen_wallet_desktop, taloxen_wallet_runner and
# taloxen_floor_window (scripts/build.sh builds them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${TALOXEN_BENCH_BUILD_DIR:-$root/build}"

if [ "${1:-}" != "--inner" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-startup-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  export TALOXEN_BENCH_WORK="$work" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" && mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  unset SNAP_USER_DATA GNOME_KEYRING_CONTROL WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$0" --inner "$@"
  exit $?
fi
shift
work="$TALOXEN_BENCH_WORK"
# shellcheck source=../tests/support/private_session.sh
source "$root/tests/support/private_session.sh"
start_keyring "$work/keyring.log"

devnet="$build/devnet/taloxen-devnet"
if [ -x "$devnet" ]; then
  chain="$("$build/host/taloxen_wallet_runner" --invoke configured_chain_id)"
  "$devnet" --free-ports --chain-id "$chain" --ready-file "$work/devnet.json" \
    >"$work/devnet.out" 2>"$work/devnet.log" </dev/null &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/devnet.json" ] && break; sleep 0.1; done
  # shellcheck source=../tests/support/devnet_env.sh
  source "$root/tests/support/devnet_env.sh"
  export_devnet_endpoints "$work/devnet.json"
  export TALOXEN_BENCH_RPC="$rpc"
fi

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== renderer: Xvfb, $(glxinfo -B 2>/dev/null | grep -m1 'OpenGL renderer' | cut -d: -f2 | sed 's/^ *//' || echo 'software')"
python3 "$here/startup_bench.py" --wallet "$build/host/taloxen_wallet_desktop" \
  --runner "$build/host/taloxen_wallet_runner" --floor "$build/bench/taloxen_floor_window" \
  --page-blob "$build/host/embedded_page/page_blob.bin" "$@"
