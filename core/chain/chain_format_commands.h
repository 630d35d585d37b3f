#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::chain {

// Amount, address and explorer-link commands for the interface, so the page
// never re-implements these rules.
void registerChainFormatCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::chain
