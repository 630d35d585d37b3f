/*
 * Formats a time point as UTC text with milliseconds, using gmtime_r so threads share no static
 * buffer.
 */
#include "core/common/iso_time.h"

#include <cstdio>
#include <ctime>

namespace taloxen::common {

std::string isoTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  // Division truncates toward zero, so before 1970 the remainder is negative: -1 ms gives 0 and
  // -1, corrected to second -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

std::string isoTimestampNow() {
  return isoTimestamp(std::chrono::system_clock::now());
}

}  // namespace taloxen::common
