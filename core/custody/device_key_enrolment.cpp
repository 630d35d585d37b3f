#include "core/custody/device_key_enrolment.h"

#include "core/common/errors.h"
#include "core/custody/profile_smart_account.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/addresses.h"

namespace taloxen::custody {

namespace {

using chain::HASH_LADDER_DEVICE_KEYS_REFUSAL;
using common::UserError;
using protocol::ChainId;
using protocol::sameAddress;

// The profile that signs an enrolment or revocation: read once from the slot
// active when the operation starts, which must hold the account the caller
// names, so a slot switch while the operation waits on the network can never
// make another account's key sign for it.
WalletProfile signingProfile(ChainId chainId, const std::string& accountAddress) {
  std::string slot = getActiveWalletSlot();
  WalletProfile profile = requireUnlockedWalletProfileForSlot(slot, chainId);
  if (profile.keyType == KEY_TYPE_HASH_LADDER || isHashLadderProfile(profile)) {
    throw UserError(HASH_LADDER_DEVICE_KEYS_REFUSAL);
  }
  if (!sameAddress(profile.accountAddress, accountAddress)) {
    throw UserError("The active account changed. Open the device keys again for this account.");
  }
  return profile;
}

}  // namespace

chain::DeviceKeyRecord enrollDeviceKeyFromWallet(
    const chain::EnrollDeviceKeyFromWalletInput& input) {
  chain::DeviceKeyEnrolmentForm form = chain::checkDeviceKeyEnrolmentForm(input);
  WalletProfile profile = signingProfile(input.chainId, input.accountAddress);
  ProfileKey key = taloxenDevnetPQNativeGasKey(profile);
  return chain::enrollCheckedDeviceKey(input, form, key.publicKey, key.privateKey);
}

std::optional<chain::DeviceKeyRecord> revokeDeviceKeyFromWallet(
    const chain::RevokeDeviceKeyFromWalletInput& input) {
  WalletProfile profile = signingProfile(input.chainId, input.accountAddress);
  ProfileKey key = taloxenDevnetPQNativeGasKey(profile);
  return chain::revokeDeviceKeyWithControlKey(input, key.publicKey, key.privateKey);
}

}  // namespace taloxen::custody
