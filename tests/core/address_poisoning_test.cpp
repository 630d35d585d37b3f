// Address poisoning: what another account's transaction can make the wallet
// show. Only what the account itself sent is a send or a recent recipient;
// others' token events show as incoming or not at all; the review's
// look-alike check knows every address the account really paid.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/common/json.h"
#include "core/store/local_store.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/review_commands.h"

namespace taloxen::wallet {
namespace {

namespace fs = std::filesystem;
using common::Json;

const std::string kMe = "0x52908400098527886e0f7030069857d2e4169ee7";
// The account in checksum case, as the wallet keys it, while the transactions and events below use
// the lower-case form. Matching the two must ignore case.
const std::string kMeChecksum = "0x52908400098527886E0F7030069857D2E4169EE7";
// The real payee and a look-alike sharing its first four and last four digits.
const std::string kPayee = "0xe29300000000000000000000000000000000f31c";
const std::string kPoisoner = "0xe293aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaf31c";
const std::string kToken = "0x7a10000000000000000000000000000000000001";
const std::string kStranger = "0x00000000000000000000000000000000000b0b00";
const std::string kZero = "0x0000000000000000000000000000000000000000";
// Chain id and account. The review arguments further down have to name the same pair to reach the
// history stored under this key.
const WalletAccountKey kKey{84137, kMeChecksum};

// ERC-20 and ERC-721 transfers share this event signature. They differ in shape: ERC-20 has three
// topics and the amount in data, while ERC-721 has a fourth topic with the item id and empty data.
const std::string kTransfer = "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";
const std::string kTransferSingle =
    "0xc3d58168c5ae7397731d063d5bbf3d657854427343f4c083240f7aacaa2d0f62";

// Widens an address to the 32-byte word of an indexed event argument: 24 zeros and the 40 address
// digits make 64.
std::string topic(const std::string& address) {
  std::string lower = address;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "0x" + std::string(24, '0') + lower.substr(2);
}
// One 32-byte word as 64 hex digits, with no 0x so that words can be joined: "0x" + word(1) +
// word(2) is an id followed by an amount. The buffer has one more byte for the terminator.
std::string word(unsigned value) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", value);
  return buf;
}
// A 64-digit hash that differs for each n: 12 gives 62 times "b" and then "12".
std::string hashOf(int n) {
  std::string digits = std::to_string(n);
  return "0x" + std::string(64 - digits.size(), 'b') + digits;
}

// One transaction with its events and the entry expected from it. The fields after shown have
// defaults because a hidden row is finished once the result is found empty.
struct Row {
  const char* name;
  Json tx;      // from, to, value, tags
  Json events;  // of the same transaction
  bool shown;
  const char* type = "";
  const char* direction = "";
  std::string from = {}, to = {};  // as shown (the comparison ignores case)
  const char* detail = "";
};

// An absent value becomes an empty string, so it compares equal to a row that leaves the field at
// its default.
std::string lowerOf(const std::optional<std::string>& text) {
  std::string out = text.value_or("");
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(ActivityClassification, OnlyTheAccountsOwnTransactionsAreSends) {
  // Builds an ERC-20 Transfer event. The parties go into the topics and the amount into data, so a
  // zero amount still makes a complete event that names the account.
  auto erc20 = [](const std::string& from, const std::string& to, unsigned amount) {
    return Json{{"type", "Transfer"},
                {"contract", kToken},
                {"topics", {kTransfer, topic(from), topic(to)}},
                {"data", "0x" + word(amount)},
                {"tags", {"token-transfer"}}};
  };
  // The sender of the transaction decides first: if it is the account, the entry is a send. For
  // anyone else's transaction, something above zero must reach the account. A token entry takes
  // its sender from the event, so the ERC-1155 row shows kPoisoner, the from topic, and not
  // kStranger, who sent the transaction. The deploy tag makes an entry without any transfer. In
  // the account's own token payment, "0.0000 TLX" is the coin value of the transaction, not the 5
  // token units.
  Row rows[] = {
      {"a poisoner's zero-value transferFrom out of the account",
       {{"from", kPoisoner}, {"to", kToken}, {"value", "0"}},
       Json::array({erc20(kMe, kPoisoner, 0)}),
       false},
      {"a fake token's zero-value transfer from a look-alike",
       {{"from", kStranger}, {"to", kToken}, {"value", "0"}},
       Json::array({erc20(kPoisoner, kMe, 0)}),
       false},
      {"a plain zero-value coin transfer to the account",
       {{"from", kPoisoner}, {"to", kMe}, {"value", "0"}},
       Json::array(),
       false},
      {"someone's transaction with no event for the account",
       {{"from", kStranger}, {"to", kToken}, {"value", "0"}},
       Json::array(),
       false},
      {"a spender pulling tokens out is no send of the account",
       {{"from", kStranger}, {"to", kToken}, {"value", "0"}},
       Json::array({erc20(kMe, kStranger, 5)}),
       false},
      {"an airdrop (a mint to the account) is incoming",
       {{"from", kStranger}, {"to", kToken}, {"value", "0"}},
       Json::array({erc20(kZero, kMe, 1000)}),
       true,
       "receive",
       "received",
       kZero,
       kMe,
       "Token transfer"},
      {"a token payment from someone is incoming, from its sender",
       {{"from", kStranger}, {"to", kToken}, {"value", "0"}},
       Json::array({erc20(kStranger, kMe, 5)}),
       true,
       "receive",
       "received",
       kStranger,
       kMe,
       "Token transfer"},
      {"an ERC-721 item sent to the account is incoming",
       {{"from", kStranger}, {"to", kToken}, {"value", "0"}},
       Json::array({Json{{"type", "Transfer"},
                         {"topics", {kTransfer, topic(kStranger), topic(kMe), "0x" + word(7)}},
                         {"data", "0x"}}}),
       true,
       "receive",
       "received",
       kStranger,
       kMe,
       "Token transfer"},
      {"an ERC-1155 transfer of zero items is hidden",
       {{"from", kStranger}, {"to", kToken}, {"value", "0"}},
       Json::array(
           {Json{{"type", "TransferSingle"},
                 {"topics", {kTransferSingle, topic(kStranger), topic(kPoisoner), topic(kMe)}},
                 {"data", "0x" + word(1) + word(0)}}}),
       false},
      {"an ERC-1155 transfer of two items is incoming",
       {{"from", kStranger}, {"to", kToken}, {"value", "0"}},
       Json::array(
           {Json{{"type", "TransferSingle"},
                 {"topics", {kTransferSingle, topic(kStranger), topic(kPoisoner), topic(kMe)}},
                 {"data", "0x" + word(1) + word(2)}}}),
       true,
       "receive",
       "received",
       kPoisoner,
       kMe,
       "Token transfer"},
      {"the account's own token payment names the payee, not the token",
       {{"from", kMe}, {"to", kToken}, {"value", "0"}},
       Json::array({erc20(kMe, kPayee, 5)}),
       true,
       "send",
       "sent",
       kMe,
       kPayee,
       "0.0000 TLX"},
      {"the account's own coin payment",
       {{"from", kMe}, {"to", kPayee}, {"value", "1000000000000000000"}},
       Json::array(),
       true,
       "send",
       "sent",
       kMe,
       kPayee,
       "1.0000 TLX"},
      {"a faucet grant is incoming",
       {{"from", kStranger}, {"to", kMe}, {"value", "10000000000000000000"}, {"tags", {"faucet"}}},
       Json::array(),
       true,
       "receive",
       "received",
       kStranger,
       kMe,
       "10.0000 TLX"},
      {"a deployment made for the account is a security entry",
       {{"from", kStranger},
        {"to", "0x0000000000000000000000000000000000000203"},
        {"value", "0"},
        {"tags", {"deploy"}}},
       Json::array(),
       true,
       "security",
       "unknown",
       kStranger,
       "0x0000000000000000000000000000000000000203",
       "0.0000 TLX"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh hash per row ties the events to their transaction and keeps the rows distinct.
    std::string hash = hashOf(++n);
    Json tx = row.tx;
    tx["hash"] = hash;
    Json events = Json::array();
    // Iterated by value because the hash and id are added to the event, while the row itself is
    // const.
    for (Json event : row.events) {
      event["transactionHash"] = hash;
      // The fixed "-0" is enough as a log index, since no row has more than one event.
      event["id"] = hash + "-0";
      events.push_back(event);
    }
    Json answer = {{"indexedAt", "2026-03-20T11:00:00.000Z"},
                   {"transactions", Json::array({tx})},
                   {"events", events}};
    auto items = indexedActivityItems(kKey, answer);
    if (!row.shown) {
      // items[0] is read just when there is one, so the message can be built whether or not the
      // check holds.
      EXPECT_TRUE(items.empty()) << items.size()
                                 << " entries, first: " << (items.empty() ? "" : items[0].title);
      // A hidden row has no expected fields, and items[0] below would not exist.
      continue;
    }
    // The transfer event never stands as an entry of its own.
    ASSERT_EQ(items.size(), 1u);
    const ActivityItem& item = items[0];
    EXPECT_EQ(item.type, row.type);
    EXPECT_EQ(item.direction, row.direction);
    EXPECT_EQ(lowerOf(item.from), lowerOf(row.from));
    EXPECT_EQ(lowerOf(item.to), lowerOf(row.to));
    EXPECT_EQ(item.detail, row.detail);
    // A token's amount and symbol are the contract's own words: not shown.
    if (std::string(row.detail) == "Token transfer") {
      EXPECT_FALSE(item.amountLabel);
    }
  }
}

TEST(ActivityClassification, PaidRecipientsAreTheAccountsOwnPayeesOnly) {
  // Makes a feed entry from the four fields that decide whether its address counts as a paid
  // recipient; the others are filler.
  auto entry = [](std::string to, std::string type, std::string source,
                  std::optional<std::string> direction) {
    ActivityItem item;
    // The id has to be built before the moves below, which may leave to, type and source empty.
    item.id = to + type + source;
    item.type = std::move(type);
    item.title = "t";
    item.detail = "d";
    item.occurredAt = "2026-03-20T11:00:00.000Z";
    item.source = std::move(source);
    item.direction = std::move(direction);
    item.to = std::move(to);
    return item;
  };
  // An entry counts when its type is "send" and its direction is "sent" or "self". The kMe entry
  // drops out because the recipient is the account itself, not because of "self": the 0x2222 entry
  // has that direction too and is kept. Text that is no address is dropped, as are the two system
  // contracts.
  std::vector<ActivityItem> feed = {
      // Someone else's entries of the past (stored before this rule), and
      // incoming ones: never a recipient.
      entry(kPoisoner, "send", "indexer", "unknown"),
      entry(kPoisoner, "receive", "indexer", "received"),
      // The account's deployment through the factory: a system contract.
      entry("0x0000000000000000000000000000000000000203", "send", "indexer", "sent"),
      entry("0x0000000000000000000000000000000000000206", "send", "local", "sent"),
      entry(kMe, "send", "indexer", "self"),
      entry("0x1111111111111111111111111111111111111111", "send", "local", "sent"),
      entry("0x1111111111111111111111111111111111111111", "send", "indexer", "sent"),
      entry("not an address", "send", "local", "sent"),
      entry("0x2222222222222222222222222222222222222222", "send", "merged", "self"),
      entry(kPayee, "send", "indexer", "sent"),
  };
  std::vector<std::string> all = paidRecipients(feed, kMeChecksum);
  // Ten entries come down to three: 0x1111 appears twice, from the local log and from the indexer,
  // and is listed once. The results keep the order of the feed.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(lowerOf(all[0]), "0x1111111111111111111111111111111111111111");
  EXPECT_EQ(lowerOf(all[1]), "0x2222222222222222222222222222222222222222");
  EXPECT_EQ(lowerOf(all[2]), kPayee);
  // The optional third argument caps the number of recipients returned.
  EXPECT_EQ(paidRecipients(feed, kMeChecksum, 1).size(), 1u);
}

// Writes payments through the activity log and then asks the review for its warnings. The two meet
// in the store: the review arguments contain no list of past recipients, so the check has to find
// them there.
class ReviewPoisoningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "wallet-stores";
    fs::create_directories(dir);
    store::useLocalStoreFile(dir / ("poisoning-" + std::to_string(++counter) + ".sqlite3"));
  }

  // Records a local send to the given address. The minute, 0 to 59, becomes part of the time, so
  // calls with rising minutes give a history in a known order.
  void recordSend(const std::string& to, int minute) {
    ActivityItem item;
    item.type = "send";
    item.title = "Sent";
    item.detail = "To someone";
    item.source = "local";
    item.direction = "sent";
    char time[40];
    std::snprintf(time, sizeof time, "2026-03-20T10:%02d:00.000Z", minute);
    item.occurredAt = time;
    item.to = to;
    recordWalletActivity(kKey, item);
  }

  std::vector<std::string> warningsFor(const std::string& target) {
    // A plain coin payment: no call data and no code at the target. Account and chain match kKey,
    // so the review looks at the history recordSend wrote.
    Json args = {{"target", target},      {"valueWei", "1000"}, {"data", "0x"},
                 {"nativeSymbol", "TLX"}, {"chainId", 84137},   {"account", kMeChecksum},
                 {"targetHasCode", false}};
    Json answer = buildTransactionReviewAnswer(args);
    std::vector<std::string> ids;
    // Warnings are reduced to their ids, which lets the tests ignore wording and any unrelated
    // warnings.
    for (const auto& w : answer["review"]["warnings"]) ids.push_back(w["id"]);
    return ids;
  }
};

TEST_F(ReviewPoisoningTest, LookAlikeCheckKnowsEveryAddressTheAccountPaid) {
  // The real payee was paid first; a dozen later payments, many to the
  // same address, came after it.
  recordSend(kPayee, 0);
  // Odd minutes pay one address and even minutes the other, six times each. That makes the payee
  // the oldest of thirteen sends, out of reach for a check that looks at just the latest few.
  for (int i = 1; i <= 12; ++i) {
    recordSend(i % 2 ? "0x3333333333333333333333333333333333333333"
                     : "0x4444444444444444444444444444444444444444",
               i);
  }
  auto has = [](const std::vector<std::string>& ids, const char* id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // kPoisoner begins e293aa and the payee e29300, so they agree in four leading digits, not six.
  // The warning depends on the review using the wider four-digit check.
  EXPECT_TRUE(has(warningsFor(kPoisoner), "address-poisoning"));
  // The payee matches its own digits, of course; an address the account has really paid must not
  // be flagged for that.
  EXPECT_FALSE(has(warningsFor(kPayee), "address-poisoning"));
}

}  // namespace
}  // namespace taloxen::wallet
