/*
 * Keeps per-network lists of tokens and NFT collections in the local store and fills them with
 * what the chain reports about them. A list is seeded from the built-in assets on its first read,
 * then grows through user additions and through discovery against an optional indexer. Changes
 * follow one pattern: network reads run without a lock, then the list is reread under its family's
 * mutex, merged and written, and the wallet change is announced after the lock is released.
 * Balances and owned items are not stored; they are read for each load and joined to the listed
 * entries. Discovery times and indexer token ids live in a process-wide cache behind its own
 * mutex.
 */
#include "core/wallet/tracked_assets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "core/chain/chain_text.h"
#include "core/chain/network_registry.h"
#include "core/chain/token_standards.h"
#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/common/iso_time.h"
#include "core/common/wallet_change.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::wallet {

namespace {

using common::Json;
using common::OrderedJson;
using Clock = std::chrono::steady_clock;

// One lock per list family: held for the whole read-modify-write of a key
// (including the seeding write of a first read), never across a network read
// or a wallet-change announcement.
std::mutex& tokensMutex() {
  // Function-local statics are built on first use, thread-safely, so the lock works even when
  // called early during start-up. The mutex is not recursive: helpers whose names end in Locked
  // expect the caller to hold it already and must not lock it themselves.
  static std::mutex mutex;
  return mutex;
}
std::mutex& collectionsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Process-wide caches shared by every screen.
struct Caches {
  // Guards both maps. It is held only for map work and is not taken while a list mutex is held, so
  // the two kinds of lock have no order to get wrong.
  std::mutex mutex;
  // Holds the start time of the latest indexer query for an account on a chain, whether or not
  // that query succeeded.
  std::map<std::string, Clock::time_point> lastTokenDiscovery;      // "{chainId}:{account}"
  // The ids are kept per collection and not per owner, so they are only candidates; loadOwnedItems
  // has to check them against the owner before showing them.
  std::map<std::string, std::vector<std::string>> indexedTokenIds;  // "{chainId}:{collection}"
};
Caches& caches() {
  static Caches instance;
  return instance;
}
std::string cacheKey(ChainId chainId, std::string_view address) {
  // Lower-casing makes differently cased spellings of one address share an entry: chain 1 with
  // "0xAB" and with "0xab" both give "1:0xab".
  return std::to_string(chainId) + ":" + common::asciiLowerCase(address);
}

// Tells two cases apart through `stored`: a missing key gives false and no list, which makes the
// callers seed, while text that is not a JSON array gives true and an empty list, which does not.
// The flag is set before parsing so that damaged text still counts as stored.
std::optional<Json> readStoredList(const std::string& key, bool& stored) {
  std::optional<std::string> text = store::localStore().getItem(key);
  stored = text.has_value();
  if (!text) return std::nullopt;
  // With exceptions turned off, a parse error comes back as a discarded value, which the next
  // check turns into an empty list.
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return Json::array();
  return parsed;
}

// Position of the first occurrence, value of the last.
template <typename T>
std::vector<T> uniqueByAddress(const std::vector<T>& entries) {
  std::vector<T> out;
  std::map<std::string, std::size_t> index;
  for (const auto& entry : entries) {
    // Addresses are compared in lower case but the entry keeps its own spelling. For the input 0xA
    // (old), 0xB, 0xa (new), the result is 0xa (new), 0xB.
    std::string key = common::asciiLowerCase(entry.address);
    if (auto it = index.find(key); it != index.end()) {
      out[it->second] = entry;
    } else {
      index.emplace(key, out.size());
      out.push_back(entry);
    }
  }
  return out;
}

// The single way a list reaches the store. It replaces the whole key, so the caller must hold the
// list's mutex from its read until this write, or a change made in between is lost.
template <typename T>
void writeList(const std::string& key, const std::vector<T>& entries) {
  OrderedJson list = OrderedJson::array();
  for (const auto& entry : uniqueByAddress(entries)) {
    OrderedJson json = toJson(entry);
    // Balances are read, never stored.
    json.erase("balance");
    // The error and impostor fields are derived as well: one belongs to a single balance read, the
    // other is worked out again whenever a token is turned into JSON. Erasing a key that is
    // absent, as with collections, does nothing.
    json.erase("error");
    json.erase("impostor");
    list.push_back(std::move(json));
  }
  store::localStore().setItem(key, common::jsonStringify(list));
}

// Leaves hidden, balance and error at the defaults of TrackedToken; discoverTokens sets hidden
// itself afterwards.
TrackedToken makeToken(std::string address, std::string name, std::string symbol, unsigned decimals,
                       ChainId chainId, std::string source, std::string addedAt) {
  TrackedToken token;
  token.address = std::move(address);
  token.name = std::move(name);
  token.symbol = std::move(symbol);
  token.decimals = decimals;
  token.chainId = chainId;
  token.source = std::move(source);
  token.addedAt = std::move(addedAt);
  return token;
}

// Requires tokensMutex, since a first read may also write. Entries that trackedTokenFromJson
// rejects are skipped here, and therefore disappear from the store with the next write of the
// list.
std::vector<TrackedToken> readTokensLocked(ChainId chainId) {
  std::string key = trackedTokensStorageKey(chainId);
  bool stored = false;
  std::optional<Json> list = readStoredList(key, stored);
  if (!stored) {
    std::vector<TrackedToken> seed;
    for (const auto& known : chain::knownErc20Tokens(chainId)) {
      seed.push_back(makeToken(known.address, known.name, known.symbol, known.decimals, chainId,
                               "discovered", BUILT_IN_ASSET_ADDED_AT));
    }
    // Storing the seed makes the key exist, so a built-in token the user removes later stays
    // removed, even when the list becomes empty. A chain without built-in tokens writes nothing
    // and is looked up again on the next read.
    if (!seed.empty()) writeList(key, seed);
    return seed;
  }
  std::vector<TrackedToken> tokens;
  for (const auto& entry : *list) {
    if (auto token = trackedTokenFromJson(entry)) tokens.push_back(std::move(*token));
  }
  return tokens;
}

// Same scheme as readTokensLocked, under collectionsMutex: a missing key is seeded and stored
// once, and a stored list, even an empty one, is taken as it is.
std::vector<TrackedCollection> readCollectionsLocked(ChainId chainId) {
  std::string key = trackedCollectionsStorageKey(chainId);
  bool stored = false;
  std::optional<Json> list = readStoredList(key, stored);
  if (!stored) {
    std::vector<TrackedCollection> seed;
    for (const auto& known : chain::knownNftCollections(chainId)) {
      seed.push_back(TrackedCollection{known.address, known.standard, known.name, known.symbol,
                                       chainId, "discovered", BUILT_IN_ASSET_ADDED_AT});
    }
    if (!seed.empty()) writeList(key, seed);
    return seed;
  }
  std::vector<TrackedCollection> collections;
  for (const auto& entry : *list) {
    if (auto collection = trackedCollectionFromJson(entry)) {
      collections.push_back(std::move(*collection));
    }
  }
  return collections;
}

// A linear search that lower-cases each entry, which is acceptable for lists of the size a user
// tracks.
template <typename T>
bool tracks(const std::vector<T>& entries, std::string_view address) {
  std::string key = common::asciiLowerCase(address);
  return std::any_of(entries.begin(), entries.end(),
                     [&](const T& entry) { return common::asciiLowerCase(entry.address) == key; });
}

// The list as stored after appending the entries that are still new; false
// when none was (another discovery or an add got there first).
template <typename T, typename Read>
bool appendNew(std::mutex& mutex, const std::string& key, Read read, const std::vector<T>& found,
               std::vector<T>& result) {
  std::lock_guard lock(mutex);
  // The list is read again under the lock because the caller's copy dates from before its network
  // reads. `read` runs before `found` is looped over, and discoverTokens relies on that order to
  // trim `found` inside its callback.
  result = read();
  bool changed = false;
  for (const auto& entry : found) {
    // Checking against the growing result also catches two entries in `found` with the same
    // address: the second one finds the first already appended.
    if (tracks(result, entry.address)) continue;
    result.push_back(entry);
    changed = true;
  }
  if (changed) writeList(key, result);
  return changed;
}

// A field of another type counts as absent, so a stored "symbol": 5 is treated like a missing
// symbol instead of throwing.
std::optional<std::string> textField(const Json& value, const char* name) {
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

chain::ChainOptions withChain(ChainId chainId, const chain::ChainOptions& endpoints) {
  chain::ChainOptions options = endpoints;
  // A chain id already set in the endpoints wins; the argument only fills a gap.
  if (!options.chainId) options.chainId = chainId;
  return options;
}

// Expects a captured exception, which it rethrows to reach its message. An empty message, or
// something thrown that is not a std::exception, yields the fallback, so the text is empty only if
// the fallback is.
std::string errorText(std::exception_ptr error, const std::string& fallback) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return *e.what() ? e.what() : fallback;
  } catch (...) {
    return fallback;
  }
}

