/*
 * Keeps the list of known chains in one process-wide registry, seeded with the built-in networks
 * and extended by custom ones from the local store. Changes go through registerChain and
 * unregisterChain, which update the map under its mutex and call the listeners after releasing it.
 * The functions that add, remove or override a network also rewrite the stored record and then
 * announce a wallet change, and new RPC URLs are first asked for their chain id. Lookups hand out
 * copies, and several of them replace an unknown id with the development network. Custom networks
 * are visible only after loadCustomNetworks has run.
 */
#include "core/chain/network_registry.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "core/chain/http_transport.h"
#include "core/chain/public_env.h"
#include "core/common/errors.h"
#include "core/common/js_number.h"
#include "core/common/wallet_change.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::chain {

using common::Json;
using common::OrderedJson;
using common::UserError;

namespace {

using Clock = std::chrono::steady_clock;

// Gatekeeper for chain ids that arrive as numbers or text. The finite and range tests come before
// the cast, because casting a double that does not fit the integer type is undefined. 5.0 gives 5,
// while 0, 5.5 and NaN give nothing.
std::optional<protocol::ChainId> chainIdFromNumber(double value) {
  if (!std::isfinite(value) || value < 1 || value > static_cast<double>(protocol::MAX_CHAIN_ID) ||
      std::floor(value) != value) {
    return std::nullopt;
  }
  return static_cast<protocol::ChainId>(value);
}

// Missing, of another type and empty are all treated alike, so callers need to test only for
// presence.
std::optional<std::string> nonEmptyString(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Only a real JSON boolean counts; 1 or "true" is taken as not given, which leaves the default to
// registerChain.
std::optional<bool> optionalBool(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string trim(std::string_view text) {
  // Taking the character as unsigned matters: std::isspace is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A URL must parse and use http or https; label names the field in the message.
void validateHttpUrl(const std::string& url, const std::string& label) {
  // Leading and trailing blanks are ignored by URL parsing, as in a browser.
  std::string text = trim(url);
  CURLU* handle = curl_url();
  if (handle == nullptr) throw std::bad_alloc();
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0);
  // Copied before curl frees its own buffer. After a failed parse scheme is still null and the
  // copy is empty. Both curl objects are released before the checks that throw.
  std::string schemeText = scheme ? scheme : "";
  curl_free(scheme);
  curl_url_cleanup(handle);
  if (rc != CURLUE_OK || text.empty()) throw UserError(label + " must be a valid URL.");
  std::transform(schemeText.begin(), schemeText.end(), schemeText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (schemeText != "http" && schemeText != "https") {
    throw UserError(label + " must use http or https.");
  }
}

// Throws on the first failing check and changes nothing. The id is tested again although
// customNetworkInputFromJson did so, because inputs are also built directly in code.
void validateInput(const CustomNetworkInput& input) {
  if (input.chainId < 1 || input.chainId > protocol::MAX_CHAIN_ID) {
    throw UserError("Chain id must be a positive integer.");
  }
  validateHttpUrl(input.rpcUrl, "RPC URL");
  if (input.explorerUrl) validateHttpUrl(*input.explorerUrl, "Explorer URL");
  if (input.indexerUrl) validateHttpUrl(*input.indexerUrl, "Indexer URL");
}

// A "0x" JSON-RPC quantity as a number; nothing when malformed or too large.
std::optional<std::uint64_t> parseQuantity(const std::string& text) {
  // At most 18 characters means "0x" plus 16 hex digits, exactly what 64 bits hold, so the loop
  // cannot overflow. At least 3 rules out a bare "0x".
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    // For "0x1F" the digits are 1 and then 'f' - 'a' + 10 = 15, so value runs 0, 1, 1 * 16 + 15 =
    // 31.
    int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// The error member's message when it has one.
std::optional<std::string> rpcErrorMessage(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  return nonEmptyString(*error, "message");
}

// An "error": null beside a result is no error. Any other value is one, even when rpcErrorMessage
// finds no text in it.
bool hasRpcError(const Json& body) {
  if (!body.is_object()) return false;
  auto error = body.find("error");
  return error != body.end() && !error->is_null();
}

// The pointer refers into body, so body must outlive it and stay unchanged while it is used. Null
// covers a missing result as well as one that is not text.
const Json* stringResult(const Json& body) {
  if (!body.is_object()) return nullptr;
  auto result = body.find("result");
  return result != body.end() && result->is_string() ? &*result : nullptr;
}

// Measured on the steady clock, so adjusting the system time during a request cannot distort the
// latency.
std::int64_t elapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---- Registry state ----

ChainDefinition definitionFromProfile(const protocol::NetworkProfile& profile) {
  // Profile lists may hold empty strings; the first usable URL is taken, or nothing when there is
  // none.
  auto firstNonEmpty = [](const std::vector<std::string>& urls) -> std::optional<std::string> {
    for (const auto& url : urls) {
      if (!url.empty()) return url;
    }
    return std::nullopt;
  };
  ChainDefinition definition;
  definition.chainId = profile.chainId;
  definition.name = profile.name;
  definition.rpcUrl =
      firstNonEmpty(profile.rpcUrls).value_or(protocol::TALOXEN_DEVNET_NODE_RPC_URL);
  definition.nativeCurrency = profile.nativeCurrency;
  definition.explorerUrl = firstNonEmpty(profile.blockExplorerUrls);
  definition.faucetUrl = firstNonEmpty(profile.faucetUrls);
  // The relayer starts out as the faucet's URL; createBuiltInDefinitions then sets its own for
  // each built-in network.
  definition.pqRelayerUrl = definition.faucetUrl;
  definition.taloxen = true;
  definition.builtIn = true;
  definition.launched = true;
  definition.testnet = profile.chainId != protocol::TALOXEN_MAINNET_CHAIN_ID;
  return definition;
}

// The protocol profiles supply the id and the currency; names and most service URLs are then set
// here. For testnet and mainnet an explorer listed in the profile wins, and the constant is used
// only when there is none.
std::vector<ChainDefinition> createBuiltInDefinitions() {
  ChainDefinition devnet = definitionFromProfile(protocol::taloxenDevnetNetwork());
  devnet.name = "Taloxen Devnet";
  devnet.rpcUrl = protocol::TALOXEN_DEVNET_RPC_URL;
  devnet.explorerUrl = protocol::TALOXEN_DEVNET_EXPLORER_URL;
  devnet.faucetUrl = protocol::TALOXEN_DEVNET_FAUCET_URL;
  devnet.pqRelayerUrl = protocol::TALOXEN_DEVNET_PQ_RELAYER_URL;
  devnet.indexerUrl = protocol::TALOXEN_DEVNET_INDEXER_URL;
  devnet.testnet = true;

  ChainDefinition testnet = definitionFromProfile(protocol::taloxenTestnetNetwork());
  testnet.name = "Taloxen Testnet";
  testnet.rpcUrl = protocol::TALOXEN_TESTNET_RPC_URL;
  testnet.explorerUrl = testnet.explorerUrl.value_or(protocol::TALOXEN_TESTNET_EXPLORER_URL);
  testnet.faucetUrl = protocol::TALOXEN_TESTNET_FAUCET_URL;
  testnet.pqRelayerUrl = protocol::TALOXEN_TESTNET_PQ_RELAYER_URL;
  testnet.indexerUrl = protocol::TALOXEN_TESTNET_ORIGIN + "/api/indexer";
  testnet.testnet = true;

  ChainDefinition mainnet = definitionFromProfile(protocol::taloxenMainnetNetwork());
  mainnet.name = "Taloxen";
  mainnet.rpcUrl = protocol::TALOXEN_MAINNET_RPC_URL;
  mainnet.explorerUrl = mainnet.explorerUrl.value_or(protocol::TALOXEN_MAINNET_EXPLORER_URL);
  // Drops any faucet the profile lists. The relayer was copied from the faucet earlier, so it
  // needs its own value below.
  mainnet.faucetUrl = std::nullopt;
  mainnet.pqRelayerUrl = protocol::TALOXEN_MAINNET_PQ_RELAYER_URL;
  mainnet.indexerUrl = protocol::TALOXEN_MAINNET_INDEXER_URL;
  mainnet.testnet = false;

  return {devnet, testnet, mainnet};
}

// Built once on first use and never changed, so it can be read without the registry mutex, and
// pointers into it stay valid while the program runs.
const std::vector<ChainDefinition>& originalBuiltIns() {
  static const std::vector<ChainDefinition> definitions = createBuiltInDefinitions();
  return definitions;
}

// Decides whether an id is built in by the originals, not by the live map. Null means it is not.
const ChainDefinition* originalBuiltIn(protocol::ChainId chainId) {
  for (const auto& definition : originalBuiltIns()) {
    if (definition.chainId == chainId) return &definition;
  }
  return nullptr;
}

// The state behind all registry functions. The mutex guards every member and is not recursive, so
// code holding it must not call getChainDefinition, registerChain or a listener that may come back
// here.
struct Registry {
  std::mutex mutex;
  std::map<protocol::ChainId, ChainDefinition> chains;
  // Set once the stored networks have been applied, so loading them again does nothing until
  // resetChainRegistry clears it.
  bool customNetworksLoaded = false;
  std::uint64_t nextListenerId = 1;
  // Shared ownership lets notifyRegistryListeners keep a listener alive while calling it, even if
  // its subscription ends in the meantime.
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> listeners;
  // Descriptors already handed out, keyed by the values chainConfig joins into a text. Entries for
  // former URLs or names stay until the registry is reset.
  std::map<std::string, std::shared_ptr<const protocol::ChainDescriptor>> descriptors;

  Registry() { resetChains(); }
  // Takes no lock itself: the constructor runs before anyone else can see the object, and
  // resetChainRegistry already holds the mutex.
  void resetChains() {
    chains.clear();
    for (const auto& definition : originalBuiltIns()) chains[definition.chainId] = definition;
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

void notifyRegistryListeners() {
  // The listeners are copied under the lock and called without it, so they may read the registry
  // or unsubscribe without a deadlock. One that unsubscribes after the copy can still be called
  // this once.
  std::vector<std::shared_ptr<std::function<void()>>> current;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [id, listener] : r.listeners) current.push_back(listener);
  }
  for (const auto& listener : current) {
    try {
      (*listener)();
    } catch (...) {
      // One failing listener must not stop the others or the change itself.
    }
  }
}

// Read-modify-write of the stored networks record is serialised here.
std::mutex& storeMutex() {
  static std::mutex mutex;
  return mutex;
}

void writeStoredNetworks(const StoredNetworks& stored) {
  OrderedJson record;
  // readStoredNetworks accepts this number only and treats any other record as empty, so both
  // places must change together.
  record["version"] = 1;
  record["custom"] = stored.custom;
  record["rpcOverrides"] = stored.rpcOverrides;
  store::localStore().setItem(store::CUSTOM_NETWORKS_KEY, common::jsonStringify(record));
}

// Compares by number and needs a numeric chainId, just as customNetworkInputFromJson does.
// Malformed entries match no id.
bool sameChainId(const OrderedJson& entry, protocol::ChainId chainId) {
  if (!entry.is_object()) return false;
  auto it = entry.find("chainId");
  if (it == entry.end() || !it->is_number()) return false;
  auto value = chainIdFromNumber(it->get<double>());
  return value && *value == chainId;
}

// Drops every entry with this id, duplicates included, and keeps the others in their order, even
// those that cannot be read as a network.
void removeCustomEntries(OrderedJson& custom, protocol::ChainId chainId) {
  OrderedJson kept = OrderedJson::array();
  for (const auto& entry : custom) {
    if (!sameChainId(entry, chainId)) kept.push_back(entry);
  }
  custom = std::move(kept);
}

// Guards against saving an RPC URL under the wrong network, where reads and transactions would
// reach another chain than the one shown.
void requireReportedChainId(protocol::ChainId reported, protocol::ChainId requested) {
  if (reported != requested) {
    throw UserError("The RPC reports chain id " + std::to_string(reported) + ", not " +
                    std::to_string(requested) + ".");
  }
}

}  // namespace

// ---- Records ----

OrderedJson toJson(const ChainDefinition& definition) {
  OrderedJson json;
  json["chainId"] = definition.chainId;
  json["name"] = definition.name;
  json["rpcUrl"] = definition.rpcUrl;
  json["nativeCurrency"] = toJson(definition.nativeCurrency);
  // Absent URLs are left out, not written as null, so readers must test whether the member exists.
  if (definition.explorerUrl) json["explorerUrl"] = *definition.explorerUrl;
  if (definition.indexerUrl) json["indexerUrl"] = *definition.indexerUrl;
  if (definition.faucetUrl) json["faucetUrl"] = *definition.faucetUrl;
  if (definition.pqRelayerUrl) json["pqRelayerUrl"] = *definition.pqRelayerUrl;
  json["taloxen"] = definition.taloxen;
  json["builtIn"] = definition.builtIn;
  json["launched"] = definition.launched;
  json["testnet"] = definition.testnet;
  return json;
}

// Only the chain id is mandatory here, and it must be a JSON number; text is refused, unlike in
// parseChainId. Other members of the wrong type are skipped, and a missing rpcUrl is caught later
// by the URL check.
CustomNetworkInput customNetworkInputFromJson(const Json& json) {
  if (!json.is_object()) throw UserError("Chain id must be a positive integer.");
  CustomNetworkInput input;
  auto chainId = json.find("chainId");
  std::optional<protocol::ChainId> id;
  if (chainId != json.end() && chainId->is_number()) id = chainIdFromNumber(chainId->get<double>());
  if (!id) throw UserError("Chain id must be a positive integer.");
  input.chainId = *id;
  if (auto it = json.find("name"); it != json.end() && it->is_string()) input.name = *it;
  if (auto it = json.find("rpcUrl"); it != json.end() && it->is_string()) input.rpcUrl = *it;
  if (auto it = json.find("nativeCurrency"); it != json.end() && it->is_object()) {
    CustomNetworkCurrency currency;
    if (auto name = it->find("name"); name != it->end() && name->is_string()) currency.name = *name;
    if (auto symbol = it->find("symbol"); symbol != it->end() && symbol->is_string()) {
      currency.symbol = *symbol;
    }
    if (auto decimals = it->find("decimals"); decimals != it->end() && decimals->is_number()) {
      double value = decimals->get<double>();
      // Whole numbers from 0 to 255 only, tested before the cast. Anything else leaves decimals
      // unset, and registerChain then uses 18.
      if (std::isfinite(value) && std::floor(value) == value && value >= 0 && value <= 255) {
        currency.decimals = static_cast<int>(value);
      }
    }
    input.nativeCurrency = currency;
  }
  input.explorerUrl = nonEmptyString(json, "explorerUrl");
  input.indexerUrl = nonEmptyString(json, "indexerUrl");
  input.faucetUrl = nonEmptyString(json, "faucetUrl");
  input.pqRelayerUrl = nonEmptyString(json, "pqRelayerUrl");
  input.taloxen = optionalBool(json, "taloxen");
  input.testnet = optionalBool(json, "testnet");
  return input;
}

// Writes the same member names customNetworkInputFromJson reads, since this is the form kept in
// the store. Only what the user gave is written, so defaults are worked out again at each load.
OrderedJson toJson(const CustomNetworkInput& input) {
  OrderedJson json;
  json["chainId"] = input.chainId;
  json["name"] = input.name;
  json["rpcUrl"] = input.rpcUrl;
  if (input.nativeCurrency) {
    OrderedJson currency = OrderedJson::object();
    if (input.nativeCurrency->name) currency["name"] = *input.nativeCurrency->name;
    if (input.nativeCurrency->symbol) currency["symbol"] = *input.nativeCurrency->symbol;
    if (input.nativeCurrency->decimals) currency["decimals"] = *input.nativeCurrency->decimals;
    json["nativeCurrency"] = currency;
  }
  if (input.explorerUrl) json["explorerUrl"] = *input.explorerUrl;
  if (input.indexerUrl) json["indexerUrl"] = *input.indexerUrl;
  if (input.faucetUrl) json["faucetUrl"] = *input.faucetUrl;
  if (input.pqRelayerUrl) json["pqRelayerUrl"] = *input.pqRelayerUrl;
  if (input.taloxen) json["taloxen"] = *input.taloxen;
  if (input.testnet) json["testnet"] = *input.testnet;
  return json;
}

// Numbers and numeric text end in the same range check; booleans, null, arrays and objects are no
// chain id.
std::optional<protocol::ChainId> parseChainId(const Json& value) {
  if (value.is_number()) return chainIdFromNumber(value.get<double>());
  if (value.is_string()) return chainIdFromNumber(common::jsNumber(value.get<std::string>()));
  return std::nullopt;
}

OrderedJson toJson(const NetworkProbe& probe) {
  return {{"chainId", probe.chainId}, {"latencyMs", probe.latencyMs}};
}

// ok decides the shape: a success carries block number and latency, a failure only the error text.
OrderedJson toJson(const NetworkHealth& health) {
  if (health.ok) {
    return {{"ok", true}, {"blockNumber", health.blockNumber}, {"latencyMs", health.latencyMs}};
  }
  return {{"ok", false}, {"error", health.error}};
}

// ---- Registry ----

std::optional<ChainDefinition> getChainDefinition(protocol::ChainId chainId) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.chains.find(chainId);
  if (it == r.chains.end()) return std::nullopt;
  // Returns a copy, so the caller can use it after the lock is gone and later changes do not reach
  // it.
  return it->second;
}

std::optional<ChainDefinition> getChainDefinition(const Json& chainId) {
  auto id = parseChainId(chainId);
  if (!id) return std::nullopt;
  return getChainDefinition(*id);
}

bool isKnownChainId(protocol::ChainId chainId) {
  return getChainDefinition(chainId).has_value();
}

std::vector<ChainDefinition> listChains() {
  // Built-in networks come first whatever their ids: with built-ins 7 and 30 and customs 5 and 12,
  // the result is 7, 30, 5, 12.
  std::vector<ChainDefinition> builtIn, custom;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The map is ordered by chain id, so each group comes out ascending.
    for (const auto& [id, definition] : r.chains) {
      (definition.builtIn ? builtIn : custom).push_back(definition);
    }
  }
  builtIn.insert(builtIn.end(), custom.begin(), custom.end());
  return builtIn;
}

std::vector<ChainDefinition> listNetworks() {
  return listChains();
}
std::vector<ChainDefinition> selectableChains() {
  return listChains();
}

std::vector<ChainDefinition> builtInChainDefinitions() {
  return originalBuiltIns();
}

// Changes the registry in memory only; saving is left to the callers. An invalid input throws
// before anything is touched. An existing custom chain with the same id is replaced as a whole.
ChainDefinition registerChain(const CustomNetworkInput& input) {
  validateInput(input);
  ChainDefinition stored;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto existing = r.chains.find(input.chainId);
    // For a built-in chain only the RPC URL is taken and the rest of the input is ignored. This is
    // how loadCustomNetworks and setBuiltInRpcOverride apply an override.
    if (existing != r.chains.end() && existing->second.builtIn) {
      existing->second.rpcUrl = input.rpcUrl;
      stored = existing->second;
    } else {
      ChainDefinition definition;
      definition.chainId = input.chainId;
      // A blank name is replaced by one made from the id, such as "Chain 77".
      std::string name = trim(input.name);
      definition.name = name.empty() ? "Chain " + std::to_string(input.chainId) : name;
      definition.rpcUrl = input.rpcUrl;
      CustomNetworkCurrency currency = input.nativeCurrency.value_or(CustomNetworkCurrency{});
      // Treats an empty text like a missing one, so the defaults below apply to both.
      auto given = [](const std::optional<std::string>& text) {
        return text && !text->empty() ? text : std::nullopt;
      };
      // The currency name falls back to the symbol and then to Ether. A symbol of "ABC" alone
      // gives ABC for both; no currency at all gives Ether, ETH and 18 decimals.
      definition.nativeCurrency.name =
          given(currency.name).value_or(given(currency.symbol).value_or("Ether"));
      definition.nativeCurrency.symbol = given(currency.symbol).value_or("ETH");
      definition.nativeCurrency.decimals = currency.decimals.value_or(18);
      definition.explorerUrl = input.explorerUrl;
      definition.indexerUrl = input.indexerUrl;
      definition.faucetUrl = input.faucetUrl;
      definition.pqRelayerUrl = input.pqRelayerUrl;
      // Unless the input says otherwise, a custom chain counts as a test network and not as a
      // Taloxen one.
      definition.taloxen = input.taloxen.value_or(false);
      definition.builtIn = false;
      definition.launched = true;
      definition.testnet = input.testnet.value_or(true);
      r.chains[input.chainId] = definition;
      stored = definition;
    }
  }
  // Called after the block above has released the mutex, because notifyRegistryListeners takes it
  // again.
  notifyRegistryListeners();
  return stored;
}

// A built-in chain is never removed but put back to its original definition, which also undoes
// redirected service URLs. A custom chain is erased. An unknown id returns early and notifies
// nobody.
void unregisterChain(protocol::ChainId chainId) {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto existing = r.chains.find(chainId);
    if (existing == r.chains.end()) return;
    if (const ChainDefinition* original = originalBuiltIn(chainId)) {
      existing->second = *original;
    } else {
      r.chains.erase(existing);
    }
  }
  notifyRegistryListeners();
}

