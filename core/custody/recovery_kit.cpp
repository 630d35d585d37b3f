/*
 * Builds, reads, restores and rehearses recovery kits, JSON texts that carry a wallet profile
 * either in the clear or sealed in a passcode envelope, and records when an account key was backed
 * up or rehearsed. Inspection, restore, import and rehearsal share one decoder, which settles the
 * chain id, opens the envelope and validates the profile. Time records sit in the local store per
 * chain and slot and name the account and key version, so they stop counting once the slot's key
 * changes. A save marks a key as backed up after the host has confirmed the file.
 */
#include "core/custody/recovery_kit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/bridge/command_registry.h"
#include "core/chain/network_registry.h"
#include "core/common/errors.h"
#include "core/common/iso_time.h"
#include "core/common/js_number.h"
#include "core/custody/mldsa65_profile_keys.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/passcode_rules.h"
#include "core/protocol/addresses.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::custody {

using common::Json;
using common::OrderedJson;
using common::SecretJson;
using common::SecureString;
using common::UserError;
using common::view;

namespace {

// Legacy names are accepted for reading, while buildEncryptedKit writes the current one.
bool isEncryptedFormat(std::string_view format) {
  return format == ENCRYPTED_BACKUP_FORMAT || format == LEGACY_ENCRYPTED_BACKUP_FORMAT;
}

bool isPlainFormat(std::string_view format) {
  return format == PLAIN_BACKUP_FORMAT || format == LEGACY_PLAIN_BACKUP_FORMAT;
}

// The encrypted profile is bound to the kit's format and chain.
std::string kitAad(std::string_view format, ChainId chainId) {
  // Sealing and opening must build this text identically. Decoding takes the format and chain id
  // from the kit itself, so editing either one in the file makes the envelope fail to open. For
  // chain 7 the text is the format name followed by :7:pq-wallet-profile.
  return std::string(format) + ":" + std::to_string(chainId) + ":pq-wallet-profile";
}

// A number as JavaScript writes it in text: 2, not 2.0.
std::string numberText(double value) {
  return common::jsonStringify(Json(value));
}

// JSON.stringify(value, null, 2) for JSON that holds secrets; integral
// doubles are written as integers as a browser would.
SecretJson normaliseNumbers(const SecretJson& value) {
  // 2.0 becomes 2 and 2.5 stays as it is, while infinity and NaN become null, as in
  // JSON.stringify. The size limit also keeps the cast to a 64-bit integer in range.
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < common::MAX_EXACT_DOUBLE) {
      return SecretJson(static_cast<std::int64_t>(d));
    }
    return std::isfinite(d) ? value : SecretJson(nullptr);
  }
  if (value.is_array()) {
    SecretJson out = SecretJson::array();
    for (const auto& item : value) out.push_back(normaliseNumbers(item));
    return out;
  }
  if (value.is_object()) {
    SecretJson out = SecretJson::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = normaliseNumbers(*it);
    return out;
  }
  return value;
}

SecureString stringifySecretIndented(const SecretJson& value) {
  // The strict handler throws on text that is not valid UTF-8 instead of replacing bytes, which
  // would alter a stored value unnoticed.
  return normaliseNumbers(value).dump(2, ' ', false, SecretJson::error_handler_t::strict);
}

// A chain id written as a fraction-free float is read as the whole number it
// is; above 2^53 a float no longer holds one exact integer, and beyond 2^64 it
// has no ChainId at all, so such a kit is refused rather than guessed at.
void refuseInexactChainId(const SecretJson& object) {
  if (!object.is_object()) return;
  auto it = object.find("chainId");
  // The JSON parser turns an integer too large for 64 bits into a float, so such a number is
  // caught here as well.
  if (it == object.end() || !it->is_number_float()) return;
  double d = it->get<double>();
  if (std::isfinite(d) && std::fabs(d) > common::MAX_EXACT_DOUBLE) {
    throw UserError("Backup chain id is too large to be a chain id.");
  }
}

// The profile inside a kit, checked like a stored one once its chain id is
// known to be a real number.
WalletProfile kitProfile(const SecretJson& value) {
  refuseInexactChainId(value);
  return validateWalletProfile(value, /*checkHashLadder=*/true);
}

// A kit's chain id when it is a positive whole number.
std::optional<ChainId> numericChainId(const SecretJson& kit) {
  refuseInexactChainId(kit);
  auto it = kit.find("chainId");
  if (it == kit.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<ChainId>();
  if (it->is_number_integer() && it->get<std::int64_t>() > 0) return it->get<ChainId>();
  // 7.0 is read as 7, while 7.5 gives nothing and the caller uses its fallback chain id.
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (std::isfinite(d) && d > 0 && std::trunc(d) == d) return static_cast<ChainId>(d);
  }
  return std::nullopt;
}

