#include "core/custody/wallet_profiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "core/chain/encoding.h"
#include "core/chain/hash_ladder_keys.h"
#include "core/chain/mldsa65_tx_keys.h"
#include "core/chain/network_registry.h"
#include "core/chain/pq_transaction.h"
#include "core/chain/thl1.h"
#include "core/common/errors.h"
#include "core/common/iso_time.h"
#include "core/common/js_number.h"
#include "core/crypto/random.h"
#include "core/custody/key_vault.h"
#include "core/custody/mldsa65_profile_keys.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/passcode_rules.h"
#include "core/custody/storage_keys.h"
#include "core/custody/unlock_attempts.h"
#include "core/custody/vault_read_scope.h"

namespace taloxen::custody {

using common::Json;
using common::OrderedJson;
using common::SecretJson;
using common::SecureString;
using common::UserError;
using common::view;

namespace {

// Unlocks the active slot; with `unlessLockedSince`, the result is not held
// when the wallet was locked after that generation.
WalletProfile unlockActiveSlot(std::string_view passcode, std::optional<ChainId> chainId,
                               std::optional<std::uint64_t> unlessLockedSince);

// Seals and stores a profile in a slot; with `unlessLockedSince`, the profile
// is held unlocked only when the wallet was not locked after that generation.
WalletPreview saveProfileToSlot(std::string_view slot, const WalletProfile& profile,
                                std::string_view passcode, std::optional<ChainId> chainId,
                                std::optional<std::uint64_t> unlessLockedSince);

// ---- Small helpers ------------------------------------------------------------

bool startsWith0x(std::string_view text) {
  return text.size() >= 2 && text.substr(0, 2) == "0x";
}

bool isHexOfBytes(std::string_view text, std::size_t bytes) {
  if (!startsWith0x(text) || text.size() != 2 + 2 * bytes) return false;
  return std::all_of(text.begin() + 2, text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::optional<std::string> textField(const SecretJson& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const SecretJson::string_t&>();
  return std::string(s.begin(), s.end());
}

std::optional<SecureString> secretTextField(const SecretJson& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<SecureString>();
}

std::optional<std::string> hexTextField(const SecretJson& object, const char* name) {
  auto value = textField(object, name);
  if (value && startsWith0x(*value)) return value;
  return std::nullopt;
}

std::string profileAad(ChainId chainId) {
  return std::string(ENCRYPTED_PROFILE_FORMAT) + ":" + std::to_string(chainId) + ":mldsa65";
}

// The fixed message a key must sign to prove it works; it never leaves the device.
constexpr std::string_view kSelfTestMessage = "Taloxen Wallet key self-test";
static_assert(kSelfTestMessage.size() == 28);

// ---- In-memory state ----------------------------------------------------------

struct State {
  std::mutex mutex;  // guards the fields below; held only briefly
  std::string activeSlot = PRIMARY_WALLET_SLOT;
  std::map<std::string, WalletProfile> profiles;
  std::map<std::string, SecureString> passcodes;
  std::map<std::string, std::shared_ptr<std::recursive_mutex>> slotLocks;
  // Raised by every lock, so work that started before a lock (a slot switch
  // carrying the unlocked state over) cannot unlock the wallet after it.
  std::uint64_t lockGeneration = 0;
};

State& state() {
  static State instance;
  return instance;
}

// Serialises every read-decrypt-change-encrypt-write of one slot's record.
std::shared_ptr<std::recursive_mutex> slotMutex(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto& entry = s.slotLocks[slot];
  if (!entry) entry = std::make_shared<std::recursive_mutex>();
  return entry;
}

// Serialises read-modify-write of the slot list.
std::recursive_mutex& slotListMutex() {
  static std::recursive_mutex m;
  return m;
}

std::string activeSlot() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.activeSlot;
}

// Holds the unlocked profile; with `unlessLockedSince`, only when the wallet
// was not locked after that generation was read.
bool remember(const std::string& slot, const WalletProfile& profile, std::string_view passcode,
              std::optional<std::uint64_t> unlessLockedSince = std::nullopt) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (unlessLockedSince && *unlessLockedSince != s.lockGeneration) return false;
  s.profiles[slot] = profile;
  s.passcodes[slot] = common::toSecureString(passcode);
  return true;
}

void forget(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.profiles.erase(slot);
  s.passcodes.erase(slot);
}

std::optional<WalletProfile> heldProfile(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.profiles.find(slot);
  if (it == s.profiles.end()) return std::nullopt;
  return it->second;
}

std::optional<SecureString> heldPasscode(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.passcodes.find(slot);
  if (it == s.passcodes.end()) return std::nullopt;
  return it->second;
}

// The passcode held for a slot, with the lock generation it was read under.
struct HeldPasscode {
  SecureString passcode;
  std::uint64_t generation = 0;
};
std::optional<HeldPasscode> heldPasscodeWithGeneration(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.passcodes.find(slot);
  if (it == s.passcodes.end()) return std::nullopt;
  return HeldPasscode{it->second, s.lockGeneration};
}

std::uint64_t currentLockGeneration() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.lockGeneration;
}

void ignoreErrors(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
  }
}

// ---- Slot list ------------------------------------------------------------------

std::vector<std::string> readSlotList() {
  auto stored = getKeyVault()->getItem(WALLET_SLOTS_KEY);
  std::vector<std::string> slots;
  if (!stored) return slots;
  Json parsed = Json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return slots;
  for (const auto& entry : parsed) {
    if (entry.is_string()) slots.push_back(entry.get<std::string>());
  }
  return slots;
}

void writeSlotList(const std::vector<std::string>& slots) {
  getKeyVault()->setItem(WALLET_SLOTS_KEY, common::jsonStringify(Json(slots)));
}

void addToSlotList(const std::string& slot) {
  std::lock_guard lock(slotListMutex());
  auto slots = readSlotList();
  if (std::find(slots.begin(), slots.end(), slot) == slots.end()) {
    slots.push_back(slot);
    writeSlotList(slots);
  }
}

