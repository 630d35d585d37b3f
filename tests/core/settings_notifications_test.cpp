// The settings area's rules in the core: version comparison and the release
// manifest (against a loopback server), the notification settings record,
// the announced-facts record with its limit and high-water mark, the poll
// against a devnet indexer, URLs shown without credentials, and the wipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "core/chain/network_registry.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "core/wallet/notifications.h"
#include "core/wallet/settings_commands.h"
#include "core/wallet/update_check.h"
#include "tests/core/local_http_server.h"

namespace taloxen::wallet {
namespace {

namespace fs = std::filesystem;
using common::Json;
using test_support::LocalHttpServer;

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "settings";
    fs::create_directories(dir);
    store::useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
    store::registerKeyVault(store::secureKeyVault());
    custody::resetTaloxenWallet();
  }
  void TearDown() override {
    store::registerKeyVault(store::secureKeyVault());
    custody::resetTaloxenWallet();
    chain::resetChainRegistry();
  }
};

TEST(CompareVersions, NumbersByPartMissingPartsAreZero) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  for (const auto& c : std::vector<Case>{{"1.10.0", "1.9.9", 1},
                                         {"1.2", "1.2.0", 0},
                                         {"1.2.3-rc.1", "1.2.3", 1},
                                         {"1.2.3-beta", "1.2.3", 0},
                                         {"0.5.1", "99.1.0", -1},
                                         {"v2", "1", -1},  // "v2" has no leading digits
                                         {"1.0.00012", "1.0.12", 0},
                                         {"1.123456789012345678901234567890", "1.2", 1},
                                         {"", "0.0", 0}}) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(ReleaseManifest, ShapeStatusAndTimeOut) {
  LocalHttpServer server;
  server.server().Get("/ok/latest.json", [](const httplib::Request& req, httplib::Response& res) {
    // Read afresh every time: no cache may answer for the release site.
    EXPECT_NE(req.get_header_value("cache-control").find("no-cache"), std::string::npos);
    res.set_content(R"({"version":"99.1.0","baseUrl":"/d/","files":[],"extra":1})",
                    "application/json");
  });
  server.server().Get("/nofiles/latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"1.0.0","baseUrl":"/d/"})", "application/json");
  });
  server.server().Get("/missing/latest.json",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.server().Get("/slow/latest.json", server.stallHandler());

  Json update = checkForUpdate("0.5.1", server.url("/ok/latest.json"));
  EXPECT_EQ(update["current"], "0.5.1");
  EXPECT_EQ(update["latest"], "99.1.0");
  EXPECT_EQ(update["updateAvailable"], true);
  EXPECT_EQ(checkForUpdate("99.1.0", server.url("/ok/latest.json"))["updateAvailable"], false);

  struct Failure {
    std::string path;
    std::string message;
  };
  for (const auto& f :
       std::vector<Failure>{{"/nofiles/latest.json", "release manifest: unexpected shape"},
                            {"/missing/latest.json", "release manifest: HTTP 404"}}) {
    try {
      fetchLatestRelease(server.url(f.path));
      ADD_FAILURE() << f.path;
    } catch (const common::UserError& e) {
      EXPECT_EQ(std::string(e.what()), f.message);
    }
  }
  // A release site that never answers ends the check at the time-out.
  EXPECT_THROW(fetchLatestRelease(server.url("/slow/latest.json"), std::chrono::milliseconds(300)),
               common::UserError);
}

TEST_F(SettingsStore, NotificationSettingsMergeOverDefaults) {
  EXPECT_EQ(
      toJson(getNotificationSettings()),
      (Json{{"enabled", false}, {"incoming", true}, {"confirmations", true}, {"security", true}}));
  store::localStore().setItem(store::NOTIFICATIONS_KEY, "{not json");
  EXPECT_FALSE(getNotificationSettings().enabled);
  setNotificationSettings({{"enabled", true}, {"incoming", "yes"}});
  auto stored = setNotificationSettings({{"security", false}});
  EXPECT_TRUE(stored.enabled);
  EXPECT_TRUE(stored.incoming);  // a member of the wrong type changes nothing
  EXPECT_FALSE(stored.security);
}

TEST_F(SettingsStore, AnnouncedFactsKeepFiveHundredAndAHighWaterMark) {
  const std::string account = "0xAbCd000000000000000000000000000000000001";
  AnnouncedFacts facts;
  std::map<std::string, std::uint64_t> blocks;
  facts.keys.push_back(REHEARSAL_OVERDUE_FACT);
  for (int i = 0; i < 600; ++i) {
    std::string hash = "0xhash" + std::to_string(i);
    facts.keys.push_back(hash);
    blocks[hash] = 1000 + i;
  }
  writeAnnouncedFacts(84139, account, facts,
                      [&](const std::string& key) -> std::optional<std::uint64_t> {
                        auto it = blocks.find(key);
                        return it == blocks.end() ? std::nullopt : std::optional(it->second);
                      });
  AnnouncedFacts read = readAnnouncedFacts(84139, account);
  EXPECT_TRUE(read.recorded);
  ASSERT_EQ(read.keys.size(), ANNOUNCED_FACTS_LIMIT);
  // The reminder is kept; the oldest transactions went, and the mark is the
  // newest block among them, so none of them can come back as new.
  EXPECT_EQ(read.keys.front(), REHEARSAL_OVERDUE_FACT);
  EXPECT_EQ(read.keys[1], "0xhash101");
  EXPECT_EQ(read.keys.back(), "0xhash599");
  EXPECT_EQ(read.highWaterBlock, std::optional<std::uint64_t>(1100));
  // Stored as the plain list of keys, under the lower-case address.
  auto stored = store::localStore().getItem(
      "taloxen.wallet.notifications.seen.v1.84139.0xabcd000000000000000000000000000000000001");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(Json::parse(*stored).is_array());
  EXPECT_FALSE(readAnnouncedFacts(84138, account).recorded);
}

