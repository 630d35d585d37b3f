#!/usr/bin/env bash
# The Debian package as a user gets it: built with CPack, installed with
# apt-get, the installed program run headless and as a window (under Xvfb, in
# a private D-Bus session), then purged with nothing of it left behind.
# Skips (exit 77) where it cannot install into the system: not root, or no
# apt-get/dpkg.
# Usage: deb_install_test.sh <build dir>
set -euo pipefail
build="$(realpath "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || ! command -v dpkg >/dev/null; then
  echo "skipped: installing a package needs root and apt-get"
  exit 77
fi
package=taloxen-wallet
work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-deb-XXXXXX")"
cleanup() {
  # The package never stays installed after the test, whatever failed.
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
cleanup_before() {
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    echo "removing a $package left installed earlier"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null
  fi
}
cleanup_before

echo "== building the package"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/out/*.deb)"
[ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "expected one .deb, got: $deb"
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1)"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Recommends\):/  \1:/p'
depends="$(dpkg-deb --field "$deb" Depends)"
for lib in libwebkit2gtk-4.1 libgtk-3 libsecret-1 libssl3 libsqlite3 libcurl; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib (computed: $depends)"
done
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's#^\./#/#' >"$work/contents"
files="$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./#/#')"
# Nothing of the build tree, the tests or the devnet.
if grep -i -e devnet -e "/build" -e test -e "\.a$" -e "\.o$" -e CMake "$work/contents"; then
  fail "the package holds build, test or devnet files"
fi
echo "$files" | sed 's/^/  /'

echo "== installing with apt-get"
# A private HOME for everything the installed program does.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" && mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
(cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "./$(basename "$deb")" >"$work/apt-install.log" 2>&1) || { cat "$work/apt-install.log"; fail "apt-get install"; }
[ "$(command -v taloxen-wallet)" = /usr/bin/taloxen-wallet ] || fail "taloxen-wallet is not on the PATH"
taloxen-wallet --version

echo "== the installed program, headless"
answer="$(taloxen-wallet --invoke read_wallet_link \
  '{"uri":"ethereum:0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed@84137?value=2.014e18"}')"
echo "  read_wallet_link -> $answer"
echo "$answer" | grep -q '"amount":"2.014"' || fail "unexpected --invoke answer"
echo "$answer" | grep -q '"recipient":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"' || fail "recipient"
# The runner answers on its own, and the window program hands --invoke to it.
[ "$(taloxen-wallet-runner --invoke get_wallet_lock_timeout_minutes)" = 5 ] || fail "the runner"
if ldd /usr/bin/taloxen-wallet-runner | grep -e libgtk -e libwebkit; then
  fail "the installed runner links a GUI library"
fi

echo "== the installed window, under Xvfb"
cat >"$work/window.sh" <<'INNER'
set -euo pipefail
source "$1"
taloxen-wallet >"$2/window.log" 2>&1 &
wallet=$!
pids+=("$wallet")
for _ in $(seq 1 300); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Taloxen Wallet"'; then break; fi
  kill -0 "$wallet" 2>/dev/null || { cat "$2/window.log"; echo "the window process ended"; exit 1; }
  sleep 0.2
done
tree="$(xwininfo -root -tree 2>/dev/null || true)"
echo "$tree" | grep '"Taloxen Wallet"' | head -1 | sed 's/^ */  window: /'
echo "$tree" | grep -q '"Taloxen Wallet"' || { cat "$2/window.log"; echo "no window"; exit 1; }
# It registered as the one wallet of this data folder: a second launch hands
# over and ends.
status=0
second="$(timeout 60 taloxen-wallet 2>&1)" || status=$?
echo "  second launch (exit $status): $second"
[ "$status" -eq 0 ] && echo "$second" | grep -q "already open" || { cat "$2/window.log"; exit 1; }
kill -0 "$wallet" || { cat "$2/window.log"; echo "the window process ended"; exit 1; }
INNER
timeout 180 xvfb-run -a -s "-screen 0 1024x900x24" dbus-run-session -- \
  bash "$work/window.sh" "$here/../support/private_session.sh" "$work" || fail "the installed window did not come up"

echo "== removing the package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >"$work/apt-purge.log" 2>&1 ||
  { cat "$work/apt-purge.log"; fail "apt-get purge"; }
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then fail "still installed"; fi
left=""
for f in $files; do [ -e "$f" ] && left="$left $f"; done
[ -z "$left" ] || fail "files left after purge:$left"
echo "package built, installed, ran (headless and window) and purged; no files left"