void removeFromSlotList(const std::string& slot) {
  std::lock_guard lock(slotListMutex());
  auto slots = readSlotList();
  auto end = std::remove(slots.begin(), slots.end(), slot);
  if (end != slots.end()) {
    slots.erase(end, slots.end());
    writeSlotList(slots);
  }
}

// ---- Records --------------------------------------------------------------------

struct SlotRecord {
  WalletPreview preview;
  Json encryption;
};

const char* kUnsupportedRecord =
    "Stored Taloxen Wallet profile is not a supported encrypted profile.";
const char* kProfileExists =
    "A Taloxen Wallet profile already exists. Unlock it or reset the wallet first.";

SlotRecord parseSlotRecord(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || parsed.value("format", Json()) != ENCRYPTED_PROFILE_FORMAT ||
      !parsed.contains("preview") || !parsed["preview"].is_object() ||
      !parsed.contains("encryption") || !parsed["encryption"].is_object()) {
    throw UserError(kUnsupportedRecord);
  }
  SlotRecord record;
  record.preview = walletPreviewFromJson(parsed["preview"]);
  record.encryption = parsed["encryption"];
  return record;
}

std::vector<ChainId> legacySearchOrder(ChainId requested) {
  std::vector<ChainId> order;
  for (ChainId id : {requested, chain::TALOXEN_DEVNET_CHAIN_ID, chain::TALOXEN_TESTNET_CHAIN_ID}) {
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  }
  return order;
}

// The slot's record; for the primary slot an older per-network encrypted
// record is moved into place on first read.
std::optional<SlotRecord> readSlotRecord(const std::string& slot, ChainId chainId) {
  auto vault = getKeyVault();
  if (auto stored = vault->getItem(encryptedProfileSlotKey(slot))) return parseSlotRecord(*stored);
  if (slot != PRIMARY_WALLET_SLOT) return std::nullopt;
  for (ChainId legacyChain : legacySearchOrder(chainId)) {
    std::string legacyKey = chainKey(LEGACY_ENCRYPTED_PROFILE_KEY_PREFIX, legacyChain);
    auto legacy = vault->getItem(legacyKey);
    if (!legacy) continue;
    SlotRecord record = parseSlotRecord(*legacy);
    vault->setItem(encryptedProfileSlotKey(PRIMARY_WALLET_SLOT), *legacy);
    addToSlotList(PRIMARY_WALLET_SLOT);
    ignoreErrors([&] { vault->deleteItem(legacyKey); });
    return record;
  }
  return std::nullopt;
}

struct LegacyProfile {
  WalletProfile profile;
  std::string key;  // where it was read from
};

// An older unencrypted profile; only the primary slot can have one.
std::optional<LegacyProfile> findLegacyUnencryptedProfile(const std::string& slot,
                                                          ChainId chainId) {
  if (slot != PRIMARY_WALLET_SLOT) return std::nullopt;
  std::vector<std::pair<std::string, ChainId>> keys;
  for (ChainId legacyChain : legacySearchOrder(chainId)) {
    keys.emplace_back(chainKey(LEGACY_PROFILE_V2_KEY_PREFIX, legacyChain), legacyChain);
  }
  keys.emplace_back(LEGACY_DEVNET_KEY, chain::TALOXEN_DEVNET_CHAIN_ID);
  auto vault = getKeyVault();
  for (const auto& [key, keyChain] : keys) {
    auto stored = vault->getItem(key);
    if (!stored) continue;
    SecretJson parsed =
        SecretJson::parse(common::toSecureString(*stored), nullptr, /*allow_exceptions=*/false);
    try {
      WalletProfile profile = validateWalletProfile(parsed, /*checkHashLadder=*/true);
      if (profile.chainId == 0) profile.chainId = keyChain;
      return LegacyProfile{std::move(profile), key};
    } catch (const std::exception&) {
      // Not a usable key: keep looking.
    }
  }
  return std::nullopt;
}

void normaliseForSave(WalletProfile& profile, std::optional<ChainId> chainId) {
  profile.chainId = chain::supportedChainId(profile.chainId != 0 ? profile.chainId
                                                                 : defaultWalletChainId(chainId));
  if (profile.deploymentSalt.empty()) profile.deploymentSalt = chain::TALOXEN_ZERO_HASH;
  if (profile.accountAddress.empty()) {
    profile.accountAddress =
        chain::deriveTaloxenPQAccountAddress(profile.deploymentPublicKey, profile.deploymentSalt);
  }
}

// Re-encrypts a changed profile of the active slot, or writes it back to the
// legacy record when only an unencrypted profile exists.
// Seals a changed profile under the passcode held for its slot. The change is
// stored even when a lock lands meanwhile; the slot then stays locked.
void resealHeldProfile(const std::string& slot, const WalletProfile& profile,
                       std::string_view lockedMessage) {
  auto held = heldPasscodeWithGeneration(slot);
  if (!held) throw UserError(std::string(lockedMessage));
  saveProfileToSlot(slot, profile, view(held->passcode), profile.chainId, held->generation);
}

void saveChangedProfile(const std::string& slot, const WalletProfile& profile) {
  if (auto held = heldPasscodeWithGeneration(slot)) {
    // The change is saved either way; a lock that came while it was being
    // sealed keeps the wallet locked.
    saveProfileToSlot(slot, profile, view(held->passcode), profile.chainId, held->generation);
    return;
  }
  if (getKeyVault()->getItem(encryptedProfileSlotKey(slot))) {
    throw UserError("Unlock Taloxen Wallet before changing the encrypted profile.");
  }
  SecureString text = common::jsonStringify(walletProfileToJson(profile));
  getKeyVault()->setItem(chainKey(LEGACY_PROFILE_V2_KEY_PREFIX, profile.chainId),
                         std::string(view(text)));
}

