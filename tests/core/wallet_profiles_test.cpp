/*
 * Takes stored wallet profiles through creation, locking, slot switches, legacy migration, key
 * rotation and validation. A profile is sealed under a passcode into its slot's vault record;
 * unlocking decrypts that record and keeps profile and passcode in process-wide state, which later
 * saves and slot switches rely on. Tests that care what was saved therefore lock and unlock again
 * before comparing, so the values come from the record and not from memory. Hash-ladder accounts
 * also keep a journal and a set of used leaves inside the profile, and these must survive pruning,
 * concurrent writes and relocking.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/json.h"
#include "core/custody/unlock_attempts.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/hash_ladder_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "tests/support/error_text.h"

namespace fs = std::filesystem;
using namespace taloxen;
using namespace taloxen::custody;
using namespace taloxen::store;

namespace {

using taloxen::testing::messageOf;

// Both passcodes are longer than the minimum of 8 characters, so when a call using one of them is
// refused, its length is not the reason.
constexpr const char* kPasscode = "correct horse";
constexpr const char* kOtherPasscode = "another passcode";

// Makes an ordinary string so that substr, find and the comparison macros can work on key material
// and passcodes.
std::string text(const common::SecureString& s) {
  return std::string(s.begin(), s.end());
}

// What a rotation of `account` to `newPublicKey` stores.
RotationMetadata rotationTo(const std::string& account, const std::string& newPublicKey) {
  RotationMetadata rotation;
  rotation.chainId = 84137;
  rotation.accountAddress = account;
  // Computed from the new public key, so a test can later compare it with the commitment the
  // rotated profile reports.
  rotation.currentPublicKeyCommitment = protocol::controlCommitment(newPublicKey);
  rotation.lastRotationTransactionHash = "0x" + std::string(64, 'a');
  return rotation;
}

// Every test starts with an empty vault and a locked wallet on the primary slot.
class WalletProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the number goes on rising from one test to the next and each gets its own file:
    // store-1.sqlite3, then store-2.sqlite3.
    static int counter = 0;
    // XDG_DATA_HOME must be set before the tests run, since getenv returns null for a missing
    // variable and a path cannot be built from null.
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "profiles";
    fs::create_directories(dir);
    useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
    // Registered before the reset below, which clears the wallet through whatever vault is current
    // at that moment.
    registerKeyVault(secureKeyVault());
    resetTaloxenWallet();
  }
  // The unlocked profile lives in process-wide state, so a test that ends unlocked would otherwise
  // hand its keys to the next one.
  void TearDown() override { resetTaloxenWallet(); }

  // Returns the raw text as stored, or an empty string if the slot has no record. Comparing this
  // text before and after a call shows whether the record was rewritten at all.
  static std::string storedRecord(const std::string& slot) {
    return getKeyVault()->getItem(encryptedProfileSlotKey(slot)).value_or("");
  }
};

}  // namespace

TEST_F(WalletProfiles, CreateLockUnlockAndBootStates) {
  EXPECT_EQ(getWalletBootStateForAnyChain(84138).status, "no-wallet");

  // Seven characters is one short of the limit and the eight used further down are just enough.
  // The vault check that follows makes sure the refusal came before anything was written.
  EXPECT_EQ(messageOf([] { createEncryptedWalletProfile("1234567", 84138); }),
            "Wallet passcode must be at least 8 characters.");
  EXPECT_TRUE(getKeyVault()->getItem(encryptedProfileSlotKey(PRIMARY_WALLET_SLOT)) == std::nullopt);

  WalletProfile created = createEncryptedWalletProfile("12345678", 84138);
  EXPECT_EQ(created.accountAddress,
            protocol::deriveTaloxenPQAccountAddress(created.currentKey.publicKey));
  EXPECT_EQ(created.keyVersion, 1);
  EXPECT_TRUE(isWalletUnlocked());
  EXPECT_EQ(listWalletSlots(), std::vector<std::string>{PRIMARY_WALLET_SLOT});

  // Asked for another chain than the wallet was created on. The preview takes the chain from the
  // question while the address stays the same, because the address is derived from the public key
  // alone.
  WalletBootState unlocked = getWalletBootStateForAnyChain(84137);
  EXPECT_EQ(unlocked.status, "unlocked");
  EXPECT_EQ(unlocked.chainId, 84137u);
  ASSERT_TRUE(unlocked.preview);
  EXPECT_EQ(unlocked.preview->chainId, 84137u);
  EXPECT_EQ(unlocked.preview->accountAddress, created.accountAddress);

  // The stored record holds no private key in the clear. (The key's first 32
  // bytes repeat the public seed rho, so look at the secret vectors after it.)
  std::string record = storedRecord(PRIMARY_WALLET_SLOT);
  // The key is hex text: 2 skips "0x" and 64 skips the 32 bytes of rho, so this looks for bytes 32
  // to 63. The second search starts 400 digits in, at byte 200.
  EXPECT_EQ(record.find(text(created.currentKey.privateKey).substr(2 + 64, 64)), std::string::npos);
  EXPECT_EQ(record.find(text(created.currentKey.privateKey).substr(2 + 400, 64)),
            std::string::npos);

  lockWalletProfile();
  EXPECT_FALSE(isWalletUnlocked());
  // A locked wallet still has a readable preview, so its state is read-only-ready and not
  // no-wallet.
  EXPECT_EQ(getWalletBootStateForAnyChain(84138).status, "read-only-ready");
  EXPECT_FALSE(getUnlockedWalletProfile(84138));
  // The two getters differ when locked: getUnlockedWalletProfile returns an empty result, while
  // the require form throws, for callers that cannot go on without the key.
  EXPECT_EQ(messageOf([] { requireUnlockedWalletProfile(84138); }),
            "Unlock Taloxen Wallet before signing or changing account security.");

  // Any refusal will do here; the exact text for a wrong passcode is checked in the test on
  // repeated attempts. What counts is that the failed try leaves the wallet locked.
  EXPECT_NE(messageOf([] { unlockWalletProfile("wrong passcode", 84138); }), "(no error)");
  EXPECT_FALSE(isWalletUnlocked());

  WalletProfile unlockedProfile = unlockWalletProfile("12345678", 84138);
  EXPECT_EQ(text(unlockedProfile.currentKey.privateKey), text(created.currentKey.privateKey));
  // The passcode itself stays in memory while the wallet is unlocked, since later saves and slot
  // switches need it without asking the user again.
  EXPECT_EQ(text(*getUnlockedWalletPasscode()), "12345678");

  // The same keys answer for another chain.
  auto onMainnet = getUnlockedWalletProfile(84139);
  ASSERT_TRUE(onMainnet);
  EXPECT_EQ(onMainnet->chainId, 84139u);
  EXPECT_EQ(onMainnet->accountAddress, created.accountAddress);
}

TEST_F(WalletProfiles, CreationNeverReplacesAStoredWallet) {
  createEncryptedWalletProfile(kPasscode, 84138);
  std::string before = storedRecord(PRIMARY_WALLET_SLOT);
  // Locked first, so the refusal has to come from the record in the vault and cannot depend on a
  // profile being open.
  lockWalletProfile();
  EXPECT_EQ(messageOf([] { createEncryptedWalletProfile(kPasscode, 84138); }),
            "A Taloxen Wallet profile already exists. Unlock it or reset the wallet first.");
  // Each save draws a fresh salt and nonce, so even sealing the same keys again under the same
  // passcode would change this text.
  EXPECT_EQ(storedRecord(PRIMARY_WALLET_SLOT), before);
}

TEST_F(WalletProfiles, EnvelopeIsBoundToThePreviewChainAndFreshPerSave) {
  createEncryptedWalletProfile(kPasscode, 84138);
  // Uses the same passcode and chain on purpose. With nothing different in what was typed, a
  // differing salt shows that it is drawn anew, so equal passcodes do not lead to equal encryption
  // keys.
  NewSlotResult second = createWalletProfileInNewSlot(kPasscode, 84138);
  auto first = common::Json::parse(storedRecord(PRIMARY_WALLET_SLOT));
  auto other = common::Json::parse(storedRecord(second.slot));
  EXPECT_NE(first["encryption"]["kdf"]["salt"], other["encryption"]["kdf"]["salt"]);
  EXPECT_NE(first["encryption"]["nonce"], other["encryption"]["nonce"]);
  EXPECT_NE(first["encryption"]["ciphertext"], other["encryption"]["ciphertext"]);
  EXPECT_EQ(first["format"], ENCRYPTED_PROFILE_FORMAT);

  // Moving the record to another chain changes the associated data.
  first["preview"]["chainId"] = 84137;
  // Written straight to the vault with the ciphertext untouched. The passcode used below is the
  // right one, so only the changed preview can make decryption fail.
  getKeyVault()->setItem(encryptedProfileSlotKey(PRIMARY_WALLET_SLOT), first.dump());
  lockWalletProfile();
  EXPECT_NE(messageOf([] { unlockWalletProfile(kPasscode, 84138); }), "(no error)");
  EXPECT_FALSE(isWalletUnlocked());
}

TEST_F(WalletProfiles, UnreadableRecordIsAnErrorState) {
  // Starts like a JSON object but does not parse. The boot state reports this in its status and
  // error fields instead of throwing, so a caller can still show something; unlocking throws the
  // same text.
  getKeyVault()->setItem(encryptedProfileSlotKey(PRIMARY_WALLET_SLOT), "{not json");
  WalletBootState state = getWalletBootStateForAnyChain(84138);
  EXPECT_EQ(state.status, "error");
  EXPECT_EQ(state.error, "Stored Taloxen Wallet profile is not a supported encrypted profile.");
  EXPECT_EQ(messageOf([] { unlockWalletProfile(kPasscode, 84138); }),
            "Stored Taloxen Wallet profile is not a supported encrypted profile.");
}

TEST_F(WalletProfiles, SlotsSwitchWithTheHeldPasscodeAndLockTogether) {
  createEncryptedWalletProfile(kPasscode, 84138);
  NewSlotResult same = createWalletProfileInNewSlot(kPasscode, 84138);
  NewSlotResult other = createWalletProfileInNewSlot(kOtherPasscode, 84138);
  // The name is "acct-", five characters, followed by sixteen more, 21 in all.
  EXPECT_EQ(same.slot.size(), 5u + 16u);
  EXPECT_EQ(same.slot.rfind("acct-", 0), 0u);
  EXPECT_EQ(listWalletSlots(),
            (std::vector<std::string>{PRIMARY_WALLET_SLOT, same.slot, other.slot}));
  // Creating slots does not move the user to them; only switchWalletSlot changes the active one.
  EXPECT_EQ(getActiveWalletSlot(), PRIMARY_WALLET_SLOT);

  // Starting again from a lock leaves kPasscode as the passcode held, whatever the creations above
  // had kept open.
  lockWalletProfile();
  unlockWalletProfile(kPasscode, 84138);
  // The held passcode does not open this slot, which is an ordinary outcome and not an error: the
  // slot becomes active but read-only. Switching back must still find the primary slot unlocked.
  EXPECT_EQ(switchWalletSlot(other.slot, 84138).status, "read-only-ready");
  EXPECT_EQ(switchWalletSlot(PRIMARY_WALLET_SLOT, 84138).status, "unlocked");
  EXPECT_EQ(switchWalletSlot(same.slot, 84138).status, "unlocked");

  // One lock closes every slot opened since the last unlock, not just the active one.
  lockWalletProfile();
  for (const auto& slot : {std::string(PRIMARY_WALLET_SLOT), same.slot, other.slot}) {
    EXPECT_FALSE(getUnlockedWalletProfileForSlot(slot)) << slot;
  }

  // A lock that lands while work started before it is still sealing or
  // decrypting with the held passcode wins: the wallet ends locked. (Without
  // that, a background profile update undid the user's lock.)
  struct InFlight {
    const char* what;
    std::function<void()> work;
  };
  const std::string address = getWalletPreview(84138)->accountAddress;
  for (const InFlight& inFlight : {
           InFlight{"a slot switch carrying the unlocked state over",
                    [&] { switchWalletSlot(same.slot, 84138); }},
           InFlight{
               "a profile update sealed with the held passcode",
               [&] {
                 rememberTaloxenDevPQDeployment(PRIMARY_WALLET_SLOT, {84138, address, {}, {}, {}});
               }},
       }) {
    SCOPED_TRACE(inFlight.what);
    // The previous round ended locked and may have left the other slot active, so each round sets
    // up its own starting point.
    switchWalletSlot(PRIMARY_WALLET_SLOT, 84138);
    unlockWalletProfile(kPasscode, 84138);
    std::thread working(inFlight.work);
    // Gives the thread a moment to get into its work, so that the lock below lands while it is
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lockWalletProfile();
    // The work must be finished before the checks. Otherwise it could put the unlocked state back
    // after they had already passed.
    working.join();
    EXPECT_FALSE(isWalletUnlocked());
    for (const auto& slot : {std::string(PRIMARY_WALLET_SLOT), same.slot}) {
      EXPECT_FALSE(getUnlockedWalletProfileForSlot(slot)) << slot;
    }
  }
  // The slot switch above may have left same.slot active. Going back first means the deletion
  // below removes an inactive slot, and the active one must not change. The wallet is locked at
  // this point, so deleting needs no passcode.
  switchWalletSlot(PRIMARY_WALLET_SLOT, 84138);

  deleteWalletSlot(same.slot);
  EXPECT_EQ(getActiveWalletSlot(), PRIMARY_WALLET_SLOT);
  EXPECT_EQ(listWalletSlots(), (std::vector<std::string>{PRIMARY_WALLET_SLOT, other.slot}));
  EXPECT_FALSE(readWalletSlotPreview(same.slot));
}

TEST_F(WalletProfiles, LegacyUnencryptedProfileMigrates) {
  // An older build kept the key pair unencrypted under a per-network key.
  WalletProfile donor = createEncryptedWalletProfile(kPasscode, 84137);
  // The donor exists only to supply a real key pair. Its encrypted record has to go, or the boot
  // state would find a stored wallet and never report a migration.
  resetTaloxenWallet();
  common::OrderedJson legacy = {{"publicKey", donor.currentKey.publicKey},
                                {"privateKey", text(donor.currentKey.privateKey)}};
  getKeyVault()->setItem(chainKey(LEGACY_PROFILE_V2_KEY_PREFIX, 84137), legacy.dump());

  WalletBootState state = getWalletBootStateForAnyChain(84137);
  EXPECT_EQ(state.status, "migrate-required");
  ASSERT_TRUE(state.preview);
  // The address is known before any passcode is given, because the older record holds its public
  // key in the clear.
  EXPECT_EQ(state.preview->accountAddress, donor.accountAddress);

  // The refused attempt must leave the old record where it was, which the successful migration
  // right after it depends on.
  EXPECT_EQ(messageOf([] { migrateLegacyWalletProfile("short", 84137); }),
            "Wallet passcode must be at least 8 characters.");
  WalletProfile migrated = migrateLegacyWalletProfile(kPasscode, 84137);
  EXPECT_EQ(migrated.accountAddress, donor.accountAddress);
  EXPECT_EQ(getWalletBootStateForAnyChain(84137).status, "unlocked");
  // The unencrypted copy has to be gone once the keys are sealed. With it removed, a second
  // migration finds nothing to work on.
  EXPECT_FALSE(getKeyVault()->getItem(chainKey(LEGACY_PROFILE_V2_KEY_PREFIX, 84137)));
  EXPECT_EQ(messageOf([] { migrateLegacyWalletProfile(kPasscode, 84137); }),
            "No legacy Taloxen Wallet profile found.");
}

TEST_F(WalletProfiles, MigrationNeverReplacesAStoredWallet) {
  WalletProfile donor = createEncryptedWalletProfile(kPasscode, 84137);
  resetTaloxenWallet();
  common::OrderedJson legacy = {{"publicKey", donor.currentKey.publicKey},
                                {"privateKey", text(donor.currentKey.privateKey)}};
  // The stored wallet's record is the only copy of its keys; an older
  // unencrypted profile turns up next to it.
  WalletProfile current = createEncryptedWalletProfile(kPasscode, 84137);
  const std::string legacyKey = chainKey(LEGACY_PROFILE_V2_KEY_PREFIX, 84137);
  getKeyVault()->setItem(legacyKey, legacy.dump());
  std::string before = storedRecord(PRIMARY_WALLET_SLOT);
  lockWalletProfile();

  // A different passcode is used so that a replacement could not go unnoticed: the record would
  // then be sealed under it, and the unlock with kPasscode at the end would fail.
  EXPECT_EQ(messageOf([] { migrateLegacyWalletProfile(kOtherPasscode, 84137); }),
            "A Taloxen Wallet profile already exists. Unlock it or reset the wallet first.");
  EXPECT_EQ(storedRecord(PRIMARY_WALLET_SLOT), before);
  // The refused profile is kept as well, so neither set of keys is lost.
  EXPECT_TRUE(getKeyVault()->getItem(legacyKey));
  EXPECT_FALSE(isWalletUnlocked());
  EXPECT_EQ(text(unlockWalletProfile(kPasscode, 84137).currentKey.privateKey),
            text(current.currentKey.privateKey));
}

TEST_F(WalletProfiles, ChangesLandInTheNamedSlotWhicheverIsActive) {
  WalletProfile first = createEncryptedWalletProfile(kPasscode, 84137);
  NewSlotResult second = createWalletProfileInNewSlot(kPasscode, 84137);
  // From here the second slot is active while the changes below name the primary one. Code that
  // wrote to the active slot instead would be caught by the comparisons at the end.
  switchWalletSlot(second.slot, 84137);
  // Copied out before any change, to have something to compare the second slot with afterwards.
  const WalletProfile secondBefore = *getUnlockedWalletProfileForSlot(second.slot);

  GeneratedKeyPair next = generateTaloxenDevPQKey();
  RotationMetadata rotation = rotationTo(first.accountAddress, next.publicKey);
  rotateStoredTaloxenDevPQKey(PRIMARY_WALLET_SLOT, ProfileKey{next.publicKey, next.privateKey},
                              rotation);
  DeploymentMetadata deployment;
  deployment.chainId = 84137;
  deployment.accountAddress = first.accountAddress;
  // Stays the first key although the current key has just been rotated. The deployment key ties
  // the metadata to the account, and only the commitment follows the new key.
  deployment.deploymentPublicKey = first.deploymentPublicKey;
  deployment.currentPublicKeyCommitment = rotation.currentPublicKeyCommitment;
  rememberTaloxenDevPQDeployment(PRIMARY_WALLET_SLOT, deployment);
  // Metadata naming another deployment key is refused, not stored.
  EXPECT_EQ(messageOf([&] { rememberTaloxenDevPQDeployment(second.slot, deployment); }),
            "The deployment metadata belongs to another account.");

  EXPECT_EQ(getActiveWalletSlot(), second.slot);
  // Drops everything held in memory, so both profiles below are read back from their stored
  // records.
  lockWalletProfile();
  WalletProfile secondAfter = unlockWalletProfile(kPasscode, 84137);
  EXPECT_EQ(secondAfter.currentKey.publicKey, secondBefore.currentKey.publicKey);
  EXPECT_EQ(secondAfter.keyVersion, 1);
  EXPECT_EQ(secondAfter.currentPublicKeyCommitment, secondBefore.currentPublicKeyCommitment);
  EXPECT_EQ(switchWalletSlot(PRIMARY_WALLET_SLOT, 84137).status, "unlocked");
  WalletProfile firstAfter = requireUnlockedWalletProfile(84137);
  EXPECT_EQ(firstAfter.currentKey.publicKey, next.publicKey);
  // Creation gives version 1 and the single rotation makes it 2; the second slot stays at 1.
  EXPECT_EQ(firstAfter.keyVersion, 2);
  EXPECT_EQ(firstAfter.currentPublicKeyCommitment, rotation.currentPublicKeyCommitment);
}

TEST_F(WalletProfiles, LegacyEncryptedRecordMovesIntoThePrimarySlot) {
  createEncryptedWalletProfile(kPasscode, 84138);
  std::string record = storedRecord(PRIMARY_WALLET_SLOT);
  resetTaloxenWallet();
  // The same record text, placed under the older per-chain key name, with the primary slot now
  // empty.
  getKeyVault()->setItem(chainKey(LEGACY_ENCRYPTED_PROFILE_KEY_PREFIX, 84138), record);

  // Reading the boot state is itself what moves the record, and it needs no passcode. The question
  // is for 84137 while the record lies under 84138, so the search must not stop at the chain asked
  // for.
  EXPECT_EQ(getWalletBootStateForAnyChain(84137).status, "read-only-ready");
  // The text has to arrive unchanged, because the encryption is bound to the preview beside it and
  // an edited preview would no longer open.
  EXPECT_EQ(storedRecord(PRIMARY_WALLET_SLOT), record);
  EXPECT_FALSE(getKeyVault()->getItem(chainKey(LEGACY_ENCRYPTED_PROFILE_KEY_PREFIX, 84138)));
  EXPECT_EQ(listWalletSlots(), std::vector<std::string>{PRIMARY_WALLET_SLOT});
  unlockWalletProfile(kPasscode, 84138);
  EXPECT_TRUE(isWalletUnlocked());
}

TEST_F(WalletProfiles, DeploymentAndRotationChangeTheStoredProfile) {
  WalletProfile created = createEncryptedWalletProfile(kPasscode, 84138);
  DeploymentMetadata deployment;
  // Differs from the chain the wallet was created on, and the returned profile takes over the
  // deployment's chain.
  deployment.chainId = 84137;
  deployment.accountAddress = created.accountAddress;
  deployment.currentPublicKeyCommitment = protocol::controlCommitment(created.currentKey.publicKey);
  WalletProfile deployed = rememberTaloxenDevPQDeployment(PRIMARY_WALLET_SLOT, deployment);
  EXPECT_EQ(deployed.chainId, 84137u);

  GeneratedKeyPair next = generateTaloxenDevPQKey();
  RotationMetadata rotation = rotationTo(created.accountAddress, next.publicKey);
  WalletProfile rotated = rotateStoredTaloxenDevPQKey(
      PRIMARY_WALLET_SLOT, ProfileKey{next.publicKey, next.privateKey}, rotation);
  EXPECT_EQ(rotated.keyVersion, 2);
  ASSERT_TRUE(rotated.lastRotationAt);

  // What was saved is what unlock reads back.
  lockWalletProfile();
  WalletProfile reread = unlockWalletProfile(kPasscode, 84137);
  EXPECT_EQ(reread.currentKey.publicKey, next.publicKey);
  // Rotation replaces the current key only. The deployment key must stay the original, as the
  // account address was derived from it.
  EXPECT_EQ(reread.deploymentPublicKey, created.deploymentPublicKey);
  EXPECT_EQ(reread.keyVersion, 2);
  EXPECT_EQ(reread.lastRotationTransactionHash, "0x" + std::string(64, 'a'));

  lockWalletProfile();
  // A record is still stored, but while locked there is no open profile to change or passcode to
  // seal with, so the call is refused.
  EXPECT_EQ(messageOf([&] { rememberTaloxenDevPQDeployment(PRIMARY_WALLET_SLOT, deployment); }),
            "No Taloxen Wallet profile found for deployment metadata.");
}

TEST_F(WalletProfiles, HashLadderJournalPrunesAndRotationKeepsTheAddress) {
  WalletProfile created = createEncryptedWalletProfile(kPasscode, 84137, KEY_TYPE_HASH_LADDER);
  ASSERT_TRUE(isHashLadderProfile(created));
  // For this key type the commitment is the Keccak hash of the account key and does not come from
  // the ML-DSA key.
  EXPECT_EQ(created.currentPublicKeyCommitment,
            protocol::keccak256(created.hashLadder->accountKey));
  // Both arguments are empty, yet the message is about the key type, so that check comes before
  // the contents are looked at.
  EXPECT_EQ(messageOf([] {
              rotateStoredTaloxenDevPQKey(PRIMARY_WALLET_SLOT, ProfileKey{}, RotationMetadata{});
            }),
            "A hash-based account rotates its THL-1 key, not an ML-DSA key.");

  auto journal = hashLadderJournalForSlot(PRIMARY_WALLET_SLOT);
  const std::string address = created.accountAddress;
  for (std::uint64_t nonce : {0u, 35u, 36u, 50u})
    journal.put(84137, address, nonce, "0x0" + std::to_string(nonce));
  journal.put(84138, address, 5, "0xother");
  journal.put(84137, address, 100, "0x100");
  // Pruning keeps nonces down to 64 below the highest one on the same chain. With 100 as the
  // highest, 36 stays and 35 goes; after 101 the limit is 37, so 36 goes too. Nonce 5 on the other
  // chain is outside this count and stays.
  EXPECT_FALSE(journal.get(84137, address, 0));
  EXPECT_FALSE(journal.get(84137, address, 35));
  EXPECT_EQ(journal.get(84137, address, 36), "0x036");
  EXPECT_EQ(journal.get(84137, address, 100), "0x100");
  EXPECT_EQ(journal.get(84138, address, 5), "0xother");
  journal.put(84137, address, 101, "0x101");
  EXPECT_FALSE(journal.get(84137, address, 36));
  EXPECT_EQ(journal.get(84137, address, 50), "0x050");

  rememberPendingHashLadderRotation(PRIMARY_WALLET_SLOT, "0x" + std::string(64, '1'));
  lockWalletProfile();
  WalletProfile reread = unlockWalletProfile(kPasscode, 84137);
  ASSERT_TRUE(reread.hashLadder->pendingRotationSeed);
  EXPECT_EQ(reread.hashLadder->journal.size(), 4u);  // 50, 5 (other chain), 100, 101
  // Pruned or not, every signed nonce stays a used leaf of the key, in the
  // stored record.
  ASSERT_EQ(protocol::thl1KeyStartNonce(created.hashLadder->accountKey), 0u);
  // The key starts at nonce 0, so leaf numbers equal nonces. Leaf 5 was signed for the other chain
  // and still counts, because one key serves all chains and each leaf may sign only once.
  for (std::uint32_t leaf : {0u, 5u, 35u, 36u, 50u, 100u, 101u}) {
    EXPECT_TRUE(reread.hashLadder->usedLeaves.isUsed(leaf)) << leaf;
  }
  EXPECT_FALSE(reread.hashLadder->usedLeaves.isUsed(1));
  EXPECT_EQ(reread.hashLadder->usedLeaves.highest(), 101u);

  std::string newSeed = "0x" + std::string(64, '2');
  // 102 is one past 101, the highest nonce signed so far, so the new key takes over where the old
  // one stopped.
  std::string newKey = protocol::thl1AccountKey(newSeed, protocol::BigInt(102));
  WalletProfile rotated = rotateStoredHashLadderKey(PRIMARY_WALLET_SLOT,
                                                    {newSeed, newKey, "0x" + std::string(64, 'b')});
  EXPECT_EQ(rotated.accountAddress, created.accountAddress);
  EXPECT_EQ(rotated.hashLadder->accountKey, newKey);
  EXPECT_FALSE(rotated.hashLadder->pendingRotationSeed);
  EXPECT_EQ(rotated.keyVersion, 2);
  // The journal belongs to the account and outlives the rotation, while the used leaves belong to
  // one key and start again from none.
  EXPECT_EQ(rotated.hashLadder->journal.size(), 4u);
  EXPECT_TRUE(rotated.hashLadder->usedLeaves.empty());  // the new key signed nothing

  lockWalletProfile();
  EXPECT_EQ(
      messageOf([&] { hashLadderJournalForSlot(PRIMARY_WALLET_SLOT).get(84137, address, 1); }),
      "Unlock the hash-based account before signing with it.");
  EXPECT_EQ(messageOf([&] {
              rotateStoredHashLadderKey(PRIMARY_WALLET_SLOT, {newSeed, newKey, "0x"});
            }),
            "Unlock the hash-based account before rotating its key.");
}

TEST_F(WalletProfiles, ConcurrentJournalWritesLoseNothing) {
  WalletProfile created = createEncryptedWalletProfile(kPasscode, 84137, KEY_TYPE_HASH_LADDER);
  std::vector<std::thread> writers;
  // Four threads write three nonces each, numbered t * 3 + i, so thread 2 writes 6, 7 and 8. The
  // twelve values 0 to 11 are distinct and lie within the pruning window, so a count below 12
  // means that one save overwrote another.
  for (std::uint64_t t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop changes it while the threads are
    // already running.
    writers.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < 3; ++i) {
        hashLadderJournalForSlot(PRIMARY_WALLET_SLOT)
            .put(84137, created.accountAddress, t * 3 + i, "0x" + std::to_string(t * 3 + i));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  lockWalletProfile();
  // Counted from the stored record, as a write that reached only memory would be lost at the next
  // lock.
  WalletProfile reread = unlockWalletProfile(kPasscode, 84137);
  EXPECT_EQ(reread.hashLadder->journal.size(), 12u);
}

TEST(HashLadderLock, RunsTasksInCallOrderAndSurvivesFailures) {
  std::vector<int> order;
  std::mutex orderMutex;
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  withHashLadderLock([&] {
    // While the first task holds the lock, queue the others one by one so
    // their call order is known.
    for (int i = 1; i <= 4; ++i) {
      threads.emplace_back([&, i] {
        started++;
        // An exception that left the thread function would end the whole process, so the failure
        // of task 2 is caught here, after it has passed through the lock.
        try {
          withHashLadderLock([&, i] {
            // A separate mutex, so that the vector stays well-defined even if the lock under test
            // let two tasks run at once.
            std::lock_guard lock(orderMutex);
            order.push_back(i);
            // The number is recorded before the throw, so 2 appears in the result. Tasks 3 and 4
            // can follow only if the lock was released despite the failure.
            if (i == 2) throw std::runtime_error("task failed");
          });
        } catch (const std::runtime_error&) {
        }
      });
      while (started < i) std::this_thread::yield();
      // The counter rises just before the thread asks for the lock, so the pause gives it time to
      // join the queue before the next thread starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Joined only after the first task has returned. Joining inside it would never end, since the
  // threads wait for the lock it holds.
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ProfileValidation, RefusesBrokenProfiles) {
  WalletProfile good = [] {
    GeneratedKeyPair pair = generateTaloxenDevPQKey();
    WalletProfile p;
    p.chainId = 84138;
    p.currentKey = {pair.publicKey, pair.privateKey};
    p.deploymentPublicKey = pair.publicKey;
    p.deploymentSalt = protocol::TALOXEN_ZERO_HASH;
    return p;
  }();
  GeneratedKeyPair stranger = generateTaloxenDevPQKey();
  // Builds a new JSON copy on each call, so damage done in one case cannot reach another.
  auto base = [&] { return walletProfileToJson(good); };

  struct Case {
    std::string name;
    std::function<common::SecretJson()> make;
    std::string message;
  };
  std::vector<Case> cases = {
      {"not an object", [] { return common::SecretJson::array(); },
       "Backup profile is missing or invalid."},
      {"no key", [] { return common::SecretJson::object(); },
       "Backup does not contain a valid ML-DSA private key."},
      {"public key of another key",
       [&] {
         // A well-formed key taken from a real pair. Only the comparison with the private key can
         // find it wrong.
         auto p = base();
         p["currentKey"]["publicKey"] = stranger.publicKey;
         return p;
       },
       "Stored PQ public key does not match the private key."},
      {"deployment key of another key",
       [&] {
         auto p = base();
         // The pair is consistent in itself, so checking that its halves match is not enough; it
         // must also match the profile's deployment public key.
         p["deploymentKey"] = {{"publicKey", stranger.publicKey},
                               {"privateKey", stranger.privateKey}};
         return p;
       },
       "Stored deployment key does not match the deployment public key."},
      {"unknown key type",
       [&] {
         auto p = base();
         p["keyType"] = "rsa";
         return p;
       },
       "Unknown account key type."},
      {"hash-ladder without its key",
       [&] {
         auto p = base();
         p["keyType"] = "hash-ladder";
         p["accountAddress"] = "0x" + std::string(40, '1');
         return p;
       },
       "Recovery Kit is missing the hash-based key."},
      {"hash-ladder key of another seed",
       [&] {
         auto p = base();
         p["keyType"] = "hash-ladder";
         p["accountAddress"] = "0x" + std::string(40, '1');
         common::SecretJson ladder = common::SecretJson::object();
         ladder["seed"] = "0x" + std::string(64, '3');
         // Derived from a seed of fours while the stored seed is all threes, so the mismatch shows
         // only when the key is computed again from the seed.
         ladder["accountKey"] = protocol::thl1AccountKey("0x" + std::string(64, '4'));
         p["hashLadder"] = ladder;
         return p;
       },
       "Hash-based key verification failed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf([&] { validateWalletProfile(c.make(), /*checkHashLadder=*/true); }),
              c.message)
        << c.name;
  }

  // The oldest shape: a bare key pair. Defaults fill in the rest.
  common::SecretJson bare = {{"publicKey", good.currentKey.publicKey},
                             {"privateKey", good.currentKey.privateKey}};
  // Besides the zero salt and version 1, the single pair also serves as deployment key, and the
  // address is derived from its public half.
  WalletProfile fromBare = validateWalletProfile(bare, true);
  EXPECT_EQ(fromBare.deploymentSalt, protocol::TALOXEN_ZERO_HASH);
  EXPECT_EQ(fromBare.accountAddress,
            protocol::deriveTaloxenPQAccountAddress(good.currentKey.publicKey));
  ASSERT_TRUE(fromBare.deploymentKey);
  EXPECT_EQ(fromBare.keyVersion, 1);

  // A stored float chain id is read when it names a whole chain, never cast
  // from a number no chain id can be.
  for (const auto& [chainId, expected] : std::vector<std::pair<double, protocol::ChainId>>{
           {84138.0, 84138}, {84138.9, 84138}, {1e300, 0}, {-5.0, 0}}) {
    common::SecretJson stored = bare;
    stored["chainId"] = chainId;
    // 84138.9 loses its fraction and reads as 84138, while 1e300 and -5 give 0. The range has to
    // be checked before converting, as C++ leaves the cast of an out-of-range double to an integer
    // undefined.
    EXPECT_EQ(validateWalletProfile(stored, true).chainId, expected) << chainId;
  }
}

