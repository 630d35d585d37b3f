/*
 * Fills a command registry with the handlers of the custody, chain, page support, wallet and dapp
 * modules, then links wallet changes to the interface's event channel. Each module adds its own
 * commands to the registry it is handed, and a one-time guard surrounds the whole sequence. Names
 * must differ between modules, since adding a name again replaces the earlier entry.
 */
#include "core/app/core_commands.h"

#include <mutex>

#include "core/app/page_support_commands.h"
#include "core/bridge/events.h"
#include "core/chain/chain_format_commands.h"
#include "core/chain/chain_service_commands.h"
#include "core/chain/network_commands.h"
#include "core/chain/token_commands.h"
#include "core/chain/wallet_links.h"
#include "core/common/wallet_change.h"
#include "core/custody/auto_lock.h"
#include "core/custody/custody_commands.h"
#include "core/custody/device_key_commands.h"
#include "core/custody/hash_ladder_wallet_commands.h"
#include "core/dapp/dapp_commands.h"
#include "core/dapp/walletconnect_commands.h"
#include "core/wallet/notifications.h"
#include "core/wallet/recovery_restore.h"
#include "core/wallet/review_commands.h"
#include "core/wallet/security_centre.h"
#include "core/wallet/send_commands.h"
#include "core/wallet/settings_commands.h"
#include "core/wallet/snapshot_commands.h"
#include "core/wallet/tracked_asset_commands.h"
#include "core/wallet/update_check.h"
#include "core/wallet/wallet_commands.h"

namespace taloxen::app {

void registerCoreCommands(bridge::CommandRegistry& registry) {
  static std::once_flag once;
  // Later calls return without touching their argument, even when they pass a different registry,
  // and concurrent callers wait for the first to finish. If a registration throws, the flag stays
  // unset and the next call starts again from the top; commands already added are then simply
  // overwritten.
  std::call_once(once, [&registry] {
    custody::registerCustodyCommands(registry);
    custody::registerAutoLockCommands(registry);
    chain::registerChainFormatCommands(registry);
    chain::registerNetworkCommands(registry);
    chain::registerChainServiceCommands(registry);
    chain::registerTokenCommands(registry);
    custody::registerDeviceKeyCommands(registry);
    chain::registerWalletLinkCommands(registry);
    custody::registerHashLadderWalletCommands(registry);
    registerPageSupportCommands(registry);
    wallet::registerWalletCommands(registry);
    wallet::registerReviewCommands(registry);
    wallet::registerTrackedAssetCommands(registry);
    wallet::registerSnapshotCommands(registry);
    wallet::registerSecurityCentreCommands(registry);
    wallet::registerRecoveryScreenCommands(registry);
    wallet::registerSendCommands(registry);
    dapp::registerDappCommands(registry);
    dapp::registerWalletConnectCommands(registry);
    wallet::registerSettingsCommands(registry);
    wallet::registerNotificationCommands(registry);
    wallet::registerUpdateCheckCommands(registry);

    // Every wallet change reaches the interface as the "wallet-change" event
    // so each open screen can reload.
    common::onWalletChange([] {
      // The payload is an empty object, so a listener learns only that something changed and has
      // to read the new state itself.
      bridge::publishEvent("wallet-change", bridge::Json::object());
    }).release();
  });
}

}  // namespace taloxen::app