WalletProfile newProfile(ChainId chainId, std::string_view keyType) {
  if (keyType != KEY_TYPE_MLDSA65 && keyType != KEY_TYPE_HASH_LADDER) {
    throw UserError("Unknown account key type.");
  }
  GeneratedKeyPair pair = generateTaloxenDevPQKey();
  WalletProfile profile;
  profile.chainId = chainId;
  profile.currentKey = ProfileKey{pair.publicKey, pair.privateKey};
  profile.deploymentKey = profile.currentKey;
  profile.deploymentPublicKey = pair.publicKey;
  profile.deploymentSalt = chain::TALOXEN_ZERO_HASH;
  profile.accountAddress =
      chain::deriveTaloxenPQAccountAddress(pair.publicKey, chain::TALOXEN_ZERO_HASH);
  profile.keyVersion = 1;
  if (keyType == KEY_TYPE_HASH_LADDER) {
    SecureString seed = generateHashLadderSeed();
    chain::HashLadderAccount account = chain::createHashLadderAccount(view(seed));
    profile.keyType = KEY_TYPE_HASH_LADDER;
    profile.hashLadder = HashLadderProfile{account.seed, account.accountKey, {}, std::nullopt, {}};
    profile.accountAddress = account.address;
    profile.currentPublicKeyCommitment = chain::keccak256(account.accountKey);
  }
  return profile;
}

WalletProfile requireHashLadderSlot(const std::string& slot) {
  auto profile = heldProfile(slot);
  if (!profile || !heldPasscode(slot) || !isHashLadderProfile(*profile)) {
    throw UserError("Unlock the hash-based account before signing with it.");
  }
  return *profile;
}

}  // namespace

ChainId defaultWalletChainId(std::optional<ChainId> chainId) {
  return chain::supportedChainId(chainId.value_or(chain::TALOXEN_TESTNET_CHAIN_ID));
}

// ---- Records as JSON -------------------------------------------------------------

common::SecretJson walletProfileToJson(const WalletProfile& profile) {
  auto keyJson = [](const ProfileKey& key) {
    SecretJson out = SecretJson::object();
    out["publicKey"] = key.publicKey;
    out["privateKey"] = key.privateKey;
    return out;
  };
  SecretJson out = SecretJson::object();
  out["version"] = profile.version;
  out["chainId"] = profile.chainId;
  out["currentKey"] = keyJson(profile.currentKey);
  if (profile.deploymentKey) out["deploymentKey"] = keyJson(*profile.deploymentKey);
  out["deploymentPublicKey"] = profile.deploymentPublicKey;
  out["deploymentSalt"] = profile.deploymentSalt;
  out["accountAddress"] = profile.accountAddress;
  if (profile.currentPublicKeyCommitment) {
    out["currentPublicKeyCommitment"] = *profile.currentPublicKeyCommitment;
  }
  out["keyVersion"] = profile.keyVersion;
  if (profile.lastRotationAt) out["lastRotationAt"] = *profile.lastRotationAt;
  if (profile.lastRotationTransactionHash) {
    out["lastRotationTransactionHash"] = *profile.lastRotationTransactionHash;
  }
  if (profile.keyType) out["keyType"] = *profile.keyType;
  if (profile.hashLadder) {
    SecretJson ladder = SecretJson::object();
    ladder["seed"] = profile.hashLadder->seed;
    ladder["accountKey"] = profile.hashLadder->accountKey;
    SecretJson journal = SecretJson::object();
    for (const auto& [key, raw] : profile.hashLadder->journal)
      journal[common::toSecureString(key)] = raw;
    ladder["journal"] = std::move(journal);
    if (!profile.hashLadder->usedLeaves.empty()) {
      SecretJson used = SecretJson::object();
      for (const auto& [tree, bits] : profile.hashLadder->usedLeaves.toText()) {
        used[common::toSecureString(tree)] = bits;
      }
      ladder["usedLeaves"] = std::move(used);
    }
    if (profile.hashLadder->pendingRotationSeed) {
      ladder["pendingRotationSeed"] = *profile.hashLadder->pendingRotationSeed;
    }
    out["hashLadder"] = std::move(ladder);
  }
  return out;
}

common::OrderedJson walletPreviewToJson(const WalletPreview& preview) {
  OrderedJson out = OrderedJson::object();
  out["version"] = 1;
  out["chainId"] = preview.chainId;
  out["accountAddress"] = preview.accountAddress;
  out["deploymentPublicKey"] = preview.deploymentPublicKey;
  out["deploymentSalt"] = preview.deploymentSalt;
  if (preview.currentPublicKeyCommitment) {
    out["currentPublicKeyCommitment"] = *preview.currentPublicKeyCommitment;
  }
  out["keyVersion"] = preview.keyVersion;
  if (preview.lastRotationAt) out["lastRotationAt"] = *preview.lastRotationAt;
  if (preview.lastRotationTransactionHash) {
    out["lastRotationTransactionHash"] = *preview.lastRotationTransactionHash;
  }
  out["updatedAt"] = preview.updatedAt;
  if (preview.keyType) out["keyType"] = *preview.keyType;
  if (preview.hashLadderAccountKey) out["hashLadderAccountKey"] = *preview.hashLadderAccountKey;
  return out;
}

WalletPreview walletPreviewFromJson(const common::Json& value) {
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  WalletPreview preview;
  auto chainIt = value.find("chainId");
  if (chainIt == value.end() || !chainIt->is_number_integer() ||
      chainIt->get<std::int64_t>() <= 0) {
    throw UserError(kUnsupportedRecord);
  }
  preview.chainId = chainIt->get<ChainId>();
  preview.accountAddress = text("accountAddress").value_or("");
  preview.deploymentPublicKey = text("deploymentPublicKey").value_or("");
  preview.deploymentSalt = text("deploymentSalt").value_or(chain::TALOXEN_ZERO_HASH);
  preview.currentPublicKeyCommitment = text("currentPublicKeyCommitment");
  auto versionIt = value.find("keyVersion");
  preview.keyVersion =
      versionIt != value.end() && versionIt->is_number() && versionIt->get<double>() > 0
          ? versionIt->get<double>()
          : 1;
  preview.lastRotationAt = text("lastRotationAt");
  preview.lastRotationTransactionHash = text("lastRotationTransactionHash");
  preview.updatedAt = text("updatedAt").value_or("");
  preview.keyType = text("keyType");
  preview.hashLadderAccountKey = text("hashLadderAccountKey");
  return preview;
}

