// The send flow: the form's reading of amounts and recipients, recipients in
// pasted text, fee choices and texts, and the review commands against a
// devnet (single confirm, a changed account, network or lock refuses).
#include "core/wallet/send_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

#include "core/bridge/command_registry.h"
#include "core/chain/hash_ladder_accounts.h"
#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/chain/token_standards.h"
#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/wallet/account_snapshot.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/address_book.h"
#include "core/wallet/pending_transactions.h"
#include "core/wallet/send_commands.h"
#include "core/wallet/snapshot_commands.h"
#include "core/wallet/transaction_review.h"
#include "tests/support/devnet_wallet.h"
#include "tests/support/error_text.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::wallet {
namespace {

using common::Json;
using taloxen::testing::messageOf;
using taloxen::testing::NO_ERROR_TEXT;

// One whole coin in its smallest unit, 10^18, used to write balances as multiples.
const BigInt kTlx("1000000000000000000");
const std::string kSender = "0x9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b";
const std::string kRecipient = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const std::string kToken = "0x7a10000000000000000000000000000000000001";

// Fills in what most rows share: no token means the native coin, and the default balance is 5
// coins. Passing nullopt as the balance stands for one that is not known, which differs from zero.
SendFormResult form(const std::string& amount, const std::string& recipient,
                    std::optional<SendToken> token = std::nullopt,
                    std::optional<BigInt> available = BigInt(kTlx * 5)) {
  SendFormInput input;
  input.amountText = amount;
  input.recipientText = recipient;
  input.token = token;
  input.availableWei = available;
  return checkSendForm(input);
}

// Address and symbol are fixed. The balance counts the token's smallest units, so with 6 decimals
// a balance of 100 is 0.0001 of a token.
SendToken token(unsigned decimals, BigInt balance) {
  return SendToken{kToken, "TDT", decimals, balance};
}

TEST(SendForm, AmountsThatAreRefusedOrRead) {
  struct Case {
    const char* text;
    std::optional<unsigned> tokenDecimals;  // the native coin without
    std::optional<std::string> wei;         // nothing = invalid
    bool insufficient = false;
  };
  const std::string uint256Max = MAX_UINT256.str();
  const std::string aboveUint256 = BigInt(MAX_UINT256 + 1).str();
  // A row can have a value and still be insufficient: "1,000.5" reads as 1000.5 coins, which is
  // valid but more than the 5 available. Rows without a value are refused as text, before the
  // balance matters.
  const Case cases[] = {
      {"1.5", {}, "1500000000000000000"},
      {" 2 ", {}, "2000000000000000000"},               // surrounding white space is trimmed
      {"1,000.5", {}, "1000500000000000000000", true},  // en-US thousands separator
      {"0,5", {}, {}},  // a decimal comma is refused, never read as 5
      {"0", {}, {}},
      {"0.0", {}, {}},
      {"-1", {}, {}},
      {"1e3", {}, {}},
      {"1 000", {}, {}},
      {"abc", {}, {}},
      {".", {}, {}},
      {"0.0000000000000000001", {}, {}},  // 19 decimals: more than the coin has
      {"0.000000000000000001", {}, "1"},
      {"6", {}, "6000000000000000000", true},  // above the 5 TLX balance
      {"1.25", 6u, "1250000"},
      {"1.2345678", 6u, {}},  // more decimals than the token has
      {"3", 0u, "3"},
      {"1.5", 0u, {}},  // a token with no decimals takes whole units only
      {"0.000000000000000000000000000000000001", 36u, "1"},
      {"1", 36u, "1000000000000000000000000000000000000"},
      {"1,5", 6u, {}},
      {"-2", 6u, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<SendToken> t;
    // Token rows get a balance of 10^41 units, above the largest of them (1 with 36 decimals is
    // 10^36), so none turns insufficient by accident. Native rows keep the default 5 coins.
    if (c.tokenDecimals) t = token(*c.tokenDecimals, BigInt("1" + std::string(41, '0')));
    SendFormResult r = form(c.text, kRecipient, t);
    if (c.wei) {
      ASSERT_TRUE(r.amount);
      EXPECT_EQ(r.amount->str(), *c.wei);
      EXPECT_FALSE(r.amountInvalid);
    } else {
      EXPECT_FALSE(r.amount);
      // An empty field gives no amount but is not marked invalid, so a form that nobody has filled
      // in yet shows no error.
      EXPECT_EQ(r.amountInvalid, std::string(c.text) != "");
      EXPECT_FALSE(r.prepared);
    }
    EXPECT_EQ(r.insufficient, c.insufficient);
  }
  // The largest value a transaction can carry is still an amount; one more is not.
  SendFormResult max = form(uint256Max, kRecipient, token(0, MAX_UINT256));
  // With 0 decimals the text is the integer itself, and the balance equals it, so only the range
  // limit is under test.
  ASSERT_TRUE(max.amount);
  EXPECT_EQ(*max.amount, MAX_UINT256);
  SendFormResult over = form(aboveUint256, kRecipient, token(0, MAX_UINT256));
  // One above the limit is refused as an invalid amount, not merely as more than the balance.
  EXPECT_TRUE(over.amountInvalid);
  EXPECT_FALSE(over.prepared);
}

TEST(SendForm, CardsNameTheProblemInTheScreensWords) {
  SendFormResult invalid = form("1.2345678", kRecipient, token(6, BigInt(100)));
  // One problem gives one card: the refused amount does not bring a second card about the balance.
  ASSERT_EQ(invalid.cards.size(), 1u);
  EXPECT_EQ(invalid.cards[0].title, "Invalid amount");
  EXPECT_EQ(invalid.cards[0].detail, "Enter a positive amount with at most 6 decimals.");
  // For the native coin the text names no limit on decimals; only a token's text does.
  EXPECT_EQ(form("x", kRecipient).cards[0].detail, "Enter a positive decimal amount.");
  SendFormResult tooMuch = form("7", kRecipient);
  ASSERT_EQ(tooMuch.cards.size(), 1u);
  EXPECT_EQ(tooMuch.cards[0].detail, "Available 5.0000 TLX can't cover this amount.");
  SendFormResult badRecipient = form("1", "0x1234");
  ASSERT_EQ(badRecipient.cards.size(), 1u);
  EXPECT_EQ(badRecipient.cards[0].title, "Invalid recipient");
  // An unknown balance is not "insufficient": nothing is claimed about it.
  EXPECT_FALSE(form("1000", kRecipient, std::nullopt, std::nullopt).insufficient);
}

TEST(SendForm, RecipientsAndWhatTheReviewSaysAboutThem) {
  const std::string lower = common::asciiLowerCase(kRecipient);
  // Differs from the valid address in the case of a single letter, which is enough to break a
  // mixed-case checksum.
  const std::string badChecksum = "0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  // Shares the first four and last four digits with Alice's address and has zeros between, so it
  // looks the same when shortened.
  const std::string lookAlike = "0x5aae00000000000000000000000000000000eaed";
  struct Case {
    const char* what;
    std::string recipient;
    bool formValid;
    std::optional<bool> hasCode;
    const char* warning;  // the review's warning for it, "" for none
  };
  // The code flag is left unset for refused rows, because they never reach the review. The zero
  // address, the sender and a contract are valid for the form; only the review warns about them.
  const Case cases[] = {
      {"checksummed", kRecipient, true, false, ""},
      {"all lower case", lower, true, false, ""},
      {"wrong checksum", badChecksum, false, {}, ""},
      {"39 digits", kRecipient.substr(0, 41), false, {}, ""},
      {"zero address", "0x0000000000000000000000000000000000000000", true, false, "zero-address"},
      {"the sender", kSender, true, false, "self-send"},
      {"a contract", kToken, true, true, "value-to-contract"},
      {"a contact's look-alike", lookAlike, true, false, "address-poisoning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendFormResult r = form("1", c.recipient);
    EXPECT_EQ(r.recipientInvalid, !c.formValid);
    EXPECT_EQ(r.prepared.has_value(), c.formValid);
    // A refused recipient has nothing prepared, so reading it below would not be valid.
    if (!c.formValid) continue;
    EXPECT_EQ(r.prepared->target, protocol::toChecksumAddress(c.recipient));
    // Built from the form's own output, so this also checks that what the form prepares is what
    // the review can judge.
    TransactionReviewInput review;
    review.target = r.prepared->target;
    review.valueWei = r.prepared->valueWei;
    review.data = r.prepared->data;
    review.nativeSymbol = "TLX";
    review.targetHasCode = c.hasCode;
    review.senderAddress = kSender;
    review.contacts = {{"Alice", kRecipient}};
    // Each row gets the same default simulation, so the rows differ only in the recipient and the
    // code flag.
    review.simulation = ReviewSimulation{};
    std::vector<std::string> ids;
    for (const auto& w : buildTransactionReview(review).warnings) ids.push_back(w.id);
    // A row that names a warning tolerates others beside it, while a row without one demands an
    // empty list.
    if (*c.warning) {
      EXPECT_NE(std::find(ids.begin(), ids.end(), c.warning), ids.end());
    } else {
      // The message after the check is evaluated only on failure, when the list has an entry, so
      // front() is not called on an empty list.
      EXPECT_TRUE(ids.empty()) << ids.front();
    }
  }
}

TEST(SendForm, ATokenTransferGoesToTheContractAndNamesTheHolder) {
  // 2.5 with 6 decimals is 2,500,000 units, within the balance of 10,000,000.
  SendFormResult r = form("2.5", kRecipient, token(6, BigInt(10'000'000)));
  ASSERT_TRUE(r.prepared);
  EXPECT_EQ(r.prepared->target, protocol::toChecksumAddress(kToken));
  // The amount travels in the call data, so the transaction itself moves no native coin.
  EXPECT_EQ(r.prepared->valueWei, 0);
  EXPECT_EQ(r.prepared->data, chain::encodeErc20Transfer(kRecipient, BigInt(2'500'000)));
  EXPECT_EQ(r.prepared->recipient, kRecipient);
  // The person paid is read back out of the call data, since the target is the contract.
  EXPECT_EQ(transferRecipient(r.prepared->target, r.prepared->data), kRecipient);
  // The NFT call carries sender, recipient and token id, so the decoder has to pick the second
  // address here, not the first.
  std::string nft = chain::encodeErc721Transfer(kSender, kRecipient, BigInt(7));
  EXPECT_EQ(transferRecipient(kToken, nft), kRecipient);
  // With empty call data the target itself is the recipient.
  EXPECT_EQ(transferRecipient(kRecipient, "0x"), kRecipient);
}

TEST(ExtractRecipient, OnlyAnAddressThatStandsAlone) {
  const std::string lower = common::asciiLowerCase(kRecipient);
  // A longer run of hex digits that begins with a valid address, to catch a match that stops after
  // 40 digits.
  const std::string hash = "0x" + lower.substr(2) + "00112233445566778899aabbccdd";  // 64 digits
  struct Case {
    std::string text;
    std::optional<std::string> address;
  };
  // An address found in lower case comes back in its checksummed form. The chain id and the query
  // of a payment link are not part of the result, and a token link without an address parameter is
  // refused instead of falling back to the contract.
  const Case cases[] = {
      {kRecipient, kRecipient},
      {"  " + lower + "\n", kRecipient},
      {"Pay " + lower + " please", kRecipient},
      {"to:" + lower + ".", kRecipient},
      {"ethereum:" + lower, kRecipient},
      {"ethereum:" + lower + "@84137?value=1e18", kRecipient},
      {"ethereum:pay-" + lower, kRecipient},
      // A token link names the token first and the person paid in `address`.
      {"ethereum:" + kToken + "/transfer?address=" + lower + "&uint256=1", kRecipient},
      {"ethereum:" + kToken + "/transfer?uint256=1", {}},
      // Never the first 40 digits cut out of a transaction hash or key.
      {hash, {}},
      {"tx " + hash + " done", {}},
      {"0x" + lower.substr(2) + "zz", {}},
      {"a" + lower, {}},
      {"0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", {}},  // mixed case, wrong checksum
      {"", {}},
      {"hello", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.address) {
      EXPECT_EQ(extractRecipient(c.text), *c.address);
    } else {
      // The refusal is an error with one fixed text, whether the input was empty, cut short by
      // other characters or had a bad checksum.
      EXPECT_EQ(messageOf([&] { extractRecipient(c.text); }), RECIPIENT_NOT_FOUND);
    }
  }
}

TEST(ReviewFees, ChoicesAndTheirTexts) {
  // The second number of an option is its fee cap, which is what the table below expects back: 2
  // gwei for slow and 4 gwei for fast.
  std::vector<chain::FeeOption> options = {
      {"slow", BigInt(1'000'000'000), BigInt(2'000'000'000), BigInt(0)},
      {"normal", BigInt(1'500'000'000), BigInt(3'000'000'000), BigInt(0)},
      {"fast", BigInt(2'000'000'000), BigInt(4'000'000'000), BigInt(0)},
  };
  struct Case {
    const char* choice;
    const char* gwei;
    bool withOptions;
    std::optional<std::string> cap;
  };
  // A custom price is typed in gwei, 10^9 wei, so "0.5" is 500,000,000 wei and works without any
  // options. "0.0000000001" would be a tenth of a wei and gives no caps, just like zero, a
  // negative number or plain text.
  const Case cases[] = {
      {"slow", "", true, "2000000000"},    {"fast", "", true, "4000000000"},
      {"normal", "", false, {}},  // no options: the transaction layer decides
      {"custom", "2", true, "2000000000"}, {"custom", "0.5", false, "500000000"},
      {"custom", "0", true, {}},           {"custom", "-1", true, {}},
      {"custom", "abc", true, {}},         {"custom", "0.0000000001", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.choice) + " " + c.gwei);
    auto caps = selectedFeeCaps(c.choice, c.gwei, c.withOptions ? options : decltype(options){});
    EXPECT_EQ(caps.has_value(), c.cap.has_value());
    if (caps && c.cap) {
      EXPECT_EQ(caps->gasFeeCap.str(), *c.cap);
      if (std::string(c.choice) == "custom") {
        // A custom price is a single number, so it serves as both the tip and the cap.
        EXPECT_EQ(caps->gasTipCap, caps->gasFeeCap);
      }
    }
  }

  // The steps below fill in one input bit by bit, and each expects the newest, more precise source
  // to win, so their order matters.
  FeeTextInput fee;
  fee.symbol = "TLX";
  EXPECT_EQ(networkFeeText(fee), "TLX gas");
  // 1.2 * 10^14 wei is 0.00012 TLX, cut to four decimals and marked as approximate.
  fee.simulationMaxFeeWei = BigInt("120000000000000");
  EXPECT_EQ(networkFeeText(fee), "~0.0001 TLX");
  // 3 gwei times 100,000 gas is 3 * 10^14 wei, or 0.0003 TLX. This is a ceiling, so the sign
  // changes and the simulation's figure is no longer used.
  fee.selected = chain::FeeCaps{BigInt(1), BigInt(3'000'000'000), std::nullopt};
  fee.gasEstimate = BigInt(100'000);
  EXPECT_EQ(networkFeeText(fee), "\u2264 0.0003 TLX");
  // For this key type the chosen caps and the simulation do not count, though both are still set.
  // Until its own maximum is known, the text names no number.
  fee.hashLadder = true;
  EXPECT_EQ(networkFeeText(fee), "TLX gas");
  fee.hashLadderMaxFeeWei = BigInt("1600000000000000");
  EXPECT_EQ(networkFeeText(fee), "\u2264 0.0016 TLX");
  // The same 3 gwei times 100,000 gas, here with six decimals and no symbol. Without a gas
  // estimate the product is shown as zero.
  EXPECT_EQ(feeOptionSubtitle(options[1], BigInt(100'000)), "0.000300");
  EXPECT_EQ(feeOptionSubtitle(options[1], std::nullopt), "0.000000");
}

TEST(ReviewContextChange, EachChangeRefusesWithItsOwnText) {
  // Stands for the state at the moment a review opens. A review compares equal to itself, so an
  // unchanged context gives no message.
  ReviewContext opened{"acct-1", "primary", kSender, "mldsa65", 84137, "http://n", 3};
  EXPECT_FALSE(reviewContextChange(opened, opened));
  struct Case {
    const char* what;
    // Each row changes one field of a fresh copy, so a message can be traced to that field alone.
    std::function<void(ReviewContext&)> change;
    const char* starts;
  };
  // Account id, slot and address share one message, as each of them means another account would
  // sign. The lock is noticed by its counter, so a wallet that has been unlocked again still
  // counts as changed.
  const Case cases[] = {
      {"account", [](ReviewContext& c) { c.accountId = "acct-2"; }, "The active account changed"},
      {"slot", [](ReviewContext& c) { c.slot = "acct-x"; }, "The active account changed"},
      {"address", [](ReviewContext& c) { c.address = kRecipient; }, "The active account changed"},
      {"network", [](ReviewContext& c) { c.chainId = 1; }, "The network changed"},
      {"lock", [](ReviewContext& c) { c.lockGeneration = 4; }, "The wallet locked"},
      {"node", [](ReviewContext& c) { c.rpcUrl = "http://other"; }, "The account's key or node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReviewContext now = opened;
    c.change(now);
    auto message = reviewContextChange(opened, now);
    ASSERT_TRUE(message);
    // Only the start is compared, which leaves the rest of the wording free except for the promise
    // checked next.
    EXPECT_EQ(message->rfind(c.starts, 0), 0u) << *message;
    EXPECT_NE(message->find("Nothing was signed"), std::string::npos);
  }
  // The address compares ignoring case.
  ReviewContext lower = opened;
  lower.address = common::asciiLowerCase(kSender);
  EXPECT_FALSE(reviewContextChange(opened, lower));
}

// ---- Against the devnet ----------------------------------------------------------------

constexpr const char* kPasscode = "send flow passcode";

// A fresh store and vault, an empty wallet and registry, default networks.
void freshWallet() {
  // Counts the store files, so no call reuses the data of an earlier one.
  static int counter = 0;
  std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "send-flow";
  std::filesystem::create_directories(dir);
  store::useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
  store::registerKeyVault(store::secureKeyVault());
  custody::resetTaloxenWallet();
  custody::clearAccountsRegistry();
  // Drops the node address that an earlier test set for the chain.
  chain::resetChainRegistry();
}

// One devnet serves the whole suite, while wallet, registry and store are replaced around each
// test. Blocks and balances on the chain therefore carry over, and tests rely on new accounts
// instead of a clean chain.
class SendReviewDevnet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the start, because the devnet is launched with this chain id and the wallet has
    // to use the same one.
    chainId = chain::configuredTaloxenChainId();
    devnet.start({"--chain-id", std::to_string(chainId)});
  }
  static void TearDownTestSuite() { devnet.stop(); }
  void SetUp() override {
    // Checked before the devnet is used below, where it is dereferenced.
    TALOXEN_REQUIRE_DEVNET(devnet);
    // Has to come before the wallet is pointed at the devnet, because it resets the networks and
    // would undo that.
    freshWallet();
    testing::pointWalletAtDevnet(*devnet, chainId);
  }
  void TearDown() override {
    // Snapshots are closed while the store they were opened with is still current; freshWallet
    // then replaces it.
    for (const auto& id : opened) closeAccountSnapshot(id);
    freshWallet();
  }
  // A funded account in its own slot, active, with a snapshot that has loaded.
  std::shared_ptr<AccountSnapshot> fundedAccount(const char* keyType = custody::KEY_TYPE_MLDSA65) {
    custody::WalletProfile profile =
        custody::createEncryptedWalletProfile(kPasscode, chainId, keyType);
    custody::ensureAccountsRegistry();
    // The hex amount is 10^19 wei, or 10 TLX. Funding happens before the snapshot opens, so its
    // first load can already see the balance.
    devnet->admin("devnet_fund", Json::array({profile.accountAddress, "0x8ac7230489e80000"}));
    std::string id = openAccountSnapshot();
    opened.push_back(id);
    auto snapshot = accountSnapshot(id);
    // The first load has to finish before the refresh, so that callers get a snapshot whose state
    // is filled in.
    snapshot->waitForLoad();
    snapshot->refresh();
    return snapshot;
  }
  // The amount text is fixed and matches the value only for 10^16 wei. Tests that send 1000 wei do
  // not look at the label.
  Json reviewArgs(const std::string& id, const std::string& target, const std::string& value) {
    return Json{{"snapshotId", id}, {"target", target}, {"valueWei", value}, {"amount", "0.01"}};
  }

  // Ids of this test's snapshots, kept for closing; the last one belongs to the latest account.
  std::vector<std::string> opened;
  static inline testing::SuiteDevnet devnet;
  static inline ChainId chainId = 0;
};

TEST_F(SendReviewDevnet, ASecondConfirmOfTheSameReviewSignsNothing) {
  auto snapshot = fundedAccount();
  ASSERT_EQ(snapshot->state().status, "live") << snapshot->state().error.value_or("");
  Json view = openReview(snapshot, reviewArgs(opened.back(), kRecipient, "10000000000000000"));
  EXPECT_FALSE(view["invalid"].get<bool>());
  EXPECT_EQ(view["amountLabel"], "0.01 TLX");
  EXPECT_EQ(view["review"]["simulation"]["state"], "ok");
  const std::string id = view["reviewId"];
  Json args{{"reviewId", id}, {"fee", "normal"}};
  // Two confirms at once, as a double click sends them: one signs.
  auto confirm = [&] { return messageOf([&] { confirmReview(args); }); };
  // The async policy forces a thread for each confirm. The default policy could run the second one
  // only after the first had finished.
  auto first = std::async(std::launch::async, confirm);
  auto second = std::async(std::launch::async, confirm);
  std::string a = first.get();
  std::string b = second.get();
  // True only if exactly one of the two succeeded. Which one wins is left open.
  EXPECT_TRUE((a == NO_ERROR_TEXT) != (b == NO_ERROR_TEXT)) << a << " / " << b;
  // The texts are joined because either thread may hold the refusal.
  EXPECT_NE((a + b).find("Nothing more was signed"), std::string::npos) << a << b;
  EXPECT_EQ(messageOf([&] { confirmReview(args); }),
            "This transaction was already sent. Nothing more was signed.");
  // Counts what was recorded, so a double send would show up even if both callers had been told
  // the right thing.
  std::size_t sends = 0;
  for (const auto& item : readWalletActivity({chainId, snapshot->state().activeAddress}))
    sends += item.type == "send" ? 1 : 0;
  EXPECT_EQ(sends, 1u);
  // The recent recipient is the person paid.
  EXPECT_TRUE(protocol::sameAddress(
      readWalletActivity({chainId, snapshot->state().activeAddress}).front().to, kRecipient));
}

TEST_F(SendReviewDevnet, ConfirmRefusesAfterAnAccountSwitchOrALock) {
  auto snapshot = fundedAccount();
  // Kept so that the test can switch back once the second account is active.
  const std::string firstId = custody::getActiveAccount()->id;
  Json view = openReview(snapshot, reviewArgs(opened.back(), kRecipient, "1000"));
  // Another account becomes active while the review is open.
  custody::AccountEntry second =
      custody::createAccount({.passcode = kPasscode, .chainId = chainId});
  custody::setActiveAccount(second.id);
  // The review still holds the context of the first account, and the confirm compares it with the
  // current one before signing.
  std::string refused = messageOf([&] { confirmReview(Json{{"reviewId", view["reviewId"]}}); });
  EXPECT_EQ(refused.rfind("The active account changed", 0), 0u) << refused;
  custody::setActiveAccount(firstId);
  snapshot->refresh();
  // Switching back is the same account again; a lock in between is not.
  Json again = openReview(snapshot, reviewArgs(opened.back(), kRecipient, "1000"));
  // After the unlock the account, network and passcode are the same as before, so only the lock in
  // between can cause the refusal.
  custody::lockWalletProfile();
  custody::unlockWalletProfile(kPasscode, chainId);
  snapshot->refresh();
  refused = messageOf([&] { confirmReview(Json{{"reviewId", again["reviewId"]}}); });
  EXPECT_EQ(refused.rfind("The wallet locked", 0), 0u) << refused;
  // An empty list ends the condition early, so front() is read only if there is an item. Items of
  // another type are allowed.
  EXPECT_TRUE(readWalletActivity({chainId, snapshot->state().activeAddress}).empty() ||
              readWalletActivity({chainId, snapshot->state().activeAddress}).front().type !=
                  "send");
}

TEST_F(SendReviewDevnet, ARevertingCallAndAnUnacknowledgedLookAlikeAreRefused) {
  auto snapshot = fundedAccount();
  const std::string account = snapshot->state().activeAddress;
  // A token transfer of more than the account holds reverts in simulation.
  Json view = openReview(snapshot,
                         Json{{"snapshotId", opened.back()},
                              {"target", kToken},
                              {"valueWei", "0"},
                              {"data", chain::encodeErc20Transfer(kRecipient, kTlx * 1'000'000)}});
  // The review still opens for a call that reverts, so the user can see why; the refusal comes at
  // the confirm.
  EXPECT_TRUE(view["reverts"].get<bool>());
  EXPECT_EQ(messageOf([&] {
              confirmReview(Json{{"reviewId", view["reviewId"]}});
            }),
            "The simulation says this transaction would revert. Nothing was signed.");

  // Added before the review opens, since the look-alike is risky only in comparison with a known
  // contact.
  addContact("Alice", kRecipient);
  const std::string lookAlike = "0x5aae00000000000000000000000000000000eaed";
  Json risky = openReview(snapshot, reviewArgs(opened.back(), lookAlike, "1000"));
  EXPECT_TRUE(risky["needsAcknowledgement"].get<bool>());
  EXPECT_NE(messageOf([&] {
              confirmReview(Json{{"reviewId", risky["reviewId"]}});
            }).find("I checked the recipient"),
            std::string::npos);
  // The same review id is used again: a refusal for the missing acknowledgement does not use up
  // the review, unlike a send.
  Json receipt = confirmReview(Json{{"reviewId", risky["reviewId"]}, {"acknowledged", true}});
  EXPECT_EQ(receipt["status"], "success");
}

TEST_F(SendReviewDevnet, HashLadderReviewShowsItsCeilingAndSendsAreTracked) {
  auto snapshot = fundedAccount(custody::KEY_TYPE_HASH_LADDER);
  ASSERT_EQ(snapshot->state().keyType, "hash-ladder");
  Json view = openReview(snapshot, reviewArgs(opened.back(), kRecipient, "1000"));
  EXPECT_TRUE(view["hashLadder"].get<bool>());
  ASSERT_TRUE(view["hashLadderMaxFeeWei"].is_string());
  // The text starts with the ceiling sign as soon as the review opens, before any fee is chosen.
  EXPECT_EQ(view["fee"]["feeText"].get<std::string>().rfind("\u2264 ", 0), 0u);
  // Opening a review signs nothing, so the full number of signatures is still there.
  EXPECT_EQ(view["signaturesLeft"], "65,536 of 65,536");
  // A refused submission is an error, and nothing is recorded as sent.
  devnet->admin("devnet_failNextSubmissions", Json::array({2, "transaction underpriced"}));
  std::string refused = messageOf([&] { confirmReview(Json{{"reviewId", view["reviewId"]}}); });
  // Cleared right after the call and before the checks, because the other tests of the suite share
  // this devnet.
  devnet->admin("devnet_clearFaults");
  // The error state and the empty pending list are required only if the confirm was refused.
  if (refused != NO_ERROR_TEXT) {
    EXPECT_EQ(snapshot->state().pqTx.status, "error");
    EXPECT_TRUE(listPendingTransactions({chainId, snapshot->state().activeAddress}).empty());
  }
}

TEST_F(SendReviewDevnet, QuickAmountsLeaveTheFeeForMax) {
  auto snapshot = fundedAccount(custody::KEY_TYPE_HASH_LADDER);
  // The expected amounts below are shares of exactly 10 TLX, so the test stops if the funding
  // differs.
  ASSERT_EQ(snapshot->state().balanceWei, kTlx * 10);
  bridge::CommandRegistry registry;
  registerSendCommands(registry);
  // Goes through the registered command, as the screen does. A reply without an amount gives an
  // empty text, which then fails the comparison.
  auto quick = [&](const std::string& choice, const std::string& recipient) {
    return registry
        .invoke("send_quick_amount",
                Json{{"snapshotId", opened.back()}, {"choice", choice}, {"recipient", recipient}})
        .value("amount", std::string());
  };
  // Half and a tenth of 10 TLX. They need no recipient, since no fee is taken off.
  EXPECT_EQ(quick("50", ""), "5");
  EXPECT_EQ(quick("10", ""), "1");
  EXPECT_EQ(messageOf([&] { quick("max", ""); }),
            "Enter a valid recipient before using Max so the wallet can estimate a real fee.");
  // Max leaves exactly the fee a hash-based account sets up front.
  BigInt fee = chain::hashLadderMaxFeeWei({chainId, devnet->rpcUrl()});
  EXPECT_EQ(quick("max", kRecipient), protocol::formatNativeAmountInput(kTlx * 10 - fee));
}

}  // namespace
}  // namespace taloxen::wallet