// Copies no private key or seed. buildEncryptedKit writes this summary unencrypted as the kit's
// preview, so a field added here can be read by anyone holding the file, without the passcode.
RecoveryKitSummary summaryOf(const WalletProfile& profile, bool encrypted,
                             std::optional<std::string> format, ChainId chainId) {
  RecoveryKitSummary summary;
  summary.encrypted = encrypted;
  summary.format = std::move(format);
  summary.chainId = chainId;
  summary.accountAddress = profile.accountAddress;
  summary.deploymentPublicKey = profile.deploymentPublicKey;
  summary.currentPublicKeyCommitment = profile.currentPublicKeyCommitment;
  summary.keyVersion = profile.keyVersion;
  summary.lastRotationAt = profile.lastRotationAt;
  summary.keyType = profile.keyType.value_or(KEY_TYPE_MLDSA65);
  return summary;
}

// The encrypted kit of a profile, as written to a file.
std::string buildEncryptedKit(WalletProfile profile, std::string_view backupPasscode,
                              ChainId chainId) {
  // The profile is a by-value copy, so the caller's is untouched. Setting the chain id before
  // sealing keeps the value inside the envelope equal to the one outside.
  profile.chainId = chainId;
  SecureString plaintext = common::jsonStringify(walletProfileToJson(profile));
  // The options hold just a view of this text, so the string has to stay alive until the
  // encryption call returns.
  std::string aad = kitAad(ENCRYPTED_BACKUP_FORMAT, chainId);
  PasscodeEnvelope envelope = encryptStringWithPasscode(view(plaintext), backupPasscode,
                                                        EncryptWithPasscodeOptions{.aad = aad});
  OrderedJson kit = OrderedJson::object();
  kit["format"] = ENCRYPTED_BACKUP_FORMAT;
  kit["chainId"] = chainId;
  kit["exportedAt"] = common::isoTimestampNow();
  kit["warning"] = ENCRYPTED_BACKUP_WARNING;
  kit["preview"] =
      recoveryKitSummaryToJson(summaryOf(profile, true, ENCRYPTED_BACKUP_FORMAT, chainId));
  kit["encryption"] = passcodeEnvelopeToJson(envelope);
  return common::jsonStringifyIndented(kit, 2);
}

// One account key's time record: {accountAddress, keyVersion, at}.
void storeKeyTime(const char* prefix, ChainId chainId, const AccountKeyRef& key,
                  const std::string& time) {
  OrderedJson record = OrderedJson::object();
  record["accountAddress"] = key.accountAddress;
  record["keyVersion"] = key.keyVersion;
  record["at"] = time;
  // There is one record per chain and slot, so a new time replaces the old one even if that
  // belonged to another account or key version.
  store::localStore().setItem(store::chainSlotKey(prefix, chainId, key.slot),
                              common::jsonStringify(record));
}

// The stored time when the slot's record names this account and key version;
// a record of another account (the slot was restored from another kit) or of
// another key version (rotated since) does not count, nor does an unreadable
// one.
std::optional<std::string> storedKeyTime(const char* prefix, ChainId chainId,
                                         const AccountKeyRef& key) {
  auto stored = store::localStore().getItem(store::chainSlotKey(prefix, chainId, key.slot));
  if (!stored) return std::nullopt;
  // With exceptions off, text that does not parse yields a discarded value. That is not an object,
  // so the next line treats it as no record.
  Json record = Json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;
  auto address = record.find("accountAddress");
  auto version = record.find("keyVersion");
  auto at = record.find("at");
  // The type tests have to come before get_ref, which throws on a value of another type. An empty
  // time counts as no record.
  if (address == record.end() || !address->is_string() || version == record.end() ||
      !version->is_number() || at == record.end() || !at->is_string() ||
      at->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  // A key without an address matches nothing, not even a record whose address is empty as well.
  if (key.accountAddress.empty() ||
      !protocol::sameAddress(address->get_ref<const std::string&>(), key.accountAddress)) {
    return std::nullopt;
  }
  // Read as a double, so 2 and 2.0 in the record both match version 2. A record made for version 1
  // stops counting once the key is at version 2.
  if (version->get<double>() != key.keyVersion) return std::nullopt;
  return at->get<std::string>();
}

// A kit's account may live in one slot only. Two slots holding one
// hash-based key would keep two journals, and each could sign a different
// transaction with the same one-time leaf. `slot` is the slot being written,
// which may already hold the account.
void refuseAccountHeldByAnotherSlot(const WalletProfile& profile, std::string_view slot) {
  for (const auto& other : listWalletSlots()) {
    if (other == slot) continue;
    auto preview = readWalletSlotPreview(other);
    // A slot without a preview offers nothing to compare and does not block the kit.
    if (!preview) continue;
    bool sameAccount = protocol::sameAddress(preview->accountAddress, profile.accountAddress);
    // The key is compared in addition to the address, so one hash-based key listed under two
    // addresses is still refused.
    bool sameKey = profile.hashLadder && preview->hashLadderAccountKey &&
                   common::equalsIgnoringAsciiCase(*preview->hashLadderAccountKey,
                                                   profile.hashLadder->accountKey);
    if (sameAccount || sameKey) throw UserError("This account is already in the wallet.");
  }
}

}  // namespace