TEST(DisplayUrl, CredentialsNeverShown) {
  struct Case {
    const char* url;
    const char* shown;
  };
  for (const auto& c : std::vector<Case>{
           {"https://rpc.example.org/rpc", "https://rpc.example.org/rpc"},
           {"https://user:secret@rpc.example.org/rpc", "https://rpc.example.org/\u2026"},
           {"https://rpc.example.org/rpc?apikey=secret", "https://rpc.example.org/\u2026"},
           {"http://127.0.0.1:8545", "http://127.0.0.1:8545"},
           {"Default", "Default"}}) {
    EXPECT_EQ(displayUrl(c.url), c.shown) << c.url;
  }
}

// The secret store's boundary: a vault of the test's own that holds, besides
// the wallet's profile, a key no list of known keys names.
class MapVault final : public store::KeyVault {
 public:
  std::optional<std::string> getItem(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    return it == items_.end() ? std::nullopt : std::optional(it->second);
  }
  void setItem(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mutex_);
    items_[key] = value;
  }
  void deleteItem(const std::string& key) override {
    std::lock_guard lock(mutex_);
    items_.erase(key);
  }
  std::vector<std::string> listKeys() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [key, value] : items_) keys.push_back(key);
    return keys;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

TEST_F(SettingsStore, TheWipeLeavesNoStoreKeyNoVaultEntryAndNoCustomNetwork) {
  auto vault = std::make_shared<MapVault>();
  store::registerKeyVault(vault);
  custody::createEncryptedWalletProfile("wipe test passcode", 84139);
  custody::ensureAccountsRegistry();
  vault->setItem("taloxen.wallet.some-future-secret.v9", "x");
  auto& store = store::localStore();
  store.setItem("taloxen.wallet.activity.v1.84139.0xabc", "[]");
  store.setItem("walletconnect.sessions", "{}");
  // A WalletConnect key as the client keeps it: readable nowhere after the wipe.
  const std::string marker = "wc-session-symkey-7f3a9c0e5d1b";
  store.setItem("walletconnect:wc@2:core:0.3:keychain", R"({"topic":")" + marker + R"("})");
  store.setItem(store::NOTIFICATIONS_KEY, R"({"enabled":true})");
  store.setItem(
      store::CUSTOM_NETWORKS_KEY,
      R"({"version":1,"custom":[{"chainId":77140,"name":"Mine","rpcUrl":"http://127.0.0.1:1"}],"rpcOverrides":{}})");
  chain::loadCustomNetworks();
  ASSERT_TRUE(chain::getChainDefinition(77140));
  ASSERT_FALSE(vault->listKeys().empty());

  WipeReport report = wipeWalletData();
  EXPECT_GE(report.localStoreKeys, 4u);
  EXPECT_TRUE(store.getAllKeys().empty());
  // On disk too: the store's file and its write-ahead log.
  for (const std::string suffix : {"", "-wal"}) {
    std::filesystem::path file = store.file().string() + suffix;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(marker), std::string::npos) << file;
    EXPECT_EQ(bytes.find("taloxen.wallet.activity.v1.84139.0xabc"), std::string::npos) << file;
  }
  EXPECT_TRUE(vault->listKeys().empty());
  EXPECT_FALSE(custody::isWalletUnlocked());
  EXPECT_FALSE(chain::getChainDefinition(77140));
  EXPECT_EQ(custody::getWalletBootStateForAnyChain(84139).status, "no-wallet");
}

TEST_F(SettingsStore, TheProgramsWipeStepsRunOnEmptyStoresAndTheirFailureFailsTheWipe) {
  store::registerKeyVault(std::make_shared<MapVault>());
  auto& store = store::localStore();
  std::vector<std::string> ran;
  std::size_t keysSeen = 99;
  auto first = addWipeStep([&] {
    ran.push_back("first");
    keysSeen = store.getAllKeys().size();
  });
  auto dropped = addWipeStep([&] { ran.push_back("dropped"); });
  auto second = addWipeStep([&] { ran.push_back("second"); });
  dropped.reset();

  store.setItem("taloxen.wallet.activity.v1.84139.0xabc", "[]");
  wipeWalletData();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(keysSeen, 0u) << "a step ran before the stores were emptied";

  // A step that cannot clear its data: the wipe is not reported done.
  auto failing = addWipeStep([] {
    throw common::UserError("The app's web data could not be deleted. Try the wipe again.");
  });
  store.setItem("taloxen.wallet.activity.v1.84139.0xabc", "[]");
  try {
    wipeWalletData();
    ADD_FAILURE() << "the wipe reported success while a step failed";
  } catch (const common::UserError& e) {
    EXPECT_STREQ(e.what(), "The app's web data could not be deleted. Try the wipe again.");
  }
}

}  // namespace
}  // namespace taloxen::wallet
