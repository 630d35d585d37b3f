#pragma once
// One deadline for all the network requests of an operation.
//
// A bridge command opens an OperationDeadline; every request made on that
// thread (or with HTTP options built on it) gets min(its own time-out, the
// time left), and a request made after the deadline fails at once as a
// time-out. A wait for a transaction to be mined is bounded by its own
// time-out and opens a fresh deadline of that length for its polls.
#include <chrono>
#include <optional>

namespace taloxen::common {

using Clock = std::chrono::steady_clock;

// The innermost deadline open on this thread, if any.
std::optional<Clock::time_point> currentDeadline();

class OperationDeadline {
 public:
  // Within: the deadline is now + budget, or an enclosing earlier one.
  // Fresh: the deadline is now + budget whatever encloses it.
  enum class Mode { Within, Fresh };
  explicit OperationDeadline(std::chrono::milliseconds budget, Mode mode = Mode::Within);
  ~OperationDeadline();
  OperationDeadline(const OperationDeadline&) = delete;
  OperationDeadline& operator=(const OperationDeadline&) = delete;

  Clock::time_point at() const { return at_; }

 private:
  Clock::time_point at_;
  std::optional<Clock::time_point> previous_;
};

}  // namespace taloxen::common
