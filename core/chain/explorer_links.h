#pragma once
// Explorer URL shapes. The base is the chain profile's first explorer, else
// the test network's explorer (so a custom chain without one links there).
#include <string>
#include <string_view>

#include "core/protocol/network_profiles.h"

namespace taloxen::chain {

// base + "/tx/" + hash (unchanged).
std::string explorerTxUrl(std::string_view hash,
                          protocol::ChainId chainId = protocol::TALOXEN_DEVNET_CHAIN_ID);
// base + "/address/" + checksum form; an invalid address fails with
// "Expected a valid 0x EVM address.".
std::string explorerAddressUrl(std::string_view address,
                               protocol::ChainId chainId = protocol::TALOXEN_MAINNET_CHAIN_ID);
// Leading "/" removed; "proofs/" prefixed unless already there.
std::string explorerProofUrl(std::string_view path,
                             protocol::ChainId chainId = protocol::TALOXEN_MAINNET_CHAIN_ID);

}  // namespace taloxen::chain
