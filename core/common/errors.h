#pragma once
// Errors carry the user-facing text in what(); nothing secret goes into them.
#include <stdexcept>
#include <string>

namespace taloxen::common {

// A failure whose message is meant for the user as it is.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace taloxen::common