WalletPreview buildWalletPreview(const WalletProfile& profile) {
  WalletPreview preview;
  preview.chainId = profile.chainId;
  preview.accountAddress = profile.accountAddress;
  preview.deploymentPublicKey = profile.deploymentPublicKey;
  preview.deploymentSalt =
      profile.deploymentSalt.empty() ? chain::TALOXEN_ZERO_HASH : profile.deploymentSalt;
  preview.currentPublicKeyCommitment = profile.currentPublicKeyCommitment;
  preview.keyVersion = profile.keyVersion;
  preview.lastRotationAt = profile.lastRotationAt;
  preview.lastRotationTransactionHash = profile.lastRotationTransactionHash;
  preview.updatedAt = common::isoTimestampNow();
  if (isHashLadderProfile(profile)) {
    preview.keyType = KEY_TYPE_HASH_LADDER;
    preview.hashLadderAccountKey = profile.hashLadder->accountKey;
  }
  return preview;
}

common::OrderedJson walletBootStateToJson(const WalletBootState& bootState) {
  OrderedJson out = OrderedJson::object();
  out["status"] = bootState.status;
  out["chainId"] = bootState.chainId;
  if (bootState.preview) out["preview"] = walletPreviewToJson(*bootState.preview);
  if (bootState.error) out["error"] = *bootState.error;
  return out;
}

// ---- Validation -------------------------------------------------------------------

void checkWalletPasscode(std::string_view passcode) {
  if (utf16Length(passcode) < MIN_PASSCODE_LENGTH) {
    throw UserError("Wallet passcode must be at least 8 characters.");
  }
}

WalletProfile validateWalletProfile(const common::SecretJson& value, bool checkHashLadder) {
  if (!value.is_object()) throw UserError("Backup profile is missing or invalid.");

  // The controlling key: currentKey when it carries a private key, else the
  // oldest shape with the key pair at the top level.
  const SecretJson* keySource = &value;
  if (auto it = value.find("currentKey"); it != value.end() && it->is_object()) {
    auto privateKey = secretTextField(*it, "privateKey");
    if (privateKey && startsWith0x(view(*privateKey))) keySource = &*it;
  }
  auto privateKey = secretTextField(*keySource, "privateKey");
  if (!privateKey || !startsWith0x(view(*privateKey))) {
    throw UserError("Backup does not contain a valid ML-DSA private key.");
  }
  std::string derivedPublicKey = deriveMLDSA65PublicKey(view(*privateKey));
  if (auto stored = textField(*keySource, "publicKey");
      stored && !common::equalsIgnoringAsciiCase(*stored, derivedPublicKey)) {
    throw UserError("Stored PQ public key does not match the private key.");
  }

  WalletProfile profile;
  profile.currentKey = ProfileKey{derivedPublicKey, *privateKey};

  try {
    std::string signature = chain::signTaloxenPQAccountAuthorization(
        common::ByteView(reinterpret_cast<const std::uint8_t*>(kSelfTestMessage.data()),
                         kSelfTestMessage.size()),
        view(*privateKey));
    if (!verifyMLDSA65(
            std::string_view(signature),
            common::ByteView(reinterpret_cast<const std::uint8_t*>(kSelfTestMessage.data()),
                             kSelfTestMessage.size()),
            std::string_view(derivedPublicKey))) {
      throw UserError("self-test");
    }
  } catch (const std::exception&) {
    throw UserError("Backup ML-DSA key could not sign a validation message.");
  }

  // Deployment data.
  std::optional<ProfileKey> deploymentKey;
  if (auto it = value.find("deploymentKey"); it != value.end() && it->is_object()) {
    auto deploymentPrivate = secretTextField(*it, "privateKey");
    if (deploymentPrivate && isHexOfBytes(view(*deploymentPrivate), ML_DSA_65_SECRET_KEY_BYTES)) {
      deploymentKey =
          ProfileKey{deriveMLDSA65PublicKey(view(*deploymentPrivate)), *deploymentPrivate};
    }
  }
  profile.deploymentPublicKey =
      hexTextField(value, "deploymentPublicKey")
          .value_or(deploymentKey ? deploymentKey->publicKey : derivedPublicKey);
  if (!deploymentKey &&
      common::equalsIgnoringAsciiCase(profile.deploymentPublicKey, derivedPublicKey)) {
    deploymentKey = profile.currentKey;
  }
  if (deploymentKey &&
      !common::equalsIgnoringAsciiCase(deploymentKey->publicKey, profile.deploymentPublicKey)) {
    throw UserError("Stored deployment key does not match the deployment public key.");
  }
  profile.deploymentKey = deploymentKey;

  // Defaults and fields kept only when of the right kind.
  profile.deploymentSalt = hexTextField(value, "deploymentSalt").value_or(chain::TALOXEN_ZERO_HASH);
  profile.accountAddress = hexTextField(value, "accountAddress").value_or("");
  if (profile.accountAddress.empty()) {
    profile.accountAddress =
        chain::deriveTaloxenPQAccountAddress(profile.deploymentPublicKey, profile.deploymentSalt);
  }
  if (auto it = value.find("chainId"); it != value.end() && it->is_number_unsigned()) {
    profile.chainId = it->get<ChainId>();
  } else if (it != value.end() && it->is_number_float()) {
    // A float above 2^53 names no exact chain: read as absent, like a
    // non-positive one.
    auto whole = common::exactWholeNumber(std::trunc(it->get<double>()));
    if (whole && *whole > 0) profile.chainId = static_cast<ChainId>(*whole);
  }
  if (auto it = value.find("keyVersion");
      it != value.end() && it->is_number() && it->get<double>() > 0) {
    profile.keyVersion = it->get<double>();
  }
  profile.currentPublicKeyCommitment = hexTextField(value, "currentPublicKeyCommitment");
  profile.lastRotationAt = textField(value, "lastRotationAt");
  profile.lastRotationTransactionHash = hexTextField(value, "lastRotationTransactionHash");

  // Key type.
  auto keyType = value.find("keyType");
  if (keyType == value.end() || keyType->is_null() ||
      (keyType->is_string() && keyType->get<SecureString>() == KEY_TYPE_MLDSA65)) {
    if (keyType != value.end() && keyType->is_string()) profile.keyType = KEY_TYPE_MLDSA65;
    return profile;
  }
  if (!keyType->is_string() || keyType->get<SecureString>() != KEY_TYPE_HASH_LADDER) {
    throw UserError("Unknown account key type.");
  }
  auto ladderIt = value.find("hashLadder");
  const SecretJson emptyLadder = SecretJson::object();
  const SecretJson& ladder =
      ladderIt != value.end() && ladderIt->is_object() ? *ladderIt : emptyLadder;
  auto seed = secretTextField(ladder, "seed");
  auto accountKey = textField(ladder, "accountKey");
  if (!seed || !isHexOfBytes(view(*seed), 32) || !accountKey ||
      !isHexOfBytes(*accountKey, chain::THL1_ACCOUNT_KEY_BYTES)) {
    throw UserError("Recovery Kit is missing the hash-based key.");
  }
  if (!hexTextField(value, "accountAddress")) {
    throw UserError("Recovery Kit is missing the hash-based account address.");
  }
  if (checkHashLadder) {
    std::uint64_t start = chain::thl1KeyStartNonce(*accountKey);
    std::string recomputed = chain::thl1AccountKey(view(*seed), chain::BigInt(start));
    if (!common::equalsIgnoringAsciiCase(recomputed, *accountKey)) {
      throw UserError("Hash-based key verification failed.");
    }
  }
  HashLadderProfile hashLadder;
  hashLadder.seed = *seed;
  hashLadder.accountKey = *accountKey;
  if (auto journal = ladder.find("journal"); journal != ladder.end() && journal->is_object()) {
    for (auto entry = journal->begin(); entry != journal->end(); ++entry) {
      const auto& key = entry.key();
      auto colon = key.find(':');
      bool wellFormed =
          colon != SecureString::npos && colon > 0 && colon + 1 < key.size() &&
          std::all_of(
              key.begin(), key.end(),
              [](char c) { return c == ':' || std::isdigit(static_cast<unsigned char>(c)); }) &&
          std::count(key.begin(), key.end(), ':') == 1;
      if (!wellFormed || !entry->is_string()) continue;
      auto raw = entry->get<SecureString>();
      if (!startsWith0x(view(raw))) continue;
      hashLadder.journal.emplace_back(std::string(key.begin(), key.end()),
                                      std::string(raw.begin(), raw.end()));
    }
  }
  // Records written before leaves were kept have none; the journal's
  // entries still count as used.
  if (auto used = ladder.find("usedLeaves"); used != ladder.end() && used->is_object()) {
    for (auto tree = used->begin(); tree != used->end(); ++tree) {
      if (tree->is_string())
        hashLadder.usedLeaves.addText(view(tree.key()), view(tree->get_ref<const SecureString&>()));
    }
  }
  if (auto pending = secretTextField(ladder, "pendingRotationSeed");
      pending && isHexOfBytes(view(*pending), 32)) {
    hashLadder.pendingRotationSeed = *pending;
  }
  profile.keyType = KEY_TYPE_HASH_LADDER;
  profile.hashLadder = std::move(hashLadder);
  return profile;
}

