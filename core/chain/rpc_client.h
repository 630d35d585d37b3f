#pragma once
// The wallet's way out to the network: the Taloxen node (JSON-RPC 2.0 with
// the standard eth_ methods and the network's own taloxen_ methods), the
// faucet and relayer service, the indexer and the wallet API.
//
// Three request styles are in use and each fixes its own error texts:
// client requests (TaloxenClient), plain chain requests (chainRequest and
// its quiet variant) and service requests (TaloxenSdkError). Every request
// carries a connect and a total time-out and a response size cap, and shares
// the calling command's deadline; a time-out fails the same way a network
// failure does, never as an answer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain/http_transport.h"
#include "core/common/errors.h"
#include "core/common/json.h"
#include "core/protocol/encoding.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::chain {

// Time-outs of node, relayer, faucet and indexer requests. Submissions get
// longer because the relayer may mine a block before it answers.
inline constexpr std::chrono::milliseconds DEFAULT_CHAIN_REQUEST_TIMEOUT{15000};
inline constexpr std::chrono::milliseconds DEFAULT_SUBMISSION_TIMEOUT{30000};
inline constexpr std::chrono::milliseconds WALLET_API_PRICES_TIMEOUT{8000};
inline constexpr std::chrono::milliseconds WALLET_API_SIMULATE_TIMEOUT{12000};

HttpOptions chainRequestHttpOptions();
HttpOptions submissionHttpOptions();

// ---- Errors -------------------------------------------------------------------

// The error of service calls. code is one of "VALIDATION_ERROR",
// "CONFIG_ERROR", "NETWORK_ERROR", "HTTP_ERROR", "INDEXER_ERROR",
// "FAUCET_ERROR", "PQ_SUBMIT_ERROR".
class TaloxenSdkError : public common::UserError {
 public:
  TaloxenSdkError(std::string code, const std::string& message,
                  std::optional<std::string> cause = std::nullopt, common::Json details = nullptr)
      : common::UserError(message),
        code_(std::move(code)),
        cause_(std::move(cause)),
        details_(std::move(details)) {}
  std::string_view name() const { return "TaloxenSdkError"; }
  const std::string& code() const { return code_; }
  const std::optional<std::string>& cause() const { return cause_; }
  const common::Json& details() const { return details_; }

 private:
  std::string code_;
  std::optional<std::string> cause_;
  common::Json details_;
};

// ---- Client requests (createTaloxenClient) ----------------------------------------

// A call object: absent members are left out, data is "0x" when absent.
struct CallObject {
  std::optional<std::string> from;
  std::optional<std::string> to;
  protocol::QuantityInput gas;
  protocol::QuantityInput gasPrice;
  protocol::QuantityInput value;
  std::optional<std::string> data;
};

// "0x" quantity of a call-object member; messages "quantity must be
// non-negative", "quantity number must be a non-negative safe integer",
// "quantity must be bigint, safe integer, decimal string, or hex quantity".
std::string callQuantity(const protocol::QuantityInput& value);
common::OrderedJson callObjectToJson(const CallObject& call);
// True for "0x" + hex digits without leading zeros ("0x0" for zero).
bool isJsonRpcQuantity(const common::Json& value);

struct TaloxenClientOptions {
  std::optional<protocol::NetworkProfile> network;
  std::optional<std::string> networkName;
  std::optional<std::string> rpcUrl;
  // Replaces the platform's HTTP client (tests, proxies).
  std::function<HttpResponse(const HttpRequest&, const HttpOptions&)> fetch;
  HttpOptions http = HttpOptions::withTimeout(DEFAULT_CHAIN_REQUEST_TIMEOUT);
};

class TaloxenClient {
 public:
  explicit TaloxenClient(const TaloxenClientOptions& options = {});

  const protocol::NetworkProfile& network() const { return network_; }
  const std::string& rpcUrl() const { return rpcUrl_; }

