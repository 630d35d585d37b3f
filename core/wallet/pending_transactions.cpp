/*
 * Keeps a stored JSON list of submitted transactions for each chain and account and brings its
 * entries in line with what a node reports. Each change reads the whole list, alters it, sorts and
 * cuts it, and writes it back under one process-wide mutex. The status refresh has three phases: a
 * snapshot under the lock, node requests without it, then a fresh read under the lock to which the
 * collected answers are applied by hash. The activity log and the wallet-change announcement
 * follow once the lock is released.
 */
#include "core/wallet/pending_transactions.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/common/ascii_case.h"
#include "core/common/wallet_change.h"
#include "core/protocol/encoding.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::wallet {

namespace {

using common::Json;
using common::OrderedJson;
using protocol::BigInt;

// Serialises every read-modify-write of the pending-list keys. Status reads
// from the node happen outside it.
std::mutex& pendingStoreMutex() {
  // The mutex is not recursive. Code that holds it works through readStoredList and storeList,
  // which take no lock themselves, and must not call a public function that locks it again.
  static std::mutex mutex;
  return mutex;
}

// Text fields tolerate numbers written by older records.
std::string fieldText(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // An integer becomes its decimal text, so 7 reads as "7". Fractions, booleans and null fall
  // through to empty text.
  if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
  return {};
}

// Absent, null and unusable values such as true give nothing, while a stored empty string stays a
// present, empty value.
std::optional<std::string> optionalFieldText(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  std::string text = fieldText(object, name);
  if (text.empty() && !it->is_string()) return std::nullopt;
  return text;
}

// Takes no lock, so the caller must hold pendingStoreMutex. Elements that are not valid entries
// are skipped, and the next storeList writes the list back without them.
std::vector<PendingTransaction> readStoredList(const std::string& storeKey) {
  auto stored = store::localStore().getItem(storeKey);
  if (!stored) return {};
  // The last argument turns parse exceptions off: malformed text comes back as a discarded value,
  // which the next line reads as an empty list.
  Json parsed = Json::parse(*stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<PendingTransaction> entries;
  for (const auto& value : parsed) {
    if (auto entry = pendingTransactionFromJson(value)) entries.push_back(std::move(*entry));
  }
  return entries;
}

// An unreadable time sorts as the oldest possible one, so such entries go to the end of the list
// and are the first to be cut.
std::int64_t submittedMillis(const PendingTransaction& entry) {
  auto time = parseActivityTime(entry.submittedAt);
  if (!time) return std::numeric_limits<std::int64_t>::min();
  return std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
}

// Sorted newest submittedAt first, cut to the limit.
void storeList(const std::string& storeKey, std::vector<PendingTransaction> entries) {
  // The sort is stable so that entries with equal times keep their order: one that
  // addPendingTransaction has just put in front stays ahead of an older entry with the same
  // submittedAt.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PendingTransaction& a, const PendingTransaction& b) {
                     return submittedMillis(a) > submittedMillis(b);
                   });
  if (entries.size() > PENDING_LIST_LIMIT) entries.resize(PENDING_LIST_LIMIT);
  OrderedJson list = OrderedJson::array();
  for (const auto& entry : entries) list.push_back(pendingTransactionToJson(entry));
  store::localStore().setItem(storeKey, common::jsonStringify(list));
}

// What the node says about one hash: included (with its block), known, or
// unknown ("dropped").
struct NodeView {
  // "dropped" here means only that the node returned no transaction for the hash. Whether the
  // entry itself becomes dropped is decided later from its siblings and the grace period.
  std::string state;  // "success", "failed", "pending", "dropped"
  std::optional<std::string> blockNumber;
  std::optional<std::string> blockHash;
  bool rebroadcast = false;  // unknown, and the kept bytes were taken again
};

