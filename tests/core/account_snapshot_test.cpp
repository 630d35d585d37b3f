// The account snapshot against the taloxen-devnet program: endpoint
// resolution, the fallback state, watch-only accounts, funding and
// deployment, direct and authorised sends, speed-up and cancel with their
// pending entries, key rotation (success and a rotation that reverts), and
// that nothing secret is ever published.
#include "core/wallet/account_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/bridge/command_registry.h"
#include "core/bridge/events.h"
#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/chain/smart_account.h"
#include "core/chain/token_standards.h"
#include "core/common/iso_time.h"
#include "core/crypto/keccak.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/hash_ladder_wallet.h"
#include "core/custody/profile_smart_account.h"
#include "core/custody/recovery_kit.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/addresses.h"
#include "core/protocol/pq_transaction.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/wallet/account_snapshot_internal.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/pending_transactions.h"
#include "core/wallet/snapshot_commands.h"
#include "tests/core/local_http_server.h"
#include "tests/support/devnet_wallet.h"
#include "tests/support/error_text.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::wallet {
namespace {

using taloxen::testing::messageOf;

namespace fs = std::filesystem;
using common::Json;

// Also the text searched for in the published states, so it must be distinctive enough not to
// occur there by chance.
constexpr const char* kPasscode = "snapshot passcode";
// Mixed case matters here: the shortened form expected in activity details is 0x0000...dEaD.
constexpr const char* kDead = "0x000000000000000000000000000000000000dEaD";
constexpr const char* kToken = "0x7a10000000000000000000000000000000000001";
// The endpoint keys that freshWallet removes, so a URL set by one test cannot reach the next one.
const char* const kUrlKeys[] = {
    chain::EXPO_PUBLIC_TALOXEN_RPC_URL, chain::EXPO_PUBLIC_TALOXEN_FAUCET_URL,
    chain::EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL, chain::EXPO_PUBLIC_TALOXEN_INDEXER_URL};

// A fresh store and vault, an empty wallet, no selected network, no
// build-time URLs from the environment.
void freshWallet() {
  // Each call opens a store file with a new number, so nothing written by an earlier test in this
  // process is read back.
  static int counter = 0;
  // XDG_DATA_HOME must be set for the test run: getenv gives null otherwise, and a path cannot be
  // built from null.
  fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "snapshot";
  fs::create_directories(dir);
  store::useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
  store::registerKeyVault(store::secureKeyVault());
  custody::resetTaloxenWallet();
  custody::clearAccountsRegistry();
  chain::resetChainRegistry();
  for (const char* key : kUrlKeys) unsetenv(key);
}

// Collects every published state of one snapshot.
struct Published {
  // Held for each append and by the test while it walks the states, because loads run apart from
  // the test's own thread.
  std::mutex mutex;
  std::vector<OrderedJson> states;
  // The returned function keeps a pointer to this object, so a Published must be declared before
  // the snapshot that uses it and outlive it.
  AccountSnapshot::Publisher publisher() {
    return [this](const OrderedJson& state) {
      std::lock_guard lock(mutex);
      states.push_back(state);
    };
  }
};

TEST(AccountSnapshotEndpoints, BuildTimeKeysApplyOnlyWithoutAnOverride) {
  freshWallet();
  ChainId configured = chain::configuredTaloxenChainId();
  // Whichever of the two built-in networks is not the configured one, so the test holds for either
  // build configuration.
  ChainId other = configured == protocol::TALOXEN_DEVNET_CHAIN_ID
                      ? protocol::TALOXEN_TESTNET_CHAIN_ID
                      : protocol::TALOXEN_DEVNET_CHAIN_ID;
  // Nothing contacts these addresses; the test compares the resolved strings. The last argument
  // makes setenv replace a value that is already there.
  setenv(chain::EXPO_PUBLIC_TALOXEN_RPC_URL, "http://127.0.0.1:1/rpc", 1);
  setenv(chain::EXPO_PUBLIC_TALOXEN_INDEXER_URL, "http://127.0.0.1:2", 1);

  // Without an override, each key counts on its own: the RPC and indexer URLs come from the
  // environment, while the faucet and relayer, whose keys are unset, get the configured network's
  // defaults.
  SnapshotEndpoints plain = resolveSnapshotEndpoints(std::nullopt);
  EXPECT_EQ(plain.chainId, configured);
  EXPECT_EQ(plain.rpcUrl, "http://127.0.0.1:1/rpc");
  EXPECT_EQ(plain.indexerUrl, "http://127.0.0.1:2");
  EXPECT_EQ(plain.faucetUrl, chain::defaultTaloxenFaucetUrl(configured));
  EXPECT_EQ(plain.pqRelayerUrl, chain::defaultTaloxenPQRelayerUrl(configured));

  // The same variables are still set, but they describe the configured network, so an override to
  // another network must ignore them and use that network's defaults.
  SnapshotEndpoints overridden = resolveSnapshotEndpoints(other);
  EXPECT_EQ(overridden.chainId, other);
  EXPECT_EQ(overridden.rpcUrl, chain::defaultTaloxenRpcUrl(other));
  EXPECT_EQ(overridden.indexerUrl, chain::defaultTaloxenIndexerUrl(other));
  // An unknown id falls back to the development network.
  EXPECT_EQ(resolveSnapshotEndpoints(ChainId{999999}).chainId, protocol::TALOXEN_DEVNET_CHAIN_ID);

  // The selected network is an override only while it differs from the
  // configured one.
  EXPECT_EQ(selectedChainOverride(), std::nullopt);
  chain::setSelectedChainId(other);
  EXPECT_EQ(selectedChainOverride(), other);
  // Choosing the configured network explicitly counts as no override, so the build-time URLs apply
  // again.
  chain::setSelectedChainId(configured);
  EXPECT_EQ(selectedChainOverride(), std::nullopt);
  // This test has no fixture to clean up after it, so it removes its variables and the selected
  // network itself.
  freshWallet();
}

// Without a wallet a load must still end, in the fallback state with displayable values, instead
// of staying at "loading". The test goes through the command registry, as the page does, and also
// covers actions without an account and the closing of a snapshot.
TEST(AccountSnapshotFallback, NoProfileEndsInFallbackWithTheZeroAddress) {
  freshWallet();
  unsetenv(chain::EXPO_PUBLIC_TALOXEN_ACCOUNT_ADDRESS);
  bridge::CommandRegistry registry;
  registerSnapshotCommands(registry);
  std::mutex mutex;
  std::vector<Json> events;
  // The handler refers to the mutex and the list above, so both are declared before the
  // subscription and are destroyed after it.
  common::Subscription subscription =
      bridge::subscribeEvents([&](const std::string& name, const Json& payload) {
        std::lock_guard lock(mutex);
        // Other events pass through the same subscription and are left out.
        if (name == ACCOUNT_SNAPSHOT_EVENT) events.push_back(payload);
      });

  std::string id = registry.invoke("snapshot_open", Json::object())["id"];
  // The open command returns an id while the load may still be running, so the test waits before
  // it reads the state.
  accountSnapshot(id)->waitForLoad();
  Json state = registry.invoke("snapshot_get", {{"id", id}});
  EXPECT_EQ(state["status"], "fallback");
  EXPECT_EQ(state["error"], "No Taloxen Account profile found. Create or restore a wallet first.");
  EXPECT_EQ(state["activeAddress"], ZERO_ADDRESS);
  EXPECT_EQ(state["walletStatus"], "no-wallet");
  EXPECT_EQ(state["deploymentLabel"], "No wallet");
  EXPECT_EQ(state["balanceNative"], "0.0000");
  // The bytes are a dash in UTF-8. The label shows it in place of a number, although balanceNative
  // reads 0.0000.
  EXPECT_EQ(state["balanceLabel"],
            "\xE2\x80\x94 " + state["nativeCurrencySymbol"].get<std::string>());
  EXPECT_EQ(state["accountReady"], false);
  EXPECT_EQ(state["faucetStatus"], "idle");
  EXPECT_EQ(state["isWatchOnly"], false);

  // Actions that need an account fail with their own messages.
  EXPECT_EQ(messageOf([&] {
              registry.invoke(
                  "snapshot_action",
                  {{"id", id}, {"action", "simulateTransfer"}, {"args", {{"to", kDead}}}});
            }),
            "No Taloxen Account is available.");
  // The amount is left out, and the missing input is reported before the missing account.
  EXPECT_EQ(messageOf([&] {
              registry.invoke(
                  "snapshot_action",
                  {{"id", id}, {"action", "sendPQTransfer"}, {"args", {{"target", kDead}}}});
            }),
            "Recipient and amount are required before signing.");
  // Unlike the transfer actions, a faucet request that cannot go ahead does not throw: its failure
  // is found in the faucet fields of the state.
  registry.invoke("snapshot_action", {{"id", id}, {"action", "requestFaucet"}});
  state = registry.invoke("snapshot_get", {{"id", id}});
  EXPECT_EQ(state["faucetStatus"], "error");
  EXPECT_EQ(state["faucetError"],
            "Create or restore a Taloxen Account before requesting faucet funds.");
  EXPECT_EQ(messageOf([&] {
              registry.invoke("snapshot_action", {{"id", id}, {"action", "fly"}});
            }),
            "invalid args `action` for command `snapshot_action`: unknown action fly");

  registry.invoke("snapshot_close", {{"id", id}});
  // After closing, the id is no longer accepted, and the error names it.
  EXPECT_EQ(messageOf([&] {
              registry.invoke("snapshot_get", {{"id", id}});
            }),
            "Account snapshot " + id + " is not open.");
  std::lock_guard lock(mutex);
  // At least the loading state and the final one must have been announced. The assertion also
  // protects front() from an empty list.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["id"], id);
  EXPECT_EQ(events.front()["snapshot"]["status"], "loading");
}

// Runs the wallet against one devnet process shared by the suite. Each test gets a fresh wallet
// and cleared faults, but the chain itself is not reset, so balances of shared addresses such as
// kDead can carry over and have to be compared before and after.
class AccountSnapshotDevnet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Read before the devnet starts, because the process must be given the same chain id that the
    // wallet expects. A block time of 0 leaves blocks to submissions and to mine().
    chainId = chain::configuredTaloxenChainId();
    devnet.start({"--chain-id", std::to_string(chainId), "--block-time", "0"});
  }
  static void TearDownTestSuite() { devnet.stop(); }

  void SetUp() override {
    TALOXEN_REQUIRE_DEVNET(devnet);
    devnet->admin("devnet_clearFaults");
    // Must come before the wallet is pointed at the devnet, since it unsets the URL variables.
    freshWallet();
    // The configured network is the devnet; its URLs come from the
    // build-time keys, and its built-in defaults point at loopback too.
    testing::pointWalletAtDevnet(*devnet, chainId);
  }
  // Google Test also calls this when SetUp ended early, so the devnet may be absent and is checked
  // first.
  void TearDown() override {
    if (devnet) devnet->admin("devnet_clearFaults");
    freshWallet();
  }

  static custody::WalletProfile createWallet() {
    return custody::createEncryptedWalletProfile(kPasscode, chainId);
  }
  static SnapshotEndpoints devnetEndpoints() {
    // The faucet URL appears twice because the devnet serves the faucet and the relayer at the
    // same address.
    return {chainId, devnet->rpcUrl(), devnet->faucetUrl(), devnet->faucetUrl(),
            devnet->indexerUrl()};
  }
  static void fund(const std::string& address) {
    // Changes the balance without deploying the account, unlike the snapshot's own faucet request.
    // The hex amount is 10^19 wei.
    devnet->admin("devnet_fund", Json::array({address, "0x8ac7230489e80000"}));  // 10 TLX
  }
  // The next submission is refused by the relayer (which would mine it at
  // once) and goes to the node, so it waits in the mempool until mined.
  static void queueNextSubmission() {
    // The count of 1 covers a single submission, so a test calls this again before every
    // transaction that is to stay in the mempool.
    devnet->admin("devnet_failNextSubmissions", Json::array({1, "relayer busy"}));
  }
  static void mine() { devnet->admin("devnet_mine"); }
  // A rotation of the profile's account to newPublicKey, authorised and
  // signed by the profile's current key.
  static chain::PQKeyRotationInput signedRotation(const custody::WalletProfile& profile,
                                                  const std::string& newPublicKey) {
    // The node supplies the message to sign and the account nonce it is valid for. If another
    // authorised call uses that nonce first, this rotation can no longer succeed.
    chain::RotateAuthorization authorization = chain::readTaloxenDevPQRotateAuthorization(
        {profile.accountAddress, newPublicKey}, {chainId, devnet->rpcUrl()});
    chain::PQKeyRotationInput input;
    input.accountAddress = profile.accountAddress;
    input.newPublicKey = newPublicKey;
    input.salt = profile.deploymentSalt;
    input.nonce = protocol::QuantityInput{authorization.nonce};
    // The current key signs, because it still controls the account until the rotation is mined;
    // the new key appears only as its public part.
    input.signature = protocol::signTaloxenPQAccountAuthorization(
        authorization.message, common::view(profile.currentKey.privateKey));
    input.publicKey = profile.currentKey.publicKey;
    input.privateKey = profile.currentKey.privateKey;
    return input;
  }
  static std::vector<PendingTransaction> pendingList(const std::string& address) {
    return listPendingTransactions(WalletAccountKey{chainId, address});
  }
  static const PendingTransaction* findPending(const std::vector<PendingTransaction>& list,
                                               const std::string& hash) {
    // Hashes are compared without regard to letter case. The result is null when the hash is not
    // listed, so callers check it before they read fields.
    for (const auto& entry : list) {
      if (common::equalsIgnoringAsciiCase(entry.hash, hash)) return &entry;
    }
    return nullptr;
  }
  // The entry points into the list: a temporary list would leave it dangling.
  static const PendingTransaction* findPending(std::vector<PendingTransaction>&&,
                                               const std::string&) = delete;

  static inline testing::SuiteDevnet devnet;
  static ChainId chainId;
};

