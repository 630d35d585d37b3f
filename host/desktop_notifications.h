#pragma once
// Desktop notifications through the freedesktop notification server on the
// session bus (org.freedesktop.Notifications), the service every Linux
// desktop runs. The permission state is "granted" while a server answers and
// "unsupported" otherwise.
#include <memory>

#include "core/wallet/notifications.h"

namespace taloxen::host {

std::shared_ptr<wallet::NotificationService> desktopNotificationService();

}  // namespace taloxen::host
