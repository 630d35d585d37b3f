#pragma once
// Wallet profiles: everything needed to control one smart account, kept
// encrypted under the wallet passcode in the key vault, one record per slot.
// Unlocking keeps the decrypted profile and the passcode in memory so later
// changes can be re-encrypted; locking forgets both for every slot.
//
// Every function is safe to call from several threads. Changes to one slot's
// record are serialised (read, decrypt, change, encrypt, write happen under
// that slot's lock), and so are changes to the slot list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/json.h"
#include "core/protocol/network_profiles.h"
#include "core/protocol/thl1.h"

namespace taloxen::custody {

using protocol::ChainId;

inline constexpr const char* PRIMARY_WALLET_SLOT = "primary";
inline constexpr const char* ENCRYPTED_PROFILE_FORMAT = "taloxen.wallet.encrypted-profile.v1";
inline constexpr const char* KEY_TYPE_MLDSA65 = "mldsa65";
inline constexpr const char* KEY_TYPE_HASH_LADDER = "hash-ladder";

struct ProfileKey {
  std::string publicKey;            // "0x" + 1,952 bytes
  common::SecureString privateKey;  // "0x" + 4,032 bytes
};

struct HashLadderProfile {
  common::SecureString seed;  // "0x" + 32 bytes
  std::string accountKey;     // "0x" + 72 bytes
  // "<chainId>:<nonce>" -> signed raw transaction, in insertion order.
  std::vector<std::pair<std::string, std::string>> journal;
  std::optional<common::SecureString> pendingRotationSeed;
  // Leaves of the current key that signed, kept when journal entries go.
  protocol::THL1UsedLeaves usedLeaves;
};

struct WalletProfile {
  double version = 2;
  ChainId chainId = 0;
  ProfileKey currentKey;
  std::optional<ProfileKey> deploymentKey;
  std::string deploymentPublicKey;
  std::string deploymentSalt;
  std::string accountAddress;
  std::optional<std::string> currentPublicKeyCommitment;
  double keyVersion = 1;
  std::optional<std::string> lastRotationAt;
  std::optional<std::string> lastRotationTransactionHash;
  std::optional<std::string> keyType;  // absent means "mldsa65"
  std::optional<HashLadderProfile> hashLadder;
};

// The profile as stored inside the envelope; absent fields are omitted.
common::SecretJson walletProfileToJson(const WalletProfile& profile);

struct WalletPreview {
  ChainId chainId = 0;
  std::string accountAddress;
  std::string deploymentPublicKey;
  std::string deploymentSalt;
  std::optional<std::string> currentPublicKeyCommitment;
  double keyVersion = 1;
  std::optional<std::string> lastRotationAt;
  std::optional<std::string> lastRotationTransactionHash;
  std::string updatedAt;
  std::optional<std::string> keyType;  // "hash-ladder" only
  std::optional<std::string> hashLadderAccountKey;
};

common::OrderedJson walletPreviewToJson(const WalletPreview& preview);
WalletPreview walletPreviewFromJson(const common::Json& value);
WalletPreview buildWalletPreview(const WalletProfile& profile);

struct WalletBootState {
  std::string status;  // "unlocked", "read-only-ready", "migrate-required", "no-wallet", "error"
  ChainId chainId = 0;
  std::optional<WalletPreview> preview;
  std::optional<std::string> error;
};
common::OrderedJson walletBootStateToJson(const WalletBootState& state);

// The chain a wallet operation works on: the given one, else the test
// network, always passed through supportedChainId.
ChainId defaultWalletChainId(std::optional<ChainId> chainId);

// ---- Validation -------------------------------------------------------------

// Checks and normalises a decrypted profile or a recovery kit's profile. With
// checkHashLadder the hash-based account key is recomputed from its seed.
WalletProfile validateWalletProfile(const common::SecretJson& value, bool checkHashLadder);
// "Wallet passcode must be at least 8 characters." (UTF-16 code units).
void checkWalletPasscode(std::string_view passcode);

// ---- Slots ----------------------------------------------------------------

std::string getActiveWalletSlot();
void setActiveWalletSlot(std::string_view slot);
std::vector<std::string> listWalletSlots();
std::optional<WalletPreview> readWalletSlotPreview(std::string_view slot);
WalletBootState switchWalletSlot(std::string_view slot,
                                 std::optional<ChainId> chainId = std::nullopt);
void deleteWalletSlot(std::string_view slot);

// ---- Creating -------------------------------------------------------------

struct GeneratedKeyPair {
  std::string publicKey;
  common::SecureString privateKey;
};
GeneratedKeyPair generateTaloxenDevPQKey();
common::SecureString generateHashLadderSeed();

// Creates a profile in the active slot. Refuses when that slot already holds
// a stored wallet, so creation can never replace the only encrypted copy of
// someone's keys.
WalletProfile createEncryptedWalletProfile(std::string_view passcode,
                                           std::optional<ChainId> chainId = std::nullopt,
                                           std::string_view keyType = KEY_TYPE_MLDSA65);
struct NewSlotResult {
  std::string slot;
  WalletPreview preview;
};
NewSlotResult createWalletProfileInNewSlot(std::string_view passcode,
                                           std::optional<ChainId> chainId = std::nullopt,
                                           std::string_view keyType = KEY_TYPE_MLDSA65);

// A passcode taken for work that seals new records with it, together with the
// lock generation at the moment it was taken: the work keeps its result
// unlocked only when no lock came in between.
struct PasscodeForWork {
  common::SecureString passcode;
  std::uint64_t lockGeneration = 0;
};
// The given passcode when it is not empty, else the one held for the active
// slot; nothing when there is neither.
std::optional<PasscodeForWork> passcodeForWork(std::optional<std::string_view> given);
NewSlotResult createWalletProfileInNewSlot(const PasscodeForWork& passcode,
                                           std::optional<ChainId> chainId = std::nullopt,
                                           std::string_view keyType = KEY_TYPE_MLDSA65);
// Encrypts a profile into a slot (appending the slot to the slot list) and
// keeps it unlocked. Used by creation, migration and the recovery kit.
WalletPreview saveWalletProfileToSlot(std::string_view slot, const WalletProfile& profile,
                                      std::string_view passcode,
                                      std::optional<ChainId> chainId = std::nullopt);
// The same, keeping the slot unlocked only when no lock came after the
// passcode was taken.
WalletPreview saveWalletProfileToSlot(std::string_view slot, const WalletProfile& profile,
                                      const PasscodeForWork& passcode,
                                      std::optional<ChainId> chainId = std::nullopt);
// A fresh "acct-" slot id.
std::string newWalletSlotId();

// ---- Unlocking and locking --------------------------------------------------

WalletProfile unlockWalletProfile(std::string_view passcode,
                                  std::optional<ChainId> chainId = std::nullopt);
// Forgets every decrypted profile and passcode and the THL-1 tree cache.
void lockWalletProfile();
bool isWalletUnlocked();
// Raised by every lock: work that started before a lock can tell it came.
std::uint64_t walletLockGeneration();
std::optional<common::SecureString> getUnlockedWalletPasscode();
std::optional<common::SecureString> getUnlockedWalletPasscodeForSlot(std::string_view slot);
std::optional<WalletProfile> getUnlockedWalletProfile(
    std::optional<ChainId> chainId = std::nullopt);
// The slot's held profile; with a chain id, answering for that chain.
std::optional<WalletProfile> getUnlockedWalletProfileForSlot(
    std::string_view slot, std::optional<ChainId> chainId = std::nullopt);
WalletProfile requireUnlockedWalletProfile(std::optional<ChainId> chainId = std::nullopt);
// Work that waits on the network reads its slot once and then works on that
// slot by id, whichever slot is active when it finishes.
WalletProfile requireUnlockedWalletProfileForSlot(std::string_view slot,
                                                  std::optional<ChainId> chainId = std::nullopt);
bool isHashLadderProfile(const WalletProfile& profile);
// A slot's profile while the wallet is unlocked, whether or not the slot is
// active: the held one, else the slot's record opened with the passcode held
// for the active slot (every slot of a wallet shares it) and held from then
// on. Locked: "Unlock Taloxen Wallet before signing or changing account
// security.".
WalletProfile openWalletProfileForSlot(std::string_view slot,
                                       std::optional<ChainId> chainId = std::nullopt);

// ---- State queries --------------------------------------------------------

WalletBootState getWalletBootStateForAnyChain(std::optional<ChainId> chainId = std::nullopt);
std::optional<WalletPreview> getWalletPreview(std::optional<ChainId> chainId = std::nullopt);

// ---- Changing a stored profile ------------------------------------------------

struct DeploymentMetadata {
  std::optional<ChainId> chainId;
  std::string accountAddress;
  std::optional<std::string> deploymentPublicKey;
  std::optional<std::string> deploymentSalt;
  std::optional<std::string> currentPublicKeyCommitment;
};
// Stores where a slot's account lives. Refuses metadata that names another
// deployment key than the slot's.
WalletProfile rememberTaloxenDevPQDeployment(std::string_view slot,
                                             const DeploymentMetadata& metadata);

struct RotationMetadata {
  std::optional<ChainId> chainId;
  std::string accountAddress;
  std::optional<std::string> deploymentPublicKey;
  std::optional<std::string> deploymentSalt;
  std::string currentPublicKeyCommitment;
  std::string lastRotationTransactionHash;
};
WalletProfile rotateStoredTaloxenDevPQKey(std::string_view slot, const ProfileKey& newKey,
                                          const RotationMetadata& metadata);

// ---- Hash-ladder storage ------------------------------------------------------

// The persistent journal of one slot's signed hash-ladder transactions.
class HashLadderSlotJournal {
 public:
  explicit HashLadderSlotJournal(std::string slot) : slot_(std::move(slot)) {}
  std::optional<std::string> get(ChainId chainId, std::string_view address,
                                 std::uint64_t nonce) const;
  // Records the transaction and marks its leaf used, drops entries of the
  // same chain whose nonce + 64 is below the new nonce, and saves the slot.
  void put(ChainId chainId, std::string_view address, std::uint64_t nonce,
           std::string_view rawTransaction);