common::Subscription onChainRegistryChange(std::function<void()> listener) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::uint64_t id = r.nextListenerId++;
  r.listeners[id] = std::make_shared<std::function<void()>>(std::move(listener));
  // The subscription holds just the id, and ending it erases the listener. It locks the registry
  // mutex, so it must not be ended while that mutex is held.
  return common::Subscription([id] {
    auto& all = registry();
    std::lock_guard inner(all.mutex);
    all.listeners.erase(id);
  });
}

protocol::ChainId supportedChainId(std::optional<protocol::ChainId> chainId) {
  if (chainId && isKnownChainId(*chainId)) return *chainId;
  return protocol::TALOXEN_DEVNET_CHAIN_ID;
}

// Stricter than supportedChainId: a missing id still gets the development network, but a given one
// that is not registered throws instead of being replaced silently.
protocol::ChainId requireRegisteredChainId(std::optional<protocol::ChainId> chainId) {
  if (!chainId) return supportedChainId(std::nullopt);
  if (!isKnownChainId(*chainId)) {
    throw UserError("Chain ID " + std::to_string(*chainId) + " is not a registered network.");
  }
  return *chainId;
}

// Text that does not give a whole number in range becomes nothing and so ends at the development
// network.
protocol::ChainId supportedChainId(std::string_view decimalText) {
  return supportedChainId(chainIdFromNumber(common::jsNumber(decimalText)));
}

