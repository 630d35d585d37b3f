#pragma once
// Settings fixed when the program is built (see cmake/DeploymentSettings.cmake
// for the options and their defaults).
#include <string>
#include <utility>
#include <vector>

namespace taloxen::common {

// EXPO_PUBLIC_* pairs given to the build, in order (a later pair with the same
// key wins); consulted before the process environment.
const std::vector<std::pair<std::string, std::string>>& buildTimePublicEnv();

// The program's one version (CMake's project version).
const char* walletVersion();

enum class DeploymentNetwork { Testnet, Mainnet };
// Origin (scheme, host, optional port; no trailing slash) under which a public
// network serves all its services. Defaults: https://testnet.taloxen.network
// and https://mainnet.taloxen.network (CMake TALOXEN_TESTNET_ORIGIN,
// TALOXEN_MAINNET_ORIGIN).
std::string deploymentOrigin(DeploymentNetwork network);

}  // namespace taloxen::common
