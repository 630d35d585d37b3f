// Reorganisations and forgotten transactions against a devnet: the pending
// list and the activity follow what the chain holds, a forgotten
// transaction goes out again with its own signed bytes (never a new
// signature), a one-time leaf never signs a second transaction, and an
// incoming transfer is announced once. Every transaction the node accepted
// is checked by the independent verifier (tests/oracle).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/chain/network_registry.h"
#include "core/chain/token_standards.h"
#include "core/common/ascii_case.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/hash_ladder_wallet.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/addresses.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/wallet/account_snapshot.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/notifications.h"
#include "core/wallet/pending_transactions.h"
#include "core/wallet/snapshot_commands.h"
#include "tests/support/devnet_wallet.h"
#include "tests/support/error_text.h"
#include "tests/support/independent_verifier.h"
#include "tests/support/recording_notifications.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::wallet {
namespace {

using common::Bytes;
using common::Json;
using taloxen::testing::messageOf;

constexpr const char* kPasscode = "reorg passcode";
const BigInt kTlx("1000000000000000000");
const std::string kRecipient = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
const std::string kToken = "0x7a10000000000000000000000000000000000001";  // TDT

using RecordingService = testing::RecordingNotifications;

class ChainReorg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chainId = chain::configuredTaloxenChainId();
    // Blocks only when a test mines one, and relayed sends wait for it too,
    // so every transaction is seen pending first.
    devnet.start({"--chain-id", std::to_string(chainId), "--block-time", "0", "--relayer-queue"});
  }
  static void TearDownTestSuite() { devnet.stop(); }

  void SetUp() override {
    TALOXEN_REQUIRE_DEVNET(devnet);
    static int counter = 0;
    std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "chain-reorg";
    std::filesystem::create_directories(dir);
    store::useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
    store::registerKeyVault(store::secureKeyVault());
    custody::resetTaloxenWallet();
    custody::clearAccountsRegistry();
    chain::resetChainRegistry();
    testing::pointWalletAtDevnet(*devnet, chainId);
  }
  void TearDown() override {
    for (const auto& id : opened) closeAccountSnapshot(id);
    setNotificationService(nullptr);
    if (!devnet) return;
    EXPECT_EQ(devnet->admin("devnet_leafReuseAttempts"), 0) << "a THL-1 leaf signed twice";
    if (!accepted.empty()) {
      EXPECT_EQ(testing::independentVerifierProblems(devnet->nodeUrl(), chainId, accepted), "");
    }
    custody::resetTaloxenWallet();
    custody::clearAccountsRegistry();
  }

  // A funded account (10 TLX, not a transaction: a reorganisation keeps it),
  // active, with a snapshot that has loaded.
  std::shared_ptr<AccountSnapshot> fundedAccount(const char* keyType = custody::KEY_TYPE_MLDSA65) {
    custody::WalletProfile profile =
        custody::createEncryptedWalletProfile(kPasscode, chainId, keyType);
    custody::ensureAccountsRegistry();
    devnet->admin("devnet_fund", Json::array({profile.accountAddress, "0x8ac7230489e80000"}));
    std::string id = openAccountSnapshot();
    opened.push_back(id);
    auto snapshot = accountSnapshot(id);
    snapshot->waitForLoad();
    snapshot->refresh();
    key = WalletAccountKey{chainId, common::asciiLowerCase(snapshot->state().activeAddress)};
    recipientBefore = balance(kRecipient);
    return snapshot;
  }

  std::string send(AccountSnapshot& snapshot, const std::string& valueWei,
                   const std::string& target = kRecipient, const std::string& data = "0x") {
    TransferRequest request;
    request.target = target;
    request.valueWei = valueWei;
    request.data = data;
    std::string hash = snapshot.sendPQTransfer(request)["transactionHash"].get<std::string>();
    accepted.push_back(hash);
    return hash;
  }

  void mine() { devnet->admin("devnet_mine"); }
  Json reorg(int depth, Json options = Json::object()) {
    return devnet->admin("devnet_reorg", Json::array({depth, options}));
  }
  Json receipt(const std::string& hash) {
    return devnet->admin("eth_getTransactionReceipt", Json::array({hash}));
  }
  Json nodeTransaction(const std::string& hash) {
    return devnet->admin("eth_getTransactionByHash", Json::array({hash}));
  }
  BigInt balance(const std::string& address) {
    return BigInt(
        devnet->admin("eth_getBalance", Json::array({address, "latest"})).get<std::string>());
  }
  BigInt tokenBalance(const std::string& holder) {
    std::string data =
        "0x70a08231" + std::string(24, '0') + common::asciiLowerCase(holder).substr(2);
    return BigInt(
        devnet->admin("eth_call", Json::array({{{"to", kToken}, {"data", data}}, "latest"}))
            .get<std::string>());
  }

  void refreshList(std::optional<TimePoint> now = std::nullopt) {
    refreshPendingStatuses(key, chain::ChainOptions{chainId, devnet->nodeUrl()}, now);
  }
  PendingTransaction entry(const std::string& hash) {
    for (const auto& e : listPendingTransactions(key)) {
      if (common::equalsIgnoringAsciiCase(e.hash, hash)) return e;
    }
    ADD_FAILURE() << "no pending-list entry for " << hash;
    return {};
  }
  ActivityItem activity(const std::string& hash) {
    for (const auto& item : readWalletActivity(key)) {
      if (item.hash && common::equalsIgnoringAsciiCase(*item.hash, hash)) return item;
    }
    ADD_FAILURE() << "no activity entry for " << hash;
    return {};
  }
  static std::optional<std::string> blockHashOf(const Json& receipt) {
    if (!receipt.is_object() || !receipt["blockHash"].is_string()) return std::nullopt;
    return common::asciiLowerCase(receipt["blockHash"].get<std::string>());
  }
  // Checks one accepted transaction now, before a test makes it disappear.
  void verifiedBeforeItGoes(const std::string& hash) {
    EXPECT_EQ(testing::independentVerifierProblems(devnet->nodeUrl(), chainId, {hash}), "");
    accepted.erase(std::remove(accepted.begin(), accepted.end(), hash), accepted.end());
  }
  static bool hasLabel(const ActivityItem& item, const std::string& label) {
    if (!item.labels) return false;
    return std::find(item.labels->begin(), item.labels->end(), label) != item.labels->end();
  }
  static std::uint64_t rebroadcasts(const PendingTransaction& e) {
    return e.rebroadcasts ? std::stoull(*e.rebroadcasts) : 0;
  }
  // The snapshot's feed entry of a hash, or null.
  static Json feedEntry(AccountSnapshot& snapshot, const std::string& hash) {
    for (const auto& item : snapshot.state().activity) {
      if (common::equalsIgnoringAsciiCase(item.value("hash", std::string()), hash)) {
        return Json::parse(item.dump());
      }
    }
    return nullptr;
  }

  // What the recipient (shared by the suite's tests) got during this test.
  BigInt received() { return balance(kRecipient) - recipientBefore; }

  WalletAccountKey key;
  BigInt recipientBefore = 0;
  std::vector<std::string> opened;
  std::vector<std::string> accepted;
  static inline testing::SuiteDevnet devnet;
  static inline ChainId chainId = 0;
};