  // One JSON-RPC call, numbered from 1 upward per client; returns `result`.
  common::Json request(std::string_view method,
                       const common::Json& params = common::Json::array()) const;
  std::uint64_t getChainId() const;
  void assertChainId(std::uint64_t expected) const;
  protocol::BigInt getBlockNumber() const;
  protocol::BigInt getBalance(std::string_view address, std::string_view tag = "latest") const;
  protocol::BigInt getTransactionCount(std::string_view address,
                                       std::string_view tag = "latest") const;
  protocol::BigInt estimateGas(const CallObject& call) const;
  std::string getCode(std::string_view address, std::string_view tag = "latest") const;
  std::string call(const CallObject& call, std::string_view tag = "latest") const;
  std::string sendRawTransaction(std::string_view raw) const;
  std::string sendRawPQTransaction(std::string_view raw) const;
  common::Json getAccountControl(std::string_view account,
                                 std::optional<std::string> tag = std::nullopt) const;
  common::Json getDeviceKey(std::string_view account, std::string_view commitment,
                            std::optional<std::string> tag = std::nullopt) const;
  common::Json getTransactionReceipt(std::string_view hash) const;
  common::Json waitForTransactionReceipt(
      std::string_view hash,
      std::chrono::milliseconds pollingInterval = std::chrono::milliseconds(2000),
      std::chrono::milliseconds timeout = std::chrono::milliseconds(120000)) const;
  common::Json getAccountSecurityMode(std::string_view address) const;
  common::Json getAccountReadiness(std::string_view address) const;
  common::Json getSmartAccountDeploymentState(std::string_view address) const;
  common::Json getMiningStatus() const;
  common::Json getDifficulty() const;
  common::Json getHashrate() const;

  // How many requests this client has numbered so far.
  std::uint64_t requestCount() const { return counter_->load(); }

 private:
  protocol::BigInt quantityRequest(std::string_view method, const common::Json& params) const;
  std::string dataRequest(std::string_view method, const common::Json& params) const;

