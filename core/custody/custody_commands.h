/*
 * Declares the single entry point that registers the custody commands.
 */
#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::custody {

void registerCustodyCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::custody