 private:
  std::string slot_;
};
HashLadderSlotJournal hashLadderJournalForSlot(std::string_view slot);
void rememberPendingHashLadderRotation(std::string_view slot, std::string_view seed);
// Drops the pending rotation seed once the chain shows its key can never take
// control (the rotation was never sent, or was mined without installing it).
void forgetPendingHashLadderRotation(std::string_view slot);
struct HashLadderRotation {
  std::string seed;
  std::string accountKey;
  std::string transactionHash;
};
WalletProfile rotateStoredHashLadderKey(std::string_view slot, const HashLadderRotation& rotation);

// Runs hash-ladder sends and rotations strictly one after another in call
// order; a failed task does not block the next.
void withHashLadderLock(const std::function<void()>& task);
template <typename Task>
auto withHashLadderLockResult(Task&& task) -> decltype(task()) {
  std::optional<decltype(task())> result;
  withHashLadderLock([&] { result.emplace(task()); });
  return std::move(*result);
}

// ---- Migration and wiping ---------------------------------------------------

// Refuses, like creation, when the active slot already holds a stored wallet.
WalletProfile migrateLegacyWalletProfile(std::string_view passcode,
                                         std::optional<ChainId> chainId = std::nullopt);
void resetTaloxenWallet();

}  // namespace taloxen::custody
