#include "core/custody/custody_commands.h"

#include <limits>

#include "core/custody/lock_timeout.h"

namespace taloxen::custody {

void registerCustodyCommands(bridge::CommandRegistry& registry) {
  registry.add("get_wallet_lock_timeout_minutes",
               [](const bridge::Json&) { return bridge::Json(getWalletLockTimeoutMinutes()); });
  registry.add("set_wallet_lock_timeout_minutes", [](const bridge::Json& args) {
    const auto& minutes = bridge::requireArgument(args, "set_wallet_lock_timeout_minutes", "minutes");
    // Anything that is not a number stores the default, as the setter does.
    setWalletLockTimeoutMinutes(minutes.is_number() ? minutes.get<double>()
                                                    : std::numeric_limits<double>::quiet_NaN());
    return bridge::Json(getWalletLockTimeoutMinutes());
  });
}

}  // namespace taloxen::custody
