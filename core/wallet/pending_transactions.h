#pragma once
// The per-account pending list: transactions the wallet submitted and tracks
// until they are final or replaced. Every change except updatePendingTransaction
// announces a wallet change so open snapshots reload.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain/rpc_client.h"
#include "core/common/json.h"
#include "core/wallet/activity_log.h"

namespace taloxen::wallet {

inline constexpr std::size_t PENDING_LIST_LIMIT = 25;
// Settled entries stay visible this long after submission.
inline constexpr std::chrono::milliseconds PENDING_OPEN_WINDOW{600000};
// A node may not know a transaction yet right after submission (relayer
// queue, propagation); it counts as dropped only once unknown for this long
// after submittedAt.
inline constexpr std::chrono::milliseconds PENDING_DROP_GRACE{120000};
// An included transaction is read again while it is fewer blocks deep than
// this: a reorganisation may still take it out of its block.
inline constexpr std::uint64_t REORG_WATCH_DEPTH = 64;

// "taloxen.wallet.pending.v1.<chainId>.<lower-case address>".
std::string pendingStorageKey(const WalletAccountKey& key);

struct PendingTransaction {
  std::string hash;
  ChainId chainId = 0;
  std::string accountAddress;
  std::string kind;  // "transfer", "speed-up", "cancel"
  std::string title;
  std::string target;
  std::string valueWei;
  std::string data;
  std::string accountNonce;
  std::string signature;
  std::string nativeTransactionNonce;
  std::string gasTipCap;
  std::string gasFeeCap;
  std::string gas;
  std::string submittedAt;        // ISO 8601
  std::string state = "pending";  // "pending", "success", "failed", "dropped", "replaced"
  std::optional<std::string> confirmedBlock;
  std::optional<std::string> replaces;
  // The hash of the block it was seen in: a different one (or none) later
  // means a reorganisation moved or removed it.
  std::optional<std::string> confirmedBlockHash;
  // The signed bytes as submitted. A node that forgot the transaction gets
  // these same bytes again, never a new signature.
  std::optional<std::string> rawTransaction;
  // How many times the wallet sent the bytes again (decimal text).
  std::optional<std::string> rebroadcasts;
};

common::OrderedJson pendingTransactionToJson(const PendingTransaction& entry);
// Nothing unless the value is an object with a text hash.
std::optional<PendingTransaction> pendingTransactionFromJson(const common::Json& value);

// Stores the entry in front (dropping a stored one with the same hash,
// ignoring case), keeps the 25 newest by submittedAt, announces a change.
void addPendingTransaction(const WalletAccountKey& key, const PendingTransaction& entry);
// Stored entries; unreadable text reads as an empty list.
std::vector<PendingTransaction> listPendingTransactions(const WalletAccountKey& key);
// Every "pending" entry and every other one submitted less than 10 minutes
// before now.
std::vector<PendingTransaction> openPendingTransactions(
    const std::vector<PendingTransaction>& entries, std::optional<TimePoint> now = std::nullopt);
// Reads the status of every "pending" entry from the node and settles it:
// included -> "success"/"failed" (and still-pending siblings at the same
// native nonce -> "replaced"); unknown to the node while its nonce is still
// free and its signed bytes are kept -> those bytes sent again ("Rebroadcast");
// otherwise unknown past the grace period -> "replaced" when a sibling was
// included, "dropped" when no sibling is pending or included. An included
// entry fewer than REORG_WATCH_DEPTH blocks deep is read again: in another
// block it takes that block; in none it goes back to "pending" (and is sent
// again as above). Returns whether anything changed (then stored and
// announced).
bool refreshPendingStatuses(const WalletAccountKey& key, const chain::ChainOptions& endpoints,
                            std::optional<TimePoint> now = std::nullopt);
// Removes by hash ignoring case; announces a change.
void removePendingTransaction(const WalletAccountKey& key, std::string_view hash);
// Merges the fields of `changes` (an object) into the entry with that hash;
// no announcement. Returns whether an entry was found.
bool updatePendingTransaction(const WalletAccountKey& key, std::string_view hash,
                              const common::Json& changes);

}  // namespace taloxen::wallet