protocol::NetworkProfile taloxenNetworkConfig(protocol::ChainId chainId) {
  protocol::ChainId id = supportedChainId(chainId);
  if (const protocol::NetworkProfile* profile = protocol::getTaloxenNetworkByChainId(id))
    return *profile;
  ChainDefinition definition = *getChainDefinition(id);
  // The testnet profile serves as a template for chains without a profile of their own. Fields not
  // overwritten below keep the testnet's values.
  protocol::NetworkProfile profile = protocol::taloxenTestnetNetwork();
  profile.chainId = id;
  profile.networkId = id;
  profile.name = definition.name;
  std::string slug;
  // inRun is true while inside a stretch of other characters, so each stretch gives one dash: "My
  // Chain 2!" becomes "my-chain-2-".
  bool inRun = false;
  for (unsigned char c : definition.name) {
    char lower = static_cast<char>(std::tolower(c));
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      slug += lower;
      inRun = false;
    } else if (!inRun) {
      slug += '-';
      inRun = true;
    }
  }
  profile.shortName = slug;
  profile.rpcUrls = {definition.rpcUrl};
  // Cleared first, so a chain without a faucet or explorer does not inherit the testnet's.
  profile.faucetUrls.clear();
  if (definition.faucetUrl) profile.faucetUrls.push_back(*definition.faucetUrl);
  profile.blockExplorerUrls.clear();
  if (definition.explorerUrl) profile.blockExplorerUrls.push_back(*definition.explorerUrl);
  profile.nativeCurrency = definition.nativeCurrency;
  return profile;
}

