/*
 * Keeps the innermost deadline in a per-thread variable; each scope saves the one it found and
 * restores it on exit, so scopes must end in reverse order.
 */
#include "core/common/deadline.h"

namespace taloxen::common {

namespace {
thread_local std::optional<Clock::time_point> innermost;
}  // namespace

std::optional<Clock::time_point> currentDeadline() {
  return innermost;
}

OperationDeadline::OperationDeadline(std::chrono::milliseconds budget, Mode mode)
    : at_(Clock::now() + budget), previous_(innermost) {
  if (mode == Mode::Within && previous_ && *previous_ < at_) at_ = *previous_;
  innermost = at_;
}

OperationDeadline::~OperationDeadline() {
  innermost = previous_;
}

}  // namespace taloxen::common
