// The activity log and the pending list: relative times, store limits, order
// and validity as tables, the feed merge and the indexer conversion, the
// pending list's store rules, concurrent writers, and the status refresh
// against the taloxen-devnet program (replacement both ways round, the
// grace period before "dropped", an unreachable node).
#include "core/wallet/activity_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "core/bridge/command_registry.h"
#include "core/chain/smart_account.h"
#include "core/chain/token_standards.h"
#include "core/common/iso_time.h"
#include "core/common/wallet_change.h"
#include "core/protocol/abi.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/store/local_store.h"
#include "core/wallet/activity_decode.h"
#include "core/wallet/pending_transactions.h"
#include "core/wallet/wallet_commands.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::wallet {
namespace {

namespace fs = std::filesystem;
using common::Json;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Written in checksum form, while storage keys hold the lower-case form, so tests that spell out a
// key use different letters.
const std::string kAccount = "0x52908400098527886E0F7030069857D2E4169EE7";
const std::string kOther = "0xde709f2102306220921060314715629080e2fb77";
const WalletAccountKey kKey{84137, kAccount};

// The text has to be one that parseActivityTime accepts, because the optional is dereferenced
// unchecked.
TimePoint at(const char* iso) {
  return *parseActivityTime(iso);
}

// Fills up with 'a' to 64 digits: hashOf(7) is 0x, 63 times 'a' and a 7. The letters give tests
// something to change when they write the same hash in another case.
std::string hashOf(int n) {
  std::string digits = std::to_string(n);
  return "0x" + std::string(64 - digits.size(), 'a') + digits;
}

// A fresh local store per test and a count of wallet-change notifications.
class WalletStoreTest : public ::testing::Test {
 protected:
  // Many tests store under the same key, so each gets its own file: activity-1.sqlite3,
  // activity-2.sqlite3 and so on.
  void SetUp() override {
    static int counter = 0;
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "wallet-stores";
    fs::create_directories(dir);
    store::useLocalStoreFile(dir / ("activity-" + std::to_string(++counter) + ".sqlite3"));
    subscription_ = common::onWalletChange([this] { ++changes_; });
  }
  // Ends the counting while the fixture still exists, since the callback writes to it.
  void TearDown() override { subscription_.reset(); }

  // Atomic because the concurrency test adds pending entries from four threads, and each addition
  // notifies.
  std::atomic<int> changes_{0};
  common::Subscription subscription_;
};

// Leaves id, chain, source and status unset, for the recording code or the test to fill. An empty
// occurredAt makes recordWalletActivity use the current time.
ActivityItem sendItem(std::string occurredAt, std::optional<std::string> hash = std::nullopt) {
  ActivityItem item;
  item.type = "send";
  item.title = "Sent TLX";
  item.detail = "1.5000 TLX to 0xde70…fb77";
  item.occurredAt = std::move(occurredAt);
  item.hash = std::move(hash);
  return item;
}

// The state is left at its default, which reads back as "pending". The account in the entry is
// kAccount even when a devnet test files it under another account's key. The nonce defaults to
// "0", so two entries made this way compete for the same nonce.
PendingTransaction pendingEntry(const std::string& hash, const std::string& submittedAt,
                                const std::string& nonce = "0") {
  PendingTransaction entry;
  entry.hash = hash;
  entry.chainId = 84137;
  entry.accountAddress = kAccount;
  entry.kind = "transfer";
  entry.title = "Send 1 TLX";
  entry.target = kOther;
  entry.valueWei = "1000";
  entry.data = "0x";
  entry.accountNonce = "0";
  entry.signature = "0x";
  entry.nativeTransactionNonce = nonce;
  entry.gasTipCap = "1000000000";
  entry.gasFeeCap = "2000000000";
  entry.gas = "1500000";
  entry.submittedAt = submittedAt;
  return entry;
}

// ---- Relative times ----------------------------------------------------------------

TEST(ActivityTimestamp, RelativeTexts) {
  // A fixed present keeps the expected texts independent of the clock.
  const TimePoint now = at("2026-03-20T12:00:00.000Z");
  // Rows sit on both sides of each limit. Units are cut, not rounded: 59 minutes and 59 seconds is
  // still "59m ago". "Yesterday" means 24 to 48 hours passed, not the calendar day, so noon of the
  // day before plus one second is "23h ago". Text that cannot be read as a time gives "Recently".
  struct Case {
    std::string time;
    std::string expected;
  } cases[] = {
      {"2026-03-20T11:59:01.000Z", "Just now"},  // 59 s
      {"2026-03-20T11:59:00.000Z", "1m ago"},    // 60 s
      {"2026-03-20T11:00:01.000Z", "59m ago"},
      {"2026-03-20T11:00:00.000Z", "1h ago"},  // 60 min
      {"2026-03-19T12:00:01.000Z", "23h ago"},
      {"2026-03-19T12:00:00.000Z", "Yesterday"},  // 24 h
      {"2026-03-18T12:00:01.000Z", "Yesterday"},
      {"2026-03-18T12:00:00.000Z", "2d ago"},
      {"2026-03-13T12:00:01.000Z", "6d ago"},
      {"2026-03-13T12:00:00.000Z", "Mar 13"},  // 7 days: a date
      {"2025-12-25T12:00:00Z", "Dec 25"},
      {"2026-03-21T12:00:00.000Z", "Just now"},  // in the future
      {"2026-03-20T12:30:00+01:00", "30m ago"},  // zone offset
      {"2026-03-20T11:58:00.5Z", "1m ago"},      // short fraction
      {"", "Recently"},
      {"yesterday", "Recently"},
      {"2026-13-01T00:00:00Z", "Recently"},
      {"2026-03-20T11:58:00Q", "Recently"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatActivityTimestamp(c.time, now), c.expected) << c.time;
  }
}

// ---- The stored log --------------------------------------------------------------

TEST_F(WalletStoreTest, RecordFillsTheEntryAndStoresItUnderTheAccountKey) {
  // The account part is lower-cased, so every spelling of an address reaches the same log. Without
  // an account the word "default" takes its place.
  EXPECT_EQ(activityStorageKey(kKey),
            "taloxen.wallet.activity.v1.84137.0x52908400098527886e0f7030069857d2e4169ee7");
  EXPECT_EQ(activityStorageKey({84137, std::nullopt}), "taloxen.wallet.activity.v1.84137.default");

  std::string hash = "0xABCDEF0000000000000000000000000000000000000000000000000000001234";
  // The empty time is replaced by the current one, which is why the entry reads "Just now" further
  // down.
  ActivityItem stored = recordWalletActivity(kKey, sendItem("", hash));
  EXPECT_FALSE(stored.occurredAt.empty());
  // With a hash, the id is the hash and the time. Without one, the type takes the place of the
  // hash, as the faucet entry below shows.
  EXPECT_EQ(stored.id, hash + "-" + stored.occurredAt);
  EXPECT_EQ(stored.chainId, 84137u);
  EXPECT_EQ(stored.accountAddress, kAccount);
  // The first 6 and last 4 characters, in the letter case that was given.
  EXPECT_EQ(stored.displayHash, "0xABCD...1234");
  EXPECT_EQ(stored.timestamp, "Just now");
  EXPECT_EQ(stored.source, "local");

  ActivityItem faucet;
  faucet.type = "receive";
  faucet.title = "Faucet";
  faucet.detail = "10.0000 TLX";
  faucet.occurredAt = "2026-01-02T03:04:05.000Z";
  EXPECT_EQ(recordWalletActivity(kKey, faucet).id, "receive-2026-01-02T03:04:05.000Z");

  auto items = readWalletActivity(kKey);
  ASSERT_EQ(items.size(), 2u);
  // The faucet entry was recorded second but carries an older date, so position follows occurredAt
  // and not the order of recording.
  EXPECT_EQ(items[0].id, stored.id);  // newest first
  Json raw = Json::parse(*store::localStore().getItem(activityStorageKey(kKey)));
  EXPECT_EQ(raw[0]["id"], stored.id);
  EXPECT_EQ(raw[0]["chainId"], 84137);
  // Another account on the same chain has its own key and so an empty log.
  EXPECT_TRUE(readWalletActivity({84137, kOther}).empty());

  clearWalletActivity(kKey);
  // Clearing removes the key itself and does not leave an empty list behind.
  EXPECT_FALSE(store::localStore().getItem(activityStorageKey(kKey)));
}

TEST_F(WalletStoreTest, SameTransactionReplacesTheOlderEntry) {
  std::string hash = hashOf(7);
  ActivityItem pending = sendItem("2026-03-20T10:00:00.000Z", hash);
  pending.status = "pending";
  recordWalletActivity(kKey, pending);
  recordWalletActivity(kKey, sendItem("2026-03-20T09:00:00.000Z", hashOf(8)));
  ActivityItem confirmed = sendItem("2026-03-20T10:00:05.000Z", "0x" + hash.substr(2));
  // Upper-casing also turns the x of the prefix into X, which the line after the loop puts back.
  for (char& c : *confirmed.hash) c = static_cast<char>(std::toupper(c));
  (*confirmed.hash)[1] = 'x';
  confirmed.status = "success";
  recordWalletActivity(kKey, confirmed);

  auto items = readWalletActivity(kKey);
  // Three recordings leave two entries, because hashes are compared without regard to case.
  // Otherwise the log would show the same transaction as both pending and confirmed.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].status, "success");
  EXPECT_EQ(items[1].hash, hashOf(8));
}

TEST_F(WalletStoreTest, LogKeepsTheFortyNewestInTimeOrder) {
  // Recorded out of time order; the 40 newest survive, newest first.
  for (int i = 0; i < 45; ++i) {
    // 7 and 45 share no factor, so the steps 0, 7, 14 ... 42, 4 reach each minute once before
    // repeating.
    int minute = (i * 7) % 45;  // a permutation of 0..44
    char time[32];
    std::snprintf(time, sizeof time, "2026-03-20T10:%02d:00.000Z", minute);
    ActivityItem item = sendItem(time);
    item.id = "entry-" + std::to_string(minute);
    recordWalletActivity(kKey, item);
  }
  auto items = readWalletActivity(kKey);
  ASSERT_EQ(items.size(), ACTIVITY_LOG_LIMIT);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Minutes 44 down to 5 remain: index 0 is entry-44 and index 39 is entry-5.
    EXPECT_EQ(items[i].id, "entry-" + std::to_string(44 - i));
  }

