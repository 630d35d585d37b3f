#pragma once
// Recovery kits: one account's complete wallet profile as a JSON file, normally
// encrypted under a backup passcode, to restore the account on another device
// or import it as a further account. Also the recovery rehearsal, which proves
// a kit works without changing anything, and the per-chain backup and
// rehearsal times.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/command_registry.h"
#include "core/common/bytes.h"
#include "core/common/json.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::custody {

inline constexpr const char* ENCRYPTED_BACKUP_FORMAT =
    "taloxen.wallet.pq-wallet-backup.encrypted.v1";
inline constexpr const char* LEGACY_ENCRYPTED_BACKUP_FORMAT =
    "taloxen.devnet.pq-wallet-backup.encrypted.v1";
inline constexpr const char* PLAIN_BACKUP_FORMAT = "taloxen.wallet.pq-wallet-backup.v1";
inline constexpr const char* LEGACY_PLAIN_BACKUP_FORMAT = "taloxen.devnet.pq-wallet-backup.v1";
inline constexpr const char* ENCRYPTED_BACKUP_WARNING =
    "PASSCODE-ENCRYPTED TALOXEN WALLET BACKUP. The passcode cannot be recovered if forgotten.";
inline constexpr const char* PLAIN_BACKUP_WARNING =
    "UNENCRYPTED TALOXEN WALLET BACKUP. Anyone with this JSON can control this Taloxen Account.";
inline constexpr const char* RECOVERY_KIT_SHARE_TITLE = "Taloxen Recovery Kit";
// Longest kit text read; a real kit is a few kilobytes.
inline constexpr std::size_t MAX_RECOVERY_KIT_BYTES = std::size_t{1} << 20;

// The summary of a kit: the `preview` of an encrypted kit and the answer of
// inspection. Public data only.
struct RecoveryKitSummary {
  bool encrypted = false;
  std::optional<std::string> format;  // absent for a bare profile
  ChainId chainId = 0;
  std::string accountAddress;
  std::string deploymentPublicKey;
  std::optional<std::string> currentPublicKeyCommitment;
  double keyVersion = 1;
  std::optional<std::string> lastRotationAt;
  std::string keyType;  // "mldsa65" when the profile has none
};
// encrypted, format, chainId, accountAddress, deploymentPublicKey,
// currentPublicKeyCommitment, keyVersion, lastRotationAt, keyType.
common::OrderedJson recoveryKitSummaryToJson(const RecoveryKitSummary& summary);

struct RehearsalResult {
  std::string backupFormat;  // the kit's format, or "unknown"
  double keyVersion = 1;
  std::string accountAddress;
  std::string checkedAt;
  bool ok = false;
  std::string detail;
};
// backupFormat, keyVersion, accountAddress, checkedAt, ok, detail.
common::OrderedJson rehearsalResultToJson(const RehearsalResult& result);

// A decoded and validated kit.
struct DecodedRecoveryKit {
  std::optional<std::string> format;  // absent for a bare profile
  bool encrypted = false;
  ChainId chainId = 0;  // the kit's chain, else the fallback chain
  WalletProfile profile;
};

// Parses, decrypts (with `passcode` for the encrypted formats) and validates a
// kit, the hash-based key recomputed from its seed. Text over
// MAX_RECOVERY_KIT_BYTES and float chain ids beyond 2^53 are refused; fields
// the profile does not know are dropped. `fallbackChainId` stands in
// for a kit without a numeric chain id.
DecodedRecoveryKit decodeTaloxenDevPQBackup(std::string_view text,
                                            std::optional<std::string_view> passcode,
                                            std::optional<ChainId> fallbackChainId);

// Kit text, two-space indented. The encrypted kit holds only ciphertext and
// public data; the plain kit holds private keys in the clear.
std::string exportTaloxenDevPQEncryptedBackup(std::string_view backupPasscode,
                                              std::optional<ChainId> chainId = std::nullopt);
common::SecureString exportTaloxenDevPQBackup(std::optional<ChainId> chainId = std::nullopt);

RecoveryKitSummary inspectTaloxenDevPQBackup(std::string_view text,
                                             std::optional<std::string_view> passcode,
                                             std::optional<ChainId> chainId = std::nullopt);
// Replaces the active slot's profile with the kit's, encrypted under
// `walletPasscode` (also the kit's passcode), and leaves it unlocked.
WalletProfile restoreTaloxenDevPQBackup(std::string_view text, std::string_view walletPasscode,
                                        std::optional<ChainId> chainId = std::nullopt);
NewSlotResult importBackupIntoNewSlot(std::string_view text,
                                      std::optional<std::string_view> kitPasscode,
                                      std::string_view walletPasscode,
                                      std::optional<ChainId> chainId = std::nullopt);

struct ImportAccountOptions {
  std::string_view encoded{};
  std::optional<std::string_view> kitPasscode{};
  std::optional<std::string_view> walletPasscode{};
  std::optional<ChainId> chainId{};
  std::optional<std::string_view> label{};
};
AccountEntry importAccountFromKit(const ImportAccountOptions& options);

// Exports an encrypted kit of the unlocked profile (saved nowhere), decodes it
// again and checks the restored profile; a passed rehearsal is recorded for
// the chain. A failed check answers ok false with its detail; decoding
// failures throw.
RehearsalResult rehearseTaloxenDevPQRecovery(std::string_view backupPasscode,
                                             std::optional<ChainId> chainId = std::nullopt);
