// The transaction review model: actions, balance changes, simulation verdicts
// and every warning, as tables of inputs and the review they must give.
#include "core/wallet/transaction_review.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/app/core_commands.h"
#include "core/bridge/command_registry.h"
#include "core/common/errors.h"
#include "core/protocol/addresses.h"
#include "core/protocol/network_profiles.h"
#include "core/store/local_store.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/address_book.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::wallet {
namespace {

using common::Json;

// Written in lower case, like the other address constants; the expected texts go through
// toChecksumAddress where the review shows checksum case. It is the sender in base() and the owner
// of the activity recorded in the command test.
const std::string kAccount = "0x9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b";
const std::string kRecipient = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// Same first four and last four hex digits as kRecipient, different middle.
const std::string kLookAlike = "0x5aae00000000000000000000000000000000eaed";
// The command test spells out the same address as its own constant, because there it has to be a
// contract that exists on the devnet.
const std::string kToken = "0x7a10000000000000000000000000000000000001";
const std::string kContract = "0xc0ffee254729296a45a3885639ac7e10f9d54979";
// Apart from being the approved spender it is the target of the plain send in the command test,
// where a recent recipient shares its first and last four digits.
const std::string kSpender = "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359";

// An ABI address argument is a 32-byte word padded on the left: 24 zeros plus the 40 address
// digits make 64 hex digits. The argument must start with 0x, since two characters are cut off
// unchecked.
std::string addressWord(const std::string& address) {
  return std::string(24, '0') + address.substr(2);
}

// Pads to one 64-digit word, so 7 becomes 63 zeros and a 7. The value must not be negative and
// must fit in 256 bits; with more than 64 digits the unsigned subtraction would wrap round.
std::string uintWord(const BigInt& value) {
  std::string hex = value.str(0, std::ios_base::hex);
  return std::string(64 - hex.size(), '0') + hex;
}

// Gives 138 characters: 0x, 8 selector digits and two words of 64. Cases below depend on this
// exact layout when they add a byte or damage one digit.
std::string approveData(const std::string& spender, const BigInt& amount) {
  return "0x095ea7b3" + addressWord(spender) + uintWord(amount);
}
// Has the same layout as approveData. The recipient sits in the first word, so a token transfer
// has two addresses to keep apart: the token as target and this one as receiver.
std::string transferData(const std::string& to, const BigInt& amount) {
  return "0xa9059cbb" + addressWord(to) + uintWord(amount);
}
// The selector is a parameter because the collectible calls tested here all begin with the words
// from, to and id; the ERC-1155 case appends its further words itself.
std::string nftData(const std::string& selector, const std::string& from, const std::string& to,
                    const BigInt& id) {
  return selector + addressWord(from) + addressWord(to) + uintWord(id);
}

// Keeps 0x with four digits, an ellipsis and the last four digits. The checksum is taken over the
// full address before cutting, as the case of the digits depends on all of them. The
// address-poisoning details are expected in lower case instead, so they don't use this helper.
std::string checksumShort(const std::string& address) {
  std::string c = protocol::toChecksumAddress(address);
  return c.substr(0, 6) + "\u2026" + c.substr(c.size() - 4);
}

const BigInt kMilli("1000000000000000");  // 0.0010 TLX
const BigInt kOneTlx("1000000000000000000");

// The smallest input the cases build on: no value, calldata, simulation or contacts. Unchanged, it
// reviews as a send of 0.0000 TLX with a skipped simulation.
TransactionReviewInput base() {
  TransactionReviewInput input;
  input.target = kRecipient;
  input.nativeSymbol = "TLX";
  input.senderAddress = kAccount;
  return input;
}

// The second field is the revert reason, which a success doesn't have. Without a fee the review
// lists no fee change, and without fee and balance it gives no insufficient-funds warning.
ReviewSimulation succeeds(std::optional<BigInt> fee = std::nullopt,
                          std::optional<BigInt> balance = std::nullopt) {
  return ReviewSimulation{true, std::nullopt, fee, balance};
}

// Keeps the order of the warnings, so comparing with a list checks their order as well as their
// presence.
std::vector<std::string> ids(const std::vector<ReviewWarning>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) out.push_back(w.id);
  return out;
}
// Joins kind and label with a space, as in "fee −0.3000 TLX fee", so that one string comparison
// covers both.
std::vector<std::string> labels(const TransactionReview& review) {
  std::vector<std::string> out;
  for (const auto& change : review.balanceChanges) out.push_back(change.kind + " " + change.label);
  return out;
}
// Returns the first warning with the id, or null if there is none. The pointer leads into
// review.warnings and is good only as long as the review lives.
const ReviewWarning* find(const TransactionReview& review, const std::string& id) {
  for (const auto& w : review.warnings) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

// One row: setup changes a fresh base() input, the next fields hold what the review must give, and
// extra checks details that only matter for that row.
struct Case {
  const char* name;
  std::function<void(TransactionReviewInput&)> setup;
  std::string action;
  std::vector<std::string> changes;  // "{kind} {label}"
  // Compared with simulation.state: "ok", "reverts", "skipped" when there is neither result nor
  // error, or "unavailable" when there is only an error.
  std::string verdict;
  // The complete list in order, not a selection: an additional warning fails the row too.
  std::vector<std::string> warnings;
  // The null default lets a row leave it out; the loop tests it before calling.
  std::function<void(const TransactionReview&)> extra = nullptr;
};

TEST(TransactionReview, EdgeCaseTable) {
  const std::string shortRecipient = checksumShort(kRecipient);
  const std::string shortSpender = checksumShort(kSpender);
  // The expected order of warnings is the same throughout: risks of the recipient first, then the
  // simulation, then missing funds, then the approval or contract call. Several extra checks read
  // warnings[0] and rely on it.
  const std::vector<Case> cases = {
      {"plain transfer without simulation",
       [](auto& in) { in.valueWei = kMilli; },
       "Send 0.0010 TLX",
       {"value \u22120.0010 TLX"},
       "skipped",
       {"simulation-skipped"},
       [](const TransactionReview& r) {
         EXPECT_EQ(r.simulation.label, "Not simulated");
         EXPECT_FALSE(r.contractCall);
         EXPECT_FALSE(r.call);
         // With no requestingApp set, the request counts as the wallet's own, and no
         // unverified-app warning appears.
         EXPECT_EQ(r.requestingApp, "Taloxen Wallet (this device)");
         EXPECT_EQ(r.disclaimer, TRANSACTION_REVIEW_DISCLAIMER);
         // Outgoing amounts are negative numbers. The label has the typographic minus U+2212
         // instead, so it can't be compared with the text of deltaWei.
         EXPECT_EQ(r.balanceChanges[0].deltaWei, -kMilli);
       }},
      {"zero value, no calldata, no simulation",
       [](auto&) {},
       "Send 0.0000 TLX",
       {},
       "skipped",
       {"simulation-skipped"}},
      {"unlimited approval",
       [](auto& in) {
         // The target is the token and the spender is found only in the calldata. An approval
         // moves nothing by itself, so no balance change is expected.
         in.target = kToken;
         in.data = approveData(kSpender, UNLIMITED_APPROVAL_WEI);
       },
       "Approve unlimited for " + shortSpender,
       {},
       "skipped",
       {"simulation-skipped", "unlimited-approval"},
       [&](const TransactionReview& r) {
         // ASSERT rather than EXPECT, because the next lines dereference the optional.
         ASSERT_TRUE(r.approval);
         EXPECT_TRUE(r.approval->unlimited);
         EXPECT_EQ(r.approval->spender, protocol::toChecksumAddress(kSpender));
         EXPECT_EQ(find(r, "unlimited-approval")->severity, "warning");
         EXPECT_EQ(find(r, "unlimited-approval")->detail,
                   "This lets " + protocol::toChecksumAddress(kSpender) +
                       " move any amount of this token at any time. Prefer an exact allowance.");
         EXPECT_EQ(r.call->name, "approve");
       }},
      {"exact approval, upper-case selector",
       [](auto& in) {
         in.target = kToken;
         std::string data = approveData(kSpender, 1000);
         // Position 2 skips 0x and the 8 characters are the selector; the words behind it stay as
         // they are. Selectors must match whatever the case of their digits.
         data.replace(2, 8, "095EA7B3");
         in.data = data;
       },
       "Approve 1000 for " + shortSpender,
       {},
       "skipped",
       {"simulation-skipped", "approval"},
       [&](const TransactionReview& r) {
         // A bounded amount gets the milder severity "review", where the unlimited one above gets
         // "warning".
         EXPECT_EQ(find(r, "approval")->severity, "review");
         EXPECT_EQ(find(r, "approval")->detail, "Allows " + protocol::toChecksumAddress(kSpender) +
                                                    " to spend up to 1000 units of this token.");
       }},
      {"approve with an extra byte is a plain contract call",
       [](auto& in) {
         in.target = kToken;
         // One byte more than selector and two words. The approval is read only from calldata of
         // the exact length, so the action falls back to a call, while the selector alone is still
         // enough to name it "approve".
         in.data = approveData(kSpender, 1000) + "00";
       },
       "Call " + checksumShort(kToken),
       {},
       "skipped",
       {"simulation-skipped", "contract-call"},
       [](const TransactionReview& r) {
         EXPECT_FALSE(r.approval);
         ASSERT_TRUE(r.call);
         EXPECT_EQ(r.call->name, "approve");
         EXPECT_TRUE(r.call->known);
       }},
      {"approve whose words are not hex is a contract call, not a failure",
       [](auto& in) {
         in.target = kToken;
         std::string data = approveData(kSpender, 1000);
         // The amount word covers characters 74 to 137, so index 100 damages the amount and leaves
         // selector and spender readable. The review must then drop the approval instead of
         // throwing.
         data[100] = 'z';
         in.data = data;
       },
       "Call " + checksumShort(kToken),
       {},
       "skipped",
       {"simulation-skipped", "contract-call"}},
      {"token transfer to a look-alike of a contact is judged on the token recipient",
       [](auto& in) {
         in.target = kToken;
         in.targetHasCode = true;
         // Listing the token as known gives the contract-call warning; without it the row would
         // get unknown-contract.
         in.knownAddresses = {kAccount, kToken};
         in.contacts = {{"Alice", kRecipient}};
         // With the 6 decimals below, 2500000 units are shown as 2.5, while deltaWei keeps the raw
         // units.
         in.data = transferData(kLookAlike, BigInt("2500000"));
         in.token = ReviewToken{"dUSD", 6};
       },
       "Send 2.5 dUSD to " + checksumShort(kLookAlike),
       {"token \u22122.5 dUSD"},
       "skipped",
       {"address-poisoning", "simulation-skipped", "contract-call"},
       [&](const TransactionReview& r) {
         const ReviewWarning* w = find(r, "address-poisoning");
         EXPECT_EQ(w->severity, "critical");
         EXPECT_EQ(w->detail,
                   "The first and last characters match Alice (0x5aae\u2026eaed) but the middle "
                   "does not. This is the pattern of address-poisoning scams. Check every "
                   "character.");
         EXPECT_EQ(r.balanceChanges[0].decimals, 6u);
         EXPECT_EQ(r.balanceChanges[0].deltaWei, BigInt(-2500000));
         EXPECT_FALSE(r.unknownContract);
       }},
      {"recipient equal to a contact is no look-alike; a recent look-alike still is",
       [](auto& in) {
         in.valueWei = kMilli;
         // The same address as the target but with upper-case digits: equality must ignore case,
         // or the contact would be reported as a look-alike of itself.
         in.contacts = {
             {"Alice", kRecipient.substr(0, 2) + "5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED"}};
         in.recentRecipients = {kLookAlike};
       },
       "Send 0.0010 TLX",
       {"value \u22120.0010 TLX"},
       "skipped",
       {"address-poisoning", "simulation-skipped"},
       [](const TransactionReview& r) {
         // A recent recipient has no name, so the text uses a general phrase where a contact's
         // name would stand.
         EXPECT_NE(
             find(r, "address-poisoning")->detail.find("a recent recipient (0x5aae\u2026eaed)"),
             std::string::npos);
       }},
      {"recipient equal to a contact and nothing else",
       [](auto& in) {
         in.valueWei = kMilli;
         in.contacts = {{"Alice", kRecipient}};
       },
       "Send 0.0010 TLX",
       {"value \u22120.0010 TLX"},
       "skipped",
       {"simulation-skipped"}},
      {"value to an unknown contract without calldata",
       [](auto& in) {
         in.target = kContract;
         in.valueWei = kOneTlx;
         in.targetHasCode = true;
         // Only the sender is known, so the target gets two warnings: one for sending value to
         // code without calldata, one for being unknown.
         in.knownAddresses = {kAccount};
       },
       "Send 1.0000 TLX",
       {"value \u22121.0000 TLX"},
       "skipped",
       {"value-to-contract", "simulation-skipped", "unknown-contract"},
       [](const TransactionReview& r) { EXPECT_TRUE(r.unknownContract); }},
      {"a token sent to that contract through calldata skips the contract check",
       [](auto& in) {
         in.target = kToken;
         in.valueWei = kMilli;
         // The flag describes the target, here the token, and says nothing about kContract, the
         // receiver in the calldata. That is why no value-to-contract warning may appear.
         in.targetHasCode = true;
         in.knownAddresses = {kAccount, kToken};
         // Without token details the amount can't be scaled, so it is shown as 7 plain "tokens".
         in.data = transferData(kContract, 7);
       },
       "Send 7 tokens to " + checksumShort(kContract),
       {"value \u22120.0010 TLX", "token \u22127 tokens"},
       "skipped",
       {"simulation-skipped", "contract-call"}},
      {"a result and an error: the result wins",
       [](auto& in) {
         in.valueWei = kMilli;
         // The fee is 0.000021 TLX, shown as 0.0000 but still listed. The balance of 1 TLX covers
         // value plus fee, so no warning is left.
         in.simulation = succeeds(BigInt("21000000000000"), kOneTlx);
         in.simulationError = "gateway down";
       },
       "Send 0.0010 TLX",
       {"value \u22120.0010 TLX", "fee \u22120.0000 TLX fee"},
       "ok",
       {},
       [](const TransactionReview& r) { EXPECT_EQ(r.simulation.label, "Sends 0.0010 TLX"); }},
      {"a reverting call still counts its fee towards insufficient funds",
       [](auto& in) {
         in.target = kContract;
         in.data = "0xdeadbeef";
         in.valueWei = kOneTlx;
         // Value 1.0 plus fee 0.3 makes 1.3 TLX against a balance of 1.0, so the funds warning
         // comes in addition to the revert.
         in.simulation = ReviewSimulation{false, "execution reverted: paused",
                                          BigInt("300000000000000000"), kOneTlx};
       },
       "Call " + checksumShort(kContract) + " with 1.0000 TLX",
       {"value \u22121.0000 TLX", "fee \u22120.3000 TLX fee"},
       "reverts",
       {"simulation-reverts", "insufficient-funds", "contract-call"},
       [](const TransactionReview& r) {
         EXPECT_EQ(r.simulation.label, "Would revert");
         EXPECT_EQ(r.simulation.detail, "execution reverted: paused");
         EXPECT_EQ(find(r, "simulation-reverts")->detail, "execution reverted: paused");
         EXPECT_EQ(find(r, "insufficient-funds")->detail,
                   "Balance 1.0000 TLX cannot cover value plus fee.");
         // An unrecognised selector serves as the call's name itself, so the user still sees
         // something to compare.
         EXPECT_EQ(r.call->name, "0xdeadbeef");
         EXPECT_FALSE(r.call->known);
         EXPECT_EQ(r.call->summary,
                   "Contract call with an unrecognised selector; verify the target");
       }},
      {"a revert without a reason, balance exactly enough",
       [](auto& in) {
         in.valueWei = kMilli;
         // The balance equals value plus the fee of 5 wei to the last unit. Only a balance below
         // the sum may warn, so this row guards the boundary.
         in.simulation = ReviewSimulation{false, std::nullopt, BigInt(5), kMilli + 5};
       },
       "Send 0.0010 TLX",
       {"value \u22120.0010 TLX", "fee \u22120.0000 TLX fee"},
       "reverts",
       {"simulation-reverts"},
       [](const TransactionReview& r) {
         // The verdict keeps no detail when the node gave no reason; only the warning fills in a
         // general sentence.
         EXPECT_FALSE(r.simulation.detail);
         EXPECT_EQ(find(r, "simulation-reverts")->detail,
                   "The node rejected this transaction in simulation.");
       }},
      {"a successful contract call",
       [](auto& in) {
         in.target = kContract;
         in.data = "0xdeadbeef";
         in.targetHasCode = true;
         // A known target with code turns unknown-contract into the weaker contract-call warning;
         // calldata gets a warning even when the simulation succeeds.
         in.knownAddresses = {kContract};
         in.simulation = succeeds();
       },
       "Call " + checksumShort(kContract),
       {},
       "ok",
       {"contract-call"},
       [](const TransactionReview& r) { EXPECT_EQ(r.simulation.label, "Call succeeds"); }},
      {"simulation error only",
       [](auto& in) {
         in.valueWei = kMilli;
         in.simulationError = "Simulation unavailable";
       },
       "Send 0.0010 TLX",
       {"value \u22120.0010 TLX"},
       "unavailable",
       {"simulation-unavailable"},
       [](const TransactionReview& r) {
         EXPECT_EQ(r.simulation.detail, "Simulation unavailable");
         // The error text is used as the beginning of the warning, followed by a full stop and the
         // advice.
         EXPECT_EQ(find(r, "simulation-unavailable")->detail,
                   "Simulation unavailable. Review carefully before confirming.");
       }},
      {"zero address",
       [](auto& in) { in.target = "0x0000000000000000000000000000000000000000"; },
       "Send 0.0000 TLX",
       {},
       "skipped",
       {"zero-address", "simulation-skipped"}},
      {"burn address",
       [](auto& in) { in.target = "0x000000000000000000000000000000000000dEaD"; },
       "Send 0.0000 TLX",
       {},
       "skipped",
       {"burn-address", "simulation-skipped"},
       [](const TransactionReview& r) { EXPECT_EQ(r.warnings[0].severity, "warning"); }},
      {"system contract",
       [](auto& in) { in.target = "0x0000000000000000000000000000000000000203"; },
       "Send 0.0000 TLX",
       {},
       "skipped",
       {"system-contract", "simulation-skipped"},
       [](const TransactionReview& r) {
         // The title carries the system contract's name, looked up from the target address.
         EXPECT_EQ(r.warnings[0].title, "Recipient is TaloxenAccountFactory");
       }},
      {"self send",
       [](auto& in) { in.target = protocol::toChecksumAddress(kAccount); },
       "Send 0.0000 TLX",
       {},
       "skipped",
       {"self-send", "simulation-skipped"}},
      {"collectible safeTransferFrom with a known token",
       [](auto& in) {
         in.target = kContract;
         in.targetHasCode = true;
         // The 7 is an item id, not an amount: the label shows it as #7 and the balance change is
         // one item, so deltaWei is -1.
         in.data = nftData("0x42842e0e", kAccount, kRecipient, 7);
         in.token = ReviewToken{"TDC", 0};
       },
       "Send TDC #7 to " + shortRecipient,
       {"nft \u22121 \u00d7 #7 TDC"},
       "skipped",
       {"simulation-skipped", "unknown-contract"},
       [](const TransactionReview& r) { EXPECT_EQ(r.balanceChanges[0].deltaWei, -1); }},
      {"three-argument transferFrom is read as a collectible move",
       [](auto& in) {
         in.target = kToken;
         // ERC-20 and ERC-721 share this selector and its argument types, so the calldata can't
         // tell an amount from an id. The review takes the third word as an id, here #12.
         in.data = nftData("0x23b872dd", kAccount, kRecipient, 12);
       },
       "Send NFT #12 to " + shortRecipient,
       {"nft \u22121 \u00d7 #12"},
       "skipped",
       {"simulation-skipped", "contract-call"},
       [](const TransactionReview& r) { EXPECT_EQ(r.call->name, "transferFrom"); }},
      {"ERC-1155 safeTransferFrom to the zero address",
       [](auto& in) {
         in.target = kContract;
         // The words after the id are the amount 1, the offset 160 of the data bytes (five words
         // of 32 bytes) and their length 0. The zero address is only in the calldata, so the
         // recipient check must look there and not at the target.
         in.data =
             nftData("0xf242432a", kAccount, "0x0000000000000000000000000000000000000000", 2) +
             uintWord(1) + uintWord(160) + uintWord(0);
       },
       "Send NFT #2 to 0x0000\u20260000",
       {"nft \u22121 \u00d7 #2"},
       "skipped",
       {"zero-address", "simulation-skipped", "contract-call"}},
      {"unverified app with origin",
       [](auto& in) {
         in.valueWei = kMilli;
         // The fields are name, origin and verified. The origin is added in brackets to the app's
         // line, while the warning uses the name alone.
         in.requestingApp = RequestingApp{"Swap", "https://swap.example", false};
       },
       "Send 0.0010 TLX",
       {"value \u22120.0010 TLX"},
       "skipped",
       {"simulation-skipped", "unverified-app"},
       [](const TransactionReview& r) {
         EXPECT_EQ(r.requestingApp, "Swap (https://swap.example)");
         EXPECT_EQ(find(r, "unverified-app")->detail,
                   "Swap is not a verified app. Confirm the request is yours.");
       }},
      {"verified app without origin",
       [](auto& in) {
         in.requestingApp = RequestingApp{"Swap", std::nullopt, true};
       },
       "Send 0.0000 TLX",
       {},
       "skipped",
       {"simulation-skipped"},
       [](const TransactionReview& r) { EXPECT_EQ(r.requestingApp, "Swap"); }},
      {"calldata without a target",
       [](auto& in) {
         // As in a contract creation, there is no address to shorten, so the action says just
         // "Call contract".
         in.target.reset();
         in.data = "0x60806040";
         in.valueWei = kOneTlx;
       },
       "Call contract with 1.0000 TLX",
       {"value \u22121.0000 TLX"},
       "skipped",
       {"simulation-skipped", "contract-call"}},
  };

  // Each row starts from a new input, so no setup affects the next. A failed ASSERT inside extra
  // leaves only that lambda, and the remaining rows still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransactionReviewInput input = base();
    c.setup(input);
    TransactionReview review = buildTransactionReview(input);
    EXPECT_EQ(review.action, c.action);
    EXPECT_EQ(labels(review), c.changes);
    EXPECT_EQ(review.simulation.state, c.verdict);
    EXPECT_EQ(ids(review.warnings), c.warnings);
    if (c.extra) c.extra(review);
  }
}

