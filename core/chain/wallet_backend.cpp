// The wallet backend facade: one chain's endpoints resolved once, with the
// node client, chain reads and services behind member functions.
#include "core/chain/explorer_links.h"
#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"

namespace taloxen::chain {

using common::Json;

// ---- Facade ------------------------------------------------------------------------------------

namespace {
// Builds the options in a function because the constructor needs the finished client inside its
// initialiser list, where statements cannot run. The network description comes from the chain id,
// while the RPC URL is set separately, so an override changes the endpoint and leaves the network
// description as it was.
TaloxenClient facadeClient(protocol::ChainId chainId, const std::string& rpcUrl) {
  TaloxenClientOptions options;
  options.network = taloxenNetworkConfig(chainId);
  options.rpcUrl = rpcUrl;
  return TaloxenClient(options);
}
}  // namespace

// Members initialise in declaration order, whatever the order written here, so chainId must be
// declared before every member that reads it, and client before rpcUrl. An override that is
// present wins even when it is an empty string; the chain's default is looked up only when the
// optional is unset. rpcUrl is read back from the client, so it reports the client's own value
// rather than the option passed in.
TaloxenWalletBackend::TaloxenWalletBackend(const WalletBackendOptions& options)
    : chainId(requireRegisteredChainId(options.chainId)),
      network(taloxenNetworkConfig(chainId)),
      client(
          facadeClient(chainId, options.rpcUrl ? *options.rpcUrl : defaultTaloxenRpcUrl(chainId))),
      rpcUrl(client.rpcUrl()),
      faucetUrl(options.faucetUrl ? *options.faucetUrl : defaultTaloxenFaucetUrl(chainId)),
      pqRelayerUrl(options.pqRelayerUrl ? *options.pqRelayerUrl
                                        : defaultTaloxenPQRelayerUrl(chainId)),
      indexerUrl(options.indexerUrl ? *options.indexerUrl : defaultTaloxenIndexerUrl(chainId)) {}

// The chain:: qualifier is required: inside the class the bare name finds this one-argument member
// and hides the free function that also takes the chain id.
std::string TaloxenWalletBackend::explorerTxUrl(std::string_view hash) const {
  return chain::explorerTxUrl(hash, chainId);
}
std::string TaloxenWalletBackend::explorerAddressUrl(std::string_view address) const {
  return chain::explorerAddressUrl(address, chainId);
}
std::string TaloxenWalletBackend::explorerProofUrl(std::string_view path) const {
  return chain::explorerProofUrl(path, chainId);
}
ChainAccountSnapshot TaloxenWalletBackend::readAccountSnapshot(std::string_view address) const {
  return chain::readAccountSnapshot(address, chainOptions());
}
// Uses the indexer URL fixed at construction, so an override given there applies to each activity
// read.
TaloxenAccountActivity TaloxenWalletBackend::readAccountActivity(std::string_view address) const {
  return readTaloxenAccountActivity(address, IndexerOptions{chainId, indexerUrl});
}
Json TaloxenWalletBackend::readPQAccount(std::string_view publicKey, std::string_view salt) const {
  return readTaloxenDevPQAccount(publicKey, salt, relayerOptions());
}
Json TaloxenWalletBackend::requestFaucet(std::string_view address,
                                         const std::optional<FaucetDeployment>& deployment) const {
  return requestTaloxenDevnetFaucet(address, FaucetOptions{chainId, faucetUrl}, deployment);
}
Json TaloxenWalletBackend::submitPQRawTransaction(std::string_view raw) const {
  return submitTaloxenDevPQRawTransaction(raw, relayerOptions());
}
void TaloxenWalletBackend::getSmartAccount() const {
  throw common::UserError("getSmartAccount: pending TaloxenPQTxV1 node support.");
}

TaloxenWalletBackend createTaloxenWalletBackend(const WalletBackendOptions& options) {
  return TaloxenWalletBackend(options);
}

}  // namespace taloxen::chain
