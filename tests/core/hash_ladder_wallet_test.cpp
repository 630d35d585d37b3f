// The wallet's hash-ladder operations against the taloxen-devnet program, a
// real local store and the file vault: sending, rotating, resuming a rotation
// whose receipt was never seen, one key on one chain, no rotation over a
// pending one, overlapping operations from several threads, and the texts.
// Every test ends with the devnet's leaf-reuse oracle silent.
#include "core/custody/hash_ladder_wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/command_registry.h"
#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/custody/hash_ladder_wallet_commands.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/hash_ladder_keys.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "tests/core/local_http_server.h"
#include "tests/support/error_text.h"
#include "tests/support/suite_devnet.h"

namespace fs = std::filesystem;
using namespace taloxen;
using namespace taloxen::custody;
using namespace taloxen::store;
using chain::HashLadderRpc;
using common::Json;
using protocol::BigInt;

namespace {

using taloxen::testing::messageOf;

constexpr const char* kPasscode = "ladder passcode";
constexpr const char* kRecipient = "0x00000000000000000000000000000000000b0b00";
constexpr ChainId kDevnetChain = 84137;

std::string text(const common::SecureString& s) {
  return std::string(s.begin(), s.end());
}

TEST(HashLadderTexts, SignaturesLeftAndOptionDetail) {
  auto status = [](std::uint64_t left) {
    chain::HashLadderStatus s;
    s.signaturesLeft = left;
    return std::optional<chain::HashLadderStatus>(s);
  };
  struct LeftCase {
    std::optional<chain::HashLadderStatus> status;
    const char* expected;
  } leftCases[] = {
      {status(65000), "65,000 of 65,536"},
      {status(65536), "65,536 of 65,536"},
      {status(999), "999 of 65,536"},
      {status(0), "0 of 65,536"},
      {std::nullopt, "\u2014"},
  };
  for (const auto& c : leftCases) EXPECT_EQ(formatSignaturesLeft(c.status), c.expected);

  auto option = [](bool checking, bool active, std::optional<std::uint64_t> forkBlock) {
    return HashLadderOptionState{checking, active, forkBlock};
  };
  struct DetailCase {
    HashLadderOptionState state;
    const char* expected;
  } detailCases[] = {
      {option(true, true, std::nullopt),
       "Checking whether this network accepts hash-based accounts\u2026"},
      {option(false, true, 12),
       "Security rests on keccak256 alone. Signs transactions only, 65,536 per key, then you "
       "rotate. One device per key."},
      {option(false, false, 1234567), "Available on this network from block 1,234,567."},
      {option(false, false, 0), "Available on this network from block 0."},
      {option(false, false, std::nullopt),
       "Not available on this network yet: it needs the hash-ladder network upgrade."},
  };
  for (const auto& c : detailCases) EXPECT_EQ(hashLadderOptionDetail(c.state), c.expected);
}

class HashLadderWallet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devnet.start({"--block-time", "200"}); }
  static void TearDownTestSuite() { devnet.stop(); }

  void SetUp() override {
    TALOXEN_REQUIRE_DEVNET(devnet);
    devnet->admin("devnet_clearFaults");
    static int counter = 0;
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "hash-ladder-wallet";
    fs::create_directories(dir);
    useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
    registerKeyVault(secureKeyVault());
    resetTaloxenWallet();
  }
  void TearDown() override {
    if (!devnet) return;
    devnet->admin("devnet_setBlockTime", Json::array({200}));
    devnet->admin("devnet_setHashLadderActivation", Json::array({0}));
    EXPECT_EQ(devnet->admin("devnet_leafReuseAttempts"), 0) << "a THL-1 leaf signed twice";
    resetTaloxenWallet();
  }

  static HashLadderRpc rpc() { return {kDevnetChain, devnet->rpcUrl()}; }

  // A funded hash-ladder wallet in the primary slot, unlocked.
  static WalletProfile fundedWallet() {
    WalletProfile profile = createEncryptedWalletProfile(kPasscode, kDevnetChain, "hash-ladder");
    chain::requestTaloxenDevnetFaucet(profile.accountAddress, {kDevnetChain, devnet->faucetUrl()});
    return profile;
  }
  static WalletProfile held() { return *getUnlockedWalletProfileForSlot(getActiveWalletSlot()); }
  static std::set<std::string> journalKeys() {
    std::set<std::string> keys;
    WalletProfile profile = held();
    for (const auto& entry : profile.hashLadder->journal) keys.insert(entry.first);
    return keys;
  }
  static Json receiptOf(const std::string& hash) {
    auto receipt = chain::waitHashLadderReceipt(rpc(), hash, std::chrono::seconds(30));
    return receipt ? *receipt : Json(nullptr);
  }
  static HashLadderWalletSent sendOne(BigInt value = 1) {
    return sendFromHashLadderAccount(rpc(), {kRecipient, value, std::nullopt, std::nullopt});
  }

  static inline taloxen::testing::SuiteDevnet devnet;
};