// ---- Records as JSON ---------------------------------------------------------------

common::OrderedJson recoveryKitSummaryToJson(const RecoveryKitSummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["encrypted"] = summary.encrypted;
  // Unset optional fields are left out rather than written as null. A bare profile read without a
  // kit around it has no format.
  if (summary.format) out["format"] = *summary.format;
  out["chainId"] = summary.chainId;
  out["accountAddress"] = summary.accountAddress;
  out["deploymentPublicKey"] = summary.deploymentPublicKey;
  if (summary.currentPublicKeyCommitment) {
    out["currentPublicKeyCommitment"] = *summary.currentPublicKeyCommitment;
  }
  out["keyVersion"] = summary.keyVersion;
  if (summary.lastRotationAt) out["lastRotationAt"] = *summary.lastRotationAt;
  out["keyType"] = summary.keyType;
  return out;
}

common::OrderedJson rehearsalResultToJson(const RehearsalResult& result) {
  OrderedJson out = OrderedJson::object();
  out["backupFormat"] = result.backupFormat;
  out["keyVersion"] = result.keyVersion;
  out["accountAddress"] = result.accountAddress;
  out["checkedAt"] = result.checkedAt;
  out["ok"] = result.ok;
  out["detail"] = result.detail;
  return out;
}

common::OrderedJson backupStateToJson(const BackupState& state) {
  OrderedJson out = OrderedJson::object();
  out["backedUp"] = state.backedUp;
  if (state.lastBackupAt) out["lastBackupAt"] = *state.lastBackupAt;
  if (state.unattributedBackupAt) out["unattributedBackupAt"] = *state.unattributedBackupAt;
  return out;
}

common::OrderedJson rehearsalStateToJson(const RehearsalState& state) {
  OrderedJson out = OrderedJson::object();
  if (state.lastRehearsalAt) out["lastRehearsalAt"] = *state.lastRehearsalAt;
  return out;
}

// ---- Decoding -------------------------------------------------------------------------

DecodedRecoveryKit decodeTaloxenDevPQBackup(std::string_view text,
                                            std::optional<std::string_view> passcode,
                                            std::optional<ChainId> fallbackChainId) {
  // A real kit is a few kilobytes; anything far larger is refused before the
  // parser spends memory and time on it.
  if (text.size() > MAX_RECOVERY_KIT_BYTES) {
    throw UserError("This file is too large to be a Recovery Kit (over 1 MiB).");
  }
  // Used when the text itself names no usable chain id.
  ChainId fallback = defaultWalletChainId(fallbackChainId);
  SecretJson kit = SecretJson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!kit.is_object()) throw UserError("Backup JSON must be an object.");

  DecodedRecoveryKit decoded;
  auto formatIt = kit.find("format");
  std::optional<std::string> format;
  if (formatIt != kit.end() && formatIt->is_string()) {
    const auto& value = formatIt->get_ref<const SecretJson::string_t&>();
    format = std::string(value.begin(), value.end());
  }

  // Three shapes are read: an encrypted kit, a plain kit with a profile field, and a bare profile
  // with no format field. A format that is present but unknown, or not text, is refused instead of
  // being tried as a bare profile.
  if (format && isEncryptedFormat(*format)) {
    // Has to be settled before opening, because the chain id is part of the associated data. A kit
    // that names none opens just when the fallback is the chain it was sealed for.
    decoded.chainId = numericChainId(kit).value_or(fallback);
    // Asked for in this branch alone; plain kits and bare profiles decode without a passcode.
    if (!passcode || passcode->empty()) throw UserError("Encrypted backup requires a passcode.");
    auto encryption = kit.find("encryption");
    // The section is written out and parsed again because the envelope reader takes Json, not
    // SecretJson. A missing section becomes null, which the reader refuses with the cipher
    // message.
    Json envelope = encryption == kit.end()
                        ? Json(nullptr)
                        : Json::parse(view(common::jsonStringify(*encryption)), nullptr, false);
    std::string aad = kitAad(*format, decoded.chainId);
    SecureString plaintext = decryptStringWithPasscode(
        passcodeEnvelopeFromJson(envelope), *passcode, DecryptWithPasscodeOptions{.aad = aad});
    SecretJson profile = SecretJson::parse(plaintext, nullptr, /*allow_exceptions=*/false);
    decoded.profile = kitProfile(profile);
    decoded.encrypted = true;
    decoded.format = format;
  } else if (formatIt != kit.end()) {
    if (!format || !isPlainFormat(*format)) throw UserError("Backup format is not supported.");
    decoded.chainId = numericChainId(kit).value_or(fallback);
    auto profile = kit.find("profile");
    decoded.profile = kitProfile(profile == kit.end() ? SecretJson(nullptr) : *profile);
    decoded.format = format;
  } else {
    decoded.profile = kitProfile(kit);
    // A chain id of 0 in the profile counts as none given.
    decoded.chainId = decoded.profile.chainId != 0 ? decoded.profile.chainId : fallback;
  }
  // A profile that names its own chain keeps it even where the kit around it names another.
  // Restore and import then overwrite it with decoded.chainId before they save.
  if (decoded.profile.chainId == 0) decoded.profile.chainId = decoded.chainId;
  return decoded;
}