// Chains whose key is the same share one descriptor, so repeated calls return the same pointer.
std::shared_ptr<const protocol::ChainDescriptor> chainConfig(protocol::ChainId chainId) {
  // Looked up before the mutex is taken, because getChainDefinition locks it as well.
  auto definition = getChainDefinition(chainId);
  if (!definition) throw UserError("Unsupported chain ID " + std::to_string(chainId));
  // The RPC URL is part of the key, so after an override the next call misses the cache and builds
  // a new descriptor, while holders of the old one keep it unchanged.
  std::string key = std::to_string(definition->chainId) + ":" + definition->rpcUrl + ":" +
                    definition->explorerUrl.value_or("") + ":" + definition->name;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto cached = r.descriptors.find(key);
  if (cached != r.descriptors.end()) return cached->second;
  auto descriptor = std::make_shared<protocol::ChainDescriptor>();
  descriptor->id = definition->chainId;
  descriptor->name = definition->name;
  descriptor->nativeCurrency = definition->nativeCurrency;
  descriptor->rpcUrl = definition->rpcUrl;
  if (definition->explorerUrl) {
    descriptor->blockExplorer = protocol::BlockExplorer{
        definition->taloxen ? "Taloxen Explorer" : "Explorer", *definition->explorerUrl};
  }
  descriptor->testnet = definition->testnet;
  r.descriptors.emplace(key, descriptor);
  return descriptor;
}