  // writeWalletActivity removes duplicates by hash (else id), sorts and cuts.
  std::vector<ActivityItem> written = {sendItem("2026-01-01T00:00:00Z", hashOf(1)),
                                       sendItem("2026-02-01T00:00:00Z", hashOf(1)),
                                       sendItem("2026-03-01T00:00:00Z", hashOf(2))};
  for (std::size_t i = 0; i < written.size(); ++i) written[i].id = "w" + std::to_string(i);
  writeWalletActivity(kKey, written);
  items = readWalletActivity(kKey);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "w2");
  // w1 is a month newer than w0 and still the one dropped, because duplicates go by position in
  // the given list and not by time.
  EXPECT_EQ(items[1].id, "w0");  // the first entry for a hash is kept
}

TEST_F(WalletStoreTest, InvalidStoredEntriesAreSkippedAndCorruptTextReadsEmpty) {
  Json good = {{"id", "a"},
               {"type", "send"},
               {"title", "T"},
               {"detail", "D"},
               {"occurredAt", "2026-03-20T10:00:00Z"},
               {"chainId", 84137}};
  struct Case {
    const char* name;
    Json entry;
    bool valid;
  };
  std::vector<Case> cases = {{"complete", good, true}, {"not an object", Json("text"), false}};
  // Each required text field is tried missing, empty and as a number, and each of these has to
  // make the whole entry invalid.
  for (const char* field : {"id", "type", "title", "detail", "occurredAt"}) {
    Json missing = good;
    missing.erase(field);
    cases.push_back({field, missing, false});
    Json empty = good;
    empty[field] = "";
    cases.push_back({field, empty, false});
    Json number = good;
    number[field] = 5;
    cases.push_back({field, number, false});
  }
  Json textChain = good;
  textChain["chainId"] = "84137";
  cases.push_back({"chainId as text", textChain, false});
  Json noChain = good;
  noChain.erase("chainId");
  cases.push_back({"no chainId", noChain, false});
  // This has to stay the last case, because the checks after the loop read the entry it leaves in
  // the store.
  Json extra = good;
  extra["labels"] = Json::array({"Sent", 3});
  extra["blockNumber"] = 12;
  cases.push_back({"optional fields", extra, true});

  for (const auto& c : cases) {
    // Written straight to the store, since recording would fill in some of the missing fields.
    store::localStore().setItem(activityStorageKey(kKey), Json::array({c.entry}).dump());
    EXPECT_EQ(readWalletActivity(kKey).size(), c.valid ? 1u : 0u) << c.name;
  }
  auto withLabels = readWalletActivity(kKey);
  ASSERT_EQ(withLabels.size(), 1u);
  // The number among the labels is dropped without making the entry invalid.
  EXPECT_EQ(withLabels[0].labels, std::vector<std::string>{"Sent"});
  EXPECT_EQ(withLabels[0].blockNumber, Json(12));

  // The second and third texts are valid JSON, but only an array counts as a log.
  for (const char* corrupt : {"{not json", "{\"a\":1}", "null"}) {
    store::localStore().setItem(activityStorageKey(kKey), corrupt);
    EXPECT_TRUE(readWalletActivity(kKey).empty()) << corrupt;
  }
  // Recording over a corrupt log starts a fresh one.
  recordWalletActivity(kKey, sendItem("2026-03-20T10:00:00Z"));
  EXPECT_EQ(readWalletActivity(kKey).size(), 1u);
}

