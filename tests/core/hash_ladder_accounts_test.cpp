// Hash-ladder accounts against the taloxen-devnet program: status, a first
// send at leaf 0, the journaled nonce that is re-broadcast and never signed
// again, and the first rotation that deploys the account.
#include "core/chain/hash_ladder_accounts.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/chain/rpc_client.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::chain {
namespace {

using common::Json;

// Exercises the fee formula and the in-memory journal on their own, then drives sends, rotations
// and status reads against one devnet process shared by the fixture's tests. Each devnet test that
// signs funds its own account, passes a fresh journal through its calls, and compares the returned
// nonce and leaf with what the node and the journal hold. The arithmetic behind the expected
// values is that a key's leaf is the account nonce minus the key's start nonce, so a leaf is spent
// together with its nonce.
const protocol::BigInt GWEI = protocol::BigInt(1000000000);

// Builds a 32-byte hex seed by repeating one digit. The same digit always yields the same account,
// so tests sharing the devnet must use different digits or they would inherit each other's nonces.
std::string seedOf(char digit) {
  return "0x" + std::string(64, digit);
}

// The expected values follow 4 * max(gas price, 1 gwei) * gas. For example, 3 gwei with 400,000
// gas gives 12 gwei * 400,000 = 4,800,000,000,000,000 wei, while half a gwei and a missing price
// both fall back to 1 gwei.
TEST(HashLadderFees, MaximumFee) {
  struct Case {
    std::optional<protocol::BigInt> gasPrice;
    protocol::BigInt gas, expected;
  } cases[] = {
      {GWEI / 2, 400000, protocol::BigInt("1600000000000000")},  // 0.0016 TLX at the 1 gwei floor
      {std::nullopt, 400000, protocol::BigInt("1600000000000000")},
      {3 * GWEI, 400000, protocol::BigInt("4800000000000000")},
      {GWEI, 3000000, protocol::BigInt("12000000000000000")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hashLadderMaxFeeFromGasPrice(c.gasPrice, c.gas), c.expected);
  }
}

TEST(HashLadderJournalTest, MemoryJournalKeysByChainAddressAndNonce) {
  HashLadderJournal journal = memoryHashLadderJournal();
  journal.put(84137, "0xABCDEF0000000000000000000000000000000001", 7, "0x54aa");
  // The entry was stored under an upper-case address and is read back in lower case, so the
  // spelling of an address must not hide bytes that were already signed. The next two lookups
  // change only the chain or only the nonce and must miss.
  EXPECT_EQ(journal.get(84137, "0xabcdef0000000000000000000000000000000001", 7), "0x54aa");
  EXPECT_FALSE(journal.get(84138, "0xabcdef0000000000000000000000000000000001", 7));
  EXPECT_FALSE(journal.get(84137, "0xabcdef0000000000000000000000000000000001", 8));
  // Only a node that answered with the hash took the bytes again.
  HashLadderPendingError error(7, std::string("0x") + std::string(64, 'b'));
  EXPECT_STREQ(error.what(),
               "A transaction at nonce 7 is still pending. A hash-based account cannot replace or "
               "cancel it, because a second signature on the same one-time key would weaken it. It "
               "has been rebroadcast; wait for it to confirm.");
  HashLadderPendingError unsent(7, std::nullopt);
  EXPECT_STREQ(
      unsent.what(),
      "A transaction at nonce 7 is still pending. A hash-based account cannot replace or "
      "cancel it, because a second signature on the same one-time key would weaken it. The "
      "node did not take it again just now; the wallet rebroadcasts it, unchanged, until "
      "it confirms. Wait for it to confirm.");
}

// The static devnet outlives the single tests, so balances, nonces and settings carry over from
// one test to the next; SetUp clears only injected faults.
class HashLadderDevnet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devnet.start({"--block-time", "200"}); }
  static void TearDownTestSuite() { devnet.stop(); }
  void SetUp() override {
    TALOXEN_REQUIRE_DEVNET(devnet);
    devnet->admin("devnet_clearFaults");
  }
  HashLadderRpc rpc() const { return {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl()}; }

  // Creates the account from its seed and asks the faucet for funds. Nothing is deployed here: the
  // account starts at nonce 0 with its initial key in control.
  protocol::HashLadderAccount funded(char seedDigit) {
    std::string seed = seedOf(seedDigit);
    protocol::HashLadderAccount account = protocol::createHashLadderAccount(seed);
    requestTaloxenDevnetFaucet(account.address,
                               {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->faucetUrl()});
    return account;
  }
  static HashLadderKey keyOf(const protocol::HashLadderAccount& account) {
    return {account.seed, account.accountKey};
  }

  static inline testing::SuiteDevnet devnet;
};

