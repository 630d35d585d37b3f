// Wallet slots: the slot list, each slot's sealed record, creating,
// unlocking, changing and wiping profiles.
#include "core/custody/wallet_profiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "core/chain/network_registry.h"
#include "core/common/errors.h"
#include "core/common/iso_time.h"
#include "core/common/js_number.h"
#include "core/crypto/random.h"
#include "core/custody/mldsa65_profile_keys.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/passcode_rules.h"
#include "core/custody/unlock_attempts.h"
#include "core/custody/wallet_profiles_internal.h"
#include "core/protocol/encoding.h"
#include "core/protocol/hash_ladder_keys.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/protocol/thl1.h"
#include "core/store/key_vault.h"
#include "core/store/storage_keys.h"
#include "core/store/vault_read_scope.h"

namespace taloxen::custody {

using common::Json;
using common::OrderedJson;
using common::SecretJson;
using common::SecureString;
using common::UserError;
using common::view;
using namespace wallet_profiles_detail;

namespace {

// Unlocks the active slot; with `unlessLockedSince`, the result is not held
// when the wallet was locked after that generation.
WalletProfile unlockActiveSlot(std::string_view passcode, std::optional<ChainId> chainId,
                               std::optional<std::uint64_t> unlessLockedSince);
// Takes the slot as an argument so that openWalletProfileForSlot can unlock one that is not
// active.
WalletProfile unlockSlot(const std::string& slot, std::string_view passcode,
                         std::optional<ChainId> chainId,
                         std::optional<std::uint64_t> unlessLockedSince);

// Seals and stores a profile in a slot; with `unlessLockedSince`, the profile
// is held unlocked only when the wallet was not locked after that generation.
WalletPreview saveProfileToSlot(std::string_view slot, const WalletProfile& profile,
                                std::string_view passcode, std::optional<ChainId> chainId,
                                std::optional<std::uint64_t> unlessLockedSince);

// Text authenticated along with the ciphertext. Opening a record needs exactly the string it was
// sealed with, so the chain id must be the one in that record's preview. For chain 5 it ends in
// :5:mldsa65, and hash-ladder profiles get the same ending.
std::string profileAad(ChainId chainId) {
  return std::string(ENCRYPTED_PROFILE_FORMAT) + ":" + std::to_string(chainId) + ":mldsa65";
}

// For steps whose failure must not stop the work around them, such as clean-up after a record is
// stored. Exceptions of every type are swallowed.
void ignoreErrors(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
  }
}

// ---- Slot list ------------------------------------------------------------------

// Serialises read-modify-write of the slot list.
std::recursive_mutex& slotListMutex() {
  // May be taken while a slot's mutex is held, as saving and deleting do. Nothing here takes a
  // slot mutex while holding this one; keep that order, or two threads can block each other.
  static std::recursive_mutex m;
  return m;
}

std::vector<std::string> readSlotList() {
  auto stored = store::getKeyVault()->getItem(store::WALLET_SLOTS_KEY);
  std::vector<std::string> slots;
  if (!stored) return slots;
  // Text that does not parse gives a discarded value, which is not an array, so it reads as an
  // empty list just as a missing one does.
  Json parsed = Json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return slots;
  for (const auto& entry : parsed) {
    if (entry.is_string()) slots.push_back(entry.get<std::string>());
  }
  return slots;
}

void writeSlotList(const std::vector<std::string>& slots) {
  store::getKeyVault()->setItem(store::WALLET_SLOTS_KEY, common::jsonStringify(Json(slots)));
}

void addToSlotList(const std::string& slot) {
  std::lock_guard lock(slotListMutex());
  auto slots = readSlotList();
  // A slot already listed causes no write, so saving it again keeps its place and adds no
  // duplicate.
  if (std::find(slots.begin(), slots.end(), slot) == slots.end()) {
    slots.push_back(slot);
    writeSlotList(slots);
  }
}

void removeFromSlotList(const std::string& slot) {
  std::lock_guard lock(slotListMutex());
  auto slots = readSlotList();
  // Shifts the kept names to the front and returns where they end: removing a from a, b, a leaves
  // b in front and the other two to erase. When nothing matched, the list is not written.
  auto end = std::remove(slots.begin(), slots.end(), slot);
  if (end != slots.end()) {
    slots.erase(end, slots.end());
    writeSlotList(slots);
  }
}

// ---- Records --------------------------------------------------------------------

struct SlotRecord {
  WalletPreview preview;
  // Kept as JSON and turned into an envelope only on unlock, so reading a preview does no
  // decryption work.
  Json encryption;
};

const char* kProfileExists =
    "A Taloxen Wallet profile already exists. Unlock it or reset the wallet first.";

SlotRecord parseSlotRecord(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // The object test must come first, because value() throws on JSON of another type. Anything that
  // fails here gives the same unsupported-record error.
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
  for (ChainId id :
       {requested, protocol::TALOXEN_DEVNET_CHAIN_ID, protocol::TALOXEN_TESTNET_CHAIN_ID}) {
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  }
  return order;
}

// The slot's record; for the primary slot an older per-network encrypted
// record is moved into place on first read.
std::optional<SlotRecord> readSlotRecord(const std::string& slot, ChainId chainId) {
  auto vault = store::getKeyVault();
  // The slot's own key wins, so once a record has been moved the older keys are no longer
  // consulted.
  if (auto stored = vault->getItem(store::encryptedProfileSlotKey(slot)))
    return parseSlotRecord(*stored);
  if (slot != PRIMARY_WALLET_SLOT) return std::nullopt;
  for (ChainId legacyChain : legacySearchOrder(chainId)) {
    std::string legacyKey =
        store::chainKey(store::LEGACY_ENCRYPTED_PROFILE_KEY_PREFIX, legacyChain);
    auto legacy = vault->getItem(legacyKey);
    if (!legacy) continue;
    // Parsed before anything is written, so an unsupported record throws and stays where it was.
    SlotRecord record = parseSlotRecord(*legacy);
    // The text moves unchanged, so the chain id in its preview still matches its encryption. The
    // new copy is written before the old one is deleted: a failure in between leaves two copies,
    // not none, and the next read finds this one first.
    vault->setItem(store::encryptedProfileSlotKey(PRIMARY_WALLET_SLOT), *legacy);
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
    keys.emplace_back(store::chainKey(store::LEGACY_PROFILE_V2_KEY_PREFIX, legacyChain),
                      legacyChain);
  }
  // Tried last, after the per-network keys.
  keys.emplace_back(store::LEGACY_DEVNET_KEY, protocol::TALOXEN_DEVNET_CHAIN_ID);
  auto vault = store::getKeyVault();
  for (const auto& [key, keyChain] : keys) {
    auto stored = vault->getItem(key);
    if (!stored) continue;
    // Parsed into the secret JSON type because it holds a private key in the clear. Text that does
    // not parse fails validation below and the search goes on.
    SecretJson parsed =
        SecretJson::parse(common::toSecureString(*stored), nullptr, /*allow_exceptions=*/false);
    try {
      WalletProfile profile = validateWalletProfile(parsed, /*checkHashLadder=*/true);
      // A record that names no chain takes the one belonging to the key it was found under.
      if (profile.chainId == 0) profile.chainId = keyChain;
      return LegacyProfile{std::move(profile), key};
    } catch (const std::exception&) {
      // Not a usable key: keep looking.
    }
  }
  return std::nullopt;
}

void normaliseForSave(WalletProfile& profile, std::optional<ChainId> chainId) {
  // The profile's own chain wins; the argument counts only when that is 0.
  profile.chainId = chain::supportedChainId(profile.chainId != 0 ? profile.chainId
                                                                 : defaultWalletChainId(chainId));
  // Must come before the address, which is derived from the salt.
  if (profile.deploymentSalt.empty()) profile.deploymentSalt = protocol::TALOXEN_ZERO_HASH;
  if (profile.accountAddress.empty()) {
    profile.accountAddress = protocol::deriveTaloxenPQAccountAddress(profile.deploymentPublicKey,
                                                                     profile.deploymentSalt);
  }
}

// Re-encrypts a changed profile of the active slot, or writes it back to the
// legacy record when only an unencrypted profile exists.
// Seals a changed profile under the passcode held for its slot. The change is
// stored even when a lock lands meanwhile; the slot then stays locked.
void resealHeldProfile(const std::string& slot, const WalletProfile& profile,
                       std::string_view lockedMessage) {
  // Looked up again at this point because a lock may have come since the caller read the profile.
  // With no passcode held it throws before anything is stored, and it has no unencrypted fallback,
  // unlike saveChangedProfile.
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
  // A sealed record exists but its passcode is not held. Writing the unencrypted form instead
  // would leave two profiles for one slot that disagree.
  if (store::getKeyVault()->getItem(store::encryptedProfileSlotKey(slot))) {
    throw UserError("Unlock Taloxen Wallet before changing the encrypted profile.");
  }
  // Reached only when the slot has no sealed record, so the change goes back in the unencrypted
  // form, under the key of the profile's chain.
  SecureString text = common::jsonStringify(walletProfileToJson(profile));
  store::getKeyVault()->setItem(
      store::chainKey(store::LEGACY_PROFILE_V2_KEY_PREFIX, profile.chainId),
      std::string(view(text)));
}

WalletProfile newProfile(ChainId chainId, std::string_view keyType) {
  if (keyType != KEY_TYPE_MLDSA65 && keyType != KEY_TYPE_HASH_LADDER) {
    throw UserError("Unknown account key type.");
  }
  // Hash-ladder accounts get an ML-DSA pair as well, because validateWalletProfile refuses a
  // record without one.
  GeneratedKeyPair pair = generateTaloxenDevPQKey();
  WalletProfile profile;
  profile.chainId = chainId;
  profile.currentKey = ProfileKey{pair.publicKey, pair.privateKey};
  // A new account starts with one key in both roles. Rotation later replaces currentKey alone, so
  // the key the address came from stays in the profile.
  profile.deploymentKey = profile.currentKey;
  profile.deploymentPublicKey = pair.publicKey;
  profile.deploymentSalt = protocol::TALOXEN_ZERO_HASH;
  profile.accountAddress =
      protocol::deriveTaloxenPQAccountAddress(pair.publicKey, protocol::TALOXEN_ZERO_HASH);
  profile.keyVersion = 1;
  if (keyType == KEY_TYPE_HASH_LADDER) {
    SecureString seed = generateHashLadderSeed();
    protocol::HashLadderAccount account = protocol::createHashLadderAccount(view(seed));
    profile.keyType = KEY_TYPE_HASH_LADDER;
    // Filled by position, so it must follow the field order of HashLadderProfile. A new ladder has
    // an empty journal, no pending seed and no used leaves.
    profile.hashLadder = HashLadderProfile{account.seed, account.accountKey, {}, std::nullopt, {}};
    // Replaces the ML-DSA address set above; the commitment is the hash of the hash-based account
    // key.
    profile.accountAddress = account.address;
    profile.currentPublicKeyCommitment = protocol::keccak256(account.accountKey);
  }
  return profile;
}

WalletProfile requireHashLadderSlot(const std::string& slot) {
  auto profile = heldProfile(slot);
  // Asks for the passcode as well as the profile, because a change made to the returned copy lasts
  // only once it is sealed again under that passcode.
  if (!profile || !heldPasscode(slot) || !isHashLadderProfile(*profile)) {
    throw UserError("Unlock the hash-based account before signing with it.");
  }
  return *profile;
}

}  // namespace

