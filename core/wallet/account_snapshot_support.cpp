/*
 * Checks the account record a relayer reports, picks the key commitment to show, and carries an
 * ML-DSA-65 key rotation to its end. The new key waits in the key vault, encrypted with the slot's
 * passcode, until settling compares the account's on-chain control commitment with that key's. The
 * key then moves into the wallet profile, stays waiting or is dropped. A RotationInProgress claims
 * its slot, and a settle that does not hold the claim backs off. One process-wide mutex runs
 * settles one at a time; the set of claimed slots has a mutex of its own.
 */
#include <iostream>
#include <mutex>
#include <set>

#include "core/chain/smart_account.h"
#include "core/common/bytes.h"
#include "core/custody/hash_ladder_wallet.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/recovery_kit.h"
#include "core/protocol/pq_transaction.h"
#include "core/store/key_vault.h"
#include "core/store/storage_keys.h"
#include "core/wallet/account_snapshot_internal.h"
#include "core/wallet/activity_log.h"

namespace taloxen::wallet {

namespace {

// A missing field and a field of another type both read as empty, so callers test for empty
// instead of catching a type error.
std::string textOf(const OrderedJson& value, const char* name) {
  auto it = value.find(name);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Settling and storing a rotated key happen one at a time in the process, so
// a load and an action can never both count the key version up.
std::mutex& keyRotationMutex() {
  static std::mutex mutex;
  return mutex;
}

// The slots claimed by a live RotationInProgress. The set lives in memory, so a claim ends with
// the process, while the pending record in the vault outlives it.
struct RotationClaims {
  std::mutex mutex;
  std::set<std::string> slots;
};

RotationClaims& rotationClaims() {
  static RotationClaims claims;
  return claims;
}

// The answer holds just for the moment it is given, since the lock is released on return.
bool slotClaimed(const std::string& slot) {
  auto& claims = rotationClaims();
  std::lock_guard lock(claims.mutex);
  return claims.slots.count(slot) != 0;
}

}  // namespace

// Claims the slot or throws when it is already claimed. An object whose constructor throws is not
// destroyed, so a refused second claim does not release the first holder's.
RotationInProgress::RotationInProgress(std::string slot) : slot_(std::move(slot)) {
  auto& claims = rotationClaims();
  std::lock_guard lock(claims.mutex);
  if (!claims.slots.insert(slot_).second) {
    throw common::UserError(custody::HASH_LADDER_ROTATION_PENDING_REFUSAL);
  }
}

// Releases the claim on scope exit, also when the rotation throws, so that a failed attempt does
// not block the slot for the rest of the process.
RotationInProgress::~RotationInProgress() {
  auto& claims = rotationClaims();
  std::lock_guard lock(claims.mutex);
  claims.slots.erase(slot_);
}

void logSnapshotNotice(const std::string& text) {
  std::cerr << "taloxen-wallet: " << text << std::endl;
}

// Takes the relayer's record on proof: the account address is derived again from the caller's
// public key and the reported salt, and must equal the reported address. With quiet, a failed read
// or a mismatch gives nothing; without it, the read's own exception or a UserError reaches the
// caller. A mismatch is logged in both modes.
std::optional<OrderedJson> readVerifiedAccountRecord(const std::string& publicKey,
                                                     const std::string& salt,
                                                     const SnapshotEndpoints& endpoints,
                                                     bool quiet) {
  chain::PQAccountRecord record;
  try {
    record = chain::pqAccountRecordFromJson(chain::readTaloxenDevPQAccount(
        publicKey, salt,
        chain::RelayerOptions{endpoints.chainId, endpoints.rpcUrl, endpoints.pqRelayerUrl}));
  } catch (const std::exception&) {
    if (quiet) return std::nullopt;
    throw;
  }
  std::string derived;
  // A salt or key that cannot be derived from counts as a mismatch, so it takes the same path as a
  // wrong address.
  try {
    derived = protocol::deriveTaloxenPQAccountAddress(publicKey, record.salt);
  } catch (const std::exception&) {
    derived.clear();
  }
  // Hex addresses may carry checksum capitals, so letter case must not make equal addresses
  // differ.
  if (derived.empty() || !common::equalsIgnoringAsciiCase(derived, record.accountAddress)) {
    logSnapshotNotice("ignored the relayer's account record: it reports " + record.accountAddress +
                      " with salt " + record.salt +
                      ", but the deployment key and that salt derive " +
                      (derived.empty() ? std::string("no valid address") : derived));
    if (quiet) return std::nullopt;
    throw common::UserError(
        "The relayer reported an account address that this account's key does not derive.");
  }
  return chain::toJson(record);
}

// Stores the deployment found in a record under the slot. The profile's own commitment wins over
// the record's, which just fills a gap, so a record cannot replace a commitment the wallet already
// holds.
void rememberDeploymentFromRecord(const std::string& slot, const custody::WalletProfile& profile,
                                  const OrderedJson& record, ChainId chainId) {
  std::string address = textOf(record, "accountAddress");
  std::string salt = textOf(record, "salt");
  std::optional<std::string> commitment = profile.currentPublicKeyCommitment;
  if (!commitment) {
    std::string fromRecord = textOf(record, "publicKeyCommitment");
    if (!fromRecord.empty()) commitment = fromRecord;
  }
  // Nothing is written when the profile already says the same, which spares a store write on
  // repeated loads.
  if (profile.chainId == chainId && profile.accountAddress == address &&
      profile.deploymentSalt == salt && profile.currentPublicKeyCommitment == commitment) {
    return;
  }
  custody::DeploymentMetadata metadata;
  metadata.chainId = chainId;
  metadata.accountAddress = address;
  metadata.deploymentPublicKey = profile.deploymentPublicKey;
  metadata.deploymentSalt = salt;
  metadata.currentPublicKeyCommitment = commitment;
  custody::rememberTaloxenDevPQDeployment(slot, metadata);
}

// Sources in falling order of authority: the chain, the unlocked profile, the preview, then the
// relayer's record. An empty text from the chain or the record counts as no answer and falls
// through.
std::optional<std::string> currentCommitment(const std::optional<std::string>& chainCommitment,
                                             const std::optional<custody::WalletProfile>& profile,
                                             const std::optional<custody::WalletPreview>& preview,
                                             const std::optional<OrderedJson>& record) {
  if (chainCommitment && !chainCommitment->empty()) return chainCommitment;
  if (profile && profile->currentPublicKeyCommitment) return profile->currentPublicKeyCommitment;
  if (preview && preview->currentPublicKeyCommitment) return preview->currentPublicKeyCommitment;
  if (record) {
    std::string fromRecord = textOf(*record, "publicKeyCommitment");
    if (!fromRecord.empty()) return fromRecord;
  }
  return std::nullopt;
}

// Best effort: a failure is swallowed so that the caller carries on. Without a chain in the
// options the devnet is used, and without a URL an empty one is passed.
void resumeInterruptedHashLadderRotation(const chain::ChainOptions& options) {
  try {
    custody::resumeHashLadderRotation(chain::HashLadderRpc{
        options.chainId.value_or(protocol::TALOXEN_DEVNET_CHAIN_ID), options.rpcUrl.value_or("")});
  } catch (const std::exception&) {
  }
}

// ---- ML-DSA-65 rotation in progress ------------------------------------------------

std::string pendingKeyRotationVaultKey(const std::string& slot) {
  // This text is both the vault key and the data bound into the encryption, so a change to its
  // format would leave stored records unreadable.
  return store::pendingKeyRotationSlotKey(slot);
}

// Stores the rotation with its new private key, encrypted under the slot's passcode. Throws on a
// locked slot before anything is written.
void savePendingKeyRotation(const std::string& slot, const PendingKeyRotation& rotation) {
  std::optional<common::SecureString> passcode = custody::getUnlockedWalletPasscodeForSlot(slot);
  if (!passcode) {
    throw common::UserError("Unlock Taloxen Wallet before signing or changing account security.");
  }
  // The plaintext holds the private key, so the record and its serialised text stay in the secure
  // string types until they are encrypted.
  common::SecretJson record;
  record["chainId"] = rotation.chainId;
  record["accountAddress"] = common::toSecureString(rotation.accountAddress);
  record["deploymentPublicKey"] = common::toSecureString(rotation.deploymentPublicKey);
  record["deploymentSalt"] = common::toSecureString(rotation.deploymentSalt);
  record["publicKey"] = common::toSecureString(rotation.newKey.publicKey);
  record["privateKey"] = rotation.newKey.privateKey;
  // Optional fields are left out when unset, so that reading the record back yields unset again.
  if (rotation.transactionHash) {
    record["transactionHash"] = common::toSecureString(*rotation.transactionHash);
  }
  if (rotation.nativeTransactionNonce) {
    record["nativeTransactionNonce"] = common::toSecureString(*rotation.nativeTransactionNonce);
  }
  if (rotation.submittedAt) record["submittedAt"] = common::toSecureString(*rotation.submittedAt);
  common::SecureString plaintext = common::jsonStringify(record);
  std::string key = pendingKeyRotationVaultKey(slot);
  // The vault key is bound in as additional authenticated data: an envelope copied to another
  // slot's key fails to decrypt there.
  custody::PasscodeEnvelope envelope = custody::encryptStringWithPasscode(
      common::view(plaintext), common::view(*passcode), {.aad = std::string_view(key)});
  store::getKeyVault()->setItem(key,
                                common::jsonStringify(custody::passcodeEnvelopeToJson(envelope)));
}

// Gives nothing both when no rotation is stored and when the slot is locked, so an empty result
// does not prove that none is pending. A stored record that does not parse throws instead.
std::optional<PendingKeyRotation> readPendingKeyRotation(const std::string& slot) {
  std::string key = pendingKeyRotationVaultKey(slot);
  std::optional<std::string> stored = store::getKeyVault()->getItem(key);
  if (!stored) return std::nullopt;
  std::optional<common::SecureString> passcode = custody::getUnlockedWalletPasscodeForSlot(slot);
  if (!passcode) return std::nullopt;
  common::SecureString plaintext = custody::decryptStringWithPasscode(
      custody::passcodeEnvelopeFromJson(common::Json::parse(*stored)), common::view(*passcode),
      {.aad = std::string_view(key)});
  common::SecretJson record = common::SecretJson::parse(common::view(plaintext));
  auto text = [&](const char* name) -> std::string {
    auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return {};
    return std::string(common::view(it->get_ref<const common::SecureString&>()));
  };
  PendingKeyRotation rotation;
  rotation.chainId = record.value("chainId", ChainId{0});
  rotation.accountAddress = text("accountAddress");
  rotation.deploymentPublicKey = text("deploymentPublicKey");
  rotation.deploymentSalt = text("deploymentSalt");
  rotation.newKey.publicKey = text("publicKey");
  // Copied from secure string to secure string. The text helper above would leave the private key
  // in an ordinary std::string.
  if (auto it = record.find("privateKey"); it != record.end() && it->is_string()) {
    rotation.newKey.privateKey = it->get_ref<const common::SecureString&>();
  }
  if (std::string hash = text("transactionHash"); !hash.empty()) rotation.transactionHash = hash;
  if (std::string nonce = text("nativeTransactionNonce"); !nonce.empty()) {
    rotation.nativeTransactionNonce = nonce;
  }
  if (std::string at = text("submittedAt"); !at.empty()) rotation.submittedAt = at;
  return rotation;
}

// This drops the new private key too, so call it once the key is in the profile or can no longer
// take control.
void clearPendingKeyRotation(const std::string& slot) {
  store::getKeyVault()->deleteItem(pendingKeyRotationVaultKey(slot));
}

namespace {

// Makes the pending key the wallet's current one. The caller must hold keyRotationMutex, and the
// slot must be unlocked or the profile request throws.
custody::WalletProfile completeKeyRotationLocked(const std::string& slot,
                                                 const PendingKeyRotation& pending,
                                                 const std::string& newCommitment) {
  custody::WalletProfile profile =
      custody::requireUnlockedWalletProfileForSlot(slot, pending.chainId);
  // A run that stopped after storing the key but before clearing the record comes back here with
  // the key already current. Skipping the rotation then finishes the clean-up without counting the
  // key version up again.
  if (profile.currentKey.publicKey != pending.newKey.publicKey) {
    custody::RotationMetadata metadata;
    metadata.chainId = pending.chainId;
    metadata.accountAddress = pending.accountAddress;
    metadata.deploymentPublicKey = pending.deploymentPublicKey;
    metadata.deploymentSalt = pending.deploymentSalt;
    metadata.currentPublicKeyCommitment = newCommitment;
    metadata.lastRotationTransactionHash = pending.transactionHash.value_or("");
    profile = custody::rotateStoredTaloxenDevPQKey(slot, pending.newKey, metadata);
  }
  // Cleared after the profile has the key: if storing throws, the record stays and the next settle
  // tries again.
  clearPendingKeyRotation(slot);
  // Kits exported before hold the replaced key, which no longer controls
  // the account.
  custody::clearKeyBackupState(pending.chainId, slot);
  return profile;
}

// A missing or unreadable nonce gives nothing, which turns off the nonce test in settleLocked and
// leaves the decision to the other signs.
std::optional<protocol::BigInt> decimalNonce(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    return protocol::parseQuantityArgument(protocol::QuantityInput{*text},
                                           "nativeTransactionNonce");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Decides the rotation's fate from the chain. Control by the new key completes it whatever the
// transaction status says; the later tests just decide between waiting and dropping the key. The
// caller must hold keyRotationMutex.
PendingRotationOutcome settleLocked(const std::string& slot, const chain::ChainOptions& options,
                                    std::optional<std::chrono::system_clock::time_point> now) {
  std::optional<PendingKeyRotation> pending = readPendingKeyRotation(slot);
  if (!pending) return PendingRotationOutcome::None;
  // This node can say nothing about a rotation on another network, so the record is left for a
  // settle on its own chain.
  if (options.chainId && pending->chainId != *options.chainId) {
    return PendingRotationOutcome::StillPending;
  }
  chain::TaloxenClient client = chain::createChainClient(options);
  // Each read shows at least the effect of the ones before it: a final
  // status is reflected in the counts, a used nonce in the control record.
  // The status read is quiet (a node that does not answer reads as not
  // knowing the transaction); the reads after it throw in that case, so an
  // unreachable node never drops the key.
  std::optional<chain::TaloxenTransactionStatus> status;
  if (pending->transactionHash) {
    status = chain::readTaloxenTransactionStatus(*pending->transactionHash, options);
  }
  // The latest count covers mined transactions, the pending count adds queued ones. With 7 mined
  // and 1 queued they read 7 and 8.
  protocol::BigInt mined = client.getTransactionCount(pending->accountAddress, "latest");
  protocol::BigInt queued = client.getTransactionCount(pending->accountAddress, "pending");
  common::Json control = client.getAccountControl(pending->accountAddress);
  std::string commitment = control.is_object() ? control.value("commitment", std::string()) : "";
  std::string newCommitment = protocol::controlCommitment(pending->newKey.publicKey);
  if (common::equalsIgnoringAsciiCase(commitment, newCommitment)) {
    completeKeyRotationLocked(slot, *pending, newCommitment);
    return PendingRotationOutcome::Completed;
  }
  auto lost = [&] {
    // This key will never control the account.
    clearPendingKeyRotation(slot);
    return PendingRotationOutcome::Failed;
  };
  // The control record was read after this status, so a final status without the new key in
  // control means the rotation did not take effect.
  if (status && (status->state == "success" || status->state == "failed")) return lost();
  if (status && status->state == "pending") return PendingRotationOutcome::StillPending;
  // A transaction was mined at the rotation's native nonce, and the key is
  // not in control: whichever transaction it was, this rotation can no
  // longer be mined.
  if (auto nonce = decimalNonce(pending->nativeTransactionNonce); nonce && mined > *nonce) {
    return lost();
  }
  // Without a hash, something queued from the account may be this rotation.
  if (!pending->transactionHash && queued > mined) return PendingRotationOutcome::StillPending;
  // A node may not know a fresh submission yet.
  auto at = now.value_or(std::chrono::system_clock::now());
  if (pending->submittedAt) {
    auto submitted = parseActivityTime(*pending->submittedAt);
    // A submission time that cannot be read keeps the key waiting, since its age is unknown. A
    // record without any submission time gets no grace period.
    if (!submitted || at - *submitted < ROTATION_DROP_GRACE) {
      return PendingRotationOutcome::StillPending;
    }
  }
  return lost();
}

}  // namespace

// For callers that hold no claim: a claimed slot reports StillPending without a node read, so a
// rotation under way is not judged half done. The mutex is shared by all slots and held over the
// node reads, so settles of different slots wait for one another.
PendingRotationOutcome settlePendingKeyRotation(
    const std::string& slot, const chain::ChainOptions& options,
    std::optional<std::chrono::system_clock::time_point> now) {
  std::lock_guard lock(keyRotationMutex());
  if (slotClaimed(slot)) return PendingRotationOutcome::StillPending;
  return settleLocked(slot, options, now);
}

// For the holder of the claim, who would be turned away by the overload above. Taking the claim
// object as argument proves that it is held.
PendingRotationOutcome settlePendingKeyRotation(
    const RotationInProgress& claim, const chain::ChainOptions& options,
    std::optional<std::chrono::system_clock::time_point> now) {
  std::lock_guard lock(keyRotationMutex());
  return settleLocked(claim.slot(), options, now);
}

// The cast drops the fraction: version 3.0 reads "v3", where std::to_string on the double would
// give "3.000000".
std::string rotatedKeyDetail(double keyVersion) {
  return "ML-DSA key v" + std::to_string(static_cast<long long>(keyVersion)) +
         " is active. Earlier recovery kits hold the replaced key: export a new one.";
}

}  // namespace taloxen::wallet
