#pragma once
// Events from the core to whoever shows it (the page in the window, the
// session runner on standard output): a name and a JSON payload.
#include <functional>
#include <string>

#include "core/common/json.h"
#include "core/common/subscription.h"

namespace taloxen::bridge {

using EventSink = std::function<void(const std::string& name, const common::Json& payload)>;

// Registers a sink; the returned handle removes it when destroyed.
[[nodiscard]] common::Subscription subscribeEvents(EventSink sink);
// Delivers to every sink on the calling thread; a sink's exception is swallowed.
void publishEvent(const std::string& name, const common::Json& payload);

}  // namespace taloxen::bridge
