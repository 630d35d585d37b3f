// Links from outside the wallet: WalletConnect pairing links and EIP-681
// payment requests, read through the same command the page calls.
#include "core/chain/wallet_links.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bridge/command_registry.h"
#include "core/chain/network_registry.h"
#include "core/protocol/addresses.h"
#include "tests/support/error_text.h"

using namespace taloxen;
using namespace taloxen::chain;
using common::Json;
using taloxen::testing::messageOf;

namespace {

// The letter case matters here: it is the EIP-55 checksum, a hash of the address written into its
// capitals. One refusal case below differs only in the last letter, "D" for "d", and is turned
// away as not a valid address.
constexpr const char* kAddress = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
constexpr const char* kToken = "0x7a10000000000000000000000000000000000001";
// Passed as the selected network on every direct read, so it is the chain expected back whenever a
// link has no "@" part.
constexpr protocol::ChainId kCurrent = protocol::TALOXEN_DEVNET_CHAIN_ID;

// Goes through the JSON form so that a field the link did not give shows up as a missing key, and
// one comparison covers the whole answer.
Json read(const std::string& uri) {
  return walletLinkToJson(readWalletLink(uri, kCurrent));
}

// Whole objects are compared, so a key too many fails as surely as a wrong value. A link without
// an amount must come back with neither amountWei nor amount, not with zero.
TEST(WalletLinks, PaymentRequestsGiveRecipientAmountAndChain) {
  struct Case {
    std::string uri;
    Json expected;
  };
  const std::string lower = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
  // Amounts are worked out in base units and then shown with 18 decimals: 2.014e18 is 2014
  // followed by 15 zeros, shown as 2.014, and a value of 1 is shown with 17 zeros after the point.
  // The token row expects only amountUnits (25e5 is 2500000) and no decimal form. The last value
  // is 2^256 - 1.
  const std::vector<Case> cases = {
      {std::string("ethereum:") + kAddress + "@84138?value=2.014e18",
       {{"kind", "payment"},
        {"chainId", 84138},
        {"chainName", chainName(84138)},
        {"recipient", kAddress},
        {"amountWei", "2014000000000000000"},
        {"amount", "2.014"}}},
      // No chain: the current network; lower-case address comes back checksummed.
      {"ethereum:pay-" + lower + "?value=1",
       {{"kind", "payment"},
        {"chainId", kCurrent},
        {"chainName", chainName(kCurrent)},
        {"recipient", kAddress},
        {"amountWei", "1"},
        {"amount", "0.000000000000000001"}}},
      // No amount: the user types it.
      {std::string("ETHEREUM:") + kAddress,
       {{"kind", "payment"},
        {"chainId", kCurrent},
        {"chainName", chainName(kCurrent)},
        {"recipient", kAddress}}},
      // ERC-20 transfer: the contract is the target, the recipient a parameter;
      // gas suggestions are ignored.
      {std::string("ethereum:") + kToken + "@84137/transfer?address=" + kAddress +
           "&uint256=25e5&gasLimit=90000",
       {{"kind", "payment"},
        {"chainId", 84137},
        {"chainName", chainName(84137)},
        {"recipient", kAddress},
        {"tokenAddress", protocol::toChecksumAddress(kToken)},
        {"amountUnits", "2500000"}}},
      // The largest amount a transfer can carry.
      {std::string("ethereum:") + kAddress +
           "?value=115792089237316195423570985008687907853269984665640564039457584007913129639935",
       {{"kind", "payment"},
        {"chainId", kCurrent},
        {"chainName", chainName(kCurrent)},
        {"recipient", kAddress},
        {"amountWei",
         "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
        {"amount",
         "115792089237316195423570985008687907853269984665640564039457.584007913129639935"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.uri), c.expected) << c.uri;
  }
}

TEST(WalletLinks, WalletConnectLinksPassThroughWhole) {
  // Topic, version and query must all survive, because the pairing needs the symKey that stands
  // after the question mark. A reader that cut the link at "?" or reordered its parameters would
  // fail here.
  const std::string uri =
      "wc:7f6e504bfad60b485450578e05678ed3e8e8c4751d3c6160be17160d63ec90f9@2?relay-protocol=irn&"
      "symKey=587d5484ce2a2a6ee3ba1962fdd7e8588e06200c46823bd18fbd67def96ad303";
  EXPECT_EQ(read(uri), (Json{{"kind", "walletconnect"}, {"uri", uri}}));
}

TEST(WalletLinks, MalformedOrUnsupportedLinksAreRefusedWithTheReason) {
  // A std::string, because two C string literals or pointers cannot be joined with "+" in the rows
  // below.
  const std::string a = kAddress;
  struct Case {
    std::string uri;
    std::string message;
  };
  // Several rows sit just past a limit. 2.0145e3 is 2014.5, so a fraction is left over, and the
  // long value ending in 936 is one more than the largest accepted above. 1e78 is over 2^256,
  // which is about 1.16e77. 1e999999999 has to be refused from its exponent, since writing it out
  // would take a billion digits. The last row is five characters over the length limit: "wc:" and
  // "@2" around a topic that already fills it.
  const std::vector<Case> cases = {
      {"", "This link contains characters no wallet link can hold."},
      {"ethereum:" + a + "?value=1 000", "This link contains characters no wallet link can hold."},
      {"ethereum:" + a + "?value=\xc3\xa9",
       "This link contains characters no wallet link can hold."},
      {"https://example.org/",
       "The wallet opens only ethereum: payment links and wc: WalletConnect links."},
      {"bitcoin:1BoatSLRHtKNngkdXEeobR76b53LETtpyT",
       "The wallet opens only ethereum: payment links and wc: WalletConnect links."},
      {"ethereum:0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD",
       "This payment link does not name a valid 0x address."},
      {"ethereum:0x1234", "This payment link does not name a valid 0x address."},
      {"ethereum:alice.eth",
       "This payment link names no 0x address (names are not looked up from links)."},
      {"ethereum:" + a + "@999999?value=1",
       "This payment link is for chain ID 999999, which is not one of this wallet's networks. Add "
       "the network first."},
      {"ethereum:" + a + "@0", "This payment link has an invalid chain ID."},
      {"ethereum:" + a + "@mainnet", "This payment link has an invalid chain ID."},
      {"ethereum:" + a + "@99999999999999999999", "This payment link has an invalid chain ID."},
      {"ethereum:" + a + "?value=abc", "The amount in this payment link is not a number."},
      {"ethereum:" + a + "?value=0x10", "The amount in this payment link is not a number."},
      {"ethereum:" + a + "?value=1e", "The amount in this payment link is not a number."},
      {"ethereum:" + a + "?value=1e-3", "The amount in this payment link is not a number."},
      {"ethereum:" + a + "?value=.", "The amount in this payment link is not a number."},
      {"ethereum:" + a + "?value=-5", "The amount in this payment link is negative."},
      {"ethereum:" + a + "?value=1.5",
       "The amount in this payment link is not a whole number of base units."},
      {"ethereum:" + a + "?value=2.0145e3",
       "The amount in this payment link is not a whole number of base units."},
      {"ethereum:" + a + "?value=1e78", "The amount in this payment link is too large."},
      {"ethereum:" + a + "?value=1e999999999", "The amount in this payment link is too large."},
      {"ethereum:" + a +
           "?value=115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "The amount in this payment link is too large."},
      {"ethereum:" + a + "?value=" + std::string(200, '9'),
       "The amount in this payment link is too large."},
      {"ethereum:" + a + "?value=1&value=2", "This payment link gives value twice."},
      {"ethereum:" + a + "?value", "This payment link's parameters are malformed."},
      {"ethereum:" + std::string(kToken) + "/transfer?uint256=1",
       "This token transfer link does not name a recipient."},
      {"ethereum:" + std::string(kToken) + "/transfer?address=0xabc&uint256=1",
       "The recipient in this token transfer link is not a valid 0x address."},
      {"ethereum:" + std::string(kToken) + "/transfer?address=" + a + "&uint256=1&value=5",
       "A token transfer link cannot also send the network's own currency."},
      {"ethereum:" + std::string(kToken) + "/approve?address=" + a + "&uint256=1",
       "This link asks for a contract call the wallet does not open from links; only payments and "
       "token transfers are."},
      {"wc:", "This WalletConnect link is not complete: it needs a topic and a version."},
      {"wc:abc", "This WalletConnect link is not complete: it needs a topic and a version."},
      {"wc:abc@?relay-protocol=irn",
       "This WalletConnect link is not complete: it needs a topic and a version."},
      {"wc:" + std::string(protocol::kMaxWalletLinkLength, 'a') + "@2",
       "This link is longer than 4096 characters; the wallet did not open it."},
  };
  // The full text is compared, so a link refused for the wrong reason fails too. If a link is
  // accepted, messageOf gives "(no error)", which matches no row.
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf([&] { readWalletLink(c.uri, kCurrent); }), c.message) << c.uri;
  }
}

TEST(WalletLinks, AmountGrammar) {
  // Number spellings that must be read, next to the refusals above. A minus sign is refused only
  // on a nonzero amount, so -0 is 0 while -5 is an error. Zeros after the point leave no fraction,
  // .5e1 moves the point one place to give 5, and the exponent 077 is decimal 77, which still fits
  // below 2^256.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0"},
      {"+7", "7"},
      {"-0", "0"},
      {"2.014e18", "2014000000000000000"},
      {"2.014E18", "2014000000000000000"},
      {"1e0", "1"},
      {".5e1", "5"},
      {"1.000", "1"},
      {"00012", "12"},
      {"1e077", "1" + std::string(77, '0')},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(protocol::readLinkAmount(text).str(), expected) << text;
  }
}

TEST(WalletLinks, TheCommandReadsForTheSelectedNetwork) {
  // The known networks are shared by the whole process, so the test starts from the registry's
  // initial state and not from what an earlier test left there.
  resetChainRegistry();
  bridge::CommandRegistry registry;
  registerWalletLinkCommands(registry);
  const Json answer =
      registry.invoke("read_wallet_link", {{"uri", std::string("ethereum:") + kAddress}});
  EXPECT_EQ(answer["recipient"], kAddress);
  // The link names no chain, so the ID comes from the command's own choice of network. The test
  // asks only that it is a known one and does not fix which.
  EXPECT_TRUE(isKnownChainId(answer["chainId"].get<protocol::ChainId>()));
  EXPECT_EQ(
      messageOf([&] {
        // The refusal has to come through invoke with its text unchanged, as this is the route by
        // which the page learns the reason.
        registry.invoke("read_wallet_link", {{"uri", "ethereum:" + std::string(kAddress) + "@5"}});
      }),
      "This payment link is for chain ID 5, which is not one of this wallet's networks. Add the "
      "network first.");
}

}  // namespace