// ---- Export ---------------------------------------------------------------------------

std::string exportTaloxenDevPQEncryptedBackup(std::string_view backupPasscode,
                                              std::optional<ChainId> chainId) {
  // Refuses just a blank passcode; the minimum length of 8 is enforced later, when the envelope is
  // sealed.
  checkNewPasscode(backupPasscode);
  ChainId chain = defaultWalletChainId(chainId);
  WalletProfile profile = requireUnlockedWalletProfile(chain);
  return buildEncryptedKit(std::move(profile), backupPasscode, chain);
}

// The result holds the profile unencrypted, private keys included. It is built as SecretJson and
// returned as a SecureString, and a caller that copies it into an ordinary string gives up that
// handling.
common::SecureString exportTaloxenDevPQBackup(std::optional<ChainId> chainId) {
  ChainId chain = defaultWalletChainId(chainId);
  WalletProfile profile = requireUnlockedWalletProfile(chain);
  SecretJson kit = SecretJson::object();
  kit["format"] = PLAIN_BACKUP_FORMAT;
  kit["chainId"] = chain;
  kit["exportedAt"] = common::isoTimestampNow();
  kit["warning"] = PLAIN_BACKUP_WARNING;
  kit["profile"] = walletProfileToJson(profile);
  return stringifySecretIndented(kit);
}

// ---- Inspect, restore, import ---------------------------------------------------------------

RecoveryKitSummary inspectTaloxenDevPQBackup(std::string_view text,
                                             std::optional<std::string_view> passcode,
                                             std::optional<ChainId> chainId) {
  // Does the full decode, so an encrypted kit needs its passcode and costs a scrypt run. The
  // values come from the decrypted profile, not from the readable preview, so an edited preview
  // has no effect here.
  DecodedRecoveryKit decoded = decodeTaloxenDevPQBackup(text, passcode, chainId);
  return summaryOf(decoded.profile, decoded.encrypted, decoded.format, decoded.chainId);
}

// The one passcode has two uses: it opens an encrypted kit and then seals the profile in the
// active slot. Decoding and the duplicate check come before the save, so a wrong passcode or a
// refused account leaves the slot as it was.
WalletProfile restoreTaloxenDevPQBackup(std::string_view text, std::string_view walletPasscode,
                                        std::optional<ChainId> chainId) {
  if (walletPasscode.empty()) throw UserError("Restore requires a new wallet passcode.");
  DecodedRecoveryKit decoded = decodeTaloxenDevPQBackup(text, walletPasscode, chainId);
  WalletProfile profile = decoded.profile;
  // The kit's chain id wins over the profile's own, so the profile agrees with the chain it is
  // saved under.
  profile.chainId = decoded.chainId;
  std::string slot = getActiveWalletSlot();
  // Unlike an import, this applies to ML-DSA-65 accounts as well as to hash-based ones.
  refuseAccountHeldByAnotherSlot(profile, slot);
  saveWalletProfileToSlot(slot, profile, walletPasscode, decoded.chainId);
  return *getUnlockedWalletProfileForSlot(slot);
}

namespace {

NewSlotResult importIntoNewSlot(std::string_view text, std::optional<std::string_view> kitPasscode,
                                const PasscodeForWork& walletPasscode,
                                std::optional<ChainId> chainId) {
  // Checked before decoding, so a bad wallet passcode is reported without first waiting for the
  // kit's scrypt run.
  checkWalletPasscode(view(walletPasscode.passcode));
  DecodedRecoveryKit decoded = decodeTaloxenDevPQBackup(text, kitPasscode, chainId);
  WalletProfile profile = decoded.profile;
  profile.chainId = decoded.chainId;
  std::string slot = newWalletSlotId();
  // Two slots may hold one ML-DSA-65 account, but never one hash-based key.
  if (profile.hashLadder) refuseAccountHeldByAnotherSlot(profile, slot);
  WalletPreview preview = saveWalletProfileToSlot(slot, profile, walletPasscode, decoded.chainId);
  // The kit just read is a backup of exactly this key. The import is done;
  // failing to note that must not report it as failed.
  try {
    markKeyBackedUp(decoded.chainId, accountKeyOf(slot, preview));
  } catch (const std::exception&) {
  }
  return NewSlotResult{slot, preview};
}

}  // namespace