TEST(TransactionReview, InvalidTargetFails) {
  TransactionReviewInput input = base();
  input.target = "0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAEd";  // bad checksum
  // Caught by hand because the exact message matters, not only the type. Mixed-case digits must
  // carry a valid checksum, whereas the all-lower-case constants pass.
  try {
    buildTransactionReview(input);
    FAIL() << "no error";
  } catch (const common::UserError& e) {
    EXPECT_STREQ(e.what(), "Expected a valid 0x EVM address.");
  }
}

TEST(TransactionReview, DecodeKnownCall) {
  EXPECT_FALSE(decodeKnownCall("0x"));
  // Three bytes are not a selector: at least four bytes, 10 characters with 0x, are needed before
  // there is a call to name.
  EXPECT_FALSE(decodeKnownCall("0xa9059c"));
  struct Row {
    const char* data;
    const char* name;
    bool known;
  };
  // Only the selector is decoded: missing or incomplete arguments don't matter, and neither does
  // the case of the digits. An unknown selector still gives a call, with known false.
  for (const Row& row : std::initializer_list<Row>{
           {"0xA9059CBB", "transfer", true},
           {"0x23b872dd00", "transferFrom", true},
           {"0x095ea7b3", "approve", true},
           {"0x42842e0e", "safeTransferFrom", true},
           {"0xf242432a", "safeTransferFrom", true},
           {"0x12345678ff", "0x12345678", false},
       }) {
    SCOPED_TRACE(row.data);
    auto call = decodeKnownCall(row.data);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, row.name);
    EXPECT_EQ(call->known, row.known);
  }
}

