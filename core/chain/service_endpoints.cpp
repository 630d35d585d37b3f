// The services beside the node: the faucet and relayer reached directly by
// chain id, the service layer over a network profile (TaloxenSdkError), and
// the wallet API of the main network.
#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/chain/rpc_client_internal.h"
#include "core/common/deployment_settings.h"
#include "core/protocol/addresses.h"

namespace taloxen::chain {

using common::Json;
using common::OrderedJson;
using namespace rpc_client_detail;

// ---- Direct services -----------------------------------------------------------------------

Json requestTaloxenDevnetFaucet(std::string_view address, const FaucetOptions& options,
                                const std::optional<FaucetDeployment>& deployment) {
  // The body carries the returned form of the address, not the caller's text, and this check comes
  // before an endpoint is chosen or a request goes out.
  std::string checksum = protocol::requireAddressArgument(std::string(address));
  // A given faucetUrl bypasses the chain id entirely; the registry check runs only when the
  // default has to be looked up. The path is appended to the base as it stands, so a given URL
  // should come without a trailing slash.
  std::string base = options.faucetUrl
                         ? *options.faucetUrl
                         : defaultTaloxenFaucetUrl(requireRegisteredChainId(options.chainId));
  Json body = {{"address", checksum}};
  // Without a deployment the body holds the address alone, so the faucet never sees empty key or
  // salt members.
  if (deployment) {
    body["publicKey"] = deployment->publicKey;
    body["salt"] = deployment->salt;
    body["deployAccount"] = deployment->deployAccount;
  }
  // The faucet may mine before it answers.
  HttpResponse response = httpPostJson(base + "/faucet/request", body, submissionHttpOptions());
  // Parsed before the status is examined, because a refusal usually explains itself in the body.
  // Only the HTTP status decides failure here; a successful answer that is not JSON comes back as
  // null.
  Json answer = parseOrNull(response);
  if (!response.ok()) {
    std::string text = jsonErrorText(answer);
    throw common::UserError(text.empty() ? "Faucet request failed" : text);
  }
  return answer;
}

// Failures fall into two groups with different texts: no response at all names the URL and the
// local set-up steps, while a response that refuses passes on the relayer's own error text.
// submitTaloxenDevPQRawTransaction quotes either one in its combined message.
Json relayerRequest(const RelayerOptions& options, std::string_view path,
                    const std::optional<Json>& body, const HttpOptions& http) {
  std::string base = options.pqRelayerUrl
                         ? *options.pqRelayerUrl
                         : defaultTaloxenPQRelayerUrl(requireRegisteredChainId(options.chainId));
  std::string url = base + std::string(path);
  HttpResponse response;
  // Only the sending stands inside the try, so a refusal thrown further down is not reworded as
  // "unreachable".
  try {
    response = sendJson(url, body, http);
  } catch (const std::exception& error) {
    std::string detail = error.what();
    throw common::UserError(
        "PQ relayer is unreachable at " + url +
        ". Start the local Taloxen node, deploy the Taloxen contracts and start the PQ relayer, "
        "then try again. Detail: " +
        (detail.empty() ? "network request failed" : detail));
  }
  Json answer = parseOrNull(response);
  // The relayer can refuse with a successful HTTP status and "ok": false in the body, so both
  // signs have to be tested before the answer counts as a receipt.
  if (!response.ok() || bodySaysNotOk(answer)) {
    std::string text = jsonErrorText(answer);
    throw common::UserError(text.empty() ? "PQ relayer request failed" : text);
  }
  return answer;
}

Json readTaloxenDevPQAccount(std::string_view publicKey, std::string_view salt,
                             const RelayerOptions& options) {
  return relayerRequest(options, "/pq-dev/account", Json{{"publicKey", publicKey}, {"salt", salt}});
}

// A node returns just a hash for a submission, so the other members are fixed: block "0" and
// "pending" mean that nothing is known yet about mining. Code that needs the outcome has to look
// the hash up afterwards.
OrderedJson nodeSubmissionReceipt(protocol::ChainId chainId, std::string_view hash) {
  OrderedJson receipt;
  receipt["ok"] = true;
  receipt["chainId"] = chainId;
  receipt["transactionHash"] = hash;
  receipt["blockNumber"] = "0";
  receipt["status"] = "pending";
  receipt["signerMode"] = "PQ Native";
  receipt["rawTransactionType"] = "TaloxenPQTxV1";
  return receipt;
}

std::string sendRawTaloxenPQTxV1(std::string_view raw, const ChainOptions& options,
                                 std::string_view method) {
  std::string checked = protocol::requireHexField(std::string(raw), "rawTransaction");
  // An error member in the node's answer makes chainRequest throw, and the submission functions
  // rely on that to move on to their other route or to report both failures.
  Json result =
      chainRequest(resolveRpcUrl(options), method, Json::array({checked}), submissionHttpOptions());
  return result.is_string() ? result.get<std::string>() : std::string();
}

// Tries two routes in an order set by the network and by whether the caller named a relayer, and
// returns the first receipt obtained. Both routes send the same checked bytes; nothing is signed
// again between them.
Json submitTaloxenDevPQRawTransaction(std::string_view raw, const RelayerOptions& options) {
  std::string checked = protocol::requireHexField(std::string(raw), "rawTransaction");
  // An absent chain id means the main network here. The resolved id is written into the options of
  // both routes below, so the fallback cannot end up on a different chain from the first attempt.
  protocol::ChainId chainId =
      requireRegisteredChainId(options.chainId.value_or(protocol::TALOXEN_MAINNET_CHAIN_ID));
  ChainOptions node{chainId, options.rpcUrl};
  RelayerOptions relayer = options;
  relayer.chainId = chainId;
  auto viaNode = [&] {
    return Json(nodeSubmissionReceipt(chainId, sendRawTaloxenPQTxV1(checked, node)));
  };
  auto viaRelayer = [&] {
    return relayerRequest(relayer, "/pq-dev/send-raw", Json{{"rawTransaction", checked}},
                          submissionHttpOptions());
  };
  // The node goes first only on the test or main network with no relayer named. The test network
  // with a pqRelayerUrl, or some other registered chain, takes the relayer first.
  bool publicNetwork = chainId == protocol::TALOXEN_TESTNET_CHAIN_ID ||
                       chainId == protocol::TALOXEN_MAINNET_CHAIN_ID;
  if (publicNetwork && !options.pqRelayerUrl) {
    std::string first;
    try {
      return viaNode();
    } catch (const std::exception& error) {
      // The text is copied because the exception object ends with its handler, and the message for
      // a double failure has to quote both causes.
      first = error.what();
    }
    try {
      return viaRelayer();
    } catch (const std::exception& error) {
      throw common::UserError("Could not submit TaloxenPQTxV1 on chain " + std::to_string(chainId) +
                              ". RPC taloxen_sendRawPQTransaction failed: " + first +
                              "; relayer fallback failed: " + error.what());
    }
  }
  // Reached only when the node-first branch was not taken, since that branch either returns or
  // throws. No route is therefore tried twice.
  std::string first;
  try {
    return viaRelayer();
  } catch (const std::exception& error) {
    first = error.what();
  }
  try {
    return viaNode();
  } catch (const std::exception& error) {
    throw common::UserError("Could not submit TaloxenPQTxV1. Relayer failed: " + first +
                            "; RPC taloxen_sendRawPQTransaction failed: " + error.what());
  }
}

// ---- Service layer -------------------------------------------------------------------------

namespace {

// Picks the error code from words in the context, in any letter case. "Taloxen PQ relayer request
// failed" contains "pq relayer" and gives "PQ_SUBMIT_ERROR". The fallback applies only to a
// context with none of these words, so with the three context constants of the header
// "NETWORK_ERROR" and "HTTP_ERROR" do not occur; changing their wording changes the codes.
std::string contextCode(std::string_view context, const char* fallback) {
  std::string lowered = lowerCase(std::string(context));
  if (lowered.find("indexer") != std::string::npos) return "INDEXER_ERROR";
  if (lowered.find("faucet") != std::string::npos) return "FAUCET_ERROR";
  if (lowered.find("pq relayer") != std::string::npos) return "PQ_SUBMIT_ERROR";
  return fallback;
}

// Loopback hosts of the indexer rule.
bool isLoopbackUrl(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  std::string rest = url.substr(scheme + 3);
  // The host ends at the first port, path, query or fragment mark, or at the end of the text.
  // "LOCALHOST:8545/rpc" is cut to "LOCALHOST" and matches once lowered.
  std::string host = rest.substr(0, rest.find_first_of("/:?#"));
  host = lowerCase(host);
  return host == "127.0.0.1" || host == "localhost";
}

std::string urlOrigin(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto end = url.find_first_of("/?#", scheme + 3);
  return end == std::string::npos ? url : url.substr(0, end);
}

}  // namespace

Json serviceRequest(std::string_view context, const std::string& url,
                    const std::optional<Json>& body, const HttpOptions& http) {
  HttpResponse response;
  try {
    response = sendJson(url, body, http);
  } catch (const std::exception& error) {
    // The low-level message is kept twice, inside the readable text and alone as the cause, so
    // callers need not parse it out. A failure at this stage has no status or payload in its
    // details, only the URL.
    throw TaloxenSdkError(contextCode(context, "NETWORK_ERROR"),
                          std::string(context) + " at " + url + ". Detail: " + error.what(),
                          std::string(error.what()), Json{{"url", url}});
  }
  Json answer = parseOrNull(response);
  if (!response.ok() || bodySaysNotOk(answer)) {
    std::string text = jsonErrorText(answer);
    // A 503 without an error text reads "Taloxen indexer request failed with HTTP 503". The
    // payload in the details is null when the body was not JSON.
    if (text.empty()) text = std::string(context) + " with HTTP " + std::to_string(response.status);
    throw TaloxenSdkError(contextCode(context, "HTTP_ERROR"), text, std::nullopt,
                          Json{{"url", url}, {"status", response.status}, {"payload", answer}});
  }
  return answer;
}

protocol::NetworkProfile serviceNetwork(const ServiceConfig& config) {
  // A given profile wins and config.chainId is then not looked at, so neither is the registry
  // check applied to it.
  if (config.network) return *config.network;
  return taloxenNetworkConfig(requireRegisteredChainId(config.chainId));
}

// The network's first URL of a service, or the configuration error that tells
// the caller which option to pass instead.
static std::string firstServiceUrl(const protocol::NetworkProfile& network,
                                   const std::vector<std::string>& urls, const std::string& service,
                                   const std::string& option) {
  // Must come before front(), which is undefined on an empty vector.
  if (urls.empty()) {
    throw TaloxenSdkError("CONFIG_ERROR",
                          "no default " + service + " URL configured for " + network.name + " (" +
                              std::to_string(network.chainId) + "); pass " + option + " explicitly",
                          std::nullopt,
                          Json{{"network", network.name}, {"chainId", network.chainId}});
  }
  return trimTrailingSlashes(urls.front());
}

std::string serviceFaucetBase(const ServiceConfig& config) {
  if (config.faucetUrl) return trimTrailingSlashes(*config.faucetUrl);
  protocol::NetworkProfile network = serviceNetwork(config);
  return firstServiceUrl(network, network.faucetUrls, "faucet", "faucetUrl");
}

std::string serviceRelayerBase(const ServiceConfig& config) {
  if (config.pqRelayerUrl) return trimTrailingSlashes(*config.pqRelayerUrl);
  // Without a relayer URL the relayer is expected at the faucet's base, so setting faucetUrl
  // redirects relayer requests too. When the network has no faucet either, the configuration error
  // speaks of the faucet option.
  return serviceFaucetBase(config);
}

std::string serviceExplorerBase(const ServiceConfig& config) {
  if (config.explorerUrl) return trimTrailingSlashes(*config.explorerUrl);
  protocol::NetworkProfile network = serviceNetwork(config);
  return firstServiceUrl(network, network.blockExplorerUrls, "explorer", "explorerUrl");
}

// The indexer address is derived from the profile's first RPC URL: a path behind the host is
// dropped and "/api/indexer" put in its place. config.rpcUrl plays no part, so a caller with a
// custom node who wants a matching indexer has to pass indexerUrl.
std::string serviceIndexerBase(const ServiceConfig& config) {
  if (config.indexerUrl) return trimTrailingSlashes(*config.indexerUrl);
  protocol::NetworkProfile network = serviceNetwork(config);
  if (network.rpcUrls.empty() || isLoopbackUrl(network.rpcUrls.front())) {
    return "http://127.0.0.1:18549";
  }
  return urlOrigin(network.rpcUrls.front()) + "/api/indexer";
}

FeeCaps readServicePQFeeCaps(const ServiceConfig& config, int attempt) {
  std::string rpcUrl =
      config.rpcUrl ? *config.rpcUrl : defaultTaloxenRpcUrl(serviceNetwork(config));
  // A node that does not answer leaves the price empty instead of failing, and the caps are then
  // computed for an unknown price. gasPriceWei stays empty as well, which lets the caller tell
  // this case from a price that was read.
  auto gasPrice = optionalQuantity(quietChainRequest(rpcUrl, "eth_gasPrice"));
  FeeCaps caps = feeCapsFromGasPrice(gasPrice, attempt);
  caps.gasPriceWei = gasPrice;
  return caps;
}

Json readTaloxenTransaction(std::string_view hash, const ServiceConfig& config) {
  std::string checked = protocol::requireHexField(std::string(hash), "transactionHash", 32);
  return serviceRequest(INDEXER_CONTEXT, serviceIndexerBase(config) + "/tx/" + checked);
}

Json readTaloxenFaucetProof(std::string_view addressOrHash, const ServiceConfig& config) {
  std::string text(addressOrHash);
  // Text that is not a valid address is treated as a transaction hash, so a mistyped address is
  // reported as a bad "transactionHash".
  std::string key = protocol::isValidEvmAddress(text)
                        ? protocol::toChecksumAddress(text)
                        : protocol::requireHexField(text, "transactionHash", 32);
  return serviceRequest(INDEXER_CONTEXT, serviceIndexerBase(config) + "/proofs/faucet/" + key);
}

Json readTaloxenPQAccountProof(std::string_view address, const ServiceConfig& config) {
  std::string checksum = protocol::requireAddressArgument(std::string(address));
  return serviceRequest(INDEXER_CONTEXT,
                        serviceIndexerBase(config) + "/proofs/pq-accounts/" + checksum);
}

// Unlike submitTaloxenDevPQRawTransaction, the order does not depend on the network: the relayer
// comes first wherever a base for it can be found.
Json submitServicePQRawTransaction(std::string_view raw, const ServiceConfig& config) {
  std::string checked = protocol::requireHexField(std::string(raw), "rawTransaction");
  protocol::NetworkProfile network = serviceNetwork(config);
  std::string rpcUrl = config.rpcUrl ? *config.rpcUrl : defaultTaloxenRpcUrl(network);
  auto viaNode = [&] {
    std::string hash = sendRawTaloxenPQTxV1(checked, ChainOptions{network.chainId, rpcUrl});
    return Json(nodeSubmissionReceipt(network.chainId, hash));
  };
  std::optional<std::string> relayerBase;
  // The conditions are tested here because serviceRelayerBase throws a configuration error when
  // neither URL can be found, whereas in this function that case simply selects the node.
  if (config.pqRelayerUrl) {
    relayerBase = trimTrailingSlashes(*config.pqRelayerUrl);
  } else if (config.faucetUrl || !network.faucetUrls.empty()) {
    relayerBase = serviceFaucetBase(config);
  }
  // With a single route there is nothing to combine, so a node failure reaches the caller with its
  // own text.
  if (!relayerBase) return viaNode();
  std::string first;
  try {
    return serviceRequest(RELAYER_CONTEXT, *relayerBase + "/pq-dev/send-raw",
                          Json{{"rawTransaction", checked}}, submissionHttpOptions());
  } catch (const std::exception& error) {
    first = error.what();
  }
  try {
    return viaNode();
  } catch (const std::exception& error) {
    throw common::UserError("Could not submit TaloxenPQTxV1. Relayer failed: " + first +
                            "; RPC taloxen_sendRawPQTransaction failed: " + error.what());
  }
}

// ---- Wallet API ----------------------------------------------------------------------------

const std::string TALOXEN_MAINNET_WALLET_API_URL =
    common::deploymentOrigin(common::DeploymentNetwork::Mainnet) + "/api/wallet";

std::optional<std::string> walletApiUrl(protocol::ChainId chainId) {
  if (chainId != protocol::TALOXEN_MAINNET_CHAIN_ID) return std::nullopt;
  // This constant is built while the program starts, so initialisers of static objects in other
  // sources should not call this function.
  return TALOXEN_MAINNET_WALLET_API_URL;
}

namespace {
std::optional<std::string> walletApiBase(protocol::ChainId chainId,
                                         const std::optional<std::string>& base) {
  // The chain is checked before the override, so a base URL given by the caller cannot send data
  // of another network to a wallet API.
  if (chainId != protocol::TALOXEN_MAINNET_CHAIN_ID) return std::nullopt;
  return base ? trimTrailingSlashes(*base) : walletApiUrl(chainId);
}
}  // namespace

std::optional<Json> fetchWalletApiPrices(protocol::ChainId chainId,
                                         const std::optional<std::string>& baseUrl) {
  auto base = walletApiBase(chainId, baseUrl);
  if (!base) return std::nullopt;
  try {
    HttpResponse response =
        httpGetJson(*base + "/v1/prices", HttpOptions::withTimeout(WALLET_API_PRICES_TIMEOUT));
    if (!response.ok()) return std::nullopt;
    Json body = parseOrNull(response);
    // The member test keeps the lookup below from adding a null "prices" to the body. A "prices"
    // member that is itself null still comes back as a value, which differs from nothing.
    if (!body.is_object() || !body.contains("prices")) return std::nullopt;
    return body["prices"];
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> simulateWithWalletApi(protocol::ChainId chainId,
                                          const WalletApiSimulationInput& input,
                                          const std::optional<std::string>& baseUrl) {
  auto base = walletApiBase(chainId, baseUrl);
  if (!base) return std::nullopt;
  try {
    // Absent members are sent as explicit zero forms, "0x0" for the value and "0x" for the data,
    // so the service receives all five members each time.
    Json body = {
        {"chainId", chainId},
        {"from", input.from},
        {"to", input.to},
        {"value", input.valueWei ? protocol::toQuantityHex(*input.valueWei) : std::string("0x0")},
        {"data", input.data ? *input.data : std::string("0x")}};
    HttpResponse response = httpPostJson(*base + "/v1/simulate", body,
                                         HttpOptions::withTimeout(WALLET_API_SIMULATE_TIMEOUT));
    if (!response.ok()) return std::nullopt;
    Json answer = parseOrNull(response);
    // The order matters: each member is indexed only after the object and its presence are
    // confirmed. An answer with "risk": [] but an object as "balanceChanges" is rejected whole.
    // Callers must read nothing as "no verdict", which is not the same as an empty risk list.
    if (!answer.is_object() || !answer.contains("risk") || !answer["risk"].is_array() ||
        !answer.contains("balanceChanges") || !answer["balanceChanges"].is_array()) {
      return std::nullopt;
    }
    return answer;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace taloxen::chain
