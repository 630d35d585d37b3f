#!/usr/bin/env bash
# Runs one test file of this folder against the given taloxen-devnet program
# (the test starts it on free loopback ports and stops it by its own PID).
#   run_test.sh <taloxen-devnet> <file.test.mjs> [--xvfb]
# --xvfb: under its own Xvfb display (the demo page's browser test).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TALOXEN_DEVNET_BIN="$(realpath "$1")"
test_file="$2"
if [ ! -d "$here/node_modules/@walletconnect/sign-client" ]; then
  echo "tests/walletconnect has no node_modules: run scripts/setup.sh (npm ci there)" >&2
  exit 1
fi
cd "$here"
if [ "${3:-}" = "--xvfb" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-wc-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  exec timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" node --test "$test_file"
fi
exec node --test "$test_file"
