/*
 * Keeps the wallet's own activity log per network and account, and builds the feed from it and an
 * indexer's answer. Recording, settling and rewriting go through one read-modify-write path under
 * a shared mutex, which removes duplicates, sorts newest first and cuts to a limit. Indexer
 * transactions and events become the same kind of entry, with token movements read from event
 * topics to decide which foreign transactions concern the account. Merging joins both lists by
 * transaction hash, or by id where there is no hash, and lets the wallet's own record describe the
 * transfer.
 */
#include "core/wallet/activity_log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/chain/chain_text.h"
#include "core/chain/explorer_links.h"
#include "core/chain/network_registry.h"
#include "core/common/ascii_case.h"
#include "core/common/iso_time.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/protocol/encoding.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::wallet {

namespace {

using common::Json;
using common::OrderedJson;

// Serialises every read-modify-write of the activity log keys.
std::mutex& activityStoreMutex() {
  static std::mutex mutex;
  return mutex;
}

TimePoint nowOr(std::optional<TimePoint> now) {
  return now ? *now : std::chrono::system_clock::now();
}

// Unparseable times sort as the oldest.
std::int64_t sortTime(const std::string& iso) {
  auto time = parseActivityTime(iso);
  if (!time) return std::numeric_limits<std::int64_t>::min();
  return std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
}

// Parses each time once and sorts pairs of time and index, then moves the entries into place. The
// sort is stable, so entries with equal times keep their order and a newly recorded one, inserted
// at the front, stays ahead.
void sortNewestFirst(std::vector<ActivityItem>& items) {
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    order.emplace_back(sortTime(items[i].occurredAt), i);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ActivityItem> sorted;
  sorted.reserve(items.size());
  for (const auto& [time, index] : order) sorted.push_back(std::move(items[index]));
  items = std::move(sorted);
}

// The identity of an entry across the log and the feed: the transaction hash
// in lower case, else the id.
std::string entryKey(const ActivityItem& item) {
  if (item.hash && !item.hash->empty()) return common::asciiLowerCase(*item.hash);
  return item.id;
}

// A field of another type counts as missing, but an empty string is still a value; callers that
// need text test for empty themselves.
std::optional<std::string> optionalText(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text(const Json& object, const char* name) {
  return optionalText(object, name).value_or("");
}

// Accepts the number forms a JSON writer may use for a chain id, such as 5 or 5.0. Negative,
// fractional and oversized numbers give nothing.
std::optional<ChainId> chainIdNumber(const Json& value) {
  if (value.is_number_unsigned()) return value.get<ChainId>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= 0) return static_cast<ChainId>(number);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    // The range test comes first because converting an out-of-range double to an integer is
    // undefined; the cap lies just below 2^64. The round trip then rejects fractions: 1.5 becomes
    // 1, which is not equal to 1.5.
    if (number >= 0 && number < 1.8e19 &&
        number == static_cast<double>(static_cast<ChainId>(number))) {
      return static_cast<ChainId>(number);
    }
  }
  return std::nullopt;
}