TEST_F(ChainReorg, ConfirmedMlDsaSendFollowsTheChainOutAndBackIn) {
  auto snapshot = fundedAccount();
  const BigInt funded = balance(*key.accountAddress);
  std::string hash = send(*snapshot, "1000");
  ASSERT_TRUE(entry(hash).rawTransaction.has_value());
  mine();
  refreshList();
  Json first = receipt(hash);
  EXPECT_EQ(entry(hash).state, "success");
  EXPECT_EQ(entry(hash).confirmedBlockHash, blockHashOf(first));

  // Out of its block and into another: still included, in the new block.
  reorg(1);
  refreshList();
  Json moved = receipt(hash);
  ASSERT_NE(moved["blockHash"], first["blockHash"]);
  EXPECT_EQ(entry(hash).state, "success");
  EXPECT_EQ(entry(hash).confirmedBlockHash, blockHashOf(moved));
  EXPECT_EQ(activity(hash).status, "success");

  // Out for good: pending again, and the same signed bytes go out again.
  reorg(1, {{"drop", Json::array({hash})}});
  EXPECT_EQ(received(), 0);
  refreshList();
  PendingTransaction back = entry(hash);
  EXPECT_EQ(back.state, "pending");
  EXPECT_FALSE(back.confirmedBlock);
  EXPECT_GE(rebroadcasts(back), 1u);
  EXPECT_EQ(devnet->admin("eth_getRawTransactionByHash", Json::array({hash})),
            *back.rawTransaction);
  EXPECT_EQ(activity(hash).status, "pending");
  EXPECT_EQ(activity(hash).badge, "Rebroadcast");
  // The screens see it pending, without the signed bytes, and the balance
  // of the chain that no longer holds the send.
  snapshot->refresh();
  bool listed = false;
  for (const auto& open : snapshot->state().pending) {
    if (!common::equalsIgnoringAsciiCase(open.value("hash", std::string()), hash)) continue;
    listed = true;
    EXPECT_EQ(open.value("state", std::string()), "pending");
    EXPECT_FALSE(open.contains("rawTransaction"));
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(snapshot->state().balanceWei.value_or(BigInt(0)), funded);

  mine();
  refreshList();
  EXPECT_EQ(entry(hash).state, "success");
  EXPECT_EQ(receipt(hash)["status"], "0x1");
  EXPECT_EQ(received(), 1000);
  ActivityItem done = activity(hash);
  EXPECT_EQ(done.status, "success");
  EXPECT_TRUE(hasLabel(done, "Rebroadcast"));
}

TEST_F(ChainReorg, SpeedUpAndCancelAfterAReorganisationActOnWhatTheChainHoldsNow) {
  struct Case {
    bool cancel;
    const char* kind;
    int received;  // what the recipient gets in the end
  } cases[] = {{false, "speed-up", 1000}, {true, "cancel", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each case starts from an empty wallet.
    for (const auto& id : opened) closeAccountSnapshot(id);
    opened.clear();
    custody::resetTaloxenWallet();
    custody::clearAccountsRegistry();
    auto snapshot = fundedAccount();
    std::string hash = send(*snapshot, "1000");
    mine();
    refreshList();
    ASSERT_EQ(entry(hash).state, "success");
    verifiedBeforeItGoes(hash);
    // The list still says confirmed when the user asks: the chain no longer
    // holds it, so it can be replaced.
    reorg(1, {{"drop", Json::array({hash})}});
    Json replaced;
    std::string refused = messageOf([&] {
      replaced = c.cancel ? snapshot->cancelTransaction(hash) : snapshot->speedUpTransaction(hash);
    });
    EXPECT_EQ(refused, testing::NO_ERROR_TEXT);
    if (refused != testing::NO_ERROR_TEXT) continue;
    std::string replacement = replaced["transactionHash"].get<std::string>();
    accepted.push_back(replacement);
    EXPECT_EQ(entry(replacement).kind, c.kind);
    mine();
    refreshList();
    EXPECT_EQ(entry(replacement).state, "success");
    EXPECT_EQ(entry(hash).state, "replaced");
    EXPECT_TRUE(receipt(hash).is_null());
    EXPECT_EQ(received(), c.received);
    // Included again: nothing left to replace.
    EXPECT_EQ(messageOf([&] { snapshot->speedUpTransaction(replacement); }),
              "This transaction is no longer pending.");
  }
}

TEST_F(ChainReorg, HashLadderSendReorganisedOutGoesOutAgainWithTheSameBytes) {
  auto snapshot = fundedAccount(custody::KEY_TYPE_HASH_LADDER);
  std::string hash = send(*snapshot, "1000");
  const std::string raw = *entry(hash).rawTransaction;
  mine();
  refreshList();
  ASSERT_EQ(entry(hash).state, "success");
  // From here on only this test talks to the node: no snapshot reloads or
  // polls in the background.
  snapshot->refresh();
  for (const auto& id : opened) closeAccountSnapshot(id);
  opened.clear();
  snapshot.reset();

  reorg(1, {{"drop", Json::array({hash})}});
  refreshList();
  EXPECT_EQ(entry(hash).state, "pending");
  EXPECT_EQ(rebroadcasts(entry(hash)), 1u);
  EXPECT_EQ(activity(hash).badge, "Rebroadcast");
  EXPECT_EQ(devnet->admin("eth_getRawTransactionByHash", Json::array({hash})), raw);

  // The node restarts and forgets it again: a new send would sign at the
  // same nonce, whose leaf already signed. It is refused, and the kept bytes
  // go out once more.
  devnet->admin("devnet_dropPending", Json::array({hash}));
  chain::HashLadderRpc rpc{chainId, devnet->nodeUrl()};
  auto sendDirect = [&](BigInt value) {
    return custody::sendFromHashLadderAccount(rpc, {kRecipient, value, std::nullopt, std::nullopt});
  };
  std::string refused = messageOf([&] { sendDirect(2000); });
  EXPECT_NE(refused.find("It has been rebroadcast; wait for it to confirm."), std::string::npos)
      << refused;
  EXPECT_EQ(devnet->admin("devnet_leafReuseAttempts"), 0);
  EXPECT_EQ(devnet->admin("eth_getRawTransactionByHash", Json::array({hash})), raw);

  mine();
  refreshList();
  EXPECT_EQ(entry(hash).state, "success");
  EXPECT_EQ(receipt(hash)["status"], "0x1");
  // Confirmed: the next send signs at the next nonce.
  custody::HashLadderWalletSent next = sendDirect(2000);
  EXPECT_EQ(next.nonce, std::stoull(entry(hash).nativeTransactionNonce) + 1);
  accepted.push_back(next.transactionHash);
  mine();
  EXPECT_EQ(receipt(next.transactionHash)["status"], "0x1");
  EXPECT_EQ(received(), 3000);
}

TEST_F(ChainReorg, ForgottenPendingTransactionIsRebroadcastWhileItsNonceIsFree) {
  auto snapshot = fundedAccount();
  std::string hash = send(*snapshot, "1000");
  devnet->admin("devnet_dropPending", Json::array({hash}));
  ASSERT_TRUE(nodeTransaction(hash).is_null());
  refreshList();
  EXPECT_EQ(entry(hash).state, "pending");
  EXPECT_GE(rebroadcasts(entry(hash)), 1u);
  EXPECT_EQ(activity(hash).badge, "Rebroadcast");
  EXPECT_FALSE(nodeTransaction(hash).is_null());
  mine();
  refreshList();
  EXPECT_EQ(entry(hash).state, "success");

  // Forgotten because another transaction took its nonce (here its own
  // speed-up, which the node keeps instead): never sent again, and
  // "replaced" once the other is mined.
  std::string lost = send(*snapshot, "5");
  verifiedBeforeItGoes(lost);
  std::string taker = snapshot->speedUpTransaction(lost)["transactionHash"].get<std::string>();
  accepted.push_back(taker);
  ASSERT_TRUE(nodeTransaction(lost).is_null());
  refreshList();
  EXPECT_EQ(entry(lost).state, "pending");
  mine();
  refreshList(std::chrono::system_clock::now() + PENDING_DROP_GRACE * 2);
  EXPECT_EQ(entry(taker).state, "success");
  EXPECT_EQ(entry(lost).state, "replaced");
  EXPECT_EQ(rebroadcasts(entry(lost)), 0u);
  EXPECT_TRUE(nodeTransaction(lost).is_null());
  EXPECT_EQ(devnet->logTail().find("refused " + lost), std::string::npos)
      << "its bytes were sent again while another transaction held its nonce";
}

TEST_F(ChainReorg, TokenTransferAndIncomingFaucetTransferReorganisedOut) {
  auto snapshot = fundedAccount();
  const std::string account = *key.accountAddress;
  Json grant = chain::requestTaloxenDevnetFaucet(
      account, chain::FaucetOptions{.chainId = chainId, .faucetUrl = devnet->faucetUrl()});
  const std::string grantHash = grant["hash"].get<std::string>();
  ASSERT_EQ(tokenBalance(account), kTlx * 100);
  std::string transfer =
      send(*snapshot, "0", kToken, chain::encodeErc20Transfer(kRecipient, kTlx * 5));
  mine();
  refreshList();
  ASSERT_EQ(entry(transfer).state, "success");
  snapshot->refresh();
  ASSERT_FALSE(feedEntry(*snapshot, grantHash).is_null()) << "the faucet grant is in the feed";
  EXPECT_EQ(tokenBalance(account), kTlx * 95);

  // The competing chain never saw the grant: the transfer runs there without
  // the tokens, and fails.
  reorg(2, {{"drop", Json::array({grantHash})}});
  ASSERT_EQ(receipt(transfer)["status"], "0x0");
  refreshList();
  EXPECT_EQ(entry(transfer).state, "failed");
  EXPECT_EQ(entry(transfer).confirmedBlockHash, blockHashOf(receipt(transfer)));
  EXPECT_EQ(activity(transfer).status, "failed");
  EXPECT_EQ(activity(transfer).badge, "Failed");
  snapshot->refresh();
  EXPECT_TRUE(feedEntry(*snapshot, grantHash).is_null()) << "a removed grant stays listed";
  EXPECT_EQ(feedEntry(*snapshot, transfer).value("status", std::string()), "failed");
  EXPECT_EQ(snapshot->state().balanceWei.value_or(BigInt(0)), balance(account));
  EXPECT_LT(balance(account), kTlx * 10);
  EXPECT_EQ(tokenBalance(account), 0);
  EXPECT_EQ(tokenBalance(kRecipient), 0);
}

TEST_F(ChainReorg, AnIncomingTransferIsAnnouncedOnceAndARemovedOneIsNotLeftReceived) {
  auto service = std::make_shared<RecordingService>();
  setNotificationService(service);
  setNotificationSettings({{"enabled", true}});
  auto snapshot = fundedAccount();
  const std::string account = *key.accountAddress;
  checkForNewActivity(true);  // the silent first run

  // Another account pays this one; its signed bytes are kept to send again.
  Bytes seed(32, 0x5e);
  auto payer = protocol::generateMLDSA65KeyPair(protocol::BytesOrHex(common::ByteView(seed)));
  std::string payerAddress = protocol::deriveTaloxenPQAccountAddress(payer.publicKey);
  devnet->admin("devnet_fund", Json::array({payerAddress, "0x8ac7230489e80000"}));
  protocol::TaloxenPQTxInput tx;
  tx.chainId = BigInt(chainId);
  tx.nonce = BigInt(0);
  tx.gasTipCap = BigInt(1000000000);
  tx.gasFeeCap = BigInt(4000000000);
  tx.gas = BigInt(200000);
  tx.account = payerAddress;
  tx.to = account;
  tx.value = kTlx / 2;
  tx.pqAlgorithm = 1;
  tx.pqPublicKey = payer.publicKey;
  tx.pqPrivateKey = payer.privateKey;
  std::string raw = protocol::signTaloxenPQTxV1(tx).rawTransaction;
  std::string payment =
      devnet->admin("taloxen_sendRawPQTransaction", Json::array({raw})).get<std::string>();
  accepted.push_back(payment);
  mine();
  EXPECT_EQ(checkForNewActivity(false), 1);
  // Taken out by a reorganisation (a poll runs meanwhile), then brought back
  // with the same bytes: one announcement in all.
  reorg(1, {{"drop", Json::array({payment})}});
  EXPECT_EQ(checkForNewActivity(false), 0);
  snapshot->refresh();
  EXPECT_TRUE(feedEntry(*snapshot, payment).is_null()) << "a removed transfer is left received";
  devnet->admin("taloxen_sendRawPQTransaction", Json::array({raw}));
  mine();
  EXPECT_EQ(checkForNewActivity(false), 0);
  snapshot->refresh();
  EXPECT_FALSE(feedEntry(*snapshot, payment).is_null());

  // A faucet grant removed for good leaves the feed too.
  std::string removed = chain::requestTaloxenDevnetFaucet(
                            account, chain::FaucetOptions{.chainId = chainId,
                                                          .faucetUrl = devnet->faucetUrl()})["hash"]
                            .get<std::string>();
  EXPECT_EQ(checkForNewActivity(false), 1);
  reorg(1, {{"drop", Json::array({removed})}});
  EXPECT_EQ(checkForNewActivity(false), 0);
  EXPECT_EQ(service->titles(), (std::vector<std::string>{"Received TLX", "Received TLX"}));
  snapshot->refresh();
  EXPECT_TRUE(feedEntry(*snapshot, removed).is_null()) << "a removed transfer is left received";
}

}  // namespace
}  // namespace taloxen::wallet
