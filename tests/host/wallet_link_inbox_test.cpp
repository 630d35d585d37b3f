// The inbox a link waits in until the page takes it, and the text a second
// launch sends over the session bus.
#include "host/wallet_link_inbox.h"

#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/bridge/command_registry.h"
#include "core/chain/wallet_links.h"
#include "tests/support/error_text.h"

using namespace taloxen;
using taloxen::testing::messageOf;

namespace {

// offerWalletLink takes no registry, so a waiting link lives outside the local registry and can
// outlast this test. The first take therefore counts on an inbox that nobody has filled yet, and
// the last one, which gets null, leaves it empty again for the tests that follow.
TEST(WalletLinkInbox, OnlyTheNewestLinkWaitsAndIsTakenOnce) {
  bridge::CommandRegistry registry;
  host::registerWalletLinkInboxCommands(registry);
  EXPECT_EQ(registry.invoke("take_wallet_link", bridge::Json::object()), bridge::Json(nullptr));
  host::offerWalletLink("wc:older@2?relay-protocol=irn");
  host::offerWalletLink("wc:newer@2?relay-protocol=irn");
  EXPECT_EQ(registry.invoke("take_wallet_link", bridge::Json::object()),
            (bridge::Json{{"kind", "walletconnect"}, {"uri", "wc:newer@2?relay-protocol=irn"}}));
  EXPECT_EQ(registry.invoke("take_wallet_link", bridge::Json::object()), bridge::Json(nullptr));
}

TEST(WalletLinkInbox, AnOverlongLinkIsKeptCutAndRefusedWhenTaken) {
  bridge::CommandRegistry registry;
  host::registerWalletLinkInboxCommands(registry);
  // The link has 3 + 1048576 + 2 = 1048581 characters. Offering it must not fail; the refusal
  // comes only when the page takes it.
  host::offerWalletLink("wc:" + std::string(1 << 20, 'a') + "@2");
  EXPECT_EQ(messageOf([&] { registry.invoke("take_wallet_link", bridge::Json::object()); }),
            "This link is longer than 4096 characters; the wallet did not open it.");
  EXPECT_FALSE(host::takeWalletLink().has_value());  // refused links do not come back
}

TEST(WalletLinkInbox, TextForTheBusIsBoundedValidUtf8) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8, and the 10000 digits push the text past
  // the length limit, so both repairs are needed at once.
  const std::string invalid = "ethereum:0x\xff\xfe" + std::string(10000, '1');
  const std::string sent = host::walletLinkForTransfer(invalid);
  EXPECT_TRUE(g_utf8_validate(sent.data(), static_cast<gssize>(sent.size()), nullptr));
  // If both bad bytes become U+FFFD, three bytes each, the text grows by four, which fits in the
  // allowance of eight.
  EXPECT_LE(sent.size(), protocol::kMaxWalletLinkLength + 8);  // replacement characters may widen
  EXPECT_EQ(host::walletLinkForTransfer("wc:abc@2"), "wc:abc@2");
}

TEST(WalletLinkInbox, RecognisesLinkArguments) {
  for (const char* yes : {"wc:abc@2", "WC:abc@2", "ethereum:0x1", "Ethereum:pay-0x1"}) {
    EXPECT_TRUE(host::isWalletLinkArgument(yes)) << yes;
  }
  // A scheme name without its colon is no link, and "xwc:abc" shows that "wc:" must stand at the
  // very start.
  for (const char* no : {"--automation", "wc", "ethereum", "https://example.org", "xwc:abc"}) {
    EXPECT_FALSE(host::isWalletLinkArgument(no)) << no;
  }
}

}  // namespace