// ---- Slots ------------------------------------------------------------------------

std::vector<std::string> listWalletSlots() {
  auto slots = readSlotList();
  if (!slots.empty()) return slots;
  if (store::getKeyVault()->getItem(store::encryptedProfileSlotKey(activeSlot())))
    return {PRIMARY_WALLET_SLOT};
  return {};
}

std::optional<WalletPreview> readWalletSlotPreview(std::string_view slot) {
  // Looks at the slot's own key alone and needs no passcode. An older per-network record is
  // neither found nor moved here, unlike in readSlotRecord.
  auto stored = store::getKeyVault()->getItem(store::encryptedProfileSlotKey(std::string(slot)));
  if (!stored) return std::nullopt;
  return parseSlotRecord(*stored).preview;
}

WalletBootState switchWalletSlot(std::string_view slot, std::optional<ChainId> chainId) {
  // Read before the switch, while the active slot is still the one being left.
  auto held = heldPasscodeWithGeneration(activeSlot());
  setActiveWalletSlot(slot);
  std::string next = activeSlot();
  if (held && !heldProfile(next)) {
    // Tries the old slot's passcode on the new one. A failure is ignored and the new slot stays
    // locked. The call does not go through walletUnlockAttempts, so a slot with another passcode
    // does not count as a wrong attempt. A lock that lands meanwhile keeps the result from being
    // held.
    ignoreErrors([&] { unlockActiveSlot(view(held->passcode), chainId, held->generation); });
  }
  return getWalletBootStateForAnyChain(chainId);
}

