#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::custody {

// Device-key commands for the devices screen: the local list (with or
// without chain state), enrolment, revocation, forgetting a record and the
// device public key check. Replies carry public data only.
void registerDeviceKeyCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::custody