std::vector<ActivityItem> readStoredActivity(const std::string& storeKey) {
  auto stored = store::localStore().getItem(storeKey);
  if (!stored) return {};
  // A corrupt log reads as empty rather than failing every snapshot load; the
  // next record replaces it.
  Json parsed = Json::parse(*stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<ActivityItem> items;
  for (const auto& value : parsed) {
    // An entry that lacks a required field is skipped on its own, so one bad entry does not hide
    // the others. The next store of the list leaves it out for good.
    if (auto item = activityItemFromJson(value)) items.push_back(std::move(*item));
  }
  return items;
}

// Callers hold activityStoreMutex from their read to this write, where there is a read.
void storeActivity(const std::string& storeKey, std::vector<ActivityItem> entries) {
  std::vector<ActivityItem> unique;
  std::unordered_map<std::string, bool> seen;
  for (auto& entry : entries) {
    // The first entry for a key wins, and this runs before the sort, so an entry placed at the
    // front replaces an older one with the same hash. Hashes 0xAB and 0xab count as the same.
    if (seen.emplace(entryKey(entry), true).second) unique.push_back(std::move(entry));
  }
  sortNewestFirst(unique);
  // Cut after sorting, so the oldest entries are the ones dropped.
  if (unique.size() > ACTIVITY_LOG_LIMIT) unique.resize(ACTIVITY_LOG_LIMIT);
  OrderedJson list = OrderedJson::array();
  for (const auto& entry : unique) list.push_back(activityItemToJson(entry));
  store::localStore().setItem(storeKey, common::jsonStringify(list));
}

// Reads exactly count digits, with no sign or space allowed. On failure, including a range that
// runs past the end, out is left unchanged.
bool parseDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

const std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The coin's symbol on the key's network (custom networks name their own).
std::string nativeSymbolOf(ChainId chainId) {
  try {
    if (auto definition = chain::getChainDefinition(chainId))
      return definition->nativeCurrency.symbol;
  } catch (const std::exception&) {
    // An unreadable custom-network list leaves the built-in symbol.
  }
  return "TLX";
}

// Empty when the key has no address; comparisons against it must rule that out first, or an empty
// address would match.
std::string accountLower(const WalletAccountKey& key) {
  return key.accountAddress ? common::asciiLowerCase(*key.accountAddress) : std::string();
}

// Token movements the indexer reports as events of a transaction: the
// standard transfer events, read from their topics and data.
const char* const TRANSFER_TOPIC =
    "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";
const char* const TRANSFER_SINGLE_TOPIC =
    "0xc3d58168c5ae7397731d063d5bbf3d657854427343f4c083240f7aacaa2d0f62";
const char* const TRANSFER_BATCH_TOPIC =
    "0x4a39dc06d4c0dbc64b70af90fd698a233a518aa5d07e595d983b8c0526c8f7fb";

// An address in a topic is padded on the left to 32 bytes: "0x" and 64 digits, 66 characters in
// all. The 24 padding digits fill positions 2 to 25, and the address starts at 26.
std::optional<std::string> topicAddress(const std::string& topic) {
  if (topic.size() != 66 || topic.compare(0, 2, "0x") != 0) return std::nullopt;
  // A non-zero digit in the padding means the topic is not an address. An all-zero topic gives
  // npos, which is not below 26, and so passes on to the next check.
  if (topic.find_first_not_of('0', 2) < 26) return std::nullopt;
  std::string address = "0x" + common::asciiLowerCase(topic.substr(26));
  if (!protocol::isValidEvmAddress(address)) return std::nullopt;
  return address;
}

// Whether any 32-byte word of the hex text from `firstWord` on is non-zero.
bool anyNonZeroWord(const std::string& data, std::size_t firstWord, std::size_t words) {
  for (std::size_t w = firstWord; w < firstWord + words; ++w) {
    // Each word takes 64 digits after the "0x", so word 0 starts at position 2 and word 1 at 66.
    // Data that ends inside a word stops the scan with false.
    std::size_t at = 2 + w * 64;
    if (at + 64 > data.size()) return false;
    // The search runs on to the end of the text, so a hit counts just when it lies inside this
    // word.
    if (data.find_first_not_of('0', at) < at + 64) return true;
  }
  return false;
}

// Reads one word as a small number. Zero stands both for a real zero and for a word that is cut
// off or too large. The data must already be checked as hex, since std::stoul throws on other
// text.
std::size_t wordValue(const std::string& data, std::size_t word) {
  std::size_t at = 2 + word * 64;
  if (at + 64 > data.size()) return 0;
  std::string tail = data.substr(at, 64);
  // Offsets and lengths beyond a few thousand are not a real batch.
  if (tail.find_first_not_of('0') < 58) return 0;
  // The first 58 digits are known to be zero here, so the last 6 hold the whole value, at most
  // 16777215, which std::stoul can take.
  return static_cast<std::size_t>(std::stoul(tail.substr(58), nullptr, 16));
}

}  // namespace

// Recognises a transfer event by its first topic and topic count. Other events come back with the
// token flag unset. A zero amount is still a token movement, with nonZero unset, so callers can
// tell a zero-value transfer from an event of another kind.
TokenMovement tokenMovementOf(const Json& event) {
  TokenMovement none;
  if (!event.is_object()) return none;
  auto topicsIt = event.find("topics");
  if (topicsIt == event.end() || !topicsIt->is_array() || topicsIt->empty()) return none;
  std::vector<std::string> topics;
  for (const auto& t : *topicsIt)
    topics.push_back(t.is_string() ? common::asciiLowerCase(t.get<std::string>()) : "");
  std::string data = common::asciiLowerCase(text(event, "data"));
  // Malformed data is treated as empty: amounts then read as zero, while the parties still come
  // from the topics.
  if (data.size() < 2 || data.compare(0, 2, "0x") != 0 ||
      data.find_first_not_of("0123456789abcdef", 2) != std::string::npos) {
    data = "0x";
  }
  TokenMovement move;
  std::size_t fromTopic = 1;
  // ERC-20 and ERC-721 share this signature. The token id of ERC-721 is indexed and adds a fourth
  // topic, so the count tells them apart.
  if (topics[0] == TRANSFER_TOPIC && topics.size() == 3) {
    move.nonZero = anyNonZeroWord(data, 0, 1);  // ERC-20: the amount
  } else if (topics[0] == TRANSFER_TOPIC && topics.size() == 4) {
    move.nonZero = true;  // ERC-721: one item moved
  } else if (topics[0] == TRANSFER_SINGLE_TOPIC && topics.size() == 4) {
    // ERC-1155 events put the operator in topic 1, so the sender and recipient are topics 2 and 3.
    fromTopic = 2;
    move.nonZero = anyNonZeroWord(data, 1, 1);  // (id, value)
  } else if (topics[0] == TRANSFER_BATCH_TOPIC && topics.size() == 4) {
    fromTopic = 2;
    // (uint256[] ids, uint256[] values): the values array's words.
    std::size_t valuesAt = wordValue(data, 1) / 32;
    // For a batch of one id, word 1 holds the offset 128, and 128 / 32 = 4 is the word with the
    // length of the values. It reads 1, so word 5 is the single value to test.
    std::size_t count = wordValue(data, valuesAt);
    move.nonZero = count > 0 && count <= 1024 && anyNonZeroWord(data, valuesAt + 1, count);
  } else {
    return none;
  }
  auto from = topicAddress(topics[fromTopic]);
  auto to = topicAddress(topics[fromTopic + 1]);
  // Without two readable parties the event is not treated as a token movement at all.
  if (!from || !to) return none;
  move.token = true;
  move.from = *from;
  move.to = *to;
  if (auto contract = optionalText(event, "contract")) move.contract = *contract;
  return move;
}