TEST_F(HashLadderWallet, SendRunsEveryCheckBeforeSigning) {
  const std::string unlockFirst = "Unlock the hash-based account before signing with it.";
  EXPECT_EQ(messageOf([] { sendOne(); }), unlockFirst);
  // An ML-DSA-65 profile is not signed for here either.
  createEncryptedWalletProfile(kPasscode, kDevnetChain);
  EXPECT_EQ(messageOf([] { sendOne(); }), unlockFirst);
  resetTaloxenWallet();

  WalletProfile profile = fundedWallet();
  lockWalletProfile();
  EXPECT_EQ(messageOf([] { sendOne(); }), unlockFirst);
  unlockWalletProfile(kPasscode, kDevnetChain);

  // The network refusal, with the fork block when one is known.
  devnet->admin("devnet_setHashLadderActivation", Json::array({"0xf4240"}));
  EXPECT_EQ(messageOf([] { sendOne(); }),
            "This network does not accept hash-based accounts yet. Available from block "
            "1,000,000.");
  devnet->admin("devnet_setHashLadderActivation", Json::array({"never"}));
  EXPECT_EQ(messageOf([] { sendOne(); }), HASH_LADDER_NETWORK_REFUSAL);
  devnet->admin("devnet_setHashLadderActivation", Json::array({0}));

  // Enough for the amount but not for the amount plus the maximum fee.
  BigInt balance =
      chain::readNativeBalance(profile.accountAddress, {kDevnetChain, devnet->rpcUrl()});
  BigInt maxFee = chain::hashLadderMaxFeeWei(rpc());
  EXPECT_EQ(messageOf([&] { sendOne(balance - maxFee + 1); }),
            "Balance does not cover the amount plus the network fee a hash-based account sets up "
            "front. Nothing was signed.");
  EXPECT_TRUE(journalKeys().empty());

  HashLadderWalletSent sent = sendOne(1234);
  EXPECT_EQ(sent.nonce, 0u);
  EXPECT_EQ(sent.leaf, 0u);
  EXPECT_EQ(sent.accountAddress, profile.accountAddress);
  EXPECT_EQ(journalKeys(), std::set<std::string>{"84137:0"});
  EXPECT_EQ(receiptOf(sent.transactionHash)["status"], "0x1");
  // The journal entry was saved encrypted, not only held in memory.
  lockWalletProfile();
  unlockWalletProfile(kPasscode, kDevnetChain);
  EXPECT_EQ(journalKeys(), std::set<std::string>{"84137:0"});
  EXPECT_EQ(sendOne().leaf, 1u);
}