// The lower-case contracts the user removed on a network (under tokensMutex).
std::set<std::string> readDismissedLocked(ChainId chainId) {
  std::set<std::string> out;
  auto text = store::localStore().getItem(dismissedTokensStorageKey(chainId));
  if (!text) return out;
  // Unreadable text counts as nothing dismissed, and entries that are not strings are skipped. The
  // stored spelling is lower-cased again so that lookups by lower-case address match.
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return out;
  for (const auto& entry : parsed) {
    if (entry.is_string()) out.insert(common::asciiLowerCase(entry.get<std::string>()));
  }
  return out;
}

// Requires tokensMutex, like the read before it. The set makes the stored array sorted and free of
// duplicates.
void writeDismissedLocked(ChainId chainId, const std::set<std::string>& dismissed) {
  Json list = Json::array();
  for (const auto& address : dismissed) list.push_back(address);
  store::localStore().setItem(dismissedTokensStorageKey(chainId), common::jsonStringify(list));
}

}  // namespace

std::string trackedTokensStorageKey(ChainId chainId) {
  // The chain id is part of the key, so each network has its own list. These texts name data
  // already on users' devices: changing one leaves the existing list unread and seeds a new one.
  return store::TOKENS_KEY_PREFIX + std::to_string(chainId);
}
std::string dismissedTokensStorageKey(ChainId chainId) {
  return store::DISMISSED_TOKENS_KEY_PREFIX + std::to_string(chainId);
}
std::string trackedCollectionsStorageKey(ChainId chainId) {
  return store::NFT_COLLECTIONS_KEY_PREFIX + std::to_string(chainId);
}