namespace {}  // namespace

// ---- Records ------------------------------------------------------------------

std::string activityStorageKey(const WalletAccountKey& key) {
  // The address is lowered so that checksummed and plain spellings share one log.
  return store::chainAddressKey(store::ACTIVITY_KEY_PREFIX, key.chainId, accountLower(key));
}

// Unset optional fields are omitted rather than written as null. The stored log is read back by
// activityItemFromJson, so a field added here must be read there, or it is lost on the next
// rewrite of the log.
OrderedJson activityItemToJson(const ActivityItem& item) {
  OrderedJson json;
  json["id"] = item.id;
  json["type"] = item.type;
  json["title"] = item.title;
  json["detail"] = item.detail;
  json["timestamp"] = item.timestamp;
  json["occurredAt"] = item.occurredAt;
  json["chainId"] = item.chainId;
  if (item.accountAddress) json["accountAddress"] = *item.accountAddress;
  json["source"] = item.source;
  auto put = [&json](const char* name, const std::optional<std::string>& value) {
    if (value) json[name] = *value;
  };
  put("direction", item.direction);
  put("badge", item.badge);
  put("hash", item.hash);
  put("displayHash", item.displayHash);
  put("explorerUrl", item.explorerUrl);
  if (item.labels) json["labels"] = *item.labels;
  put("from", item.from);
  put("to", item.to);
  put("asset", item.asset);
  put("amountLabel", item.amountLabel);
  put("fee", item.fee);
  put("security", item.security);
  put("status", item.status);
  if (item.blockNumber) json["blockNumber"] = *item.blockNumber;
  put("indexedAt", item.indexedAt);
  return json;
}

// Requires id, type, title, detail, occurredAt and a usable chain id, and gives nothing when one
// is missing or empty. The other fields may be absent.
std::optional<ActivityItem> activityItemFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ActivityItem item;
  item.id = text(value, "id");
  item.type = text(value, "type");
  item.title = text(value, "title");
  item.detail = text(value, "detail");
  item.occurredAt = text(value, "occurredAt");
  auto chainIt = value.find("chainId");
  std::optional<ChainId> chainId = chainIt == value.end() ? std::nullopt : chainIdNumber(*chainIt);
  if (item.id.empty() || item.type.empty() || item.title.empty() || item.detail.empty() ||
      item.occurredAt.empty() || !chainId) {
    return std::nullopt;
  }
  item.chainId = *chainId;
  item.timestamp = text(value, "timestamp");
  item.accountAddress = optionalText(value, "accountAddress");
  // An entry without a source counts as the wallet's own, which matters to mergeWalletActivity and
  // paidRecipients.
  item.source = optionalText(value, "source").value_or("local");
  item.direction = optionalText(value, "direction");
  item.badge = optionalText(value, "badge");
  item.hash = optionalText(value, "hash");
  item.displayHash = optionalText(value, "displayHash");
  item.explorerUrl = optionalText(value, "explorerUrl");
  if (auto it = value.find("labels"); it != value.end() && it->is_array()) {
    std::vector<std::string> labels;
    for (const auto& label : *it) {
      if (label.is_string()) labels.push_back(label.get<std::string>());
    }
    item.labels = std::move(labels);
  }
  item.from = optionalText(value, "from");
  item.to = optionalText(value, "to");
  item.asset = optionalText(value, "asset");
  item.amountLabel = optionalText(value, "amountLabel");
  item.fee = optionalText(value, "fee");
  item.security = optionalText(value, "security");
  item.status = optionalText(value, "status");
  // The block number keeps its JSON form, text or number, so it is written back as it came.
  if (auto it = value.find("blockNumber");
      it != value.end() && (it->is_string() || it->is_number())) {
    item.blockNumber = *it;
  }
  item.indexedAt = optionalText(value, "indexedAt");
  return item;
}

// ---- Times --------------------------------------------------------------------------