// A send built for one account finishes there, whatever account became
// active in between.
TEST_F(HashLadderWallet, ASendPinnedToASlotSignsFromItWhateverIsActive) {
  WalletProfile ladder = fundedWallet();
  NewSlotResult other = createWalletProfileInNewSlot(kPasscode, kDevnetChain);
  switchWalletSlot(other.slot, kDevnetChain);
  ASSERT_EQ(getActiveWalletSlot(), other.slot);
  EXPECT_EQ(messageOf([] { sendOne(); }), "Unlock the hash-based account before signing with it.");

  HashLadderWalletSent sent = sendFromHashLadderAccount(
      rpc(), {kRecipient, 1, std::nullopt, std::string(PRIMARY_WALLET_SLOT)});
  EXPECT_EQ(sent.accountAddress, ladder.accountAddress);
  EXPECT_EQ(receiptOf(sent.transactionHash)["status"], "0x1");
  EXPECT_EQ(getActiveWalletSlot(), other.slot);
  // Pinned to a slot that does not hold a hash-based key: nothing is signed.
  EXPECT_EQ(messageOf([&] {
              sendFromHashLadderAccount(rpc(), {kRecipient, 1, std::nullopt, other.slot});
            }),
            "Unlock the hash-based account before signing with it.");
}

TEST_F(HashLadderWallet, RotationDeploysStoresTheKeyAndTheNextSendUsesLeafZero) {
  WalletProfile before = fundedWallet();
  HashLadderRotationOutcome outcome = rotateHashLadderAccount(rpc());
  ASSERT_EQ(outcome.state, "confirmed");
  ASSERT_TRUE(outcome.profile);
  const WalletProfile& rotated = *outcome.profile;
  // The factory call took nonce 0 and the rotation nonce 1.
  EXPECT_EQ(protocol::thl1KeyStartNonce(rotated.hashLadder->accountKey), 2u);
  EXPECT_NE(text(rotated.hashLadder->seed), text(before.hashLadder->seed));
  EXPECT_FALSE(rotated.hashLadder->pendingRotationSeed);
  EXPECT_EQ(rotated.keyVersion, 2);
  EXPECT_EQ(rotated.accountAddress, before.accountAddress);
  EXPECT_EQ(rotated.currentPublicKeyCommitment,
            protocol::keccak256(rotated.hashLadder->accountKey));
  EXPECT_EQ(rotated.lastRotationTransactionHash, outcome.transactionHash);
  EXPECT_EQ(journalKeys(), (std::set<std::string>{"84137:0", "84137:1"}));

  // Stored, not only held.
  lockWalletProfile();
  unlockWalletProfile(kPasscode, kDevnetChain);
  EXPECT_EQ(held().hashLadder->accountKey, rotated.hashLadder->accountKey);
  EXPECT_FALSE(resumeHashLadderRotation(rpc()));

  HashLadderWalletSent sent = sendOne();
  EXPECT_EQ(sent.nonce, 2u);
  EXPECT_EQ(sent.leaf, 0u);
  EXPECT_EQ(receiptOf(sent.transactionHash)["status"], "0x1");
}