OrderedJson toJson(const TrackedToken& token) {
  OrderedJson json;
  json["address"] = token.address;
  json["name"] = token.name;
  json["symbol"] = token.symbol;
  json["decimals"] = token.decimals;
  json["chainId"] = token.chainId;
  json["source"] = token.source;
  json["hidden"] = token.hidden;
  json["addedAt"] = token.addedAt;
  // Worked out on every conversion and not taken from the store, so the mark follows the current
  // name, symbol and chain definition.
  json["impostor"] = isImpostorToken(token);
  // Written as text because a token amount can exceed 2^53, above which a reader that keeps JSON
  // numbers as doubles loses digits. Both optional keys are left out when unset.
  if (token.balance) json["balance"] = token.balance->str();
  if (token.error) json["error"] = *token.error;
  return json;
}

OrderedJson toJson(const TrackedCollection& collection) {
  OrderedJson json;
  json["address"] = collection.address;
  json["standard"] = collection.standard;
  json["name"] = collection.name;
  json["symbol"] = collection.symbol;
  json["chainId"] = collection.chainId;
  json["source"] = collection.source;
  json["addedAt"] = collection.addedAt;
  return json;
}

OrderedJson toJson(const OwnedCollectible& item) {
  OrderedJson json;
  json["collection"] = item.collection;
  json["standard"] = item.standard;
  json["tokenId"] = item.tokenId;
  json["amount"] = item.amount;
  json["name"] = item.name;
  if (item.description) json["description"] = *item.description;
  if (item.image) json["image"] = *item.image;
  if (item.tokenUri) json["tokenUri"] = *item.tokenUri;
  return json;
}

// Compares both symbol and name with the wallet's own coin and with the chain's native coin,
// crosswise, so a token whose name imitates a native symbol is caught too. One match is enough. It
// marks the token but removes nothing.
bool isImpostorToken(const TrackedToken& token) {
  std::vector<std::string> coin = {"TLX", "Taloxen"};
  try {
    if (auto definition = chain::getChainDefinition(token.chainId)) {
      coin.push_back(definition->nativeCurrency.symbol);
      coin.push_back(definition->nativeCurrency.name);
    }
  } catch (const std::exception&) {
    // An unreadable custom-network list leaves Taloxen's own coin.
  }
  for (const auto& text : {token.symbol, token.name}) {
    for (const auto& reference : coin) {
      if (chain::looksLike(text, reference)) return true;
    }
  }
  return false;
}

// Address, symbol, decimals and chain id are required, and an entry lacking one is dropped whole.
// Name, source, hidden and addedAt have fallbacks, so entries stored without them still load.
std::optional<TrackedToken> trackedTokenFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto address = textField(value, "address");
  auto symbol = textField(value, "symbol");
  auto decimals = value.find("decimals");
  auto chainId = value.find("chainId");
  if (!address || !symbol || decimals == value.end() || !decimals->is_number() ||
      chainId == value.end() || !chainId->is_number()) {
    return std::nullopt;
  }
  // Decimals outside what an ERC-20 can report would break every amount shown.
  double d = decimals->get<double>();
  double c = chainId->get<double>();
  // The values are tested as doubles before the casts below, because converting a negative or too
  // large double to an unsigned type is undefined. 18 and 18.0 pass; -1, 6.5 and anything above
  // kMaxAmountDecimals drop the entry.
  if (d < 0 || d > protocol::kMaxAmountDecimals || std::floor(d) != d || c < 0 ||
      std::floor(c) != c) {
    return std::nullopt;
  }
  TrackedToken token;
  token.address = *address;
  // Stored before names were cleaned on reading, or written by hand.
  token.symbol = chain::cleanChainText(*symbol, chain::TOKEN_SYMBOL_MAX_CHARACTERS);
  token.name = chain::cleanChainText(textField(value, "name").value_or(""),
                                     chain::TOKEN_NAME_MAX_CHARACTERS);
  token.decimals = static_cast<unsigned>(d);
  token.chainId = static_cast<ChainId>(c);
  token.source = textField(value, "source").value_or("discovered");
  auto hidden = value.find("hidden");
  // Only a JSON true hides the token; a missing key or a value such as 1 leaves it visible.
  token.hidden = hidden != value.end() && hidden->is_boolean() && hidden->get<bool>();
  token.addedAt = textField(value, "addedAt").value_or("");
  return token;
}