void deleteWalletSlot(std::string_view slotView) {
  std::string slot(slotView);
  // The shared pointer is declared before the lock, so the lock is released first, while the mutex
  // still exists. The same pattern is used wherever a slot is locked.
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  // The deletions are separate steps, so a failure of one does not stop the next.
  ignoreErrors([&] { store::getKeyVault()->deleteItem(store::encryptedProfileSlotKey(slot)); });
  ignoreErrors([&] { store::getKeyVault()->deleteItem(store::pendingKeyRotationSlotKey(slot)); });
  removeFromSlotList(slot);
  forget(slot);
  auto& s = state();
  // Taken after forget() has returned, since that function locks the same mutex. An active slot
  // that was deleted falls back to the primary one.
  std::lock_guard stateLock(s.mutex);
  if (s.activeSlot == slot) s.activeSlot = PRIMARY_WALLET_SLOT;
}

// ---- Creating -----------------------------------------------------------------------

GeneratedKeyPair generateTaloxenDevPQKey() {
  // The key pair is derived from these 32 random bytes. They are dropped on return, so the private
  // key is what has to be kept.
  common::SecureBytes seed = crypto::secureRandomSecretBytes(32);
  MLDSA65KeyPair pair = generateMLDSA65KeyPair(common::ByteView(seed.data(), seed.size()));
  return GeneratedKeyPair{pair.publicKey, pair.privateKey};
}

