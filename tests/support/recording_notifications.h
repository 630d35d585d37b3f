#pragma once
// The desktop's notification server is outside the core: this stand-in grants
// permission and records what would have been shown (title and body), from
// whichever thread the poller shows it on.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/wallet/notifications.h"

namespace taloxen::testing {

class RecordingNotifications : public wallet::NotificationService {
 public:
  std::string permissionState() override { return "granted"; }
  bool show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(title, body);
    return true;
  }
  std::vector<std::pair<std::string, std::string>> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& [title, body] : shown()) out.push_back(title);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace taloxen::testing