TEST_F(HashLadderWallet, InterruptedRotationIsFoundBeforeTheNextSend) {
  fundedWallet();
  ASSERT_EQ(rotateHashLadderAccount(rpc()).state, "confirmed");  // deployed, key from nonce 2
  WalletProfile first = held();

  // Nothing is mined: the rotation is sent but its receipt never comes.
  devnet->admin("devnet_setBlockTime", Json::array({0}));
  HashLadderRotationOutcome pending =
      rotateHashLadderAccount(rpc(), std::chrono::milliseconds(300));
  ASSERT_EQ(pending.state, "pending");
  EXPECT_FALSE(pending.profile);
  ASSERT_TRUE(held().hashLadder->pendingRotationSeed);
  EXPECT_EQ(held().hashLadder->accountKey, first.hashLadder->accountKey);

  // No second rotation over the pending one, and nothing signed with the key
  // it is about to replace.
  const std::string stillPending = HASH_LADDER_ROTATION_PENDING_REFUSAL;
  EXPECT_EQ(stillPending,
            "A key rotation is still pending. Wait for it to confirm, then try again.");
  EXPECT_EQ(messageOf([] { rotateHashLadderAccount(rpc(), std::chrono::milliseconds(300)); }),
            stillPending);
  EXPECT_EQ(messageOf([] { sendOne(); }), stillPending);
  EXPECT_EQ(journalKeys(), (std::set<std::string>{"84137:0", "84137:1", "84137:2"}));

  // The process "restarts": only what was saved survives.
  lockWalletProfile();
  unlockWalletProfile(kPasscode, kDevnetChain);
  ASSERT_TRUE(held().hashLadder->pendingRotationSeed);

  devnet->admin("devnet_mine");
  devnet->admin("devnet_setBlockTime", Json::array({200}));
  // The send finds the new key (journal's highest nonce 2, start nonce 3) and
  // stores it before signing with its first leaf.
  HashLadderWalletSent sent = sendOne();
  EXPECT_EQ(sent.nonce, 3u);
  EXPECT_EQ(sent.leaf, 0u);
  WalletProfile resumed = held();
  EXPECT_FALSE(resumed.hashLadder->pendingRotationSeed);
  EXPECT_EQ(protocol::thl1KeyStartNonce(resumed.hashLadder->accountKey), 3u);
  EXPECT_EQ(resumed.keyVersion, 3);
  EXPECT_EQ(resumed.lastRotationTransactionHash, pending.transactionHash);
  EXPECT_EQ(receiptOf(sent.transactionHash)["status"], "0x1");
  EXPECT_FALSE(resumeHashLadderRotation(rpc()));
}

TEST_F(HashLadderWallet, ResumeAfterRestartAndAbandonedRotationSeeds) {
  fundedWallet();
  std::string slot = getActiveWalletSlot();
  EXPECT_EQ(receiptOf(sendOne().transactionHash)["status"], "0x1");

  // A seed stored just before the process died, with no rotation ever sent:
  // once every journaled nonce is mined the seed can never take control, so a
  // new rotation may start.
  std::string abandoned = text(generateHashLadderSeed());
  rememberPendingHashLadderRotation(slot, abandoned);
  EXPECT_FALSE(resumeHashLadderRotation(rpc()));
  EXPECT_FALSE(held().hashLadder->pendingRotationSeed);
  rememberPendingHashLadderRotation(slot, abandoned);
  HashLadderRotationOutcome outcome = rotateHashLadderAccount(rpc());
  ASSERT_EQ(outcome.state, "confirmed");
  EXPECT_NE(text(outcome.profile->hashLadder->seed), abandoned);

  // A rotation sent and mined while the wallet was gone: resume alone finds
  // and stores it.
  WalletProfile current = held();
  devnet->admin("devnet_setBlockTime", Json::array({0}));
  ASSERT_EQ(rotateHashLadderAccount(rpc(), std::chrono::milliseconds(200)).state, "pending");
  lockWalletProfile();
  devnet->admin("devnet_mine");
  EXPECT_FALSE(resumeHashLadderRotation(rpc()));  // locked: nothing to do
  unlockWalletProfile(kPasscode, kDevnetChain);
  EXPECT_TRUE(resumeHashLadderRotation(rpc()));
  EXPECT_NE(held().hashLadder->accountKey, current.hashLadder->accountKey);
  EXPECT_EQ(held().keyVersion, current.keyVersion + 1);
  EXPECT_FALSE(resumeHashLadderRotation(rpc()));
}

