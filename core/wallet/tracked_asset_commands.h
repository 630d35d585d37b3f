#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::wallet {

// Tracked tokens and collectibles for the token list, token detail, home,
// send, gallery and collectible detail screens. Every change announces a
// wallet change, which reaches the interface as the "wallet-change" event;
// screens reload their lists on it.
void registerTrackedAssetCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::wallet