// ---- Slots ------------------------------------------------------------------------

std::string getActiveWalletSlot() {
  return activeSlot();
}

void setActiveWalletSlot(std::string_view slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.activeSlot = slot.empty() ? PRIMARY_WALLET_SLOT : std::string(slot);
}

std::vector<std::string> listWalletSlots() {
  auto slots = readSlotList();
  if (!slots.empty()) return slots;
  if (getKeyVault()->getItem(encryptedProfileSlotKey(activeSlot()))) return {PRIMARY_WALLET_SLOT};
  return {};
}

std::optional<WalletPreview> readWalletSlotPreview(std::string_view slot) {
  auto stored = getKeyVault()->getItem(encryptedProfileSlotKey(std::string(slot)));
  if (!stored) return std::nullopt;
  return parseSlotRecord(*stored).preview;
}

WalletBootState switchWalletSlot(std::string_view slot, std::optional<ChainId> chainId) {
  auto held = heldPasscodeWithGeneration(activeSlot());
  setActiveWalletSlot(slot);
  std::string next = activeSlot();
  if (held && !heldProfile(next)) {
    ignoreErrors([&] { unlockActiveSlot(view(held->passcode), chainId, held->generation); });
  }
  return getWalletBootStateForAnyChain(chainId);
}

void deleteWalletSlot(std::string_view slotView) {
  std::string slot(slotView);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  ignoreErrors([&] { getKeyVault()->deleteItem(encryptedProfileSlotKey(slot)); });
  ignoreErrors([&] { getKeyVault()->deleteItem(pendingKeyRotationSlotKey(slot)); });
  removeFromSlotList(slot);
  forget(slot);
  auto& s = state();
  std::lock_guard stateLock(s.mutex);
  if (s.activeSlot == slot) s.activeSlot = PRIMARY_WALLET_SLOT;
}

// ---- Creating -----------------------------------------------------------------------

GeneratedKeyPair generateTaloxenDevPQKey() {
  common::SecureBytes seed = crypto::secureRandomSecretBytes(32);
  MLDSA65KeyPair pair = generateMLDSA65KeyPair(common::ByteView(seed.data(), seed.size()));
  return GeneratedKeyPair{pair.publicKey, pair.privateKey};
}

SecureString generateHashLadderSeed() {
  return chain::randomHashLadderSeed();
}

std::string newWalletSlotId() {
  return "acct-" + common::toHex(crypto::secureRandomBytes(8));
}

WalletPreview saveWalletProfileToSlot(std::string_view slotView, const WalletProfile& input,
                                      std::string_view passcode, std::optional<ChainId> chainId) {
  return saveProfileToSlot(slotView, input, passcode, chainId, std::nullopt);
}

WalletPreview saveWalletProfileToSlot(std::string_view slotView, const WalletProfile& input,
                                      const PasscodeForWork& passcode,
                                      std::optional<ChainId> chainId) {
  return saveProfileToSlot(slotView, input, view(passcode.passcode), chainId,
                           passcode.lockGeneration);
}

