#pragma once
// Small commands the interface needs to stay free of wallet rules: the
// passcode and label limits, and the network check before a hash-based
// account is created.
#include <cstddef>

#include "core/bridge/command_registry.h"
#include "core/custody/accounts_registry.h"

namespace taloxen::bridge {

// Longest account name the label fields take; the core refuses longer ones.
inline constexpr std::size_t ACCOUNT_LABEL_MAX_LENGTH = custody::ACCOUNT_LABEL_MAX_LENGTH;

void registerPageSupportCommands(CommandRegistry& registry);

}  // namespace taloxen::bridge
