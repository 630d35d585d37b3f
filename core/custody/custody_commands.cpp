#include "core/custody/custody_commands.h"

#include <limits>

#include "core/custody/lock_timeout.h"
#include "core/custody/wallet_profiles.h"

namespace taloxen::custody {

namespace {
using bridge::Json;

std::optional<ChainId> optionalChainId(const Json& args, std::string_view command) {
  auto it = args.find("chainId");
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() > 0)) {
    throw bridge::ArgumentError(command, "chainId", "expected a positive whole number");
  }
  return it->get<ChainId>();
}

std::string optionalString(const Json& args, std::string_view command, const char* name,
                           std::string fallback) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw bridge::ArgumentError(command, name, "expected a string");
  return it->get<std::string>();
}

// Passcodes stay in wiping memory from the moment they leave the arguments.
common::SecureString passcodeArgument(const Json& args, std::string_view command) {
  const Json& value = bridge::requireArgument(args, command, "passcode");
  if (!value.is_string()) throw bridge::ArgumentError(command, "passcode", "expected a string");
  const auto& text = value.get_ref<const std::string&>();
  return common::SecureString(text.begin(), text.end());
}

std::string_view view(const common::SecureString& s) {
  return {s.data(), s.size()};
}

Json previewJson(const std::optional<WalletPreview>& preview) {
  return preview ? Json(walletPreviewToJson(*preview)) : Json(nullptr);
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
    auto passcode = passcodeArgument(args, name);
    WalletProfile profile =
        createEncryptedWalletProfile(view(passcode), optionalChainId(args, name),
                                     optionalString(args, name, "keyType", KEY_TYPE_MLDSA65));
    return previewJson(buildWalletPreview(profile));
  });
  registry.add("create_wallet_profile_in_new_slot", [](const Json& args) {
    constexpr const char* name = "create_wallet_profile_in_new_slot";
    auto passcode = passcodeArgument(args, name);
    NewSlotResult result =
        createWalletProfileInNewSlot(view(passcode), optionalChainId(args, name),
                                     optionalString(args, name, "keyType", KEY_TYPE_MLDSA65));
    return Json{{"slot", result.slot}, {"preview", previewJson(result.preview)}};
  });
  registry.add("unlock_wallet_profile", [](const Json& args) {
    auto passcode = passcodeArgument(args, "unlock_wallet_profile");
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
  registry.add("lock_wallet_profile", [](const Json&) {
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
    return Json(walletBootStateToJson(
        switchWalletSlot(bridge::requireString(args, "switch_wallet_slot", "slot"),
                         optionalChainId(args, "switch_wallet_slot"))));
  });
  registry.add("delete_wallet_slot", [](const Json& args) {
    deleteWalletSlot(bridge::requireString(args, "delete_wallet_slot", "slot"));
    return Json(nullptr);
  });
}

}  // namespace taloxen::custody