SecureString generateHashLadderSeed() {
  return protocol::randomHashLadderSeed();
}

std::string newWalletSlotId() {
  // Eight random bytes make a clash so unlikely that the id is not compared with the slot list.
  return "acct-" + common::toHex(crypto::secureRandomBytes(8));
}

WalletPreview saveWalletProfileToSlot(std::string_view slotView, const WalletProfile& input,
                                      std::string_view passcode, std::optional<ChainId> chainId) {
  // No generation is passed, so the profile is held unlocked even when the wallet was locked while
  // it was being sealed.
  return saveProfileToSlot(slotView, input, passcode, chainId, std::nullopt);
}

WalletPreview saveWalletProfileToSlot(std::string_view slotView, const WalletProfile& input,
                                      const PasscodeForWork& passcode,
                                      std::optional<ChainId> chainId) {
  // Passes on the generation read with the passcode: a lock since then still lets the record be
  // stored but keeps the slot locked.
  return saveProfileToSlot(slotView, input, view(passcode.passcode), chainId,
                           passcode.lockGeneration);
}

namespace {

WalletPreview saveProfileToSlot(std::string_view slotView, const WalletProfile& input,
                                std::string_view passcode, std::optional<ChainId> chainId,
                                std::optional<std::uint64_t> unlessLockedSince) {
  checkWalletPasscode(passcode);
  std::string slot(slotView);
  // Held from here to the end, so the stored record and the held profile change together. The
  // mutex is recursive because callers such as createEncryptedWalletProfile already hold it.
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);

  WalletProfile profile = input;
  // Must run before the preview and the plaintext are made, so that both carry the same chain,
  // salt and address.
  normaliseForSave(profile, chainId);
  WalletPreview preview = buildWalletPreview(profile);

  SecureString plaintext = common::jsonStringify(walletProfileToJson(profile));
  // Uses the chain written into the preview, because unlockSlot builds its text from that field.
  std::string aad = profileAad(preview.chainId);
  PasscodeEnvelope envelope =
      encryptStringWithPasscode(view(plaintext), passcode, EncryptWithPasscodeOptions{.aad = aad});

  OrderedJson record = OrderedJson::object();
  record["format"] = ENCRYPTED_PROFILE_FORMAT;
  record["preview"] = walletPreviewToJson(preview);
  record["encryption"] = passcodeEnvelopeToJson(envelope);
  // The record is stored first, then listed, then held. If the write throws, the list and the held
  // profile are left as they were.
  store::getKeyVault()->setItem(store::encryptedProfileSlotKey(slot),
                                common::jsonStringify(record));
  addToSlotList(slot);
  // A false result is not an error: a lock came in, the change is stored and the slot stays
  // locked.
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
  // The slot mutex is held from this test to the save, so two creations at once cannot both pass
  // it. The read also finds an older per-network record, which therefore blocks creation too.
  if (readSlotRecord(slot, chain)) throw UserError(kProfileExists);
  WalletProfile profile = newProfile(chain, keyType);
  saveWalletProfileToSlot(slot, profile, passcode, chain);
  auto vault = store::getKeyVault();
  ignoreErrors(
      [&] { vault->deleteItem(store::chainKey(store::LEGACY_PROFILE_V2_KEY_PREFIX, chain)); });
  if (chain == protocol::TALOXEN_DEVNET_CHAIN_ID) {
    ignoreErrors([&] { vault->deleteItem(store::LEGACY_DEVNET_KEY); });
  }
  return *heldProfile(slot);
}

