#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::bridge {

// Registers every core module's commands into the registry (once per process).
void registerCoreCommands(CommandRegistry& registry);

}  // namespace taloxen::bridge