TEST_F(WalletStoreTest, ReadingRecomputesTheRelativeTime) {
  // The relative text made while recording must not be reused. The same entry is 30 minutes old in
  // the first read and exactly 24 hours old in the second, the point where "Yesterday" begins.
  recordWalletActivity(kKey, sendItem("2026-03-20T10:00:00.000Z"));
  EXPECT_EQ(readWalletActivity(kKey, at("2026-03-20T10:30:00Z"))[0].timestamp, "30m ago");
  EXPECT_EQ(readWalletActivity(kKey, at("2026-03-21T10:00:00Z"))[0].timestamp, "Yesterday");
}

// ---- Feed -------------------------------------------------------------------------

TEST(ActivityFeed, IndexedTransactionOverlaysTheLocalSend) {
  std::string hash = hashOf(42);
  // The wallet's own record knows what was sent, a token amount of 5 TDT, but still has the
  // transaction as pending.
  ActivityItem local = sendItem("2026-03-20T10:00:00.000Z", hash);
  local.id = hash + "-local";
  local.source = "local";
  local.status = "pending";
  local.badge = "Pending";
  local.security = "ML-DSA PQ signature";
  local.asset = "TLX";
  local.fee = "TLX gas";
  local.labels = std::vector<std::string>{"Sent", "PQ Native"};
  local.amountLabel = "5 TDT";

  ActivityItem older = local;
  older.title = "superseded";
  // The indexer's view of the same transaction, seven seconds later. It knows the outcome but
  // shows no value, and its upper-case hash checks that matching ignores letter case.
  ActivityItem indexed = sendItem("2026-03-20T10:00:07.000Z", hash);
  for (char& c : *indexed.hash) c = static_cast<char>(std::toupper(c));
  (*indexed.hash)[1] = 'x';
  indexed.id = *indexed.hash;
  indexed.title = "Transaction";
  indexed.type = "receive";
  indexed.detail = "0.0000 TLX";
  indexed.amountLabel = "0.0000 TLX";
  indexed.source = "indexer";
  indexed.status = "success";
  indexed.badge = "Sent";
  indexed.labels = std::vector<std::string>{"Sent"};
  ActivityItem unrelated = sendItem("2026-03-20T11:00:00.000Z", hashOf(43));
  unrelated.source = "indexer";

  unrelated.title = "Received";
  unrelated.amountLabel = "2.0000 TLX";
  ActivityItem unrelatedAgain = unrelated;
  unrelatedAgain.title = "Faucet";

  // A log of the same transaction (a token transfer) adds its label only.
  ActivityItem event = sendItem("2026-03-20T10:00:08.000Z", hashOf(42));
  event.id = hashOf(42) + "-0";
  event.type = "security";
  event.title = "Security event";
  event.source = "indexer";
  event.status = "success";
  event.labels = std::vector<std::string>{"Security"};

  // Six entries go in for two transactions, so two come out.
  auto feed = mergeWalletActivity({older, local}, {indexed, event, unrelated, unrelatedAgain});
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(feed[0].hash, hashOf(43));  // newest first
  EXPECT_EQ(feed[0].title, "Faucet");   // indexed entries still overlay each other
  const ActivityItem& merged = feed[1];
  // Marks an entry joined from both sources. Status, badge and time are the indexer's, while
  // title, detail, amount and type stay the wallet's.
  EXPECT_EQ(merged.source, "merged");
  EXPECT_EQ(merged.status, "success");
  EXPECT_EQ(merged.badge, "Sent");
  // The wallet's own record describes the transfer; the indexer only saw the
  // outer call into the account, so its title and amount do not win.
  EXPECT_EQ(merged.title, "Sent TLX");  // the later local entry replaced "superseded"
  EXPECT_EQ(merged.detail, "1.5000 TLX to 0xde70…fb77");
  EXPECT_EQ(merged.amountLabel, "5 TDT");
  EXPECT_EQ(merged.type, "send");
  // The indexed transaction's time, neither the local 10:00:00 nor the 10:00:08 of the event.
  EXPECT_EQ(merged.occurredAt, "2026-03-20T10:00:07.000Z");
  EXPECT_EQ(merged.security, "ML-DSA PQ signature");
  EXPECT_EQ(merged.asset, "TLX");
  EXPECT_EQ(merged.fee, "TLX gas");
  // Labels are joined without repeats: the two local ones, then "Security" from the event. The
  // indexed "Sent" is already there.
  EXPECT_EQ(merged.labels, (std::vector<std::string>{"Sent", "PQ Native", "Security"}));

  // At most 40 entries, newest first.
  std::vector<ActivityItem> many;
  // Minutes 0 to 49 carry hashes 100 to 149. The ten oldest are cut, so the feed runs from 149
  // down to 110.
  for (int i = 0; i < 50; ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "2026-03-20T10:%02d:00.000Z", i);
    many.push_back(sendItem(time, hashOf(100 + i)));
  }
  feed = mergeWalletActivity(many, {});
  ASSERT_EQ(feed.size(), ACTIVITY_FEED_LIMIT);
  EXPECT_EQ(feed.front().hash, hashOf(149));
  EXPECT_EQ(feed.back().hash, hashOf(110));
}

