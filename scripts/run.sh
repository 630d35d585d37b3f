#!/usr/bin/env bash
# Installs what is missing, builds, and opens Taloxen Wallet.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# The run configuration: the wallet is built for the local devnet (chain 84137)
# in a build directory of its own, apart from the test build, with only the two
# programs it starts and the devnet's demo dapp page.
build_dir="${TALOXEN_RUN_BUILD_DIR:-$root/build-run}"
TALOXEN_BUILD_DIR="$build_dir" \
  TALOXEN_CMAKE_ARGS="-DTALOXEN_PUBLIC_CHAIN_ID=84137 -DTALOXEN_BUILD_TESTS=OFF -DTALOXEN_BUILD_BENCH=OFF ${TALOXEN_CMAKE_ARGS:-}" \
  TALOXEN_BUILD_TARGETS="taloxen_wallet_desktop taloxen-devnet taloxen_demo_dapp" \
  bash scripts/build.sh

# The local devnet (chain 84137) on its default ports, unless something already
# answers on the gateway port; one started here keeps running for the next run.
if ! (exec 3<>/dev/tcp/127.0.0.1/18545) 2>/dev/null; then
  devnet_dir="${XDG_DATA_HOME:-$HOME/.local/share}/taloxen-devnet"
  mkdir -p "$devnet_dir"
  rm -f "$devnet_dir/ready.json"
  nohup "$build_dir/devnet/taloxen-devnet" --state "$devnet_dir/chain.json" \
    --ready-file "$devnet_dir/ready.json" >>"$devnet_dir/devnet.log" 2>&1 </dev/null &
  devnet_pid=$!
  for _ in $(seq 1 50); do
    [[ -s "$devnet_dir/ready.json" ]] && break
    if ! kill -0 "$devnet_pid" 2>/dev/null; then
      echo "taloxen-devnet did not start; see $devnet_dir/devnet.log" >&2
      break
    fi
    sleep 0.1
  done
  [[ -s "$devnet_dir/ready.json" ]] &&
    echo "taloxen-devnet running (pid $devnet_pid, log $devnet_dir/devnet.log)"
fi
echo "WalletConnect demo dapp: http://127.0.0.1:18547/walletconnect-demo/ (relay ws://127.0.0.1:18550)"

# WalletConnect through the devnet's relay (its default port 18550), so dapps
# such as the devnet's demo page pair out of the box; values already set in
# the environment win. The local relay takes any project id.
export EXPO_PUBLIC_WALLETCONNECT_PROJECT_ID="${EXPO_PUBLIC_WALLETCONNECT_PROJECT_ID:-taloxen-devnet}"
export EXPO_PUBLIC_WALLETCONNECT_RELAY_URL="${EXPO_PUBLIC_WALLETCONNECT_RELAY_URL:-ws://127.0.0.1:18550}"

exec "$build_dir/host/taloxen_wallet_desktop" "$@"