ChainId AccountSnapshotDevnet::chainId = 0;

// The newest entry of the account's own log (the feed overlays indexed fields).
ActivityItem latestLocal(ChainId chainId, const std::string& account) {
  // Throws on an empty log because front() of an empty vector is undefined; the test then fails
  // with a clear message.
  std::vector<ActivityItem> local = readWalletActivity(WalletAccountKey{chainId, account});
  if (local.empty()) throw std::runtime_error("empty activity log");
  return local.front();
}

// The feed entry for a transaction hash.
OrderedJson feedEntry(const AccountSnapshotState& state, const std::string& hash) {
  // Entries without a hash compare as an empty string. When nothing matches, the result is a null
  // value, and the caller's field comparisons fail on it.
  for (const auto& item : state.activity) {
    if (common::equalsIgnoringAsciiCase(item.value("hash", std::string()), hash)) return item;
  }
  return OrderedJson();
}

// The amount is a decimal string in wei. The default data "0x" means a plain value transfer; token
// transfers pass a value of "0" and put the amount into the data.
TransferRequest transfer(const std::string& target, const std::string& valueWei,
                         const std::string& data = "0x") {
  TransferRequest request;
  request.target = target;
  request.valueWei = valueWei;
  request.data = data;
  return request;
}

// Collects every state published during a load and a faucet request and searches each for secrets.
// The public key must be present, which shows that the profile was really published and the search
// had something to look at.
TEST_F(AccountSnapshotDevnet, PublishedStatesNeverCarryKeysSeedsOrPasscodes) {
  custody::WalletProfile profile = createWallet();
  // The "0x" is cut off so that the pieces searched for are bare digits, which would be found
  // under any prefix.
  std::string privateHex = std::string(common::view(profile.currentKey.privateKey)).substr(2);
  Published published;
  {
    // The inner scope ends the snapshot before the collected states are examined.
    AccountSnapshot snapshot(published.publisher());
    snapshot.waitForLoad();
    snapshot.requestFaucet();
    OrderedJson state = snapshot.published();
    ASSERT_EQ(state["status"], "live") << state.dump();
    EXPECT_EQ(state["walletStatus"], "unlocked");
    ASSERT_TRUE(state.contains("pqProfile"));
    EXPECT_EQ(state["pqProfile"]["currentKey"]["publicKey"], profile.currentKey.publicKey);
    EXPECT_FALSE(state["pqProfile"]["currentKey"].contains("privateKey"));
  }
  std::lock_guard lock(published.mutex);
  ASSERT_GE(published.states.size(), 3u);
  for (const auto& state : published.states) {
    // Searching the whole state as text finds a secret at any depth and under any field name.
    std::string text = state.dump();
    // The key's first 32 bytes repeat the public key's; the 32 after them
    // and the last 32 are secret.
    EXPECT_EQ(text.find(privateHex.substr(64, 64)), std::string::npos);
    EXPECT_EQ(text.find(privateHex.substr(privateHex.size() - 64)), std::string::npos);
    EXPECT_EQ(text.find("privateKey"), std::string::npos);
    EXPECT_EQ(text.find(kPasscode), std::string::npos);
  }
}