// A send through the deployed account reaches the indexer as a call from the
// account to itself with no value; its inner call says what was sent.
TEST(ActivityFeed, InnerCallsOfTheAccountAreDescribed) {
  // The one contract the lookup below knows; the contrasting cases depend on any other address
  // having no token name.
  const std::string token = "0x7a10000000000000000000000000000000000001";
  const std::string other = "0x52908400098527886e0f7030069857d2e4169ee7";
  // Answers nothing for other contracts, so a token amount can be shown only where the symbol and
  // the decimals are known.
  TokenLookup tokens = [&](const std::string& contract) -> std::optional<TokenFace> {
    if (common::equalsIgnoringAsciiCase(contract, token)) return TokenFace{"TDT", 18};
    return std::nullopt;
  };
  // Wraps an inner call in the account's own call data. The 3 and the empty bytes at the end only
  // complete the argument list; no expectation below depends on them.
  auto executePQ = [](const std::string& target, const protocol::BigInt& value,
                      const std::string& data) {
    return chain::encodeSmartAccountCall(
        chain::SMART_ACCOUNT_EXECUTE_PQ_ABI,
        {protocol::AbiValue::address(target), protocol::AbiValue::integerValue(value),
         protocol::AbiValue::bytesValue(common::ByteView(protocol::hexToBytes(data))),
         protocol::AbiValue::integerValue(3), protocol::AbiValue::bytesValue(common::ByteView())});
  };
  // The device key's form of the same wrapper has a shorter argument list, so the decoder has to
  // recognise both.
  auto executeNative = [](const std::string& target, const protocol::BigInt& value) {
    return chain::encodeSmartAccountCall(
        chain::SMART_ACCOUNT_EXECUTE_NATIVE_ABI,
        {protocol::AbiValue::address(target), protocol::AbiValue::integerValue(value),
         protocol::AbiValue::bytesValue(common::ByteView())});
  };
  // Five whole tokens at 18 decimals, which is 5 * 10^18 in base units.
  std::string tokenTransfer =
      chain::encodeErc20Transfer(other, protocol::BigInt("5000000000000000000"));
  struct Case {
    const char* name;
    std::string input;
    // A row without a title marks input that must not decode at all.
    std::optional<std::string> title, amount, to, asset;
  };
  const std::string checksumOther = "0x52908400098527886E0F7030069857D2E4169EE7";
  // Coin amounts show four decimals, so 1.5 * 10^18 becomes "1.5000 TLX", while the token amount
  // is written short as "5 TDT". The same transfer data sent to an unknown contract is described
  // by the outer values only: a contract call with an amount of zero.
  const std::vector<Case> cases{
      {"coin", executePQ(other, protocol::BigInt("1500000000000000000"), "0x"), "Sent 1.5000 TLX",
       "1.5000 TLX", checksumOther, "TLX"},
      {"device key", executeNative(other, protocol::BigInt("250000000000000000")),
       "Sent 0.2500 TLX", "0.2500 TLX", checksumOther, "TLX"},
      {"known token", executePQ(token, 0, tokenTransfer), "Sent 5 TDT", "5 TDT", checksumOther,
       "TDT"},
      {"unknown contract", executePQ(other, 0, tokenTransfer), "Contract call", "0.0000 TLX",
       checksumOther, "TLX"},
      {"not an account call", tokenTransfer, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"not hex", "0xzz", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto call = decodeAccountCall(c.input);
    // Stops the test on a mismatch, before the title or the decoded call could be dereferenced
    // while empty.
    ASSERT_EQ(call.has_value(), c.title.has_value()) << c.name;
    if (!call) continue;
    ActivityItem item = sendItem("2026-03-20T10:00:00.000Z", hashOf(7));
    item.title = "Transaction";
    item.badge = "Indexed";
    // The starting point is the indexer's view, a call from the account to itself. Title, badge
    // and direction all have to be replaced.
    item.direction = "self";
    describeInnerCall(item, *call, "TLX", tokens);
    EXPECT_EQ(item.title, *c.title) << c.name;
    EXPECT_EQ(item.amountLabel, c.amount) << c.name;
    EXPECT_EQ(item.to, c.to) << c.name;
    EXPECT_EQ(item.asset, c.asset) << c.name;
    EXPECT_EQ(item.direction, "sent") << c.name;
    EXPECT_EQ(item.badge, "Sent") << c.name;
  }
}

TEST(ActivityFeed, IndexedTransactionsBecomeEntries) {
  const TimePoint now = at("2026-03-20T12:00:00.000Z");
  // The answer below mixes both spellings of the account, so the direction must not depend on
  // letter case.
  std::string me = kAccount;
  std::string lowerMe = "0x52908400098527886e0f7030069857d2e4169ee7";
  // The rows vary what an indexer may send: block numbers as number or text, a repeated tag in two
  // letter cases, statuses in various spellings or none, and missing times. Values are decimal
  // text in the smallest unit, so 10000000000000000000 is 10.0000 TLX.
  Json answer = {
      {"indexedAt", "2026-03-20T11:00:00.000Z"},
      {"transactions",
       Json::array({
           {{"hash", hashOf(1)},
            {"from", lowerMe},
            {"to", me},
            {"value", "0"},
            {"timestamp", "2026-03-20T11:59:30.000Z"},
            {"blockNumber", 5}},
           {{"hash", hashOf(2)},
            {"from", "0x000000000000000000000000000000000000fa11"},
            {"to", lowerMe},
            {"value", "10000000000000000000"},
            {"tags", {"FAUCET", "faucet"}},
            {"status", "success"},
            {"blockNumber", "6"}},
           {{"hash", hashOf(3)},
            {"from", me},
            {"to", kOther},
            {"value", "1500000000000000000"},
            {"status", "Reverted"}},
           {{"hash", hashOf(4)}, {"from", me}, {"to", kOther}, {"status", "pending"}},
           {{"hash", hashOf(5)}, {"from", kOther}, {"to", kOther}, {"tags", {"deploy"}}},
           {{"from", me}, {"to", kOther}},  // no hash: no identity
           "not an object",
       })},
      {"events", Json::array({
                     {{"id", hashOf(6) + "-0"},
                      {"type", "KeyRotated"},
                      {"transactionHash", hashOf(6)},
                      {"blockNumber", "9"},
                      {"tags", {"rotate"}}},
                     {{"type", "AccountDeployed"},
                      {"transactionHash", hashOf(7)},
                      {"blockNumber", 10},
                      {"tags", {"deploy"}}},
                     // A token transfer is its transaction's, never an entry.
                     {{"type", "Transfer"}, {"tags", {"token-transfer"}}},
                     // Its name is cleaned as chain-supplied text.
                     {{"type", "DeviceKey\u202eEnrolled"}, {"tags", {"device-enrolled"}}},
                     {{"tags", Json::array()}, {"timestamp", "2026-03-01T00:00:00Z"}},
                 })}};
  auto items = indexedActivityItems(kKey, answer, now);
  // Five transactions and four events are usable, which makes nine. The entry without a hash, the
  // plain text and the token transfer are skipped. Transactions come first, then events, in the
  // order of the answer; sorting is left to the merge.
  ASSERT_EQ(items.size(), 9u);

  // Rows match the items by position, so adding a row to the answer above means adding one at the
  // same place here. A missing status counts as "success", and a reverted transaction shows
  // "Transaction failed" in place of its amount.
  struct Expect {
    std::string type, title, detail, direction, badge, status;
    std::vector<std::string> labels;
  } expected[] = {
      {"send", "Transaction", "0.0000 TLX", "self", "Indexed", "success", {}},
      {"receive", "Faucet", "10.0000 TLX", "received", "Faucet", "success", {"Faucet", "Received"}},
      {"send", "Sent", "Transaction failed", "sent", "Failed", "failed", {"Sent"}},
      {"send", "Sent", "0.0000 TLX", "sent", "Sent", "pending", {"Sent"}},
      // Made by another account for this one: not a send of the account.
      {"security",
       "Account deployed",
       "0.0000 TLX",
       "unknown",
       "Account deployed",
       "success",
       {"Account deployed"}},
      {"security",
       "PQ key rotated",
       "KeyRotated",
       "unknown",
       "PQ key rotated",
       "success",
       {"PQ key rotated"}},
      {"security",
       "Account deployed",
       "AccountDeployed",
       "unknown",
       "Account deployed",
       "success",
       {"Account deployed"}},
      {"security",
       "Security event",
       "DeviceKeyEnrolled",
       "unknown",
       "Security",
       "success",
       {"Security"}},
      {"security", "Security event", "Security", "unknown", "Security", "success", {"Security"}},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const auto& e = expected[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(item.type, e.type);
    EXPECT_EQ(item.title, e.title);
    EXPECT_EQ(item.detail, e.detail);
    EXPECT_EQ(item.direction, e.direction);
    EXPECT_EQ(item.badge, e.badge);
    EXPECT_EQ(item.status, e.status);
    EXPECT_EQ(item.labels.value_or(std::vector<std::string>{}), e.labels);
    EXPECT_EQ(item.source, "indexer");
    EXPECT_EQ(item.chainId, 84137u);
    EXPECT_EQ(item.indexedAt, "2026-03-20T11:00:00.000Z");
    // Each converted item must still pass the validity check for stored entries after a trip
    // through JSON text.
    EXPECT_TRUE(activityItemFromJson(Json::parse(activityItemToJson(item).dump())));
  }
  EXPECT_EQ(items[0].id, hashOf(1));
  EXPECT_EQ(items[0].timestamp, "Just now");
  EXPECT_EQ(items[0].blockNumber, Json(5));
  EXPECT_EQ(items[0].displayHash, "0xaaaa...aaa1");
  // The last 70 characters are "/tx/" with 4 and the hash with 66, so the check covers the path
  // and leaves the host open.
  EXPECT_EQ(items[0].explorerUrl->substr(items[0].explorerUrl->size() - 70), "/tx/" + hashOf(1));
  EXPECT_EQ(items[2].amountLabel, "1.5000 TLX");
  EXPECT_EQ(items[1].occurredAt, "2026-03-20T11:00:00.000Z");  // indexedAt without a timestamp
  // An event keeps its own id if it has one.
  EXPECT_EQ(items[5].id, hashOf(6) + "-0");
  EXPECT_EQ(items[5].hash, hashOf(6));
  // Without an id the event is named by its hash and block. Without a hash it is the type and the
  // time, and without a type the word "event" and the time, as the last two items show.
  EXPECT_EQ(items[6].id, hashOf(7) + "-10");
  // The id keeps the indexer's text (an identity, never shown).
  EXPECT_EQ(items[7].id, "DeviceKey\u202eEnrolled-2026-03-20T11:00:00.000Z");
  EXPECT_FALSE(items[7].hash);
  // No hash means there is no transaction to link to.
  EXPECT_FALSE(items[7].explorerUrl);
  EXPECT_EQ(items[8].id, "event-2026-03-01T00:00:00Z");

  // Without an account every direction is unknown; without an answer nothing.
  auto anonymous = indexedActivityItems({84137, std::nullopt}, answer, now);
  EXPECT_EQ(anonymous[0].direction, "unknown");
  EXPECT_EQ(anonymous[0].title, "Faucet");
  EXPECT_EQ(anonymous[0].type, "security");
  EXPECT_TRUE(indexedActivityItems(kKey, Json(nullptr), now).empty());
  EXPECT_TRUE(
      indexedActivityItems(kKey, std::optional<chain::TaloxenAccountActivity>{}, now).empty());
}

// ---- Pending list store --------------------------------------------------------------

TEST_F(WalletStoreTest, PendingListKeepsTheTwentyFiveNewestAndAnnouncesChanges) {
  // The same form of key as the activity log's, with the account in lower case, but under a
  // separate name, so the two lists never overwrite each other.
  EXPECT_EQ(pendingStorageKey(kKey),
            "taloxen.wallet.pending.v1.84137.0x52908400098527886e0f7030069857d2e4169ee7");
  // Added out of order; the 26th pushes out the oldest by submittedAt.
  for (int i = 0; i < 26; ++i) {
    // 11 and 26 share no factor, so the order 0, 11, 22, 7 and so on uses each second from 0 to 25
    // once.
    int second = (i * 11) % 26;
    char time[32];
    std::snprintf(time, sizeof time, "2026-03-20T10:00:%02d.000Z", second);
    addPendingTransaction(kKey, pendingEntry(hashOf(second), time));
  }
  // Each addition announces itself once, and pushing out an old entry adds no further
  // notification.
  EXPECT_EQ(changes_, 26);
  auto entries = listPendingTransactions(kKey);
  ASSERT_EQ(entries.size(), PENDING_LIST_LIMIT);
  // Second 0 is gone: index 0 holds second 25 and index 24 holds second 1.
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].hash, hashOf(25 - i));

  // Same hash in other letter case replaces the stored entry.
  std::string upper = hashOf(25);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  upper[1] = 'x';
  PendingTransaction again = pendingEntry(upper, "2026-03-20T10:00:25.000Z");
  again.kind = "speed-up";
  addPendingTransaction(kKey, again);
  entries = listPendingTransactions(kKey);
  // The size stays at the limit because the entry was replaced and not added. The stored hash
  // takes the new spelling.
  EXPECT_EQ(entries.size(), PENDING_LIST_LIMIT);
  EXPECT_EQ(entries[0].hash, upper);
  EXPECT_EQ(entries[0].kind, "speed-up");

  // Update merges without an announcement; remove ignores case and announces.
  int before = changes_;
  // The "hash" in the change must be ignored, since the hash is what an entry is found by; the
  // check below still finds the old one. The other two fields are merged in.
  EXPECT_TRUE(updatePendingTransaction(
      kKey, hashOf(24), {{"state", "success"}, {"confirmedBlock", "77"}, {"hash", "0xother"}}));
  // An unknown hash changes nothing, and the false result says so.
  EXPECT_FALSE(updatePendingTransaction(kKey, hashOf(99), {{"state", "failed"}}));
  EXPECT_EQ(changes_, before);
  entries = listPendingTransactions(kKey);
  EXPECT_EQ(entries[1].hash, hashOf(24));
  EXPECT_EQ(entries[1].state, "success");
  EXPECT_EQ(entries[1].confirmedBlock, "77");
  // The stored entry has the upper-case spelling by now, so the same text is used to remove it.
  removePendingTransaction(kKey, upper);
  EXPECT_EQ(changes_, before + 1);
  EXPECT_EQ(listPendingTransactions(kKey).size(), PENDING_LIST_LIMIT - 1);

  // Stored JSON keeps the record's field order.
  std::string stored = *store::localStore().getItem(pendingStorageKey(kKey));
  // After the removal hashOf(24) comes first. rfind at position 0 compares only the beginning of
  // the text, so the fields after these three are left open.
  EXPECT_EQ(
      stored.rfind("[{\"hash\":\"" + hashOf(24) + "\",\"chainId\":84137,\"accountAddress\"", 0),
      0u);
}