TEST_F(WalletProfiles, WrongPasscodesInARowMakeUnlockWaitAndTheRightOneEndsTheRun) {
  createEncryptedWalletProfile(kPasscode, 84138);
  lockWalletProfile();
  unlockWalletProfile(kPasscode, 84138);  // whatever ran before, the count starts afresh
  lockWalletProfile();
  for (unsigned i = 1; i <= FREE_UNLOCK_ATTEMPTS; ++i) {
    // Each of the free attempts still gets the plain wrong-passcode answer. Only after the last of
    // them does the wait become longer than zero.
    EXPECT_EQ(messageOf([] { unlockWalletProfile(kOtherPasscode, 84138); }),
              "Wrong passcode. Check it and try again.");
    EXPECT_EQ(walletUnlockAttempts().wait().wrongInARow, i);
  }
  EXPECT_FALSE(isWalletUnlocked());
  EXPECT_GT(walletUnlockAttempts().wait().retryIn.count(), 0);
  // Sleeps for the time the counter itself reports, so the test follows the configured delay. The
  // right passcode must then work and set the count back to zero.
  std::this_thread::sleep_for(walletUnlockAttempts().wait().retryIn);
  unlockWalletProfile(kPasscode, 84138);
  EXPECT_TRUE(isWalletUnlocked());
  EXPECT_EQ(walletUnlockAttempts().wait().wrongInARow, 0u);
}

TEST_F(WalletProfiles, ANewPasscodeOfOnlySpacesIsRefused) {
  // Ten spaces pass the length rule of 8, so the refusal comes from the separate rule on blank
  // passcodes, and nothing may be stored.
  EXPECT_EQ(messageOf([] { createEncryptedWalletProfile("          ", 84138); }),
            "Passcode cannot be only spaces.");
  EXPECT_EQ(getWalletBootStateForAnyChain(84138).status, "no-wallet");
}
