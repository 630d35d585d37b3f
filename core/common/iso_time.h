#pragma once
#include <chrono>
#include <string>

namespace taloxen::common {

// UTC time as a browser's Date.prototype.toISOString writes it:
// "2026-12-15T11:30:00.123Z".
std::string isoTimestamp(std::chrono::system_clock::time_point time);
std::string isoTimestampNow();

}  // namespace taloxen::common