// More lenient than the token reader: only the address is required.
std::optional<TrackedCollection> trackedCollectionFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto address = textField(value, "address");
  if (!address) return std::nullopt;
  TrackedCollection collection;
  collection.address = *address;
  // Anything other than exactly "erc1155", including a missing field, becomes "erc721", so later
  // code has just two values to tell apart.
  collection.standard = textField(value, "standard") == "erc1155" ? "erc1155" : "erc721";
  collection.name = chain::cleanChainText(textField(value, "name").value_or("Collection"),
                                          chain::TOKEN_NAME_MAX_CHARACTERS);
  collection.symbol = chain::cleanChainText(textField(value, "symbol").value_or(""),
                                            chain::TOKEN_SYMBOL_MAX_CHARACTERS);
  auto chainId = value.find("chainId");
  // Only a non-negative integer is taken; for a missing, negative or fractional value the field
  // keeps its default and the entry is kept.
  if (chainId != value.end() && chainId->is_number_unsigned()) {
    collection.chainId = chainId->get<ChainId>();
  }
  collection.source = textField(value, "source").value_or("discovered");
  collection.addedAt = textField(value, "addedAt").value_or("");
  return collection;
}

// ---- Tokens ---------------------------------------------------------------------

std::vector<TrackedToken> listTrackedTokens(ChainId chainId) {
  // Even this plain listing needs the lock, because the first read for a chain stores the seed.
  std::lock_guard lock(tokensMutex());
  return readTokensLocked(chainId);
}

// Adds or refreshes a token from its contract's own metadata. A failed metadata read throws before
// the store is touched, so the list stays as it was.
TrackedToken addCustomToken(ChainId chainId, std::string_view address,
                            const chain::ChainOptions& endpoints) {
  // Checked first, so a malformed address costs no network request and the user gets the specific
  // message.
  if (!protocol::isValidEvmAddress(address)) throw common::UserError(INVALID_TOKEN_ADDRESS_MESSAGE);
  chain::Erc20Metadata metadata = chain::readErc20Metadata(address, withChain(chainId, endpoints));
  TrackedToken token = makeToken(metadata.address, metadata.name, metadata.symbol,
                                 metadata.decimals, chainId, "custom", common::isoTimestampNow());
  {
    std::lock_guard lock(tokensMutex());
    std::vector<TrackedToken> tokens = readTokensLocked(chainId);
    std::vector<TrackedToken> next;
    for (auto& existing : tokens) {
      // Adding a listed token again refreshes its metadata and moves it to the end, but keeps its
      // origin and date: a built-in token stays "discovered" with BUILT_IN_ASSET_ADDED_AT. The
      // hidden flag is not carried over, so the entry gets the default.
      if (common::asciiLowerCase(existing.address) == common::asciiLowerCase(token.address)) {
        token.source = existing.source;
        token.addedAt = existing.addedAt;
      } else {
        next.push_back(std::move(existing));
      }
    }
    next.push_back(token);
    writeList(trackedTokensStorageKey(chainId), next);
    std::set<std::string> dismissed = readDismissedLocked(chainId);
    // Adding by hand takes back an earlier removal. The dismissed list is written only when it
    // really held the address, under the same lock as the token list so that the two agree.
    if (dismissed.erase(common::asciiLowerCase(token.address)) > 0)
      writeDismissedLocked(chainId, dismissed);
  }
  common::emitWalletChange();
  return token;
}