// A node that stops answering leaves the screen on its last known state; once
// it answers again the snapshot reloads by itself, without any caller asking.
TEST_F(AccountSnapshotDevnet, AnUnreachableNodeIsFollowedBackToLiveByItself) {
  createWallet();
  // The fault has to end by itself, since nothing in the test clears it before the wait for
  // recovery.
  devnet->admin("devnet_failService", Json::array({"gateway", 2500}));
  Published published;
  AccountSnapshot snapshot(published.publisher());
  snapshot.waitForLoad();
  // The load must first be seen to fail; otherwise "live" below would not prove a recovery.
  ASSERT_EQ(snapshot.published()["status"], "fallback") << snapshot.published().dump();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The wait ends on success or after 60 seconds, and the expectation after it decides between the
  // two. The loop only reads the published state, so a reload can come only from the snapshot
  // itself.
  while (snapshot.published()["status"] != "live" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(snapshot.published()["status"], "live") << snapshot.published().dump();
}

// Takes one account through its whole life in sequence. The stages depend on each other: the
// direct send needs an undeployed account, the authorised one a deployed one, and each later stage
// builds on the nonces and records left before it.
TEST_F(AccountSnapshotDevnet, SendsSpeedUpCancelAndRotation) {
  custody::WalletProfile profile = createWallet();
  const std::string account = profile.accountAddress;
  AccountSnapshot snapshot(nullptr);
  snapshot.waitForLoad();
  // This is a copy, so it has to be read again after every action.
  AccountSnapshotState state = snapshot.state();
  ASSERT_EQ(state.status, "live") << state.error.value_or("");
  // The account's address is known and can receive funds although no contract is deployed there
  // yet.
  EXPECT_EQ(state.deploymentLabel, "Counterfactual");
  EXPECT_EQ(state.keyType, "mldsa65");
  EXPECT_TRUE(state.pqAccount.has_value());

  // Undeployed: a direct call, recorded with signature "0x".
  fund(account);
  // 10^16 wei are 0.01 TLX, which the activity title shows with four decimals as 0.0100.
  OrderedJson receipt = snapshot.sendPQTransfer(transfer(kDead, "10000000000000000"));
  EXPECT_EQ(receipt["status"], "success");
  EXPECT_EQ(receipt["nonce"], "0");
  state = snapshot.state();
  EXPECT_EQ(state.pqTx.status, "success");
  ASSERT_FALSE(state.activity.empty());
  EXPECT_EQ(latestLocal(chainId, account).title, "Sent 0.0100 TLX");
  EXPECT_EQ(latestLocal(chainId, account).detail, "To 0x0000...dEaD");
  OrderedJson sent = feedEntry(state, receipt["transactionHash"]);
  // The local record and the indexed one share a hash and appear as a single feed entry.
  EXPECT_EQ(sent["source"], "merged");
  EXPECT_EQ(sent["fee"], "TLX gas");
  EXPECT_EQ(sent["security"], "PQ Native");
  const std::vector<PendingTransaction> pendingAfterDirect = pendingList(account);
  const PendingTransaction* direct = findPending(pendingAfterDirect, receipt["transactionHash"]);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->signature, "0x");
  EXPECT_EQ(direct->accountNonce, "0");
  EXPECT_EQ(direct->state, "success");

  // The faucet funds and deploys.
  snapshot.requestFaucet();
  state = snapshot.state();
  ASSERT_EQ(state.faucet.status, "success") << state.faucet.error.value_or("");
  EXPECT_EQ(state.deploymentLabel, "Deployed");
  ActivityItem funded = latestLocal(chainId, account);
  EXPECT_EQ(funded.title, "Faucet funded account");
  EXPECT_EQ(funded.amountLabel, "10.0000 TLX");
  EXPECT_EQ(funded.hash, state.faucet.receipt->value("hash", std::string()));
  // The faucet request has already deployed the account, so this checks that deploying again ends
  // in success and not in an error.
  snapshot.deployPQAccount();
  EXPECT_EQ(snapshot.state().deploy.status, "success");

  // Deployed: an authorised transfer.
  receipt = snapshot.sendPQTransfer(transfer(kDead, "20000000000000000"));
  EXPECT_EQ(receipt["status"], "success");
  const std::vector<PendingTransaction> pendingAfterAuthorised = pendingList(account);
  const PendingTransaction* authorised =
      findPending(pendingAfterAuthorised, receipt["transactionHash"]);
  ASSERT_NE(authorised, nullptr);
  EXPECT_NE(authorised->signature, "0x");

  // A transfer the network includes but does not carry out is an error.
  std::string hugeTransfer = "0xa9059cbb" + std::string(24, '0') + std::string(kDead).substr(2) +
                             "f" + std::string(63, '0');
  // The amount word is an f followed by 63 zeros, far more than the account holds, so the token
  // call fails on chain. Inclusion in a block alone must not be reported as success.
  EXPECT_EQ(messageOf([&] { snapshot.sendPQTransfer(transfer(kToken, "0", hugeTransfer)); }),
            "The transaction was included but failed; the transfer did not happen.");
  // The status stays "error" through reloads (its text is not carried over).
  snapshot.refresh();
  EXPECT_EQ(snapshot.state().pqTx.status, "error");
  EXPECT_EQ(latestLocal(chainId, account).status, "failed");

  // Speed-up: two entries at one native nonce; the replacement wins.
  queueNextSubmission();
  receipt = snapshot.sendPQTransfer(transfer(kDead, "1000000000000000"));
  ASSERT_EQ(receipt["status"], "pending");
  std::string slow = receipt["transactionHash"];
  // A new submission stands first in the published pending list.
  ASSERT_EQ(snapshot.state().pending[0]["state"], "pending");
  // The earlier fault was used up by the original. Without this one the relayer would mine the
  // replacement at once, and the two pending entries could not be compared.
  queueNextSubmission();
  OrderedJson faster = snapshot.speedUpTransaction(slow);
  std::vector<PendingTransaction> list = pendingList(account);
  const PendingTransaction* original = findPending(list, slow);
  const PendingTransaction* speedUp = findPending(list, faster["transactionHash"]);
  // Both pointers refer to entries of the current list, so they are not valid after the list is
  // assigned again below.
  ASSERT_TRUE(original && speedUp);
  EXPECT_EQ(speedUp->kind, "speed-up");
  EXPECT_EQ(speedUp->title, original->title + " (sped up)");
  EXPECT_EQ(speedUp->replaces, slow);
  EXPECT_EQ(speedUp->nativeTransactionNonce, original->nativeTransactionNonce);
  // The tip rises by 15 percent, rounded up to a whole unit: 101 gives (11615 + 99) / 100 = 117,
  // where plain division would give 116.
  EXPECT_EQ(BigInt(speedUp->gasTipCap), (BigInt(original->gasTipCap) * 115 + 99) / 100);
  mine();
  snapshot.refresh();
  // The stored list is read again, because the refresh updates the store and not the copy held
  // here.
  list = pendingList(account);
  EXPECT_EQ(findPending(list, slow)->state, "replaced");
  EXPECT_EQ(findPending(list, faster["transactionHash"])->state, "success");
  // The refresh returns once the published state shows this, although the
  // status refresh inside its load announces a change that supersedes it.
  state = snapshot.state();
  EXPECT_EQ(state.status, "live");
  // Looks in the snapshot's published state, not in the stored list checked above, since the two
  // could disagree. A missing entry gives a text that matches no expected state.
  auto publishedState = [&](const std::string& hash) {
    for (const auto& entry : state.pending) {
      if (common::equalsIgnoringAsciiCase(entry["hash"].get<std::string>(), hash)) {
        return entry["state"].get<std::string>();
      }
    }
    return std::string("(absent)");
  };
  EXPECT_EQ(publishedState(slow), "replaced");
  EXPECT_EQ(publishedState(faster["transactionHash"]), "success");

  // Cancel: a zero-value call of the account to itself takes the nonce.
  queueNextSubmission();
  receipt = snapshot.sendPQTransfer(transfer(kDead, "1000000000000000"));
  std::string doomed = receipt["transactionHash"];
  queueNextSubmission();
  OrderedJson cancel = snapshot.cancelTransaction(doomed);
  list = pendingList(account);
  const PendingTransaction* cancelEntry = findPending(list, cancel["transactionHash"]);
  ASSERT_NE(cancelEntry, nullptr);
  EXPECT_EQ(cancelEntry->kind, "cancel");
  // The title is built from the original's, which stays in the list beside the cancel entry.
  EXPECT_EQ(cancelEntry->title, "Cancel: " + findPending(list, doomed)->title);
  EXPECT_TRUE(common::equalsIgnoringAsciiCase(cancelEntry->target, account));
  EXPECT_EQ(cancelEntry->valueWei, "0");
  EXPECT_EQ(cancelEntry->data, "0x");
  mine();
  snapshot.refresh();
  list = pendingList(account);
  EXPECT_EQ(findPending(list, doomed)->state, "replaced");
  EXPECT_EQ(findPending(list, cancel["transactionHash"])->state, "success");

  // Cancelling after the original was included fails and submits nothing.
  queueNextSubmission();
  receipt = snapshot.sendPQTransfer(transfer(kDead, "1000000000000000"));
  std::string included = receipt["transactionHash"];
  // No refresh follows, so the wallet's own record still says pending. The cancel has to ask the
  // chain to find out that it is too late.
  mine();
  // The "pending" count includes transactions in the mempool, so a cancel that was submitted after
  // all would raise it.
  Json countBefore = devnet->admin("eth_getTransactionCount", Json::array({account, "pending"}));
  EXPECT_EQ(messageOf([&] { snapshot.cancelTransaction(included); }),
            "The original transaction was already included; it can no longer be cancelled.");
  EXPECT_EQ(devnet->admin("eth_getTransactionCount", Json::array({account, "pending"})),
            countBefore);
  EXPECT_TRUE(devnet->admin("devnet_pendingTransactions").empty());
  // A hash the wallet has no record of gives a different error from one that has been settled.
  EXPECT_EQ(messageOf([&] { snapshot.speedUpTransaction("0x" + std::string(64, 'a')); }),
            "Pending transaction not found.");
  // The refresh settles the stored entry, so this time the refusal comes from the record being no
  // longer pending.
  snapshot.refresh();
  EXPECT_EQ(messageOf([&] { snapshot.speedUpTransaction(included); }),
            "This transaction is no longer pending.");

  // Rotation: the new key is stored once mined, the backup mark is cleared.
  custody::markBackedUp(chainId);
  // Read before the rotation, because the stored profile is replaced by it.
  std::string oldPublicKey = custody::requireUnlockedWalletProfile(chainId).currentKey.publicKey;
  OrderedJson rotation = snapshot.rotatePQKey();
  EXPECT_EQ(rotation["status"], "success");
  custody::WalletProfile rotated = custody::requireUnlockedWalletProfile(chainId);
  EXPECT_EQ(rotated.keyVersion, 2);
  EXPECT_EQ(rotated.currentKey.publicKey, rotation["newPublicKey"]);
  EXPECT_NE(rotated.currentKey.publicKey, oldPublicKey);
  EXPECT_FALSE(custody::getBackupState(chainId).lastBackupAt);
  // The separately stored new key is removed once it has become the profile's current key.
  EXPECT_FALSE(readPendingKeyRotation(custody::getActiveWalletSlot()));
  state = snapshot.state();
  EXPECT_EQ(state.pqRotate.status, "success");
  EXPECT_EQ(state.pqCurrentPublicKeyCommitment, rotation["newPublicKeyCommitment"]);
  EXPECT_EQ(latestLocal(chainId, account).title, "PQ key rotated");
  EXPECT_EQ(latestLocal(chainId, account).detail,
            "ML-DSA key v2 is active. Earlier recovery kits hold the replaced key: export a new "
            "one.");
  // The node checks the signature against the rotated key, so a successful send shows that wallet
  // and chain agree on it.
  EXPECT_EQ(snapshot.sendPQTransfer(transfer(kDead, "1000000000000000"))["status"], "success");

  // A rotation that reverts (a transfer mined just before it uses up the
  // account nonce it was signed for) keeps the old key, which still signs.
  custody::WalletTransferCall competing;
  competing.target = kDead;
  competing.valueWei = BigInt(1000);
  // The transfer waits in the mempool, so the rotation still reads the account nonce that the
  // transfer will use. Both are signed for the same nonce, and whichever runs second must fail.
  queueNextSubmission();
  ASSERT_EQ(
      custody::sendTaloxenDevnetWalletPQTransfer(
          rotated, {chainId, devnet->rpcUrl(), devnet->faucetUrl(), devnet->faucetUrl()}, competing)
          .receipt.status,
      "pending");
  EXPECT_EQ(messageOf([&] { snapshot.rotatePQKey(); }),
            "The rotation transaction failed. The current ML-DSA key stays in control.");
  custody::WalletProfile after = custody::requireUnlockedWalletProfile(chainId);
  // The version stays at 2 from the first rotation; a failed one must not count.
  EXPECT_EQ(after.keyVersion, 2);
  EXPECT_EQ(after.currentKey.publicKey, rotated.currentKey.publicKey);
  // The chain has ruled this rotation out, so its key is dropped and a later rotation is not
  // blocked by it.
  EXPECT_FALSE(readPendingKeyRotation(custody::getActiveWalletSlot()));
  snapshot.refresh();
  EXPECT_EQ(snapshot.state().pqRotate.status, "error");
  EXPECT_EQ(latestLocal(chainId, account).status, "failed");
  // Success here shows that the old key still controls the account after the failed rotation.
  EXPECT_EQ(snapshot.sendPQTransfer(transfer(kDead, "1000000000000000"))["status"], "success");
}

