/*
 * Answers the JSON-RPC requests that sites and WalletConnect peers send to the wallet. Text is
 * decoded, then passes through dispatch, which checks chain and approved scope before it answers
 * from the context, asks the user, or forwards a read to the node. Connecting, sending and signing
 * open a pending request and block the calling thread until it settles. Failures leave as provider
 * errors, which answerProviderRequest writes into the answer. Two pieces of state are shared
 * between threads, each under its own mutex: the open connect requests by origin, and the id of
 * the snapshot that carries out chain switches.
 */
#include "core/dapp/provider.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "core/chain/http_transport.h"
#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/common/ascii_case.h"
#include "core/common/wallet_change.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/dapp/dapp_sessions.h"
#include "core/dapp/message_signing.h"
#include "core/protocol/addresses.h"
#include "core/protocol/encoding.h"
#include "core/wallet/snapshot_commands.h"

namespace taloxen::dapp {

// An allow list: dispatch forwards these to the node without asking for a connected account, so a
// method added here becomes open to sites that never connected. It also becomes part of
// WALLET_METHODS.
const std::vector<std::string> READ_ONLY_RPC_METHODS = {"eth_call",
                                                        "eth_estimateGas",
                                                        "eth_getBalance",
                                                        "eth_blockNumber",
                                                        "eth_getTransactionReceipt",
                                                        "eth_getTransactionByHash",
                                                        "eth_getCode",
                                                        "eth_gasPrice",
                                                        "eth_feeHistory",
                                                        "eth_getLogs",
                                                        "eth_getBlockByNumber",
                                                        "eth_getBlockByHash",
                                                        "eth_getTransactionCount",
                                                        "eth_getStorageAt",
                                                        "eth_maxPriorityFeePerGas",
                                                        "eth_syncing",
                                                        "eth_protocolVersion",
                                                        "web3_sha3"};

// Copies READ_ONLY_RPC_METHODS while it is being initialized, so that vector must stay defined
// above this one in the same source file; in the other order the copy would read a vector not yet
// built.
const std::vector<std::string> WALLET_METHODS = [] {
  std::vector<std::string> methods = {"eth_accounts",
                                      "eth_requestAccounts",
                                      "eth_chainId",
                                      "eth_sendTransaction",
                                      "personal_sign",
                                      "eth_signTypedData",
                                      "eth_signTypedData_v4",
                                      "taloxen_signMessage",
                                      "taloxen_signTypedData",
                                      "wallet_switchEthereumChain",
                                      "wallet_addEthereumChain",
                                      "wallet_getPermissions",
                                      "wallet_requestPermissions",
                                      "wallet_revokePermissions"};
  methods.insert(methods.end(), READ_ONLY_RPC_METHODS.begin(), READ_ONLY_RPC_METHODS.end());
  return methods;
}();

const std::vector<std::string> WALLET_EVENTS = {"accountsChanged", "chainChanged", "connect",
                                                "disconnect"};

namespace {

using common::asciiLowerCase;
// 2^53 - 1, the largest integer up to which a JavaScript number is exact. Chain ids from sites are
// held to it.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ULL;

OrderedJson toOrderedJson(const Json& value) {
  return OrderedJson::parse(common::jsonStringify(value));
}

// The size test keeps size() - 4 from wrapping around on a text shorter than four characters.
std::string shortAddress(const std::string& address) {
  return address.substr(0, 6) + "..." +
         address.substr(address.size() >= 4 ? address.size() - 4 : 0);
}

// ---- Connected accounts and the signer check ----

bool inScope(const ApprovedScope& scope, const std::string& lowerAddress) {
  // An exact comparison, so the scope's accounts must already be in lower case, like the address
  // passed in.
  return std::find(scope.accounts.begin(), scope.accounts.end(), lowerAddress) !=
         scope.accounts.end();
}

// A WalletConnect session speaks only for the chains and accounts it was
// approved for: anything else is refused before a review screen opens.
void checkApprovedScope(const DappWalletContext& context, std::string_view method,
                        const OrderedJson& params, const ProviderRequestOptions& options) {
  if (!options.approvedScope) return;
  const ApprovedScope& scope = *options.approvedScope;
  // A scope without a method list sets no limit on methods; a list that is present but empty
  // refuses them all.
  if (scope.methods &&
      std::find(scope.methods->begin(), scope.methods->end(), method) == scope.methods->end())
    throw unsupportedMethod(common::validUtf8(method),
                            "This WalletConnect session was not approved for it.");
  // The chain tested is the one the request names, or the wallet's current chain when it names
  // none.
  ChainId chain = options.requestedChainId.value_or(context.chainId);
  if (std::find(scope.chainIds.begin(), scope.chainIds.end(), chain) == scope.chainIds.end())
    throw ProviderRpcError(
        ProviderErrorCode::chainDisconnected,
        "This WalletConnect session was not approved for chain " + std::to_string(chain) + ".");
  bool signs = method == "eth_sendTransaction" || isMessageSigningMethod(method);
  // Without an active account there is nothing to compare yet; checkSigner refuses the request
  // later with a message of its own.
  if (!signs || !context.activeAddress) return;
  std::string active = asciiLowerCase(*context.activeAddress);
  if (!inScope(scope, active))
    throw unauthorized("This WalletConnect session was not approved for " + shortAddress(active) +
                       ".");
  if (isMessageSigningMethod(method)) {
    try {
      // Called only for its account check; the payload it finds is dropped. A mismatch arrives as
      // a UserError and is turned into an unauthorized error below, while provider errors pass
      // through as they are.
      messagePayloadFromParams(method, params, active, true);
    } catch (const ProviderRpcError&) {
      throw;
    } catch (const std::exception& error) {
      throw unauthorized(error.what());
    }
  }
}

// Answers at most the active account, and an empty list means "not connected". Implicitly
// connected callers are judged by their approved scope, others by the stored session. If the user
// switches to an account the session does not list, the site therefore appears disconnected until
// it connects again.
std::vector<std::string> connectedAccounts(const DappWalletContext& context,
                                           const DappRequestMeta& meta,
                                           const ProviderRequestOptions& options) {
  if (options.implicitlyConnected) {
    if (!context.activeAddress) return {};
    std::string active = asciiLowerCase(*context.activeAddress);
    if (options.approvedScope && !inScope(*options.approvedScope, active)) return {};
    return {active};
  }
  return sessionAccountsFor(getDappSession(meta.origin), context.activeAddress);
}

void touchQuietly(const DappRequestMeta& meta, std::optional<ChainId> chainId = std::nullopt) {
  try {
    touchDappSession(meta.origin, chainId);
  } catch (const std::exception&) {
    // A touch only dates the session; failing it must not fail the request.
  }
}

// Answers the signing account (lower case).
std::string checkSigner(const DappWalletContext& context,
                        const std::vector<std::string>& connected) {
  // Tested before the connection, so a watch-only user learns the real obstacle instead of being
  // told to connect a site that still could not get a signature.
  if (context.isWatchOnly)
    throw unauthorized(
        "This is a watch-only account. Switch to a Taloxen Account with keys to sign.");
  if (!context.activeAddress) throw unauthorized("No active account is available.");
  std::string active = asciiLowerCase(*context.activeAddress);
  // Both sides are in lower case by now, so a plain comparison is enough.
  if (std::find(connected.begin(), connected.end(), active) == connected.end())
    throw unauthorized("Connect this site to Taloxen Wallet before signing.");
  return active;
}

// ---- Connect flow ----

struct ConnectFlows {
  // Guards byKey. It is held for lookups and changes, never while waiting for the user.
  std::mutex mutex;
  // Holds one entry for each origin with a connect request in progress. The shared pointer lets
  // several callers wait on the same request.
  std::map<std::string, std::shared_ptr<PendingDappRequest>> byKey;
};
// A function-local static is built on first use, and the language makes that first use sound when
// several threads arrive together.
ConnectFlows& connectFlows() {
  static ConnectFlows flows;
  return flows;
}

// Asks the user to connect, or joins the question already open for this origin, so a page that
// calls eth_requestAccounts several times at once gets one prompt. Every waiting caller then works
// out its grant from the same outcome.
std::vector<std::string> runConnectFlow(const DappWalletContext& context,
                                        const DappRequestMeta& meta,
                                        const ProviderRequestOptions& options) {
  if (!context.activeAddress) {
    throw unauthorized(context.walletStatus == "no-wallet"
                           ? "Create or import a Taloxen Account before connecting."
                           : "No active account is available.");
  }
  std::string active = asciiLowerCase(*context.activeAddress);
  // The normalized origin makes different spellings of one origin share a single prompt.
  std::string key = normalizeOrigin(meta.origin) + ":connect";
  std::shared_ptr<PendingDappRequest> pending;
  {
    auto& flows = connectFlows();
    // One lock covers both the lookup and the creation; with two, a pair of threads could each
    // find nothing and open a prompt apiece.
    std::lock_guard lock(flows.mutex);
    auto it = flows.byKey.find(key);
    // An entry whose request has already closed but has not been released yet is not joined; a new
    // request takes its place.
    if (it != flows.byKey.end() && isDappRequestOpen(it->second->request().id)) {
      pending = it->second;
    } else {
      OrderedJson payload = OrderedJson::object();
      payload["accounts"] = OrderedJson::array({active});
      payload["chainId"] = context.chainId;
      pending = createDappRequest("connect", meta, std::move(payload), options.requestTimeout);
      flows.byKey[key] = pending;
    }
  }
  // The flow's key is freed when it settles, whoever waited on it.
  auto release = [&] {
    auto& flows = connectFlows();
    std::lock_guard lock(flows.mutex);
    // The comparison with pending matters when several callers shared a request: a slow one may
    // get here after a new request has taken the key, and must not erase that one.
    if (auto it = flows.byKey.find(key); it != flows.byKey.end() && it->second == pending)
      flows.byKey.erase(it);
  };
  OrderedJson outcome;
  try {
    // The flow lock has been released by now. Waiting with it held would stall the connect
    // requests of all other origins until this user answers.
    outcome = pending->wait();
  } catch (...) {
    // Rejections and timeouts must free the key too, hence the catch for any exception.
    release();
    throw;
  }
  release();
  // The accounts a site gets are those it asked for that the user approved.
  const OrderedJson& asked = pending->request().payload["accounts"];
  std::vector<std::string> granted;
  if (outcome.is_object() && outcome.contains("accounts") && outcome["accounts"].is_array()) {
    for (const auto& account : outcome["accounts"]) {
      if (!account.is_string()) continue;
      std::string lower = asciiLowerCase(account.get<std::string>());
      // Lower-cases, drops accounts that were not asked for, and removes duplicates. If 0xaa was
      // asked for, an outcome of 0xAA, 0xbb, 0xaa grants just 0xaa.
      bool wasAsked =
          std::any_of(asked.begin(), asked.end(), [&](const OrderedJson& a) { return a == lower; });
      if (wasAsked && std::find(granted.begin(), granted.end(), lower) == granted.end())
        granted.push_back(lower);
    }
    // An account list that leaves nothing, an empty one included, counts as a refusal.
    if (granted.empty()) throw userRejected();
  } else {
    // An approval that carries no account list stands for the active account.
    granted.push_back(active);
  }
  // Only the browser source gets a stored session here. Accounts granted earlier are put in first,
  // so a new grant adds to them instead of replacing them.
  if (meta.source == "browser") {
    std::vector<std::string> accounts;
    if (auto previous = getDappSession(meta.origin)) accounts = previous->accounts;
    for (const auto& account : granted) {
      if (std::find(accounts.begin(), accounts.end(), account) == accounts.end())
        accounts.push_back(account);
    }
    saveDappSession({meta.origin, accounts, context.chainId, meta.name, meta.iconUrl});
  }
  return granted;
}

// ---- Permissions ----

OrderedJson permissionList(const DappRequestMeta& meta, const std::vector<std::string>& accounts) {
  // Without accounts the answer is an empty list, not a permission with an empty caveat, so a site
  // can tell that it holds none.
  OrderedJson list = OrderedJson::array();
  if (accounts.empty()) return list;
  OrderedJson caveat = OrderedJson::object();
  caveat["type"] = "restrictReturnedAccounts";
  caveat["value"] = accounts;
  OrderedJson permission = OrderedJson::object();
  permission["id"] = "taloxen-" + meta.origin;
  permission["parentCapability"] = "eth_accounts";
  permission["invoker"] = meta.origin;
  permission["caveats"] = OrderedJson::array({caveat});
  // The time of this answer in milliseconds since the Unix epoch, not the time the site was
  // connected.
  permission["date"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  list.push_back(std::move(permission));
  return list;
}

// ---- Chain switching ----

std::optional<ChainId> switchChainId(const OrderedJson& params) {
  if (!params.is_array() || params.empty() || !params[0].is_object()) return std::nullopt;
  const OrderedJson& record = params[0];
  auto it = record.find("chainId");
  if (it == record.end()) return std::nullopt;
  // A negative integer is neither unsigned, float nor string, so it drops through the tests below
  // and ends as nullopt.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    return value > 0 && value <= kMaxSafeInteger ? std::optional<ChainId>(value) : std::nullopt;
  }
  if (it->is_number_float()) {
    // Some senders write whole numbers as floats: 10.0 is taken as 10, while 10.5 is refused. The
    // range test comes before the cast, which is undefined for values that do not fit.
    double value = it->get<double>();
    if (std::isfinite(value) && value > 0 && std::floor(value) == value &&
        value <= static_cast<double>(kMaxSafeInteger))
      return static_cast<ChainId>(value);
    return std::nullopt;
  }
  if (!it->is_string()) return std::nullopt;
  try {
    protocol::BigInt value =
        protocol::quantityToBigInt(protocol::QuantityInput(it->get<std::string>()));
    // The range is checked on the big integer, before the conversion, so an oversized value is
    // refused rather than cut down to some other chain's id.
    if (it->get<std::string>().empty() || value <= 0 || value > kMaxSafeInteger)
      return std::nullopt;
    return value.convert_to<ChainId>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Tests run from the request's form to the session's approval and then to whether the chain is
// known and live; the wallet is moved only after all of them pass. Success is answered with null.
OrderedJson switchChain(const DappWalletContext& context, const DappRequestMeta& meta,
                        const OrderedJson& params, const ProviderRequestOptions& options) {
  auto chainId = switchChainId(params);
  if (!chainId) throw invalidParams("wallet_switchEthereumChain needs { chainId }.");
  // A WalletConnect peer moves the wallet only among the chains its session
  // was approved for.
  if (options.approvedScope) {
    const auto& approved = options.approvedScope->chainIds;
    if (std::find(approved.begin(), approved.end(), *chainId) == approved.end())
      throw ProviderRpcError(ProviderErrorCode::unknownChain,
                             "This WalletConnect session was not approved for chain " +
                                 std::to_string(*chainId) + ". Connect the app again to add it.");
  }
  auto definition = chain::getChainDefinition(*chainId);
  if (!definition) throw unknownChain(chainIdToHex(*chainId));
  if (!definition->launched)
    throw unknownChain(chainIdToHex(*chainId) + " (" + definition->name + " is not live yet)");
  // Asking for the current chain succeeds without calling setChain, so nothing is stored or
  // announced.
  if (*chainId != context.chainId) {
    // setChain is a callback that a context may leave empty; calling an empty std::function would
    // throw.
    if (!context.setChain) throw ProviderRpcError(ProviderErrorCode::internal, "Request failed.");
    context.setChain(*chainId);
    // Dated after the switch, so a switch that throws leaves the session's chain as it was.
    // Implicitly connected peers do not rely on a stored session and are skipped.
    if (!options.implicitlyConnected) touchQuietly(meta, *chainId);
  }
  return nullptr;
}

// ---- Consent requests ----

OrderedJson sendTransaction(const DappWalletContext& context, const DappRequestMeta& meta,
                            const OrderedJson& params, const ProviderRequestOptions& options) {
  // The signer is checked before the parameters are read, so an unconnected site gets the connect
  // error whatever it sent.
  std::string account = checkSigner(context, connectedAccounts(context, meta, options));
  TransactionRequest tx = parseTransactionRequest(params, context.activeAddress);
  OrderedJson payload = OrderedJson::object();
  payload["target"] = tx.to;
  // Decimal text, because amounts in wei soon exceed what a JSON number holds exactly.
  payload["valueWei"] = tx.valueWei;
  payload["data"] = tx.data;
  if (tx.from) payload["from"] = *tx.from;
  payload["chainId"] = context.chainId;
  // The account the request was made for, checked again on approval.
  payload["account"] = account;
  auto pending =
      createDappRequest("send-transaction", meta, std::move(payload), options.requestTimeout);
  OrderedJson hash = pending->wait();
  // A bare "0x" passes the hex test, so the length test is what demands at least one digit.
  if (!hash.is_string() || !protocol::isHex(hash.get<std::string>()) ||
      hash.get<std::string>().size() <= 2)
    throw ProviderRpcError(ProviderErrorCode::internal, "The transaction did not return a hash.");
  // Reached only after a hash came back; a rejected request does not date the session.
  touchQuietly(meta);
  return hash;
}

OrderedJson signMessage(const DappWalletContext& context, const DappRequestMeta& meta,
                        std::string_view method, const OrderedJson& params,
                        const ProviderRequestOptions& options) {
  std::string account = checkSigner(context, connectedAccounts(context, meta, options));
  // Refused before a prompt opens, so the user is not asked to approve something
  // signTaloxenMessageProof would refuse anyway.
  if (context.keyType == custody::KEY_TYPE_HASH_LADDER)
    throw ProviderRpcError(ProviderErrorCode::unsupportedMethod, HASH_BASED_SIGNING_REFUSAL);
  OrderedJson payload = OrderedJson::object();
  payload["method"] = std::string(method);
  // The parameters travel whole, and locating the payload in them is left to whoever handles the
  // request.
  payload["params"] = params;
  payload["account"] = account;
  payload["chainId"] = context.chainId;
  auto pending = createDappRequest(isTypedDataMethod(method) ? "sign-typed-data" : "sign-message",
                                   meta, std::move(payload), options.requestTimeout);
  OrderedJson proof = pending->wait();
  touchQuietly(meta);
  return proof;
}

bool isReadOnlyMethod(std::string_view method) {
  return std::find(READ_ONLY_RPC_METHODS.begin(), READ_ONLY_RPC_METHODS.end(), method) !=
         READ_ONLY_RPC_METHODS.end();
}

OrderedJson dispatch(const DappWalletContext& context, const DappRequestMeta& meta,
                     std::string_view method, const OrderedJson& params,
                     const ProviderRequestOptions& options) {
  // 1. Chain guard.
  if (options.requestedChainId && *options.requestedChainId != context.chainId) {
    if (!chain::getChainDefinition(*options.requestedChainId))
      throw unknownChain(std::to_string(*options.requestedChainId));
    if (method != "wallet_switchEthereumChain" && method != "eth_chainId" &&
        method != "net_version") {
      throw ProviderRpcError(ProviderErrorCode::chainDisconnected,
                             "Taloxen Wallet is on chain " + std::to_string(context.chainId) +
                                 ", but the request targets chain " +
                                 std::to_string(*options.requestedChainId) +
                                 ". Switch networks first.");
    }
  }
  // Runs ahead of every answer below, so even eth_chainId is held to the approved scope.
  checkApprovedScope(context, method, params, options);
  // 2. Methods with an answer of their own.
  if (method == "eth_chainId") return chainIdToHex(context.chainId);
  if (method == "net_version") return std::to_string(context.chainId);
  if (method == "web3_clientVersion") return "TaloxenWallet/mobile";
  if (method == "eth_accounts" || method == "eth_coinbase") {
    // Never opens a prompt: an unconnected site gets an empty list, or null for eth_coinbase.
    auto accounts = connectedAccounts(context, meta, options);
    if (method == "eth_coinbase")
      return accounts.empty() ? OrderedJson(nullptr) : OrderedJson(accounts[0]);
    if (!accounts.empty() && !options.implicitlyConnected) touchQuietly(meta);
    return accounts;
  }
  if (method == "eth_requestAccounts") {
    // A site that is already connected gets its account without a new prompt; only an empty list
    // starts the connect flow.
    auto accounts = connectedAccounts(context, meta, options);
    if (!accounts.empty()) {
      if (!options.implicitlyConnected) touchQuietly(meta);
      return accounts;
    }
    return runConnectFlow(context, meta, options);
  }
  if (method == "wallet_getPermissions")
    return permissionList(meta, connectedAccounts(context, meta, options));
  if (method == "wallet_requestPermissions") {
    // A missing or non-object first parameter is read as a request for eth_accounts.
    if (params.is_array() && !params.empty() && params[0].is_object() &&
        !params[0].contains("eth_accounts"))
      throw unsupportedMethod("wallet_requestPermissions", "Only eth_accounts can be requested.");
    auto accounts = connectedAccounts(context, meta, options);
    if (accounts.empty()) accounts = runConnectFlow(context, meta, options);
    return permissionList(meta, accounts);
  }
  if (method == "wallet_revokePermissions") {
    // An implicitly connected peer has no session removed here, yet still gets the null that
    // reports success.
    if (!options.implicitlyConnected) removeDappSession(meta.origin);
    return nullptr;
  }
  if (method == "wallet_switchEthereumChain") return switchChain(context, meta, params, options);
  if (method == "wallet_addEthereumChain")
    throw unsupportedMethod("wallet_addEthereumChain",
                            "Add the network yourself under Settings → Networks, then ask the "
                            "site to switch to it.");
  // Must stay above the signing test, because isMessageSigningMethod answers true for eth_sign and
  // would let it through.
  if (method == "eth_sign")
    throw unsupportedMethod("eth_sign", "Use personal_sign or eth_signTypedData_v4.");
  if (method == "eth_sendTransaction") return sendTransaction(context, meta, params, options);
  // 3. Message signing.
  if (isMessageSigningMethod(method)) return signMessage(context, meta, method, params, options);
  // 4. Read-only calls go to the node unchanged.
  if (isReadOnlyMethod(method)) return fetchRpc(context.rpcUrl, method, params);
  // 5. Anything else.
  throw unsupportedMethod(common::validUtf8(method));
}

// The snapshot that setChain should go through, or nothing when none is published. Guarded by
// publishedMutex.
std::optional<std::string> publishedSnapshot;
std::mutex publishedMutex;

}  // namespace

std::string chainIdToHex(ChainId chainId) {
  return protocol::toQuantityHex(protocol::BigInt(chainId));
}

// Null params become an empty list, so the handlers see one form of "no parameters". Whatever
// dispatch throws is converted here, so callers have one kind of error to handle.
OrderedJson handleProviderRequest(const DappWalletContext& context, const DappRequestMeta& meta,
                                  std::string_view method, const OrderedJson& params,
                                  const ProviderRequestOptions& options) {
  try {
    return dispatch(context, meta, method, params.is_null() ? OrderedJson::array() : params,
                    options);
  } catch (...) {
    throw toProviderError(std::current_exception());
  }
}

// Reduces a site's transaction object to lower-case addresses, a decimal wei amount and hex data,
// so that the consent screen and the sender work from one form. Throws a provider error at the
// first member that does not fit.
TransactionRequest parseTransactionRequest(const OrderedJson& params,
                                           const std::optional<std::string>& activeAddress) {
  if (!params.is_array() || params.empty() || !params[0].is_object())
    throw invalidParams("Missing eth_sendTransaction payload.");
  const OrderedJson& tx = params[0];
  // A member that is not a string counts as absent, so a numeric "to" gets the same error as a
  // missing one.
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = tx.find(name);
    if (it == tx.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  TransactionRequest out;
  auto to = text("to");
  if (!to || !protocol::isValidEvmAddress(*to))
    throw unsupportedMethod("contract deployment transactions",
                            "eth_sendTransaction needs a `to` address.");
  out.to = asciiLowerCase(*to);
  // A "from" that is not a valid address is ignored and left unset; a valid one must be the active
  // account.
  if (auto from = text("from"); from && protocol::isValidEvmAddress(*from)) {
    if (!activeAddress || !common::equalsIgnoringAsciiCase(*from, *activeAddress))
      throw unauthorized("This transaction is for " + shortAddress(*from) +
                         ", not your active Taloxen Account.");
    out.from = asciiLowerCase(*from);
  }
  // Value: absent, null or empty is 0; a non-negative finite number is
  // truncated; text must be 0x hex with a digit, or decimal digits.
  protocol::BigInt value = 0;
  if (auto it = tx.find("value"); it != tx.end() && !it->is_null()) {
    auto invalid = [] { return invalidParams("Invalid transaction value."); };
    if (it->is_number()) {
      double number = it->get<double>();
      // Whole numbers are read as integers, not through the double above, which would round values
      // beyond 2^53. Unsigned comes first because is_number_integer is true for it as well.
      if (it->is_number_unsigned()) {
        value = it->get<std::uint64_t>();
      } else if (it->is_number_integer()) {
        if (it->get<std::int64_t>() < 0) throw invalid();
        value = it->get<std::int64_t>();
      } else {
        if (!std::isfinite(number) || number < 0) throw invalid();
        // Drops the fraction: 1.9 becomes 1 wei.
        value = protocol::BigInt(std::trunc(number));
      }
    } else if (it->is_string()) {
      std::string trimmed(protocol::jsTrim(it->get<std::string>()));
      try {
        if (trimmed.empty()) {
          value = 0;
        } else if (trimmed.size() > 2 &&
                   (trimmed.substr(0, 2) == "0x" || trimmed.substr(0, 2) == "0X")) {
          std::string digits = trimmed.substr(2);
          if (!std::all_of(digits.begin(), digits.end(),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            throw invalid();
          value = protocol::hexDigitsValue(digits);
        } else {
          if (!std::all_of(trimmed.begin(), trimmed.end(),
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            throw invalid();
          value = protocol::decimalDigitsValue(trimmed);
        }
      } catch (const protocol::QuantityTooLongError&) {
        throw invalid();
      }
    } else {
      throw invalid();
    }
  }
  out.valueWei = value.str();
  auto dataIt = tx.find("data");
  // "input" is read only when "data" is absent. A "data" that is present but null still wins and
  // gives empty data.
  if (dataIt == tx.end()) dataIt = tx.find("input");
  out.data = "0x";
  if (dataIt != tx.end() && !dataIt->is_null()) {
    // An empty string is allowed and means "0x". Odd-length hex is refused because its last digit
    // would be half a byte.
    if (!dataIt->is_string() ||
        (!dataIt->get<std::string>().empty() && (!protocol::isHex(dataIt->get<std::string>()) ||
                                                 dataIt->get<std::string>().size() % 2 != 0)))
      throw invalidParams("Transaction data must be even-length hex.");
    if (!dataIt->get<std::string>().empty()) out.data = asciiLowerCase(dataIt->get<std::string>());
  }
  return out;
}

// Posts one call to the node and blocks until it answers or DAPP_RPC_TIMEOUT ends it. Transport,
// HTTP and parsing failures become internal errors that name the method; an error object from the
// node keeps its own code, message and data.
OrderedJson fetchRpc(const std::string& url, std::string_view method, const OrderedJson& params) {
  if (url.empty())
    throw ProviderRpcError(ProviderErrorCode::internal,
                           "RPC " + std::string(method) + " failed: no RPC URL is configured.");
  OrderedJson envelope = OrderedJson::object();
  envelope["jsonrpc"] = "2.0";
  // The current time in milliseconds serves as the id. Each HTTP exchange carries a single call,
  // so the id is not needed to match the answer.
  envelope["id"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  envelope["method"] = std::string(method);
  envelope["params"] = params;
  chain::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"content-type", "application/json"}};
  request.body = common::jsonStringify(envelope);
  chain::HttpResponse response;
  try {
    response = chain::httpRequest(request, chain::HttpOptions::withTimeout(DAPP_RPC_TIMEOUT));
  } catch (const std::exception& error) {
    throw ProviderRpcError(ProviderErrorCode::internal,
                           "RPC " + std::string(method) + " failed: " + error.what());
  }
  if (!response.ok())
    throw ProviderRpcError(ProviderErrorCode::internal, "RPC " + std::string(method) +
                                                            " failed with HTTP " +
                                                            std::to_string(response.status) + ".");
  Json body;
  try {
    body = chain::parseJsonBody(response);
  } catch (const std::exception& error) {
    throw ProviderRpcError(ProviderErrorCode::internal,
                           "RPC " + std::string(method) + " failed: " + error.what());
  }
  if (!body.is_object())
    throw ProviderRpcError(ProviderErrorCode::internal, "RPC " + std::string(method) + " failed.");
  // An "error" member that is null counts as success, since some nodes send it beside the result.
  if (auto error = body.find("error"); error != body.end() && !error->is_null()) {
    // Defaults for an error that is not an object or lacks a member. Data is passed on because
    // sites read revert details from it.
    std::int64_t code = ProviderErrorCode::internal;
    std::string message = "RPC " + std::string(method) + " failed.";
    Json data = nullptr;
    if (error->is_object()) {
      if (auto c = error->find("code"); c != error->end() && c->is_number_integer())
        code = c->get<std::int64_t>();
      if (auto m = error->find("message"); m != error->end() && m->is_string())
        message = m->get<std::string>();
      if (auto d = error->find("data"); d != error->end()) data = *d;
    }
    throw ProviderRpcError(code, message, data);
  }
  auto result = body.find("result");
  // An answer with neither error nor result is handed on as null.
  return result == body.end() ? OrderedJson(nullptr) : toOrderedJson(*result);
}

// ---- Requests as text ----

OrderedJson providerRequestIdOf(std::string_view text) {
  // Recovers the id of a request that could not be decoded, so that the error can still be matched
  // to it. It answers null where no id can be read, and it repeats the size and depth limits
  // because it parses the same text from the start.
  if (text.size() > MAX_PROVIDER_REQUEST_BYTES) return nullptr;
  try {
    common::requireJsonDepth(text);
    OrderedJson parsed = OrderedJson::parse(text);
    if (parsed.is_object()) {
      auto id = parsed.find("id");
      if (id != parsed.end() && (id->is_number_integer() || id->is_string())) return *id;
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

DecodedProviderRequest decodeProviderRequest(std::string_view text) {
  // The limits come in order of cost: length, then nesting, then the parse itself, so an oversized
  // or deeply nested text never reaches the parser.
  if (text.size() > MAX_PROVIDER_REQUEST_BYTES)
    throw ProviderRpcError(ProviderErrorCode::invalidRequest, "The request is too large.");
  try {
    common::requireJsonDepth(text);
  } catch (const common::JsonTooDeepError&) {
    throw ProviderRpcError(ProviderErrorCode::invalidRequest, "The request is nested too deeply.");
  }
  OrderedJson parsed;
  try {
    parsed = OrderedJson::parse(text);
  } catch (const std::exception&) {
    throw ProviderRpcError(ProviderErrorCode::parseError, "The request is not valid JSON.");
  }
  if (!parsed.is_object())
    throw ProviderRpcError(ProviderErrorCode::invalidRequest,
                           "The request is not a JSON-RPC object.");
  // A missing "jsonrpc" member is accepted; one that is present must be the string "2.0".
  if (auto version = parsed.find("jsonrpc");
      version != parsed.end() && (!version->is_string() || *version != "2.0"))
    throw ProviderRpcError(ProviderErrorCode::invalidRequest, "The request is not JSON-RPC 2.0.");
  DecodedProviderRequest decoded;
  auto id = parsed.find("id");
  // Null, fractional and missing ids are refused, so JSON-RPC notifications, which carry no id,
  // are not served.
  if (id == parsed.end() || !(id->is_number_integer() || id->is_string()))
    throw ProviderRpcError(ProviderErrorCode::invalidRequest,
                           "The request needs an id (a number or a string).");
  if (id->is_string() && id->get<std::string>().size() > 256)
    throw ProviderRpcError(ProviderErrorCode::invalidRequest, "The request id is too long.");
  decoded.id = *id;
  auto method = parsed.find("method");
  if (method == parsed.end() || !method->is_string() || method->get<std::string>().empty() ||
      method->get<std::string>().size() > 128)
    throw ProviderRpcError(ProviderErrorCode::invalidRequest, "The request needs a method name.");
  decoded.method = method->get<std::string>();
  if (!common::isValidUtf8(decoded.method))
    throw ProviderRpcError(ProviderErrorCode::invalidRequest, "The method name is not valid text.");
  if (auto params = parsed.find("params"); params != parsed.end() && !params->is_null()) {
    if (!params->is_array()) throw invalidParams("The request's params must be a list.");
    // Moves the list out of the parsed text, which is why the id and method are copied before
    // this.
    decoded.params = std::move(*params);
  }
  return decoded;
}

// Turns failures into an error member, so the caller gets an answer object to send back for a bad
// request as well. The id is set before the request runs, so an error from the handler carries it.
OrderedJson answerProviderRequest(std::string_view text, const DappRequestMeta& meta,
                                  const DappWalletContext& context,
                                  const ProviderRequestOptions& options) {
  OrderedJson answer = OrderedJson::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = nullptr;
  try {
    DecodedProviderRequest request = decodeProviderRequest(text);
    answer["id"] = request.id;
    // The right side of an assignment is evaluated first, so when the handler throws no "result"
    // member has been created and the answer holds only the error.
    answer["result"] =
        handleProviderRequest(context, meta, request.method, request.params, options);
  } catch (...) {
    // Still null only when decoding failed, since a decoded id is a number or a string.
    if (answer["id"].is_null()) answer["id"] = providerRequestIdOf(text);
    answer["error"] = toProviderError(std::current_exception()).toJson();
  }
  return answer;
}

// ---- The wallet context from stored state ----

std::string rpcUrlForChain(ChainId chainId) {
  if (auto definition = chain::getChainDefinition(chainId);
      definition && !definition->rpcUrl.empty())
    return definition->rpcUrl;
  return chain::defaultTaloxenRpcUrl(chainId);
}

void switchSelectedChain(ChainId chainId) {
  ChainId selected = chain::supportedChainId(chainId);
  // Has to be compared before the new chain is stored; afterwards the two would match and
  // listeners would not be told.
  bool changed = chain::getSelectedChainId() != selected;
  chain::setSelectedChainId(selected);
  if (changed) common::emitWalletChange();
}

void publishDappWalletContext(std::string snapshotId) {
  // The latest published id replaces any earlier one.
  std::lock_guard lock(publishedMutex);
  publishedSnapshot = std::move(snapshotId);
}

void clearPublishedDappWalletContext(const std::string& snapshotId) {
  std::lock_guard lock(publishedMutex);
  // Clears only its own id: when an old screen closes after a new one has published, the new id
  // stays.
  if (publishedSnapshot == snapshotId) publishedSnapshot.reset();
}

// Builds the context from stored state. A failed read of the selected chain, the account or the
// boot state falls back to the configured chain, no account, or the status "error", so one
// unreadable record does not hide the rest.
DappWalletContext readDappWalletContext() {
  DappWalletContext context;
  std::optional<ChainId> selected;
  try {
    selected = chain::getSelectedChainId();
  } catch (const std::exception&) {
    selected.reset();
  }
  context.chainId =
      chain::supportedChainId(selected ? *selected : chain::configuredTaloxenChainId());
  context.rpcUrl = rpcUrlForChain(context.chainId);
  std::optional<custody::AccountEntry> active;
  try {
    active = custody::getActiveAccount();
    // A hidden account is not shown to sites.
    if (active && active->hidden) active.reset();
    if (active) context.activeAddress = custody::accountAddress(*active);
  } catch (const std::exception&) {
    active.reset();
    // The address is cleared with the account, so a failure between the two leaves neither half
    // set.
    context.activeAddress.reset();
  }
  // A watch-only account is settled here without asking for the boot state. A hidden one was
  // dropped above, so it takes the other branch with no active address.
  if (active && active->kind == custody::ACCOUNT_KIND_WATCH) {
    context.walletStatus = "watch-only";
    context.isWatchOnly = true;
  } else {
    try {
      custody::WalletBootState boot = custody::getWalletBootStateForAnyChain(context.chainId);
      context.walletStatus = boot.status;
      // The boot state alone does not tell whether the keys are unlocked, so that status is
      // refined here.
      if (boot.status == "read-only-ready" && custody::isWalletUnlocked())
        context.walletStatus = "unlocked";
      // Lets signMessage refuse hash-based accounts before it opens a prompt.
      if (boot.preview && boot.preview->keyType == custody::KEY_TYPE_HASH_LADDER)
        context.keyType = custody::KEY_TYPE_HASH_LADDER;
    } catch (const std::exception&) {
      context.walletStatus = "error";
    }
  }
  // Captures nothing and looks up the published snapshot when called, because the context may
  // outlive the screen that was open when it was built.
  context.setChain = [](ChainId chainId) {
    std::optional<std::string> snapshotId;
    {
      // The id is copied and the lock released before the snapshot is called; a call that
      // published or cleared an id on this thread would otherwise wait on a mutex it already
      // holds.
      std::lock_guard lock(publishedMutex);
      snapshotId = publishedSnapshot;
    }
    if (snapshotId) {
      try {
        wallet::accountSnapshot(*snapshotId)->setChain(Json(chainId));
        return;
      } catch (const common::UserError&) {
        // The screen closed meanwhile: switch through the stored state.
      }
    }
    switchSelectedChain(chainId);
  };
  return context;
}

}  // namespace taloxen::dapp