// Returns the tracked list, extended with new tokens the indexer reports for the account. Without
// an indexer URL, within the interval or after a failed query, it returns the list read at the
// start; a store error or an unexpected entry type can still throw, which loadTokenBalances
// handles.
std::vector<TrackedToken> discoverTokens(ChainId chainId, std::string_view account,
                                         const std::optional<std::string>& indexerUrl,
                                         const chain::ChainOptions& endpoints) {
  std::vector<TrackedToken> tokens = listTrackedTokens(chainId);
  if (!indexerUrl || indexerUrl->empty()) return tokens;
  {
    Caches& cache = caches();
    std::lock_guard lock(cache.mutex);
    auto now = Clock::now();
    std::string key = cacheKey(chainId, account);
    auto it = cache.lastTokenDiscovery.find(key);
    if (it != cache.lastTokenDiscovery.end() && now - it->second < TOKEN_DISCOVERY_INTERVAL) {
      return tokens;
    }
    // Stamped before the query and under the same lock as the check, so two screens loading at
    // once send one query. A failed query uses up the interval as well, which keeps an unreachable
    // indexer from being asked on every load.
    cache.lastTokenDiscovery[key] = now;
  }
  chain::IndexedAssets assets;
  try {
    assets = chain::discoverIndexedAssets(account, *indexerUrl);
  } catch (const std::exception&) {
    return tokens;
  }

  std::set<std::string> dismissed;
  {
    // The lock covers only this read; the metadata requests below run without it, and so the
    // dismissed list is read again before anything is stored.
    std::lock_guard lock(tokensMutex());
    dismissed = readDismissedLocked(chainId);
  }
  std::vector<TrackedToken> found;
  std::set<std::string> seen;
  for (const auto& entry : assets.erc20) {
    std::string contract = entry.is_object() ? entry.value("contract", "") : "";
    // The cheap tests come first to spare a contract read. `seen` must be last: its insert records
    // the contract, so a repeated indexer entry is read only once, even if that read fails.
    if (contract.empty() || tracks(tokens, contract) ||
        dismissed.count(common::asciiLowerCase(contract)) ||
        !seen.insert(common::asciiLowerCase(contract)).second) {
      continue;
    }
    try {
      chain::Erc20Metadata metadata =
          chain::readErc20Metadata(contract, withChain(chainId, endpoints));
      found.push_back(makeToken(metadata.address, metadata.name, metadata.symbol, metadata.decimals,
                                chainId, "discovered", common::isoTimestampNow()));
      // Shown only once the user chooses to: an airdrop is not a choice.
      found.back().hidden = true;
    } catch (const std::exception&) {
      // A contract that does not read as a token is left out.
    }
  }
  if (found.empty()) return tokens;
  std::vector<TrackedToken> result;
  // A removal while the metadata was read counts as well.
  bool changed = appendNew(
      tokensMutex(), trackedTokensStorageKey(chainId),
      [chainId, &found] {
        // appendNew runs this under tokensMutex before looping over `found`, which it holds by
        // reference, so entries erased here are not appended. If the user removes token X while
        // its metadata loads, X is in `now` and drops out.
        std::set<std::string> now = readDismissedLocked(chainId);
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [&](const TrackedToken& token) {
                                     return now.count(common::asciiLowerCase(token.address)) > 0;
                                   }),
                    found.end());
        return readTokensLocked(chainId);
      },
      found, result);
  // Announced only when something was stored: screens reload on the event, and that reload comes
  // back through discovery.
  if (changed) common::emitWalletChange();
  return result;
}

// Returns copies with balance and error filled in; the given tokens stay unchanged. An empty list
// returns early without a network request.
std::vector<TrackedToken> readTrackedTokenBalances(const std::vector<TrackedToken>& tokens,
                                                   std::string_view account,
                                                   const chain::ChainOptions& endpoints) {
  if (tokens.empty()) return {};
  std::vector<std::string> addresses;
  for (const auto& token : tokens) addresses.push_back(token.address);
  std::vector<chain::Erc20BalanceResult> balances =
      chain::readErc20Balances(addresses, account, endpoints);
  std::vector<TrackedToken> out = tokens;
  // Results are matched to tokens by position, so the addresses must be sent in list order. Should
  // fewer results come back, the remaining tokens keep the balance and error they came with.
  for (std::size_t i = 0; i < out.size() && i < balances.size(); ++i) {
    out[i].balance = balances[i].balance;
    out[i].error = balances[i].error;
  }
  return out;
}

namespace {

// Shared read-modify-write for one token. `change` may edit the token in place and returns whether
// to keep it. It runs under tokensMutex, so it must not call functions that take that lock. An
// address that is not listed changes no entry, yet the list is still written and announced.
template <typename Change>
void changeToken(ChainId chainId, std::string_view address, Change change) {
  {
    std::lock_guard lock(tokensMutex());
    std::vector<TrackedToken> tokens = readTokensLocked(chainId);
    std::vector<TrackedToken> next;
    std::string key = common::asciiLowerCase(address);
    for (auto& token : tokens) {
      if (common::asciiLowerCase(token.address) != key) {
        next.push_back(std::move(token));
      } else if (change(token)) {
        next.push_back(std::move(token));
      }
    }
    writeList(trackedTokensStorageKey(chainId), next);
  }
  common::emitWalletChange();
}

}  // namespace

void removeTrackedToken(ChainId chainId, std::string_view address) {
  {
    // The dismissal is stored before the token leaves the list. In the other order, a discovery
    // finishing in between would find the token neither listed nor dismissed and add it again.
    // This block has to end before changeToken, which takes the same mutex.
    std::lock_guard lock(tokensMutex());
    std::set<std::string> dismissed = readDismissedLocked(chainId);
    if (dismissed.insert(common::asciiLowerCase(address)).second)
      writeDismissedLocked(chainId, dismissed);
  }
  changeToken(chainId, address, [](TrackedToken&) { return false; });
}

// Hiding keeps the entry in the list and does not dismiss it, so it can be shown again without
// another metadata read.
void setTokenHidden(ChainId chainId, std::string_view address, bool hidden) {
  changeToken(chainId, address, [hidden](TrackedToken& token) {
    token.hidden = hidden;
    return true;
  });
}

OrderedJson toJson(const TokenBalancesState& state) {
  OrderedJson json;
  json["status"] = state.status;
  OrderedJson tokens = OrderedJson::array();
  OrderedJson visible = OrderedJson::array();
  for (const auto& token : state.tokens) {
    tokens.push_back(toJson(token));
    // Hidden tokens stay in "tokens", where a screen can offer to show them, and are left out of
    // "visible". With one shown and one hidden token the arrays hold two entries and one.
    if (!token.hidden) visible.push_back(toJson(token));
  }
  json["tokens"] = std::move(tokens);
  json["visible"] = std::move(visible);
  // The key is present in every state, as null when there is no error, unlike the optional keys of
  // a single token.
  json["error"] = state.error ? OrderedJson(*state.error) : OrderedJson(nullptr);
  return json;
}