TEST_F(WalletStoreTest, UnreadablePendingTextIsEmptyAndEntriesNeedAHash) {
  // Text that is not JSON, an object and a string: anything but an array reads as an empty list.
  for (const char* text : {"not json", "{}", "\"text\""}) {
    store::localStore().setItem(pendingStorageKey(kKey), text);
    EXPECT_TRUE(listPendingTransactions(kKey).empty()) << text;
  }
  // A numeric hash, a missing hash and a plain string are skipped without losing the good entry
  // beside them. That entry's time is just "t", so times are not checked when the list is read.
  Json list =
      Json::array({{{"hash", 5}},
                   {{"state", "pending"}},
                   "x",
                   Json::parse(pendingTransactionToJson(pendingEntry(hashOf(1), "t")).dump())});
  store::localStore().setItem(pendingStorageKey(kKey), list.dump());
  auto entries = listPendingTransactions(kKey);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].hash, hashOf(1));
}

TEST(PendingOpenList, PendingAlwaysOthersForTenMinutes) {
  const TimePoint now = at("2026-03-20T12:00:00.000Z");
  // A pending entry stays open at any age. The others count from submission and close at exactly
  // ten minutes: 11:50:00.001 is one millisecond short of that and still open. A settled entry
  // with an unreadable time counts as closed.
  struct Case {
    std::string state, submittedAt;
    bool open;
  } cases[] = {
      {"pending", "2026-03-19T12:00:00.000Z", true},
      {"dropped", "2026-03-20T11:50:00.001Z", true},
      {"dropped", "2026-03-20T11:50:00.000Z", false},  // exactly 10 minutes
      {"success", "2026-03-20T11:59:00.000Z", true},
      {"replaced", "2026-03-20T11:00:00.000Z", false},
      {"failed", "garbled", false},
  };
  for (const auto& c : cases) {
    PendingTransaction entry = pendingEntry(hashOf(1), c.submittedAt);
    entry.state = c.state;
    EXPECT_EQ(openPendingTransactions({entry}, now).size(), c.open ? 1u : 0u)
        << c.state << " " << c.submittedAt;
  }
}