TEST(TransactionReview, RecipientRiskAlone) {
  RecipientRiskInput input;
  input.recipient = kContract;
  input.hasCode = true;
  // No value: nothing to say about a contract recipient.
  EXPECT_TRUE(assessRecipientRisk(input).empty());
  input.valueWei = 1;
  // A single byte of calldata makes it a contract call, for which value at a contract is nothing
  // unusual.
  input.data = "0x00";
  EXPECT_TRUE(assessRecipientRisk(input).empty());
  input.data = std::nullopt;
  EXPECT_EQ(ids(assessRecipientRisk(input)), std::vector<std::string>{"value-to-contract"});
  // Only the first look-alike speaks.
  input.recipient = kRecipient;
  // The same input is used again and still has a value of 1 wei, so the flag must be cleared or
  // value-to-contract would appear beside the look-alike.
  input.hasCode = false;
  // Both contacts match kRecipient in the first and last four digits; the one listed first is
  // named and no second warning follows.
  input.contacts = {{"Bob", kLookAlike}, {"Carol", "0x5aae11111111111111111111111111111111eaed"}};
  auto warnings = assessRecipientRisk(input);
  ASSERT_EQ(ids(warnings), std::vector<std::string>{"address-poisoning"});
  EXPECT_NE(warnings[0].detail.find("match Bob"), std::string::npos);
}

