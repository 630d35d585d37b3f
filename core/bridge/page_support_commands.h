#pragma once
// Small commands the interface needs to stay free of wallet rules: the
// passcode and label limits, and the texts around hash-based account creation.
#include "core/bridge/command_registry.h"

namespace taloxen::bridge {

// Refusal when a network does not take hash-based accounts (yet).
inline constexpr const char* HASH_LADDER_NETWORK_REFUSAL =
    "This network does not accept hash-based accounts yet.";
// Longest account name the onboarding label field takes.
inline constexpr std::size_t ACCOUNT_LABEL_MAX_LENGTH = 32;

// The text shown beside the hash-based option for an availability check.
std::string hashLadderOptionDetail(bool checking, bool active,
                                   std::optional<std::uint64_t> forkBlock);

void registerPageSupportCommands(CommandRegistry& registry);

}  // namespace taloxen::bridge
