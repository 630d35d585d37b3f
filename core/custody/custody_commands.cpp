/*
 * Exposes the wallet's custody functions as named bridge commands. Each handler checks the JSON
 * arguments it reads, calls into the profile, registry, recovery kit or timeout code, and turns
 * the result into JSON, with null where there is nothing to report. Small helpers settle how a
 * missing, null or wrongly typed argument is treated, and their errors carry the command and
 * argument name. Passcodes are either copied into wiping memory or read as views into the
 * arguments, so such a view must not outlive the handler call. registerCustodyCommands adds both
 * groups of commands to the registry.
 */
#include "core/custody/custody_commands.h"

#include <limits>

#include "core/chain/public_env.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/lock_timeout.h"
#include "core/custody/recovery_kit.h"
#include "core/custody/unlock_attempts.h"
#include "core/custody/wallet_profiles.h"

namespace taloxen::custody {

namespace {
using bridge::Json;
using common::view;

// Absent and null both mean that no chain was named, and the callee receives an empty optional.
// Strings, fractions and negative numbers throw.
std::optional<ChainId> optionalChainId(const Json& args, std::string_view command) {
  auto it = args.find("chainId");
  if (it == args.end() || it->is_null()) return std::nullopt;
  // The JSON library keeps signed and unsigned integers apart: a parsed 5 is unsigned, while a 5
  // built from a C++ int is signed. Both forms pass, and -5 or 5.0 does not.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() > 0)) {
    throw bridge::ArgumentError(command, "chainId", "expected a positive whole number");
  }
  return it->get<ChainId>();
}

std::string optionalString(const Json& args, std::string_view command, const char* name,
                           std::string fallback) {
  // The fallback replaces only an absent or null argument. An empty string is returned as given,
  // and any other type throws rather than falling back silently.
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw bridge::ArgumentError(command, name, "expected a string");
  return it->get<std::string>();
}

// Passcodes stay in wiping memory from the moment they leave the arguments.
common::SecureString passcodeArgument(const Json& args, std::string_view command) {
  const Json& value = bridge::requireArgument(args, command, "passcode");
  if (!value.is_string()) throw bridge::ArgumentError(command, "passcode", "expected a string");
  // Borrows the string inside the JSON value. Fetching it by value would leave an ordinary
  // std::string copy of the passcode that is not wiped.
  const auto& text = value.get_ref<const std::string&>();
  return common::SecureString(text.begin(), text.end());
}

// Keeps "no preview" an explicit null, so callers always receive a value to test.
Json previewJson(const std::optional<WalletPreview>& preview) {
  return preview ? Json(walletPreviewToJson(*preview)) : Json(nullptr);
}

// ---- Accounts registry and recovery kit commands ----------------------------------

// A text argument read in place, so passcodes and pasted kits are not copied
// into memory that is never wiped.
std::optional<std::string_view> optionalText(const Json& args, std::string_view command,
                                             const char* name) {
  // The result points into `args` and is valid only as long as they are. Absent and null give an
  // empty optional, whereas an empty string gives a present, empty view, so callees can tell the
  // two apart.
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw bridge::ArgumentError(command, name, "expected a string");
  return std::string_view(it->get_ref<const std::string&>());
}

// Like optionalText, but a missing argument is an error. The view has the same lifetime limit, and
// an empty string passes, so any rule about content is left to the callee.
std::string_view requireText(const Json& args, std::string_view command, const char* name) {
  const Json& value = bridge::requireArgument(args, command, name);
  if (!value.is_string()) throw bridge::ArgumentError(command, name, "expected a string");
  return value.get_ref<const std::string&>();
}

Json entryJson(const std::optional<AccountEntry>& entry) {
  return entry ? Json(accountEntryToJson(*entry)) : Json(nullptr);
}

// Turns an id into its registry entry, so the address and key type commands share one error for an
// unknown id. The entry is returned by value and does not depend on the lookup result.
AccountEntry requireAccount(const Json& args, std::string_view command) {
  auto entry = findAccount(bridge::requireString(args, command, "id"));
  if (!entry) throw common::UserError("Account not found.");
  return *entry;
}

// Registry replies carry entries only; kit replies carry summaries, previews
// and times. No kit text leaves the core: kits go straight to the host's save
// dialog.
void registerAccountsAndKitCommands(bridge::CommandRegistry& registry) {
  registry.add("ensure_accounts_registry",
               [](const Json&) { return Json(accountsRegistryToJson(ensureAccountsRegistry())); });
  registry.add("get_active_account", [](const Json&) { return entryJson(getActiveAccount()); });
  registry.add("list_accounts", [](const Json& args) {
    // A lenient flag: only a JSON true switches it on. Missing, null, 1 and "true" all count as
    // false and raise no error, unlike the typed arguments of other commands.
    auto it = args.find("includeHidden");
    bool includeHidden = it != args.end() && it->is_boolean() && it->get<bool>();
    // resolve: each entry also carries `resolvedAddress` (null when unknown)
    // and `keyType`, so a list screen needs one call.
    auto resolve = args.find("resolve");
    bool resolved = resolve != args.end() && resolve->is_boolean() && resolve->get<bool>();
    Json out = Json::array();
    for (const auto& entry : listAccounts(includeHidden)) {
      Json row = Json(accountEntryToJson(entry));
      // The extra lookups run once per entry, so they are made only on request. Without `resolve`
      // both keys are missing from the row; with it, an unknown address is present as null.
      if (resolved) {
        auto address = accountAddress(entry);
        row["resolvedAddress"] = address ? Json(*address) : Json(nullptr);
        row["keyType"] = accountKeyType(entry);
      }
      out.push_back(std::move(row));
    }
    return out;
  });
  registry.add("account_address", [](const Json& args) {
    auto address = accountAddress(requireAccount(args, "account_address"));
    return address ? Json(*address) : Json(nullptr);
  });
  registry.add("account_key_type", [](const Json& args) {
    return Json(accountKeyType(requireAccount(args, "account_key_type")));
  });
  registry.add("create_account", [](const Json& args) {
    constexpr const char* name = "create_account";
    // The text options are views into `args`, which stay alive until createAccount returns. Fields
    // the caller left out stay unset rather than becoming empty text.
    CreateAccountOptions options;
    options.passcode = optionalText(args, name, "passcode");
    options.chainId = optionalChainId(args, name);
    options.keyType = optionalText(args, name, "keyType");
    options.label = optionalText(args, name, "label");
    return Json(accountEntryToJson(createAccount(options)));
  });
  registry.add("add_watch_only_account", [](const Json& args) {
    constexpr const char* name = "add_watch_only_account";
    return Json(accountEntryToJson(addWatchOnlyAccount(requireText(args, name, "address"),
                                                       optionalText(args, name, "label"))));
  });
  registry.add("set_active_account", [](const Json& args) {
    constexpr const char* name = "set_active_account";
    // Answers with the entry that setActiveAccount returns, so the caller needs no second request
    // to learn what is now active.
    return Json(accountEntryToJson(
        setActiveAccount(requireText(args, name, "id"), optionalChainId(args, name))));
  });
  registry.add("rename_account", [](const Json& args) {
    constexpr const char* name = "rename_account";
    renameAccount(requireText(args, name, "id"), requireText(args, name, "label"));
    return Json(nullptr);
  });
  registry.add("set_account_hidden", [](const Json& args) {
    constexpr const char* name = "set_account_hidden";
    setAccountHidden(requireText(args, name, "id"), bridge::requireBool(args, name, "hidden"));
    return Json(nullptr);
  });
  registry.add("move_account", [](const Json& args) {
    constexpr const char* name = "move_account";
    const Json& delta = bridge::requireArgument(args, name, "delta");
    // Accepts either sign, so -1 and 2 pass, while 1.5, 2.0 and "1" are refused before the
    // registry is touched.
    if (!delta.is_number_integer()) {
      throw bridge::ArgumentError(name, "delta", "expected a whole number");
    }
    moveAccount(requireText(args, name, "id"), delta.get<std::int64_t>());
    return Json(nullptr);
  });
  registry.add("remove_account", [](const Json& args) {
    removeAccount(requireText(args, "remove_account", "id"));
    return Json(nullptr);
  });
  registry.add("clear_accounts_registry", [](const Json&) {
    clearAccountsRegistry();
    return Json(nullptr);
  });

  // Export, save through the host's dialog, then mark the exported key backed
  // up; a cancelled or failed save leaves the mark unchanged.
  registry.add("save_encrypted_recovery_kit", [](const Json& args) {
    constexpr const char* name = "save_encrypted_recovery_kit";
    return Json(backupStateToJson(saveEncryptedRecoveryKit(
        requireText(args, name, "backupPasscode"), optionalChainId(args, name))));
  });
  // One kit file for every key-backed account without one.
  registry.add("save_missing_recovery_kits", [](const Json& args) {
    constexpr const char* name = "save_missing_recovery_kits";
    Json out = Json::array();
    // One call covers all the accounts, using the same passcode and chain id. The reply holds one
    // status for each entry it returns, and an empty array when it returns none.
    for (const auto& status : saveMissingRecoveryKits(requireText(args, name, "backupPasscode"),
                                                      optionalChainId(args, name))) {
      out.push_back(Json(accountBackupStatusToJson(status)));
    }
    return out;
  });
  registry.add("list_account_backup_states", [](const Json& args) {
    Json out = Json::array();
    for (const auto& status :
         listAccountBackupStates(optionalChainId(args, "list_account_backup_states"))) {
      out.push_back(Json(accountBackupStatusToJson(status)));
    }
    return out;
  });
  // The plain kit is saved but never marks the account backed up. It holds
  // the private keys in the clear, so only a debug-mode run offers it.
  registry.add("save_plain_recovery_kit", [](const Json& args) {
    // Tested before the export, so outside debug mode the handler stops without ever building the
    // text that holds the keys.
    if (!chain::isDebugMode()) {
      throw common::UserError("Plain Recovery Kits are exported only in debug mode.");
    }
    // Held in the wiping string type and handed on as a view, so `kit` has to stay alive until the
    // share call returns. The reply is null, which keeps the text out of the answer.
    common::SecureString kit =
        exportTaloxenDevPQBackup(optionalChainId(args, "save_plain_recovery_kit"));
    shareTaloxenDevPQBackup(view(kit));
    return Json(nullptr);
  });
  registry.add("inspect_taloxen_dev_pq_backup", [](const Json& args) {
    constexpr const char* name = "inspect_taloxen_dev_pq_backup";
    // The passcode is optional here, so a kit's text can be submitted without one;
    // inspectTaloxenDevPQBackup then receives an empty optional. Only the summary is sent back.
    return Json(recoveryKitSummaryToJson(inspectTaloxenDevPQBackup(
        requireText(args, name, "text"), optionalText(args, name, "passcode"),
        optionalChainId(args, name))));
  });
  // restore_taloxen_dev_pq_backup is registered with the wallet, which also
  // records the restore in the account's activity.
  registry.add("import_backup_into_new_slot", [](const Json& args) {
    constexpr const char* name = "import_backup_into_new_slot";
    // The two passcodes are treated differently: a missing `kitPasscode` stays absent, while a
    // missing `walletPasscode` is passed as empty text because this function takes a plain view.
    // The slot id in the reply lets the caller name the new slot in later commands.
    NewSlotResult result = importBackupIntoNewSlot(
        requireText(args, name, "text"), optionalText(args, name, "kitPasscode"),
        optionalText(args, name, "walletPasscode").value_or(""), optionalChainId(args, name));
    return Json{{"slot", result.slot}, {"preview", previewJson(result.preview)}};
  });
  registry.add("import_account_from_kit", [](const Json& args) {
    constexpr const char* name = "import_account_from_kit";
    // Both passcodes stay optional here, unlike in import_backup_into_new_slot, so
    // importAccountFromKit can tell a missing wallet passcode from an empty one. The views borrow
    // from `args` for the length of the call.
    ImportAccountOptions options;
    options.encoded = requireText(args, name, "encoded");
    options.kitPasscode = optionalText(args, name, "kitPasscode");
    options.walletPasscode = optionalText(args, name, "walletPasscode");
    options.chainId = optionalChainId(args, name);
    options.label = optionalText(args, name, "label");
    return Json(accountEntryToJson(importAccountFromKit(options)));
  });
  registry.add("rehearse_taloxen_dev_pq_recovery", [](const Json& args) {
    constexpr const char* name = "rehearse_taloxen_dev_pq_recovery";
    // Read before the choice below, so a missing passcode fails in the same way whether or not a
    // kit text was sent.
    std::string_view passcode = requireText(args, name, "backupPasscode");
    // With the text of a kit the user holds, that kit is rehearsed.
    if (auto kit = optionalText(args, name, "text"); kit && !kit->empty()) {
      return Json(rehearsalResultToJson(
          rehearseTaloxenDevPQRecoveryKit(*kit, passcode, optionalChainId(args, name))));
    }
    // Also reached when `text` is present but empty, so a blank form field acts like an absent one
    // and no kit text is passed on.
    return Json(
        rehearsalResultToJson(rehearseTaloxenDevPQRecovery(passcode, optionalChainId(args, name))));
  });
  registry.add("mark_backed_up", [](const Json& args) {
    // Sets the mark without exporting or saving anything, unlike save_encrypted_recovery_kit,
    // which marks only after a successful save.
    markBackedUp(optionalChainId(args, "mark_backed_up"));
    return Json(nullptr);
  });
  registry.add("get_backup_state", [](const Json& args) {
    return Json(backupStateToJson(getBackupState(optionalChainId(args, "get_backup_state"))));
  });
  registry.add("clear_backup_state", [](const Json& args) {
    clearBackupState(optionalChainId(args, "clear_backup_state"));
    return Json(nullptr);
  });
  registry.add("mark_rehearsed", [](const Json& args) {
    markRehearsed(optionalChainId(args, "mark_rehearsed"));
    return Json(nullptr);
  });
  registry.add("get_rehearsal_state", [](const Json& args) {
    return Json(
        rehearsalStateToJson(getRehearsalState(optionalChainId(args, "get_rehearsal_state"))));
  });
}
}  // namespace

