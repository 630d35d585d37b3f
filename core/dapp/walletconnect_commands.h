#pragma once
// Bridge commands of WalletConnect: the configuration, the client's storage
// in the local store, and the decisions the page's client carries out.
#include "core/bridge/command_registry.h"

namespace taloxen::dapp {

void registerWalletConnectCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::dapp
