#pragma once
// A wallet pointed at a test devnet as the configured network: the build-time
// endpoint keys in the environment, the built-in services redirected to the
// devnet's faucet and relayer, and an RPC override to its node.
#include <cstdlib>

#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "tests/support/devnet_process.h"

namespace taloxen::testing {

inline void pointWalletAtDevnet(const DevnetProcess& devnet, protocol::ChainId chainId) {
  setenv(chain::EXPO_PUBLIC_TALOXEN_RPC_URL, devnet.rpcUrl().c_str(), 1);
  setenv(chain::EXPO_PUBLIC_TALOXEN_FAUCET_URL, devnet.faucetUrl().c_str(), 1);
  setenv(chain::EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL, devnet.faucetUrl().c_str(), 1);
  setenv(chain::EXPO_PUBLIC_TALOXEN_INDEXER_URL, devnet.indexerUrl().c_str(), 1);
  setenv(chain::EXPO_PUBLIC_TALOXEN_EXPLORER_URL, devnet.url("explorer").c_str(), 1);
  chain::redirectBuiltInServicesForTesting(chainId, devnet.faucetUrl());
  chain::setBuiltInRpcOverride(chainId, devnet.nodeUrl());
}

}  // namespace taloxen::testing