  protocol::NetworkProfile network_;
  std::string rpcUrl_;
  std::function<HttpResponse(const HttpRequest&, const HttpOptions&)> fetch_;
  HttpOptions http_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

TaloxenClient createTaloxenClient(const TaloxenClientOptions& options = {});

protocol::BigInt getTlxBalance(const TaloxenClient& client, std::string_view address);
common::Json getAccountSecurityMode(const TaloxenClient& client, std::string_view address);
common::Json getAccountReadiness(const TaloxenClient& client, std::string_view address);
common::Json getSmartAccountDeploymentState(const TaloxenClient& client, std::string_view address);

// ---- Plain chain requests -----------------------------------------------------

struct ChainOptions {
  std::optional<protocol::ChainId> chainId;
  std::optional<std::string> rpcUrl;
};

// The chain id through requireRegisteredChainId (signing and sending use
// it, so an unregistered id fails) and the RPC URL (given, else the chain's
// default).
protocol::ChainId resolveChainId(const ChainOptions& options);
std::string resolveRpcUrl(const ChainOptions& options);

// The HTTP status is not examined; an `error` member fails with its message,
// else "{method} failed"; `result` comes back unchecked (null when absent).
// An empty URL fails with "No RPC URL configured for {method}".
common::Json chainRequest(const std::string& rpcUrl, std::string_view method,
                          const common::Json& params = common::Json::array(),
                          const HttpOptions& http = chainRequestHttpOptions());
// The same request; nothing instead of any failure (and for a null result).
std::optional<common::Json> quietChainRequest(const std::string& rpcUrl, std::string_view method,
                                              const common::Json& params = common::Json::array(),
                                              const HttpOptions& http = chainRequestHttpOptions());
common::Json jsonRpc(const std::string& url, std::string_view method,
                     const common::Json& params = common::Json::array());

// ---- Chain reads by chain id ----------------------------------------------------

protocol::BigInt readNativeBalance(std::string_view address, const ChainOptions& options = {});

struct AccountDeployment {
  bool deployed = false;
  std::string code;
};
AccountDeployment readAccountDeployment(std::string_view address, const ChainOptions& options = {});

struct TaloxenAccountView {
  std::optional<common::Json> deployment;
  std::optional<common::Json> readiness;
  std::optional<common::Json> securityMode;
};
struct ChainAccountSnapshot {
  std::string address;
  protocol::ChainId chainId = 0;
  protocol::BigInt balanceWei;
  bool deployed = false;
  protocol::BigInt latestBlock;
  std::string chainName;
  std::string nativeCurrencySymbol;
  std::string code;
  std::optional<std::string> rpcUrl;
  std::optional<TaloxenAccountView> tlx;
};
common::OrderedJson toJson(const ChainAccountSnapshot& snapshot);
ChainAccountSnapshot readAccountSnapshot(std::string_view address,
                                         const ChainOptions& options = {});

struct TransferSimulationInput {
  std::string from;
  std::string to;
  protocol::BigInt valueWei;
  std::optional<std::string> data;
};
struct TransferSimulation {
  bool willSucceed = true;
  std::optional<std::string> revertReason;
  std::optional<protocol::BigInt> gasEstimate;
  std::optional<protocol::BigInt> gasPriceWei;
  std::optional<protocol::BigInt> maxFeeWei;
  protocol::BigInt totalOutWei;
  protocol::BigInt senderBalanceBeforeWei;
  protocol::BigInt senderBalanceAfterWei;  // may be negative
  bool insufficientFunds = false;
};
common::OrderedJson toJson(const TransferSimulation& simulation);
// A node's refusal of the estimate or call is a revert (willSucceed false);
// a node that does not answer (time-out, network) fails the simulation.
TransferSimulation simulateTaloxenTransfer(const TransferSimulationInput& input,
                                           const ChainOptions& options = {});

struct TaloxenTransactionStatus {
  std::string state;  // "success", "failed", "pending", "dropped"
  std::optional<std::string> blockNumber;
  std::optional<std::string> gasUsed;
  std::optional<std::string> effectiveGasPrice;
};
common::OrderedJson toJson(const TaloxenTransactionStatus& status);
// Fails when the node cannot be asked: no answer is not "dropped".
TaloxenTransactionStatus readTaloxenTransactionStatus(std::string_view hash,
                                                      const ChainOptions& options = {});
// Polls until mined or `timeout` (its own deadline, not the command's); a
// poll that fails counts as still pending.
TaloxenTransactionStatus waitForTaloxenTransaction(
    std::string_view hash, const ChainOptions& options = {},
    std::chrono::milliseconds timeout = std::chrono::milliseconds(120000),
    std::chrono::milliseconds poll = std::chrono::milliseconds(2000));

struct IndexerOptions {
  std::optional<protocol::ChainId> chainId;
  std::optional<std::string> indexerUrl;
};
struct TaloxenAccountActivity {
  std::string address;
  common::Json indexedAt;
  common::Json transactions = common::Json::array();
  common::Json events = common::Json::array();
};
common::OrderedJson toJson(const TaloxenAccountActivity& activity);
TaloxenAccountActivity readTaloxenAccountActivity(std::string_view address,
                                                  const IndexerOptions& options = {});

// ---- Fees ---------------------------------------------------------------------------

inline constexpr std::uint64_t DEFAULT_PQ_GAS_LIMIT = 1'500'000;
inline const protocol::BigInt ONE_GWEI{1'000'000'000};

struct FeeCaps {
  protocol::BigInt gasTipCap;
  protocol::BigInt gasFeeCap;
  std::optional<protocol::BigInt> gasPriceWei;  // the service layer's variant only
};
// Caps from a gas price (nothing = unknown) for an attempt.
FeeCaps feeCapsFromGasPrice(const std::optional<protocol::BigInt>& gasPrice, int attempt = 0);
FeeCaps readTaloxenPQFeeCaps(const ChainOptions& options = {}, int attempt = 0);

struct FeeOption {
  std::string level;  // "slow", "normal", "fast"
  protocol::BigInt gasTipCap;
  protocol::BigInt gasFeeCap;
  protocol::BigInt maxCostWei;
};
std::vector<FeeOption> feeOptionsFromCaps(const FeeCaps& base,
                                          const protocol::BigInt& gasLimit = DEFAULT_PQ_GAS_LIMIT);
std::vector<FeeOption> estimateTaloxenFeeOptions(
    const ChainOptions& options = {}, const protocol::BigInt& gasLimit = DEFAULT_PQ_GAS_LIMIT);
// Inputs follow the quantity rules (decimal text allowed).
FeeCaps bumpTaloxenFeeCaps(const protocol::QuantityInput& gasTipCap,
                           const protocol::QuantityInput& gasFeeCap,
                           const protocol::BigInt& percent = 115);

// True for "replacement transaction underpriced" / "transaction underpriced"
// in any letter case.
bool isUnderpricedError(std::string_view message);

// Up to three attempts 0, 1, 2 at one nonce: attempt k uses callerCaps x 2^k
// when given, else readTaloxenPQFeeCaps(options, k). signAndSubmit signs anew
// with the caps and submits; an underpriced failure leads to the next
// attempt, any other failure (or one on attempt 2) propagates unchanged.
template <typename Result>
Result submitWithUnderpricedRetry(
    const std::function<Result(const FeeCaps& caps, int attempt)>& signAndSubmit,
    const std::optional<FeeCaps>& callerCaps, const ChainOptions& options) {
  for (int attempt = 0;; ++attempt) {
    FeeCaps caps;
    if (callerCaps) {
      protocol::BigInt m = protocol::BigInt(1) << attempt;
      caps = FeeCaps{callerCaps->gasTipCap * m, callerCaps->gasFeeCap * m, std::nullopt};
    } else {
      caps = readTaloxenPQFeeCaps(options, attempt);
    }
    try {
      return signAndSubmit(caps, attempt);
    } catch (const std::exception& error) {
      if (attempt >= 2 || !isUnderpricedError(error.what())) throw;
    }
  }
}

// ---- Services -------------------------------------------------------------------------

struct FaucetOptions {
  std::optional<protocol::ChainId> chainId;
  std::optional<std::string> faucetUrl;
};
struct FaucetDeployment {
  std::string publicKey;
  std::string salt;
  bool deployAccount = true;
};
// The faucet receipt as answered.
common::Json requestTaloxenDevnetFaucet(std::string_view address, const FaucetOptions& options = {},
                                        const std::optional<FaucetDeployment>& deployment = {});
inline common::Json requestTaloxenFaucet(std::string_view address,
                                         const FaucetOptions& options = {},
                                         const std::optional<FaucetDeployment>& deployment = {}) {
  return requestTaloxenDevnetFaucet(address, options, deployment);
}

struct RelayerOptions {
  std::optional<protocol::ChainId> chainId;
  std::optional<std::string> rpcUrl;
  std::optional<std::string> pqRelayerUrl;
};
// One relayer request: POST with a body, GET without one.
common::Json relayerRequest(const RelayerOptions& options, std::string_view path,
                            const std::optional<common::Json>& body,
                            const HttpOptions& http = chainRequestHttpOptions());
common::Json readTaloxenDevPQAccount(std::string_view publicKey, std::string_view salt,
                                     const RelayerOptions& options = {});
inline common::Json readTaloxenPQAccount(std::string_view publicKey, std::string_view salt,
                                         const RelayerOptions& options = {}) {
  return readTaloxenDevPQAccount(publicKey, salt, options);
}
// The submission receipt: relayer first or node first by network (see the
// implementation), with the combined message when both fail.
common::Json submitTaloxenDevPQRawTransaction(std::string_view raw,
                                              const RelayerOptions& options = {});
inline common::Json submitTaloxenPQRawTransaction(std::string_view raw,
                                                  const RelayerOptions& options = {}) {
  return submitTaloxenDevPQRawTransaction(raw, options);
}
// The receipt the wallet builds for a node submission.
common::OrderedJson nodeSubmissionReceipt(protocol::ChainId chainId, std::string_view hash);
std::string sendRawTaloxenPQTxV1(std::string_view raw, const ChainOptions& options = {},
                                 std::string_view method = "taloxen_sendRawPQTransaction");

// ---- Service layer (TaloxenSdkError) ---------------------------------------------------

// A service request: POST with a body, GET without. Failures carry the
// context's code ("INDEXER_ERROR", "FAUCET_ERROR", "PQ_SUBMIT_ERROR") or
// "NETWORK_ERROR" / "HTTP_ERROR".
common::Json serviceRequest(std::string_view context, const std::string& url,
                            const std::optional<common::Json>& body = std::nullopt,
                            const HttpOptions& http = chainRequestHttpOptions());
inline constexpr const char* INDEXER_CONTEXT = "Taloxen indexer request failed";
inline constexpr const char* FAUCET_CONTEXT = "Taloxen faucet request failed";
inline constexpr const char* RELAYER_CONTEXT = "Taloxen PQ relayer request failed";

struct ServiceConfig {
  std::optional<protocol::NetworkProfile> network;
  std::optional<protocol::ChainId> chainId;
  std::optional<std::string> rpcUrl;
  std::optional<std::string> faucetUrl;
  std::optional<std::string> pqRelayerUrl;
  std::optional<std::string> explorerUrl;
  std::optional<std::string> indexerUrl;
};
// The profile of config.network, else taloxenNetworkConfig(chainId).
protocol::NetworkProfile serviceNetwork(const ServiceConfig& config);
std::string serviceFaucetBase(const ServiceConfig& config);
std::string serviceRelayerBase(const ServiceConfig& config);
std::string serviceExplorerBase(const ServiceConfig& config);
std::string serviceIndexerBase(const ServiceConfig& config);
FeeCaps readServicePQFeeCaps(const ServiceConfig& config, int attempt = 0);
common::Json readTaloxenTransaction(std::string_view hash, const ServiceConfig& config = {});
common::Json readTaloxenFaucetProof(std::string_view addressOrHash,
                                    const ServiceConfig& config = {});
common::Json readTaloxenPQAccountProof(std::string_view address, const ServiceConfig& config = {});
// The service-layer submission: relayer (service errors) then node when a
// relayer URL is present, the node alone otherwise.
common::Json submitServicePQRawTransaction(std::string_view raw, const ServiceConfig& config);

// ---- Wallet API (main network only) -------------------------------------------------

extern const std::string TALOXEN_MAINNET_WALLET_API_URL;
std::optional<std::string> walletApiUrl(protocol::ChainId chainId);
// baseUrl replaces the chain's wallet API base (tests); the request still goes
// out only for the main network.
std::optional<common::Json> fetchWalletApiPrices(
    protocol::ChainId chainId, const std::optional<std::string>& baseUrl = std::nullopt);
struct WalletApiSimulationInput {
  std::string from;
  std::string to;
  std::optional<protocol::BigInt> valueWei;
  std::optional<std::string> data;
};
std::optional<common::Json> simulateWithWalletApi(
    protocol::ChainId chainId, const WalletApiSimulationInput& input,
    const std::optional<std::string>& baseUrl = std::nullopt);

// ---- Facade -----------------------------------------------------------------------------

struct WalletBackendOptions {
  std::optional<protocol::ChainId> chainId;
  std::optional<std::string> rpcUrl;
  std::optional<std::string> faucetUrl;
  std::optional<std::string> pqRelayerUrl;
  std::optional<std::string> indexerUrl;
};

// Smart-account records (core/chain/smart_account.h).
struct PQAccountKey;
struct PQAccountDeployment;
struct PQTransferInput;
struct PQTransferReceipt;
struct PQKeyRotationInput;
struct PQRotationReceipt;
struct NativeCallInput;
// Device-key records (core/chain/device_keys.h).
struct DeviceKeyLookup;
struct DeviceKeyChainView;
struct EnrollAuthorizationRequest;
struct EnrollAuthorization;
struct EnrollDeviceKeyRequest;
struct RevokeAuthorizationRequest;
struct RevokeAuthorization;
struct RevokeDeviceKeyRequest;

// The chain and its endpoints resolved once, with operations bound to them.
class TaloxenWalletBackend {
 public:
  explicit TaloxenWalletBackend(const WalletBackendOptions& options);

  protocol::ChainId chainId;
  protocol::NetworkProfile network;
  TaloxenClient client;
  std::string rpcUrl;
  std::string faucetUrl;
  std::string pqRelayerUrl;
  std::string indexerUrl;

  std::string explorerTxUrl(std::string_view hash) const;
  std::string explorerAddressUrl(std::string_view address) const;
  std::string explorerProofUrl(std::string_view path) const;
  ChainAccountSnapshot readAccountSnapshot(std::string_view address) const;
  TaloxenAccountActivity readAccountActivity(std::string_view address) const;
  common::Json readPQAccount(std::string_view publicKey, std::string_view salt) const;
  common::Json requestFaucet(std::string_view address,
                             const std::optional<FaucetDeployment>& deployment = {}) const;
  common::Json submitPQRawTransaction(std::string_view raw) const;
  // Always fails: "getSmartAccount: pending TaloxenPQTxV1 node support.".
  [[noreturn]] void getSmartAccount() const;
  // Smart-account operations on these endpoints (defined with the smart
  // accounts; include core/chain/smart_account.h to call them).
  PQAccountDeployment deployPQAccount(const PQAccountKey& key) const;
  PQTransferReceipt sendPQTransfer(const PQTransferInput& input) const;
  PQRotationReceipt rotatePQKey(const PQKeyRotationInput& input) const;
  common::OrderedJson sendNativeCall(const NativeCallInput& input) const;
  // Device-key operations on these endpoints (defined with the device keys;
  // include core/chain/device_keys.h to call them).
  DeviceKeyChainView readDeviceKey(const DeviceKeyLookup& lookup) const;
  EnrollAuthorization readEnrollAuthorization(const EnrollAuthorizationRequest& request) const;
  common::OrderedJson enrollDeviceKey(const EnrollDeviceKeyRequest& request) const;
  RevokeAuthorization readRevokeAuthorization(const RevokeAuthorizationRequest& request) const;
  common::OrderedJson revokeDeviceKey(const RevokeDeviceKeyRequest& request) const;

  ChainOptions chainOptions() const { return {chainId, rpcUrl}; }
  RelayerOptions relayerOptions() const { return {chainId, rpcUrl, pqRelayerUrl}; }
  // The service layer's config of these endpoints.
  ServiceConfig serviceConfig() const {
    ServiceConfig config;
    config.network = network;
    config.chainId = chainId;
    config.rpcUrl = rpcUrl;
    config.faucetUrl = faucetUrl;
    config.pqRelayerUrl = pqRelayerUrl;
    return config;
  }
};

TaloxenWalletBackend createTaloxenWalletBackend(const WalletBackendOptions& options = {});

}  // namespace taloxen::chain
