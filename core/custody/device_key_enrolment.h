#pragma once
// Device-key enrolment and revocation signed with the wallet's own key: the
// unlocked profile of the active slot supplies the control key, the chain
// layer does the rest.
#include <optional>

#include "core/chain/device_keys.h"

namespace taloxen::custody {

// Checks the form, signs with the unlocked profile's current key, enrols, and
// stores the new record first (replacing records of the same chain and
// commitment). Fails with "Device-key enrolment was not mined successfully."
// when the enrolment was mined but failed or was refused. A submission that
// is still pending is stored as a pending record before it is waited for; if
// the wait times out the record stays pending (and the call fails saying the
// enrolment may still confirm) until listDeviceKeysWithChainState settles it.
chain::DeviceKeyRecord enrollDeviceKeyFromWallet(
    const chain::EnrollDeviceKeyFromWalletInput& input);

// Revokes on chain, then marks every local record of the chain with that
// commitment; returns the last one marked, or nothing when none matched.
std::optional<chain::DeviceKeyRecord> revokeDeviceKeyFromWallet(
    const chain::RevokeDeviceKeyFromWalletInput& input);

}  // namespace taloxen::custody
