#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::custody {

// Commands of the wallet's hash-ladder operations. Replies carry hashes,
// nonces, leaves, previews and texts; never a seed, a journal or a passcode.
void registerHashLadderWalletCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::custody
