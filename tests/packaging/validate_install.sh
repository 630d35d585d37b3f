#!/usr/bin/env bash
# Installs the build into a throwaway prefix (the install rules themselves)
# and checks what a desktop sees: the entry, the AppStream metadata and the
# icons at every hicolor size.
# Usage: validate_install.sh <build dir>
set -euo pipefail
build="$(realpath "$1")"
root="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-install-XXXXXX")"
trap 'rm -rf "$root"' EXIT
id=network.taloxen.wallet
cmake --install "$build" --prefix "$root/usr" >/dev/null

desktop="$root/usr/share/applications/$id.desktop"
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
desktop-file-validate "$desktop"
# --no-net: the screenshot URLs are where the project publishes them, not
# reachable from a test.
appstreamcli validate --no-net --pedantic --explain "$metainfo"

fail() { echo "FAIL: $*"; exit 1; }
[ -x "$root/usr/bin/taloxen-wallet" ] || fail "no executable usr/bin/taloxen-wallet"
[ -x "$root/usr/bin/taloxen-wallet-runner" ] || fail "no executable usr/bin/taloxen-wallet-runner"
grep -qx "Exec=taloxen-wallet %u" "$desktop" || fail "Exec does not pass the link (%u)"
grep -qx "StartupWMClass=$id" "$desktop" || fail "StartupWMClass is not the application id"
grep -qx "MimeType=x-scheme-handler/wc;x-scheme-handler/ethereum;" "$desktop" || fail "link types"
version="$("$root/usr/bin/taloxen-wallet" --version | sed -n 's/^Taloxen Wallet //p')"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not the program's version ($version)"
for size in 16 24 32 48 64 128 256 512; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "no ${size}px icon"
  file "$png" | grep -q "PNG image data, $size x $size" || fail "${size}px icon is $(file -b "$png")"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
# Nothing but the wallet's own files.
unexpected="$(cd "$root" && find . -type f | grep -v -e "^./usr/bin/taloxen-wallet$" \
  -e "^./usr/bin/taloxen-wallet-runner$" \
  -e "^./usr/share/applications/$id.desktop$" -e "^./usr/share/metainfo/$id.metainfo.xml$" \
  -e "^./usr/share/icons/hicolor/.*/apps/$id\.\(png\|svg\)$" || true)"
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"
echo "installed tree valid ($(cd "$root" && find . -type f | wc -l) files, version $version)"