bool isTaloxenNetwork(protocol::ChainId chainId) {
  auto definition = getChainDefinition(chainId);
  return definition && definition->taloxen;
}

// Compares the id alone; unlike isTaloxenNetwork it does not consult the registry.
bool isTaloxenDevnet(protocol::ChainId chainId) {
  return chainId == protocol::TALOXEN_DEVNET_CHAIN_ID;
}

std::string chainName(protocol::ChainId chainId) {
  auto definition = getChainDefinition(chainId);
  return definition ? definition->name : "Chain " + std::to_string(chainId);
}

std::string defaultTaloxenRpcUrl(protocol::ChainId chainId) {
  // The id is resolved first, so an unknown chain gets the development network's entry. The
  // functions below do the same.
  auto definition = getChainDefinition(supportedChainId(chainId));
  return definition && !definition->rpcUrl.empty() ? definition->rpcUrl
                                                   : protocol::TALOXEN_DEVNET_RPC_URL;
}

std::string defaultTaloxenFaucetUrl(protocol::ChainId chainId) {
  auto definition = getChainDefinition(supportedChainId(chainId));
  if (definition && definition->faucetUrl) return *definition->faucetUrl;
  return protocol::TALOXEN_DEVNET_FAUCET_URL;
}

// Tries the chain's relayer, then its faucet, which may serve both roles, and only then the
// development relayer.
std::string defaultTaloxenPQRelayerUrl(protocol::ChainId chainId) {
  auto definition = getChainDefinition(supportedChainId(chainId));
  if (definition && definition->pqRelayerUrl) return *definition->pqRelayerUrl;
  if (definition && definition->faucetUrl) return *definition->faucetUrl;
  return protocol::TALOXEN_DEVNET_PQ_RELAYER_URL;
}

