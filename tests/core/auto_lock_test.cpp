/*
 * Checks when the wallet locks itself, first as plain time arithmetic and then on a running timer.
 * The table test replays reports into an AutoLockSchedule and compares the deadline it computes,
 * with no thread or clock involved. The timer tests drive an AutoLockTimer through hooks from
 * TimerFixture: a test moves the clock, changes the timeout or makes it throw, and the lock hook
 * records each reason. Atomics carry the test's values to the hooks, and a mutex with a promise
 * carries the lock reasons back.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/custody/auto_lock.h"

using namespace taloxen::custody;
using namespace std::chrono_literals;

namespace {

using Ms = AutoLockMillis;

struct Report {
  enum Kind { active, background, input, locked } kind;
  // For locked this value only documents the case, since the replay calls locked() without a time.
  Ms at;
};

struct ScheduleCase {
  const char* name;
  std::vector<Report> reports;  // the schedule starts at 0 ms
  Ms timeout;
  std::optional<AutoLockDue> due;
};

TEST(AutoLockSchedule, LocksAtTheEarlierOfTheIdleAndAwayCountdowns) {
  constexpr auto idle = AutoLockReason::idle;
  constexpr auto away = AutoLockReason::away;
  const Ms minute = 60s;
  // Each expected deadline is the start of a countdown plus the timeout, and the earlier one wins.
  // Input at 20 s and an absence from 50 s end at 80 s and 110 s, so idle wins; an absence from 10
  // s and input at 30 s end at 70 s and 90 s, so away wins.
  const std::vector<ScheduleCase> cases = {
      {"no report: idle from the start", {}, minute, AutoLockDue{60s, idle}},
      {"input restarts the idle countdown", {{Report::input, 30s}}, minute, AutoLockDue{90s, idle}},
      {"away after idling: the idle countdown is older",
       {{Report::input, 20s}, {Report::background, 50s}},
       minute,
       AutoLockDue{80s, idle}},
      {"input while away (a scroll over the unfocused window) does not end the absence",
       {{Report::background, 10s}, {Report::input, 30s}},
       minute,
       AutoLockDue{70s, away}},
      {"a focus loss then a minimise is one absence",
       {{Report::background, 10s}, {Report::input, 30s}, {Report::background, 40s}},
       minute,
       AutoLockDue{70s, away}},
      {"coming back ends the absence and counts as activity",
       {{Report::background, 10s}, {Report::active, 40s}},
       minute,
       AutoLockDue{100s, idle}},
      {"a zero timeout never locks", {{Report::background, 10s}}, 0s, std::nullopt},
      {"nothing is due after a lock", {{Report::locked, 60s}}, minute, std::nullopt},
      {"the window still away after a lock starts nothing",
       {{Report::background, 10s}, {Report::locked, 70s}, {Report::background, 80s}},
       minute,
       AutoLockDue{140s, away}},
      {"input after a lock starts the idle countdown again",
       {{Report::locked, 60s}, {Report::input, 200s}},
       minute,
       AutoLockDue{260s, idle}},
  };
  for (const auto& c : cases) {
    AutoLockSchedule schedule(0s);
    for (const auto& r : c.reports) {
      switch (r.kind) {
        case Report::active:
          schedule.windowActive(r.at);
          break;
        case Report::background:
          schedule.windowBackground(r.at);
          break;
        case Report::input:
          schedule.userInput(r.at);
          break;
        case Report::locked:
          schedule.locked();
          break;
      }
    }
    EXPECT_EQ(schedule.due(c.timeout), c.due) << c.name;
  }
}

// A timer on a clock the test moves by hand; the timer thread looks at it
// every millisecond, and every check waits for a lock with a generous deadline.
class TimerFixture {
 public:
  explicit TimerFixture(Ms timeout) : timeout_(timeout.count()) {
    AutoLockTimer::Hooks hooks;
    hooks.now = [this] { return Ms(now_.load()); };
    hooks.timeout = [this] {
      if (failTimeout_) throw std::runtime_error("store unreadable");
      return Ms(timeout_.load());
    };
    hooks.lock = [this](AutoLockReason reason) {
      std::lock_guard guard(mutex_);
      reasons_.push_back(autoLockReasonName(reason));
      // Resetting the promise after set_value matters: a later lock would otherwise fulfil it
      // twice, and std::promise throws on that.
      if (waiting_ && reasons_.size() >= want_) {
        waiting_->set_value();
        waiting_.reset();
      }
    };
    hooks.recheck = 1ms;
    // Built last in the constructor because the hooks may run as soon as the timer exists, and
    // they read the members set up before it.
    timer_.emplace(std::move(hooks));
  }

  AutoLockTimer& timer() { return *timer_; }
  void advanceTo(Ms at) { now_ = at.count(); }
  void setTimeout(Ms timeout) { timeout_ = timeout.count(); }
  void failTimeout() { failTimeout_ = true; }

  // The reasons of every lock so far, once there are at least `count`.
  std::vector<std::string> locksOnceThereAre(std::size_t count) {
    std::future<void> ready;
    {
      std::lock_guard guard(mutex_);
      // The count is checked and the promise installed under one hold of the mutex, so a lock
      // cannot arrive between the two and go unnoticed.
      if (reasons_.size() >= count) return reasons_;
      want_ = count;
      waiting_.emplace();
      ready = waiting_->get_future();
    }
    // Waits without holding the mutex, which the lock hook needs in order to record. These 60 s
    // are real time, unlike the fixture's clock.
    if (ready.wait_for(60s) != std::future_status::ready) return {"(no lock came)"};
    std::lock_guard guard(mutex_);
    // Returns the whole list, not just the first count entries, so a surplus lock recorded by then
    // makes the caller's comparison fail.
    return reasons_;
  }

 private:
  std::atomic<Ms::rep> now_{0};
  std::atomic<Ms::rep> timeout_;
  std::atomic<bool> failTimeout_{false};
  std::mutex mutex_;
  std::vector<std::string> reasons_;
  std::size_t want_ = 0;
  std::optional<std::promise<void>> waiting_;
  std::optional<AutoLockTimer> timer_;  // last: stopped before the rest goes
};

TEST(AutoLockTimer, LocksWhenACountdownEndsAndOnlyOnceForIt) {
  TimerFixture f(60s);
  f.advanceTo(59s);
  f.timer().userInput();  // idle now due at 119 s
  f.advanceTo(119s);
  EXPECT_EQ(f.locksOnceThereAre(1), std::vector<std::string>{"idle"});
  // Long after the lock, without any report, nothing more is due; the next
  // absence counts from its own start.
  f.advanceTo(1000s);
  f.timer().windowBackground();
  EXPECT_EQ(f.timer().state().due, (AutoLockDue{1060s, AutoLockReason::away}));
  f.advanceTo(1060s);
  EXPECT_EQ(f.locksOnceThereAre(2), (std::vector<std::string>{"idle", "away"}));
}

TEST(AutoLockTimer, ReadsTheTimeoutAgainWithoutAnyReport) {
  TimerFixture f(0s);  // "Manual": no countdown
  f.advanceTo(3600s);
  AutoLockTimer::State state = f.timer().state();
  EXPECT_FALSE(state.due.has_value());
  // Choosing one minute in the settings: the idle time since the start counts.
  f.setTimeout(60s);
  // The idle countdown ran from 0 s, so a 60 s timeout ends at 60 s; the clock already stands at
  // 3600 s, and the lock is overdue once the new timeout is read.
  EXPECT_EQ(f.locksOnceThereAre(1), std::vector<std::string>{"idle"});
}

TEST(AutoLockTimer, AnUnreadableTimeoutFallsBackToFiveMinutes) {
  // The stored timeout of 0 s would give no deadline, so the one found below can only come from
  // the fallback.
  TimerFixture f(0s);
  f.failTimeout();
  AutoLockTimer::State state = f.timer().state();
  ASSERT_TRUE(state.due.has_value());
  EXPECT_EQ(state.due->at, Ms(5min));
  f.advanceTo(5min);
  EXPECT_EQ(f.locksOnceThereAre(1), std::vector<std::string>{"idle"});
}

TEST(AutoLockTimer, StateReportsTheAbsenceAndItsDeadline) {
  TimerFixture f(60s);
  f.advanceTo(10s);
  f.timer().windowBackground();
  f.advanceTo(20s);
  f.timer().userInput();
  AutoLockTimer::State state = f.timer().state();
  EXPECT_TRUE(state.away);
  EXPECT_EQ(state.now, Ms(20s));
  // The absence from 10 s ends at 70 s, ahead of the idle countdown that the input at 20 s moved
  // to 80 s. Coming back drops the first and leaves 80 s.
  EXPECT_EQ(state.due, (AutoLockDue{70s, AutoLockReason::away}));
  f.timer().windowActive();
  state = f.timer().state();
  EXPECT_FALSE(state.away);
  EXPECT_EQ(state.due, (AutoLockDue{80s, AutoLockReason::idle}));
}

}  // namespace
