#pragma once
// Small commands the interface needs to stay free of wallet rules: the
// passcode and label limits, and the network check before a hash-based
// account is created.
#include <cstddef>

#include "core/bridge/command_registry.h"

namespace taloxen::bridge {

// Longest account name the onboarding label field takes.
inline constexpr std::size_t ACCOUNT_LABEL_MAX_LENGTH = 32;

void registerPageSupportCommands(CommandRegistry& registry);

}  // namespace taloxen::bridge