std::string defaultTaloxenIndexerUrl(protocol::ChainId chainId) {
  auto definition = getChainDefinition(supportedChainId(chainId));
  if (definition && definition->indexerUrl) return *definition->indexerUrl;
  return protocol::TALOXEN_DEVNET_INDEXER_URL;
}

protocol::ChainId configuredTaloxenChainId() {
  auto configured = readPublicEnv(EXPO_PUBLIC_TALOXEN_CHAIN_ID);
  if (!configured) return supportedChainId(protocol::TALOXEN_DEFAULT_CHAIN_ID);
  // Naming string_view picks the overload that parses decimal text.
  return supportedChainId(std::string_view(*configured));
}

// ---- Selected network ----

std::optional<protocol::ChainId> getSelectedChainId() {
  auto stored = store::localStore().getItem(store::SELECTED_NETWORK_KEY);
  if (!stored) return std::nullopt;
  auto id = chainIdFromNumber(common::jsNumber(*stored));
  if (!id || !isKnownChainId(*id)) return std::nullopt;
  return id;
}

// Only stores the id, as decimal text that getSelectedChainId parses back. It notifies nobody; the
// set_selected_chain_id command announces the change.
void setSelectedChainId(protocol::ChainId chainId) {
  store::localStore().setItem(store::SELECTED_NETWORK_KEY, std::to_string(chainId));
}