TEST(TransactionReview, JsonRoundTripThroughTheInterfaceShape) {
  // Wei amounts are strings because they can exceed what a JSON number holds exactly, and both
  // decimal and 0x forms are accepted. The fee is 10^14 wei, or 0.0001 TLX, against a balance of
  // 10 wei, so funds are short even with value 0.
  common::Json json = {
      {"target", kToken},
      {"valueWei", "0"},
      {"data", transferData(kRecipient, BigInt("1500000000000000000"))},
      {"nativeSymbol", "TLX"},
      {"simulation",
       {{"willSucceed", true}, {"maxFeeWei", "0x5af3107a4000"}, {"senderBalanceBeforeWei", "10"}}},
      {"token", {{"symbol", "TDT"}, {"decimals", 18}}},
      {"knownAddresses", {kToken}},
      {"targetHasCode", true},
  };
  common::OrderedJson out = toJson(buildTransactionReview(transactionReviewInputFromJson(json)));
  EXPECT_EQ(out["action"], "Send 1.5 TDT to " + checksumShort(kRecipient));
  // The zero value gives no entry, so the token change comes first and the fee second. Amounts go
  // out as decimal strings again.
  EXPECT_EQ(out["balanceChanges"][0]["deltaWei"], "-1500000000000000000");
  EXPECT_EQ(out["balanceChanges"][0]["decimals"], 18);
  EXPECT_EQ(out["balanceChanges"][1]["label"], "\u22120.0001 TLX fee");
  EXPECT_EQ(out["warnings"][0]["id"], "insufficient-funds");
  EXPECT_EQ(out["call"]["summary"], "ERC-20 token transfer");
  // A field without content is left out of the JSON, not written as null.
  EXPECT_FALSE(out.contains("approval"));
  // Comparing the whole object also shows that a success writes no detail key.
  EXPECT_EQ(out["simulation"], common::OrderedJson({{"state", "ok"}, {"label", "Call succeeds"}}));

  // Decimals out of range are refused while the JSON is read, before a review is built.
  json["token"]["decimals"] = 300;
  EXPECT_THROW(transactionReviewInputFromJson(json), common::UserError);
}

