#pragma once
// One taloxen-devnet shared by the tests of a suite (or used by one test).
// A devnet that does not start fails every test that needs it, with the
// reason and the devnet's log: a broken devnet must not turn its tests into
// a green run. A developer without the devnet can ask for skips instead with
// TALOXEN_ALLOW_DEVNET_SKIP=1, which CI ($CI set) ignores.
//
//   static void SetUpTestSuite() { devnet.start({"--block-time", "0"}); }
//   static void TearDownTestSuite() { devnet.stop(); }
//   void SetUp() override { TALOXEN_REQUIRE_DEVNET(devnet); ... }
//   static inline testing::SuiteDevnet devnet;
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/devnet_process.h"

namespace taloxen::testing {

inline bool runningUnderCi() {
  const char* ci = std::getenv("CI");
  if (!ci || !*ci) return false;
  std::string_view value(ci);
  return value != "0" && value != "false";
}

// Whether a devnet that did not start skips its tests instead of failing them.
inline bool devnetSkipAllowed() {
  const char* allow = std::getenv("TALOXEN_ALLOW_DEVNET_SKIP");
  return allow && std::string_view(allow) == "1" && !runningUnderCi();
}

class SuiteDevnet {
 public:
  // Starts the devnet with these arguments, then runs `prepare` on it
  // (funding accounts and the like). A failure of either is kept, with the
  // devnet's log, for TALOXEN_REQUIRE_DEVNET to report; the devnet is then
  // stopped.
  void start(std::vector<std::string> args = {},
             const std::function<void(DevnetProcess&)>& prepare = {}) {
    stop();
    startError_.clear();
    try {
      process_ = std::make_unique<DevnetProcess>(std::move(args));
    } catch (const std::exception& error) {
      startError_ = error.what();
      return;
    }
    try {
      if (prepare) prepare(*process_);
    } catch (const std::exception& error) {
      startError_ = std::string("preparing the devnet failed: ") + error.what() +
                    "\n--- devnet log:\n" + process_->logTail();
      process_.reset();
    }
  }
  void stop() { process_.reset(); }

  explicit operator bool() const { return process_ != nullptr; }
  DevnetProcess* operator->() const { return process_.get(); }
  DevnetProcess& operator*() const { return *process_; }

  // Why the devnet is not running, for the failure (or skip) message.
  std::string unavailableText() const {
    std::string text =
        startError_.empty() ? std::string("the devnet was not started") : startError_;
    if (!devnetSkipAllowed()) {
      text += "\n(TALOXEN_ALLOW_DEVNET_SKIP=1 skips tests that need the devnet outside CI.)";
    }
    return text;
  }

 private:
  std::unique_ptr<DevnetProcess> process_;
  std::string startError_;
};

}  // namespace taloxen::testing

// Ends the calling SetUp or test body when the devnet is not running: a
// failure with the reason and the devnet's log, or a skip when the developer
// allowed it.
#define TALOXEN_REQUIRE_DEVNET(suiteDevnet)                                           \
  do {                                                                                \
    if (!(suiteDevnet)) {                                                             \
      if (::taloxen::testing::devnetSkipAllowed()) {                                  \
        GTEST_SKIP() << (suiteDevnet).unavailableText();                              \
      }                                                                               \
      FAIL() << "taloxen-devnet is not running: " << (suiteDevnet).unavailableText(); \
    }                                                                                 \
  } while (false)
