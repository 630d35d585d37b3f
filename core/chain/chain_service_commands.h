#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::chain {

// Read-only chain and service commands for the interface: account snapshot,
// balance, fee options, simulation, transaction status, indexer activity,
// wallet API prices and hash-ladder activation.
void registerChainServiceCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::chain