// Profile commands answer with previews only: private keys, seeds, journals and
// passcodes never leave the core.
void registerCustodyCommands(bridge::CommandRegistry& registry) {
  registry.add("get_wallet_lock_timeout_minutes",
               [](const Json&) { return Json(getWalletLockTimeoutMinutes()); });
  registry.add("set_wallet_lock_timeout_minutes", [](const Json& args) {
    const auto& minutes =
        bridge::requireArgument(args, "set_wallet_lock_timeout_minutes", "minutes");
    // Anything that is not a number stores the default, as the setter does.
    setWalletLockTimeoutMinutes(minutes.is_number() ? minutes.get<double>()
                                                    : std::numeric_limits<double>::quiet_NaN());
    // Reads the setting back instead of echoing the argument, so the caller sees the value in
    // force, for example the default after a non-numeric input.
    return Json(getWalletLockTimeoutMinutes());
  });

  registry.add("get_wallet_boot_state", [](const Json& args) {
    return Json(walletBootStateToJson(
        getWalletBootStateForAnyChain(optionalChainId(args, "get_wallet_boot_state"))));
  });
  registry.add("get_wallet_preview", [](const Json& args) {
    return previewJson(getWalletPreview(optionalChainId(args, "get_wallet_preview")));
  });
  registry.add("create_encrypted_wallet_profile", [](const Json& args) {
    constexpr const char* name = "create_encrypted_wallet_profile";
    // Kept in a named variable because view() only borrows from it; the wiping string has to
    // outlive the call that uses the view.
    auto passcode = passcodeArgument(args, name);
    WalletProfile profile =
        createEncryptedWalletProfile(view(passcode), optionalChainId(args, name),
                                     optionalString(args, name, "keyType", KEY_TYPE_MLDSA65));
    // The profile is reduced to a preview before anything is serialised. Returning the profile
    // itself would break the rule stated above registerCustodyCommands.
    return previewJson(buildWalletPreview(profile));
  });
  registry.add("create_wallet_profile_in_new_slot", [](const Json& args) {
    constexpr const char* name = "create_wallet_profile_in_new_slot";
    auto passcode = passcodeArgument(args, name);
    // The result already pairs the slot id with an optional preview, so this handler never holds a
    // full profile.
    NewSlotResult result =
        createWalletProfileInNewSlot(view(passcode), optionalChainId(args, name),
                                     optionalString(args, name, "keyType", KEY_TYPE_MLDSA65));
    return Json{{"slot", result.slot}, {"preview", previewJson(result.preview)}};
  });
  registry.add("unlock_wallet_profile", [](const Json& args) {
    auto passcode = passcodeArgument(args, "unlock_wallet_profile");
    // A failed unlock leaves by exception, so a reply from this command always comes from a
    // profile that was returned.
    WalletProfile profile =
        unlockWalletProfile(view(passcode), optionalChainId(args, "unlock_wallet_profile"));
    return previewJson(buildWalletPreview(profile));
  });
  registry.add("migrate_legacy_wallet_profile", [](const Json& args) {
    auto passcode = passcodeArgument(args, "migrate_legacy_wallet_profile");
    WalletProfile profile = migrateLegacyWalletProfile(
        view(passcode), optionalChainId(args, "migrate_legacy_wallet_profile"));
    return previewJson(buildWalletPreview(profile));
  });
  registry.add("get_unlock_wait", [](const Json&) {
    // Takes no arguments and sends no passcode, so a page can show the remaining wait before the
    // user tries again.
    UnlockWait wait = walletUnlockAttempts().wait();
    return Json{{"wrongInARow", wait.wrongInARow}, {"retryInMs", wait.retryIn.count()}};
  });
  registry.add("lock_wallet_profile", [](const Json&) {
    // The same function the auto-lock timer calls, but this handler publishes no "auto-lock"
    // event; the caller asked for the lock and gets its answer here.
    lockWalletProfile();
    return Json(nullptr);
  });
  registry.add("is_wallet_unlocked", [](const Json&) { return Json(isWalletUnlocked()); });
  registry.add("reset_taloxen_wallet", [](const Json&) {
    resetTaloxenWallet();
    return Json(nullptr);
  });
  registry.add("get_active_wallet_slot", [](const Json&) { return Json(getActiveWalletSlot()); });
  registry.add("set_active_wallet_slot", [](const Json& args) {
    setActiveWalletSlot(bridge::requireString(args, "set_active_wallet_slot", "slot"));
    return Json(nullptr);
  });
  registry.add("list_wallet_slots", [](const Json&) { return Json(listWalletSlots()); });
  registry.add("read_wallet_slot_preview", [](const Json& args) {
    return previewJson(
        readWalletSlotPreview(bridge::requireString(args, "read_wallet_slot_preview", "slot")));
  });
  registry.add("switch_wallet_slot", [](const Json& args) {
    // Answers with the boot state that the switch returns, in the same form as
    // get_wallet_boot_state, so both replies can be handled alike.
    return Json(walletBootStateToJson(
        switchWalletSlot(bridge::requireString(args, "switch_wallet_slot", "slot"),
                         optionalChainId(args, "switch_wallet_slot"))));
  });
  registry.add("delete_wallet_slot", [](const Json& args) {
    deleteWalletSlot(bridge::requireString(args, "delete_wallet_slot", "slot"));
    return Json(nullptr);
  });

  // The second group sits in the unnamed namespace, so this call is its only way into the
  // registry.
  registerAccountsAndKitCommands(registry);
}

}  // namespace taloxen::custody