// ---- Concurrent writers ----------------------------------------------------------------

TEST_F(WalletStoreTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;  // 40 log entries and 24 pending entries: within both caps
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread has ten numbers of its own, so thread 2 uses 20 to 29. Two writes with the
        // same hash would replace each other and look like a lost one.
        int n = t * kEach + i;
        ActivityItem item = sendItem(common::isoTimestampNow(), hashOf(n));
        recordWalletActivity(kKey, item);
        // Six from each of four threads make 24, one below the limit of 25. All ten would make 40,
        // and entries would be pushed out by design.
        if (i < 6) addPendingTransaction(kKey, pendingEntry(hashOf(n), item.occurredAt));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Sets of hashes leave order out of it, since threads may record at the same moment.
  std::set<std::string> logged, pending;
  for (const auto& item : readWalletActivity(kKey)) logged.insert(*item.hash);
  for (const auto& entry : listPendingTransactions(kKey)) pending.insert(entry.hash);
  EXPECT_EQ(logged.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(pending.size(), static_cast<std::size_t>(kThreads * 6));
}

// ---- Bridge commands ---------------------------------------------------------------------

TEST_F(WalletStoreTest, CommandsListActivityAndPendingEntries) {
  bridge::CommandRegistry registry;
  registerWalletCommands(registry);
  recordWalletActivity(kKey, sendItem("2026-03-20T10:00:00.000Z", hashOf(1)));
  // A settled entry whose submission lies more than ten minutes before the real clock, so the open
  // list has to leave it out.
  PendingTransaction old = pendingEntry(hashOf(2), "2026-03-20T10:00:00.000Z");
  old.state = "dropped";
  addPendingTransaction(kKey, old);
  addPendingTransaction(kKey, pendingEntry(hashOf(3), "2026-03-20T10:00:01.000Z"));

  Json args = {{"chainId", 84137}, {"accountAddress", kAccount}};
  Json activity = registry.invoke("list_wallet_activity", args);
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0]["hash"], hashOf(1));
  EXPECT_EQ(registry.invoke("list_pending_transactions", args).size(), 2u);
  // The remaining entry is about as old as the dropped one, but a pending one does not expire.
  args["open"] = true;
  Json open = registry.invoke("list_pending_transactions", args);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["hash"], hashOf(3));
  // The chain id is given as text here and as a number above; the commands take both.
  registry.invoke("remove_pending_transaction",
                  {{"chainId", "84137"}, {"accountAddress", kAccount}, {"hash", hashOf(3)}});
  EXPECT_EQ(listPendingTransactions(kKey).size(), 1u);

  // The pending list requires an account. The activity log does not: the last call of this test
  // names only a chain and gets the empty "default" log.
  EXPECT_THROW(registry.invoke("list_pending_transactions", {{"chainId", 84137}}),
               bridge::ArgumentError);
  // Zero is not a valid chain id, and a malformed address is refused rather than treated as an
  // account without entries.
  EXPECT_THROW(registry.invoke("list_wallet_activity", {{"chainId", 0}}), bridge::ArgumentError);
  EXPECT_THROW(
      registry.invoke("list_wallet_activity", {{"chainId", 84137}, {"accountAddress", "0x12"}}),
      bridge::ArgumentError);
  EXPECT_TRUE(registry.invoke("list_wallet_activity", {{"chainId", 84137}}).empty());
}

// ---- Status refresh ------------------------------------------------------------------------