// The review command gathers the target's code, the contacts and the recent
// recipients itself; the page passes only the transaction and its context.
TEST(TransactionReviewCommand, GathersWhatThePageCannotKnow) {
  testing::SuiteDevnet devnet;
  devnet.start();
  TALOXEN_REQUIRE_DEVNET(devnet);
  // The process id in the name keeps test runs at the same time from sharing a store file.
  auto dir =
      std::filesystem::temp_directory_path() / ("taloxen-review-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  store::useLocalStoreFile(dir / "store.sqlite3");
  addContact("Alice", kRecipient);
  // Shares fb69 and d359 with kSpender, the target of the plain send below.
  const std::string recentLookAlike = "0xfb6900000000000000000000000000000000d359";
  ActivityItem sent;
  sent.type = "send";
  sent.title = "Sent TLX";
  sent.detail = "to a friend";
  sent.to = recentLookAlike;
  // Recorded under the chain id and account that the context below passes, so that the command can
  // find it as a recent recipient.
  recordWalletActivity({protocol::TALOXEN_DEVNET_CHAIN_ID, kAccount}, sent);

  auto& registry = bridge::commandRegistry();
  app::registerCoreCommands(registry);
  const std::string tdt = "0x7a10000000000000000000000000000000000001";
  Json context = {{"chainId", protocol::TALOXEN_DEVNET_CHAIN_ID},
                  {"rpcUrl", devnet->rpcUrl()},
                  {"account", kAccount},
                  {"nativeSymbol", "TLX"}};

  Json tokenSend = context;
  tokenSend["target"] = tdt;
  tokenSend["valueWei"] = "0";
  // The receiver imitates Alice, yet the page passes no contacts: the warning can only come from
  // what the command collected.
  tokenSend["data"] = transferData(kLookAlike, BigInt("1000000000000000000"));
  tokenSend["token"] = {{"symbol", "TDT"}, {"decimals", 18}, {"address", tdt}};
  Json answer = registry.invoke("build_transaction_review", tokenSend);
  EXPECT_EQ(answer["targetHasCode"], true);
  const Json& review = answer["review"];
  EXPECT_EQ(review["action"], "Send 1 TDT to " + checksumShort(kLookAlike));
  EXPECT_EQ(review["unknownContract"], false);  // the token contract is known
  std::vector<std::string> warningIds;
  for (const auto& w : review["warnings"]) warningIds.push_back(w["id"]);
  // No unknown-contract here, and the skipped simulation shows that the command doesn't run one
  // when the page sends no result.
  EXPECT_EQ(warningIds,
            (std::vector<std::string>{"address-poisoning", "simulation-skipped", "contract-call"}));
  EXPECT_NE(review["warnings"][0]["detail"].get<std::string>().find("match Alice"),
            std::string::npos);

  // A plain send: no code at the target, the recent recipient it imitates,
  // malformed calldata read as none.
  Json plainSend = context;
  plainSend["target"] = kSpender;
  plainSend["valueWei"] = kMilli.str();
  // Not hex, so it counts as no calldata: the action stays a send and contractCall is false, where
  // any bytes would have made it a call.
  plainSend["data"] = "0xzz";
  answer = registry.invoke("build_transaction_review", plainSend);
  EXPECT_EQ(answer["targetHasCode"], false);
  EXPECT_EQ(answer["review"]["action"], "Send 0.0010 TLX");
  EXPECT_EQ(answer["review"]["contractCall"], false);
  EXPECT_NE(answer["review"]["warnings"][0]["detail"].get<std::string>().find(
                "a recent recipient (0xfb69\u2026d359)"),
            std::string::npos);

  // Without an endpoint the code lookup stays open.
  plainSend.erase("rpcUrl");
  // The chain id goes too, so nothing is left to find an endpoint by. The answer must be null,
  // meaning unknown, which differs from the false of a completed lookup.
  plainSend["chainId"] = nullptr;
  EXPECT_TRUE(registry.invoke("build_transaction_review", plainSend)["targetHasCode"].is_null());
}

}  // namespace
}  // namespace taloxen::wallet
