#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::wallet {

// Activity log, pending list and address book commands.
void registerWalletCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::wallet
