# Sourced by scripts that run the wallet against a devnet they started:
# export_devnet_endpoints READY_FILE points the wallet's endpoint variables at
# the devnet's loopback ports (read from its --ready-file) and sets $rpc.
export_devnet_endpoints() {
  local ready="$1"
  port_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ports"][sys.argv[2]])' "$ready" "$1"; }
  rpc="http://127.0.0.1:$(port_of gateway)/rpc"
  export EXPO_PUBLIC_TALOXEN_RPC_URL="$rpc"
  export EXPO_PUBLIC_TALOXEN_FAUCET_URL="http://127.0.0.1:$(port_of faucet)"
  export EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL="$EXPO_PUBLIC_TALOXEN_FAUCET_URL"
  export EXPO_PUBLIC_TALOXEN_INDEXER_URL="http://127.0.0.1:$(port_of indexer)"
  # Collectible metadata and pictures come from the devnet's explorer.
  export EXPO_PUBLIC_TALOXEN_EXPLORER_URL="http://127.0.0.1:$(port_of explorer)"
  # The update check reads the devnet's release manifest (faucet site, /downloads/).
  export EXPO_PUBLIC_TALOXEN_RELEASES_URL="$EXPO_PUBLIC_TALOXEN_FAUCET_URL/downloads/"
}