TEST_F(HashLadderDevnet, FirstSendUsesLeafZero) {
  protocol::HashLadderAccount account = funded('1');
  HashLadderStatus before = readHashLadderStatus(rpc(), account.address, account.accountKey);
  EXPECT_FALSE(before.deployed);
  EXPECT_EQ(before.nonce, 0u);
  // 65,536 is the full supply of leaves for one key; the first send below brings it down to
  // 65,535.
  EXPECT_EQ(before.signaturesLeft, 65536u);
  EXPECT_TRUE(before.isControlKey);
  EXPECT_EQ(before.policyVersion, 0u);

  HashLadderJournal journal = memoryHashLadderJournal();
  HashLadderCall call;
  call.key = keyOf(account);
  call.address = account.address;
  call.to = "0x00000000000000000000000000000000000b0b00";
  call.valueWei = 1234;
  HashLadderSent sent = sendHashLadderCall(call, rpc(), journal);
  EXPECT_EQ(sent.nonce, 0u);
  EXPECT_EQ(sent.leaf, 0u);
  EXPECT_TRUE(journal.get(protocol::TALOXEN_DEVNET_CHAIN_ID, account.address, 0));
  // Waiting for the receipt comes before the status is read again, so the count below reflects a
  // mined transaction. An empty result means none arrived within 20 seconds, and the assertion
  // stops the test before it is dereferenced.
  auto receipt = waitHashLadderReceipt(rpc(), sent.transactionHash, std::chrono::seconds(20));
  ASSERT_TRUE(receipt);
  EXPECT_EQ((*receipt)["status"], "0x1");
  EXPECT_EQ(readHashLadderStatus(rpc(), account.address, account.accountKey).signaturesLeft,
            65535u);

  // A moved nonce is refused before anything is signed.
  call.expectedNonce = 0;
  try {
    sendHashLadderCall(call, rpc(), journal);
    ADD_FAILURE();
  } catch (const common::UserError& error) {
    EXPECT_STREQ(error.what(),
                 "The account nonce moved from 0 to 1; nothing was signed. Try again.");
  }
  // An empty slot at nonce 1 backs up the message: a signature would have left its bytes in the
  // journal.
  EXPECT_FALSE(journal.get(protocol::TALOXEN_DEVNET_CHAIN_ID, account.address, 1));
  // A key whose start nonce lies ahead is not usable yet.
  HashLadderCall later = call;
  // The copied call still expects nonce 0 while the account is at 1, so the expectation is dropped
  // to leave the key's start nonce as the reason for refusal.
  later.expectedNonce.reset();
  // Same seed, but a start nonce of 5 against an account nonce of 1: the leaf would be 1 - 5,
  // which does not exist.
  later.key.accountKey = protocol::thl1AccountKey(seedOf('1'), protocol::BigInt(5));
  // The inner handler checks the text and rethrows, so the outer macro still fails the test if
  // nothing is thrown.
  EXPECT_THROW(
      {
        try {
          sendHashLadderCall(later, rpc(), journal);
        } catch (const common::UserError& error) {
          EXPECT_STREQ(error.what(),
                       "This key is not usable yet: its startNonce is above the account nonce.");
          throw;
        }
      },
      common::UserError);
}

TEST_F(HashLadderDevnet, JournaledNonceIsRebroadcastNeverResigned) {
  protocol::HashLadderAccount account = funded('2');
  HashLadderJournal journal = memoryHashLadderJournal();
  HashLadderCall call;
  call.key = keyOf(account);
  call.address = account.address;
  call.to = "0x00000000000000000000000000000000000b0b00";
  call.valueWei = 1;

  // The node fails the submission after the journal holds the bytes.
  devnet->admin("devnet_setBlockTime", Json::array({0}));
  // Only one submission is made to fail, so the retry below reaches the node.
  devnet->admin("devnet_failNextSubmissions", Json::array({1, "node unavailable"}));
  EXPECT_THROW(sendHashLadderCall(call, rpc(), journal), std::exception);
  auto stored = journal.get(protocol::TALOXEN_DEVNET_CHAIN_ID, account.address, 0);
  ASSERT_TRUE(stored);

  // A different call at the same nonce re-broadcasts the journaled bytes.
  call.valueWei = 999;
  // The value is now 999, yet the call must end in the pending error rather than a new signature.
  // The hash in that error has to appear in the node's pending list, which shows the rebroadcast
  // was accepted.
  try {
    sendHashLadderCall(call, rpc(), journal);
    ADD_FAILURE() << "signed again";
  } catch (const HashLadderPendingError& error) {
    EXPECT_EQ(error.nonce(), 0u);
    ASSERT_TRUE(error.transactionHash());
    Json pending = devnet->admin("devnet_pendingTransactions");
    EXPECT_NE(std::find(pending.begin(), pending.end(), Json(*error.transactionHash())),
              pending.end());
  }
  // Unchanged bytes prove the 999 wei call did not overwrite the 1 wei transaction signed first.
  EXPECT_EQ(journal.get(protocol::TALOXEN_DEVNET_CHAIN_ID, account.address, 0), stored);
  // Once the node holds it, the pending count moves on and the next call signs
  // the next leaf.
  HashLadderSent next = sendHashLadderCall(call, rpc(), journal);
  EXPECT_EQ(next.nonce, 1u);
  EXPECT_EQ(next.leaf, 1u);
  EXPECT_EQ(devnet->admin("devnet_leafReuseAttempts"), 0);
  // The devnet is shared, so block production is switched back on for the tests that follow.
  devnet->admin("devnet_setBlockTime", Json::array({200}));
}

