#pragma once
// The wallet's operations on its active hash-ladder account: sending,
// rotating the key, finishing a rotation that was interrupted, and the texts
// the screens show about hash-based accounts.
//
// Every operation takes the key and journal of the active slot's unlocked
// profile and runs inside withHashLadderLock, so two one-time signatures of
// this process can never meet at the same nonce. On top of that, a key signs
// on one chain only (the chain its journal already holds entries for), and
// nothing new is signed while a rotation is still unresolved.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/chain/hash_ladder_accounts.h"
#include "core/common/json.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/encoding.h"

namespace taloxen::custody {

// ---- Texts shown by the screens and by other modules --------------------------------

inline constexpr const char* HASH_LADDER_MESSAGE_SIGNING_REFUSAL =
    "This account uses a hash-based key, which signs transactions only. Use an ML-DSA-65 account "
    "to sign messages for this site.";
inline constexpr const char* HASH_LADDER_NO_REPLACEMENT_TEXT =
    "A pending transaction from this account cannot be replaced or cancelled: wait for it to "
    "confirm.";
inline constexpr const char* HASH_LADDER_NETWORK_REFUSAL =
    "This network does not accept hash-based accounts yet.";
inline constexpr const char* HASH_LADDER_DEPLOY_REFUSAL =
    "A hash-based account deploys itself the first time its key is rotated; nothing to do now.";
inline constexpr const char* HASH_LADDER_DEVICE_KEYS_REFUSAL =
    "Device keys are not available for a hash-based account. A hash-based key belongs to one "
    "device; use an ML-DSA-65 account for multi-device use.";
inline constexpr const char* HASH_LADDER_REPLACEMENT_REFUSAL =
    "A hash-based account cannot speed up or cancel a transaction: a second signature at the same "
    "nonce would weaken its one-time key. Wait for it to confirm.";

// Refusal while an earlier rotation has neither confirmed nor visibly failed.
inline constexpr const char* HASH_LADDER_ROTATION_PENDING_REFUSAL =
    "A key rotation is still pending. Wait for it to confirm, then try again.";

inline constexpr std::chrono::milliseconds HASH_LADDER_ROTATION_RECEIPT_TIMEOUT{90000};

// ---- Operations ---------------------------------------------------------------------

struct HashLadderSendRequest {
  std::string to;
  protocol::BigInt valueWei = 0;
  std::optional<std::string> data;
  // The slot to sign from: the one a review was built for, so a switch of
  // the active account meanwhile never signs from another account. The
  // active slot when absent.
  std::optional<std::string> slot;
};

struct HashLadderWalletSent {
  std::string transactionHash;
  std::uint64_t nonce = 0;
  std::uint64_t leaf = 0;
  std::string accountAddress;
  std::string rawTransaction;  // the signed bytes (not part of the JSON form)
};
// transactionHash, nonce, leaf, accountAddress.
common::OrderedJson toJson(const HashLadderWalletSent& sent);

// Signs and submits a call from the active slot's hash-ladder account.
HashLadderWalletSent sendFromHashLadderAccount(const chain::HashLadderRpc& rpc,
                                               const HashLadderSendRequest& request);

struct HashLadderRotationOutcome {
  std::string state;  // "pending" or "confirmed"
  std::string transactionHash;
  std::optional<WalletProfile> profile;  // "confirmed" only; holds secrets
};
// Rotates the active slot's hash-ladder key (deploying the account first when
// it has no code). Without a receipt within `receiptTimeout` the outcome is
// "pending" and the new seed stays stored as the pending rotation.
HashLadderRotationOutcome rotateHashLadderAccount(
    const chain::HashLadderRpc& rpc,
    std::chrono::milliseconds receiptTimeout = HASH_LADDER_ROTATION_RECEIPT_TIMEOUT);

// True when an interrupted rotation's key was found in control and stored.
bool resumeHashLadderRotation(const chain::HashLadderRpc& rpc);

// The slot's persistent journal in the form the chain operations take.
chain::HashLadderJournal hashLadderChainJournal(std::string_view slot);

// ---- Texts ----------------------------------------------------------------------------

// "{left} of 65,536", both grouped in the US English style, or "—".
std::string formatSignaturesLeft(const std::optional<chain::HashLadderStatus>& status);

struct HashLadderOptionState {
  bool checking = false;
  bool active = false;
  std::optional<std::uint64_t> forkBlock;
};
// The text beside the hash-ladder choice when an account is created.
std::string hashLadderOptionDetail(const HashLadderOptionState& state);

}  // namespace taloxen::custody
