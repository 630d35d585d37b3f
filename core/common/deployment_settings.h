#pragma once
// Settings fixed when the program is built (see cmake/DeploymentSettings.cmake).
#include <string>
#include <utility>
#include <vector>

namespace taloxen::common {

// EXPO_PUBLIC_* pairs given to the build; consulted before the process environment.
const std::vector<std::pair<std::string, std::string>>& buildTimePublicEnv();

enum class DeploymentNetwork { Testnet, Mainnet };
// Base origin of a public network's services, set by the build.
std::string deploymentOrigin(DeploymentNetwork network);

}  // namespace taloxen::common