std::optional<TimePoint> parseActivityTime(std::string_view text) {
  // Accepts a date alone or a date and time with optional seconds, fraction and zone. Text after
  // these parts makes the whole time invalid, and so does a missing minute.
  int year = 0, month = 0, day = 0;
  if (text.size() < 10 || !parseDigits(text, 0, 4, year) || text[4] != '-' ||
      !parseDigits(text, 5, 2, month) || text[7] != '-' || !parseDigits(text, 8, 2, day)) {
    return std::nullopt;
  }
  // The day is not checked against the month. timegm and mktime carry the excess over, so
  // 2024-02-31 becomes 2 March.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // A date without a time is midnight UTC, unlike a date and time without a zone, which is local
  // time below.
  if (text.size() == 10) {
    time_t seconds = timegm(&tm);
    return std::chrono::system_clock::from_time_t(seconds);
  }
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  // The size test precedes the look at position 13, and the short-circuit keeps that index in
  // range.
  if (!parseDigits(text, 11, 2, hour) || text.size() < 16 || text[13] != ':' ||
      !parseDigits(text, 14, 2, minute)) {
    return std::nullopt;
  }
  std::size_t pos = 16;
  std::int64_t millis = 0;
  if (pos < text.size() && text[pos] == ':') {
    if (!parseDigits(text, pos + 1, 2, second)) return std::nullopt;
    pos += 3;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      std::size_t digits = 0;
      std::int64_t scale = 100;
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // The scale goes 100, 10, 1, so ".5" gives 500 ms and ".1234" gives 123 ms. Further digits
        // are consumed but not counted.
        if (digits < 3) millis += (text[pos] - '0') * scale;
        scale /= 10;
        ++digits;
        ++pos;
      }
      if (digits == 0) return std::nullopt;
    }
  }
  // Hour 24 is let through and carried into the next day by the conversion. A leap second of 60 is
  // rejected.
  if (hour > 24 || minute > 59 || second > 59) return std::nullopt;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  time_t seconds;
  if (pos == text.size()) {
    // No zone means local time; -1 lets mktime work out whether daylight saving applies on that
    // date.
    tm.tm_isdst = -1;
    seconds = mktime(&tm);
  } else if ((text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
    seconds = timegm(&tm);
  } else if (text[pos] == '+' || text[pos] == '-') {
    int offsetHours = 0, offsetMinutes = 0;
    if (!parseDigits(text, pos + 1, 2, offsetHours)) return std::nullopt;
    std::size_t next = pos + 3;
    if (next < text.size() && text[next] == ':') ++next;
    // The minutes must end the text, with or without a colon before them, as in +02:00 or +0200.
    if (!parseDigits(text, next, 2, offsetMinutes) || next + 2 != text.size()) {
      return std::nullopt;
    }
    int sign = text[pos] == '+' ? 1 : -1;
    // The offset is how far local time is ahead of UTC, so it is subtracted: 12:00+02:00 is 12:00
    // minus 7200 seconds, which is 10:00 UTC.
    seconds = timegm(&tm) - sign * (offsetHours * 3600 + offsetMinutes * 60);
  } else {
    return std::nullopt;
  }
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

// Shows the first 6 and last 4 characters, so a 66-character hash becomes 13 characters. Text of
// 10 or fewer is returned whole.
std::string shortActivityHash(std::string_view hash) {
  if (hash.size() <= 10) return std::string(hash);
  return std::string(hash.substr(0, 6)) + "..." + std::string(hash.substr(hash.size() - 4));
}

// Gives the age in words, rounded down at every step: 119 minutes read "1h ago". Yesterday means
// 24 to 48 hours ago rather than the previous calendar day, and from 7 days on the local month and
// day are shown.
std::string formatActivityTimestamp(std::string_view time, std::optional<TimePoint> now) {
  auto parsed = parseActivityTime(time);
  if (!parsed) return "Recently";
  auto elapsed = nowOr(now) - *parsed;
  // A time ahead of this clock, from a node or indexer whose clock runs fast, reads "Just now"
  // instead of a negative age.
  if (elapsed < TimePoint::duration::zero()) elapsed = TimePoint::duration::zero();
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(elapsed).count();
  if (minutes < 1) return "Just now";
  if (minutes < 60) return std::to_string(minutes) + "m ago";
  auto hours = minutes / 60;
  if (hours < 24) return std::to_string(hours) + "h ago";
  auto days = hours / 24;
  if (days == 1) return "Yesterday";
  if (days < 7) return std::to_string(days) + "d ago";
  std::time_t seconds = std::chrono::system_clock::to_time_t(*parsed);
  std::tm local{};
  localtime_r(&seconds, &local);
  return std::string(MONTHS[static_cast<std::size_t>(local.tm_mon)]) + " " +
         std::to_string(local.tm_mday);
}

// ---- The stored log ---------------------------------------------------------------

ActivityItem recordWalletActivity(const WalletAccountKey& key, ActivityItem entry) {
  // Fills in what the caller left out, stores the entry and returns it completed. The time must be
  // set first, as the id below and the timestamp are built from it.
  TimePoint now = std::chrono::system_clock::now();
  if (entry.occurredAt.empty()) entry.occurredAt = common::isoTimestamp(now);
  if (entry.id.empty()) {
    // With a time appended, two entries of the same type without a hash still get different ids
    // unless they share the timestamp.
    std::string base = entry.hash && !entry.hash->empty() ? *entry.hash : entry.type;
    entry.id = base + "-" + entry.occurredAt;
  }
  if (entry.chainId == 0) entry.chainId = key.chainId;
  if (!entry.accountAddress && key.accountAddress) entry.accountAddress = key.accountAddress;
  if (!entry.displayHash && entry.hash && !entry.hash->empty()) {
    entry.displayHash = shortActivityHash(*entry.hash);
  }
  entry.timestamp = formatActivityTimestamp(entry.occurredAt, now);

  std::string storeKey = activityStorageKey(key);
  // Held from the read to the write, so two threads recording at once cannot lose one of the
  // entries.
  std::lock_guard lock(activityStoreMutex());
  std::vector<ActivityItem> entries = readStoredActivity(storeKey);
  // At the front, because storeActivity keeps the first entry for a hash and so replaces the older
  // record.
  entries.insert(entries.begin(), entry);
  storeActivity(storeKey, std::move(entries));
  return entry;
}

// The stored timestamp text was right when it was written and goes stale, so it is worked out
// again for the given time. The lock covers just the read from the store.
std::vector<ActivityItem> readWalletActivity(const WalletAccountKey& key,
                                             std::optional<TimePoint> now) {
  std::vector<ActivityItem> items;
  {
    std::lock_guard lock(activityStoreMutex());
    items = readStoredActivity(activityStorageKey(key));
  }
  sortNewestFirst(items);
  TimePoint at = nowOr(now);
  for (auto& item : items) item.timestamp = formatActivityTimestamp(item.occurredAt, at);
  return items;
}

// Replaces the whole log with these entries, under the same rules for duplicates, order and length
// as a recorded entry.
void writeWalletActivity(const WalletAccountKey& key, const std::vector<ActivityItem>& entries) {
  std::lock_guard lock(activityStoreMutex());
  storeActivity(activityStorageKey(key), entries);
}

void clearWalletActivity(const WalletAccountKey& key) {
  std::lock_guard lock(activityStoreMutex());
  store::localStore().removeItem(activityStorageKey(key));
}

// Sets status and badge for a transaction's new state. A state not named here leaves the entry
// unchanged.
void applySettledState(ActivityItem& item, const std::string& state) {
  if (state == "success") {
    item.status = "success";
    // Just a missing or Pending badge is replaced, so one that says more, such as Rebroadcast,
    // survives success.
    if (!item.badge || *item.badge == "Pending") item.badge = "PQ Native";
  } else if (state == "failed") {
    item.status = "failed";
    item.badge = "Failed";
  } else if (state == "dropped") {
    item.status = "dropped";
    item.badge = "Dropped";
  } else if (state == "replaced") {
    item.status = "replaced";
    item.badge = "Replaced";
  } else if (state == "pending") {
    // Back from a block a reorganisation removed.
    item.status = "pending";
    item.badge = "Pending";
  } else if (state == "rebroadcast") {
    // The node had forgotten it; the same signed bytes were sent again.
    item.status = "pending";
    item.badge = "Rebroadcast";
    std::vector<std::string> labels = item.labels.value_or(std::vector<std::string>{});
    if (std::find(labels.begin(), labels.end(), "Rebroadcast") == labels.end()) {
      labels.push_back("Rebroadcast");
    }
    item.labels = std::move(labels);
  }
}

// Applies the new states to the logged entries by hash and returns whether a status or badge
// changed. Entries without a hash cannot be matched and are passed over. Settling the same state
// again writes nothing to the store.
bool settleWalletActivity(const WalletAccountKey& key,
                          const std::vector<std::pair<std::string, std::string>>& settled) {
  if (settled.empty()) return false;
  std::string storeKey = activityStorageKey(key);
  std::lock_guard lock(activityStoreMutex());
  std::vector<ActivityItem> entries = readStoredActivity(storeKey);
  bool changed = false;
  for (auto& entry : entries) {
    if (!entry.hash || entry.hash->empty()) continue;
    std::string hash = common::asciiLowerCase(*entry.hash);
    for (const auto& [settledHash, state] : settled) {
      if (common::asciiLowerCase(settledHash) != hash) continue;
      auto before = std::make_pair(entry.status, entry.badge);
      applySettledState(entry, state);
      // The earlier result is kept with or, so a later entry that stays the same does not hide a
      // change.
      changed = changed || before != std::make_pair(entry.status, entry.badge);
    }
  }
  if (changed) storeActivity(storeKey, std::move(entries));
  return changed;
}

// ---- Feed -------------------------------------------------------------------------------

std::vector<ActivityItem> mergeWalletActivity(const std::vector<ActivityItem>& local,
                                              const std::vector<ActivityItem>& indexed) {
  // Places the local entries first, then joins each indexed one to the entry with the same key or
  // adds it. The positions map leads from a key to an index in feed, so nothing may be sorted or
  // removed until both lists are in.
  std::vector<ActivityItem> feed;
  std::unordered_map<std::string, std::size_t> positions;
  auto insert = [&](const ActivityItem& item) {
    std::string key = entryKey(item);
    if (auto it = positions.find(key); it != positions.end()) {
      // A repeated key within the local list overwrites the earlier entry in its place, so here
      // the last one wins.
      feed[it->second] = item;
    } else {
      positions.emplace(key, feed.size());
      feed.push_back(item);
    }
  };
  for (const auto& item : local) insert(item);
  for (const auto& item : indexed) {
    auto it = positions.find(entryKey(item));
    if (it == positions.end()) {
      insert(item);
      continue;
    }
    // Works on a copy, so the entry in feed still holds the old labels when they are joined
    // further down.
    ActivityItem merged = feed[it->second];
    // An empty value from the indexer is no information and must not erase what is already there.
    auto overlay = [](std::string& target, const std::string& value) {
      if (!value.empty()) target = value;
    };
    auto overlayOptional = [](auto& target, const auto& value) {
      if (value) target = value;
    };
    // What the wallet itself recorded describes the transfer; the indexer's
    // view of the same hash adds when and how it ended. An indexed event
    // (a log of the transaction: a token transfer, a deployment) describes
    // part of a transaction already listed and only adds its labels.
    const bool recorded = merged.source != "indexer";
    if (item.type == "security" && merged.type != "security") {
      std::vector<std::string> labels = merged.labels.value_or(std::vector<std::string>{});
      for (const auto& label : item.labels.value_or(std::vector<std::string>{})) {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
      }
      // Just the labels are written back; the copy is thrown away, so the event's title, badge and
      // status do not reach the transaction's entry.
      feed[it->second].labels = std::move(labels);
      continue;
    }
    overlay(merged.id, item.id);
    if (!recorded) {
      overlay(merged.type, item.type);
      overlay(merged.title, item.title);
      overlay(merged.detail, item.detail);
    }
    // The indexer's time replaces the moment the wallet recorded the send, so the entry may move
    // when the feed is sorted.
    overlay(merged.timestamp, item.timestamp);
    overlay(merged.occurredAt, item.occurredAt);
    if (item.chainId != 0) merged.chainId = item.chainId;
    overlayOptional(merged.accountAddress, item.accountAddress);
    overlayOptional(merged.direction, item.direction);
    overlayOptional(merged.badge, item.badge);
    overlayOptional(merged.hash, item.hash);
    overlayOptional(merged.displayHash, item.displayHash);
    overlayOptional(merged.explorerUrl, item.explorerUrl);
    if (!recorded) {
      // A recorded send names the person paid; the indexer names the token
      // contract or the account itself that the outer call went to.
      overlayOptional(merged.from, item.from);
      overlayOptional(merged.to, item.to);
    }
    if (!recorded) {
      overlayOptional(merged.asset, item.asset);
      overlayOptional(merged.amountLabel, item.amountLabel);
    }
    overlayOptional(merged.fee, item.fee);
    overlayOptional(merged.security, item.security);
    overlayOptional(merged.status, item.status);
    overlayOptional(merged.blockNumber, item.blockNumber);
    overlayOptional(merged.indexedAt, item.indexedAt);
    // Since this is not "indexer", a further indexed entry for the same hash is treated like one
    // for a recorded transfer: it cannot replace the title, parties or amount.
    merged.source = "merged";
    std::vector<std::string> labels;
    const ActivityItem& existing = feed[it->second];
    // Existing labels come first and the indexer's new ones follow, each text once.
    for (const std::optional<std::vector<std::string>>* list : {&existing.labels, &item.labels}) {
      if (!*list) continue;
      for (const auto& label : **list) {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
          labels.push_back(label);
        }
      }
    }
    merged.labels = std::move(labels);
    feed[it->second] = std::move(merged);
  }
  sortNewestFirst(feed);
  // Cut after the sort, so the limit drops the oldest entries from either source.
  if (feed.size() > ACTIVITY_FEED_LIMIT) feed.resize(ACTIVITY_FEED_LIMIT);
  return feed;
}