TEST_F(AccountSnapshotDevnet, RotationKeptPendingIsCompletedByTheNextLoad) {
  createWallet();
  AccountSnapshot snapshot(nullptr);
  snapshot.waitForLoad();
  snapshot.requestFaucet();
  ASSERT_EQ(snapshot.state().deploymentLabel, "Deployed");
  // Read after the deployment, so that the rotation below is built from the profile as it is now
  // stored.
  custody::WalletProfile profile = custody::requireUnlockedWalletProfile(chainId);
  std::string slot = custody::getActiveWalletSlot();
  // Drive the pieces the way an interrupted rotation leaves them: the new key
  // is stored as pending, the rotation goes out, the process stops.
  custody::GeneratedKeyPair generated = custody::generateTaloxenDevPQKey();
  // The last three fields are empty: the submission's hash, its native nonce and its time were not
  // yet written when the process stopped. The next load has to settle the rotation without a hash
  // to look up.
  PendingKeyRotation pending{chainId,
                             profile.accountAddress,
                             profile.deploymentPublicKey,
                             profile.deploymentSalt,
                             custody::ProfileKey{generated.publicKey, generated.privateKey},
                             std::nullopt,
                             std::nullopt,
                             std::nullopt};
  // The key is stored before the rotation is sent. In the other order a stop between the two steps
  // could leave the account controlled by a key that nobody kept.
  savePendingKeyRotation(slot, pending);
  chain::PQKeyRotationInput input = signedRotation(profile, generated.publicKey);
  queueNextSubmission();
  chain::PQRotationReceipt receipt = chain::sendTaloxenDevPQKeyRotation(
      input, {chainId, devnet->rpcUrl(), devnet->faucetUrl(), devnet->faucetUrl()});
  ASSERT_EQ(receipt.status, "pending");
  // While it waits, a second rotation is refused rather than replacing the key.
  EXPECT_EQ(messageOf([&] { snapshot.rotatePQKey(); }),
            "A key rotation is still pending. Wait for it to confirm, then try again.");
  mine();
  snapshot.refresh();
  custody::WalletProfile after = custody::requireUnlockedWalletProfile(chainId);
  // The key adopted by the load is the one that was stored as pending, not a newly generated one.
  EXPECT_EQ(after.currentKey.publicKey, generated.publicKey);
  EXPECT_EQ(after.keyVersion, 2);
  EXPECT_FALSE(readPendingKeyRotation(slot));
  EXPECT_EQ(latestLocal(chainId, profile.accountAddress).title, "PQ key rotated");
}