namespace {

WalletPreview saveProfileToSlot(std::string_view slotView, const WalletProfile& input,
                                std::string_view passcode, std::optional<ChainId> chainId,
                                std::optional<std::uint64_t> unlessLockedSince) {
  checkWalletPasscode(passcode);
  std::string slot(slotView);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);

  WalletProfile profile = input;
  normaliseForSave(profile, chainId);
  WalletPreview preview = buildWalletPreview(profile);

  SecureString plaintext = common::jsonStringify(walletProfileToJson(profile));
  std::string aad = profileAad(preview.chainId);
  PasscodeEnvelope envelope =
      encryptStringWithPasscode(view(plaintext), passcode, EncryptWithPasscodeOptions{.aad = aad});

  OrderedJson record = OrderedJson::object();
  record["format"] = ENCRYPTED_PROFILE_FORMAT;
  record["preview"] = walletPreviewToJson(preview);
  record["encryption"] = passcodeEnvelopeToJson(envelope);
  getKeyVault()->setItem(encryptedProfileSlotKey(slot), common::jsonStringify(record));
  addToSlotList(slot);
  remember(slot, profile, passcode, unlessLockedSince);
  return preview;
}

}  // namespace

WalletProfile createEncryptedWalletProfile(std::string_view passcode,
                                           std::optional<ChainId> chainId,
                                           std::string_view keyType) {
  checkWalletPasscode(passcode);
  checkNewPasscode(passcode);
  ChainId chain = defaultWalletChainId(chainId);
  std::string slot = activeSlot();
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  if (readSlotRecord(slot, chain)) throw UserError(kProfileExists);
  WalletProfile profile = newProfile(chain, keyType);
  saveWalletProfileToSlot(slot, profile, passcode, chain);
  auto vault = getKeyVault();
  ignoreErrors([&] { vault->deleteItem(chainKey(LEGACY_PROFILE_V2_KEY_PREFIX, chain)); });
  if (chain == chain::TALOXEN_DEVNET_CHAIN_ID) {
    ignoreErrors([&] { vault->deleteItem(LEGACY_DEVNET_KEY); });
  }
  return *heldProfile(slot);
}

NewSlotResult createWalletProfileInNewSlot(std::string_view passcode,
                                           std::optional<ChainId> chainId,
                                           std::string_view keyType) {
  checkWalletPasscode(passcode);
  ChainId chain = defaultWalletChainId(chainId);
  WalletProfile profile = newProfile(chain, keyType);
  std::string slot = newWalletSlotId();
  WalletPreview preview = saveWalletProfileToSlot(slot, profile, passcode, chain);
  return NewSlotResult{slot, preview};
}

std::optional<PasscodeForWork> passcodeForWork(std::optional<std::string_view> given) {
  if (given && !given->empty()) {
    return PasscodeForWork{common::toSecureString(*given), currentLockGeneration()};
  }
  auto held = heldPasscodeWithGeneration(activeSlot());
  if (!held) return std::nullopt;
  return PasscodeForWork{std::move(held->passcode), held->generation};
}

NewSlotResult createWalletProfileInNewSlot(const PasscodeForWork& passcode,
                                           std::optional<ChainId> chainId,
                                           std::string_view keyType) {
  checkWalletPasscode(view(passcode.passcode));
  ChainId chain = defaultWalletChainId(chainId);
  WalletProfile profile = newProfile(chain, keyType);
  std::string slot = newWalletSlotId();
  WalletPreview preview = saveWalletProfileToSlot(slot, profile, passcode, chain);
  return NewSlotResult{slot, preview};
}

// ---- Unlocking and locking ------------------------------------------------------------

WalletProfile unlockWalletProfile(std::string_view passcode, std::optional<ChainId> chainId) {
  return walletUnlockAttempts().run(
      [&] { return unlockActiveSlot(passcode, chainId, std::nullopt); });
}

namespace {

WalletProfile unlockActiveSlot(std::string_view passcode, std::optional<ChainId> chainId,
                               std::optional<std::uint64_t> unlessLockedSince) {
  checkWalletPasscode(passcode);
  ChainId chain = defaultWalletChainId(chainId);
  std::string slot = activeSlot();
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  auto record = readSlotRecord(slot, chain);
  if (!record) throw UserError("No encrypted Taloxen Wallet profile found.");
  std::string aad = profileAad(record->preview.chainId);
  SecureString plaintext =
      decryptStringWithPasscode(passcodeEnvelopeFromJson(record->encryption), passcode,
                                DecryptWithPasscodeOptions{.aad = aad});
  SecretJson parsed = SecretJson::parse(plaintext, nullptr, /*allow_exceptions=*/false);
  WalletProfile profile = validateWalletProfile(parsed, /*checkHashLadder=*/false);
  profile.chainId = chain::supportedChainId(profile.chainId != 0 ? profile.chainId : chain);
  remember(slot, profile, passcode, unlessLockedSince);
  return profile;
}

}  // namespace

void lockWalletProfile() {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.lockGeneration;
    s.profiles.clear();
    s.passcodes.clear();
  }
  chain::clearTHL1TreeCache();
}

std::uint64_t walletLockGeneration() {
  return currentLockGeneration();
}

bool isWalletUnlocked() {
  return heldProfile(activeSlot()).has_value();
}

std::optional<SecureString> getUnlockedWalletPasscode() {
  return heldPasscode(activeSlot());
}

std::optional<SecureString> getUnlockedWalletPasscodeForSlot(std::string_view slot) {
  return heldPasscode(std::string(slot));
}

std::optional<WalletProfile> getUnlockedWalletProfile(std::optional<ChainId> chainId) {
  auto profile = heldProfile(activeSlot());
  if (!profile) return std::nullopt;
  profile->chainId = defaultWalletChainId(chainId);
  return profile;
}

std::optional<WalletProfile> getUnlockedWalletProfileForSlot(std::string_view slot,
                                                             std::optional<ChainId> chainId) {
  auto profile = heldProfile(std::string(slot));
  if (profile && chainId) profile->chainId = defaultWalletChainId(chainId);
  return profile;
}

