#pragma once
// The wallet-change notification: stores emit it after writing, and every open
// snapshot and list reloads on it.
#include <functional>

#include "core/common/subscription.h"

namespace taloxen::common {

using WalletChangeListener = std::function<void()>;

// Registers a listener; the handle removes it. Registering the same plain
// function twice keeps one registration.
[[nodiscard]] Subscription onWalletChange(WalletChangeListener listener);
// Calls every listener registered at the moment of the call, in registration
// order; a listener's exception is swallowed and the others still run.
void emitWalletChange();

}  // namespace taloxen::common