// Reports failures in the returned state instead of throwing. A disabled request or one without an
// address returns the default state and touches neither the store nor the network.
TokenBalancesState loadTokenBalances(const TokenBalancesRequest& request) {
  TokenBalancesState state;
  if (!request.enabled || !request.address || request.address->empty()) return state;
  chain::ChainOptions endpoints{request.chainId, request.rpcUrl};
  try {
    std::vector<TrackedToken> tokens;
    try {
      tokens = discoverTokens(request.chainId, *request.address, request.indexerUrl, endpoints);
    } catch (const std::exception&) {
      // Discovery is only an extra, so its failure falls back to the stored list. If reading that
      // list fails too, the exception goes to the outer handler.
      tokens = listTrackedTokens(request.chainId);
    }
    state.tokens = readTrackedTokenBalances(tokens, *request.address, endpoints);
    state.status = "ready";
  } catch (...) {
    // Tokens are dropped on failure so that an error state does not carry a partial list.
    state.tokens.clear();
    state.status = "error";
    state.error = errorText(std::current_exception(), TOKEN_BALANCES_UNAVAILABLE_MESSAGE);
  }
  return state;
}

// ---- Collections ------------------------------------------------------------------

std::vector<TrackedCollection> listTrackedCollections(ChainId chainId) {
  std::lock_guard lock(collectionsMutex());
  return readCollectionsLocked(chainId);
}

// Reads the contract first and stores afterwards, so a contract that cannot be read leaves the
// list unchanged. An existing entry for the address is replaced at the end of the list, including
// its source and date, which addCustomToken would keep.
TrackedCollection addCollection(ChainId chainId, std::string_view address,
                                const chain::ChainOptions& endpoints) {
  if (!protocol::isValidEvmAddress(address)) {
    throw common::UserError(INVALID_COLLECTION_ADDRESS_MESSAGE);
  }
  chain::NftCollection read = chain::readNftCollection(address, withChain(chainId, endpoints));
  TrackedCollection collection{read.address,
                               read.standard,
                               read.name,
                               read.symbol,
                               chainId,
                               "custom",
                               common::isoTimestampNow()};
  {
    std::lock_guard lock(collectionsMutex());
    std::vector<TrackedCollection> next;
    for (auto& existing : readCollectionsLocked(chainId)) {
      if (common::asciiLowerCase(existing.address) != common::asciiLowerCase(collection.address))
        next.push_back(std::move(existing));
    }
    next.push_back(collection);
    writeList(trackedCollectionsStorageKey(chainId), next);
  }
  common::emitWalletChange();
  return collection;
}

// Unlike token discovery this has no interval: each call with an indexer URL queries it, which
// also refreshes the remembered token ids. New contracts are read and appended; a failed query
// returns the stored list.
std::vector<TrackedCollection> discoverCollections(ChainId chainId, std::string_view owner,
                                                   const std::optional<std::string>& indexerUrl,
                                                   const chain::ChainOptions& endpoints) {
  std::vector<TrackedCollection> collections = listTrackedCollections(chainId);
  if (!indexerUrl || indexerUrl->empty()) return collections;
  chain::IndexedAssets assets;
  try {
    assets = chain::discoverIndexedAssets(owner, *indexerUrl);
  } catch (const std::exception&) {
    return collections;
  }

  std::vector<std::string> contracts;
  {
    Caches& cache = caches();
    std::lock_guard lock(cache.mutex);
    for (const Json* list : {&assets.erc721, &assets.erc1155}) {
      if (!list->is_array()) continue;
      for (const auto& entry : *list) {
        std::string contract = entry.value("contract", "");
        if (contract.empty()) continue;
        // Collected here and read further down, because contract reads are network requests and
        // must not run while the cache mutex is held.
        contracts.push_back(contract);
        auto ids = entry.find("tokenIds");
        if (ids == entry.end() || !ids->is_array()) continue;
        std::vector<std::string> remembered;
        for (const auto& id : *ids) {
          // Indexers may send ids as text or as numbers. Text is kept as it is, which preserves
          // ids beyond 64 bits; negative, fractional and other values are skipped.
          if (id.is_string()) {
            remembered.push_back(id.get<std::string>());
          } else if (id.is_number_unsigned()) {
            remembered.push_back(std::to_string(id.get<std::uint64_t>()));
          }
        }
        // Done for collections already tracked as well, since loadOwnedItems uses these ids for
        // every collection. The new list replaces the old one; an entry without a tokenIds array
        // leaves the old one in place.
        cache.indexedTokenIds[cacheKey(chainId, contract)] = std::move(remembered);
      }
    }
  }

  std::vector<TrackedCollection> found;
  std::set<std::string> seen;
  for (const auto& contract : contracts) {
    if (tracks(collections, contract) || !seen.insert(common::asciiLowerCase(contract)).second)
      continue;
    try {
      chain::NftCollection read = chain::readNftCollection(contract, withChain(chainId, endpoints));
      found.push_back(TrackedCollection{read.address, read.standard, read.name, read.symbol,
                                        chainId, "discovered", common::isoTimestampNow()});
    } catch (const std::exception&) {
      // Not a collection, or unreadable now: left out.
    }
  }
  if (found.empty()) return collections;
  std::vector<TrackedCollection> result;
  bool changed = appendNew(
      collectionsMutex(), trackedCollectionsStorageKey(chainId),
      [chainId] { return readCollectionsLocked(chainId); }, found, result);
  if (changed) common::emitWalletChange();
  return result;
}

