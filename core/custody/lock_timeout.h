#pragma once

namespace taloxen::custody {

inline constexpr double DEFAULT_WALLET_LOCK_TIMEOUT_MINUTES = 5;

// Stored minutes; 5 when missing, empty, not a finite number or negative.
double getWalletLockTimeoutMinutes();
// A finite value >= 0 is rounded down and stored as the number's text, so it
// reads back unchanged (1e70 stays 1e70: a lock that never comes in
// practice); anything else stores 5. 0 = never.
void setWalletLockTimeoutMinutes(double minutes);

}  // namespace taloxen::custody
