#pragma once
// Bridge commands of the dapp module: the provider entry point, the pending
// requests and their review models and approvals, sessions and bookmarks.
#include "core/bridge/command_registry.h"

namespace taloxen::dapp {

void registerDappCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::dapp
