/*
 * Checks how an account's security record turns into a score, a readiness report and a debug
 * bundle, and how a recovery kit changes what counts as backed up. The first tests work on JSON
 * built in place and need no wallet. The later ones go through a fixture that gives each test its
 * own store file, a registered key vault and an empty wallet, because profiles, backup marks,
 * rehearsal times and activity all outlive a single call. They create a profile, export a kit,
 * reset the wallet and then restore or rehearse, and the result depends on that order.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bridge/command_registry.h"
#include "core/common/json.h"
#include "core/custody/recovery_kit.h"
#include "core/custody/wallet_profiles.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/wallet/account_snapshot_state.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/recovery_restore.h"
#include "core/wallet/security_centre.h"
#include "core/wallet/update_check.h"

namespace fs = std::filesystem;
using namespace taloxen;
using common::Json;
using common::OrderedJson;

namespace {

// Builds the four-field record that both the score and the report read. The mode and recovery
// texts must match the scorer's spelling exactly, since they are compared as plain strings.
Json security(const std::string& mode, const std::string& recovery, bool layer, bool rotate) {
  return Json{{"mode", mode},
              {"recovery", recovery},
              {"pqLayerEnabled", layer},
              {"rotationRecommended", rotate}};
}

}  // namespace

TEST(ReadinessScore, AddsModeRecoveryAndLayerAndClamps) {
  struct Case {
    Json record;
    int score;
  };
  // The mode sets the base, an active kit adds 15, the layer adds 5 and a recommended rotation
  // takes 5 away. Hybrid Protected without a kit is 60 + 5 = 65, Smart Account Ready with one is
  // 30 + 15 = 45, and Compatibility Mode starts at 0, so its 15 is the kit alone. PQ Native with
  // everything set is 95 + 15 + 5 - 5 = 110, clamped to 100.
  const std::vector<Case> cases = {
      // 95 + 15 + 5 = 115, clamped.
      {security("PQ Native", "active", true, false), 100},
      // 0 - 5, clamped.
      {security("Legacy", "missing", false, true), 0},
      {security("Hybrid Protected", "missing", true, false), 65},
      {security("Smart Account Ready", "active", false, false), 45},
      {security("PQ Ready", "missing", true, true), 80},
      // Without a kit the score stays below the kit's 15 points: 95 + 5 and
      // 95 + 5 - 5 stop at 85.
      {security("PQ Native", "missing", true, false), 85},
      {security("PQ Native", "missing", true, true), 85},
      {security("PQ Native", "active", true, true), 100},
      {security("Compatibility Mode", "active", false, false), 15},
      // Fields of the wrong type count as absent.
      {Json{{"mode", 3}, {"recovery", true}, {"pqLayerEnabled", "yes"}}, 0},
      {Json::array(), 0},
  };
  for (const auto& c : cases) {
    // The record is printed on failure because the rows have no names of their own.
    EXPECT_EQ(wallet::readinessScore(c.record), c.score) << c.record.dump();
  }
}

TEST(ReadinessReport, CarriesTheAccountSecurityScoreAndNotesOnly) {
  // The private key is planted here so that the test can show the report picks known fields
  // instead of copying the account whole.
  Json account = {{"label", "Main"},
                  {"address", "0x52908400098527886E0F7030069857D2E4169EE7"},
                  {"chainId", 84138},
                  {"deployed", true},
                  {"security", security("Hybrid Protected", "missing", true, false)},
                  {"privateKey", "0xdeadbeef"}};
  // The time is passed in, not read from a clock, which lets the text be compared literally.
  OrderedJson report = wallet::buildReadinessReport(account, "2026-12-16T03:00:00.000Z");
  std::string text = common::jsonStringifyIndented(report, 2);
  // A search limited to position 0 that returns 0 means the text starts with this prefix, so it
  // pins both the indent of two and the order of the first keys.
  EXPECT_EQ(
      text.rfind("{\n  \"generatedAt\": \"2026-12-16T03:00:00.000Z\",\n  \"account\": {\n", 0), 0u);
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"generatedAt", "account", "security", "readinessScore",
                                            "notes"}));
  // Comparing the serialized text fixes the field order as well. The security record is missing
  // here because it moves to its own top-level key.
  EXPECT_EQ(common::jsonStringify(report["account"]),
            R"({"label":"Main","address":"0x52908400098527886E0F7030069857D2E4169EE7",)"
            R"("chainId":84138,"deployed":true})");
  EXPECT_EQ(report["readinessScore"], 65);
  EXPECT_EQ(report["notes"].size(), 2u);
  // Searches the whole report, so a copy of the key under another field or in a note would be
  // found too.
  EXPECT_EQ(text.find("deadbeef"), std::string::npos);
}

TEST(DebugBundle, KeepsTwentyReducedItemsAndDefaultsMissingParts) {
  wallet::DebugBundleInput input;
  input.account = {{"label", "Main"},
                   {"address", "0x52908400098527886E0F7030069857D2E4169EE7"},
                   {"chainId", 84138},
                   {"deployed", false},
                   {"security", security("PQ Native", "missing", true, false)}};
  // Five items more than the bundle keeps: item-0 to item-19 stay in their given order and item-20
  // to item-24 are dropped.
  for (int i = 0; i < 25; ++i) {
    input.activity.push_back(Json{{"id", "item-" + std::to_string(i)},
                                  {"type", "send"},
                                  {"title", "Sent"},
                                  {"detail", "1 TLX"},
                                  {"blockNumber", 1000 + i},
                                  {"from", "0xabc"},
                                  {"amountLabel", "1 TLX"}});
  }
  OrderedJson bundle = wallet::buildDebugBundle(input, "2026-12-16T03:00:00.000Z");
  std::vector<std::string> keys;
  for (auto it = bundle.begin(); it != bundle.end(); ++it) keys.push_back(it.key());
  // This list also proves that the parts left unset in the input still get a key. The null checks
  // further down say only what their values are.
  EXPECT_EQ(keys, (std::vector<std::string>{"generatedAt", "build", "appVersion", "account",
                                            "chainConfig", "diagnostics", "recentActivity",
                                            "latestUserOperation", "logs", "redactions"}));
  EXPECT_EQ(bundle["build"], "runtime");
  // Compared with the function instead of a literal, so a new version number does not break the
  // test.
  EXPECT_EQ(bundle["appVersion"], wallet::installedWalletVersion());
  // Stops the test here if the size is wrong, because the next lines index up to element 19.
  ASSERT_EQ(bundle["recentActivity"].size(), 20u);
  EXPECT_EQ(bundle["recentActivity"][0]["id"], "item-0");
  EXPECT_EQ(bundle["recentActivity"][19]["id"], "item-19");
  // Reduced to the listed fields; block numbers as decimal text.
  EXPECT_FALSE(bundle["recentActivity"][0].contains("from"));
  EXPECT_FALSE(bundle["recentActivity"][0].contains("amountLabel"));
  EXPECT_EQ(bundle["recentActivity"][0]["blockNumber"], "1000");
  EXPECT_TRUE(bundle["chainConfig"].is_null());
  EXPECT_TRUE(bundle["diagnostics"].is_null());
  EXPECT_TRUE(bundle["latestUserOperation"].is_null());
  EXPECT_EQ(bundle["logs"], OrderedJson::array());
  EXPECT_EQ(bundle["redactions"].size(), 4u);
  EXPECT_EQ(bundle["account"]["security"]["mode"], "PQ Native");
}

// An RPC URL can carry an API key in its user part, its path or its query:
// the bundle keeps the origin only, wherever the URL appears.
TEST(DebugBundle, RedactsCredentialsPathsAndQueriesOfUrls) {
  const std::string key = "k3y-0123456789abcdef";
  // The same marker sits in the user part, path, query and fragment, so one search of the finished
  // text covers all four places.
  const std::string rpc =
      "https://alice:" + key + "@rpc.example.test:8443/v3/" + key + "?apikey=" + key + "#" + key;
  wallet::DebugBundleInput input;
  input.account = {{"label", "Main"}, {"address", "0x1"}, {"chainId", 84138}};
  input.chainConfig = Json{{"chainId", 84138},
                           {"chainName", "Taloxen Devnet"},
                           {"nativeCurrencySymbol", "TLX"},
                           {"rpcUrl", rpc},
                           {"latestBlock", nullptr}};
  // Here the URL is in the middle of a sentence, which needs a search within the text and not just
  // the parsing of a URL field.
  input.diagnostics = Json{{"walletStatus", "unlocked"},
                           {"snapshotStatus", "fallback"},
                           {"error", "Could not reach " + rpc + ": timed out"}};
  input.activity.push_back(
      Json{{"id", "a"},
           {"type", "send"},
           {"title", "Sent"},
           {"detail", "via " + rpc},
           {"explorerUrl", "https://explorer.example.test/tx/0x12?token=" + key}});
  input.latestUserOperation = Json{{"transactionHash", "0x12"}, {"status", "success"}};
  input.logs = {"POST " + rpc + " -> 429", "plain line"};
  OrderedJson bundle = wallet::buildDebugBundle(input, "2026-12-16T03:00:00.000Z");
  std::string text = common::jsonStringifyIndented(bundle, 2);
  // Searched in the whole serialized bundle first; the checks after it then pin what has to remain
  // readable.
  EXPECT_EQ(text.find(key), std::string::npos) << text;
  EXPECT_EQ(text.find("alice"), std::string::npos);
  EXPECT_EQ(bundle["chainConfig"]["rpcUrl"], "https://rpc.example.test:8443");
  EXPECT_EQ(bundle["chainConfig"]["chainId"], 84138);
  // The port belongs to the origin and stays. The colon after the URL belongs to the sentence and
  // must not be swallowed with the fragment.
  EXPECT_EQ(bundle["diagnostics"]["error"],
            "Could not reach https://rpc.example.test:8443: timed out");
  EXPECT_EQ(bundle["logs"][0], "POST https://rpc.example.test:8443 -> 429");
  EXPECT_EQ(bundle["logs"][1], "plain line");
  // The transaction path is cut here as well as the token, but the hash can still be read from the
  // latest user operation.
  EXPECT_EQ(bundle["recentActivity"][0]["explorerUrl"], "https://explorer.example.test");
  EXPECT_EQ(bundle["latestUserOperation"]["transactionHash"], "0x12");
}

TEST(DebugBundle, UrlOriginLeavesOtherTextAlone) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The scheme is lowered while the host keeps its case. Text without a scheme, or with nothing
  // before "://", comes back unchanged.
  const Case cases[] = {
      {"default", "default"},
      {"HTTP://Node.Example.test/rpc", "http://Node.Example.test"},
      {"http://127.0.0.1:8545", "http://127.0.0.1:8545"},
      {"wss://u:p@relay.example.test/?projectId=1", "wss://relay.example.test"},
      {"://nothing", "://nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(wallet::urlOrigin(c.in), c.out) << c.in;
  // White space and a closing parenthesis both end a URL, so the punctuation around it survives.
  EXPECT_EQ(wallet::redactUrlsInText("a https://x.test/k?q=1 and (ws://y.test/p) end"),
            "a https://x.test and (ws://y.test) end");
}

namespace {

// The wallet and the kit get different passcodes, so a call that mixed them up would fail.
constexpr const char* kWalletPasscode = "wallet passcode";
constexpr const char* kKitPasscode = "kit pass";

class RecoveryStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // XDG_DATA_HOME must be set before these tests run, because its value goes straight into a
    // path.
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "security-centre";
    fs::create_directories(dir);
    // The counter gives each test in the process a new file. Store and vault are set before the
    // reset, which then runs with both in place.
    store::useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
    store::registerKeyVault(store::secureKeyVault());
    custody::resetTaloxenWallet();
  }
  void TearDown() override { custody::resetTaloxenWallet(); }
};

}  // namespace

// "Backed up" belongs to the key: a kit exported before the last rotation
// holds the replaced key and does not count, nor does a kit of another slot
// or chain.
TEST_F(RecoveryStateTest, RecoveryIsActiveOnlyWhileTheCurrentKeyHasAKit) {
  // A hand-made preview is enough, as no profile has to exist for the backup mark to be set and
  // read.
  custody::WalletPreview preview;
  preview.chainId = 84138;
  preview.accountAddress = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  EXPECT_EQ(wallet::recoveryState(84138, "primary", preview), "missing");
  EXPECT_EQ(wallet::recoveryState(84138, "primary", std::nullopt), "missing");
  custody::markKeyBackedUp(84138, custody::accountKeyOf("primary", preview));
  EXPECT_EQ(wallet::recoveryState(84138, "primary", preview), "active");
  EXPECT_EQ(wallet::recoveryState(84137, "primary", preview), "missing");
  EXPECT_EQ(wallet::recoveryState(84138, "acct-0011223344556677", preview), "missing");
  // One date far ahead and one far back, so the comparison with the moment of the mark does not
  // depend on when the test runs.
  preview.lastRotationAt = "2999-01-01T00:00:00.000Z";
  EXPECT_EQ(wallet::recoveryState(84138, "primary", preview), "missing");
  preview.lastRotationAt = "2000-01-01T00:00:00.000Z";
  EXPECT_EQ(wallet::recoveryState(84138, "primary", preview), "active");
  custody::clearKeyBackupState(84138, "primary");
  EXPECT_EQ(wallet::recoveryState(84138, "primary", preview), "missing");
}

// The restore writes the activity item the recovery screen promises and
// counts the restored key as backed up (it came from a kit).
TEST_F(RecoveryStateTest, RestoreRecordsItsActivityAndTheBackup) {
  custody::createEncryptedWalletProfile(kWalletPasscode, 84138);
  // Copied by value, so the address is still at hand after the reset below.
  custody::WalletProfile original = *custody::getUnlockedWalletProfile(84138);
  std::string kit = custody::exportTaloxenDevPQEncryptedBackup(kKitPasscode, 84138);
  custody::resetTaloxenWallet();
  // With the mark known to be clear at this point, the later true can only come from the restore.
  ASSERT_FALSE(custody::getBackupState(84138).backedUp);

  bridge::CommandRegistry commands;
  wallet::registerRecoveryScreenCommands(commands);
  // The command's walletPasscode argument takes the passcode that the kit was exported with, not
  // the one that protected the earlier profile.
  Json preview = commands.invoke("restore_taloxen_dev_pq_backup",
                                 Json{{"text", kit}, {"walletPasscode", kKitPasscode}});
  EXPECT_EQ(preview["accountAddress"], original.accountAddress);
  EXPECT_TRUE(custody::getBackupState(84138).backedUp);
  auto items = wallet::readWalletActivity({84138, original.accountAddress});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, "security");
  EXPECT_EQ(items[0].title, "PQ backup restored");
  EXPECT_EQ(items[0].detail, "ML-DSA key v1 restored on this device");
  EXPECT_EQ(items[0].badge, "PQ Native");
  EXPECT_EQ(items[0].security, "Local encrypted backup");
  EXPECT_EQ(items[0].status, "success");
  EXPECT_TRUE(commands.invoke("get_pending_key_rotation", Json::object()).is_null());

  // A kit the passcode does not open changes nothing and records nothing.
  EXPECT_ANY_THROW(commands.invoke("restore_taloxen_dev_pq_backup",
                                   Json{{"text", kit}, {"walletPasscode", "wrong passcode"}}));
  // Still the one item from the successful restore.
  EXPECT_EQ(wallet::readWalletActivity({84138, original.accountAddress}).size(), 1u);
}

// A rehearsal of a kit the user holds proves the passcode they remember
// opens it; a wrong one fails and records nothing.
TEST_F(RecoveryStateTest, RehearsingAHeldKitNeedsItsPasscode) {
  custody::createEncryptedWalletProfile(kWalletPasscode, 84138);
  std::string kit = custody::exportTaloxenDevPQEncryptedBackup(kKitPasscode, 84138);
  EXPECT_ANY_THROW(custody::rehearseTaloxenDevPQRecoveryKit(kit, "not the kit pass", 84138));
  // The failed attempt must leave no time behind, or the user would appear to have practised with
  // a passcode that does not work.
  EXPECT_FALSE(custody::getRehearsalState(84138).lastRehearsalAt);
  custody::RehearsalResult result =
      custody::rehearseTaloxenDevPQRecoveryKit(kit, kKitPasscode, 84138);
  EXPECT_TRUE(result.ok) << result.detail;
  EXPECT_EQ(custody::getRehearsalState(84138).lastRehearsalAt, result.checkedAt);

  // A kit of another account does not pass for this one.
  custody::resetTaloxenWallet();
  // The new profile has its own key, so the old kit still opens with its passcode but does not
  // match. That is reported through the result, not thrown as a wrong passcode is.
  custody::createEncryptedWalletProfile(kWalletPasscode, 84138);
  result = custody::rehearseTaloxenDevPQRecoveryKit(kit, kKitPasscode, 84138);
  EXPECT_FALSE(result.ok);
}