// The same checks on a kit the user already holds (a saved file): proves that
// this kit and this passcode restore the key in use. A passcode that does not
// open the kit throws the wrong-passcode error; nothing changes either way
// except the rehearsal time of a passed check.
RehearsalResult rehearseTaloxenDevPQRecoveryKit(std::string_view kitText,
                                                std::string_view backupPasscode,
                                                std::optional<ChainId> chainId = std::nullopt);
// The checks of a rehearsal: does `restored` (read back from the kit) control
// the same account as `inUse`, and does its key sign for it? Records nothing.
RehearsalResult checkRestoredProfile(const WalletProfile& inUse, const WalletProfile& restored,
                                     ChainId chainId, std::string_view backupFormat,
                                     std::string checkedAt);

// Backup and rehearsal state belong to one account key: the slot that holds
// the account, the account's address and its key version. A kit holds exactly
// one key, so its export, restore or import counts for that key alone; a
// rotation (a new key version) leaves the account not backed up until a kit
// of the new key exists. The per-chain records of earlier versions named no
// account (whichever was active when the kit was saved, possibly one removed
// since), so they count for no key.
struct AccountKeyRef {
  std::string slot;
  std::string accountAddress;
  double keyVersion = 1;
  std::optional<std::string> lastRotationAt;
};
AccountKeyRef accountKeyOf(std::string slot, const WalletPreview& preview);
// The active slot's key, when the slot holds a readable profile.
std::optional<AccountKeyRef> activeAccountKey(std::optional<ChainId> chainId = std::nullopt);

struct BackupState {
  bool backedUp = false;
  std::optional<std::string> lastBackupAt;
  // Not backed up, while an earlier version's per-chain record says a kit was
  // saved then for some account: the screen can say why it no longer counts.
  std::optional<std::string> unattributedBackupAt;
};
common::OrderedJson backupStateToJson(const BackupState& state);
void markKeyBackedUp(ChainId chainId, const AccountKeyRef& key);
// Backed up only when the slot's record names this account and key version
// and is not older than the key's last rotation.
BackupState getKeyBackupState(ChainId chainId, const AccountKeyRef& key);
// Forgets the slot's backup (its key was replaced).
void clearKeyBackupState(ChainId chainId, std::string_view slot);
// The same for the active slot's key (with the earlier version's per-chain
// time when the key is not backed up); without a wallet nothing is backed up
// and marking fails.
void markBackedUp(std::optional<ChainId> chainId = std::nullopt);
BackupState getBackupState(std::optional<ChainId> chainId = std::nullopt);
void clearBackupState(std::optional<ChainId> chainId = std::nullopt);

struct RehearsalState {
  std::optional<std::string> lastRehearsalAt;
};
common::OrderedJson rehearsalStateToJson(const RehearsalState& state);
RehearsalState getKeyRehearsalState(ChainId chainId, const AccountKeyRef& key);
void markRehearsed(std::optional<ChainId> chainId = std::nullopt);
RehearsalState getRehearsalState(std::optional<ChainId> chainId = std::nullopt);

// Every key-backed account of the registry with its backup state, in the
// registry's order (hidden ones too); accounts whose slot cannot be read are
// left out.
struct AccountBackupStatus {
  std::string id;
  std::string label;
  std::string slot;
  std::string accountAddress;
  std::string keyType;
  BackupState backup;
};
common::OrderedJson accountBackupStatusToJson(const AccountBackupStatus& status);
std::vector<AccountBackupStatus> listAccountBackupStates(
    std::optional<ChainId> chainId = std::nullopt);

// "taloxen-recovery-kit-YYYY-MM-DD.json" with the UTC date of `time`; with an
// account address, "taloxen-recovery-kit-YYYY-MM-DD-<its first 8 hex
// digits>.json", so kits of several accounts saved together stay apart.
std::string recoveryKitFileName(std::chrono::system_clock::time_point time,
                                std::string_view accountAddress = {});

// Saves kit text through the host's save dialog ("save_text_file"). A
// cancelled dialog fails with "Export cancelled. Nothing was saved, so the
// wallet is not marked as backed up.".
// Without a host's save command: "This browser cannot save files.".
void shareTaloxenDevPQBackup(std::string_view kitText,
                             const bridge::CommandRegistry& registry = bridge::commandRegistry(),
                             std::string_view accountAddress = {});

// Exports the active account's encrypted kit, saves it through the host's
// dialog and marks the exported key backed up; a cancelled or failed save
// marks nothing. Answers the key's backup state.
BackupState saveEncryptedRecoveryKit(
    std::string_view backupPasscode, std::optional<ChainId> chainId = std::nullopt,
    const bridge::CommandRegistry& registry = bridge::commandRegistry());

// Saves an encrypted kit, one file each, for every key-backed account that is
// not backed up, all under one backup passcode, and marks each key once its
// file is saved. Needs the unlocked wallet. A cancelled dialog stops there:
// kits saved before it stay marked, and the call fails saying how many were
// saved. Answers the accounts whose kit was saved.
std::vector<AccountBackupStatus> saveMissingRecoveryKits(
    std::string_view backupPasscode, std::optional<ChainId> chainId = std::nullopt,
    const bridge::CommandRegistry& registry = bridge::commandRegistry());

}  // namespace taloxen::custody
