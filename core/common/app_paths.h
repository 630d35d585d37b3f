#pragma once
// Where the application keeps its data. The identifier names the data
// directory and must never change between versions, or stored data is lost.
#include <filesystem>
#include <string>

namespace taloxen::common {

inline constexpr const char* APP_IDENTIFIER = "network.taloxen.wallet";
inline constexpr const char* PRODUCT_NAME = "Taloxen Wallet";

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
std::filesystem::path appDataDirectory();

}  // namespace taloxen::common