NewSlotResult createWalletProfileInNewSlot(std::string_view passcode,
                                           std::optional<ChainId> chainId,
                                           std::string_view keyType) {
  checkWalletPasscode(passcode);
  ChainId chain = defaultWalletChainId(chainId);
  WalletProfile profile = newProfile(chain, keyType);
  // A fresh id has no record yet, so there is no check for an existing profile. The active slot
  // does not change.
  std::string slot = newWalletSlotId();
  WalletPreview preview = saveWalletProfileToSlot(slot, profile, passcode, chain);
  return NewSlotResult{slot, preview};
}

std::optional<PasscodeForWork> passcodeForWork(std::optional<std::string_view> given) {
  // An empty passcode counts as none given, and the one held for the active slot is used instead.
  // A given passcode is not compared with any record here.
  if (given && !given->empty()) {
    // The generation is read now, so any lock from this moment on keeps the finished work from
    // being held.
    return PasscodeForWork{common::toSecureString(*given), currentLockGeneration()};
  }
  auto held = heldPasscodeWithGeneration(activeSlot());
  if (!held) return std::nullopt;
  // This generation was read together with the passcode, so a lock between the two calls is
  // noticed as well.
  return PasscodeForWork{std::move(held->passcode), held->generation};
}

NewSlotResult createWalletProfileInNewSlot(const PasscodeForWork& passcode,
                                           std::optional<ChainId> chainId,
                                           std::string_view keyType) {
  checkWalletPasscode(view(passcode.passcode));
  ChainId chain = defaultWalletChainId(chainId);
  WalletProfile profile = newProfile(chain, keyType);
  std::string slot = newWalletSlotId();
  // Goes through the overload that carries the generation. If the wallet was locked while the keys
  // were being made, the new slot is stored but not held unlocked.
  WalletPreview preview = saveWalletProfileToSlot(slot, profile, passcode, chain);
  return NewSlotResult{slot, preview};
}

// ---- Unlocking and locking ------------------------------------------------------------

WalletProfile unlockWalletProfile(std::string_view passcode, std::optional<ChainId> chainId) {
  // The one place here where wrong passcodes are counted; the other unlock paths reuse a passcode
  // already held. No generation is passed, so a successful unlock is held whatever locks came
  // before or during it.
  return walletUnlockAttempts().run(
      [&] { return unlockActiveSlot(passcode, chainId, std::nullopt); });
}

namespace {

WalletProfile unlockActiveSlot(std::string_view passcode, std::optional<ChainId> chainId,
                               std::optional<std::uint64_t> unlessLockedSince) {
  return unlockSlot(activeSlot(), passcode, chainId, unlessLockedSince);
}

WalletProfile unlockSlot(const std::string& slot, std::string_view passcode,
                         std::optional<ChainId> chainId,
                         std::optional<std::uint64_t> unlessLockedSince) {
  // A passcode that is too short fails here with a plain user error, before any decryption, so it
  // does not count as a wrong attempt.
  checkWalletPasscode(passcode);
  ChainId chain = defaultWalletChainId(chainId);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  auto record = readSlotRecord(slot, chain);
  if (!record) throw UserError("No encrypted Taloxen Wallet profile found.");
  // Taken from the record, not from the requested chain: a record sealed for devnet still opens
  // when testnet is asked for.
  std::string aad = profileAad(record->preview.chainId);
  SecureString plaintext =
      decryptStringWithPasscode(passcodeEnvelopeFromJson(record->encryption), passcode,
                                DecryptWithPasscodeOptions{.aad = aad});
  SecretJson parsed = SecretJson::parse(plaintext, nullptr, /*allow_exceptions=*/false);
  // The hash-based account key is not recomputed on unlock, but the ML-DSA key still has to pass
  // its self-test.
  WalletProfile profile = validateWalletProfile(parsed, /*checkHashLadder=*/false);
  // The chain sealed in the profile wins; the requested one fills in for 0.
  profile.chainId = chain::supportedChainId(profile.chainId != 0 ? profile.chainId : chain);
  // The caller gets the profile even when a lock keeps it from being held.
  remember(slot, profile, passcode, unlessLockedSince);
  return profile;
}

}  // namespace

