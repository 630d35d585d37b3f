#pragma once
// Small commands the interface needs to stay free of wallet rules: the
// passcode and label limits, and the network check before a hash-based
// account is created.
#include "core/bridge/command_registry.h"

namespace taloxen::app {

void registerPageSupportCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::app