// Gives the number as text that refreshPendingStatuses can turn back into a BigInt. A malformed
// quantity gives nothing instead of failing the whole status read.
std::optional<std::string> quantityText(const Json& value) {
  try {
    return protocol::quantityToBigInt(protocol::quantityInputFromJson(value)).str();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The node's view of one hash. Unlike a quiet read, a node that cannot be
// asked fails here: an unreachable node says nothing about whether a
// transaction was dropped.
NodeView readNodeView(const std::string& hash, const std::string& rpcUrl) {
  Json params = Json::array({hash});
  // The receipt is asked for first because it alone tells the outcome. Without a block number in
  // it, the second request only separates a transaction the node still holds from one it does not
  // know.
  Json receipt = chain::chainRequest(rpcUrl, "eth_getTransactionReceipt", params);
  if (receipt.is_object() && receipt.contains("blockNumber") && !receipt["blockNumber"].is_null()) {
    // The receipt is not const, so this lookup adds a null status when the member is missing. The
    // null test below therefore covers both cases, and both count as success.
    const Json& code = receipt["status"];
    bool success = !receipt.contains("status") || code.is_null() ||
                   (code.is_string() && common::asciiLowerCase(code.get<std::string>()) == "0x1");
    NodeView view{success ? "success" : "failed", quantityText(receipt["blockNumber"]), {}, false};
    if (auto it = receipt.find("blockHash"); it != receipt.end() && it->is_string()) {
      // Lower case, because the refresh compares block hashes with plain equality and a difference
      // in letter case would look like a move to another block.
      view.blockHash = common::asciiLowerCase(it->get<std::string>());
    }
    return view;
  }
  Json transaction = chain::chainRequest(rpcUrl, "eth_getTransactionByHash", params);
  return {transaction.is_null() ? "dropped" : "pending", {}, {}, false};
}

// A failed transaction is in a block too and has used up its nonce, so for siblings and
// reorganisations it counts the same as a successful one.
bool isIncluded(const std::string& state) {
  return state == "success" || state == "failed";
}

}  // namespace

// The address is lowered so that differently cased spellings of one account share a list. A key
// without an account uses an empty address part.
std::string pendingStorageKey(const WalletAccountKey& key) {
  return store::chainAddressKey(
      store::PENDING_KEY_PREFIX, key.chainId,
      key.accountAddress ? common::asciiLowerCase(*key.accountAddress) : "");
}

OrderedJson pendingTransactionToJson(const PendingTransaction& entry) {
  OrderedJson json;
  json["hash"] = entry.hash;
  json["chainId"] = entry.chainId;
  json["accountAddress"] = entry.accountAddress;
  json["kind"] = entry.kind;
  json["title"] = entry.title;
  json["target"] = entry.target;
  json["valueWei"] = entry.valueWei;
  json["data"] = entry.data;
  json["accountNonce"] = entry.accountNonce;
  json["signature"] = entry.signature;
  json["nativeTransactionNonce"] = entry.nativeTransactionNonce;
  json["gasTipCap"] = entry.gasTipCap;
  json["gasFeeCap"] = entry.gasFeeCap;
  json["gas"] = entry.gas;
  json["submittedAt"] = entry.submittedAt;
  json["state"] = entry.state;
  // Optional members are written only when set, so that reading the record back with
  // optionalFieldText keeps unset apart from empty.
  if (entry.confirmedBlock) json["confirmedBlock"] = *entry.confirmedBlock;
  if (entry.replaces) json["replaces"] = *entry.replaces;
  if (entry.confirmedBlockHash) json["confirmedBlockHash"] = *entry.confirmedBlockHash;
  if (entry.rawTransaction) json["rawTransaction"] = *entry.rawTransaction;
  if (entry.rebroadcasts) json["rebroadcasts"] = *entry.rebroadcasts;
  return json;
}

std::optional<PendingTransaction> pendingTransactionFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto hash = value.find("hash");
  if (hash == value.end() || !hash->is_string()) return std::nullopt;
  PendingTransaction entry;
  entry.hash = hash->get<std::string>();
  // Parsed text yields unsigned numbers, while a value built in memory may be signed, so both are
  // taken. A negative or non-integer chain id leaves the default 0.
  if (auto it = value.find("chainId"); it != value.end()) {
    if (it->is_number_unsigned()) {
      entry.chainId = it->get<ChainId>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      entry.chainId = static_cast<ChainId>(it->get<std::int64_t>());
    }
  }
  entry.accountAddress = fieldText(value, "accountAddress");
  entry.kind = fieldText(value, "kind");
  entry.title = fieldText(value, "title");
  entry.target = fieldText(value, "target");
  entry.valueWei = fieldText(value, "valueWei");
  entry.data = fieldText(value, "data");
  entry.accountNonce = fieldText(value, "accountNonce");
  entry.signature = fieldText(value, "signature");
  entry.nativeTransactionNonce = fieldText(value, "nativeTransactionNonce");
  entry.gasTipCap = fieldText(value, "gasTipCap");
  entry.gasFeeCap = fieldText(value, "gasFeeCap");
  entry.gas = fieldText(value, "gas");
  entry.submittedAt = fieldText(value, "submittedAt");
  // The struct's default of "pending" serves entries built in code. Here the state is whatever the
  // record holds, and empty text when it holds none.
  entry.state = fieldText(value, "state");
  entry.confirmedBlock = optionalFieldText(value, "confirmedBlock");
  entry.replaces = optionalFieldText(value, "replaces");
  entry.confirmedBlockHash = optionalFieldText(value, "confirmedBlockHash");
  entry.rawTransaction = optionalFieldText(value, "rawTransaction");
  entry.rebroadcasts = optionalFieldText(value, "rebroadcasts");
  return entry;
}

