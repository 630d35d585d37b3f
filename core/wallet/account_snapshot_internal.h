#pragma once
// Pieces of the account snapshot shared by its loader and its actions.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/chain/rpc_client.h"
#include "core/common/json.h"
#include "core/custody/wallet_profiles.h"
#include "core/wallet/account_snapshot_state.h"

namespace taloxen::wallet {

// The relayer's record of the account bound to (publicKey, salt), accepted
// only when that key and salt really derive the address it reports: a
// relayer cannot make the wallet adopt, and store, an address the key does
// not control. A refused record is logged. quiet: any failure gives nothing;
// otherwise failures (and a refused record) are thrown.
std::optional<OrderedJson> readVerifiedAccountRecord(const std::string& publicKey,
                                                     const std::string& salt,
                                                     const SnapshotEndpoints& endpoints,
                                                     bool quiet);

// Stores, in the slot the profile was read from, the record's address and
// salt with the profile's deployment key and the profile's commitment (else
// the record's). Nothing is written when the stored profile already holds
// exactly these values.
void rememberDeploymentFromRecord(const std::string& slot, const custody::WalletProfile& profile,
                                  const OrderedJson& record, ChainId chainId);

// The chain's commitment, else the unlocked profile's, else the preview's,
// else the account record's publicKeyCommitment.
std::optional<std::string> currentCommitment(const std::optional<std::string>& chainCommitment,
                                             const std::optional<custody::WalletProfile>& profile,
                                             const std::optional<custody::WalletPreview>& preview,
                                             const std::optional<OrderedJson>& record);

// Lets an interrupted hash-ladder rotation finish (failure ignored).
void resumeInterruptedHashLadderRotation(const chain::ChainOptions& chain);

// ---- ML-DSA-65 rotation in progress ----------------------------------------------
//
// A new control key is kept, encrypted under the wallet passcode in the key
// vault next to the slot's profile, from before its rotation is submitted
// until the chain has it in control (then it becomes the profile's key) or
// the rotation is known to have failed. A crash or a time-out therefore never
// leaves the wallet without the key that controls the account.

struct PendingKeyRotation {
  ChainId chainId = 0;
  std::string accountAddress;
  std::string deploymentPublicKey;
  std::string deploymentSalt;
  custody::ProfileKey newKey;
  std::optional<std::string> transactionHash;
  // The native nonce the rotation is signed for and when it was submitted
  // (ISO 8601); records of earlier versions have neither.
  std::optional<std::string> nativeTransactionNonce;
  std::optional<std::string> submittedAt;
};

// "taloxen.wallet.pending-key-rotation.v1.slot.<slot>".
std::string pendingKeyRotationVaultKey(const std::string& slot);
// Needs the slot's unlocked passcode.
void savePendingKeyRotation(const std::string& slot, const PendingKeyRotation& rotation);
std::optional<PendingKeyRotation> readPendingKeyRotation(const std::string& slot);
void clearPendingKeyRotation(const std::string& slot);

// A slot's claim by a rotation this process is carrying out, taken in one
// step with the check that no other rotation of the slot runs: the second of
// two rotations started together fails with the pending-rotation refusal.
// Settling by anyone else leaves the slot's record alone meanwhile (it may not
// carry the transaction hash yet).
class RotationInProgress {
 public:
  explicit RotationInProgress(std::string slot);
  ~RotationInProgress();
  RotationInProgress(const RotationInProgress&) = delete;
  RotationInProgress& operator=(const RotationInProgress&) = delete;
  const std::string& slot() const { return slot_; }

 private:
  std::string slot_;
};

// How long a rotation the node does not know may still turn up (relayer
// queue, propagation) before, with the node answering, it counts as lost.
inline constexpr std::chrono::milliseconds ROTATION_DROP_GRACE{120000};

enum class PendingRotationOutcome { None, Completed, Failed, StillPending };
// Settles a slot's rotation in progress against the chain: the new key in
// control -> stored as the slot's key (key version counted up), the chain's
// backup mark cleared, the record dropped. The record is dropped without the
// key only when the chain shows the rotation can never put it in control:
// mined without doing so, its native nonce used by another transaction, or
// unknown to the answering node for ROTATION_DROP_GRACE after submission.
// Otherwise it stays; a node that does not answer throws and changes nothing.
// A slot claimed by a rotation in progress is left alone (StillPending).
PendingRotationOutcome settlePendingKeyRotation(
    const std::string& slot, const chain::ChainOptions& chain,
    std::optional<std::chrono::system_clock::time_point> now = std::nullopt);
// The same for the rotation holding the claim.
PendingRotationOutcome settlePendingKeyRotation(
    const RotationInProgress& claim, const chain::ChainOptions& chain,
    std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

// The text of the activity record after a successful ML-DSA rotation.
std::string rotatedKeyDetail(double keyVersion);

// Writes a line to the diagnostic log (standard error); never anything secret.
void logSnapshotNotice(const std::string& text);

}  // namespace taloxen::wallet