NewSlotResult importBackupIntoNewSlot(std::string_view text,
                                      std::optional<std::string_view> kitPasscode,
                                      std::string_view walletPasscode,
                                      std::optional<ChainId> chainId) {
  // Comes before passcodeForWork, whose result is dereferenced untested on the next line. The
  // check inside importIntoNewSlot also covers importAccountFromKit.
  checkWalletPasscode(walletPasscode);
  return importIntoNewSlot(text, kitPasscode, *passcodeForWork(walletPasscode), chainId);
}

AccountEntry importAccountFromKit(const ImportAccountOptions& options) {
  // Taken with the lock generation: a lock while the kit is being opened and
  // sealed leaves the new slot locked.
  std::optional<PasscodeForWork> walletPasscode = passcodeForWork(options.walletPasscode);
  if (!walletPasscode) throw UserError("Unlock the wallet before importing an account.");
  // Label and registry are checked before the import writes a slot; a refusal after that would
  // leave a slot that no account entry names.
  checkAccountLabel(options.label);
  requireWritableAccountsRegistry();
  NewSlotResult imported =
      importIntoNewSlot(options.encoded, options.kitPasscode, *walletPasscode, options.chainId);
  return addImportedSlotAccount(imported.slot, imported.preview.accountAddress, options.label);
}

// ---- Rehearsal ----------------------------------------------------------------------------------

namespace {
// Decodes `kit` with the passcode and checks it against the profile in use;
// a passed rehearsal is recorded for the chain.
RehearsalResult rehearseWithKit(const WalletProfile& unlocked, std::string_view kit,
                                std::string_view backupPasscode, ChainId chain);
}  // namespace

// Tests a kit built in memory from the unlocked profile. That proves the round trip with this
// passcode but says nothing about a file saved earlier; rehearseTaloxenDevPQRecoveryKit takes the
// text of such a file.
RehearsalResult rehearseTaloxenDevPQRecovery(std::string_view backupPasscode,
                                             std::optional<ChainId> chainId) {
  ChainId chain = defaultWalletChainId(chainId);
  WalletProfile unlocked = requireUnlockedWalletProfile(chain);

  // Export exactly as for a file, then read it back like a new device would.
  std::string kit = buildEncryptedKit(unlocked, backupPasscode, chain);
  return rehearseWithKit(unlocked, kit, backupPasscode, chain);
}

RehearsalResult rehearseTaloxenDevPQRecoveryKit(std::string_view kitText,
                                                std::string_view backupPasscode,
                                                std::optional<ChainId> chainId) {
  ChainId chain = defaultWalletChainId(chainId);
  WalletProfile unlocked = requireUnlockedWalletProfile(chain);
  return rehearseWithKit(unlocked, kitText, backupPasscode, chain);
}

namespace {
RehearsalResult rehearseWithKit(const WalletProfile& unlocked, std::string_view kit,
                                std::string_view backupPasscode, ChainId chain) {
  // A kit that cannot be opened, for instance with a wrong passcode, throws from here. A kit that
  // opens but does not match the profile in use comes back as a result with ok false and the
  // reason in detail.
  DecodedRecoveryKit decoded = decodeTaloxenDevPQBackup(kit, backupPasscode, chain);
  RehearsalResult result =
      checkRestoredProfile(unlocked, decoded.profile, chain, decoded.format.value_or("unknown"),
                           common::isoTimestampNow());
  // The recorded rehearsal time is the time the rehearsal reports.
  if (result.ok) {
    // A failed rehearsal leaves an earlier record in place. A passed one with no active account
    // key is returned but not recorded.
    if (auto key = activeAccountKey(chain)) {
      storeKeyTime(store::KEY_BACKUP_REHEARSAL_KEY_PREFIX, chain, *key, result.checkedAt);
    }
  }
  return result;
}
}  // namespace

