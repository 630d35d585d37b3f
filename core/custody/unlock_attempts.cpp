/*
 * Slows repeated wrong wallet passcodes down. Each failure raises a count and moves an accept-from
 * time under one mutex, and the next attempt is refused until the clock reaches that time. A
 * success clears both.
 */
#include "core/custody/unlock_attempts.h"

#include <string>

#include "core/common/errors.h"

namespace taloxen::custody {

std::chrono::milliseconds unlockWaitAfter(unsigned wrongInARow) {
  if (wrongInARow < FREE_UNLOCK_ATTEMPTS) return std::chrono::milliseconds(0);
  // The test above keeps this unsigned subtraction from wrapping. With 5 wrong it gives 0 and a 1
  // s wait, with 7 it gives 2 and 4 s, with 10 it gives 5 and the longest wait.
  unsigned doublings = wrongInARow - FREE_UNLOCK_ATTEMPTS;
  // 2^5 s already passes the longest wait; stop before the shift overflows.
  if (doublings >= 5) return LONGEST_UNLOCK_WAIT;
  return std::min(FIRST_UNLOCK_WAIT * (1u << doublings), LONGEST_UNLOCK_WAIT);
}

UnlockWait UnlockAttempts::wait() const {
  std::lock_guard lock(mutex_);
  UnlockWait result;
  result.wrongInARow = wrongInARow_;
  auto now = clock_();
  if (now < acceptFrom_) {
    // Rounded up, so a wait never reads as over before it is.
    result.retryIn = std::chrono::ceil<std::chrono::milliseconds>(acceptFrom_ - now);
  }
  return result;
}

void UnlockAttempts::refuseWhileWaiting() const {
  UnlockWait current = wait();
  if (current.retryIn.count() <= 0) return;
  // Rounds up to whole seconds, so 1 ms left reads as 1 second, not 0.
  auto seconds = (current.retryIn.count() + 999) / 1000;
  throw common::UserError("Too many wrong passcodes. Try again in " + std::to_string(seconds) +
                          (seconds == 1 ? " second." : " seconds."));
}

void UnlockAttempts::recordWrong() {
  std::lock_guard lock(mutex_);
  ++wrongInARow_;
  acceptFrom_ = clock_() + unlockWaitAfter(wrongInARow_);
}

void UnlockAttempts::recordSuccess() {
  std::lock_guard lock(mutex_);
  wrongInARow_ = 0;
  acceptFrom_ = {};
}

UnlockAttempts& walletUnlockAttempts() {
  static UnlockAttempts attempts;
  return attempts;
}

}  // namespace taloxen::custody
