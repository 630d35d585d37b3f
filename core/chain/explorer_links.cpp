#include "core/chain/explorer_links.h"

#include "core/chain/addresses.h"
#include "core/chain/network_registry.h"

namespace taloxen::chain {

namespace {
std::string explorerBase(ChainId chainId) {
  NetworkProfile profile = taloxenNetworkConfig(chainId);
  std::string base =
      !profile.blockExplorerUrls.empty() && !profile.blockExplorerUrls.front().empty()
          ? profile.blockExplorerUrls.front()
          : TALOXEN_TESTNET_EXPLORER_URL;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}
}  // namespace

std::string explorerTxUrl(std::string_view hash, ChainId chainId) {
  return explorerBase(chainId) + "/tx/" + std::string(hash);
}

std::string explorerAddressUrl(std::string_view address, ChainId chainId) {
  std::string checksum = normalizeEvmAddress(address);
  return explorerBase(chainId) + "/address/" + checksum;
}

std::string explorerProofUrl(std::string_view path, ChainId chainId) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string base = explorerBase(chainId);
  if (path.starts_with("proofs/")) return base + "/" + std::string(path);
  return base + "/proofs/" + std::string(path);
}

}  // namespace taloxen::chain
