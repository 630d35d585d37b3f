/*
 * Turns a recovery kit into a wallet profile and reports a key rotation that is still waiting to
 * settle, both offered as bridge commands. A restore runs in a fixed order: the kit is opened into
 * a profile, a preview is built from it, then the backup mark and the activity entry are
 * attempted, each free to fail alone. The rotation query changes nothing; it reads the unlocked
 * profile or the key vault, depending on the key type.
 */
#include "core/wallet/recovery_restore.h"

#include <string>

#include "core/bridge/command_registry.h"
#include "core/custody/recovery_kit.h"
#include "core/store/key_vault.h"
#include "core/wallet/account_snapshot_internal.h"
#include "core/wallet/activity_log.h"

namespace taloxen::wallet {

// A hash ladder profile at version 2 gives "Hash-based key v2 restored on this device"; a profile
// that is not one is worded as ML-DSA.
std::string restoredKeyDetail(const custody::WalletProfile& profile) {
  std::string version = std::to_string(static_cast<long long>(profile.keyVersion));
  return std::string(custody::isHashLadderProfile(profile) ? "Hash-based" : "ML-DSA") + " key v" +
         version + " restored on this device";
}

custody::WalletPreview restoreRecoveryKitOnDevice(std::string_view text,
                                                  std::string_view walletPasscode,
                                                  std::optional<custody::ChainId> chainId) {
  // An exception from here or from the preview leaves the function before the mark and the log
  // entry, so a kit that did not open produces neither.
  custody::WalletProfile profile =
      custody::restoreTaloxenDevPQBackup(text, walletPasscode, chainId);
  custody::WalletPreview preview = custody::buildWalletPreview(profile);
  // The profile is restored; what follows only describes it, so a failure
  // there must not report the restore as failed.
  // The kit is a backup of exactly the key it restored.
  try {
    custody::markKeyBackedUp(profile.chainId,
                             custody::accountKeyOf(custody::getActiveWalletSlot(), preview));
  } catch (const std::exception&) {
  }
  // A second try block, so that a failed backup mark does not cost the account its log entry.
  try {
    ActivityItem item;
    item.type = "security";
    item.title = "PQ backup restored";
    item.detail = restoredKeyDetail(profile);
    item.badge = "PQ Native";
    item.security = "Local encrypted backup";
    item.status = "success";
    item.source = "local";
    recordWalletActivity(WalletAccountKey{profile.chainId, profile.accountAddress}, item);
  } catch (const std::exception&) {
  }
  return preview;
}

std::optional<common::OrderedJson> pendingKeyRotationState() {
  std::string slot = custody::getActiveWalletSlot();
  std::optional<custody::WalletProfile> profile = custody::getUnlockedWalletProfileForSlot(slot);
  // An unlocked hash ladder profile settles the question alone: without a pending seed the answer
  // is nothing, and the vault record below is not consulted.
  if (profile && profile->hashLadder) {
    if (!profile->hashLadder->pendingRotationSeed) return std::nullopt;
    common::OrderedJson state = common::OrderedJson::object();
    state["keyType"] = custody::KEY_TYPE_HASH_LADDER;
    if (profile->lastRotationTransactionHash) {
      state["transactionHash"] = *profile->lastRotationTransactionHash;
    }
    return state;
  }
  // Reached for a locked slot or an unlocked profile without a hash ladder. The record's presence
  // is enough to report a rotation, so it is tested before the record is read.
  if (!store::getKeyVault()->getItem(pendingKeyRotationVaultKey(slot))) return std::nullopt;
  common::OrderedJson state = common::OrderedJson::object();
  state["keyType"] = custody::KEY_TYPE_MLDSA65;
  try {
    if (auto rotation = readPendingKeyRotation(slot)) {
      if (rotation->transactionHash) state["transactionHash"] = *rotation->transactionHash;
      if (rotation->submittedAt) state["submittedAt"] = *rotation->submittedAt;
    }
  } catch (const std::exception&) {
    // Still pending; only its details are unreadable.
  }
  return state;
}

void registerRecoveryScreenCommands(bridge::CommandRegistry& registry) {
  registry.add("get_pending_key_rotation", [](const bridge::Json&) {
    auto state = pendingKeyRotationState();
    return state ? common::toPlain(*state) : bridge::Json(nullptr);
  });
  registry.add("restore_taloxen_dev_pq_backup", [](const bridge::Json& args) {
    constexpr const char* name = "restore_taloxen_dev_pq_backup";
    // Read in place, so neither the kit nor the passcode is copied into
    // memory that is never wiped.
    auto text = [&](const char* field, bool required) -> std::string_view {
      auto it = args.find(field);
      if (it == args.end() || it->is_null()) {
        if (required) throw bridge::ArgumentError(name, field, "is required");
        return {};
      }
      if (!it->is_string()) throw bridge::ArgumentError(name, field, "expected a string");
      // The view points into args, which outlives the restore call below; a view of a local copy
      // would dangle once this lambda returned.
      return it->get_ref<const std::string&>();
    };
    std::optional<custody::ChainId> chainId;
    if (auto it = args.find("chainId"); it != args.end() && !it->is_null()) {
      if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() > 0)) {
        throw bridge::ArgumentError(name, "chainId", "expected a positive whole number");
      }
      chainId = it->get<custody::ChainId>();
    }
    custody::WalletPreview preview =
        restoreRecoveryKitOnDevice(text("text", true), text("walletPasscode", false), chainId);
    return bridge::Json(custody::walletPreviewToJson(preview));
  });
}

}  // namespace taloxen::wallet
