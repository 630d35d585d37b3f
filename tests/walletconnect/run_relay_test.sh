#!/usr/bin/env bash
# Runs relay.test.mjs against the given taloxen-devnet program (the test
# starts it on free loopback ports and stops it by its own PID).
#   run_relay_test.sh <taloxen-devnet>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TALOXEN_DEVNET_BIN="$(realpath "$1")"
if [ ! -d "$here/node_modules/@walletconnect/sign-client" ]; then
  echo "tests/walletconnect has no node_modules: run scripts/setup.sh (npm ci there)" >&2
  exit 1
fi
cd "$here"
exec node --test --test-concurrency=1 relay.test.mjs