TEST_F(HashLadderDevnet, FirstRotationDeploysTheAccount) {
  protocol::HashLadderAccount account = funded('3');
  HashLadderJournal journal = memoryHashLadderJournal();
  HashLadderRotationInput input;
  input.key = keyOf(account);
  input.address = account.address;
  const std::string newSeed = seedOf('4');
  input.newSeed = common::SecureString(newSeed.begin(), newSeed.end());
  HashLadderRotationResult rotated = rotateHashLadderKey(input, rpc(), journal);
  // Deployment uses nonce 0 and the rotation nonce 1, so the new key starts at 2.
  EXPECT_EQ(protocol::thl1KeyStartNonce(rotated.accountKey), 2u);
  EXPECT_TRUE(journal.get(protocol::TALOXEN_DEVNET_CHAIN_ID, account.address, 0));  // factory call
  EXPECT_TRUE(journal.get(protocol::TALOXEN_DEVNET_CHAIN_ID, account.address, 1));  // rotation
  auto receipt = waitHashLadderReceipt(rpc(), rotated.transactionHash, std::chrono::seconds(20));
  ASSERT_TRUE(receipt);
  EXPECT_EQ((*receipt)["status"], "0x1");

  HashLadderStatus status = readHashLadderStatus(rpc(), account.address, rotated.accountKey);
  EXPECT_TRUE(status.deployed);
  EXPECT_TRUE(status.isControlKey);
  EXPECT_EQ(status.nonce, 2u);
  // The count is taken per key: at nonce 2 with start nonce 2, no leaf of the new key is used,
  // although the account has already sent two transactions.
  EXPECT_EQ(status.signaturesLeft, 65536u);
  EXPECT_GE(status.policyVersion, 1u);
  EXPECT_FALSE(readHashLadderStatus(rpc(), account.address, account.accountKey).isControlKey);

  // The old key is refused; the rotated key is found again from its seed.
  HashLadderCall old;
  old.key = keyOf(account);
  old.address = account.address;
  old.to = account.address;
  try {
    sendHashLadderCall(old, rpc(), journal);
    ADD_FAILURE();
  } catch (const common::UserError& error) {
    EXPECT_STREQ(error.what(), "This key is no longer the account's control key.");
  }
  // The list holds nonces at which the rotation may have been sent, and a key starts one above its
  // rotation. Candidate 1 gives start nonce 2, which matches the key in control; 0 and 7 would
  // give 1 and 8.
  auto found = findRotatedHashLadderKey(rpc(), account.address, seedOf('4'), {0, 1, 7});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->accountKey, rotated.accountKey);
  // The nonce is right but this seed never took control, so the search comes back empty.
  EXPECT_FALSE(findRotatedHashLadderKey(rpc(), account.address, seedOf('5'), {1}));

  // The new key signs its first leaf at the next nonce.
  HashLadderCall next;
  next.key = {rotated.seed, rotated.accountKey};
  next.address = account.address;
  next.to = "0x00000000000000000000000000000000000b0b00";
  next.valueWei = 1;
  HashLadderSent sent = sendHashLadderCall(next, rpc(), journal);
  EXPECT_EQ(sent.nonce, 2u);
  // Leaf 0 is nonce 2 minus start nonce 2.
  EXPECT_EQ(sent.leaf, 0u);
}

TEST_F(HashLadderDevnet, ActivationAndMaximumFee) {
  HashLadderActivation activation = isHashLadderActive(rpc());
  EXPECT_TRUE(activation.active);
  EXPECT_EQ(activation.forkBlock, 0u);
  // Something that does not know taloxen_networkInfo reads as inactive.
  EXPECT_FALSE(
      isHashLadderActive({protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->indexerUrl()}).active);
  // The same amount as the fee table's 400,000 gas case at the 1 gwei floor: 4 gwei * 400,000.
  EXPECT_EQ(hashLadderMaxFeeWei(rpc()), protocol::BigInt("1600000000000000"));
}

}  // namespace
}  // namespace taloxen::chain
