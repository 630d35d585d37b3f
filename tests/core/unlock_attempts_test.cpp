// Wrong wallet passcodes in a row: the growing wait before the next attempt,
// on a clock the test moves by hand; and the rule that a new passcode is not
// only white space.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/errors.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/passcode_rules.h"
#include "core/custody/unlock_attempts.h"
#include "tests/support/error_text.h"

using namespace taloxen;
using namespace taloxen::custody;
using std::chrono::milliseconds;
using taloxen::testing::messageOf;
using taloxen::testing::NO_ERROR_TEXT;

namespace {

// A clock that only moves when told to.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  UnlockAttempts::Clock clock() {
    return [this] { return now; };
  }
};

int wrong() {
  throw WrongPasscodeError();
}
int right() {
  return 1;
}

}  // namespace

TEST(UnlockAttempts, WaitGrowsFromTheFifthWrongPasscodeAndStopsAtThirtySeconds) {
  struct Case {
    unsigned wrongInARow;
    long waitMs;
  };
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {4, 0},
                                         {5, 1000},
                                         {6, 2000},
                                         {7, 4000},
                                         {8, 8000},
                                         {9, 16000},
                                         {10, 30000},
                                         {11, 30000},
                                         {40, 30000},
                                         {4000000000u, 30000}}) {
    EXPECT_EQ(unlockWaitAfter(c.wrongInARow).count(), c.waitMs) << c.wrongInARow;
  }
}

TEST(UnlockAttempts, EarlyAttemptsAreRefusedUntilTheWaitIsOver) {
  ManualClock clock;
  UnlockAttempts attempts(clock.clock());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(messageOf([&] { attempts.run(wrong); }), WRONG_PASSCODE_MESSAGE);
    EXPECT_EQ(attempts.wait().retryIn.count(), 0) << "after wrong attempt " << i + 1;
  }
  EXPECT_EQ(messageOf([&] { attempts.run(wrong); }), WRONG_PASSCODE_MESSAGE);
  EXPECT_EQ(attempts.wait().wrongInARow, 5u);
  EXPECT_EQ(attempts.wait().retryIn, milliseconds(1000));

  // Even the right passcode waits; a refused attempt does not add to the count.
  EXPECT_EQ(messageOf([&] { attempts.run(right); }),
            "Too many wrong passcodes. Try again in 1 second.");
  EXPECT_EQ(attempts.wait().wrongInARow, 5u);
  clock.now += milliseconds(999);
  EXPECT_EQ(attempts.wait().retryIn, milliseconds(1));
  EXPECT_NE(messageOf([&] { attempts.run(right); }), NO_ERROR_TEXT);

  clock.now += milliseconds(1);
  EXPECT_EQ(messageOf([&] { attempts.run(wrong); }), WRONG_PASSCODE_MESSAGE);
  EXPECT_EQ(attempts.wait().retryIn, milliseconds(2000));
  clock.now += milliseconds(500);
  EXPECT_EQ(messageOf([&] { attempts.run(right); }),
            "Too many wrong passcodes. Try again in 2 seconds.");

  // The right passcode after the wait opens and starts the count again.
  clock.now += milliseconds(1500);
  EXPECT_EQ(attempts.run(right), 1);
  EXPECT_EQ(attempts.wait().wrongInARow, 0u);
  EXPECT_EQ(messageOf([&] { attempts.run(wrong); }), WRONG_PASSCODE_MESSAGE);
  EXPECT_EQ(attempts.wait().retryIn.count(), 0);
}

TEST(UnlockAttempts, OtherFailuresNeitherCountNorResetTheRun) {
  ManualClock clock;
  UnlockAttempts attempts(clock.clock());
  for (int i = 0; i < 4; ++i) messageOf([&] { attempts.run(wrong); });
  // No stored wallet, a short passcode: not a guess at the passcode.
  EXPECT_EQ(messageOf([&] {
              attempts.run([]() -> int { throw common::UserError("No encrypted profile."); });
            }),
            "No encrypted profile.");
  EXPECT_EQ(attempts.wait().wrongInARow, 4u);
  messageOf([&] { attempts.run(wrong); });
  EXPECT_EQ(attempts.wait().retryIn, milliseconds(1000));
}

TEST(NewPasscode, OnlyWhiteSpaceIsRefused) {
  struct Case {
    std::string passcode;
    bool blank;
  };
  for (const Case& c : std::vector<Case>{
           {"", true},
           {"        ", true},
           {" \t\n\r\v\f  ", true},
           {"\u00A0\u00A0\u3000\u2003\u202F\uFEFF  ", true},  // no-break, ideographic, em, BOM
           {"  a     ", false},
           {"correct horse", false},
           {"\u00A0x\u00A0", false},
           {"\u200B\u200B\u200B\u200B", false},  // zero-width space is not white space to trim()
       }) {
    EXPECT_EQ(isBlankPasscode(c.passcode), c.blank) << '"' << c.passcode << '"';
    EXPECT_EQ(messageOf([&] { checkNewPasscode(c.passcode); }),
              c.blank ? BLANK_PASSCODE_MESSAGE : NO_ERROR_TEXT);
  }
}
