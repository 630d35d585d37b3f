// A dapp transaction against a devnet whose relayer is reached through a
// loopback proxy that holds the submission: while the transaction is on its
// way, the relay is lost, the page's leave handler rejects and the request's
// time runs out. None of them may settle the request: the dapp gets the hash
// of the transaction that left the wallet, and nobody is told that nothing
// was signed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/app/core_commands.h"
#include "core/bridge/command_registry.h"
#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/common/ascii_case.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/dapp/dapp_requests.h"
#include "core/dapp/provider.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/wallet/account_snapshot.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/snapshot_commands.h"
#include "tests/core/local_http_server.h"
#include "tests/support/devnet_wallet.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::dapp {
namespace {

using common::Json;
using common::OrderedJson;
using namespace std::chrono_literals;

constexpr const char* kPasscode = "race passcode";
const std::string kRecipient = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";

// The relayer as seen through a loopback proxy (a test double at a boundary
// we do not own: the network between wallet and relayer). Every request is
// passed on to the devnet's relayer; the raw-transaction submission is held
// until release().
class HoldingProxy {
 public:
  explicit HoldingProxy(std::string upstream) : upstream_(std::move(upstream)) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path.find("send-raw") != std::string::npos) {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [this] { return released_; });
      }
      httplib::Client client(upstream_);
      client.set_read_timeout(20, 0);
      httplib::Result answer =
          req.method == "GET"
              ? client.Get(req.target)
              : client.Post(req.target, req.body, req.get_header_value("Content-Type"));
      if (!answer) {
        res.status = 502;
        return;
      }
      res.status = answer->status;
      res.set_content(answer->body, answer->get_header_value("Content-Type"));
    };
    server_.server().Get(".*", forward);
    server_.server().Post(".*", forward);
  }
  ~HoldingProxy() { release(); }

  std::string url() const { return server_.url(); }
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::string upstream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  test_support::LocalHttpServer server_;  // last: stopped before the rest goes
};

class DappTransactionRace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chainId = chain::configuredTaloxenChainId();
    devnet.start({"--chain-id", std::to_string(chainId)});
  }
  static void TearDownTestSuite() { devnet.stop(); }
  void SetUp() override {
    TALOXEN_REQUIRE_DEVNET(devnet);
    std::filesystem::path dir =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "dapp-transaction-race";
    std::filesystem::create_directories(dir);
    store::useLocalStoreFile(dir / "store.sqlite3");
    store::registerKeyVault(store::secureKeyVault());
    custody::resetTaloxenWallet();
    custody::clearAccountsRegistry();
    chain::resetChainRegistry();
    testing::pointWalletAtDevnet(*devnet, chainId);
  }
  void TearDown() override {
    rejectAllDappRequests();
    if (!snapshotId.empty()) wallet::closeAccountSnapshot(snapshotId);
    custody::resetTaloxenWallet();
    custody::clearAccountsRegistry();
    chain::resetChainRegistry();
  }

  std::string snapshotId;
  static inline testing::SuiteDevnet devnet;
  static inline protocol::ChainId chainId = 0;
};

TEST_F(DappTransactionRace, ATransactionThatLeftTheWalletAnswersTheDappWithItsHash) {
  custody::WalletProfile profile =
      custody::createEncryptedWalletProfile(kPasscode, chainId, custody::KEY_TYPE_MLDSA65);
  custody::ensureAccountsRegistry();
  devnet->admin("devnet_fund", Json::array({profile.accountAddress, "0x8ac7230489e80000"}));

  // The relayer is reached through the proxy from here on.
  HoldingProxy proxy(devnet->faucetUrl());
  setenv(chain::EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL, proxy.url().c_str(), 1);
  chain::redirectBuiltInServicesForTesting(chainId, proxy.url());

  snapshotId = wallet::openAccountSnapshot();
  auto snapshot = wallet::accountSnapshot(snapshotId);
  snapshot->waitForLoad();
  snapshot->refresh();
  ASSERT_EQ(snapshot->state().status, "live") << snapshot->state().error.value_or("");
  app::registerCoreCommands(bridge::commandRegistry());
  auto& registry = bridge::commandRegistry();

  // The dapp asks; its request may wait 3 s for the user.
  DappRequestMeta meta{"https://app.example", std::string("Race App"), std::nullopt,
                       "walletconnect"};
  ProviderRequestOptions options;
  options.implicitlyConnected = true;
  options.requestTimeout = 3s;
  OrderedJson params = OrderedJson::parse(R"([{"to":")" + kRecipient + R"(","value":"0x1000"}])");
  auto dappAnswer = std::async(std::launch::async, [&]() -> std::string {
    try {
      return handleProviderRequest(readDappWalletContext(), meta, "eth_sendTransaction", params,
                                   options)
          .get<std::string>();
    } catch (const ProviderRpcError& error) {
      return "error " + std::to_string(error.code()) + ": " + error.what();
    }
  });
  std::string requestId;
  for (int i = 0; i < 200 && requestId.empty(); ++i) {
    for (const auto& request : listOpenDappRequests()) requestId = request.id;
    if (requestId.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(requestId.empty());

  Json review = registry.invoke("open_dapp_transaction_review",
                                Json{{"requestId", requestId}, {"snapshotId", snapshotId}});
  ASSERT_EQ(review["open"], true) << review.dump();
  auto confirmed = std::async(std::launch::async, [&] {
    return registry.invoke("confirm_dapp_transaction_review", Json{{"requestId", requestId},
                                                                   {"reviewId", review["reviewId"]},
                                                                   {"snapshotId", snapshotId},
                                                                   {"fee", "normal"}});
  });

  // The signed transaction is on its way: everything that would end the
  // request happens now.
  ASSERT_TRUE(proxy.waitUntilHeld());
  EXPECT_EQ(registry.invoke("reject_walletconnect_requests", Json::object()), 0)
      << "the relay loss cancels nothing that is being signed";
  EXPECT_EQ(registry.invoke("reject_dapp_request", Json{{"requestId", requestId}})["rejected"],
            false)
      << "the review screen going away cancels nothing either";
  std::this_thread::sleep_for(3500ms);  // past the request's time
  EXPECT_TRUE(isDappRequestOpen(requestId));
  EXPECT_EQ(dappAnswer.wait_for(0ms), std::future_status::timeout)
      << "the dapp was answered before the submission ended";

  proxy.release();
  Json outcome = confirmed.get();
  ASSERT_EQ(outcome["outcome"], "sent") << outcome.dump();
  const std::string hash = outcome["hash"];
  EXPECT_EQ(dappAnswer.get(), hash);
  EXPECT_FALSE(isDappRequestOpen(requestId));
  bool recorded = false;
  for (const auto& item : wallet::readWalletActivity({chainId, snapshot->state().activeAddress}))
    recorded = recorded || (item.hash && common::equalsIgnoringAsciiCase(*item.hash, hash));
  EXPECT_TRUE(recorded) << "the activity shows the transaction";
}

}  // namespace
}  // namespace taloxen::dapp