// An account record from a relayer is checked against the address derived from the key. A wrong
// address must neither be shown nor stored, and must stop a send.
TEST_F(AccountSnapshotDevnet, RelayerRecordIsAcceptedOnlyForTheAddressTheKeyDerives) {
  custody::WalletProfile profile = createWallet();
  test_support::LocalHttpServer liar;
  // Everything in this answer except the address fits the account, so the address comparison alone
  // can be the reason for refusing it.
  liar.server().Post("/pq-dev/account", [&](const httplib::Request&, httplib::Response& res) {
    Json record = {{"ok", true},
                   {"chainId", chainId},
                   {"accountAddress", "0x1111111111111111111111111111111111111111"},
                   {"deployed", true},
                   {"publicKey", profile.deploymentPublicKey},
                   {"salt", profile.deploymentSalt}};
    res.set_content(record.dump(), "application/json");
  });
  SnapshotEndpoints honest = devnetEndpoints();
  // Differs from the honest endpoints in the relayer URL alone; the node is the same devnet.
  SnapshotEndpoints lying = honest;
  lying.pqRelayerUrl = liar.url();

  auto accepted =
      readVerifiedAccountRecord(profile.deploymentPublicKey, profile.deploymentSalt, honest, false);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(common::equalsIgnoringAsciiCase((*accepted)["accountAddress"].get<std::string>(),
                                              profile.accountAddress));
  // The last argument selects what a mismatch does: true gives an empty result, false throws the
  // error checked next.
  EXPECT_FALSE(
      readVerifiedAccountRecord(profile.deploymentPublicKey, profile.deploymentSalt, lying, true));
  EXPECT_EQ(messageOf([&] {
              readVerifiedAccountRecord(profile.deploymentPublicKey, profile.deploymentSalt, lying,
                                        false);
            }),
            "The relayer reported an account address that this account's key does not derive.");

  // A load through the lying relayer goes on without the record and stores
  // nothing from it.
  setenv(chain::EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL, liar.url().c_str(), 1);
  AccountSnapshot snapshot(nullptr);
  snapshot.waitForLoad();
  AccountSnapshotState state = snapshot.state();
  EXPECT_EQ(state.status, "live") << state.error.value_or("");
  // The load is live without the record: the relayer's answer is optional for showing the account.
  EXPECT_FALSE(state.pqAccount);
  EXPECT_EQ(custody::requireUnlockedWalletProfile(chainId).accountAddress, profile.accountAddress);
  // Sending is stricter than loading. The same mismatch that the load passes over stops the
  // transfer.
  EXPECT_EQ(messageOf([&] { snapshot.sendPQTransfer(transfer(kDead, "1")); }),
            "The relayer reported an account address that this account's key does not derive.");
}

TEST_F(AccountSnapshotDevnet, WatchOnlyShowsIndexedActivityOnly) {
  // The checksum form is used because activeAddress is later compared exactly, letter case
  // included.
  std::string address = protocol::toChecksumAddress("0x" + std::string(38, '5') + "aa");
  // Gives the address a balance and an indexed entry, so the feed has something to show that does
  // not come from the local log.
  chain::requestTaloxenDevnetFaucet(address, {chainId, devnet->faucetUrl()});
  custody::AccountEntry entry = custody::addWatchOnlyAccount(address, std::string_view("Cold"));
  // The account has to be active before the snapshot is created, since the first load reads the
  // active account.
  custody::setActiveAccount(entry.id);
  // A local record for the address never shows for a watch-only account.
  ActivityItem local;
  local.type = "send";
  local.title = "Local only";
  local.detail = "Not shown";
  recordWalletActivity(WalletAccountKey{chainId, address}, local);
  AccountSnapshot snapshot(nullptr);
  snapshot.waitForLoad();
  OrderedJson state = snapshot.published();
  ASSERT_EQ(state["status"], "live") << state.dump();
  EXPECT_EQ(state["walletStatus"], "watch-only");
  EXPECT_EQ(state["isWatchOnly"], true);
  EXPECT_EQ(state["deploymentLabel"], "Watch-only");
  EXPECT_EQ(state["activeAddress"], address);
  EXPECT_EQ(state["account"]["label"], "Cold");
  EXPECT_EQ(state["balanceNative"], "10.0000");
  EXPECT_TRUE(state["pending"].empty());
  ASSERT_FALSE(state["activity"].empty());
  // The loop rules out local entries one by one; the flag then requires that the faucet's indexed
  // entry is there, so a feed without it does not pass.
  bool faucet = false;
  for (const auto& item : state["activity"]) {
    EXPECT_NE(item["source"], "local");
    EXPECT_NE(item["title"], "Local only");
    for (const auto& label : item.value("labels", OrderedJson::array())) {
      if (label == "Faucet") faucet = true;
    }
  }
  EXPECT_TRUE(faucet) << state["activity"].dump();
  // There is no key behind a watched address, so the state has no such field at all.
  EXPECT_FALSE(state.contains("pqProfile"));
}

TEST_F(AccountSnapshotDevnet, HashLadderSendIsPendingAndCannotBeReplaced) {
  custody::WalletProfile profile =
      custody::createEncryptedWalletProfile(kPasscode, chainId, custody::KEY_TYPE_HASH_LADDER);
  fund(profile.accountAddress);
  AccountSnapshot snapshot(nullptr);
  snapshot.waitForLoad();
  AccountSnapshotState state = snapshot.state();
  ASSERT_EQ(state.status, "live") << state.error.value_or("");
  EXPECT_EQ(state.keyType, "hash-ladder");
  // Both are optional and are read below, so the test stops here if either is missing.
  ASSERT_TRUE(state.hashLadderStatus && state.pqAccount);
  EXPECT_EQ((*state.pqAccount)["salt"], protocol::TALOXEN_ZERO_HASH);
  EXPECT_EQ((*state.pqAccount)["publicKey"], profile.hashLadder->accountKey);

  OrderedJson receipt = snapshot.sendPQTransfer(transfer(kDead, "1000000000000000"));
  // The receipt is pending and its block number empty, while pqTx reports success: that status
  // says the submission went through, not that it was mined.
  EXPECT_EQ(receipt["status"], "pending");
  EXPECT_EQ(receipt["blockNumber"], "");
  state = snapshot.state();
  EXPECT_EQ(state.pqTx.status, "success");
  ASSERT_FALSE(state.activity.empty());
  ActivityItem local = latestLocal(chainId, profile.accountAddress);
  EXPECT_EQ(local.hash, receipt["transactionHash"]);
  EXPECT_EQ(local.status, "pending");
  EXPECT_EQ(local.badge, "Pending");
  EXPECT_EQ(local.security, "THL-1 hash-based signature");
  // Tracked like any pending transaction until the chain settles it.
  std::vector<PendingTransaction> tracked = pendingList(profile.accountAddress);
  const PendingTransaction* entry = findPending(tracked, receipt["transactionHash"]);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->state, "pending");
  EXPECT_EQ(entry->signature, "0x");
  // For this key type the receipt's nonce is the native transaction nonce, as the signature of
  // "0x" goes with a transaction sent without an account authorisation.
  EXPECT_EQ(entry->nativeTransactionNonce, receipt["nonce"]);
  EXPECT_EQ(messageOf([&] { snapshot.speedUpTransaction(receipt["transactionHash"]); }),
            custody::HASH_LADDER_REPLACEMENT_REFUSAL);
  EXPECT_EQ(messageOf([&] { snapshot.cancelTransaction(receipt["transactionHash"]); }),
            custody::HASH_LADDER_REPLACEMENT_REFUSAL);
  // The refusal is stored in the deploy state and not thrown, unlike those for speed-up and
  // cancel.
  snapshot.deployPQAccount();
  EXPECT_EQ(snapshot.state().deploy.error, custody::HASH_LADDER_DEPLOY_REFUSAL);
  // The snapshot shows it pending, as for any account.
  auto shownState = [&]() -> std::string {
    // Reads the snapshot anew on every call, so the polling loop below sees later states. An entry
    // that is not listed gives an empty string, which keeps the loop waiting.
    for (const auto& shown : snapshot.state().pending) {
      if (common::equalsIgnoringAsciiCase(shown.value("hash", std::string()),
                                          receipt["transactionHash"].get<std::string>())) {
        return shown.value("state", std::string());
      }
    }
    return "";
  };
  EXPECT_EQ(shownState(), "pending");

  // Once mined, the snapshot's own poll settles it: no refresh asked for.
  mine();
  // Waits at most 150 * 100 ms, about 15 seconds, and leaves as soon as the entry is settled.
  for (int tick = 0; tick < 150 && shownState() != "success"; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(shownState(), "success");
  // The list is read again and the entry looked up again, because the old pointer referred to the
  // previous contents.
  tracked = pendingList(profile.accountAddress);
  entry = findPending(tracked, receipt["transactionHash"]);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->state, "success");
  EXPECT_TRUE(entry->confirmedBlock.has_value());
  EXPECT_EQ(latestLocal(chainId, profile.accountAddress).status, "success");
}