WalletProfile requireUnlockedWalletProfile(std::optional<ChainId> chainId) {
  return requireUnlockedWalletProfileForSlot(activeSlot(), defaultWalletChainId(chainId));
}

WalletProfile requireUnlockedWalletProfileForSlot(std::string_view slot,
                                                  std::optional<ChainId> chainId) {
  auto profile = getUnlockedWalletProfileForSlot(slot, chainId);
  if (!profile)
    throw UserError("Unlock Taloxen Wallet before signing or changing account security.");
  return *profile;
}

bool isHashLadderProfile(const WalletProfile& profile) {
  return profile.keyType == KEY_TYPE_HASH_LADDER && profile.hashLadder.has_value() &&
         !profile.accountAddress.empty();
}

// ---- State queries ---------------------------------------------------------------------

WalletBootState getWalletBootStateForAnyChain(std::optional<ChainId> chainId) {
  VaultReadScope reads;
  WalletBootState result;
  ChainId chain = chainId ? *chainId : chain::TALOXEN_TESTNET_CHAIN_ID;
  result.chainId = chain;
  try {
    chain = defaultWalletChainId(chainId);
    result.chainId = chain;
    std::string slot = activeSlot();
    if (auto record = readSlotRecord(slot, chain)) {
      result.status = heldProfile(slot) ? "unlocked" : "read-only-ready";
      record->preview.chainId = chain;
      result.preview = record->preview;
    } else if (auto legacy = findLegacyUnencryptedProfile(slot, chain)) {
      result.status = "migrate-required";
      result.preview = buildWalletPreview(legacy->profile);
    } else {
      result.status = "no-wallet";
    }
  } catch (const std::exception& error) {
    result.status = "error";
    std::string message = error.what();
    result.error = message.empty() ? "Could not read Taloxen Wallet profile." : message;
    result.preview.reset();
  }
  return result;
}

std::optional<WalletPreview> getWalletPreview(std::optional<ChainId> chainId) {
  VaultReadScope reads;
  ChainId chain = defaultWalletChainId(chainId);
  std::string slot = activeSlot();
  if (auto record = readSlotRecord(slot, chain)) return record->preview;
  if (auto legacy = findLegacyUnencryptedProfile(slot, chain)) {
    return buildWalletPreview(legacy->profile);
  }
  return std::nullopt;
}

// ---- Changing a stored profile --------------------------------------------------------------

WalletProfile rememberTaloxenDevPQDeployment(std::string_view slotView,
                                             const DeploymentMetadata& metadata) {
  ChainId chain = defaultWalletChainId(metadata.chainId);
  std::string slot(slotView);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  std::optional<WalletProfile> profile = heldProfile(slot);
  if (!profile) {
    if (auto legacy = findLegacyUnencryptedProfile(slot, chain)) profile = legacy->profile;
  }
  if (!profile) throw UserError("No Taloxen Wallet profile found for deployment metadata.");
  if (isHashLadderProfile(*profile)) return *profile;
  // Metadata read for one account never lands in another's record.
  if (metadata.deploymentPublicKey &&
      !common::equalsIgnoringAsciiCase(*metadata.deploymentPublicKey,
                                       profile->deploymentPublicKey)) {
    throw UserError("The deployment metadata belongs to another account.");
  }
  profile->chainId = chain;
  profile->accountAddress = metadata.accountAddress;
  if (metadata.deploymentPublicKey) profile->deploymentPublicKey = *metadata.deploymentPublicKey;
  if (metadata.deploymentSalt) profile->deploymentSalt = *metadata.deploymentSalt;
  if (profile->deploymentSalt.empty()) profile->deploymentSalt = chain::TALOXEN_ZERO_HASH;
  if (metadata.currentPublicKeyCommitment) {
    profile->currentPublicKeyCommitment = *metadata.currentPublicKeyCommitment;
  }
  saveChangedProfile(slot, *profile);
  return *profile;
}

WalletProfile rotateStoredTaloxenDevPQKey(std::string_view slotView, const ProfileKey& newKey,
                                          const RotationMetadata& metadata) {
  ChainId chain = defaultWalletChainId(metadata.chainId);
  std::string slot(slotView);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  WalletProfile profile = requireUnlockedWalletProfileForSlot(slot, chain);
  if (isHashLadderProfile(profile)) {
    throw UserError("A hash-based account rotates its THL-1 key, not an ML-DSA key.");
  }
  profile.currentKey = newKey;
  profile.accountAddress = metadata.accountAddress;
  if (metadata.deploymentPublicKey) profile.deploymentPublicKey = *metadata.deploymentPublicKey;
  if (metadata.deploymentSalt) profile.deploymentSalt = *metadata.deploymentSalt;
  if (profile.deploymentSalt.empty()) profile.deploymentSalt = chain::TALOXEN_ZERO_HASH;
  profile.currentPublicKeyCommitment = metadata.currentPublicKeyCommitment;
  profile.keyVersion += 1;
  profile.lastRotationAt = common::isoTimestampNow();
  profile.lastRotationTransactionHash = metadata.lastRotationTransactionHash;
  saveChangedProfile(slot, profile);
  return profile;
}

// ---- Hash-ladder storage ----------------------------------------------------------------------

namespace {
std::string journalKey(ChainId chainId, std::uint64_t nonce) {
  return std::to_string(chainId) + ":" + std::to_string(nonce);
}
}  // namespace

std::optional<std::string> HashLadderSlotJournal::get(ChainId chainId, std::string_view,
                                                      std::uint64_t nonce) const {
  WalletProfile profile = requireHashLadderSlot(slot_);
  std::string key = journalKey(chainId, nonce);
  for (const auto& [entryKey, raw] : profile.hashLadder->journal) {
    if (entryKey == key) return raw;
  }
  return std::nullopt;
}