// The inner block releases the lock before the announcement. A listener that reads the list on
// this thread would otherwise wait for a mutex its own caller holds.
void addPendingTransaction(const WalletAccountKey& key, const PendingTransaction& entry) {
  {
    std::string storeKey = pendingStorageKey(key);
    std::lock_guard lock(pendingStoreMutex());
    std::vector<PendingTransaction> entries = readStoredList(storeKey);
    std::string hash = common::asciiLowerCase(entry.hash);
    std::erase_if(entries, [&hash](const PendingTransaction& stored) {
      return common::asciiLowerCase(stored.hash) == hash;
    });
    entries.insert(entries.begin(), entry);
    storeList(storeKey, std::move(entries));
  }
  common::emitWalletChange();
}

std::vector<PendingTransaction> listPendingTransactions(const WalletAccountKey& key) {
  std::lock_guard lock(pendingStoreMutex());
  return readStoredList(pendingStorageKey(key));
}

// Age is measured from submission, not from settlement. A successful entry submitted at 12:00:00
// is still listed at 12:09:59 and gone at 12:10:00. A settled entry with an unreadable time is
// left out, but a pending one stays in whatever its time.
std::vector<PendingTransaction> openPendingTransactions(
    const std::vector<PendingTransaction>& entries, std::optional<TimePoint> now) {
  TimePoint at = now ? *now : std::chrono::system_clock::now();
  std::vector<PendingTransaction> open;
  for (const auto& entry : entries) {
    if (entry.state == "pending") {
      open.push_back(entry);
      continue;
    }
    auto submitted = parseActivityTime(entry.submittedAt);
    if (submitted && at - *submitted < PENDING_OPEN_WINDOW) open.push_back(entry);
  }
  return open;
}

