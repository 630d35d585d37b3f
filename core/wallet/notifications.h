#pragma once
// Local notifications of on-chain facts, made on this device from the public
// indexer: incoming transfers, the end of the wallet's own pending
// transactions and an overdue recovery rehearsal. A record per chain and
// account of what was already announced keeps every fact to one notification.
//
// The desktop host supplies the notification service (the session bus's
// notification server); without one the permission state is "unsupported"
// and nothing is shown, while the records and polls work the same.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/command_registry.h"
#include "core/common/json.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::wallet {

using protocol::ChainId;

struct NotificationSettings {
  bool enabled = false;
  bool incoming = true;
  bool confirmations = true;
  bool security = true;
};
common::Json toJson(const NotificationSettings& settings);
// The stored record merged over the defaults; unreadable reads as defaults.
NotificationSettings getNotificationSettings();
// Merges the boolean members of `partial` into the stored record and stores it.
NotificationSettings setNotificationSettings(const common::Json& partial);

// The platform's notification service, supplied by the host.
class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // "granted", "denied", "undetermined" or "unsupported".
  virtual std::string permissionState() = 0;
  // Shows one notification; false when it was not shown.
  virtual bool show(const std::string& title, const std::string& body) = 0;
};
void setNotificationService(std::shared_ptr<NotificationService> service);
std::string getNotificationPermissionState();
// Asks the platform: "granted", "denied" or "unsupported".
std::string requestNotificationPermission();
// Never throws: a failure is a notification that was not shown.
// Shows a notification; the body is escaped (escapeNotificationMarkup), as
// the notification server reads it as markup.
bool notify(const std::string& title, const std::string& body);
// The text with &, <, >, " and ' written as entities.
std::string escapeNotificationMarkup(std::string_view text);

// ---- Announced facts ----

inline constexpr std::size_t ANNOUNCED_FACTS_LIMIT = 500;
inline constexpr const char* REHEARSAL_OVERDUE_FACT = "security:rehearsal-overdue";
inline constexpr std::chrono::milliseconds REHEARSAL_OVERDUE_AFTER{7'776'000'000};

// The list of fact keys, oldest first, and the high-water mark: the highest
// block of an indexer transaction whose key was dropped to keep the list at
// its limit. A transaction at or below the mark is never announced, so a
// dropped fact cannot come back as new.
struct AnnouncedFacts {
  std::vector<std::string> keys;
  std::optional<std::uint64_t> highWaterBlock;
  // Whether a poll has stored the record (even an empty list): an account
  // without transactions still has its first, silent run behind it, so its
  // first transfer is announced.
  bool recorded = false;
  bool contains(const std::string& key) const;
};
std::string announcedFactsKey(ChainId chainId, const std::string& address);
AnnouncedFacts readAnnouncedFacts(ChainId chainId, const std::string& address);
// Keeps the newest ANNOUNCED_FACTS_LIMIT keys (the rehearsal reminder is never
// dropped); a dropped transaction key whose block is in `blockOf` raises the mark.
void writeAnnouncedFacts(
    ChainId chainId, const std::string& address, AnnouncedFacts facts,
    const std::function<std::optional<std::uint64_t>(const std::string&)>& blockOf = nullptr);

// ---- The poll ----

// One poll; answers how many notifications were shown. A first run (no
// record stored yet) with silentFirstRun only records what is there.
int checkForNewActivity(bool silentFirstRun = true);

// The program's poller: a first, silent poll at start, then one every
// `interval` and one whenever the window becomes active again. Failures are
// logged, never raised. Starting again replaces the running poller.
inline constexpr std::chrono::milliseconds NOTIFICATION_POLL_INTERVAL{900'000};
void startNotificationPolling(std::chrono::milliseconds interval = NOTIFICATION_POLL_INTERVAL);
void stopNotificationPolling();
void notificationsWindowActive();

// get_notification_settings, set_notification_settings,
// get_notification_permission, request_notification_permission,
// send_test_notification, check_for_new_activity.
void registerNotificationCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::wallet