void HashLadderSlotJournal::put(ChainId chainId, std::string_view, std::uint64_t nonce,
                                std::string_view rawTransaction) {
  auto guard = slotMutex(slot_);
  std::lock_guard lock(*guard);
  WalletProfile profile = requireHashLadderSlot(slot_);
  auto& journal = profile.hashLadder->journal;
  std::string key = journalKey(chainId, nonce);
  auto existing = std::find_if(journal.begin(), journal.end(),
                               [&](const auto& entry) { return entry.first == key; });
  if (existing != journal.end()) {
    existing->second = std::string(rawTransaction);
  } else {
    journal.emplace_back(key, std::string(rawTransaction));
  }
  std::uint64_t start = chain::thl1KeyStartNonce(profile.hashLadder->accountKey);
  if (nonce >= start && nonce - start < chain::THL1_CAPACITY) {
    profile.hashLadder->usedLeaves.mark(static_cast<std::uint32_t>(nonce - start));
  }
  // Entries far below the current nonce are only needed to re-broadcast; the
  // used leaves remember that they signed.
  std::string chainPrefix = std::to_string(chainId) + ":";
  std::erase_if(journal, [&](const auto& entry) {
    if (entry.first.rfind(chainPrefix, 0) != 0) return false;
    std::uint64_t entryNonce = std::stoull(entry.first.substr(chainPrefix.size()));
    return entryNonce + 64 < nonce;
  });
  resealHeldProfile(slot_, profile, "Unlock the hash-based account before signing with it.");
}

HashLadderSlotJournal hashLadderJournalForSlot(std::string_view slot) {
  return HashLadderSlotJournal(std::string(slot));
}

void rememberPendingHashLadderRotation(std::string_view slotView, std::string_view seed) {
  std::string slot(slotView);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  WalletProfile profile = requireHashLadderSlot(slot);
  profile.hashLadder->pendingRotationSeed = common::toSecureString(seed);
  resealHeldProfile(slot, profile, "Unlock the hash-based account before signing with it.");
}

void forgetPendingHashLadderRotation(std::string_view slotView) {
  std::string slot(slotView);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  WalletProfile profile = requireHashLadderSlot(slot);
  if (!profile.hashLadder->pendingRotationSeed) return;
  profile.hashLadder->pendingRotationSeed.reset();
  resealHeldProfile(slot, profile, "Unlock the hash-based account before signing with it.");
}

WalletProfile rotateStoredHashLadderKey(std::string_view slotView,
                                        const HashLadderRotation& rotation) {
  std::string slot(slotView);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  if (!heldProfile(slot) || !heldPasscode(slot)) {
    throw UserError("Unlock the hash-based account before rotating its key.");
  }
  WalletProfile profile = requireHashLadderSlot(slot);
  profile.hashLadder->seed = common::toSecureString(rotation.seed);
  profile.hashLadder->accountKey = rotation.accountKey;
  profile.hashLadder->pendingRotationSeed.reset();
  profile.hashLadder->usedLeaves = {};  // the new key has signed nothing
  profile.currentPublicKeyCommitment = chain::keccak256(rotation.accountKey);
  profile.keyVersion += 1;
  profile.lastRotationAt = common::isoTimestampNow();
  profile.lastRotationTransactionHash = rotation.transactionHash;
  resealHeldProfile(slot, profile, "Unlock the hash-based account before rotating its key.");
  return profile;
}

void withHashLadderLock(const std::function<void()>& task) {
  // A ticket lock: tasks run strictly in the order they asked.
  static std::mutex mutex;
  static std::condition_variable turn;
  static std::uint64_t nextTicket = 0;
  static std::uint64_t serving = 0;
  std::unique_lock lock(mutex);
  std::uint64_t ticket = nextTicket++;
  turn.wait(lock, [&] { return serving == ticket; });
  lock.unlock();
  struct Release {
    ~Release() {
      {
        std::lock_guard inner(mutex);
        ++serving;
      }
      turn.notify_all();
    }
  } release;
  task();
}

// ---- Migration and wiping -----------------------------------------------------------------------

WalletProfile migrateLegacyWalletProfile(std::string_view passcode,
                                         std::optional<ChainId> chainId) {
  checkWalletPasscode(passcode);
  checkNewPasscode(passcode);
  ChainId chain = defaultWalletChainId(chainId);
  std::string slot = activeSlot();
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  auto legacy = findLegacyUnencryptedProfile(slot, chain);
  if (!legacy) throw UserError("No legacy Taloxen Wallet profile found.");
  // Like creation: a stored wallet is never replaced.
  if (readSlotRecord(slot, chain)) throw UserError(kProfileExists);
  saveWalletProfileToSlot(slot, legacy->profile, passcode, chain);
  auto vault = getKeyVault();
  ignoreErrors([&] { vault->deleteItem(legacy->key); });
  ignoreErrors([&] { vault->deleteItem(chainKey(LEGACY_PROFILE_V2_KEY_PREFIX, chain)); });
  if (chain == chain::TALOXEN_DEVNET_CHAIN_ID) {
    ignoreErrors([&] { vault->deleteItem(LEGACY_DEVNET_KEY); });
  }
  return *heldProfile(slot);
}

void resetTaloxenWallet() {
  std::vector<std::string> slots;
  ignoreErrors([&] { slots = readSlotList(); });
  for (const auto& slot : slots) ignoreErrors([&] { deleteWalletSlot(slot); });
  auto vault = getKeyVault();
  ignoreErrors([&] { vault->deleteItem(encryptedProfileSlotKey(PRIMARY_WALLET_SLOT)); });
  ignoreErrors([&] { vault->deleteItem(pendingKeyRotationSlotKey(PRIMARY_WALLET_SLOT)); });
  ignoreErrors([&] { vault->deleteItem(WALLET_SLOTS_KEY); });
  for (ChainId legacyChain : {chain::TALOXEN_DEVNET_CHAIN_ID, chain::TALOXEN_TESTNET_CHAIN_ID}) {
    ignoreErrors(
        [&] { vault->deleteItem(chainKey(LEGACY_ENCRYPTED_PROFILE_KEY_PREFIX, legacyChain)); });
    ignoreErrors([&] { vault->deleteItem(chainKey(LEGACY_PROFILE_V2_KEY_PREFIX, legacyChain)); });
  }
  ignoreErrors([&] { vault->deleteItem(LEGACY_DEVNET_KEY); });
  lockWalletProfile();
  setActiveWalletSlot(PRIMARY_WALLET_SLOT);
}

}  // namespace taloxen::custody