// Returns false without writing when no endpoint resolves, when no entry needs checking, or when
// the node has nothing new to say. The `now` argument affects only the grace period before an
// entry is dropped.
bool refreshPendingStatuses(const WalletAccountKey& key, const chain::ChainOptions& endpoints,
                            std::optional<TimePoint> now) {
  std::string storeKey = pendingStorageKey(key);
  std::vector<PendingTransaction> snapshot;
  {
    std::lock_guard lock(pendingStoreMutex());
    snapshot = readStoredList(storeKey);
  }
  // Node reads run without the lock so recording and adding are never held
  // up by a slow node.
  std::string rpcUrl;
  try {
    rpcUrl = chain::resolveRpcUrl(endpoints);
  } catch (const std::exception&) {
    return false;
  }
  // The head is read once, and only when an included entry may still be
  // taken out of its block.
  std::optional<BigInt> head;
  bool headRead = false;
  // Decides whether a settled entry is read again. Dropped and replaced entries never are, so
  // those states are final for the refresh.
  auto watched = [&](const PendingTransaction& entry) {
    // An entry recorded as included at submission has no block hash yet:
    // the first read records it.
    if (!isIncluded(entry.state) || !entry.confirmedBlock) return false;
    if (!headRead) {
      // Set before the request, so a node that fails here is not asked again for each entry.
      // Without a head, included entries are left alone in this pass.
      headRead = true;
      try {
        head = protocol::quantityToBigInt(
            protocol::quantityInputFromJson(chain::chainRequest(rpcUrl, "eth_blockNumber")));
      } catch (const std::exception&) {
        head.reset();
      }
    }
    if (!head) return false;
    try {
      BigInt block(*entry.confirmedBlock);
      // With a depth of 64, an entry in block 100 is watched while the head is at most 163, as 164
      // > 163. At head 164 it is taken as settled for good.
      return block + BigInt(REORG_WATCH_DEPTH) > *head;
    } catch (const std::exception&) {
      return false;
    }
  };
  // The account's next free nonce (mined and queued), read once: kept bytes
  // go out again only while no other transaction holds their nonce, on chain
  // or in the node's mempool.
  std::map<std::string, std::optional<BigInt>> nextNonces;
  // With a next nonce of 7, an entry at nonce 7 may go out again. With 8, some transaction already
  // holds nonce 7 and the answer is no. A missing field, unreadable number or failed request also
  // means no.
  auto nonceFree = [&](const PendingTransaction& entry) {
    if (entry.nativeTransactionNonce.empty() || entry.accountAddress.empty()) return false;
    std::string account = common::asciiLowerCase(entry.accountAddress);
    // The entry is created empty before the request. A failed request leaves it empty, so later
    // entries of the same account get "no" without asking the node again.
    auto [it, fresh] = nextNonces.try_emplace(account);
    if (fresh) {
      try {
        it->second = protocol::quantityToBigInt(protocol::quantityInputFromJson(chain::chainRequest(
            rpcUrl, "eth_getTransactionCount", Json::array({entry.accountAddress, "pending"}))));
      } catch (const std::exception&) {
        it->second.reset();
      }
    }
    try {
      return it->second && *it->second <= BigInt(entry.nativeTransactionNonce);
    } catch (const std::exception&) {
      return false;
    }
  };
  std::map<std::string, NodeView> views;
  bool anyChecked = false;
  for (const auto& entry : snapshot) {
    if (entry.state != "pending" && !watched(entry)) continue;
    anyChecked = true;
    try {
      NodeView view = readNodeView(entry.hash, rpcUrl);
      // nonceFree stands last because it may cost a node request, which is spent only on an
      // unknown transaction whose bytes were kept.
      if (view.state == "dropped" && entry.rawTransaction && !entry.rawTransaction->empty() &&
          nonceFree(entry)) {
        try {
          Json sent = chain::chainRequest(rpcUrl, "taloxen_sendRawPQTransaction",
                                          Json::array({*entry.rawTransaction}),
                                          chain::submissionHttpOptions());
          // The bytes count as taken only when the node answers with this entry's own hash. Any
          // other answer leaves the view at "dropped".
          if (sent.is_string() &&
              common::equalsIgnoringAsciiCase(sent.get<std::string>(), entry.hash)) {
            view.state = "pending";
            view.rebroadcast = true;
          }
        } catch (const std::exception&) {
          // Refused (funds, nonce) or unreachable: the entry goes on as
          // unknown, and the next refresh tries again.
        }
      }
      // A pending entry that the node still reports as pending brings no news and is not kept. For
      // an entry recorded as included, "pending" is news: its block is gone.
      if (view.state != "pending" || view.rebroadcast || entry.state != "pending") {
        views.emplace(common::asciiLowerCase(entry.hash), std::move(view));
      }
    } catch (const std::exception&) {
      // A failed read leaves the entry as it is for the next refresh.
    }
  }
  if (!anyChecked || views.empty()) return false;

  TimePoint at = now ? *now : std::chrono::system_clock::now();
  bool changed = false;
  // Activity follows each entry: the final state, back to "pending", or
  // "rebroadcast".
  std::vector<std::pair<std::string, std::string>> settled;
  {
    std::lock_guard lock(pendingStoreMutex());
    // Re-read so that entries added or settled meanwhile are not lost.
    std::vector<PendingTransaction> entries = readStoredList(storeKey);
    // Looks for another entry at the same native nonce. The list belongs to one chain and account,
    // so such entries compete and at most one can be included. It reads the live list and so sees
    // states set earlier in this loop.
    auto siblings = [&entries](std::size_t self, auto&& predicate) {
      const std::string& nonce = entries[self].nativeTransactionNonce;
      if (nonce.empty()) return false;
      for (std::size_t j = 0; j < entries.size(); ++j) {
        if (j != self && entries[j].nativeTransactionNonce == nonce && predicate(entries[j])) {
          return true;
        }
      }
      return false;
    };
    // A missing or unreadable count starts from zero: unset becomes "1" and "2" becomes "3".
    auto countRebroadcast = [](PendingTransaction& entry) {
      std::uint64_t count = 0;
      try {
        if (entry.rebroadcasts) count = std::stoull(*entry.rebroadcasts);
      } catch (const std::exception&) {
        count = 0;
      }
      entry.rebroadcasts = std::to_string(count + 1);
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
      PendingTransaction& entry = entries[i];
      // Views are matched by hash because positions may have shifted since the snapshot. From here
      // on the freshly read state decides, and a view whose entry was removed meanwhile is not
      // used.
      auto found = views.find(common::asciiLowerCase(entry.hash));
      if (found == views.end()) continue;
      const NodeView& view = found->second;
      if (isIncluded(entry.state)) {
        if (isIncluded(view.state)) {
          // Still included, perhaps in another block after a reorganisation.
          if (view.state == entry.state && view.blockHash == entry.confirmedBlockHash) continue;
          // Only a changed outcome goes to the activity log. A move to another block with the same
          // outcome just updates the block fields.
          if (view.state != entry.state) settled.emplace_back(entry.hash, view.state);
          entry.state = view.state;
          entry.confirmedBlock = view.blockNumber;
          entry.confirmedBlockHash = view.blockHash;
          changed = true;
          continue;
        }
        // Its block is gone: pending again until the chain says otherwise.
        entry.state = "pending";
        entry.confirmedBlock.reset();
        entry.confirmedBlockHash.reset();
        changed = true;
        if (view.rebroadcast) {
          countRebroadcast(entry);
          settled.emplace_back(entry.hash, "rebroadcast");
        } else {
          settled.emplace_back(entry.hash, "pending");
        }
        continue;
      }
      // Skips entries settled since the snapshot, including those an included sibling marked
      // "replaced" earlier in this same loop.
      if (entry.state != "pending") continue;
      if (isIncluded(view.state)) {
        entry.state = view.state;
        entry.confirmedBlock = view.blockNumber;
        entry.confirmedBlockHash = view.blockHash;
        changed = true;
        settled.emplace_back(entry.hash, entry.state);
        // A nonce can be used once, so inclusion rules out the other pending entries that share
        // it. If a speed-up at nonce 7 succeeds, the original at nonce 7 becomes "replaced" in the
        // same pass, even when it has no view of its own.
        if (!entry.nativeTransactionNonce.empty()) {
          for (std::size_t j = 0; j < entries.size(); ++j) {
            if (j != i && entries[j].nativeTransactionNonce == entry.nativeTransactionNonce &&
                entries[j].state == "pending") {
              entries[j].state = "replaced";
              settled.emplace_back(entries[j].hash, "replaced");
            }
          }
        }
        continue;
      }
      // The entry stays pending with its first submittedAt; only the count changes, which is
      // enough to store the list and announce it.
      if (view.rebroadcast) {
        countRebroadcast(entry);
        changed = true;
        settled.emplace_back(entry.hash, "rebroadcast");
        continue;
      }
      // Such a view exists only when the snapshot had the entry as included and it has since been
      // set back to pending, so there is nothing left to do.
      if (view.state == "pending") continue;
      // Unknown to the node. Replaced only when a sibling at the same native
      // nonce was included; dropped only after the grace period and when no
      // sibling can still be included (a pending sibling settles it later).
      if (siblings(i, [](const PendingTransaction& other) { return isIncluded(other.state); })) {
        entry.state = "replaced";
        changed = true;
        settled.emplace_back(entry.hash, entry.state);
        continue;
      }
      auto submitted = parseActivityTime(entry.submittedAt);
      // An entry submitted at 12:00:00 and unknown at 12:01:59 stays pending; from 12:02:00 it can
      // be dropped. An unreadable submission time gives no grace.
      if (submitted && at - *submitted < PENDING_DROP_GRACE) continue;
      if (siblings(i, [](const PendingTransaction& other) { return other.state == "pending"; })) {
        continue;
      }
      entry.state = "dropped";
      changed = true;
      settled.emplace_back(entry.hash, entry.state);
    }
    if (changed) storeList(storeKey, std::move(entries));
  }
  if (changed) {
    // The activity feed shows what the list now knows: the final state of
    // each settled transaction, not "Pending" forever.
    try {
      // Runs after the lock is released. The settled list can be empty here, when an entry only
      // moved to another block.
      settleWalletActivity(key, settled);
    } catch (const std::exception&) {
      // The list is settled either way; the log follows on the next change.
    }
    common::emitWalletChange();
  }
  return changed;
}

