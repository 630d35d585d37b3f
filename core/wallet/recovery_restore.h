#pragma once
// Restoring a recovery kit on this device, as the recovery screen does it:
// the kit replaces the active slot's profile, the restored key counts as
// backed up (the kit it came from is a backup of exactly this key), and the
// account's activity log gets its "PQ backup restored" entry.
#include <optional>
#include <string_view>

#include "core/bridge/command_registry.h"
#include "core/common/json.h"
#include "core/custody/wallet_profiles.h"

namespace taloxen::wallet {

// "ML-DSA key v{n} restored on this device" or "Hash-based key v{n} restored
// on this device".
std::string restoredKeyDetail(const custody::WalletProfile& profile);

custody::WalletPreview restoreRecoveryKitOnDevice(std::string_view text,
                                                  std::string_view walletPasscode,
                                                  std::optional<custody::ChainId> chainId);

// The active slot's control-key rotation that is submitted but not settled,
// as the recovery screen shows it after a restart: {keyType, transactionHash
// (when known), submittedAt (when known)}; nothing when none is pending. An
// ML-DSA-65 rotation is seen even while locked (its record's presence); a
// hash-based one only while unlocked (its pending seed is in the profile).
std::optional<common::OrderedJson> pendingKeyRotationState();

// restore_taloxen_dev_pq_backup {text, walletPasscode, chainId?} -> preview;
// get_pending_key_rotation -> pendingKeyRotationState() or null.
void registerRecoveryScreenCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::wallet
