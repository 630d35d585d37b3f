#pragma once
// Wrong wallet passcodes in a row slow the next attempt down: after the fifth
// each further attempt waits 1 s, then 2 s, 4 s … at most 30 s, counted from
// the last failure. A right passcode starts the count again. The count lives
// in this process only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "core/custody/passcode_envelope.h"

namespace taloxen::custody {

inline constexpr unsigned FREE_UNLOCK_ATTEMPTS = 5;
inline constexpr std::chrono::milliseconds FIRST_UNLOCK_WAIT{1000};
inline constexpr std::chrono::milliseconds LONGEST_UNLOCK_WAIT{30000};

struct UnlockWait {
  unsigned wrongInARow = 0;
  std::chrono::milliseconds retryIn{0};  // zero when the next attempt is accepted now
};

class UnlockAttempts {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit UnlockAttempts(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}

  UnlockWait wait() const;

  // Runs one attempt: refused with "Too many wrong passcodes. Try again in N
  // seconds." while a wait is running; a WrongPasscodeError it throws counts
  // as a wrong attempt, a result ends the run of wrong ones, any other
  // failure leaves the count as it was. Attempts run one at a time, so
  // attempts started together cannot slip past the count.
  template <typename Attempt>
  auto run(Attempt&& attempt) -> decltype(attempt()) {
    std::lock_guard serial(serial_);
    refuseWhileWaiting();
    try {
      auto result = std::forward<Attempt>(attempt)();
      recordSuccess();
      return result;
    } catch (const WrongPasscodeError&) {
      recordWrong();
      throw;
    }
  }

 private:
  void refuseWhileWaiting() const;
  void recordWrong();
  void recordSuccess();

  Clock clock_;
  std::mutex serial_;
  mutable std::mutex mutex_;
  unsigned wrongInARow_ = 0;
  std::chrono::steady_clock::time_point acceptFrom_{};
};

// The wait after `wrongInARow` wrong passcodes: zero up to the fifth.
std::chrono::milliseconds unlockWaitAfter(unsigned wrongInARow);

// The one counter for the wallet passcode.
UnlockAttempts& walletUnlockAttempts();

}  // namespace taloxen::custody