TEST_F(HashLadderWallet, OneKeySignsOnOneChainOnly) {
  taloxen::testing::DevnetProcess other({"--chain-id", "84138", "--block-time", "200"});
  HashLadderRpc otherRpc{84138, other.rpcUrl()};
  WalletProfile profile = fundedWallet();
  chain::requestTaloxenDevnetFaucet(profile.accountAddress, {84138, other.faucetUrl()});

  EXPECT_EQ(receiptOf(sendOne().transactionHash)["status"], "0x1");
  const std::string name = chain::chainName(kDevnetChain);
  const std::string refusal = "This hash-based account already signs on " + name +
                              " (chain 84137). Its one-time key stays on that network, so it "
                              "cannot sign on another one: switch back to " +
                              name + " to use it.";
  EXPECT_EQ(messageOf([&] {
              sendFromHashLadderAccount(otherRpc, {kRecipient, 1, std::nullopt, std::nullopt});
            }),
            refusal);
  EXPECT_EQ(messageOf([&] { rotateHashLadderAccount(otherRpc); }), refusal);
  EXPECT_EQ(journalKeys(), std::set<std::string>{"84137:0"});
  EXPECT_EQ(
      other.admin("eth_getTransactionCount", Json::array({profile.accountAddress, "pending"})),
      "0x0");

  // A key that has signed nowhere yet takes the chain it first signs on.
  resetTaloxenWallet();
  WalletProfile fresh = createEncryptedWalletProfile(kPasscode, 84138, "hash-ladder");
  chain::requestTaloxenDevnetFaucet(fresh.accountAddress, {84138, other.faucetUrl()});
  HashLadderWalletSent sent =
      sendFromHashLadderAccount(otherRpc, {kRecipient, 1, std::nullopt, std::nullopt});
  EXPECT_EQ(sent.leaf, 0u);
  EXPECT_EQ(journalKeys(), std::set<std::string>{"84138:0"});
  EXPECT_NE(messageOf([] { sendOne(); }).find("(chain 84138)"), std::string::npos);
  EXPECT_EQ(other.admin("devnet_leafReuseAttempts"), 0);
}

TEST_F(HashLadderWallet, OverlappingSendsAndARotationNeverShareALeaf) {
  WalletProfile profile = fundedWallet();
  constexpr int kThreads = 3;
  constexpr int kSendsPerThread = 2;
  std::mutex mutex;
  std::vector<HashLadderWalletSent> sends;
  std::vector<std::string> failures;
  std::optional<HashLadderRotationOutcome> rotation;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSendsPerThread; ++i) {
        try {
          HashLadderWalletSent sent = sendOne(BigInt(100 * t + i + 1));
          std::lock_guard lock(mutex);
          sends.push_back(sent);
        } catch (const std::exception& error) {
          std::lock_guard lock(mutex);
          failures.push_back(error.what());
        }
      }
    });
    if (t == 0) {
      threads.emplace_back([&] {
        try {
          HashLadderRotationOutcome outcome = rotateHashLadderAccount(rpc());
          std::lock_guard lock(mutex);
          rotation = outcome;
        } catch (const std::exception& error) {
          std::lock_guard lock(mutex);
          failures.push_back(error.what());
        }
      });
    }
  }
  for (auto& thread : threads) thread.join();

  ASSERT_TRUE(failures.empty()) << failures.front();
  ASSERT_EQ(sends.size(), std::size_t(kThreads * kSendsPerThread));
  ASSERT_TRUE(rotation);
  ASSERT_EQ(rotation->state, "confirmed");
  // The rotation is the transaction just below its key's start nonce; it
  // deployed the account first unless sends came before it.
  std::uint64_t newStart = protocol::thl1KeyStartNonce(rotation->profile->hashLadder->accountKey);

  // Every send took its own nonce, and its leaf is that nonce counted from the
  // start of the key in control when it signed.
  std::set<std::uint64_t> nonces;
  std::set<std::pair<std::uint64_t, std::uint64_t>> keyLeaves;  // (key start, leaf)
  for (const auto& sent : sends) {
    EXPECT_TRUE(nonces.insert(sent.nonce).second) << "nonce " << sent.nonce << " used twice";
    EXPECT_NE(sent.nonce, newStart - 1);
    std::uint64_t start = sent.nonce >= newStart ? newStart : 0;
    EXPECT_EQ(sent.leaf, sent.nonce - start);
    EXPECT_TRUE(keyLeaves.insert({start, sent.leaf}).second);
    EXPECT_EQ(receiptOf(sent.transactionHash)["status"], "0x1") << sent.nonce;
  }
  std::uint64_t total = kThreads * kSendsPerThread + 2;  // the sends, a deployment, a rotation
  EXPECT_EQ(*nonces.rbegin() + 1, total);

  // No journal write was lost: every nonce is there, in memory and as saved.
  std::set<std::string> expected;
  for (std::uint64_t n = 0; n < total; ++n) expected.insert("84137:" + std::to_string(n));
  EXPECT_EQ(journalKeys(), expected);
  lockWalletProfile();
  unlockWalletProfile(kPasscode, kDevnetChain);
  EXPECT_EQ(journalKeys(), expected);
  EXPECT_EQ(held().hashLadder->accountKey, rotation->profile->hashLadder->accountKey);
  Json mined =
      devnet->admin("eth_getTransactionCount", Json::array({profile.accountAddress, "latest"}));
  EXPECT_EQ(protocol::parseServiceQuantity(protocol::quantityInputFromJson(mined), "nonce"),
            BigInt(total));
}

