#pragma once
// The wallet locks itself once its window has been away, or has had no user
// input, for longer than the lock timeout. The host reports what the window
// does; the timer lives here so the keys leave memory while nobody looks at
// the page, not only when the window comes back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/bridge/command_registry.h"

namespace taloxen::custody {

using AutoLockMillis = std::chrono::milliseconds;

enum class AutoLockReason { away, idle };
const char* autoLockReasonName(AutoLockReason reason);

struct AutoLockDue {
  AutoLockMillis at;
  AutoLockReason reason;
  bool operator==(const AutoLockDue&) const = default;
};

// The countdown rules on plain time values, free of threads and clocks. Two
// countdowns of the same timeout run side by side: one from the last sign of
// the user in the window (input, or the window coming back), one from the
// moment the window went away. The earlier one locks.
class AutoLockSchedule {
 public:
  explicit AutoLockSchedule(AutoLockMillis start) : lastActivity_(start) {}

  // Focused again: the absence ends, and coming back counts as activity.
  void windowActive(AutoLockMillis now);
  // Minimised, hidden or unfocused: the first moment away counts, so a focus
  // loss followed by a minimise is one absence.
  void windowBackground(AutoLockMillis now);
  // A key, button, scroll or pointer event in the window.
  void userInput(AutoLockMillis now);
  // After a lock nothing more is due until the user shows up again.
  void locked();

  bool away() const { return awaySince_.has_value(); }
  // When the wallet must lock under `timeout`; never for a zero timeout.
  std::optional<AutoLockDue> due(AutoLockMillis timeout) const;

 private:
  std::optional<AutoLockMillis> lastActivity_;
  std::optional<AutoLockMillis> awaySince_;
};

// Runs a schedule on its own thread and calls `lock` when a countdown ends.
// The timeout is read again at every wake-up, at least every `recheck`, so a
// changed setting (or a clock that jumped after a suspend) takes effect
// without any report from the window.
class AutoLockTimer {
 public:
  struct Hooks {
    std::function<AutoLockMillis()> now;
    std::function<AutoLockMillis()> timeout;  // zero: never lock by itself
    std::function<void(AutoLockReason)> lock;
    AutoLockMillis recheck = std::chrono::seconds(5);
  };
  explicit AutoLockTimer(Hooks hooks);
  ~AutoLockTimer();
  AutoLockTimer(const AutoLockTimer&) = delete;
  AutoLockTimer& operator=(const AutoLockTimer&) = delete;

  void windowActive();
  void windowBackground();
  void userInput();

  struct State {
    bool away = false;
    AutoLockMillis now{};
    std::optional<AutoLockDue> due;
  };
  State state() const;

 private:
  void run();
  AutoLockMillis readTimeout() const;

  Hooks hooks_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  AutoLockSchedule schedule_;
  bool stopping_ = false;
  mutable std::atomic<bool> timeoutFailing_{false};
  std::thread thread_;
};

// A clock that keeps counting while the computer sleeps, so an absence that
// spans a suspend still counts in full.
AutoLockMillis bootClockNow();

// The wallet's own timer, one per window: at the end of a countdown it locks
// every slot and, when the active slot was unlocked, publishes the "auto-lock"
// event ({reason: "away" | "idle"}) so the page can show the unlock screen. `minute` is the length
// of one timeout minute (automated tests shorten it). Starting again replaces the running timer;
// the reports do nothing while none runs.
void startWalletAutoLock(AutoLockMillis minute = std::chrono::minutes(1));
void stopWalletAutoLock();
void reportWindowActive();
void reportWindowBackground();
void reportUserInput();

// `get_auto_lock_state`: {running, away, now, dueAt, reason} on the timer's clock.
void registerAutoLockCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::custody