TEST_F(WalletStoreTest, UnreachableNodeLeavesEntriesPending) {
  addPendingTransaction(kKey, pendingEntry(hashOf(1), "2026-03-20T10:00:00.000Z"));
  int before = changes_;
  // Long past the grace period, but nobody could be asked.
  EXPECT_FALSE(refreshPendingStatuses(kKey, {84137, "http://127.0.0.1:1/rpc"},
                                      at("2026-03-20T12:00:00.000Z")));
  // A failed request says nothing about the transaction. If it counted as "unknown to the node",
  // this entry, two hours old at the given time, would be marked dropped while it might still be
  // included.
  EXPECT_EQ(listPendingTransactions(kKey)[0].state, "pending");
  EXPECT_EQ(changes_, before);

  // Nothing pending: no node is asked at all.
  updatePendingTransaction(kKey, hashOf(1), {{"state", "success"}});
  EXPECT_FALSE(refreshPendingStatuses(kKey, {84137, "http://127.0.0.1:1/rpc"}));
}

// One devnet process serves the whole suite, and with block time 0 a submitted transfer waits
// until a test calls devnet_mine, so the test decides when it is included. Chain state carries
// over between tests, so each one works with an account of its own.
class PendingDevnetTest : public WalletStoreTest {
 protected:
  static void SetUpTestSuite() { devnet.start({"--block-time", "0"}); }
  static void TearDownTestSuite() { devnet.stop(); }
  void SetUp() override {
    // Comes first, because the lines after it and the helpers below use the running devnet.
    TALOXEN_REQUIRE_DEVNET(devnet);
    WalletStoreTest::SetUp();
    // Faults set by another test would otherwise still apply in the shared process.
    devnet->admin("devnet_clearFaults");
  }

  chain::ChainOptions endpoints() const {
    return {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl()};
  }

  struct Account {
    protocol::MLDSA65KeyPair key;
    std::string address;
  };
  // The seed is one byte repeated 32 times, so key and address are the same on every run. Each
  // test passes a different byte, 71 to 74, and so gets an account whose nonce 0 is still unused.
  Account fundedAccount(std::uint8_t seedByte) {
    common::Bytes seed(32, seedByte);
    Account account{protocol::generateMLDSA65KeyPair(protocol::BytesOrHex(common::ByteView(seed))),
                    ""};
    account.address = protocol::deriveTaloxenPQAccountAddress(account.key.publicKey);
    chain::requestTaloxenDevnetFaucet(account.address,
                                      {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->faucetUrl()});
    return account;
  }
  // A signed plain transfer at a native nonce, gas caps scaled by percent.
  std::string signTransfer(const Account& from, std::uint64_t nonce, int percent = 100) {
    protocol::TaloxenPQTxInput tx;
    tx.chainId = protocol::BigInt(protocol::TALOXEN_DEVNET_CHAIN_ID);
    tx.nonce = protocol::BigInt(nonce);
    // Multiplies before dividing, because whole-number division drops the remainder: 120 percent
    // of 1000000000 gives 1200000000, while 120 / 100 on its own would give 1. Tests make a
    // speed-up by signing again at the same nonce with a higher percentage.
    tx.gasTipCap = protocol::BigInt(1000000000) * percent / 100;
    tx.gasFeeCap = protocol::BigInt(2000000000) * percent / 100;
    tx.gas = protocol::BigInt(chain::DEFAULT_PQ_GAS_LIMIT);
    tx.account = from.address;
    tx.to = kOther;
    tx.value = protocol::BigInt(1000);
    tx.pqAlgorithm = 1;
    tx.pqPublicKey = from.key.publicKey;
    tx.pqPrivateKey = from.key.privateKey;
    return protocol::signTaloxenPQTxV1(tx).rawTransaction;
  }
  // Returns the transaction hash, which the tests then use as the key of the pending entry.
  std::string submit(const std::string& raw) {
    return chain::sendRawTaloxenPQTxV1(raw, endpoints());
  }
  // Keyed by hash, so a comparison ignores list order and still shows a missing or an extra entry.
  std::map<std::string, std::string> states(const WalletAccountKey& key) {
    std::map<std::string, std::string> out;
    for (const auto& entry : listPendingTransactions(key)) out[entry.hash] = entry.state;
    return out;
  }

  // Static because the suite starts it before the first fixture object exists and stops it after
  // the last.
  static inline testing::SuiteDevnet devnet;
};

TEST_F(PendingDevnetTest, IncludedSpeedUpReplacesTheOriginalOnlyOnceIncluded) {
  Account account = fundedAccount(71);
  WalletAccountKey key{protocol::TALOXEN_DEVNET_CHAIN_ID, account.address};
  // Later moments are passed to the refresh as offsets from here, so the test looks minutes ahead
  // without waiting.
  TimePoint start = std::chrono::system_clock::now();
  std::string original = submit(signTransfer(account, 0));
  addPendingTransaction(key, pendingEntry(original, common::isoTimestamp(start)));
  // Same account and same nonce with 120 percent of the gas caps, so only one of the two can be
  // included.
  std::string speedUp = submit(signTransfer(account, 0, 120));
  PendingTransaction replacement = pendingEntry(speedUp, common::isoTimestamp(start + seconds(1)));
  replacement.kind = "speed-up";
  // Names the original explicitly. The next test leaves this field unset, and there the shared
  // nonce has to be enough.
  replacement.replaces = original;
  addPendingTransaction(key, replacement);
  // Both transactions also get a pending log entry, so the refresh has something to bring up to
  // date in the log.
  for (const std::string& hash : {original, speedUp}) {
    ActivityItem item = sendItem(common::isoTimestamp(start), hash);
    item.status = "pending";
    item.badge = "Pending";
    recordWalletActivity(key, item);
  }

  // The node no longer knows the original, but its replacement is not
  // included yet: both stay pending, however long it takes.
  for (auto later : {seconds(5), seconds(600)}) {
    // 600 seconds is far past the grace period that the drop test measures, yet the original must
    // not be dropped while its replacement is still waiting.
    EXPECT_FALSE(refreshPendingStatuses(key, endpoints(), start + later));
    EXPECT_EQ(states(key),
              (std::map<std::string, std::string>{{original, "pending"}, {speedUp, "pending"}}));
  }

  devnet->admin("devnet_mine");
  int before = changes_;
  EXPECT_TRUE(refreshPendingStatuses(key, endpoints(), start + seconds(10)));
  // Two entries settle in this refresh, but it announces them together with one notification.
  EXPECT_EQ(changes_, before + 1);
  EXPECT_EQ(states(key),
            (std::map<std::string, std::string>{{original, "replaced"}, {speedUp, "success"}}));
  // The activity log follows: each transaction shows how it ended instead
  // of "Pending" forever.
  std::map<std::string, std::pair<std::string, std::string>> logged;
  // Both log entries carry the same time, so they are compared by hash and not by position.
  for (const auto& item : readWalletActivity(key)) {
    logged[*item.hash] = {item.status.value_or(""), item.badge.value_or("")};
  }
  EXPECT_EQ(logged,
            (std::map<std::string, std::pair<std::string, std::string>>{
                {original, {"replaced", "Replaced"}}, {speedUp, {"success", "PQ Native"}}}));
  auto entries = listPendingTransactions(key);
  EXPECT_EQ(entries[0].hash, speedUp);
  // Only the included transaction has a block to report; the replaced one was never in any.
  EXPECT_TRUE(entries[0].confirmedBlock);
  EXPECT_FALSE(entries[1].confirmedBlock);
  // Settled entries are left alone.
  EXPECT_FALSE(refreshPendingStatuses(key, endpoints(), start + seconds(20)));
}

