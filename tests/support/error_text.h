// What an action throws, as text: tests compare the user-facing messages.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace taloxen::testing {

inline constexpr const char* NO_ERROR_TEXT = "(no error)";

// The what() of any exception the action throws, else NO_ERROR_TEXT.
template <typename Action>
std::string messageOf(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const std::exception& error) {
    return error.what();
  }
  return NO_ERROR_TEXT;
}

}  // namespace taloxen::testing