// ---- Probes ----

protocol::ChainId probeRpcChainId(const std::string& url, std::chrono::milliseconds timeout) {
  // Checked first, so a malformed URL gets a clear message and no request is sent.
  validateHttpUrl(url, "RPC URL");
  HttpResponse response =
      postJsonRpc(url, "eth_chainId", Json::array(), HttpOptions::withTimeout(timeout));
  if (!response.ok()) throw UserError("RPC answered HTTP " + std::to_string(response.status));
  Json body = parseJsonBody(response);
  const Json* result = stringResult(body);
  // An error member wins even if a result is present. The node's own message is shown when there
  // is one, otherwise the general text.
  if (hasRpcError(body) || result == nullptr) {
    throw UserError(rpcErrorMessage(body).value_or("RPC did not return a chain id"));
  }
  auto chainId = parseQuantity(result->get<std::string>());
  // parseQuantity accepts anything that fits 64 bits, so the upper limit for chain ids needs its
  // own test.
  if (!chainId || *chainId > protocol::MAX_CHAIN_ID)
    throw UserError("RPC did not return a chain id");
  return *chainId;
}

NetworkProbe probeNetwork(const std::string& url) {
  // The latency spans the whole probe, including URL check and parsing. A failing probe throws, so
  // a NetworkProbe exists only for a node that answered.
  auto start = Clock::now();
  protocol::ChainId chainId = probeRpcChainId(url);
  return NetworkProbe{chainId, elapsedMs(start)};
}

// Reports failures inside the result instead of throwing, unlike the probes, so a caller can show
// the state of a node without catching anything.
NetworkHealth checkNetworkHealth(const ChainDefinition& definition,
                                 std::chrono::milliseconds timeout) {
  NetworkHealth health;
  try {
    auto start = Clock::now();
    HttpResponse response = postJsonRpc(definition.rpcUrl, "eth_blockNumber", Json::array(),
                                        HttpOptions::withTimeout(timeout));
    Json body = parseJsonBody(response);
    if (const Json* result = stringResult(body)) {
      auto blockNumber = parseQuantity(result->get<std::string>());
      if (!blockNumber) {
        health.error = "RPC returned an invalid block number";
        return health;
      }
      health.ok = true;
      health.blockNumber = *blockNumber;
      health.latencyMs = elapsedMs(start);
      return health;
    }
    // Without a text result the node's own message comes first, then the status, for example "HTTP
    // 502".
    health.error = rpcErrorMessage(body).value_or("HTTP " + std::to_string(response.status));
  } catch (const std::exception& error) {
    // An exception with an empty message would leave the error blank, so it gets a general word.
    health.error = *error.what() ? error.what() : "unreachable";
  } catch (...) {
    health.error = "unreachable";
  }
  return health;
}

// ---- Custom networks and overrides ----

StoredNetworks readStoredNetworks() {
  StoredNetworks stored;
  std::optional<std::string> text;
  try {
    text = store::localStore().getItem(store::CUSTOM_NETWORKS_KEY);
  } catch (const std::exception&) {
    return stored;
  }
  if (!text) return stored;
  // The last argument turns parse exceptions off; broken text comes back as a discarded value,
  // which the next line catches.
  OrderedJson record = OrderedJson::parse(*text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return stored;
  auto version = record.find("version");
  if (version == record.end() || !version->is_number() || version->get<double>() != 1) {
    return stored;
  }
  if (auto custom = record.find("custom"); custom != record.end() && custom->is_array()) {
    stored.custom = *custom;
  }
  if (auto overrides = record.find("rpcOverrides");
      overrides != record.end() && overrides->is_object()) {
    stored.rpcOverrides = *overrides;
  }
  return stored;
}

// Runs once until the registry is reset. It asks no node, so saved networks return without a
// connection. The mutex is released before registering, because registerChain locks it for every
// entry.
void loadCustomNetworks() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.customNetworksLoaded) return;
  }
  StoredNetworks stored = readStoredNetworks();
  for (const auto& entry : stored.custom) {
    try {
      registerChain(customNetworkInputFromJson(Json::parse(entry.dump())));
    } catch (const std::exception&) {
      // A damaged or no longer valid entry is skipped.
    }
  }
  // Keys are chain ids in decimal text. Overrides for ids that are not built in are passed over,
  // and since they come after the custom entries, an override has the last word on a built-in URL.
  for (const auto& [key, url] : stored.rpcOverrides.items()) {
    auto chainId = chainIdFromNumber(common::jsNumber(key));
    if (!chainId || originalBuiltIn(*chainId) == nullptr || !url.is_string()) continue;
    try {
      CustomNetworkInput input;
      input.chainId = *chainId;
      input.name = originalBuiltIn(*chainId)->name;
      input.rpcUrl = url.get<std::string>();
      registerChain(input);
    } catch (const std::exception&) {
    }
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Set last, after all entries have been tried.
  r.customNetworksLoaded = true;
}

