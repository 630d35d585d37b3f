#pragma once
// Every storage key the wallet uses. Keys are versioned; dynamic parts are
// appended after a dot (chain id in decimal, lower-case 0x address, slot id).
#include <cstdint>
#include <string>

namespace taloxen::store {

// Key vault (secrets).
inline constexpr const char* WALLET_SLOTS_KEY = "taloxen.wallet.slots.v1";
inline constexpr const char* ENCRYPTED_PROFILE_SLOT_KEY_PREFIX =
    "taloxen.wallet.mldsa65.profile.encrypted.v1.slot.";
inline constexpr const char* LEGACY_ENCRYPTED_PROFILE_KEY_PREFIX =
    "taloxen.wallet.mldsa65.profile.encrypted.v1.";
inline constexpr const char* LEGACY_PROFILE_V2_KEY_PREFIX = "taloxen.wallet.mldsa65.profile.v2.";
inline constexpr const char* LEGACY_DEVNET_KEY = "taloxen.devnet.mldsa65.key.v1";
// A new ML-DSA-65 control key waiting for its rotation to be mined, sealed
// under the wallet passcode; it belongs to its slot and goes with it.
inline constexpr const char* PENDING_KEY_ROTATION_SLOT_KEY_PREFIX =
    "taloxen.wallet.pending-key-rotation.v1.slot.";

// Local store.
inline constexpr const char* ACCOUNTS_REGISTRY_KEY = "taloxen.wallet.accounts.v1";
inline constexpr const char* BACKUP_KEY_PREFIX = "taloxen.wallet.backup.v1.";
inline constexpr const char* BACKUP_REHEARSAL_KEY_PREFIX = "taloxen.wallet.backup-rehearsal.v1.";
// Per account key: <prefix><chainId>.slot.<slotId>, a JSON record naming the
// account and key version the time belongs to. The v1 records above hold one
// time per chain, for whichever account was active then.
inline constexpr const char* KEY_BACKUP_KEY_PREFIX = "taloxen.wallet.backup.v2.";
inline constexpr const char* KEY_BACKUP_REHEARSAL_KEY_PREFIX =
    "taloxen.wallet.backup-rehearsal.v2.";
inline constexpr const char* LOCK_TIMEOUT_KEY = "taloxen.wallet.lock-timeout-minutes.v1";
inline constexpr const char* SELECTED_NETWORK_KEY = "taloxen.wallet.network.v1";
inline constexpr const char* CUSTOM_NETWORKS_KEY = "taloxen.wallet.networks.v1";
inline constexpr const char* DEVICE_KEYS_KEY = "taloxen.wallet.devicekeys.v1";
inline constexpr const char* ACTIVITY_KEY_PREFIX = "taloxen.wallet.activity.v1.";
inline constexpr const char* PENDING_KEY_PREFIX = "taloxen.wallet.pending.v1.";
inline constexpr const char* TOKENS_KEY_PREFIX = "taloxen.wallet.tokens.v1.";
// Per chain: the token contracts the user removed, so discovery never brings
// them back.
inline constexpr const char* DISMISSED_TOKENS_KEY_PREFIX = "taloxen.wallet.tokens.dismissed.v1.";
inline constexpr const char* NFT_COLLECTIONS_KEY_PREFIX = "taloxen.wallet.nft-collections.v1.";
inline constexpr const char* ADDRESS_BOOK_KEY = "taloxen.wallet.addressbook.v1";
inline constexpr const char* DAPP_BOOKMARKS_KEY = "taloxen.wallet.dapp.bookmarks.v1";
inline constexpr const char* DAPP_SESSIONS_KEY = "taloxen.wallet.dapp.sessions.v1";
inline constexpr const char* NOTIFICATIONS_KEY = "taloxen.wallet.notifications.v1";
inline constexpr const char* NOTIFICATIONS_SEEN_KEY_PREFIX =
    "taloxen.wallet.notifications.seen.v1.";

inline std::string encryptedProfileSlotKey(const std::string& slotId) {
  return ENCRYPTED_PROFILE_SLOT_KEY_PREFIX + slotId;
}
inline std::string pendingKeyRotationSlotKey(const std::string& slotId) {
  return PENDING_KEY_ROTATION_SLOT_KEY_PREFIX + slotId;
}
inline std::string chainKey(const char* prefix, std::uint64_t chainId) {
  return prefix + std::to_string(chainId);
}
// <prefix><chainId>.slot.<slotId>
inline std::string chainSlotKey(const char* prefix, std::uint64_t chainId,
                                const std::string& slotId) {
  return prefix + std::to_string(chainId) + ".slot." + slotId;
}
// <prefix><chainId>.<address or "default">
inline std::string chainAddressKey(const char* prefix, std::uint64_t chainId,
                                   const std::string& lowerAddress) {
  return prefix + std::to_string(chainId) + "." + (lowerAddress.empty() ? "default" : lowerAddress);
}

}  // namespace taloxen::store
