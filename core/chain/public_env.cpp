/*
 * Looks settings up in the table compiled into the build first and in the process environment
 * second, while the two on/off switches read the environment alone and skip the table.
 */
#include "core/chain/public_env.h"

#include <cstdlib>
#include <cstring>

#include "core/common/deployment_settings.h"

namespace taloxen::chain {

namespace {
std::optional<std::string> processEnv(const std::string& key) {
  const char* value = std::getenv(key.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool switchOn(const char* key) {
  const char* value = std::getenv(key);
  return value != nullptr && std::strcmp(value, "1") == 0;
}
}  // namespace

std::optional<std::string> readPublicEnv(std::string_view key) {
  const auto& table = common::buildTimePublicEnv();
  // The last pair for a key wins, so walk from the end.
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (it->first == key) {
      if (!it->second.empty()) return it->second;
      // An empty last pair ends the search: an earlier non-empty pair for the key is not used.
      break;
    }
  }
  return processEnv(std::string(key));
}

bool isDebugMode() {
  return switchOn(EXPO_PUBLIC_TALOXEN_DEBUG);
}

bool isBiometricUnlockRequired() {
  return switchOn(EXPO_PUBLIC_TALOXEN_REQUIRE_BIOMETRIC);
}

}  // namespace taloxen::chain