TEST_F(PendingDevnetTest, IncludedOriginalReplacesTheSpeedUp) {
  Account account = fundedAccount(72);
  WalletAccountKey key{protocol::TALOXEN_DEVNET_CHAIN_ID, account.address};
  TimePoint start = std::chrono::system_clock::now();
  // The signed text is kept, because sending the very same bytes again gives the same hash. Only
  // then does the pending entry stored for it still match.
  std::string originalRaw = signTransfer(account, 0);
  std::string original = submit(originalRaw);
  addPendingTransaction(key, pendingEntry(original, common::isoTimestamp(start)));
  std::string speedUp = submit(signTransfer(account, 0, 120));
  PendingTransaction replacement = pendingEntry(speedUp, common::isoTimestamp(start + seconds(1)));
  replacement.kind = "speed-up";
  addPendingTransaction(key, replacement);
  // The speed-up leaves the node and the original makes it in after all.
  EXPECT_EQ(devnet->admin("devnet_dropTransaction", Json::array({speedUp})), true);
  // With the speed-up gone from the node, nonce 0 is free for the original again.
  EXPECT_EQ(submit(originalRaw), original);
  devnet->admin("devnet_mine");

  // Read well past the grace period: exactly one of the two is "replaced".
  EXPECT_TRUE(refreshPendingStatuses(key, endpoints(), start + minutes(30)));
  // The speed-up is unknown to the node and past the grace period, which alone would mean
  // "dropped". The included original at the same nonce decides, so it is "replaced".
  EXPECT_EQ(states(key),
            (std::map<std::string, std::string>{{original, "success"}, {speedUp, "replaced"}}));
}

TEST_F(PendingDevnetTest, UnknownTransactionIsDroppedOnlyAfterTheGracePeriod) {
  Account account = fundedAccount(73);
  WalletAccountKey key{protocol::TALOXEN_DEVNET_CHAIN_ID, account.address};
  TimePoint start = std::chrono::system_clock::now();
  std::string hash = submit(signTransfer(account, 0));
  addPendingTransaction(key, pendingEntry(hash, common::isoTimestamp(start)));
  EXPECT_EQ(devnet->admin("devnet_dropTransaction", Json::array({hash})), true);

  int before = changes_;
  // The grace period ends between 119 and 121 seconds after submission. Until then, a node that
  // does not know the transaction leaves both the entry and the notification count unchanged.
  for (auto later : {seconds(0), seconds(30), seconds(119)}) {
    EXPECT_FALSE(refreshPendingStatuses(key, endpoints(), start + later));
    EXPECT_EQ(listPendingTransactions(key)[0].state, "pending");
  }
  EXPECT_EQ(changes_, before);
  EXPECT_TRUE(refreshPendingStatuses(key, endpoints(), start + seconds(121)));
  // The drop is announced exactly once.
  EXPECT_EQ(changes_, before + 1);
  auto entries = listPendingTransactions(key);
  EXPECT_EQ(entries[0].state, "dropped");
  // Still shown for ten minutes after submission, then no longer.
  EXPECT_EQ(openPendingTransactions(entries, start + minutes(9)).size(), 1u);
  EXPECT_TRUE(openPendingTransactions(entries, start + minutes(10)).empty());

  // Through the bridge: a new transaction at the freed nonce, mined. The
  // dropped entry keeps its state.
  bridge::CommandRegistry registry;
  registerWalletCommands(registry);
  // The dropped transaction was never included, so the account's next valid nonce is still 0.
  std::string next = submit(signTransfer(account, 0, 110));
  addPendingTransaction(key, pendingEntry(next, common::isoTimestampNow()));
  devnet->admin("devnet_mine");
  Json reply =
      registry.invoke("refresh_pending_statuses", {{"chainId", protocol::TALOXEN_DEVNET_CHAIN_ID},
                                                   {"accountAddress", account.address},
                                                   {"rpcUrl", devnet->rpcUrl()}});
  // The command takes no time argument, so the new entry has to settle by being included and not
  // by its age.
  EXPECT_EQ(reply["changed"], true);
  EXPECT_EQ(states(key)[next], "success");
  // Both entries have nonce 0, but one that has already settled is not turned into "replaced" when
  // another transaction at that nonce succeeds.
  EXPECT_EQ(states(key)[hash], "dropped");
}

// Covers the way from the indexer's answer to the feed. The funding done by fundedAccount is the
// activity looked for, and it shows without a call to devnet_mine.
TEST_F(PendingDevnetTest, FaucetFundingShowsInTheIndexedFeed) {
  Account account = fundedAccount(74);
  WalletAccountKey key{protocol::TALOXEN_DEVNET_CHAIN_ID, account.address};
  auto answer = chain::readTaloxenAccountActivity(
      account.address, {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->indexerUrl()});
  auto items = indexedActivityItems(key, answer);
  // Searches by content, so other indexed entries for the account do not matter.
  auto faucet = std::find_if(items.begin(), items.end(), [](const ActivityItem& item) {
    return item.source == "indexer" && item.type == "receive" && item.title == "Faucet";
  });
  // Stops the test if nothing was found, before the end iterator could be dereferenced.
  ASSERT_NE(faucet, items.end());
  EXPECT_EQ(faucet->direction, "received");
  EXPECT_EQ(faucet->amountLabel, "10.0000 TLX");
  EXPECT_EQ(faucet->labels, (std::vector<std::string>{"Faucet", "Received"}));
  // Indexed entries make up a feed on their own, without any local record.
  EXPECT_FALSE(mergeWalletActivity({}, items).empty());
}

}  // namespace
}  // namespace taloxen::wallet