// Builds feed entries from an indexer's answer in three passes: token movements of the account are
// gathered by transaction hash, transactions are then described with their help, and remaining
// events become security entries. An answer that is not an object gives an empty list, and
// unusable records are skipped one by one.
std::vector<ActivityItem> indexedActivityItems(const WalletAccountKey& key, const Json& answer,
                                               std::optional<TimePoint> now) {
  std::vector<ActivityItem> items;
  if (!answer.is_object()) return items;
  TimePoint at = nowOr(now);
  std::optional<std::string> indexedAt = optionalText(answer, "indexedAt");
  if (indexedAt && indexedAt->empty()) indexedAt.reset();
  // Falls back from the record's own time to the time of indexing and then to now, so that every
  // entry has a time to sort by.
  auto occurredAt = [&](const Json& record) {
    if (auto time = optionalText(record, "timestamp"); time && !time->empty()) return *time;
    if (indexedAt) return *indexedAt;
    return common::isoTimestamp(at);
  };
  auto blockNumber = [](const Json& record) -> std::optional<Json> {
    auto it = record.find("blockNumber");
    if (it == record.end() || !(it->is_string() || it->is_number())) return std::nullopt;
    return *it;
  };
  auto base = [&](const Json& record) {
    ActivityItem item;
    item.occurredAt = occurredAt(record);
    item.timestamp = formatActivityTimestamp(item.occurredAt, at);
    item.chainId = key.chainId;
    item.accountAddress = key.accountAddress;
    item.source = "indexer";
    item.blockNumber = blockNumber(record);
    item.indexedAt = indexedAt;
    return item;
  };
  std::string account = accountLower(key);
  std::string symbol = nativeSymbolOf(key.chainId);

  // The account's token movements per transaction, from the events.
  std::unordered_map<std::string, std::vector<TokenMovement>> movements;
  if (auto list = answer.find("events"); list != answer.end() && list->is_array()) {
    for (const auto& event : *list) {
      TokenMovement move = tokenMovementOf(event);
      // An event that moves no token, or a key without an address, cannot be tied to the account.
      if (!move.token || account.empty()) continue;
      if (move.from != account && move.to != account) continue;
      auto hash = event.is_object() ? optionalText(event, "transactionHash") : std::nullopt;
      if (hash && !hash->empty()) movements[common::asciiLowerCase(*hash)].push_back(move);
    }
  }

  if (auto list = answer.find("transactions"); list != answer.end() && list->is_array()) {
    for (const auto& tx : *list) {
      if (!tx.is_object()) continue;
      auto hash = optionalText(tx, "hash");
      // Without a hash an entry has no identity, link or key in the feed.
      if (!hash || hash->empty()) continue;
      ActivityItem item = base(tx);
      auto from = optionalText(tx, "from");
      auto to = optionalText(tx, "to");
      bool fromAccount = !account.empty() && from && common::asciiLowerCase(*from) == account;
      bool toAccount = !account.empty() && to && common::asciiLowerCase(*to) == account;
      std::string direction = fromAccount && toAccount ? "self"
                              : fromAccount            ? "sent"
                              : toAccount              ? "received"
                                                       : "unknown";
      std::vector<std::string> tags;
      if (auto it = tx.find("tags"); it != tx.end() && it->is_array()) {
        for (const auto& tag : *it) {
          if (tag.is_string()) tags.push_back(common::asciiLowerCase(tag.get<std::string>()));
        }
      }
      auto anyTag = [&tags](std::string_view word) {
        return std::any_of(tags.begin(), tags.end(), [word](const std::string& tag) {
          return tag.find(word) != std::string::npos;
        });
      };
      std::vector<std::string> labels;
      // The order of the calls below matters, since the first label becomes the title and badge: a
      // faucet payment is titled "Faucet" and not "Received".
      auto addLabel = [&labels](const std::string& label) {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
      };
      if (anyTag("faucet")) addLabel("Faucet");
      if (anyTag("deploy")) addLabel("Account deployed");
      if (anyTag("rotate")) addLabel("PQ key rotated");
      if (direction == "sent") addLabel("Sent");
      if (direction == "received") addLabel("Received");

      protocol::BigInt value = 0;
      if (auto it = tx.find("value"); it != tx.end() && !it->is_null()) {
        try {
          value = protocol::quantityToBigInt(protocol::quantityInputFromJson(*it));
        } catch (const std::exception&) {
          // An unreadable value counts as zero, so the rest of the transaction can still be shown.
          value = 0;
        }
      }
      std::string amount = protocol::formatBalanceWei(value) + " " + symbol;

      std::string status = "success";
      // Matches parts of words, so "reverted" and "failure" both read as failed. A missing or null
      // status reads as success.
      if (auto it = tx.find("status"); it != tx.end() && !it->is_null()) {
        std::string statusText =
            common::asciiLowerCase(it->is_string() ? it->get<std::string>() : it->dump());
        if (statusText.find("pending") != std::string::npos) {
          status = "pending";
        } else if (statusText.find("fail") != std::string::npos ||
                   statusText.find("revert") != std::string::npos) {
          status = "failed";
        }
      }

      // Only what the account itself sent is a send. Anyone can make a
      // transaction that names the account in a token event (a zero-value
      // transferFrom needs no allowance), so another account's transaction
      // shows only when it brought something in, and a zero-value transfer
      // to the account not at all: poisoners use both to plant look-alike
      // addresses in the history.
      const auto& moves = movements[common::asciiLowerCase(*hash)];
      const TokenMovement* incoming = nullptr;
      const TokenMovement* outgoing = nullptr;
      for (const auto& move : moves) {
        // Zero-value movements and transfers from an address to itself say nothing about who paid
        // whom. Of the rest, the first in each direction stands for the transaction.
        if (!move.nonZero || move.from == move.to) continue;
        if (!incoming && move.to == account) incoming = &move;
        if (!outgoing && move.from == account) outgoing = &move;
      }
      std::optional<std::string> party;  // who the account paid or was paid by
      // Neither end of the transaction is the account and no tag explains it. If a third party's
      // call moved tokens in, it becomes a receipt from the token's sender; without such a
      // movement it is left out.
      if (direction == "unknown" && labels.empty()) {
        if (!incoming) continue;
        direction = "received";
        labels.push_back("Received");
        party = incoming->from;
      } else if (direction == "received" && value == 0 && labels.size() == 1 && !incoming) {
        // A single label here can be no other than "Received", so a zero-value transaction with a
        // faucet, deployment or rotation tag is still shown.
        continue;
      }
      bool tokenOnly = direction == "received" && value == 0 && incoming;
      // For a token send, the transaction's own recipient is the contract called. The person paid
      // is in the event, so that address is shown instead.
      if (direction == "sent" && outgoing) to = protocol::toChecksumAddress(outgoing->to);

      item.id = *hash;
      // A transaction from the account to itself is typed as a send and keeps the direction
      // "self", which decodeIndexedAccountCalls looks for.
      item.type = direction == "received"  ? "receive"
                  : direction == "unknown" ? "security"
                                           : "send";
      item.title = !labels.empty()           ? labels.front()
                   : direction == "sent"     ? "Sent"
                   : direction == "received" ? "Received"
                                             : "Transaction";
      item.detail = status == "failed" ? "Transaction failed"
                    : tokenOnly        ? "Token transfer"
                                       : amount;
      item.direction = direction;
      item.explorerUrl = chain::explorerTxUrl(*hash, key.chainId);
      item.badge = status == "failed" ? "Failed" : !labels.empty() ? labels.front() : "Indexed";
      item.labels = std::move(labels);
      item.hash = *hash;
      item.displayHash = shortActivityHash(*hash);
      // With a party, the sender and recipient of the token replace those of the outer
      // transaction, which was made by someone else.
      item.from = party ? std::optional<std::string>(protocol::toChecksumAddress(*party)) : from;
      item.to = party ? key.accountAddress : to;
      // A token's amount and symbol come from its contract, which anyone can
      // name as they like; the coin's amount is only shown when it moved.
      if (!tokenOnly) item.amountLabel = amount;
      item.status = status;
      items.push_back(std::move(item));
    }
  }

  if (auto list = answer.find("events"); list != answer.end() && list->is_array()) {
    for (const auto& event : *list) {
      if (!event.is_object()) continue;
      // A token transfer is described by its transaction above, never as an
      // event of its own: another account's zero-value transfer would
      // otherwise come back as a "Security event".
      if (tokenMovementOf(event).token) continue;
      auto eventType = optionalText(event, "type");
      // Catches transfers by name when their topics could not be read, so they do not appear as
      // security events either.
      if (eventType == "Transfer" || eventType == "TransferSingle" || eventType == "TransferBatch")
        continue;
      ActivityItem item = base(event);
      auto type = optionalText(event, "type");
      std::string joined = type.value_or("");
      if (auto it = event.find("tags"); it != event.end() && it->is_array()) {
        for (const auto& tag : *it) {
          if (tag.is_string()) joined += " " + tag.get<std::string>();
        }
      }
      joined = common::asciiLowerCase(joined);
      // Looks in the type and the tags together, and the first match wins: an event that mentions
      // both rotate and deploy is labelled as a key rotation.
      std::string label = joined.find("faucet") != std::string::npos   ? "Faucet"
                          : joined.find("rotate") != std::string::npos ? "PQ key rotated"
                          : joined.find("deploy") != std::string::npos ? "Account deployed"
                                                                       : "Security";
      auto transactionHash = optionalText(event, "transactionHash");
      if (transactionHash && transactionHash->empty()) transactionHash.reset();
      // Without an id from the indexer, one is built from the hash, or else the type, and the
      // block number, or else the time: hash 0xab in block 120 gives "0xab-120".
      if (auto id = optionalText(event, "id"); id && !id->empty()) {
        item.id = *id;
      } else {
        std::string first = transactionHash          ? *transactionHash
                            : type && !type->empty() ? *type
                                                     : "event";
        std::string second = item.occurredAt;
        if (item.blockNumber) {
          // Text is taken as it is, because dump would put quotation marks into the id.
          second = item.blockNumber->is_string() ? item.blockNumber->get<std::string>()
                                                 : item.blockNumber->dump();
        }
        item.id = first + "-" + second;
      }
      item.type = "security";
      item.title = label == "Security" ? "Security event" : label;
      // The indexer names the event; shown as any chain-supplied text.
      std::string typeText =
          type ? chain::cleanChainText(*type, chain::CHAIN_TEXT_MAX_CHARACTERS) : std::string();
      item.detail = !typeText.empty() ? typeText : label;
      item.direction = "unknown";
      // With the hash set, the event shares its key with the transaction, so mergeWalletActivity
      // adds just its label there. Without one it stands in the feed under its id.
      if (transactionHash) {
        item.explorerUrl = chain::explorerTxUrl(*transactionHash, key.chainId);
        item.hash = *transactionHash;
        item.displayHash = shortActivityHash(*transactionHash);
      }
      item.status = "success";
      item.badge = label;
      item.labels = std::vector<std::string>{label};
      items.push_back(std::move(item));
    }
  }
  return items;
}