// Compares the restored profile with the one in use and stops at the first mismatch. Hash-based
// accounts are judged by key and address; ML-DSA accounts must match in current and deployment key
// and then pass a trial signature. It stores nothing, which leaves recording to the caller.
RehearsalResult checkRestoredProfile(const WalletProfile& inUse, const WalletProfile& restored,
                                     ChainId chainId, std::string_view backupFormat,
                                     std::string checkedAt) {
  RehearsalResult result;
  result.backupFormat = std::string(backupFormat);
  result.keyVersion = restored.keyVersion;
  result.accountAddress = restored.accountAddress;
  result.checkedAt = std::move(checkedAt);
  std::string address = restored.accountAddress.empty() ? "this account" : restored.accountAddress;
  // Returns a copy of the shared result, so a failure still reports the kit's format, key version,
  // address and check time.
  auto fail = [&](std::string detail) {
    result.ok = false;
    result.detail = std::move(detail);
    return result;
  };

  // No trial signature is made in this branch: a hash-based leaf may sign once, and a rehearsal
  // would use one up.
  if (isHashLadderProfile(inUse)) {
    if (!restored.hashLadder) {
      return fail(
          "The Recovery Kit does not carry this account's hash-based key. Export a fresh kit.");
    }
    // Hex is compared without regard to case, since 0xAB and 0xab name the same bytes.
    if (!common::equalsIgnoringAsciiCase(restored.hashLadder->accountKey,
                                         inUse.hashLadder->accountKey)) {
      return fail(
          "The Recovery Kit holds a different hash-based key than the one in use. Export a fresh "
          "kit.");
    }
    if (!common::equalsIgnoringAsciiCase(restored.accountAddress, inUse.accountAddress)) {
      return fail("The Recovery Kit is for a different account address.");
    }
    result.ok = true;
    result.detail = "The kit decrypts and its seed reproduces hash-based key v" +
                    numberText(restored.keyVersion) + " for " + address + " (format " +
                    result.backupFormat + ").";
    return result;
  }

  if (!common::equalsIgnoringAsciiCase(restored.currentKey.publicKey, inUse.currentKey.publicKey)) {
    return fail(
        "The Recovery Kit holds a different control key than the one in use. Export a fresh kit.");
  }
  // Checked apart from the current key, because the two are separate fields. A kit with the right
  // signing key but another deployment key could sign and still not lead back to this address.
  if (!common::equalsIgnoringAsciiCase(restored.deploymentPublicKey, inUse.deploymentPublicKey)) {
    return fail(
        "The Recovery Kit does not carry this account's deployment key, so it cannot restore the "
        "address.");
  }
  // For chain 7 the text is TALOXEN_RECOVERY_REHEARSAL:7: followed by the check time, so the trial
  // signature covers a label and a time rather than a transaction.
  std::string message =
      "TALOXEN_RECOVERY_REHEARSAL:" + std::to_string(chainId) + ":" + result.checkedAt;
  bool signs = false;
  try {
    std::string signature =
        signMLDSA65(common::asBytes(message), view(restored.currentKey.privateKey));
    // The signature is made with the restored private key but verified with the public key in use.
    // Equal public keys alone would not show that the private key in the kit belongs to them.
    signs = verifyMLDSA65(std::string_view(signature), common::asBytes(message),
                          std::string_view(inUse.currentKey.publicKey));
  } catch (const std::exception&) {
    // A key of the wrong length makes the helpers throw; that counts as a failed rehearsal, not as
    // an error for the caller.
    signs = false;
  }
  if (!signs) return fail("The restored key could not produce a valid ML-DSA signature.");
  result.ok = true;
  result.detail = "The kit decrypts and signs: ML-DSA key v" + numberText(restored.keyVersion) +
                  " for " + address + " (format " + result.backupFormat + ").";
  return result;
}

// ---- Backup and rehearsal state -----------------------------------------------------------------

AccountKeyRef accountKeyOf(std::string slot, const WalletPreview& preview) {
  return AccountKeyRef{std::move(slot), preview.accountAddress, preview.keyVersion,
                       preview.lastRotationAt};
}

std::optional<AccountKeyRef> activeAccountKey(std::optional<ChainId> chainId) {
  std::string slot = getActiveWalletSlot();
  // The held profile is newer than the stored preview while a change is
  // being sealed; without one, the preview says which key the slot holds.
  if (auto held = getUnlockedWalletProfileForSlot(slot)) {
    return accountKeyOf(slot, buildWalletPreview(*held));
  }
  std::optional<WalletPreview> preview;
  try {
    preview = getWalletPreview(defaultWalletChainId(chainId));
  } catch (const std::exception&) {
    // A preview that cannot be read counts as having no active key. getBackupState and
    // getRehearsalState then return a default state, while markBackedUp and markRehearsed throw.
    return std::nullopt;
  }
  if (!preview || preview->accountAddress.empty()) return std::nullopt;
  return accountKeyOf(slot, *preview);
}

void markKeyBackedUp(ChainId chainId, const AccountKeyRef& key) {
  storeKeyTime(store::KEY_BACKUP_KEY_PREFIX, chainId, key, common::isoTimestampNow());
}

BackupState getKeyBackupState(ChainId chainId, const AccountKeyRef& key) {
  BackupState state;
  // A backup made at exactly the rotation time still counts. An earlier one returns the untouched
  // state, the same as no record at all.
  auto at = storedKeyTime(store::KEY_BACKUP_KEY_PREFIX, chainId, key);
  // A kit exported before the last rotation holds the replaced key. Both
  // times are ISO 8601 in UTC written the same way, so text order is time
  // order.
  if (!at || (key.lastRotationAt && *at < *key.lastRotationAt)) return state;
  state.backedUp = true;
  state.lastBackupAt = std::move(at);
  return state;
}