// The node must answer with the requested id before anything changes, so a failed probe or a
// mismatch leaves both registry and store as they were. Adding an id that is already custom
// replaces it.
ChainDefinition addCustomNetwork(const CustomNetworkInput& input) {
  protocol::ChainId reported = probeRpcChainId(input.rpcUrl);
  requireReportedChainId(reported, input.chainId);
  if (originalBuiltIn(input.chainId) != nullptr) {
    throw UserError("Chain id " + std::to_string(input.chainId) +
                    " is a built-in Taloxen network. Edit its RPC URL instead.");
  }
  ChainDefinition definition = registerChain(input);
  {
    // One lock spans reading and writing, or two changes at once could each save a record lacking
    // the other's. Removing before appending keeps one entry per id, with the newest last.
    std::lock_guard lock(storeMutex());
    StoredNetworks stored = readStoredNetworks();
    removeCustomEntries(stored.custom, input.chainId);
    stored.custom.push_back(toJson(input));
    writeStoredNetworks(stored);
  }
  // Sent once registry and store both hold the change and the lock is released, so listeners that
  // read either see the new state.
  common::emitWalletChange();
  return definition;
}

// The store is cleaned even if the chain is not registered, which also clears a saved entry that
// loadCustomNetworks had to skip.
void removeCustomNetwork(protocol::ChainId chainId) {
  if (originalBuiltIn(chainId) != nullptr) throw UserError("Built-in networks cannot be removed.");
  unregisterChain(chainId);
  {
    std::lock_guard lock(storeMutex());
    StoredNetworks stored = readStoredNetworks();
    removeCustomEntries(stored.custom, chainId);
    writeStoredNetworks(stored);
  }
  common::emitWalletChange();
}

ChainDefinition setBuiltInRpcOverride(protocol::ChainId chainId,
                                      const std::optional<std::string>& url) {
  const ChainDefinition* builtIn = originalBuiltIn(chainId);
  if (builtIn == nullptr) throw UserError("Only built-in networks take an RPC override.");
  // A missing and an empty URL both mean "remove the override". Only a new URL is probed, so going
  // back to the original works offline.
  bool setting = url && !url->empty();
  if (setting) requireReportedChainId(probeRpcChainId(*url), chainId);
  {
    std::lock_guard lock(storeMutex());
    StoredNetworks stored = readStoredNetworks();
    if (setting) {
      stored.rpcOverrides[std::to_string(chainId)] = *url;
    } else {
      // Erasing a key that is not there has no effect, so clearing twice is harmless.
      stored.rpcOverrides.erase(std::to_string(chainId));
    }
    writeStoredNetworks(stored);
  }
  if (setting) {
    // Only id and URL matter here, since registerChain keeps everything else of a built-in chain.
    CustomNetworkInput input;
    input.chainId = chainId;
    input.name = builtIn->name;
    input.rpcUrl = *url;
    registerChain(input);
  } else {
    // Restores the built-in RPC URL.
    unregisterChain(chainId);
  }
  common::emitWalletChange();
  // Always filled, because a built-in id is never erased from the registry, only restored.
  return *getChainDefinition(chainId);
}

// Answers from the store, not the registry, so it can tell a user's override from the original
// URL.
std::optional<std::string> builtInRpcOverride(protocol::ChainId chainId) {
  StoredNetworks stored = readStoredNetworks();
  auto it = stored.rpcOverrides.find(std::to_string(chainId));
  if (it == stored.rpcOverrides.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Goes back to the state before loadCustomNetworks, which will read the store again when next
// called. Listeners stay subscribed but are not told, and the stored record is untouched.
void resetChainRegistry() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.resetChains();
  r.customNetworksLoaded = false;
  r.descriptors.clear();
}

// Changes only the live entry of a built-in chain and ignores other ids. Nothing is saved or
// announced, and unregisterChain or resetChainRegistry brings the original URLs back.
void redirectBuiltInServicesForTesting(protocol::ChainId chainId, const std::string& serviceUrl) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto existing = r.chains.find(chainId);
  if (existing == r.chains.end() || !existing->second.builtIn) return;
  existing->second.faucetUrl = serviceUrl;
  existing->second.pqRelayerUrl = serviceUrl;
}

}  // namespace taloxen::chain