namespace {

// Returns a copy, so the caller can go on to network reads without holding the cache mutex.
std::vector<std::string> rememberedTokenIds(ChainId chainId, std::string_view collection) {
  Caches& cache = caches();
  std::lock_guard lock(cache.mutex);
  auto it = cache.indexedTokenIds.find(cacheKey(chainId, collection));
  return it == cache.indexedTokenIds.end() ? std::vector<std::string>{} : it->second;
}

// Duplicates removed (first occurrence kept), then the last `limit` kept.
std::vector<std::string> candidateIds(const std::vector<std::string>& ids, std::size_t limit) {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) unique.push_back(id);
  }
  // With a limit of 3, the ids 1, 2, 2, 3, 4 become 1, 2, 3, 4 and then 2, 3, 4. The size test
  // also keeps the subtraction from reaching before the start of the vector.
  if (unique.size() > limit) unique.erase(unique.begin(), unique.end() - limit);
  return unique;
}

// Ids that are not integers cannot be owned; leaving them out keeps one bad
// indexer entry from hiding a whole collection.
bool isTokenIdText(const std::string& id) {
  try {
    protocol::parseServiceQuantity(id, "tokenId");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A token link is text a contract returns; one that is not UTF-8 cannot be
// a link and counts as unreadable.
std::optional<std::string> readableTokenUri(std::optional<std::string> uri) {
  if (uri && !common::isValidUtf8(*uri)) return std::nullopt;
  return uri;
}

// An owned item as far as it can be read without its link and metadata.
OwnedCollectible bareItem(const TrackedCollection& collection, const chain::OwnedNft& owned) {
  OwnedCollectible item;
  item.collection = collection.address;
  item.standard = collection.standard;
  item.tokenId = owned.tokenId;
  item.amount = owned.amount.str();
  item.name = collection.name + " #" + owned.tokenId;
  return item;
}

// Adds link and metadata to the bare item. It runs on its own thread and may throw; loadOwnedItems
// catches that and shows the bare item. Without a readable link no metadata is requested.
OwnedCollectible ownedItem(const TrackedCollection& collection, const chain::OwnedNft& owned,
                           const chain::ChainOptions& options,
                           const chain::NftMetadataOptions& metadataOptions) {
  OwnedCollectible item = bareItem(collection, owned);
  BigInt id = protocol::parseServiceQuantity(owned.tokenId, "tokenId");
  item.tokenUri =
      readableTokenUri(chain::readTokenUri(collection.address, collection.standard, id, options));
  std::optional<chain::NftMetadata> metadata;
  if (item.tokenUri) metadata = chain::readNftMetadata(*item.tokenUri, metadataOptions);
  if (metadata) {
    item.description = metadata->description;
    item.image = metadata->image;
  }
  // A name from the metadata replaces the "collection #id" text; without one that text stays, so
  // the item has a label either way.
  if (metadata && metadata->name) item.name = *metadata->name;
  return item;
}

}  // namespace

// Works through the collections in turn: gather candidate ids, ask the chain which of them the
// owner holds, then load the details of those in parallel. A failed read costs at most its own
// collection or item.
std::vector<OwnedCollectible> loadOwnedItems(ChainId chainId, std::string_view owner,
                                             const std::vector<TrackedCollection>& collections,
                                             const chain::ChainOptions& endpoints,
                                             const chain::NftMetadataOptions& metadataOptions) {
  chain::ChainOptions options = withChain(chainId, endpoints);
  std::vector<OwnedCollectible> items;
  for (const auto& collection : collections) {
    std::vector<std::string> ids;
    // ERC-1155 defines no way to list an owner's ids, so those collections depend entirely on the
    // ids remembered from the indexer.
    if (collection.standard != "erc1155") {
      try {
        ids = chain::readErc721OwnedTokenIds(collection.address, owner, options,
                                             OWNED_ITEMS_PER_COLLECTION);
      } catch (const std::exception&) {
        // Enumeration is an optional part of ERC-721, so a failure here is ordinary and the
        // remembered ids still get their turn.
        ids.clear();
      }
    }
    // Indexer ids go after the chain's ids, and candidateIds keeps the tail, so when there are too
    // many the earliest enumerated ids are dropped first.
    for (auto& id : rememberedTokenIds(chainId, collection.address)) {
      if (isTokenIdText(id)) ids.push_back(std::move(id));
    }
    std::vector<std::string> candidates = candidateIds(ids, OWNED_ITEMS_PER_COLLECTION);
    if (candidates.empty()) continue;

    std::vector<chain::OwnedNft> held;
    try {
      held = chain::filterOwnedTokenIds(collection.address, collection.standard, owner, candidates,
                                        options);
    } catch (const std::exception&) {
      continue;
    }
    // Token links and metadata documents are independent slow reads.
    std::vector<std::future<OwnedCollectible>> reads;
    for (const auto& owned : held) {
      // One thread per held item. `owned` is copied because the loop variable changes; the rest is
      // captured by reference, which holds because futures from std::async wait for their task
      // when destroyed, and `reads` ends before the collection and options do.
      reads.push_back(
          std::async(std::launch::async, [&collection, owned, &options, &metadataOptions] {
            return ownedItem(collection, owned, options, metadataOptions);
          }));
    }
    // Results are collected in start order, not in order of completion, so the items keep the
    // order of `held` and reads[i] belongs to held[i].
    for (std::size_t i = 0; i < reads.size(); ++i) {
      try {
        items.push_back(reads[i].get());
      } catch (const std::exception&) {
        // One unreadable item is shown without its link and metadata; the
        // others still load.
        items.push_back(bareItem(collection, held[i]));
      }
    }
  }
  return items;
}

// Writes and announces even when the address is not listed. The lock ends before the announcement,
// so a listener may read the list again at once.
void removeCollection(ChainId chainId, std::string_view address) {
  {
    std::lock_guard lock(collectionsMutex());
    std::vector<TrackedCollection> next;
    std::string key = common::asciiLowerCase(address);
    for (auto& collection : readCollectionsLocked(chainId)) {
      if (common::asciiLowerCase(collection.address) != key) next.push_back(std::move(collection));
    }
    writeList(trackedCollectionsStorageKey(chainId), next);
  }
  common::emitWalletChange();
}

CollectiblesState loadCollectibles(ChainId chainId, std::string_view owner,
                                   const std::optional<std::string>& indexerUrl,
                                   const chain::ChainOptions& endpoints) {
  CollectiblesState state;
  try {
    state.collections = discoverCollections(chainId, owner, indexerUrl, endpoints);
  } catch (const std::exception&) {
    // Falls back to the stored collections, so owned items still load when discovery throws.
    state.collections = listTrackedCollections(chainId);
  }
  // Must follow discovery: that call fills the remembered token ids which loadOwnedItems reads
  // from the cache.
  state.items = loadOwnedItems(chainId, owner, state.collections, endpoints);
  return state;
}

// Each part of the detail can be missing on its own: a failed collection read or token link read
// leaves its field empty and the rest is still returned.
CollectibleDetail readCollectibleDetail(ChainId chainId, std::string_view collection,
                                        std::string_view tokenId, std::string_view standard,
                                        const chain::ChainOptions& endpoints) {
  CollectibleDetail detail;
  for (auto& tracked : listTrackedCollections(chainId)) {
    if (common::asciiLowerCase(tracked.address) == common::asciiLowerCase(collection)) {
      detail.collection = std::move(tracked);
      break;
    }
  }
  // The link is read by the caller's standard, not the tracked collection's; anything but
  // "erc1155" is treated as "erc721".
  std::string readStandard = standard == "erc1155" ? "erc1155" : "erc721";
  if (!detail.collection) {
    // An item reached from a link or a dapp, in a collection the wallet does
    // not track: its name and symbol still come from the contract, so the
    // screen and the send review never call it a bare "NFT".
    try {
      chain::NftCollection onChain =
          chain::readNftCollection(collection, withChain(chainId, endpoints));
      TrackedCollection named;
      named.address = onChain.address;
      named.standard = onChain.standard;
      named.name = onChain.name;
      named.symbol = onChain.symbol;
      named.chainId = chainId;
      // Marks an entry built for this view alone; it is not written to the tracked list.
      named.source = "chain";
      detail.collection = std::move(named);
    } catch (const std::exception&) {
      detail.collection.reset();
    }
  }
  try {
    // Parsed inside the try, so an id that is not a number ends like an unreadable link: no link
    // and no metadata.
    BigInt id = protocol::parseServiceQuantity(std::string(tokenId), "tokenId");
    detail.tokenUri = readableTokenUri(
        chain::readTokenUri(collection, readStandard, id, withChain(chainId, endpoints)));
  } catch (const std::exception&) {
    detail.tokenUri.reset();
  }
  if (detail.tokenUri) detail.metadata = chain::readNftMetadata(*detail.tokenUri);
  return detail;
}

// Stored lists are not touched. Afterwards the next token discovery queries the indexer without
// waiting for the interval, and ERC-1155 items have no candidate ids until a collection discovery
// supplies them again.
void clearTrackedAssetCaches() {
  Caches& cache = caches();
  std::lock_guard lock(cache.mutex);
  cache.lastTokenDiscovery.clear();
  cache.indexedTokenIds.clear();
}

}  // namespace taloxen::wallet