void clearKeyBackupState(ChainId chainId, std::string_view slot) {
  // Removes the backup time alone; the slot's rehearsal record is stored under another prefix and
  // stays.
  store::localStore().removeItem(
      store::chainSlotKey(store::KEY_BACKUP_KEY_PREFIX, chainId, std::string(slot)));
}

void markBackedUp(std::optional<ChainId> chainId) {
  auto key = activeAccountKey(chainId);
  if (!key) throw UserError("No encrypted Taloxen Wallet profile found.");
  markKeyBackedUp(defaultWalletChainId(chainId), *key);
}

BackupState getBackupState(std::optional<ChainId> chainId) {
  auto key = activeAccountKey(chainId);
  if (!key) return BackupState{};
  ChainId chain = defaultWalletChainId(chainId);
  BackupState state = getKeyBackupState(chain, *key);
  if (!state.backedUp) {
    // This record is kept per chain and names no slot or key version, so it cannot be tied to one
    // key. Its time is passed on for display or follow-up without setting backedUp.
    auto legacy = store::localStore().getItem(store::chainKey(store::BACKUP_KEY_PREFIX, chain));
    if (legacy && !legacy->empty()) state.unattributedBackupAt = std::move(legacy);
  }
  return state;
}

void clearBackupState(std::optional<ChainId> chainId) {
  // Clears the active slot's record and not the chain-wide one, so getBackupState can still return
  // an unattributedBackupAt afterwards.
  clearKeyBackupState(defaultWalletChainId(chainId), getActiveWalletSlot());
}

RehearsalState getKeyRehearsalState(ChainId chainId, const AccountKeyRef& key) {
  // Unlike for backups, no rotation time is compared; a changed account or key version is what
  // makes the record stop counting.
  return RehearsalState{storedKeyTime(store::KEY_BACKUP_REHEARSAL_KEY_PREFIX, chainId, key)};
}

void markRehearsed(std::optional<ChainId> chainId) {
  auto key = activeAccountKey(chainId);
  if (!key) throw UserError("No encrypted Taloxen Wallet profile found.");
  storeKeyTime(store::KEY_BACKUP_REHEARSAL_KEY_PREFIX, defaultWalletChainId(chainId), *key,
               common::isoTimestampNow());
}

RehearsalState getRehearsalState(std::optional<ChainId> chainId) {
  auto key = activeAccountKey(chainId);
  if (!key) return RehearsalState{};
  return getKeyRehearsalState(defaultWalletChainId(chainId), *key);
}

// The slot is not written to the JSON. It stays in the struct for saveMissingRecoveryKits, which
// opens each profile by it.
common::OrderedJson accountBackupStatusToJson(const AccountBackupStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["id"] = status.id;
  out["label"] = status.label;
  out["accountAddress"] = status.accountAddress;
  out["keyType"] = status.keyType;
  out["backup"] = backupStateToJson(status.backup);
  return out;
}

std::vector<AccountBackupStatus> listAccountBackupStates(std::optional<ChainId> chainId) {
  ChainId chain = defaultWalletChainId(chainId);
  std::vector<AccountBackupStatus> out;
  // Hidden accounts are included, so one without a kit still shows up as missing and is exported
  // by saveMissingRecoveryKits.
  for (const auto& entry : listAccounts(/*includeHidden=*/true)) {
    if (entry.kind != ACCOUNT_KIND_PQ || !entry.slot) continue;
    std::optional<WalletPreview> preview;
    // An exception while reading one preview drops that account from the list instead of failing
    // the whole call.
    try {
      preview = readWalletSlotPreview(*entry.slot);
    } catch (const std::exception&) {
    }
    if (!preview || preview->accountAddress.empty()) continue;
    AccountBackupStatus status;
    status.id = entry.id;
    status.label = entry.label;
    status.slot = *entry.slot;
    status.accountAddress = preview->accountAddress;
    status.keyType = preview->keyType.value_or(KEY_TYPE_MLDSA65);
    // A held profile may be newer than its stored preview (a change being sealed).
    AccountKeyRef key = accountKeyOf(*entry.slot, *preview);
    if (auto held = getUnlockedWalletProfileForSlot(*entry.slot)) {
      key = accountKeyOf(*entry.slot, buildWalletPreview(*held));
    }
    status.backup = getKeyBackupState(chain, key);
    out.push_back(std::move(status));
  }
  return out;
}

// ---- Saving -----------------------------------------------------------------------------------

