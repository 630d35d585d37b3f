#pragma once
// Build-time public settings (EXPO_PUBLIC_*) and the two run-time switches.
#include <optional>
#include <string>
#include <string_view>

namespace taloxen::chain {

inline constexpr const char* EXPO_PUBLIC_TALOXEN_ACCOUNT_ADDRESS =
    "EXPO_PUBLIC_TALOXEN_ACCOUNT_ADDRESS";
inline constexpr const char* EXPO_PUBLIC_TALOXEN_CHAIN_ID = "EXPO_PUBLIC_TALOXEN_CHAIN_ID";
inline constexpr const char* EXPO_PUBLIC_TALOXEN_RPC_URL = "EXPO_PUBLIC_TALOXEN_RPC_URL";
inline constexpr const char* EXPO_PUBLIC_TALOXEN_FAUCET_URL = "EXPO_PUBLIC_TALOXEN_FAUCET_URL";
inline constexpr const char* EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL =
    "EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL";
inline constexpr const char* EXPO_PUBLIC_TALOXEN_INDEXER_URL = "EXPO_PUBLIC_TALOXEN_INDEXER_URL";
// Where the configured network's explorer runs when not at its usual address
// (a devnet on free ports): collectible links may reach it on loopback.
inline constexpr const char* EXPO_PUBLIC_TALOXEN_EXPLORER_URL = "EXPO_PUBLIC_TALOXEN_EXPLORER_URL";
inline constexpr const char* EXPO_PUBLIC_TALOXEN_WALLET_VERSION =
    "EXPO_PUBLIC_TALOXEN_WALLET_VERSION";
inline constexpr const char* EXPO_PUBLIC_WALLETCONNECT_PROJECT_ID =
    "EXPO_PUBLIC_WALLETCONNECT_PROJECT_ID";
// Run-time switches: read from the process environment only.
inline constexpr const char* EXPO_PUBLIC_TALOXEN_DEBUG = "EXPO_PUBLIC_TALOXEN_DEBUG";
inline constexpr const char* EXPO_PUBLIC_TALOXEN_REQUIRE_BIOMETRIC =
    "EXPO_PUBLIC_TALOXEN_REQUIRE_BIOMETRIC";

// The value compiled into the build for key; only when the build holds none
// (or an empty one), the process environment's. Empty text counts as unset.
std::optional<std::string> readPublicEnv(std::string_view key);

// Debug mode: on only when the run-time environment has
// EXPO_PUBLIC_TALOXEN_DEBUG set to exactly "1" ("true" leaves it off).
bool isDebugMode();
// EXPO_PUBLIC_TALOXEN_REQUIRE_BIOMETRIC set to exactly "1" in the run-time
// environment (shown by the settings screen).
bool isBiometricUnlockRequired();

}  // namespace taloxen::chain