// Every reply of the hash-ladder commands is free of seeds, journal entries,
// private keys and the passcode.
// A hostile node reports the account's nonce far ahead, so the key signs a
// leaf there and the journal drops the real entries far below it; then the
// node goes back to nonces the key already signed. Nothing may be signed
// twice (the devnet's oracle would count it), and a nonce below the highest
// signed one is refused with its reason, also after the wallet was locked.
TEST_F(HashLadderWallet, ANodeThatJumpsAheadAndGoesBackGetsNoSecondSignature) {
  WalletProfile profile = fundedWallet();
  std::mutex mutex;
  std::optional<std::uint64_t> lie;  // the nonce the node claims, while it lies
  const std::string upstream = devnet->rpcUrl();
  const auto pathAt = upstream.find('/', upstream.find("//") + 2);
  taloxen::test_support::LocalHttpServer hostile;
  hostile.server().Post("/rpc", [&](const httplib::Request& request, httplib::Response& response) {
    Json body = Json::parse(request.body, nullptr, false);
    std::optional<std::uint64_t> claimed;
    {
      std::lock_guard lock(mutex);
      claimed = lie;
    }
    if (claimed && body.is_object() && body.value("method", "") == "eth_getTransactionCount") {
      Json answer{{"jsonrpc", "2.0"},
                  {"id", body["id"]},
                  {"result", protocol::toQuantityHex(BigInt(*claimed))}};
      response.set_content(answer.dump(), "application/json");
      return;
    }
    // Everything else is the real devnet's answer.
    httplib::Client forward(upstream.substr(0, pathAt));
    auto answer = forward.Post(upstream.substr(pathAt), request.body, "application/json");
    if (!answer) {
      response.status = 502;
      return;
    }
    response.status = answer->status;
    response.set_content(answer->body, "application/json");
  });
  auto claim = [&](std::optional<std::uint64_t> nonce) {
    std::lock_guard lock(mutex);
    lie = nonce;
  };
  const HashLadderRpc lying{kDevnetChain, hostile.url("/rpc")};
  auto send = [&] {
    return sendFromHashLadderAccount(lying, {kRecipient, 1, std::nullopt, std::nullopt});
  };

  HashLadderWalletSent first = send();  // the true nonce, 0
  ASSERT_EQ(first.leaf, 0u);
  EXPECT_EQ(receiptOf(first.transactionHash)["status"], "0x1");
  claim(100);
  EXPECT_EQ(send().leaf, 100u);
  EXPECT_EQ(journalKeys(), std::set<std::string>{"84137:100"}) << "entry 0 was not pruned";

  auto signedAgain = [](std::uint64_t nonce) {
    return "This key already signed a transaction at nonce " + std::to_string(nonce) +
           ", and the node reports that nonce again. A one-time key never signs twice, so nothing "
           "was signed. If a chain reorganisation took that transaction out, wait for the "
           "rebroadcast transaction to confirm; otherwise the node is out of step or not honest: "
           "try again later or use another node.";
  };
  for (int round = 0; round < 2; ++round) {
    claim(0);
    EXPECT_EQ(messageOf(send), signedAgain(0)) << "round " << round;
    // The used leaves are stored with the journal, not only held in memory.
    lockWalletProfile();
    unlockWalletProfile(kPasscode, kDevnetChain);
  }
  EXPECT_EQ(journalKeys(), std::set<std::string>{"84137:100"});

  // Back to the true nonce, 1: its leaf never signed, so the account still
  // sends after a node lied once, and that leaf is then spent too.
  claim(std::nullopt);
  HashLadderWalletSent honest = send();
  EXPECT_EQ(honest.leaf, 1u);
  EXPECT_EQ(receiptOf(honest.transactionHash)["status"], "0x1");
  claim(0);
  EXPECT_EQ(messageOf(send), signedAgain(0));
}