std::string recoveryKitFileName(std::chrono::system_clock::time_point time,
                                std::string_view accountAddress) {
  // The first ten characters of an ISO timestamp are its date, year to day.
  std::string name = "taloxen-recovery-kit-" + common::isoTimestamp(time).substr(0, 10);
  // Ten characters are needed for 0x and eight digits: 0xABCDEF1234 adds -abcdef12 to the name. A
  // shorter address, or one without 0x, is left out and the name ends after the date.
  if (accountAddress.size() >= 10 && accountAddress.substr(0, 2) == "0x") {
    std::string digits(accountAddress.substr(2, 8));
    for (char& c : digits) {
      // Replacing whatever is not a hex digit keeps path separators and dots in an address out of
      // the file name. The cast to unsigned char is required, since these character functions are
      // undefined for negative values.
      if (!std::isxdigit(static_cast<unsigned char>(c))) c = '0';
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    name += "-" + digits;
  }
  return name + ".json";
}

void shareTaloxenDevPQBackup(std::string_view kitText, const bridge::CommandRegistry& registry,
                             std::string_view accountAddress) {
  // Without a host there is nowhere to save the file.
  if (!registry.find("save_text_file")) throw UserError("This browser cannot save files.");
  Json args = Json::object();
  // Stands before the contents are filled in, so the wipe also happens when invoke or the check
  // after it throws.
  bridge::ArgumentsWipedOnExit wipe(args);  // a plain kit holds private keys
  args["fileName"] = recoveryKitFileName(std::chrono::system_clock::now(), accountAddress);
  args["contents"] = std::string(kitText);
  args["title"] = "Save Recovery Kit";
  // Callers mark the key as backed up as soon as this function returns, so an outcome other than a
  // confirmed save has to leave by an exception.
  Json saved = registry.invoke("save_text_file", args);
  // Only a plain "saved" counts; anything else leaves the wallet not backed up.
  if (!saved.is_boolean() || !saved.get<bool>()) {
    throw UserError(
        "Export cancelled. Nothing was saved, so the wallet is not marked as backed up.");
  }
}

BackupState saveEncryptedRecoveryKit(std::string_view backupPasscode,
                                     std::optional<ChainId> chainId,
                                     const bridge::CommandRegistry& registry) {
  checkNewPasscode(backupPasscode);
  ChainId chain = defaultWalletChainId(chainId);
  // Read once and used for both the profile and the time record, so the two cannot end up naming
  // different slots.
  std::string slot = getActiveWalletSlot();
  WalletProfile profile = requireUnlockedWalletProfileForSlot(slot, chain);
  std::string kit = buildEncryptedKit(profile, backupPasscode, chain);
  shareTaloxenDevPQBackup(kit, registry);
  // The key the saved file holds, whichever account is active by now.
  AccountKeyRef key = accountKeyOf(slot, buildWalletPreview(profile));
  markKeyBackedUp(chain, key);
  // Reads the record back instead of assuming success, so the answer has passed the same account,
  // version and rotation checks as a later query.
  return getKeyBackupState(chain, key);
}

std::vector<AccountBackupStatus> saveMissingRecoveryKits(std::string_view backupPasscode,
                                                         std::optional<ChainId> chainId,
                                                         const bridge::CommandRegistry& registry) {
  checkNewPasscode(backupPasscode);
  ChainId chain = defaultWalletChainId(chainId);
  // Tested up front, so a locked wallet is reported even when no kit turns out to be missing.
  if (!isWalletUnlocked()) {
    throw UserError("Unlock Taloxen Wallet before signing or changing account security.");
  }
  std::vector<AccountBackupStatus> missing;
  // The missing accounts are collected before the first save, which fixes the total used in the
  // error text below.
  for (auto& status : listAccountBackupStates(chain)) {
    if (!status.backup.backedUp) missing.push_back(std::move(status));
  }
  std::vector<AccountBackupStatus> saved;
  for (auto& status : missing) {
    // Opened by slot, so accounts other than the active one can be exported without switching to
    // them.
    WalletProfile profile = openWalletProfileForSlot(status.slot, chain);
    // The kits share one passcode, but each sealing draws a fresh salt and nonce, so each has its
    // own key.
    std::string kit = buildEncryptedKit(profile, backupPasscode, chain);
    try {
      // The address goes into the file name, which tells apart several kits saved on the same day.
      shareTaloxenDevPQBackup(kit, registry, profile.accountAddress);
    } catch (const UserError&) {
      // With nothing saved yet, the original error says enough. After two of five kits, the text
      // begins with \"Export stopped after 2 of 5 kits\". The first failure ends the run, so the
      // remaining accounts stay unmarked and a repeated call picks them up again.
      if (saved.empty()) throw;
      throw UserError("Export stopped after " + std::to_string(saved.size()) + " of " +
                      std::to_string(missing.size()) +
                      " kits. The accounts whose kit was saved are marked as backed up; the "
                      "others are not.");
    }
    // The key the file holds, read from the profile that was exported.
    markKeyBackedUp(chain, accountKeyOf(status.slot, buildWalletPreview(profile)));
    // The status still holds the state from before the export, so it is read again for the
    // returned list.
    status.backup =
        getKeyBackupState(chain, accountKeyOf(status.slot, buildWalletPreview(profile)));
    saved.push_back(std::move(status));
  }
  return saved;
}

}  // namespace taloxen::custody
