#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::chain {

// Network registry commands for the interface: chain list and selection,
// custom networks and RPC overrides, probes and health checks, public settings.
void registerNetworkCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::chain
