/*
 * Builds the JSON that the settings screens read and carries out the wallet wipe. Both summaries
 * are assembled afresh on each call from the chain registry, the public environment and the
 * deployment settings, and RPC and indexer URLs pass through displayUrl before they leave. The
 * wipe runs in a fixed order: profiles and accounts, then the vault, the local store, the
 * in-memory state, the change announcement and last the registered steps. An error on the way
 * leaves the later stages undone, so a retry starts again from the top.
 */
#include "core/wallet/settings_commands.h"

#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/common/deployment_settings.h"
#include "core/common/listener_set.h"
#include "core/common/wallet_change.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/wallet/security_centre.h"
#include "core/wallet/update_check.h"

namespace taloxen::wallet {

namespace {

using bridge::Json;
using protocol::ChainId;

bool carriesCredentials(std::string_view url) {
  std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  std::size_t start = separator + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority =
      url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  return authority.find('@') != std::string_view::npos ||
         url.find('?', start) != std::string_view::npos;
}

// An empty value counts as unset, so a variable defined as "" still yields the fallback. The
// fallback must not be null, since it goes straight into a std::string.
std::string orDefault(const std::optional<std::string>& value, const char* fallback) {
  return value && !value->empty() ? *value : std::string(fallback);
}

Json networksOverview() {
  // With no network selected the configured Taloxen chain stands in, so its row, if listed, is the
  // active one.
  auto selected = chain::getSelectedChainId().value_or(chain::configuredTaloxenChainId());
  Json list = Json::array();
  for (const auto& definition : chain::listNetworks()) {
    // The override lookup is skipped for networks that are not built in, so their rows report
    // false.
    bool hasOverride =
        definition.builtIn && chain::builtInRpcOverride(definition.chainId).has_value();
    list.push_back({{"chainId", definition.chainId},
                    {"name", definition.name},
                    {"symbol", definition.nativeCurrency.symbol},
                    {"rpcUrl", displayUrl(definition.rpcUrl)},
                    // The editor starts from the full URL only when showing it is safe.
                    {"rpcUrlEditable", !carriesCredentials(definition.rpcUrl)},
                    {"builtIn", definition.builtIn},
                    {"taloxen", definition.taloxen},
                    {"launched", definition.launched},
                    {"active", definition.chainId == selected},
                    {"override", hasOverride}});
  }
  return list;
}

// The length check keeps head and tail from overlapping and size() - tail from wrapping below
// zero. With head 10 and tail 4, a 42-character address becomes its first 10 characters, the
// joiner and its last 4, while 14 characters or fewer come back whole.
std::string shortened(const std::string& address, std::size_t head, std::size_t tail,
                      const char* joiner) {
  if (address.size() <= head + tail) return address;
  return address.substr(0, head) + joiner + address.substr(address.size() - tail);
}

// A chain definition can be absent, so each value read from one has a substitute such as "TLX" or
// "Default". Readers of rpcUrl and the explorer fields must therefore expect plain words in place
// of a URL.
Json settingsOverview() {
  ChainId configured = chain::configuredTaloxenChainId();
  ChainId current = chain::getSelectedChainId().value_or(configured);
  auto definition = chain::getChainDefinition(current);
  auto mainnet = chain::getChainDefinition(protocol::TALOXEN_MAINNET_CHAIN_ID);
  auto testnet = chain::getChainDefinition(protocol::TALOXEN_TESTNET_CHAIN_ID);
  // The string behind c_str() lives until the end of this statement and orDefault copies it before
  // then; keeping the pointer in a variable of its own could leave it dangling.
  std::string indexer = orDefault(chain::readPublicEnv(chain::EXPO_PUBLIC_TALOXEN_INDEXER_URL),
                                  chain::defaultTaloxenIndexerUrl(current).c_str());
  // Tries the current network's explorer first, then the mainnet's, then the fixed text.
  std::string explorer =
      definition && definition->explorerUrl && !definition->explorerUrl->empty()
          ? *definition->explorerUrl
          : orDefault(mainnet ? mainnet->explorerUrl : std::nullopt, "Not available yet");
  Json addresses = Json::array();
  for (const auto& entry : protocol::TALOXEN_SYSTEM_ADDRESSES) {
    // Labels are compared exactly, so renaming one in TALOXEN_SYSTEM_ADDRESSES drops its row
    // without an error. Rows follow the order of that table, not of this list.
    static const std::vector<std::pair<std::string, std::string>> shown = {
        {"ML-DSA-65 precompile", "ML-DSA-65"},
        {"SecurityModeRegistry", "Security modes"},
        {"AccountReadinessRegistry", "Readiness"},
        {"TaloxenAccountFactory", "Account factory"}};
    for (const auto& [label, aboutLabel] : shown) {
      if (entry.label != label) continue;
      addresses.push_back({{"label", label},
                           {"aboutLabel", aboutLabel},
                           {"address", entry.address},
                           {"short", shortened(entry.address, 10, 4, "...")}});
    }
  }
  const std::string mainnetSite = common::deploymentOrigin(common::DeploymentNetwork::Mainnet);
  const std::string testnetSite = common::deploymentOrigin(common::DeploymentNetwork::Testnet);
  // Every chain other than the mainnet, custom ones included, gets the testnet site here. It feeds
  // only the bridge link; the privacy and store links stay on the mainnet site.
  const std::string site =
      current == protocol::TALOXEN_MAINNET_CHAIN_ID ? mainnetSite : testnetSite;
  std::string privacy = mainnetSite + "/privacy";
  return {
      {"version", installedWalletVersion()},
      {"chainId", current},
      {"chainName", chain::chainName(current)},
      {"nativeSymbol", definition ? definition->nativeCurrency.symbol : std::string("TLX")},
      {"taloxen", chain::isTaloxenNetwork(current)},
      {"mainnetChainId", protocol::TALOXEN_MAINNET_CHAIN_ID},
      {"mainnetName", mainnet ? mainnet->name : std::string("Taloxen")},
      {"rpcUrl", definition ? displayUrl(definition->rpcUrl) : std::string("Default")},
      {"indexerUrl", displayUrl(indexer)},
      {"explorerUrl", explorer},
      {"testnetExplorerUrl",
       orDefault(testnet ? testnet->explorerUrl : std::nullopt, "Not available yet")},
      {"systemAddresses", addresses},
      {"releasesIndexUrl", releasesIndexUrl()},
      {"privacyUrl", privacy},
      {"privacyLabel", privacy.substr(privacy.find("://") + 3)},
      {"storeLinks", Json::array({{{"label", "Chrome Web Store"},
                                   {"detail", "Browser extension"},
                                   {"url", mainnetSite + "/get/browser-extension"}},
                                  {{"label", "Snap Store"},
                                   {"detail", "Ubuntu desktop package"},
                                   {"url", mainnetSite + "/get/ubuntu"}},
                                  {{"label", "Windows Store"},
                                   {"detail", "Desktop package listing"},
                                   {"url", mainnetSite + "/get/windows"}}})},
      {"bridgeUrl", site + "/bridge"},
      {"debugMode", chain::isDebugMode()},
      {"requireBiometric", chain::isBiometricUnlockRequired()},
  };
}

// Created on first use, so a step can be added during start-up whatever the order in which other
// globals are built.
common::ListenerSet<WipeStep>& wipeSteps() {
  static common::ListenerSet<WipeStep> steps;
  return steps;
}

}  // namespace

common::Subscription addWipeStep(WipeStep step) {
  return wipeSteps().add(std::move(step));
}

std::string displayUrl(std::string_view url) {
  if (!carriesCredentials(url)) return std::string(url);
  return urlOrigin(url) + "/\u2026";
}

WipeReport wipeWalletData() {
  WipeReport report;
  custody::resetTaloxenWallet();
  custody::clearAccountsRegistry();
  auto vault = store::getKeyVault();
  for (const auto& key : vault->listKeys()) {
    // A key that fails is noted and the loop goes on, so one stubborn entry does not keep the rest
    // from being deleted.
    try {
      vault->deleteItem(key);
      ++report.vaultEntries;
    } catch (const std::exception&) {
      report.failures.push_back(key);
    }
  }
  // Throws before the local store is touched. A report that reaches the caller therefore has an
  // empty failures list.
  if (!report.failures.empty()) {
    throw common::UserError("Some secret-store entries could not be deleted. Try the wipe again.");
  }
  auto& store = store::localStore();
  // The keys are listed before removal because the report's count is taken from this list.
  std::vector<std::string> keys = store.getAllKeys();
  store.multiRemove(keys);
  // Removed is not yet gone: the records still sit in the write-ahead log
  // and in freed pages until the file is rewritten.
  store.purgeRemovedRecords();
  report.localStoreKeys = keys.size();
  // Locking drops unlocked keys and THL-1 trees; the registry forgets custom
  // networks and overrides that lived only in the store.
  custody::lockWalletProfile();
  chain::resetChainRegistry();
  custody::clearAccountsRegistry();
  common::emitWalletChange();
  // After the announcement, so the screens have dropped what they showed
  // before the program clears what the web view kept of them.
  for (const auto& step : wipeSteps().snapshot()) (*step)();
  return report;
}

void registerSettingsCommands(bridge::CommandRegistry& registry) {
  registry.add("networks_overview", [](const Json&) { return networksOverview(); });
  registry.add("settings_overview", [](const Json&) { return settingsOverview(); });
  registry.add(
      "wipe_wallet_data",
      [](const Json&) {
        // Failures are left out of the answer since a wipe that had some has already thrown.
        WipeReport report = wipeWalletData();
        return Json{{"localStoreKeys", report.localStoreKeys},
                    {"vaultEntries", report.vaultEntries}};
      },
      "network");
}

}  // namespace taloxen::wallet
