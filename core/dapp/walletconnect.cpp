/*
 * Connects WalletConnect sessions to the wallet's own request and review flow. A proposal is
 * checked and turned into a waiting "connect" request by openWalletConnectProposal;
 * awaitWalletConnectProposal then blocks on that request and builds the namespaces to approve,
 * while expireWalletConnectProposal can end it early. Approved sessions are read back through
 * walletConnectScope, which also decides who hears of an account change. Open proposals and the
 * last announced wallet state live in two process-wide tables, each behind its own mutex. The rest
 * checks relay settings and pairing links and keeps the client's records in the local store under
 * one prefix, within size limits.
 */
#include "core/dapp/walletconnect.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/dapp/provider.h"
#include "core/protocol/encoding.h"
#include "core/store/local_store.h"

namespace taloxen::dapp {

namespace {

using common::asciiLowerCase;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         common::equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// At most 15 digits, so the largest value is 999999999999999 and std::stoull in eip155ChainId can
// neither overflow nor meet a sign or a space.
bool isDecimal(std::string_view text) {
  return !text.empty() && text.size() <= 15 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps first-seen order, which a set would lose; the order in which callers add values is the
// order the peer sees.
void pushDistinct(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}
void pushDistinct(std::vector<protocol::ChainId>& list, protocol::ChainId value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The strings of a JSON list member (anything else reads as none).
std::vector<std::string> stringsOf(const Json& record, const char* name) {
  std::vector<std::string> out;
  if (!record.is_object()) return out;
  auto it = record.find(name);
  if (it == record.end() || !it->is_array()) return out;
  // Items that are not strings are skipped one by one; they do not void the rest of the list.
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// One namespace set read for its eip155 part: chains (from the chain list
// and from keys such as "eip155:1"), methods, events, and whether any other
// namespace is present.
struct NamespaceRead {
  std::vector<protocol::ChainId> chains;
  std::vector<std::string> methods;
  std::vector<std::string> events;
  bool foreign = false;
};
// Only names the wallet knows are kept, so what a peer lists (however many,
// however long) never grows what the wallet keeps or approves.
NamespaceRead readNamespaces(const Json& namespaces) {
  NamespaceRead out;
  if (!namespaces.is_object()) return out;
  auto addChain = [&](protocol::ChainId id) {
    if (out.chains.size() < WALLETCONNECT_MAX_PROPOSAL_CHAINS) pushDistinct(out.chains, id);
  };
  for (const auto& [key, value] : namespaces.items()) {
    // The flag is only recorded here. openWalletConnectProposal rejects on it for required
    // namespaces and ignores it for optional ones.
    if (key != "eip155" && !startsWithIgnoringCase(key, "eip155:")) {
      out.foreign = true;
      continue;
    }
    if (key != "eip155") {
      // A key such as "eip155:10" names its chain itself, so chain 10 counts even when the value
      // has no "chains" list.
      if (auto id = eip155ChainId(key)) addChain(*id);
    }
    for (const auto& chainText : stringsOf(value, "chains"))
      if (auto id = eip155ChainId(chainText)) addChain(*id);
    for (const auto& method : stringsOf(value, "methods"))
      if (isImplementedWalletMethod(method)) pushDistinct(out.methods, method);
    for (const auto& event : stringsOf(value, "events"))
      if (std::find(WALLET_EVENTS.begin(), WALLET_EVENTS.end(), event) != WALLET_EVENTS.end())
        pushDistinct(out.events, event);
  }
  return out;
}

OrderedJson reason(std::int64_t code, const std::string& message) {
  return OrderedJson{{"code", code}, {"message", message}};
}
// The one shape for a refusal, shared by opening and awaiting a proposal, so the caller can handle
// both alike.
OrderedJson rejectWith(std::int64_t code, const std::string& message) {
  return OrderedJson{{"outcome", "reject"}, {"reason", reason(code, message)}};
}

// The open proposals: connect request id -> what the approval needs.
struct OpenProposal {
  // The peer's id for the proposal; the table is keyed by the wallet's request id instead, so
  // lookups by this one scan the entries.
  std::uint64_t proposalId = 0;
  std::shared_ptr<PendingDappRequest> pending;
  // The wallet's chain when the proposal was opened. A later switch does not alter it, and it
  // comes first in the approved chains.
  protocol::ChainId walletChain = 0;
  // Lower-case, and used as the approved account when the review's outcome lists none.
  std::string activeAddress;
  std::vector<protocol::ChainId> requiredChains;
  // Optional chains the wallet has not launched are already filtered out here, so the approval can
  // add these without another check.
  std::vector<protocol::ChainId> optionalLaunchedChains;
  std::vector<std::string> methods;
  std::vector<std::string> events;
};
// The mutex guards byRequest and is held just for short table work, not while a review is waiting.
struct Proposals {
  std::mutex mutex;
  std::map<std::string, OpenProposal> byRequest;
};
Proposals& proposals() {
  static Proposals instance;
  return instance;
}

// The state most recently announced, against which announceWalletConnectState compares the next
// one. An empty chainId means nothing has been announced yet.
struct Announced {
  std::mutex mutex;
  std::optional<protocol::ChainId> chainId;
  std::optional<std::string> address;
  // True when the last announced state had an account. It tells losing an account (a change) from
  // gaining a first one (not a change).
  bool addressAnnounced = false;
};
Announced& announced() {
  static Announced instance;
  return instance;
}

std::string storageKey(const std::string& key) {
  if (key.empty() || key.size() > WALLETCONNECT_MAX_KEY_BYTES)
    throw common::UserError("A WalletConnect storage key must be 1 to " +
                            std::to_string(WALLETCONNECT_MAX_KEY_BYTES) + " characters.");
  // Accepts 0x21 to 0x7e, so a space is refused as well as control characters and non-ASCII bytes.
  if (!std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
    throw common::UserError("A WalletConnect storage key must be printable ASCII.");
  // The prefix keeps these records apart from the wallet's other entries in the same store;
  // listing and the quota count rely on it.
  return WALLETCONNECT_STORAGE_PREFIX + key;
}

}  // namespace

// ---- Configuration ----

std::optional<std::string> webSocketOrigin(std::string_view url) {
  std::string_view rest;
  std::string scheme;
  if (startsWithIgnoringCase(url, "wss://")) {
    scheme = "wss://";
    rest = url.substr(6);
  } else if (startsWithIgnoringCase(url, "ws://")) {
    scheme = "ws://";
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  // Without a path, query or fragment, find_first_of returns npos and substr takes the whole rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.size() > 255) return std::nullopt;
  // Only host names, IPv4 and a port: nothing that could end or extend a
  // policy directive, and no user info.
  bool plain = std::all_of(authority.begin(), authority.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':';
  });
  // "@" and "[" are outside the allowed set, so user info and bracketed IPv6 hosts are refused, as
  // is an authority that starts with a port or a dot.
  if (!plain || authority.front() == ':' || authority.front() == '.') return std::nullopt;
  return scheme + asciiLowerCase(std::string(authority));
}

WalletConnectConfig walletConnectConfig() {
  WalletConnectConfig config;
  if (auto id = chain::readPublicEnv(chain::EXPO_PUBLIC_WALLETCONNECT_PROJECT_ID)) {
    std::string trimmed(protocol::jsTrim(*id));
    // A value of nothing but white space counts as unset, here and for the relay below, where the
    // default then stays in place.
    if (!trimmed.empty()) config.projectId = trimmed;
  }
  std::string relay = WALLETCONNECT_DEFAULT_RELAY_URL;
  if (auto configured = chain::readPublicEnv(EXPO_PUBLIC_WALLETCONNECT_RELAY_URL)) {
    std::string trimmed(protocol::jsTrim(*configured));
    if (!trimmed.empty()) relay = trimmed;
  }
  if (auto origin = webSocketOrigin(relay)) {
    // relayUrl keeps the path and query as configured, while relayOrigin is the normalised origin
    // alone. When the address does not parse, neither is set here and relayError says why; the
    // default relay is not used in its place.
    config.relayUrl = relay;
    config.relayOrigin = *origin;
  } else {
    config.relayError = "The WalletConnect relay URL must be a ws:// or wss:// address.";
  }
  return config;
}

// ---- Storage ----

std::optional<std::string> walletConnectStorageGet(const std::string& key) {
  return store::localStore().getItem(storageKey(key));
}

void walletConnectStorageSet(const std::string& key, const std::string& value) {
  // Checks the key first, so a bad key throws before the store is read or written.
  std::string stored = storageKey(key);
  if (value.size() > WALLETCONNECT_MAX_VALUE_BYTES)
    throw common::UserError("A WalletConnect record is larger than " +
                            std::to_string(WALLETCONNECT_MAX_VALUE_BYTES / (1024 * 1024)) +
                            " MiB.");
  if (!common::isValidUtf8(value))
    throw common::UserError("A WalletConnect record must be valid text.");
  auto& store = store::localStore();
  std::size_t count = 0;
  // Starts from the new value's size and adds the other records, giving the total as it would be
  // after the write. Only values are counted, not key lengths.
  std::size_t total = value.size();
  bool present = false;
  for (const auto& existing : store.getAllKeys()) {
    if (existing.rfind(WALLETCONNECT_STORAGE_PREFIX, 0) != 0) continue;
    // The record about to be replaced is left out of both sums. Replacing a 3 MiB value with a 1
    // MiB one thus counts 1 MiB, not 4.
    if (existing == stored) {
      present = true;
      continue;
    }
    ++count;
    if (auto text = store.getItem(existing)) total += text->size();
  }
  // The record limit applies to new keys only, so an existing record can still be updated when the
  // store is full.
  if (!present && count + 1 > WALLETCONNECT_MAX_KEYS)
    throw common::UserError("WalletConnect keeps too many records.");
  if (total > WALLETCONNECT_MAX_TOTAL_BYTES)
    throw common::UserError("WalletConnect records would pass their storage limit.");
  // Reached only after every check has passed; a refused write leaves the earlier record as it
  // was.
  store.setItem(stored, value);
}

void walletConnectStorageRemove(const std::string& key) {
  store::localStore().removeItem(storageKey(key));
}

std::vector<std::string> walletConnectStorageKeys() {
  std::vector<std::string> keys;
  const std::string prefix = WALLETCONNECT_STORAGE_PREFIX;
  // Returns keys without the prefix, so they can be passed straight back to the get, set and
  // remove functions, which add it again.
  for (const auto& key : store::localStore().getAllKeys())
    if (key.rfind(prefix, 0) == 0) keys.push_back(key.substr(prefix.size()));
  // Sorted so that the result does not depend on the store's own order.
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool hasStoredWalletConnectSessions() {
  for (const auto& key : walletConnectStorageKeys()) {
    // The client keeps its sessions under a key ending "//session" (or
    // ":session" in other versions).
    constexpr std::string_view suffix = "session";
    // The key must be longer than the suffix, or reading the character before it would run off the
    // front. In "a//session" that character is at 10 - 7 - 1 = 2, a "/"; "mysession" has "y" there
    // and is passed over.
    if (key.size() <= suffix.size() ||
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    char before = key[key.size() - suffix.size() - 1];
    if (before != '/' && before != ':') continue;
    auto text = walletConnectStorageGet(key);
    if (!text || text->size() > WALLETCONNECT_MAX_VALUE_BYTES) continue;
    try {
      Json sessions = Json::parse(*text);
      // A non-empty list is enough; expiry is not looked at. An empty list, or a record that is
      // not a list, lets the search go on to the next key.
      if (sessions.is_array() && !sessions.empty()) return true;
    } catch (const std::exception&) {
      // An unreadable record holds no session.
    }
  }
  return false;
}

// ---- Text checks and names ----

bool isWalletConnectUri(std::string_view text) {
  // Accepts "wc:", at least one hex digit, then "@2?". For "wc:ab12@2?x" the scan stops at index
  // 7, where "@2?" begins. A version 1 link fails on the last comparison.
  std::string_view trimmed = protocol::jsTrim(text);
  if (!startsWithIgnoringCase(trimmed, "wc:")) return false;
  std::size_t at = 3;
  while (at < trimmed.size() && std::isxdigit(static_cast<unsigned char>(trimmed[at]))) ++at;
  if (at == 3) return false;
  // The scan stops at the end of the text at the latest, so substr cannot throw; on a cut-off link
  // it returns a shorter piece that does not match.
  return trimmed.substr(at, 3) == "@2?";
}

std::optional<protocol::ChainId> eip155ChainId(std::string_view text) {
  if (!startsWithIgnoringCase(text, "eip155:")) return std::nullopt;
  // Skips the 7 characters of "eip155:". What follows must be digits alone, so a full account such
  // as "eip155:1:0xab" is not taken for a chain.
  std::string_view digits = text.substr(7);
  if (!isDecimal(digits)) return std::nullopt;
  protocol::ChainId id = std::stoull(std::string(digits));
  if (id == 0) return std::nullopt;
  return id;
}

std::string walletConnectChainNames(const std::vector<protocol::ChainId>& chainIds) {
  std::string out;
  for (auto id : chainIds) {
    if (!out.empty()) out += ", ";
    // A chain without a definition is still named, for example "Chain 999", so the list shown
    // never drops one.
    auto definition = chain::getChainDefinition(id);
    out += definition ? definition->name : "Chain " + std::to_string(id);
  }
  return out;
}

DappRequestMeta walletConnectPeerMeta(const Json& metadata) {
  Json meta = Json::object();
  std::string url;
  if (metadata.is_object()) {
    if (auto it = metadata.find("url"); it != metadata.end() && it->is_string()) url = *it;
  }
  // Stands in for an origin when the peer gives no http or https URL.
  std::string origin = "walletconnect";
  if (startsWithIgnoringCase(url, "http://") || startsWithIgnoringCase(url, "https://")) {
    std::size_t schemeEnd = url.find("://") + 3;
    std::size_t end = url.find_first_of("/?#", schemeEnd);
    std::string host =
        url.substr(schemeEnd, end == std::string::npos ? std::string::npos : end - schemeEnd);
    origin = host.empty() ? url : asciiLowerCase(url.substr(0, schemeEnd)) + asciiLowerCase(host);
  }
  meta["origin"] = origin.substr(0, 2048);
  // Set here and not read from the peer's metadata, so a peer cannot change how its request is
  // labelled.
  meta["source"] = "walletconnect";
  if (metadata.is_object()) {
    if (auto it = metadata.find("name");
        it != metadata.end() && it->is_string() && !it->get<std::string>().empty())
      meta["name"] = *it;
    auto icons = stringsOf(metadata, "icons");
    if (!icons.empty()) meta["iconUrl"] = icons.front();
  }
  return dappRequestMetaFromJson(meta);
}

OrderedJson walletConnectSessionSummary(const Json& session) {
  OrderedJson out = OrderedJson::object();
  out["topic"] = session.is_object() ? session.value("topic", "") : "";
  const Json* metadata = nullptr;
  if (session.is_object()) {
    if (auto peer = session.find("peer"); peer != session.end() && peer->is_object()) {
      if (auto m = peer->find("metadata"); m != peer->end() && m->is_object()) metadata = &*m;
    }
  }
  std::string name = metadata ? metadata->value("name", "") : "";
  out["name"] = name.empty() ? "Unknown app" : name;
  out["url"] = metadata ? metadata->value("url", "") : "";
  if (metadata) {
    auto icons = stringsOf(*metadata, "icons");
    if (!icons.empty()) out["iconUrl"] = icons.front();
  }
  Json namespaces = session.is_object() ? session.value("namespaces", Json::object()) : Json();
  Json eip155 = namespaces.is_object() ? namespaces.value("eip155", Json::object()) : Json();
  std::vector<std::string> accounts;
  std::vector<std::string> accountChains;
  for (const auto& account : stringsOf(eip155, "accounts")) {
    // For "eip155:1:0xab" the colons are at 6 and 8, giving the address "0xab" and the chain
    // "eip155:1". An entry with fewer than two colons is skipped.
    std::size_t first = account.find(':');
    std::size_t second = first == std::string::npos ? first : account.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string address = account.substr(second + 1);
    if (!address.empty()) pushDistinct(accounts, address);
    pushDistinct(accountChains, account.substr(0, second));
  }
  std::vector<std::string> chainList = stringsOf(eip155, "chains");
  // Falls back to the accounts' chains only when "chains" is absent; a list that is present but
  // empty stays empty.
  if (!eip155.is_object() || !eip155.contains("chains")) chainList = accountChains;
  std::vector<std::string> chainIds;
  for (const auto& text : chainList)
    if (eip155ChainId(text)) pushDistinct(chainIds, text);
  out["accounts"] = accounts;
  out["chainIds"] = chainIds;
  out["expiry"] = session.is_object() ? session.value("expiry", Json(nullptr)) : Json(nullptr);
  return out;
}

// ---- Proposals ----

OrderedJson walletConnectErrors() {
  return OrderedJson{
      {"userRejected", reason(WC_USER_REJECTED, "User rejected.")},
      {"unsupportedChains", reason(WC_UNSUPPORTED_CHAINS, "Unsupported chains.")},
      {"unsupportedMethods", reason(WC_UNSUPPORTED_METHODS, "Unsupported methods.")},
      {"userDisconnected", reason(WC_USER_DISCONNECTED, "User disconnected.")},
      {"sessionSettlementFailed",
       reason(WC_SESSION_SETTLEMENT_FAILED, "Session settlement failed.")},
  };
}

bool isImplementedWalletMethod(std::string_view method) {
  // Known to the wallet yet not in WALLET_METHODS, so an approval includes one of these only if
  // the proposal lists it.
  static const std::vector<std::string> alsoAnswered = {"net_version", "web3_clientVersion",
                                                        "eth_coinbase", "eth_signTypedData_v3"};
  return std::find(WALLET_METHODS.begin(), WALLET_METHODS.end(), method) != WALLET_METHODS.end() ||
         std::find(alsoAnswered.begin(), alsoAnswered.end(), method) != alsoAnswered.end();
}

OrderedJson openWalletConnectProposal(std::uint64_t proposalId, const Json& params) {
  {
    // Checked first, under a lock of its own, so a repeat or a surplus proposal ends before a
    // connect request is created for it.
    auto& table = proposals();
    std::lock_guard lock(table.mutex);
    // The same proposal again (its pairing was opened once more): its
    // connect screen is already waiting, and it gets no second one.
    for (const auto& [requestId, open] : table.byRequest)
      if (open.proposalId == proposalId)
        return OrderedJson{{"outcome", "duplicate"}, {"requestId", requestId}};
    if (table.byRequest.size() >= WALLETCONNECT_MAX_OPEN_PROPOSALS)
      return rejectWith(WC_USER_REJECTED, WC_TOO_MANY_PROPOSALS_MESSAGE);
  }
  Json proposer = params.is_object() ? params.value("proposer", Json::object()) : Json::object();
  DappRequestMeta meta = walletConnectPeerMeta(
      proposer.is_object() ? proposer.value("metadata", Json::object()) : Json::object());
  NamespaceRead required = readNamespaces(
      params.is_object() ? params.value("requiredNamespaces", Json::object()) : Json::object());
  NamespaceRead optional = readNamespaces(
      params.is_object() ? params.value("optionalNamespaces", Json::object()) : Json::object());
  std::vector<protocol::ChainId> launched;
  for (const auto& definition : chain::listChains())
    if (definition.launched) launched.push_back(definition.chainId);
  auto isLaunched = [&](protocol::ChainId id) {
    return std::find(launched.begin(), launched.end(), id) != launched.end();
  };
  // One required chain that is not launched refuses the whole proposal, since a session must cover
  // what is required. With no required chains, all_of is true and the proposal goes on.
  if (required.foreign || !std::all_of(required.chains.begin(), required.chains.end(), isLaunched))
    return rejectWith(WC_UNSUPPORTED_CHAINS, "Unsupported chains.");
  DappWalletContext context = readDappWalletContext();
  if (!context.activeAddress) return rejectWith(WC_USER_REJECTED, WC_NO_ACCOUNT_MESSAGE);
  std::string active = asciiLowerCase(*context.activeAddress);

  OpenProposal open;
  open.proposalId = proposalId;
  open.walletChain = context.chainId;
  open.activeAddress = active;
  open.requiredChains = required.chains;
  for (auto id : optional.chains)
    if (isLaunched(id)) open.optionalLaunchedChains.push_back(id);
  // Required names come first, then optional ones, then the wallet's full list. The approval
  // therefore offers all of WALLET_METHODS, and likewise WALLET_EVENTS, even to a peer that asked
  // for fewer.
  open.methods = required.methods;
  for (const auto& method : optional.methods) pushDistinct(open.methods, method);
  for (const auto& method : WALLET_METHODS) pushDistinct(open.methods, method);
  open.events = required.events;
  for (const auto& event : optional.events) pushDistinct(open.events, event);
  for (const auto& event : WALLET_EVENTS) pushDistinct(open.events, event);

  OrderedJson payload = OrderedJson::object();
  payload["accounts"] = OrderedJson::array({active});
  payload["chainId"] = context.chainId;
  payload["requiredChainIds"] = required.chains;
  // The request carries all optional chains that were read, launched or not, while the approval
  // uses only the launched ones kept in open.
  payload["optionalChainIds"] = optional.chains;
  open.pending = createDappRequest("connect", meta, std::move(payload));
  // Read before open is moved into the table; afterwards open.pending can no longer be used.
  std::string requestId = open.pending->request().id;
  bool admitted = false;
  {
    // Checked again where it is kept: proposals may arrive side by side.
    auto& table = proposals();
    std::lock_guard lock(table.mutex);
    if (table.byRequest.size() < WALLETCONNECT_MAX_OPEN_PROPOSALS) {
      table.byRequest[requestId] = std::move(open);
      admitted = true;
    }
  }
  if (!admitted) {
    // The request already exists but has no table entry, so nobody would await it; it is ended
    // here instead of being left waiting.
    rejectDappRequest(requestId);
    return rejectWith(WC_USER_REJECTED, WC_TOO_MANY_PROPOSALS_MESSAGE);
  }
  return OrderedJson{{"outcome", "pending"}, {"requestId", requestId}};
}

// Blocks until the review ends. Each pending proposal needs this call: apart from the test reset,
// forget below is the only thing that removes its entry, and an entry left behind keeps counting
// against the open limit.
OrderedJson awaitWalletConnectProposal(const std::string& requestId) {
  OpenProposal open;
  {
    auto& table = proposals();
    std::lock_guard lock(table.mutex);
    auto it = table.byRequest.find(requestId);
    if (it == table.byRequest.end()) return rejectWith(WC_USER_REJECTED, "User rejected.");
    // Copied so the lock can be dropped before waiting. Holding it through wait() would stall new
    // proposals and keep expireWalletConnectProposal from ending this one. The entry stays in
    // place meanwhile, so repeats are still recognised.
    open = it->second;
  }
  auto forget = [&] {
    auto& table = proposals();
    std::lock_guard lock(table.mutex);
    table.byRequest.erase(requestId);
  };
  OrderedJson outcome;
  try {
    outcome = open.pending->wait();
  } catch (const std::exception&) {
    forget();
    return rejectWith(WC_USER_REJECTED, "User rejected.");
  }
  forget();
  std::vector<std::string> accounts;
  if (outcome.is_object() && outcome.contains("accounts") && outcome["accounts"].is_array()) {
    for (const auto& account : outcome["accounts"])
      if (account.is_string()) pushDistinct(accounts, asciiLowerCase(account.get<std::string>()));
  }
  if (accounts.empty()) accounts.push_back(open.activeAddress);
  // The wallet's chain is granted even if the proposal did not name it; pushDistinct keeps it from
  // appearing twice when it did.
  std::vector<protocol::ChainId> chains = {open.walletChain};
  for (auto id : open.requiredChains) pushDistinct(chains, id);
  for (auto id : open.optionalLaunchedChains) pushDistinct(chains, id);
  OrderedJson chainTexts = OrderedJson::array();
  OrderedJson accountTexts = OrderedJson::array();
  for (auto id : chains) {
    chainTexts.push_back("eip155:" + std::to_string(id));
    // Each account is paired with each chain: chains 1 and 10 with two accounts give four entries,
    // those for chain 1 first.
    for (const auto& account : accounts)
      accountTexts.push_back("eip155:" + std::to_string(id) + ":" + account);
  }
  OrderedJson eip155 = OrderedJson::object();
  eip155["chains"] = std::move(chainTexts);
  eip155["accounts"] = std::move(accountTexts);
  eip155["methods"] = open.methods;
  eip155["events"] = open.events;
  return OrderedJson{{"outcome", "approve"}, {"namespaces", OrderedJson{{"eip155", eip155}}}};
}

bool expireWalletConnectProposal(std::uint64_t proposalId) {
  std::optional<std::string> requestId;
  {
    auto& table = proposals();
    std::lock_guard lock(table.mutex);
    for (const auto& [id, open] : table.byRequest)
      if (open.proposalId == proposalId) requestId = id;
  }
  // Called after the lock is released, because the waiting side takes the same mutex in forget().
  // The entry is removed there, not here. The result is false when no open proposal has this id.
  return requestId && rejectDappRequest(*requestId);
}

// ---- An approved session ----

WalletConnectScope walletConnectScope(const Json& namespaces) {
  // Merges "eip155" and keys such as "eip155:1" into one scope and passes over other namespaces.
  // Input that is not an object gives an empty scope.
  WalletConnectScope scope;
  if (!namespaces.is_object()) return scope;
  for (const auto& [key, value] : namespaces.items()) {
    if (key != "eip155" && !startsWithIgnoringCase(key, "eip155:")) continue;
    for (const auto& chainText : stringsOf(value, "chains"))
      if (auto id = eip155ChainId(chainText)) pushDistinct(scope.chainIds, *id);
    if (value.is_object() && value.contains("methods") && value["methods"].is_array()) {
      // Created only when a "methods" list exists, so a caller can tell a session with no list
      // from one whose list is empty.
      if (!scope.methods) scope.methods.emplace();
      for (const auto& method : stringsOf(value, "methods")) pushDistinct(*scope.methods, method);
    }
    for (const auto& account : stringsOf(value, "accounts")) {
      // Splits at the last colon: "eip155:10:0xAB" gives chain 10 and address "0xab". The chain
      // counts even if no "chains" list names it.
      std::size_t last = account.rfind(':');
      if (last == std::string::npos) continue;
      if (auto id = eip155ChainId(std::string_view(account).substr(0, last)))
        pushDistinct(scope.chainIds, *id);
      std::string address = asciiLowerCase(account.substr(last + 1));
      if (!address.empty()) pushDistinct(scope.accounts, address);
    }
  }
  return scope;
}

std::optional<OrderedJson> namespacesWithAccount(const Json& namespaces,
                                                 const std::string& address) {
  if (!namespaces.is_object() || !namespaces.contains("eip155")) return std::nullopt;
  // Adds the account on each chain of the session and returns the new namespaces. nullopt means
  // there is nothing to update: no usable eip155 part, or the account is already there on each
  // chain.
  std::string lower = asciiLowerCase(address);
  OrderedJson out = OrderedJson::parse(namespaces.dump());
  OrderedJson& eip155 = out["eip155"];
  if (!eip155.is_object()) return std::nullopt;
  std::vector<std::string> accounts;
  if (eip155.contains("accounts") && eip155["accounts"].is_array())
    for (const auto& account : eip155["accounts"])
      if (account.is_string()) accounts.push_back(account.get<std::string>());
  WalletConnectScope scope = walletConnectScope(namespaces);
  bool changed = false;
  for (auto id : scope.chainIds) {
    std::string entry = "eip155:" + std::to_string(id) + ":" + lower;
    bool present = std::any_of(accounts.begin(), accounts.end(), [&](const std::string& a) {
      // Addresses may be stored in mixed case, so an exact comparison would add the same account
      // twice. With chains 1 and 10 and "eip155:1:0xAB" present, adding 0xab appends just
      // "eip155:10:0xab".
      return common::equalsIgnoringAsciiCase(a, entry);
    });
    if (!present) {
      accounts.push_back(entry);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  eip155["accounts"] = accounts;
  return out;
}

// ---- Announcing wallet changes ----

std::optional<WalletConnectAnnouncement> announceWalletConnectState(bool start) {
  DappWalletContext context;
  try {
    context = readDappWalletContext();
  } catch (const std::exception&) {
    // The stored state is left alone, so a change that happens around a failed read is still
    // noticed by the next successful call.
    return std::nullopt;
  }
  WalletConnectAnnouncement out;
  out.chainId = context.chainId;
  if (context.activeAddress) out.address = asciiLowerCase(*context.activeAddress);
  auto& state = announced();
  std::lock_guard lock(state.mutex);
  // With start set, the current state is only recorded as the baseline and no comparison is made.
  if (!start) {
    out.chainChanged = state.chainId && *state.chainId != out.chainId;
    // Going from account A to none is reported with an empty address. Going from none to B is not,
    // as addressAnnounced is false by then.
    out.accountsChanged = state.addressAnnounced && state.address != out.address;
  }
  state.chainId = out.chainId;
  state.address = out.address;
  // A first account after none does not count as a change.
  state.addressAnnounced = out.address.has_value();
  return out;
}

OrderedJson walletConnectSessionEvents(const WalletConnectAnnouncement& announcement,
                                       const Json& sessions) {
  OrderedJson events = OrderedJson::array();
  if (!sessions.is_array()) return events;
  // Events carry the wallet's current chain, not one picked from the session's own list.
  std::string chainTag = "eip155:" + std::to_string(announcement.chainId);
  for (const auto& session : sessions) {
    if (!session.is_object() || !session.contains("topic") || !session["topic"].is_string())
      continue;
    std::string topic = session["topic"].get<std::string>();
    auto event = [&](const char* name, OrderedJson data) {
      events.push_back(OrderedJson{
          {"topic", topic}, {"name", name}, {"data", std::move(data)}, {"chainId", chainTag}});
    };
    if (announcement.chainChanged) event("chainChanged", announcement.chainId);
    if (!announcement.accountsChanged) continue;
    if (!announcement.address) {
      // An empty list tells the peer that no account is available; it goes out whatever accounts
      // the session holds.
      event("accountsChanged", OrderedJson::array());
      continue;
    }
    WalletConnectScope scope = walletConnectScope(session.value("namespaces", Json::object()));
    // Only a session that already includes the account hears of it, so others do not learn an
    // address they were not granted. Both sides are lower-case, which makes the exact search
    // enough.
    if (std::find(scope.accounts.begin(), scope.accounts.end(), *announcement.address) !=
        scope.accounts.end())
      event("accountsChanged", OrderedJson::array({*announcement.address}));
  }
  return events;
}

void resetWalletConnectForTesting() {
  {
    auto& table = proposals();
    std::lock_guard lock(table.mutex);
    // Drops the entries without ending their requests, so a test that still has one waiting must
    // settle it itself.
    table.byRequest.clear();
  }
  auto& state = announced();
  std::lock_guard lock(state.mutex);
  state.chainId.reset();
  state.address.reset();
  state.addressAnnounced = false;
}

}  // namespace taloxen::dapp