// Serialises the typed answer and parses it again into the JSON type the overload above reads, so
// both go through the same rules. No answer gives an empty list.
std::vector<ActivityItem> indexedActivityItems(
    const WalletAccountKey& key, const std::optional<chain::TaloxenAccountActivity>& answer,
    std::optional<TimePoint> now) {
  if (!answer) return {};
  return indexedActivityItems(key, Json::parse(chain::toJson(*answer).dump()), now);
}

// The given address is lowered, but the constants are compared as they stand, so they must be kept
// in lower case.
bool isSystemAddress(std::string_view address) {
  std::string lower = common::asciiLowerCase(address);
  if (lower == protocol::TALOXEN_HASH_LADDER_ACCOUNT_FACTORY) return true;
  return std::any_of(
      protocol::TALOXEN_SYSTEM_ADDRESSES.begin(), protocol::TALOXEN_SYSTEM_ADDRESSES.end(),
      [&](const protocol::SystemAddress& system) { return system.address == lower; });
}

// Collects the different addresses the account paid, in the order of the feed, with checksum
// capitals. A limit of 0 means no limit.
std::vector<std::string> paidRecipients(const std::vector<ActivityItem>& feed,
                                        std::string_view account, std::size_t limit) {
  std::vector<std::string> out;
  // Starting with the account itself in the set leaves it out of the result without a test of its
  // own.
  std::set<std::string> seen{common::asciiLowerCase(account)};
  for (const auto& item : feed) {
    if (limit != 0 && out.size() >= limit) break;
    if (item.type != "send" || !item.to || !protocol::isValidEvmAddress(*item.to)) continue;
    // What the account itself sent: recorded by this wallet, or indexed as
    // sent from it (an entry of unknown direction is someone else's).
    bool own = item.source == "local" || item.direction == "sent" || item.direction == "self";
    // A merged entry counts through its direction, since its source is no longer "local". System
    // addresses are contracts of the network, not people the user paid.
    if (!own || isSystemAddress(*item.to)) continue;
    // Compared in lower case, so two spellings of one address are listed once, at the place of the
    // first.
    if (!seen.insert(common::asciiLowerCase(*item.to)).second) continue;
    out.push_back(protocol::toChecksumAddress(*item.to));
  }
  return out;
}

}  // namespace taloxen::wallet
