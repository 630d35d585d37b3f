/*
 * Locks the wallet after a spell of absence or inactivity. Window reports pass through one shared
 * timer into a schedule holding two optional start times, and each report wakes a worker thread
 * that recomputes the next deadline, then sleeps again or calls the lock hook. One mutex guards
 * the schedule and the stop flag, a second guards the pointer to the current timer; the setting is
 * read and the lock hook runs with the first one released. startWalletAutoLock supplies the real
 * clock, setting and lock action.
 */
#include "core/custody/auto_lock.h"

#include <time.h>

#include <algorithm>
#include <iostream>

#include "core/bridge/events.h"
#include "core/custody/lock_timeout.h"
#include "core/custody/wallet_profiles.h"

namespace taloxen::custody {

const char* autoLockReasonName(AutoLockReason reason) {
  return reason == AutoLockReason::away ? "away" : "idle";
}

// ---- the schedule -------------------------------------------------------------

void AutoLockSchedule::windowActive(AutoLockMillis now) {
  awaySince_.reset();
  lastActivity_ = now;
}

void AutoLockSchedule::windowBackground(AutoLockMillis now) {
  if (!awaySince_) awaySince_ = now;
}

void AutoLockSchedule::userInput(AutoLockMillis now) {
  // awaySince_ stays set, so input reaching an unfocused window does not cancel the away
  // countdown.
  lastActivity_ = now;
}

void AutoLockSchedule::locked() {
  lastActivity_.reset();
  awaySince_.reset();
}

std::optional<AutoLockDue> AutoLockSchedule::due(AutoLockMillis timeout) const {
  if (timeout <= AutoLockMillis::zero()) return std::nullopt;
  std::optional<AutoLockDue> idle, away;
  if (lastActivity_) idle = AutoLockDue{*lastActivity_ + timeout, AutoLockReason::idle};
  if (awaySince_) away = AutoLockDue{*awaySince_ + timeout, AutoLockReason::away};
  // With a 300000 ms timeout, activity at 0 and away since 60000 give 300000 (idle) and 360000
  // (away), so idle wins. Input at 90000 moves idle to 390000 and away wins. A tie reports away.
  if (idle && away) return away->at <= idle->at ? away : idle;
  return away ? away : idle;
}

// ---- the timer thread -----------------------------------------------------------

AutoLockTimer::AutoLockTimer(Hooks hooks) : hooks_(std::move(hooks)), schedule_(hooks_.now()) {
  // Started in the body, once every member is built, because run() uses the mutex, the schedule
  // and the hooks straight away.
  thread_ = std::thread([this] { run(); });
}

AutoLockTimer::~AutoLockTimer() {
  {
    std::lock_guard guard(mutex_);
    // Set under the mutex so the worker cannot miss it between testing the flag and going to
    // sleep. The join then waits for a lock hook still in progress.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void AutoLockTimer::windowActive() {
  {
    std::lock_guard guard(mutex_);
    schedule_.windowActive(hooks_.now());
  }
  wake_.notify_all();
}

void AutoLockTimer::windowBackground() {
  {
    std::lock_guard guard(mutex_);
    schedule_.windowBackground(hooks_.now());
  }
  wake_.notify_all();
}

void AutoLockTimer::userInput() {
  {
    std::lock_guard guard(mutex_);
    schedule_.userInput(hooks_.now());
  }
  wake_.notify_all();
}

AutoLockMillis AutoLockTimer::readTimeout() const {
  try {
    AutoLockMillis timeout = hooks_.timeout();
    timeoutFailing_ = false;
    return timeout;
  } catch (const std::exception& e) {
    // An unreadable setting must not leave the wallet open: use the default.
    if (!timeoutFailing_.exchange(true)) std::cerr << "taloxen: auto-lock: " << e.what() << "\n";
    return std::chrono::duration_cast<AutoLockMillis>(
        std::chrono::minutes(static_cast<int>(DEFAULT_WALLET_LOCK_TIMEOUT_MINUTES)));
  }
}

AutoLockTimer::State AutoLockTimer::state() const {
  AutoLockMillis timeout = readTimeout();
  std::lock_guard guard(mutex_);
  return State{schedule_.away(), hooks_.now(), schedule_.due(timeout)};
}

void AutoLockTimer::run() {
  std::unique_lock guard(mutex_);
  while (!stopping_) {
    // The setting is read without holding the lock, so reports from the
    // window never wait on the store.
    guard.unlock();
    AutoLockMillis timeout = readTimeout();
    guard.lock();
    // The destructor may have set the flag while the mutex was free, when nobody was waiting for
    // its notify. Without this test the thread would sleep once more before the join could finish.
    if (stopping_) break;
    std::optional<AutoLockDue> due = schedule_.due(timeout);
    AutoLockMillis now = hooks_.now();
    if (due && now >= due->at) {
      // Cleared before the mutex is released, so input reported while the hook runs starts a fresh
      // countdown instead of being wiped afterwards.
      schedule_.locked();
      guard.unlock();
      try {
        hooks_.lock(due->reason);
      } catch (const std::exception& e) {
        std::cerr << "taloxen: auto-lock: " << e.what() << "\n";
      } catch (...) {
        std::cerr << "taloxen: auto-lock failed\n";
      }
      guard.lock();
      continue;
    }
    AutoLockMillis wait = hooks_.recheck;
    // With a 5000 ms recheck and a deadline 1200 ms off, the wait is 1200 ms. An early wake-up is
    // harmless, since the loop recomputes everything.
    if (due) wait = std::min(wait, due->at - now);
    wake_.wait_for(guard, wait);
  }
}

AutoLockMillis bootClockNow() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::duration_cast<AutoLockMillis>(std::chrono::seconds(now.tv_sec) +
                                                    std::chrono::nanoseconds(now.tv_nsec));
}

// ---- the wallet's timer -----------------------------------------------------------

namespace {

std::mutex walletTimerMutex;
std::unique_ptr<AutoLockTimer> walletTimer;

template <typename Report>
void report(Report report) {
  std::lock_guard guard(walletTimerMutex);
  if (walletTimer) report(*walletTimer);
}

}  // namespace

void startWalletAutoLock(AutoLockMillis minute) {
  AutoLockTimer::Hooks hooks;
  hooks.now = bootClockNow;
  hooks.timeout = [minute] {
    // Whole minutes are stored; a fraction left by an older version counts too.
    double minutes = getWalletLockTimeoutMinutes();
    // Half a minute gives 0.5 * 60000 = 30000 ms. The cap keeps a huge setting within the integer
    // range, where the cast would otherwise be undefined.
    return AutoLockMillis(static_cast<AutoLockMillis::rep>(std::min(minutes, 1e9) *
                                                           static_cast<double>(minute.count())));
  };
  hooks.lock = [](AutoLockReason reason) {
    // A wallet already locked (read-only) keeps its screen: only a lock that
    // took keys away sends the page to the unlock screen.
    bool wasUnlocked = isWalletUnlocked();
    lockWalletProfile();
    if (wasUnlocked) {
      bridge::publishEvent("auto-lock", common::Json{{"reason", autoLockReasonName(reason)}});
    }
  };
  // A shortened minute of 100 ms also needs a 100 ms recheck; the normal 60000 ms leaves the 5
  // seconds alone.
  if (minute < hooks.recheck) hooks.recheck = minute;
  auto timer = std::make_unique<AutoLockTimer>(std::move(hooks));
  std::unique_ptr<AutoLockTimer> previous;
  {
    std::lock_guard guard(walletTimerMutex);
    // The old timer is destroyed only after the mutex is released: its destructor joins a thread
    // that may be busy locking, and reports would block meanwhile.
    previous = std::exchange(walletTimer, std::move(timer));
  }
}

void stopWalletAutoLock() {
  std::unique_ptr<AutoLockTimer> previous;
  {
    std::lock_guard guard(walletTimerMutex);
    previous = std::move(walletTimer);
  }
}

void reportWindowActive() {
  report([](AutoLockTimer& timer) { timer.windowActive(); });
}

void reportWindowBackground() {
  report([](AutoLockTimer& timer) { timer.windowBackground(); });
}

void reportUserInput() {
  report([](AutoLockTimer& timer) { timer.userInput(); });
}

void registerAutoLockCommands(bridge::CommandRegistry& registry) {
  registry.add("get_auto_lock_state", [](const common::Json&) {
    std::optional<AutoLockTimer::State> state;
    {
      // The state is copied out under the mutex because the timer could be replaced at any moment.
      // Without a timer, `running` and `away` are false and the rest is null.
      std::lock_guard guard(walletTimerMutex);
      if (walletTimer) state = walletTimer->state();
    }
    common::Json answer = {{"running", state.has_value()},
                           {"away", state && state->away},
                           {"now", state ? common::Json(state->now.count()) : common::Json()},
                           {"dueAt", nullptr},
                           {"reason", nullptr}};
    if (state && state->due) {
      answer["dueAt"] = state->due->at.count();
      answer["reason"] = autoLockReasonName(state->due->reason);
    }
    return answer;
  });
}

}  // namespace taloxen::custody
