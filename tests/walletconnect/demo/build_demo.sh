#!/usr/bin/env bash
# Bundles the demo dapp page for the browser into <output dir> (no CDN: the
# SDK and the QR encoder come from this folder's pinned node_modules).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$1"
if [ ! -x "$here/node_modules/.bin/esbuild" ]; then
  echo "tests/walletconnect has no node_modules: run scripts/setup.sh (npm ci there)" >&2
  exit 1
fi
mkdir -p "$out"
"$here/node_modules/.bin/esbuild" "$here/demo/demo.mjs" --bundle --format=esm --platform=browser \
  --minify --log-level=warning --outfile="$out/demo.js"
cp "$here/demo/index.html" "$out/index.html"
