// The program's activity poller against a devnet indexer: its first poll is
// silent, and polls asked for from several threads at once, while the poller
// is replaced and stopped, announce one incoming transfer exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/wallet/notifications.h"
#include "tests/support/devnet_wallet.h"
#include "tests/support/recording_notifications.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::wallet {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWatched = "0x52908400098527886e0f7030069857d2e4169ee7";
const char* const kUrlKeys[] = {
    chain::EXPO_PUBLIC_TALOXEN_RPC_URL, chain::EXPO_PUBLIC_TALOXEN_FAUCET_URL,
    chain::EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL, chain::EXPO_PUBLIC_TALOXEN_INDEXER_URL};

using RecordingService = testing::RecordingNotifications;

// Polls `done` every 20 ms for at most a minute; a test that never sees it
// fails on what it checks next.
template <typename Done>
void waitUntil(Done done) {
  for (int i = 0; i < 3000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A devnet of the suite's own, a wallet pointed at it in a store of the
// suite's own, and `Service` receiving what the poller announces.
template <class Service>
class PollerDevnet : public ::testing::Test {
 protected:
  static void startDevnet(std::vector<std::string> extra) {
    chainId = chain::configuredTaloxenChainId();
    std::vector<std::string> args{"--chain-id", std::to_string(chainId), "--block-time", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    devnet.start(args);
  }
  static void TearDownTestSuite() { devnet.stop(); }

  void SetUp() override {
    TALOXEN_REQUIRE_DEVNET(devnet);
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) /
                   ::testing::UnitTest::GetInstance()->current_test_suite()->name();
    fs::create_directories(dir);
    store::useLocalStoreFile(dir / "store.sqlite3");
    store::registerKeyVault(store::secureKeyVault());
    custody::resetTaloxenWallet();
    custody::clearAccountsRegistry();
    chain::resetChainRegistry();
    testing::pointWalletAtDevnet(*devnet, chainId);
    setNotificationService(service);
  }
  void TearDown() override {
    stopNotificationPolling();
    setNotificationService(nullptr);
    custody::resetTaloxenWallet();
    custody::clearAccountsRegistry();
    chain::resetChainRegistry();
    for (const char* key : kUrlKeys) unsetenv(key);
  }

  std::shared_ptr<Service> service = std::make_shared<Service>();
  static inline testing::SuiteDevnet devnet;
  static inline protocol::ChainId chainId = 0;
};

class NotificationPollerDevnet : public PollerDevnet<RecordingService> {
 protected:
  static void SetUpTestSuite() { startDevnet({}); }
};

TEST_F(NotificationPollerDevnet, ATransferIsAnnouncedOnceHoweverManyThreadsAskForAPoll) {
  setNotificationSettings({{"enabled", true}});
  custody::setActiveAccount(custody::addWatchOnlyAccount(kWatched).id);

  // A long interval: every poll after the first is one somebody asked for.
  const std::chrono::milliseconds hour{3'600'000};
  startNotificationPolling(hour);
  waitUntil([] { return readAnnouncedFacts(chainId, kWatched).recorded; });
  ASSERT_TRUE(readAnnouncedFacts(chainId, kWatched).recorded) << "the first poll never ran";
  EXPECT_TRUE(service->titles().empty()) << "the first poll is silent";

  chain::requestTaloxenFaucet(kWatched, {.chainId = chainId, .faucetUrl = devnet->faucetUrl()});
  // The window comes back from several threads at once while the program
  // replaces its poller; each replacement polls at its start.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) notificationsWindowActive();
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 3; ++i) startNotificationPolling(hour);
  });
  for (std::thread& thread : threads) thread.join();
  // The indexer may list the transfer a moment after the faucet answered.
  waitUntil([&] {
    notificationsWindowActive();
    return !service->titles().empty();
  });
  stopNotificationPolling();
  // Stopping twice and asking a stopped poller for a poll are harmless.
  stopNotificationPolling();
  notificationsWindowActive();

  EXPECT_EQ(service->titles(), std::vector<std::string>{"Received TLX"});
}

}  // namespace
}  // namespace taloxen::wallet

namespace taloxen::wallet {
namespace {

// What a notification server would be handed: an app's own name (it reaches
// a transaction's title) is shown as text, never read as markup.
using BodyRecorder = testing::RecordingNotifications;

TEST(Notifications, AppSuppliedTextIsNeverReadAsMarkup) {
  auto recorder = std::make_shared<BodyRecorder>();
  setNotificationService(recorder);
  ASSERT_TRUE(notify("Transaction confirmed",
                     "<a href=\"https://evil.example\">Claim</a> & 'more': Approve"));
  setNotificationService(nullptr);
  ASSERT_EQ(recorder->shown().size(), 1u);
  EXPECT_EQ(
      recorder->shown()[0].second,
      "&lt;a href=&quot;https://evil.example&quot;&gt;Claim&lt;/a&gt; &amp; &apos;more&apos;: "
      "Approve");
  EXPECT_EQ(recorder->shown()[0].first, "Transaction confirmed");
}

}  // namespace
}  // namespace taloxen::wallet

namespace taloxen::wallet {
namespace {

// A faucet that grants nothing: its grant is a zero-value transfer to the
// account, what a poisoner sends to put a look-alike in front of the user.
class ZeroValueNotificationDevnet : public PollerDevnet<BodyRecorder> {
 protected:
  static void SetUpTestSuite() { startDevnet({"--faucet-amount", "0", "--no-faucet-assets"}); }
};

TEST_F(ZeroValueNotificationDevnet, AZeroValueTransferIsSeenButNotAnnounced) {
  setNotificationSettings({{"enabled", true}});
  custody::setActiveAccount(custody::addWatchOnlyAccount(kWatched).id);
  const std::chrono::milliseconds hour{3'600'000};
  startNotificationPolling(hour);
  waitUntil([] { return readAnnouncedFacts(chainId, kWatched).recorded; });
  ASSERT_TRUE(readAnnouncedFacts(chainId, kWatched).recorded) << "the first poll never ran";

  common::Json grant =
      chain::requestTaloxenFaucet(kWatched, {.chainId = chainId, .faucetUrl = devnet->faucetUrl()});
  ASSERT_EQ(grant.value("amountWei", ""), "0") << grant.dump();
  const std::string hash = grant.value("hash", "");
  // The poll saw the transfer (it is a recorded fact) and showed nothing.
  waitUntil([&] {
    notificationsWindowActive();
    auto keys = readAnnouncedFacts(chainId, kWatched).keys;
    return std::find(keys.begin(), keys.end(), hash) != keys.end();
  });
  stopNotificationPolling();
  auto keys = readAnnouncedFacts(chainId, kWatched).keys;
  ASSERT_NE(std::find(keys.begin(), keys.end(), hash), keys.end()) << "the poll never saw it";
  for (const auto& [title, body] : service->shown())
    ADD_FAILURE() << "announced: " << title << " / " << body;
}

}  // namespace
}  // namespace taloxen::wallet
