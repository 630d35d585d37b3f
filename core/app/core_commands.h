#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::app {

// Registers every core module's commands into the registry (once per process).
void registerCoreCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::app
