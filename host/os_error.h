#pragma once
// The text the host shows for a failed system call: the system's message and
// its number, e.g. "No such file or directory (os error 2)".
#include <cstring>
#include <string>

#include "core/common/errors.h"

namespace taloxen::host {

inline common::UserError osError(int error) {
  return common::UserError(std::string(std::strerror(error)) + " (os error " +
                           std::to_string(error) + ")");
}

}  // namespace taloxen::host
