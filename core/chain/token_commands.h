#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::chain {

// Token and collectible commands: ERC-20 metadata, balances and allowances,
// transfer call data, collection reads, owned items, token links, item
// metadata, indexer discovery and the known test assets.
void registerTokenCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::chain