void removePendingTransaction(const WalletAccountKey& key, std::string_view hash) {
  {
    std::string storeKey = pendingStorageKey(key);
    std::lock_guard lock(pendingStoreMutex());
    std::vector<PendingTransaction> entries = readStoredList(storeKey);
    std::string wanted = common::asciiLowerCase(hash);
    std::erase_if(entries, [&wanted](const PendingTransaction& stored) {
      return common::asciiLowerCase(stored.hash) == wanted;
    });
    // The list is written and the change announced even when no entry had that hash.
    storeList(storeKey, std::move(entries));
  }
  common::emitWalletChange();
}

bool updatePendingTransaction(const WalletAccountKey& key, std::string_view hash,
                              const Json& changes) {
  std::string storeKey = pendingStorageKey(key);
  std::lock_guard lock(pendingStoreMutex());
  std::vector<PendingTransaction> entries = readStoredList(storeKey);
  std::string wanted = common::asciiLowerCase(hash);
  for (auto& entry : entries) {
    if (common::asciiLowerCase(entry.hash) != wanted) continue;
    // The round trip through JSON lets `changes` overlay members by name and be read back with the
    // usual tolerance. A null clears an optional field such as confirmedBlock, and names the entry
    // does not know are lost.
    Json merged = Json::parse(pendingTransactionToJson(entry).dump());
    if (changes.is_object()) {
      for (const auto& [name, value] : changes.items()) {
        // The hash is the entry's identity.
        if (name != "hash") merged[name] = value;
      }
    }
    if (auto updated = pendingTransactionFromJson(merged)) entry = std::move(*updated);
    storeList(storeKey, std::move(entries));
    // The loop must end here: the list has been moved into storeList, so neither it nor the entry
    // reference may be used again.
    return true;
  }
  return false;
}

}  // namespace taloxen::wallet
