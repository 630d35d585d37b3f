/*
 * Builds the data path from the environment, then the password database, without creating any
 * directory.
 */
#include "core/common/app_paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace taloxen::common {

std::filesystem::path appDataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is ignored, so this branch never returns a path that depends on the
  // working directory.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / APP_IDENTIFIER;
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (home && *home) {
    base = home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    base = pw->pw_dir;
  } else {
    base = "/tmp";
  }
  return base / ".local" / "share" / APP_IDENTIFIER;
}

}  // namespace taloxen::common