// Sends tokens from the same account first undeployed and then deployed. Both routes must move
// exactly the requested amount and differ in whether a signature is recorded.
TEST_F(AccountSnapshotDevnet, TokenTransfersGoDirectThenAuthorised) {
  custody::WalletProfile profile = createWallet();
  const std::string account = profile.accountAddress;
  const chain::ChainOptions node{chainId, devnet->rpcUrl()};
  // A plain faucet grant (no deployment) brings 100 TDT with the gas money.
  chain::requestTaloxenDevnetFaucet(account, {chainId, devnet->faucetUrl()});
  AccountSnapshot snapshot(nullptr);
  snapshot.waitForLoad();
  ASSERT_EQ(snapshot.state().deploymentLabel, "Counterfactual");
  // The token counts in units of 10^-18, so one token is 10^18 units and the grant is 100 times
  // that.
  const BigInt oneToken("1000000000000000000");
  const BigInt granted = chain::readErc20Balance(kToken, account, node);
  ASSERT_EQ(granted, oneToken * 100);

  struct Step {
    const char* what;
    BigInt amount;
    bool deployed;
  };
  // The order is fixed, because a deployed account cannot go back to being undeployed. The balance
  // goes from 100 to 97 and then to 90 tokens.
  for (const Step& step : {Step{"direct, undeployed", oneToken * 3, false},
                           Step{"authorised, deployed", oneToken * 7, true}}) {
    SCOPED_TRACE(step.what);
    if (step.deployed) {
      snapshot.deployPQAccount();
      ASSERT_EQ(snapshot.state().deploymentLabel, "Deployed");
    }
    // Balances are read in every step and compared as differences, since the recipient may already
    // hold tokens from earlier transfers.
    const BigInt before = chain::readErc20Balance(kToken, account, node);
    const BigInt deadBefore = chain::readErc20Balance(kToken, kDead, node);
    // The native value is 0 and the target is the token contract; recipient and amount travel in
    // the call data.
    OrderedJson receipt = snapshot.sendPQTransfer(
        transfer(kToken, "0", chain::encodeErc20Transfer(kDead, step.amount)));
    EXPECT_EQ(receipt["status"], "success");
    EXPECT_EQ(chain::readErc20Balance(kToken, account, node), before - step.amount);
    EXPECT_EQ(chain::readErc20Balance(kToken, kDead, node), deadBefore + step.amount);
    // The recent recipient is the holder paid, not the token contract called.
    EXPECT_TRUE(protocol::sameAddress(latestLocal(chainId, account).to, std::string(kDead)));
    const std::vector<PendingTransaction> pending = pendingList(account);
    const PendingTransaction* entry = findPending(pending, receipt["transactionHash"]);
    ASSERT_NE(entry, nullptr);
    // The recorded signature is "0x" exactly when the account was not deployed. A failure prints
    // just the first ten characters, as a real signature is very long.
    EXPECT_EQ(entry->signature == "0x", !step.deployed) << entry->signature.substr(0, 10);
    ActivityItem local = latestLocal(chainId, account);
    // Title and detail describe the contract that was called, while the recipient field above
    // names the holder who was paid.
    EXPECT_EQ(local.title, "Contract call");
    EXPECT_EQ(local.detail, "To 0x7a10...0001");
    EXPECT_EQ(local.status, "success");
  }
}