WalletProfile openWalletProfileForSlot(std::string_view slotView, std::optional<ChainId> chainId) {
  std::string slot(slotView);
  if (auto held = getUnlockedWalletProfileForSlot(slot, chainId)) return *held;
  // The active slot's passcode is tried on the other slot, which works when both were sealed with
  // the same one. Otherwise the decryption error reaches the caller, uncounted.
  auto passcode = heldPasscodeWithGeneration(activeSlot());
  if (!passcode) {
    throw UserError("Unlock Taloxen Wallet before signing or changing account security.");
  }
  WalletProfile profile = unlockSlot(slot, view(passcode->passcode), chainId, passcode->generation);
  // Changes the returned copy; the held profile keeps its own chain, as on the path for a slot
  // already held.
  if (chainId) profile.chainId = defaultWalletChainId(chainId);
  return profile;
}

// ---- State queries ---------------------------------------------------------------------

WalletBootState getWalletBootStateForAnyChain(std::optional<ChainId> chainId) {
  store::VaultReadScope reads;
  WalletBootState result;
  // Set before the try block, so an error result still names the chain that was asked for when
  // defaultWalletChainId throws.
  ChainId chain = chainId ? *chainId : protocol::TALOXEN_TESTNET_CHAIN_ID;
  result.chainId = chain;
  try {
    chain = defaultWalletChainId(chainId);
    result.chainId = chain;
    std::string slot = activeSlot();
    // The sealed record is looked for first; an unencrypted profile asks for migration only when
    // there is none.
    if (auto record = readSlotRecord(slot, chain)) {
      result.status = heldProfile(slot) ? "unlocked" : "read-only-ready";
      // The preview shows the chain that was asked for. This changes the copy in memory and not
      // the stored record, whose chain id is needed for decryption.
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
  store::VaultReadScope reads;
  ChainId chain = defaultWalletChainId(chainId);
  std::string slot = activeSlot();
  // Returns the record's own chain, unlike the boot state above.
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
  // Needs a held profile or an unencrypted one. A sealed slot that is locked has no held profile,
  // and saveChangedProfile refuses the change even if an unencrypted one is found.
  std::optional<WalletProfile> profile = heldProfile(slot);
  if (!profile) {
    if (auto legacy = findLegacyUnencryptedProfile(slot, chain)) profile = legacy->profile;
  }
  if (!profile) throw UserError("No Taloxen Wallet profile found for deployment metadata.");
  // Returned unchanged, because a hash-ladder account's address does not come from ML-DSA
  // deployment data.
  if (isHashLadderProfile(*profile)) return *profile;
  // Metadata read for one account never lands in another's record.
  if (metadata.deploymentPublicKey &&
      !common::equalsIgnoringAsciiCase(*metadata.deploymentPublicKey,
                                       profile->deploymentPublicKey)) {
    throw UserError("The deployment metadata belongs to another account.");
  }
  profile->chainId = chain;
  profile->accountAddress = metadata.accountAddress;
  // Already known to match, so this changes the letter case at most.
  if (metadata.deploymentPublicKey) profile->deploymentPublicKey = *metadata.deploymentPublicKey;
  if (metadata.deploymentSalt) profile->deploymentSalt = *metadata.deploymentSalt;
  if (profile->deploymentSalt.empty()) profile->deploymentSalt = protocol::TALOXEN_ZERO_HASH;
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
  // Throws while the slot is locked, so the unencrypted fallback in rememberTaloxenDevPQDeployment
  // has no counterpart here.
  WalletProfile profile = requireUnlockedWalletProfileForSlot(slot, chain);
  if (isHashLadderProfile(profile)) {
    throw UserError("A hash-based account rotates its THL-1 key, not an ML-DSA key.");
  }
  // deploymentKey is left alone: the address belongs to that key, not to the one now signing.
  profile.currentKey = newKey;
  profile.accountAddress = metadata.accountAddress;
  if (metadata.deploymentPublicKey) profile.deploymentPublicKey = *metadata.deploymentPublicKey;
  if (metadata.deploymentSalt) profile.deploymentSalt = *metadata.deploymentSalt;
  if (profile.deploymentSalt.empty()) profile.deploymentSalt = protocol::TALOXEN_ZERO_HASH;
  // Assigned without a test, unlike the deployment fields, so the old key's commitment cannot
  // outlive it.
  profile.currentPublicKeyCommitment = metadata.currentPublicKeyCommitment;
  profile.keyVersion += 1;
  profile.lastRotationAt = common::isoTimestampNow();
  profile.lastRotationTransactionHash = metadata.lastRotationTransactionHash;
  saveChangedProfile(slot, profile);
  return profile;
}

// ---- Hash-ladder storage ----------------------------------------------------------------------

namespace {
// Chain 5 and nonce 12 give 5:12. validateWalletProfile accepts exactly this form when the record
// is loaded.
std::string journalKey(ChainId chainId, std::uint64_t nonce) {
  return std::to_string(chainId) + ":" + std::to_string(nonce);
}
}  // namespace

std::optional<std::string> HashLadderSlotJournal::get(ChainId chainId, std::string_view,
                                                      std::uint64_t nonce) const {
  // Works on a copy, so no slot lock is needed; throws when the slot is locked.
  WalletProfile profile = requireHashLadderSlot(slot_);
  std::string key = journalKey(chainId, nonce);
  for (const auto& [entryKey, raw] : profile.hashLadder->journal) {
    if (entryKey == key) return raw;
  }
  return std::nullopt;
}

void HashLadderSlotJournal::put(ChainId chainId, std::string_view, std::uint64_t nonce,
                                std::string_view rawTransaction) {
  // Covers reading, changing and sealing. Without it two calls could start from the same copy, and
  // the later one would lose the other's entry and used leaf.
  auto guard = slotMutex(slot_);
  std::lock_guard lock(*guard);
  WalletProfile profile = requireHashLadderSlot(slot_);
  auto& journal = profile.hashLadder->journal;
  std::string key = journalKey(chainId, nonce);
  auto existing = std::find_if(journal.begin(), journal.end(),
                               [&](const auto& entry) { return entry.first == key; });
  // A second transaction for the same chain and nonce replaces the first, so the journal has one
  // entry for each pair.
  if (existing != journal.end()) {
    existing->second = std::string(rawTransaction);
  } else {
    journal.emplace_back(key, std::string(rawTransaction));
  }
  std::uint64_t start = protocol::thl1KeyStartNonce(profile.hashLadder->accountKey);
  // The leaf is the nonce's distance from the key's start: with start 100, nonce 103 marks leaf 3.
  // The first test keeps the unsigned subtraction from wrapping, and nonces beyond the key's
  // capacity mark nothing.
  if (nonce >= start && nonce - start < protocol::THL1_CAPACITY) {
    profile.hashLadder->usedLeaves.mark(static_cast<std::uint32_t>(nonce - start));
  }
  // Entries far below the current nonce are only needed to re-broadcast; the
  // used leaves remember that they signed.
  std::string chainPrefix = std::to_string(chainId) + ":";
  // The prefix includes the colon, so chain 1 does not match entries of chain 16. Entries of other
  // chains are kept, since their nonces run separately.
  std::erase_if(journal, [&](const auto& entry) {
    if (entry.first.rfind(chainPrefix, 0) != 0) return false;
    std::uint64_t entryNonce = std::stoull(entry.first.substr(chainPrefix.size()));
    // With nonce 100, entry 35 goes (99 < 100) and entry 36 stays. Written as an addition because
    // nonce - 64 would wrap for small nonces and drop nearly everything.
    return entryNonce + 64 < nonce;
  });
  // The entry and its leaf are stored before this returns; if sealing throws, the held profile is
  // unchanged too.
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
  // Sealed with the profile, so the new seed survives a restart until the rotation is stored or
  // forgotten.
  profile.hashLadder->pendingRotationSeed = common::toSecureString(seed);
  resealHeldProfile(slot, profile, "Unlock the hash-based account before signing with it.");
}

void forgetPendingHashLadderRotation(std::string_view slotView) {
  std::string slot(slotView);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  WalletProfile profile = requireHashLadderSlot(slot);
  // Nothing pending means nothing to seal again. The check above still throws when the slot is
  // locked.
  if (!profile.hashLadder->pendingRotationSeed) return;
  profile.hashLadder->pendingRotationSeed.reset();
  resealHeldProfile(slot, profile, "Unlock the hash-based account before signing with it.");
}

WalletProfile rotateStoredHashLadderKey(std::string_view slotView,
                                        const HashLadderRotation& rotation) {
  std::string slot(slotView);
  auto guard = slotMutex(slot);
  std::lock_guard lock(*guard);
  // Gives the rotation its own message; requireHashLadderSlot then checks that the account is
  // hash-based.
  if (!heldProfile(slot) || !heldPasscode(slot)) {
    throw UserError("Unlock the hash-based account before rotating its key.");
  }
  WalletProfile profile = requireHashLadderSlot(slot);
  // Seed and account key must change together, because validation recomputes one from the other.
  // The journal is kept, as its entries are found by nonce and not by key.
  profile.hashLadder->seed = common::toSecureString(rotation.seed);
  profile.hashLadder->accountKey = rotation.accountKey;
  profile.hashLadder->pendingRotationSeed.reset();
  profile.hashLadder->usedLeaves = {};  // the new key has signed nothing
  // Only the commitment follows the new key; the account address stays as it was.
  profile.currentPublicKeyCommitment = protocol::keccak256(rotation.accountKey);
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
  // Tickets are handed out under the mutex, which fixes the order. They are shared by the whole
  // process, so tasks for different slots wait for each other as well.
  std::uint64_t ticket = nextTicket++;
  // With tickets 0, 1 and 2, the end of task 0 sets serving to 1. Both waiters wake, but only
  // ticket 1 passes the test.
  turn.wait(lock, [&] { return serving == ticket; });
  // Released while the task runs, so others can take a ticket and queue meanwhile.
  lock.unlock();
  struct Release {
    // Runs in a destructor so that a task that throws still passes the turn on; otherwise every
    // later ticket would wait for good.
    ~Release() {
      {
        std::lock_guard inner(mutex);
        ++serving;
      }
      // Wakes all waiters, because waking just one could pick a ticket whose turn has not come.
      turn.notify_all();
    }
  } release;
  // The task must not call withHashLadderLock itself: its new ticket would wait for the running
  // one, which cannot end.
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
  // Looked for before the sealed record is checked, so a wallet with no unencrypted profile gets
  // the message about that.
  auto legacy = findLegacyUnencryptedProfile(slot, chain);
  if (!legacy) throw UserError("No legacy Taloxen Wallet profile found.");
  // Like creation: a stored wallet is never replaced.
  if (readSlotRecord(slot, chain)) throw UserError(kProfileExists);
  // The sealed copy is stored before the unencrypted one is deleted, so a failure here leaves the
  // old profile in place.
  saveWalletProfileToSlot(slot, legacy->profile, passcode, chain);
  auto vault = store::getKeyVault();
  ignoreErrors([&] { vault->deleteItem(legacy->key); });
  ignoreErrors(
      [&] { vault->deleteItem(store::chainKey(store::LEGACY_PROFILE_V2_KEY_PREFIX, chain)); });
  if (chain == protocol::TALOXEN_DEVNET_CHAIN_ID) {
    ignoreErrors([&] { vault->deleteItem(store::LEGACY_DEVNET_KEY); });
  }
  return *heldProfile(slot);
}

void resetTaloxenWallet() {
  std::vector<std::string> slots;
  // Read before the list itself is deleted below. If it cannot be read, the fixed keys are still
  // wiped.
  ignoreErrors([&] { slots = readSlotList(); });
  for (const auto& slot : slots) ignoreErrors([&] { deleteWalletSlot(slot); });
  auto vault = store::getKeyVault();
  // Deleted by name as well, because the primary slot may have a record without being in the list.
  ignoreErrors([&] { vault->deleteItem(store::encryptedProfileSlotKey(PRIMARY_WALLET_SLOT)); });
  ignoreErrors([&] { vault->deleteItem(store::pendingKeyRotationSlotKey(PRIMARY_WALLET_SLOT)); });
  ignoreErrors([&] { vault->deleteItem(store::WALLET_SLOTS_KEY); });
  for (ChainId legacyChain :
       {protocol::TALOXEN_DEVNET_CHAIN_ID, protocol::TALOXEN_TESTNET_CHAIN_ID}) {
    // These have to go too: readSlotRecord would find an older record and move it back into the
    // primary slot.
    ignoreErrors([&] {
      vault->deleteItem(store::chainKey(store::LEGACY_ENCRYPTED_PROFILE_KEY_PREFIX, legacyChain));
    });
    ignoreErrors([&] {
      vault->deleteItem(store::chainKey(store::LEGACY_PROFILE_V2_KEY_PREFIX, legacyChain));
    });
  }
  ignoreErrors([&] { vault->deleteItem(store::LEGACY_DEVNET_KEY); });
  // After the deletions this drops what is held for every slot, listed or not, and bumps the
  // generation, so work that carries an older one cannot hold a wiped profile.
  lockWalletProfile();
  setActiveWalletSlot(PRIMARY_WALLET_SLOT);
}

}  // namespace taloxen::custody
