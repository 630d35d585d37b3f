#pragma once
// The one entry point of every dapp request, whatever door it came through:
// identity and chain questions are answered from the wallet's state, a fixed
// allow-list of read-only calls goes to the selected network's node, what
// the wallet does not offer is refused with the standard provider codes, and
// what needs consent becomes a pending dapp request that a review screen
// settles.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/dapp/dapp_requests.h"
#include "core/dapp/provider_errors.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::dapp {

using protocol::ChainId;

// The largest JSON-RPC request text taken from a dapp; a larger one is
// refused before it is parsed.
inline constexpr std::size_t MAX_PROVIDER_REQUEST_BYTES = 1024 * 1024;
// Forwarded read-only calls give up after this long.
inline constexpr std::chrono::milliseconds DAPP_RPC_TIMEOUT{15000};

extern const std::vector<std::string> READ_ONLY_RPC_METHODS;
extern const std::vector<std::string> WALLET_METHODS;
extern const std::vector<std::string> WALLET_EVENTS;

// The wallet as the handler sees it; built per request, never stored.
struct DappWalletContext {
  ChainId chainId = 0;
  std::string rpcUrl;
  std::optional<std::string> activeAddress;
  std::string walletStatus = "no-wallet";
  bool isWatchOnly = false;
  std::string keyType = "mldsa65";
  std::function<void(ChainId)> setChain;
};

// What a WalletConnect session was approved for: lower-case addresses,
// chain ids and method names.
struct ApprovedScope {
  std::vector<std::string> accounts;
  std::vector<ChainId> chainIds;
  // Nothing: the approval named no method list (every method is checked by
  // its own rules only).
  std::optional<std::vector<std::string>> methods;
};

struct ProviderRequestOptions {
  // WalletConnect: the session approval already connected the active account.
  bool implicitlyConnected = false;
  // WalletConnect: a request for a chain, an account or a method outside the
  // session's approval is refused before any review opens (4901 / 4100 /
  // 4200). Owned by the caller for the duration of the call.
  const ApprovedScope* approvedScope = nullptr;
  // The chain the peer addressed the request to.
  std::optional<ChainId> requestedChainId;
  // How long a consent request waits for the user.
  std::chrono::milliseconds requestTimeout = DAPP_REQUEST_TIMEOUT;
};

// Answers the method's JSON result or throws ProviderRpcError (any other
// failure is converted). Requests that need consent block until the pending
// request is settled or expires.
OrderedJson handleProviderRequest(const DappWalletContext& context, const DappRequestMeta& meta,
                                  std::string_view method,
                                  const OrderedJson& params = OrderedJson::array(),
                                  const ProviderRequestOptions& options = {});

struct TransactionRequest {
  std::optional<std::string> from;
  std::string to;
  std::string valueWei;  // decimal
  std::string data;      // "0x" hex
};
TransactionRequest parseTransactionRequest(const OrderedJson& params,
                                           const std::optional<std::string>& activeAddress);

// One JSON-RPC 2.0 call; the result (null when absent) or a ProviderRpcError
// with the node's code and message.
OrderedJson fetchRpc(const std::string& url, std::string_view method, const OrderedJson& params);
std::string chainIdToHex(ChainId chainId);

// ---- Requests as text ----

struct DecodedProviderRequest {
  OrderedJson id;  // number or string
  std::string method;
  OrderedJson params = OrderedJson::array();
};
// A JSON-RPC 2.0 request, bounded in size and depth before it is parsed;
// member order is kept (typed data is hashed in its given order). Throws
// ProviderRpcError: -32700 for text that is not JSON, -32600 for a request
// that is too large, too deep or not a request (no id, no method), -32602
// for parameters that are not a list.
DecodedProviderRequest decodeProviderRequest(std::string_view text);
// The id of a request text when it can be read (for the error answer).
OrderedJson providerRequestIdOf(std::string_view text);
// The JSON-RPC answer {jsonrpc, id, result | error}; never throws.
OrderedJson answerProviderRequest(std::string_view text, const DappRequestMeta& meta,
                                  const DappWalletContext& context,
                                  const ProviderRequestOptions& options = {});

// ---- The wallet context from stored state ----

DappWalletContext readDappWalletContext();
std::string rpcUrlForChain(ChainId chainId);
// Selects the network and announces the wallet change.
void switchSelectedChain(ChainId chainId);
// An open screen lends its account snapshot's chain switcher to requests that
// arrive while it is shown.
void publishDappWalletContext(std::string snapshotId);
void clearPublishedDappWalletContext(const std::string& snapshotId);

}  // namespace taloxen::dapp
