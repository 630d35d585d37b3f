#include "core/wallet/pending_transactions.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/common/ascii_case.h"
#include "core/common/wallet_change.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::wallet {

namespace {

using common::Json;
using common::OrderedJson;

// Serialises every read-modify-write of the pending-list keys. Status reads
// from the node happen outside it.
std::mutex& pendingStoreMutex() {
  static std::mutex mutex;
  return mutex;
}

// Text fields tolerate numbers written by older records.
std::string fieldText(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
  return {};
}

std::optional<std::string> optionalFieldText(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  std::string text = fieldText(object, name);
  if (text.empty() && !it->is_string()) return std::nullopt;
  return text;
}

std::vector<PendingTransaction> readStoredList(const std::string& storeKey) {
  auto stored = store::localStore().getItem(storeKey);
  if (!stored) return {};
  Json parsed = Json::parse(*stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<PendingTransaction> entries;
  for (const auto& value : parsed) {
    if (auto entry = pendingTransactionFromJson(value)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::int64_t submittedMillis(const PendingTransaction& entry) {
  auto time = parseActivityTime(entry.submittedAt);
  if (!time) return std::numeric_limits<std::int64_t>::min();
  return std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
}

// Sorted newest submittedAt first, cut to the limit.
void storeList(const std::string& storeKey, std::vector<PendingTransaction> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PendingTransaction& a, const PendingTransaction& b) {
                     return submittedMillis(a) > submittedMillis(b);
                   });
  if (entries.size() > PENDING_LIST_LIMIT) entries.resize(PENDING_LIST_LIMIT);
  OrderedJson list = OrderedJson::array();
  for (const auto& entry : entries) list.push_back(pendingTransactionToJson(entry));
  store::localStore().setItem(storeKey, common::jsonStringify(list));
}

// The node's view of one hash. Unlike a quiet read, a node that cannot be
// asked fails here: an unreachable node says nothing about whether a
// transaction was dropped.
chain::TaloxenTransactionStatus readStatusStrictly(const std::string& hash,
                                                   const chain::ChainOptions& endpoints) {
  std::string rpcUrl = chain::resolveRpcUrl(endpoints);
  Json params = Json::array({hash});
  Json receipt = chain::chainRequest(rpcUrl, "eth_getTransactionReceipt", params);
  if (receipt.is_object() && receipt.contains("blockNumber") && !receipt["blockNumber"].is_null()) {
    const Json& code = receipt["status"];
    bool success = !receipt.contains("status") || code.is_null() ||
                   (code.is_string() && common::asciiLowerCase(code.get<std::string>()) == "0x1");
    chain::TaloxenTransactionStatus status{success ? "success" : "failed", {}, {}, {}};
    try {
      status.blockNumber =
          protocol::quantityToBigInt(protocol::quantityInputFromJson(receipt["blockNumber"])).str();
    } catch (const std::exception&) {
      status.blockNumber.reset();
    }
    return status;
  }
  Json transaction = chain::chainRequest(rpcUrl, "eth_getTransactionByHash", params);
  return {transaction.is_null() ? "dropped" : "pending", {}, {}, {}};
}

bool isIncluded(const std::string& state) {
  return state == "success" || state == "failed";
}

}  // namespace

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
  if (entry.confirmedBlock) json["confirmedBlock"] = *entry.confirmedBlock;
  if (entry.replaces) json["replaces"] = *entry.replaces;
  return json;
}

std::optional<PendingTransaction> pendingTransactionFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto hash = value.find("hash");
  if (hash == value.end() || !hash->is_string()) return std::nullopt;
  PendingTransaction entry;
  entry.hash = hash->get<std::string>();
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
  entry.state = fieldText(value, "state");
  entry.confirmedBlock = optionalFieldText(value, "confirmedBlock");
  entry.replaces = optionalFieldText(value, "replaces");
  return entry;
}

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
  std::map<std::string, chain::TaloxenTransactionStatus> statuses;
  bool anyPending = false;
  for (const auto& entry : snapshot) {
    if (entry.state != "pending") continue;
    anyPending = true;
    try {
      auto status = readStatusStrictly(entry.hash, endpoints);
      if (status.state != "pending")
        statuses.emplace(common::asciiLowerCase(entry.hash), std::move(status));
    } catch (const std::exception&) {
      // A failed read leaves the entry pending for the next refresh.
    }
  }
  if (!anyPending) return false;
  if (statuses.empty()) return false;

  TimePoint at = now ? *now : std::chrono::system_clock::now();
  bool changed = false;
  std::vector<std::pair<std::string, std::string>> settled;
  {
    std::lock_guard lock(pendingStoreMutex());
    // Re-read so that entries added or settled meanwhile are not lost.
    std::vector<PendingTransaction> entries = readStoredList(storeKey);
    std::set<std::string> pendingBefore;
    for (const auto& entry : entries) {
      if (entry.state == "pending") pendingBefore.insert(common::asciiLowerCase(entry.hash));
    }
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
    for (std::size_t i = 0; i < entries.size(); ++i) {
      PendingTransaction& entry = entries[i];
      if (entry.state != "pending") continue;
      auto found = statuses.find(common::asciiLowerCase(entry.hash));
      if (found == statuses.end()) continue;
      const auto& status = found->second;
      if (isIncluded(status.state)) {
        entry.state = status.state;
        entry.confirmedBlock = status.blockNumber;
        changed = true;
        if (!entry.nativeTransactionNonce.empty()) {
          for (std::size_t j = 0; j < entries.size(); ++j) {
            if (j != i && entries[j].nativeTransactionNonce == entry.nativeTransactionNonce &&
                entries[j].state == "pending") {
              entries[j].state = "replaced";
            }
          }
        }
        continue;
      }
      // Unknown to the node. Replaced only when a sibling at the same native
      // nonce was included; dropped only after the grace period and when no
      // sibling can still be included (a pending sibling settles it later).
      if (siblings(i, [](const PendingTransaction& other) { return isIncluded(other.state); })) {
        entry.state = "replaced";
        changed = true;
        continue;
      }
      auto submitted = parseActivityTime(entry.submittedAt);
      if (submitted && at - *submitted < PENDING_DROP_GRACE) continue;
      if (siblings(i, [](const PendingTransaction& other) { return other.state == "pending"; })) {
        continue;
      }
      entry.state = "dropped";
      changed = true;
    }
    if (changed) {
      for (const auto& entry : entries) {
        if (entry.state != "pending" && pendingBefore.count(common::asciiLowerCase(entry.hash))) {
          settled.emplace_back(entry.hash, entry.state);
        }
      }
      storeList(storeKey, std::move(entries));
    }
  }
  if (changed) {
    // The activity feed shows what the list now knows: the final state of
    // each settled transaction, not "Pending" forever.
    try {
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
    Json merged = Json::parse(pendingTransactionToJson(entry).dump());
    if (changes.is_object()) {
      for (const auto& [name, value] : changes.items()) {
        // The hash is the entry's identity.
        if (name != "hash") merged[name] = value;
      }
    }
    if (auto updated = pendingTransactionFromJson(merged)) entry = std::move(*updated);
    storeList(storeKey, std::move(entries));
    return true;
  }
  return false;
}

}  // namespace taloxen::wallet