TEST_F(HashLadderWallet, CommandRepliesCarryNoSecret) {
  bridge::CommandRegistry commands;
  registerHashLadderWalletCommands(commands);
  WalletProfile profile = fundedWallet();
  const Json endpoint = {{"chainId", kDevnetChain}, {"rpcUrl", devnet->rpcUrl()}};
  std::vector<std::pair<std::string, Json>> replies;
  auto call = [&](const std::string& name, Json args) {
    replies.emplace_back(name, commands.invoke(name, args));
    return replies.back().second;
  };

  Json sendArgs = endpoint;
  sendArgs["to"] = kRecipient;
  sendArgs["valueWei"] = "5";
  Json sent = call("send_from_hash_ladder_account", sendArgs);
  EXPECT_EQ(sent["nonce"], 0);
  EXPECT_EQ(sent["leaf"], 0);
  EXPECT_EQ(sent["accountAddress"], profile.accountAddress);
  Json rotated = call("rotate_hash_ladder_account", endpoint);
  EXPECT_EQ(rotated["state"], "confirmed");
  EXPECT_EQ(rotated["preview"]["keyVersion"], 2);
  EXPECT_EQ(rotated["preview"]["hashLadderAccountKey"], held().hashLadder->accountKey);
  EXPECT_EQ(call("resume_hash_ladder_rotation", endpoint), false);
  EXPECT_EQ(call("format_signatures_left", {{"status", {{"signaturesLeft", 65000}}}}),
            "65,000 of 65,536");
  EXPECT_EQ(call("format_signatures_left", Json::object()), "\u2014");
  EXPECT_EQ(call("hash_ladder_option_detail", {{"forkBlock", 5000}}),
            "Available on this network from block 5,000.");
  EXPECT_EQ(call("hash_ladder_texts", Json::object())["HASH_LADDER_DEVICE_KEYS_REFUSAL"],
            HASH_LADDER_DEVICE_KEYS_REFUSAL);

  WalletProfile now = held();
  std::vector<std::string> secrets = {kPasscode, text(profile.hashLadder->seed).substr(2),
                                      text(now.hashLadder->seed).substr(2),
                                      text(now.currentKey.privateKey).substr(2 + 2000, 64)};
  for (const auto& [key, raw] : now.hashLadder->journal) secrets.push_back(raw.substr(2, 200));
  ASSERT_EQ(secrets.size(), 7u);
  for (const auto& [name, reply] : replies) {
    std::string dumped = reply.dump();
    for (const auto& secret : secrets) {
      EXPECT_EQ(dumped.find(secret), std::string::npos) << name << " leaks a secret";
    }
  }
}

}  // namespace
