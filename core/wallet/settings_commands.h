#pragma once
// What the settings area shows and does beyond the stores it edits: the
// networks as the networks screen lists them (override URLs that carry
// credentials shown without them), the endpoints and addresses of the about,
// verification and developer screens, the links they open, and the wipe.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/command_registry.h"
#include "core/common/json.h"
#include "core/common/subscription.h"

namespace taloxen::wallet {

// A URL fit to show: unchanged unless it carries credentials (a user part or
// a query), then its origin followed by "/…", so an API key never appears on
// screen. Text that is not an absolute URL comes back unchanged.
std::string displayUrl(std::string_view url);

// What a wipe removed, for the caller and the tests.
struct WipeReport {
  std::size_t localStoreKeys = 0;
  std::size_t vaultEntries = 0;
  std::vector<std::string> failures;  // vault keys that could not be deleted
};
// Resets the wallet profiles and every slot, clears the accounts registry,
// deletes every vault entry and every key of the local store, drops the
// in-memory caches (unlocked keys and THL-1 trees, custom networks and
// overrides, pending dapp requests), runs the program's wipe steps and
// announces a wallet change. The first step that fails stops the wipe with
// its error; the user can retry.
WipeReport wipeWalletData();

// Work the program adds to the wipe for data it keeps outside the wallet's
// stores (the web view's own storage and caches). Steps run after the stores
// are emptied, in registration order; a step that throws fails the wipe with
// its text, so the wipe is never reported done while such data remains.
using WipeStep = std::function<void()>;
[[nodiscard]] common::Subscription addWipeStep(WipeStep step);

// networks_overview, settings_overview, wipe_wallet_data.
void registerSettingsCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::wallet
