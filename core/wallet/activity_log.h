#pragma once
// The per-account activity log: what the wallet itself did (sends, faucet
// funding, deployment, key rotations, restores), kept in the local store, and
// the feed that merges it with the indexer's view of the account's history.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain/rpc_client.h"
#include "core/common/json.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::wallet {

using protocol::ChainId;
using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::size_t ACTIVITY_LOG_LIMIT = 40;
inline constexpr std::size_t ACTIVITY_FEED_LIMIT = 40;

// Which account a log or pending list belongs to. Without an address the log
// is kept under "default".
struct WalletAccountKey {
  ChainId chainId = 0;
  std::optional<std::string> accountAddress;
};

// "taloxen.wallet.activity.v1.<chainId>.<lower-case address or default>".
std::string activityStorageKey(const WalletAccountKey& key);

// One entry of the log and of the merged feed. Empty text in a required field
// and an absent optional field both mean "not given".
struct ActivityItem {
  std::string id;
  std::string type;  // "send", "receive", "swap", "bridge", "security"
  std::string title;
  std::string detail;
  std::string timestamp;   // relative time of occurredAt, set on every read
  std::string occurredAt;  // ISO 8601; the sort key
  ChainId chainId = 0;
  std::optional<std::string> accountAddress;
  std::string source = "local";          // "local", "indexer", "merged"
  std::optional<std::string> direction;  // "sent", "received", "self", "unknown"
  std::optional<std::string> badge;
  std::optional<std::string> hash;
  std::optional<std::string> displayHash;
  std::optional<std::string> explorerUrl;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> asset;
  std::optional<std::string> amountLabel;
  std::optional<std::string> fee;
  std::optional<std::string> security;
  std::optional<std::string> status;        // "success", "pending", "failed", "dropped", "replaced"
  std::optional<common::Json> blockNumber;  // text or number
  std::optional<std::string> indexedAt;
};

common::OrderedJson activityItemToJson(const ActivityItem& item);
// Nothing unless the value is an object with non-empty text id, type, title,
// detail and occurredAt and a numeric chainId.
std::optional<ActivityItem> activityItemFromJson(const common::Json& value);

// ISO 8601 date or date-time (a date-time without a zone is local time, a
// bare date is UTC, as a browser reads them); nothing when unparseable.
std::optional<TimePoint> parseActivityTime(std::string_view text);
// First six characters, "...", last four; short text is returned unchanged.
std::string shortActivityHash(std::string_view hash);

// Relative text of an ISO time against now: "Recently" (unparseable),
// "Just now", "{m}m ago", "{h}h ago", "Yesterday", "{d}d ago", else the
// short month and day ("Mar 5") in local time.
std::string formatActivityTimestamp(std::string_view time,
                                    std::optional<TimePoint> now = std::nullopt);

// Fills what the entry lacks (occurredAt = now, id = "{hash, else type}-
// {occurredAt}", chainId and accountAddress from the key, displayHash from the
// hash), sets timestamp, stores it in front of the log and returns it.
ActivityItem recordWalletActivity(const WalletAccountKey& key, ActivityItem entry);
// Valid stored entries, newest first, with fresh relative timestamps. A log
// whose stored text is not a JSON list reads as empty.
std::vector<ActivityItem> readWalletActivity(const WalletAccountKey& key,
                                             std::optional<TimePoint> now = std::nullopt);
// Keeps the first entry per key (lower-case hash, else id), sorts newest
// first, keeps 40 and stores.
void writeWalletActivity(const WalletAccountKey& key, const std::vector<ActivityItem>& entries);
void clearWalletActivity(const WalletAccountKey& key);

// What settling a tracked transaction does to its log entry: the state the
// pending list reached ("success", "failed", "dropped", "replaced") becomes
// the entry's status and badge; "pending" (its block was reorganised away)
// and "rebroadcast" (badge and label "Rebroadcast") make it pending again.
// Entries of other hashes stay as they are.
void applySettledState(ActivityItem& item, const std::string& state);
// Applies each (hash, state) to the stored log entry with that hash (ignoring
// case); returns whether any entry changed (then stored).
bool settleWalletActivity(const WalletAccountKey& key,
                          const std::vector<std::pair<std::string, std::string>>& settled);

// The feed: local entries keyed by hash (else id); an indexed entry with the
// same key overlays the local one (source "merged", labels joined); newest
// first, at most 40. An entry the wallet recorded keeps its own type, title,
// detail, asset and amount: the indexer sees only the outer call into the
// smart account (no value, no token), not what the wallet sent.
std::vector<ActivityItem> mergeWalletActivity(const std::vector<ActivityItem>& local,
                                              const std::vector<ActivityItem>& indexed);

// Entries for the indexer's answer {indexedAt, transactions, events}: one per
// transaction, then one per event. A null answer gives none.
std::vector<ActivityItem> indexedActivityItems(const WalletAccountKey& key,
                                               const common::Json& answer,
                                               std::optional<TimePoint> now = std::nullopt);
std::vector<ActivityItem> indexedActivityItems(
    const WalletAccountKey& key, const std::optional<chain::TaloxenAccountActivity>& answer,
    std::optional<TimePoint> now = std::nullopt);

// A token transfer event (ERC-20 / ERC-721 Transfer, ERC-1155 TransferSingle
// or TransferBatch) as the indexer reports it: {topics, data, contract}.
struct TokenMovement {
  bool token = false;    // false: not a transfer event, or malformed
  std::string from, to;  // lower-case addresses
  bool nonZero = false;  // an amount above zero, or an ERC-721 item
  std::string contract;
};
TokenMovement tokenMovementOf(const common::Json& event);

// The network's system contracts and precompiles (the account factories
// included): never a person the account paid.
bool isSystemAddress(std::string_view address);

// The distinct addresses the account itself paid, newest first (checksum
// form): the `to` of the feed's sends that the wallet recorded or the
// indexer saw leave the account, never the account itself nor a system
// contract. `limit` 0 means all of them.
std::vector<std::string> paidRecipients(const std::vector<ActivityItem>& feed,
                                        std::string_view account, std::size_t limit = 0);

}  // namespace taloxen::wallet
