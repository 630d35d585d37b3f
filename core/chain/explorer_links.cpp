/*
 * Joins a chain's explorer base with the path of a transaction, an address or a proof; one helper
 * supplies the base, so the fallback and the slash handling are the same for each link.
 */
#include "core/chain/explorer_links.h"

#include "core/chain/network_registry.h"
#include "core/protocol/addresses.h"

namespace taloxen::chain {

namespace {
std::string explorerBase(protocol::ChainId chainId) {
  protocol::NetworkProfile profile = taloxenNetworkConfig(chainId);
  std::string base =
      !profile.blockExplorerUrls.empty() && !profile.blockExplorerUrls.front().empty()
          ? profile.blockExplorerUrls.front()
          : protocol::TALOXEN_TESTNET_EXPLORER_URL;
  // Drops one trailing slash, since each builder starts its own part with one.
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}
}  // namespace

std::string explorerTxUrl(std::string_view hash, protocol::ChainId chainId) {
  return explorerBase(chainId) + "/tx/" + std::string(hash);
}

std::string explorerAddressUrl(std::string_view address, protocol::ChainId chainId) {
  std::string checksum = protocol::normalizeEvmAddress(address);
  return explorerBase(chainId) + "/address/" + checksum;
}

// Both "/a.json" and "/proofs/a.json" end as base + "/proofs/a.json".
std::string explorerProofUrl(std::string_view path, protocol::ChainId chainId) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string base = explorerBase(chainId);
  if (path.starts_with("proofs/")) return base + "/" + std::string(path);
  return base + "/proofs/" + std::string(path);
}

}  // namespace taloxen::chain