TEST_F(AccountSnapshotDevnet, HashLadderRotationConfirmsAndTheNewKeySigns) {
  custody::WalletProfile profile =
      custody::createEncryptedWalletProfile(kPasscode, chainId, custody::KEY_TYPE_HASH_LADDER);
  fund(profile.accountAddress);
  // Hash-based transactions go to the node, which mines them on its timer.
  devnet->admin("devnet_setBlockTime", Json::array({200}));
  // The destructor restores manual mining even when a failed assertion leaves the test early. With
  // the timer still on, later tests would find their queued transactions already mined.
  struct ResetBlockTime {
    ~ResetBlockTime() { devnet->admin("devnet_setBlockTime", Json::array({0})); }
  } reset;
  custody::markBackedUp(chainId);
  AccountSnapshot snapshot(nullptr);
  snapshot.waitForLoad();
  ASSERT_EQ(snapshot.state().status, "live");

  // Waits for the confirmation, which the block timer has to supply, since nothing here calls
  // mine().
  OrderedJson rotation = snapshot.rotatePQKey();
  EXPECT_EQ(rotation["status"], "success");
  // The rotation is confirmed, yet nonce and block number are empty strings in this receipt, so a
  // reader must not parse them as numbers.
  EXPECT_EQ(rotation["nonce"], "");
  EXPECT_EQ(rotation["blockNumber"], "");
  EXPECT_EQ(rotation["rawTransactionType"], "TaloxenPQTxV1");
  custody::WalletProfile rotated = custody::requireUnlockedWalletProfile(chainId);
  ASSERT_TRUE(rotated.hashLadder);
  EXPECT_EQ(rotated.keyVersion, 2);
  // The address stays the same while the key behind it changes.
  EXPECT_EQ(rotated.accountAddress, profile.accountAddress);
  EXPECT_NE(rotated.hashLadder->accountKey, profile.hashLadder->accountKey);
  EXPECT_EQ(rotation["newPublicKey"], rotated.hashLadder->accountKey);
  common::Bytes newKey;
  // The commitment is the hash of the key's bytes, so the hex text is decoded first; hashing the
  // text would give another value.
  ASSERT_TRUE(common::decodeHex(rotated.hashLadder->accountKey, newKey));
  EXPECT_EQ(rotation["newPublicKeyCommitment"], "0x" + common::toHex(crypto::keccak256(newKey)));
  EXPECT_FALSE(custody::getBackupState(chainId).lastBackupAt);

  ActivityItem local = latestLocal(chainId, profile.accountAddress);
  EXPECT_EQ(local.title, "Hash-based key rotated");
  EXPECT_EQ(local.detail, "Key v2 active, 65,536 signatures");
  EXPECT_EQ(local.security, "THL-1 hash-based rotation");
  EXPECT_EQ(local.status, "success");
  AccountSnapshotState state = snapshot.state();
  EXPECT_EQ(state.pqRotate.status, "success");
  EXPECT_EQ(state.pqCurrentPublicKeyCommitment, rotation["newPublicKeyCommitment"]);

  // The rotated key signs the next send, which the node accepts and mines.
  OrderedJson receipt = snapshot.sendPQTransfer(transfer(kDead, "1000000000000000"));
  ASSERT_EQ(receipt["status"], "pending");
  // Asks the node directly for the receipt, which is null until the transaction is mined, for
  // about 10 seconds at most.
  Json mined;
  for (int attempt = 0; attempt < 100 && mined.is_null(); ++attempt) {
    mined = devnet->admin("eth_getTransactionReceipt", Json::array({receipt["transactionHash"]}));
    if (mined.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(mined.is_null());
  // Being mined is not enough: 0x1 is the receipt status of a transaction that was carried out.
  EXPECT_EQ(mined["status"], "0x1");
}

// A relayer in front of the devnet's, standing for a third-party service the
// wallet does not own. It forwards account reads and can hold the next one
// until released. Submissions go to the devnet's relayer (mined at once), or,
// with answerUnknownStatus, to the node's mempool, answered with a status the
// wallet does not know.
class RelayerProxy {
 public:
  // The handlers keep the URLs by value, because they run long after the constructor's arguments
  // are gone.
  RelayerProxy(std::string relayerUrl, ChainId chainId, std::string rpcUrl) {
    server_.server().Post("/pq-dev/account",
                          [this, relayerUrl](const httplib::Request& req, httplib::Response& res) {
                            {
                              // The lock covers the holding step alone and is released before the
                              // request is forwarded. While the held request waits, the condition
                              // variable gives up the mutex, so other account reads can pass.
                              std::unique_lock lock(mutex_);
                              if (holdNext_) {
                                // Cleared at once, so that exactly one read is held and the
                                // following ones go through.
                                holdNext_ = false;
                                holding_ = true;
                                changed_.notify_all();
                                changed_.wait(lock, [this] { return released_; });
                              }
                            }
                            forward(relayerUrl, req, res);
                          });
    server_.server().Post(
        "/pq-dev/send-raw",
        [this, relayerUrl, chainId, rpcUrl](const httplib::Request& req, httplib::Response& res) {
          // Checked for each request, so a test can switch the behaviour between two submissions.
          if (!answerUnknownStatus) return forward(relayerUrl, req, res);
          Json body = Json::parse(req.body);
          // Hands the transaction to the node itself, where it stays in the mempool until a block
          // is mined.
          std::string hash = chain::sendRawTaloxenPQTxV1(body["rawTransaction"].get<std::string>(),
                                                         {chainId, rpcUrl});
          // Well formed apart from the status: "accepted" is the part the wallet does not know,
          // and the hash is the real one.
          Json answer = {{"ok", true},
                         {"chainId", chainId},
                         {"transactionHash", hash},
                         {"blockNumber", "0"},
                         {"status", "accepted"},
                         {"signerMode", "PQ Native"},
                         {"rawTransactionType", "TaloxenPQTxV1"}};
          res.set_content(answer.dump(), "application/json");
        });
  }
  // A handler that is still held would otherwise wait for released_ without end.
  ~RelayerProxy() { release(); }

  std::string url() const { return server_.url(); }
  void holdNextAccountRead() {
    std::lock_guard lock(mutex_);
    holdNext_ = true;
  }
  void waitUntilHolding() {
    std::unique_lock lock(mutex_);
    // Returns at once if the read is already held, so it does not matter which thread gets there
    // first.
    changed_.wait(lock, [this] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Stays set from here on, and holding_ does too, so one proxy can hold one read: a later hold
    // would pass straight through.
    released_ = true;
    changed_.notify_all();
  }

  // Atomic because the test sets it while the server's handlers read it.
  std::atomic<bool> answerUnknownStatus{false};

 private:
  static void forward(const std::string& base, const httplib::Request& req,
                      httplib::Response& res) {
    httplib::Client client(base);
    auto answer = client.Post(req.path, req.body, "application/json");
    // No answer at all from the relayer behind becomes a 502, so the wallet sees a failed service
    // and not an empty success.
    if (!answer) {
      res.status = 502;
      return;
    }
    res.status = answer->status;
    res.set_content(answer->body, "application/json");
  }

  test_support::LocalHttpServer server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // These three flags are guarded by mutex_ and follow one another: the test asks for a hold, the
  // handler reports that it holds, and the test releases it.
  bool holdNext_ = false;
  bool holding_ = false;
  bool released_ = false;
};

// A relayer proxy that the wallet's build-time relayer key points at.
std::unique_ptr<RelayerProxy> relayerInFront(testing::DevnetProcess& devnet, ChainId chainId) {
  auto relayer = std::make_unique<RelayerProxy>(devnet.faucetUrl(), chainId, devnet.rpcUrl());
  // Must be set before the snapshot is created. The proxy has to outlive the snapshot's use of the
  // URL, and the fixture's freshWallet removes the key afterwards.
  setenv(chain::EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL, relayer->url().c_str(), 1);
  return relayer;
}

// Waits for the first load, then funds and deploys the account.
void loadAndDeploy(AccountSnapshot& snapshot) {
  snapshot.waitForLoad();
  snapshot.requestFaucet();
  // In a helper a failed assertion returns from the helper alone; the calling test goes on with
  // the failure recorded.
  ASSERT_EQ(snapshot.state().deploymentLabel, "Deployed");
  // Waits out a load still running after the faucet request, so the caller's next step starts from
  // a settled snapshot.
  snapshot.waitForLoad();
}

// Waits until the node holds a transaction in its mempool.
void waitForMempool(testing::DevnetProcess& devnet) {
  // Has no time limit of its own: it returns only once a transaction is waiting, so the caller
  // must have arranged for one that is not mined at once.
  while (devnet.admin("devnet_pendingTransactions").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(AccountSnapshotDevnet, RotationFinishesInTheAccountItStartedIn) {
  // Two accounts under one passcode; a rotation of the first is mined after
  // the user switched to the second.
  custody::WalletProfile first = createWallet();
  custody::ensureAccountsRegistry();
  custody::AccountEntry second = custody::createAccount({.chainId = chainId});
  // Taken by slot, because the second account is not the one being rotated; it is compared again
  // at the end.
  const std::string secondKey =
      custody::getUnlockedWalletProfileForSlot(*second.slot)->currentKey.publicKey;
  AccountSnapshot snapshot(nullptr);
  loadAndDeploy(snapshot);

  queueNextSubmission();
  OrderedJson rotation;
  // The call blocks until the rotation is settled, so it runs on its own thread while the test
  // switches accounts. The result is read only after the join.
  std::thread rotating([&] { rotation = snapshot.rotatePQKey(); });
  // The switch must come after the submission. Switching earlier could change which account the
  // rotation starts in, and the test would check something else.
  waitForMempool(*devnet);
  custody::setActiveAccount(second.id, chainId);
  mine();
  rotating.join();
  ASSERT_EQ(rotation["status"], "success");
  // Closed before the checks below lock profiles and change the active slot.
  snapshot.close();

  // Read by slot, since the active account is now the second one.
  custody::WalletProfile rotated =
      *custody::getUnlockedWalletProfileForSlot(custody::PRIMARY_WALLET_SLOT);
  EXPECT_EQ(rotated.currentKey.publicKey, rotation["newPublicKey"]);
  EXPECT_EQ(rotated.keyVersion, 2);
  EXPECT_EQ(rotated.accountAddress, first.accountAddress);
  custody::WalletProfile untouched = *custody::getUnlockedWalletProfileForSlot(*second.slot);
  EXPECT_EQ(untouched.currentKey.publicKey, secondKey);
  EXPECT_EQ(untouched.keyVersion, 1);
  EXPECT_FALSE(readPendingKeyRotation(custody::PRIMARY_WALLET_SLOT));
  // Both records still open with the passcode.
  for (const std::string& slot : {std::string(custody::PRIMARY_WALLET_SLOT), *second.slot}) {
    // Locking drops the unlocked profile, so the unlock has to open the stored record with the
    // passcode. A record written into the wrong slot or under another key would fail here.
    custody::lockWalletProfile();
    custody::setActiveWalletSlot(slot);
    EXPECT_EQ(messageOf([] { custody::unlockWalletProfile(kPasscode, chainId); }),
              testing::NO_ERROR_TEXT)
        << slot;
  }
  // The loop ends on the second slot, and its stored key is still the one noted at the start.
  EXPECT_EQ(custody::requireUnlockedWalletProfile(chainId).currentKey.publicKey, secondKey);
}

TEST_F(AccountSnapshotDevnet, TwoRotationsStartedTogetherLetOnlyOneGoOn) {
  createWallet();
  std::unique_ptr<RelayerProxy> relayer = relayerInFront(*devnet, chainId);
  AccountSnapshot snapshot(nullptr);
  loadAndDeploy(snapshot);

  // The first rotation is held on the network after its start; the second
  // starts meanwhile.
  relayer->holdNextAccountRead();
  std::string firstOutcome;
  // The error is caught inside the thread and kept as text, because an exception that leaves a
  // thread ends the process.
  std::thread firstRotation([&] { firstOutcome = messageOf([&] { snapshot.rotatePQKey(); }); });
  // From here on the first rotation is known to have started and not finished, so the second call
  // meets it without depending on timing.
  relayer->waitUntilHolding();
  EXPECT_EQ(messageOf([&] { snapshot.rotatePQKey(); }),
            "A key rotation is still pending. Wait for it to confirm, then try again.");
  // Has to come before the join, which would otherwise wait for a thread that is itself held.
  relayer->release();
  firstRotation.join();
  EXPECT_EQ(firstOutcome, testing::NO_ERROR_TEXT);
  // Version 2 and not 3: the refused call changed nothing.
  EXPECT_EQ(custody::requireUnlockedWalletProfile(chainId).keyVersion, 2);
}

TEST_F(AccountSnapshotDevnet, RotationWithAnUnknownRelayerStatusKeepsItsKey) {
  custody::WalletProfile profile = createWallet();
  std::unique_ptr<RelayerProxy> relayer = relayerInFront(*devnet, chainId);
  AccountSnapshot snapshot(nullptr);
  loadAndDeploy(snapshot);

  // The relayer takes the rotation into the node's mempool and answers with
  // a status the wallet does not know: not confirmed, and the new key kept.
  relayer->answerUnknownStatus = true;
  EXPECT_EQ(messageOf([&] { snapshot.rotatePQKey(); }),
            "The rotation has not confirmed yet. The current ML-DSA key stays in control until "
            "it does.");
  // The only copy of the new key while the outcome is open. Dropping it would lose the account if
  // the rotation is mined later.
  std::optional<PendingKeyRotation> pending = readPendingKeyRotation(custody::PRIMARY_WALLET_SLOT);
  ASSERT_TRUE(pending);
  EXPECT_EQ(custody::requireUnlockedWalletProfile(chainId).currentKey.publicKey,
            profile.currentKey.publicKey);

  // Once mined, the next load makes it the account's key.
  mine();
  snapshot.refresh();
  custody::WalletProfile after = custody::requireUnlockedWalletProfile(chainId);
  // The adopted key is compared with the copy read from the pending record before mining.
  EXPECT_EQ(after.currentKey.publicKey, pending->newKey.publicKey);
  EXPECT_EQ(after.keyVersion, 2);
  EXPECT_FALSE(readPendingKeyRotation(custody::PRIMARY_WALLET_SLOT));
  // Switched back so that the send is forwarded to the devnet's relayer and mined at once.
  relayer->answerUnknownStatus = false;
  EXPECT_EQ(snapshot.sendPQTransfer(transfer(kDead, "1000"))["status"], "success");
}

// Puts a rotation into different situations and checks when its key may be dropped. The key goes
// only when a node that answers rules the rotation out; doubt keeps it. The test creates no
// snapshot, so nothing else settles the record meanwhile.
TEST_F(AccountSnapshotDevnet, PendingRotationKeyIsKeptUntilTheChainRulesItOut) {
  custody::WalletProfile profile = createWallet();
  const std::string slot = custody::PRIMARY_WALLET_SLOT;
  const std::string account = profile.accountAddress;
  const chain::ChainOptions node{chainId, devnet->rpcUrl()};
  const chain::SmartAccountEndpoints endpoints{chainId, devnet->rpcUrl(), devnet->faucetUrl(),
                                               devnet->faucetUrl()};
  chain::deployTaloxenDevPQAccount({profile.deploymentPublicKey, profile.deploymentSalt},
                                   endpoints);
  // When the settling happens, counted from the moment it is called.
  const std::chrono::milliseconds now{0};
  // One second past the grace period, so the time condition is clearly met.
  const std::chrono::milliseconds afterGrace = ROTATION_DROP_GRACE + std::chrono::seconds(1);

  // A rotation waiting in the node's mempool, recorded as the wallet records
  // one before and after submitting it.
  auto queueRotation = [&] {
    custody::GeneratedKeyPair generated = custody::generateTaloxenDevPQKey();
    // Counts mempool transactions too, which gives the next free native nonce.
    std::string nativeNonce =
        chain::createChainClient(node).getTransactionCount(account, "pending").str();
    chain::PQKeyRotationInput input = signedRotation(profile, generated.publicKey);
    // Set explicitly, so the nonce in the stored record is the one the transaction really uses;
    // settling by nonce depends on the two being equal.
    input.nativeTransactionNonce = protocol::QuantityInput{nativeNonce};
    queueNextSubmission();
    chain::PQRotationReceipt receipt = chain::sendTaloxenDevPQKeyRotation(input, endpoints);
    PendingKeyRotation pending{chainId,
                               account,
                               profile.deploymentPublicKey,
                               profile.deploymentSalt,
                               custody::ProfileKey{generated.publicKey, generated.privateKey},
                               receipt.transactionHash,
                               nativeNonce,
                               common::isoTimestampNow()};
    savePendingKeyRotation(slot, pending);
    return pending;
  };
  // Settled through the node's own endpoint, which can be made to fail while
  // the gateway still takes admin calls.
  auto settle = [&](std::chrono::milliseconds later) {
    // The time is passed in as an argument, so "long after" is tested without waiting.
    return settlePendingKeyRotation(slot, {chainId, devnet->nodeUrl()},
                                    std::chrono::system_clock::now() + later);
  };
  auto drop = [&](const PendingKeyRotation& pending) {
    // Removes the transaction from the mempool without mining it, so its nonce stays free. The
    // record must carry a hash.
    devnet->admin("devnet_dropTransaction", Json::array({*pending.transactionHash}));
  };

  struct Case {
    const char* what;
    std::function<void(const PendingKeyRotation&)> happen;
    std::chrono::milliseconds settledLater;
    PendingRotationOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"still in the mempool, long after", [](const PendingKeyRotation&) {}, afterGrace,
       PendingRotationOutcome::StillPending},
      {"not known to the node yet", drop, now, PendingRotationOutcome::StillPending},
      {"not known to a node that does not answer, long after",
       [&](const PendingKeyRotation& pending) {
         drop(pending);
         // Only the node is made to fail. Silence from it must not be taken for "unknown
         // transaction", however much time has passed.
         devnet->admin("devnet_failService", Json::array({"node", 600000}));
       },
       afterGrace, PendingRotationOutcome::StillPending},
      {"not known to the answering node, long after", drop, afterGrace,
       PendingRotationOutcome::Failed},
      {"its native nonce used by another transaction",
       [&](const PendingKeyRotation& pending) {
         // The dropped rotation frees its native nonce, and the transfer, which is not queued, is
         // mined with it. The rotation can then no longer be included, so it fails without any
         // grace period.
         drop(pending);
         custody::WalletTransferCall call;
         call.target = kDead;
         call.valueWei = BigInt(1000);
         custody::sendTaloxenDevnetWalletPQTransfer(profile, endpoints, call);
       },
       now, PendingRotationOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PendingKeyRotation pending = queueRotation();
    c.happen(pending);
    // Stays at this value when settling throws, which is the outcome expected of a node that does
    // not answer.
    PendingRotationOutcome outcome = PendingRotationOutcome::StillPending;
    try {
      outcome = settle(c.settledLater);
    } catch (const std::exception&) {
      // A node that does not answer settles nothing.
    }
    // Cleared before the rest of the loop, so the next case can read nonces and submit again.
    devnet->admin("devnet_clearFaults");
    EXPECT_EQ(outcome, c.outcome);
    std::optional<PendingKeyRotation> kept = readPendingKeyRotation(slot);
    // The stored record must be gone exactly when the outcome is a failure.
    EXPECT_EQ(kept.has_value(), c.outcome != PendingRotationOutcome::Failed);
    if (kept) {
      EXPECT_EQ(kept->newKey.publicKey, pending.newKey.publicKey);
    }
    // The next case starts without a rotation in flight.
    if (!devnet->admin("devnet_pendingTransactions").empty()) drop(pending);
    clearPendingKeyRotation(slot);
  }
  // No rotation was mined in any case, so the profile still has its first key.
  EXPECT_EQ(custody::requireUnlockedWalletProfile(chainId).keyVersion, 1);
}

}  // namespace
}  // namespace taloxen::wallet
