// The node client and the service endpoints: fee arithmetic and quantity rules
// as tables, then everything else against the taloxen-devnet program over
// loopback HTTP (faucet, snapshot, fees, submission, status, the underpriced
// retry, node/relayer fallback, stalled services, wallet API).
#include "core/chain/rpc_client.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/bridge/command_registry.h"
#include "core/chain/chain_service_commands.h"
#include "core/chain/network_registry.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::chain {
namespace {

using common::Json;

const protocol::BigInt GWEI = protocol::BigInt(1000000000);

// The RPC URL comes last, after the indexer and faucet URLs, so a caller that needs only the RPC
// URL passes std::nullopt for the two before it.
ServiceConfig serviceConfig(std::optional<protocol::ChainId> chainId,
                            std::optional<std::string> indexerUrl = std::nullopt,
                            std::optional<std::string> faucetUrl = std::nullopt,
                            std::optional<std::string> rpcUrl = std::nullopt) {
  ServiceConfig config;
  config.chainId = chainId;
  config.indexerUrl = std::move(indexerUrl);
  config.faucetUrl = std::move(faucetUrl);
  config.rpcUrl = std::move(rpcUrl);
  return config;
}

// ---- Pure rules ---------------------------------------------------------------

TEST(FeeArithmetic, CapsFromGasPrice) {
  // The tip is the gas price raised to at least 1 gwei, the fee cap is twice the tip, and both
  // double with each attempt. Half a gwei at attempt 2 becomes 1 gwei, then times 4 gives a tip of
  // 4 and a cap of 8.
  struct Case {
    std::optional<protocol::BigInt> gasPrice;
    int attempt;
    protocol::BigInt tip, feeCap;
  } cases[] = {
      {GWEI / 2, 0, GWEI, 2 * GWEI},          // floors
      {GWEI / 2, 2, 4 * GWEI, 8 * GWEI},      // x 2^attempt
      {3 * GWEI, 0, 3 * GWEI, 6 * GWEI},      // above the floors
      {std::nullopt, 0, GWEI, 2 * GWEI},      // unknown gas price
      {std::nullopt, -1, GWEI, 2 * GWEI},     // negative attempt counts as 0
      {GWEI, 1, 2 * GWEI, 4 * GWEI},          // exactly 1 gwei is not "above"
      {GWEI + 1, 0, GWEI + 1, 2 * GWEI + 2},  // just above
  };
  for (const auto& c : cases) {
    FeeCaps caps = feeCapsFromGasPrice(c.gasPrice, c.attempt);
    EXPECT_EQ(caps.gasTipCap, c.tip) << c.attempt;
    EXPECT_EQ(caps.gasFeeCap, c.feeCap) << c.attempt;
  }
}

TEST(FeeArithmetic, OptionsAtThreeGwei) {
  auto options = feeOptionsFromCaps(feeCapsFromGasPrice(3 * GWEI));
  // An assertion rather than an expectation, because the loop below indexes three entries.
  ASSERT_EQ(options.size(), 3u);
  // Slow is 80% and fast 150% of the normal caps. The maximum cost is the fee cap times the gas
  // limit, which defaults to 1,500,000 here: 6 gwei times that is 9000000000000000 wei.
  struct Expected {
    const char* level;
    protocol::BigInt tip, feeCap, maxCost;
  } expected[] = {
      {"slow", protocol::BigInt("2400000000"), protocol::BigInt("4800000000"),
       protocol::BigInt("7200000000000000")},
      {"normal", 3 * GWEI, 6 * GWEI, protocol::BigInt("9000000000000000")},
      {"fast", protocol::BigInt("4500000000"), 9 * GWEI, protocol::BigInt("13500000000000000")},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(options[i].level, expected[i].level);
    EXPECT_EQ(options[i].gasTipCap, expected[i].tip);
    EXPECT_EQ(options[i].gasFeeCap, expected[i].feeCap);
    EXPECT_EQ(options[i].maxCostWei, expected[i].maxCost);
  }
  // The slow level never drops below the floors.
  auto floor = feeOptionsFromCaps(feeCapsFromGasPrice(std::nullopt), 21000);
  // 80% of the 1 gwei tip would be 0.8 gwei, so the floor lifts it back to 1. The explicit gas
  // limit of 21000 replaces the default in the cost.
  EXPECT_EQ(floor[0].gasTipCap, GWEI);
  EXPECT_EQ(floor[0].gasFeeCap, 2 * GWEI);
  EXPECT_EQ(floor[0].maxCostWei, 2 * GWEI * 21000);
}

TEST(FeeArithmetic, Bump) {
  // The percentage applies to the old cap and the result rounds up, so 1 at 115% is 1.15 and
  // becomes 2; rounding down would leave a small cap unchanged. A fee cap that ends below the new
  // tip is raised to it, as in the row that starts from 0. The inputs also cover decimal and hex
  // strings; 0x3b9aca00 is 1 gwei.
  struct Case {
    protocol::QuantityInput tip, feeCap;
    protocol::BigInt percent, newTip, newFeeCap;
  } cases[] = {
      {protocol::BigInt(1), protocol::BigInt(1), 115, 2, 2},
      {std::string("1000000000"), std::string("2000000000"), 115, protocol::BigInt("1150000000"),
       protocol::BigInt("2300000000")},
      {std::string("0x3b9aca00"), protocol::BigInt(0), 115, protocol::BigInt("1150000000"),
       protocol::BigInt("1150000000")},
      {protocol::BigInt(100), protocol::BigInt(100), 100, 100, 100},
  };
  for (const auto& c : cases) {
    FeeCaps caps = bumpTaloxenFeeCaps(c.tip, c.feeCap, c.percent);
    EXPECT_EQ(caps.gasTipCap, c.newTip);
    EXPECT_EQ(caps.gasFeeCap, c.newFeeCap);
  }
}

TEST(QuantityRules, CallObjectQuantities) {
  // Accepted values come out as lowercase hex without leading zeros. 9007199254740992 is 2^53, one
  // above the largest integer that a double is trusted to hold exactly, so it is refused even
  // though it is whole. A negative number has its own message, but a negative string falls under
  // the general one.
  struct Case {
    protocol::QuantityInput input;
    const char* expected;  // result or error message
    bool fails;
  } cases[] = {
      {protocol::BigInt(0), "0x0", false},
      {protocol::BigInt(255), "0xff", false},
      {255.0, "0xff", false},
      {std::string("0xFF"), "0xff", false},
      {std::string("1000"), "0x3e8", false},
      {protocol::BigInt(-1), "quantity must be non-negative", true},
      {-1.0, "quantity must be non-negative", true},
      {1.5, "quantity number must be a non-negative safe integer", true},
      {9007199254740992.0, "quantity number must be a non-negative safe integer", true},
      {std::string("-5"), "quantity must be bigint, safe integer, decimal string, or hex quantity",
       true},
      {std::string("0x"), "quantity must be bigint, safe integer, decimal string, or hex quantity",
       true},
      {std::string("0x01"),
       "quantity must be bigint, safe integer, decimal string, or hex quantity", true},
      {protocol::OtherValue{"true"},
       "quantity must be bigint, safe integer, decimal string, or hex quantity", true},
  };
  for (const auto& c : cases) {
    if (c.fails) {
      // The message is part of the contract, so the error is caught and compared instead of only
      // checked for its type. ADD_FAILURE records a failure without throwing, so the remaining
      // rows still run.
      try {
        callQuantity(c.input);
        ADD_FAILURE() << "accepted, expected " << c.expected;
      } catch (const common::UserError& error) {
        EXPECT_STREQ(error.what(), c.expected);
      }
    } else {
      EXPECT_EQ(callQuantity(c.input), c.expected);
    }
  }
  // With no sender set, the key is left out, while missing data is written as "0x". Comparing the
  // serialized text also pins the key order.
  CallObject call;
  call.to = "0x0000000000000000000000000000000000000001";
  call.value = protocol::BigInt(10);
  EXPECT_EQ(common::jsonStringify(callObjectToJson(call)),
            R"({"to":"0x0000000000000000000000000000000000000001","value":"0xa","data":"0x"})");
  // Three hex digits do not make whole bytes.
  call.data = "0xabc";
  EXPECT_THROW(callObjectToJson(call), common::UserError);
}

TEST(RpcClient, DefaultsAndServiceBases) {
  TaloxenClient client = createTaloxenClient();
  EXPECT_EQ(client.rpcUrl(), protocol::TALOXEN_TESTNET_RPC_URL);
  EXPECT_EQ(client.network().chainId, protocol::TALOXEN_TESTNET_CHAIN_ID);
  TaloxenClientOptions unknown;
  // An unknown network name falls back to the test network instead of throwing, so a misspelled
  // name is not reported to the caller.
  unknown.networkName = "no-such-network";
  EXPECT_EQ(createTaloxenClient(unknown).network().chainId, protocol::TALOXEN_TESTNET_CHAIN_ID);

  EXPECT_FALSE(walletApiUrl(protocol::TALOXEN_TESTNET_CHAIN_ID));
  EXPECT_TRUE(walletApiUrl(protocol::TALOXEN_MAINNET_CHAIN_ID));
  // Nothing goes out for the test network even with a base given.
  EXPECT_FALSE(
      fetchWalletApiPrices(protocol::TALOXEN_TESTNET_CHAIN_ID, std::string("http://127.0.0.1:9")));

  try {
    // No URL is passed and the main network has no built-in faucet, so the lookup must fail and
    // tell the caller which option to set.
    serviceFaucetBase(serviceConfig(protocol::TALOXEN_MAINNET_CHAIN_ID));
    ADD_FAILURE() << "mainnet has no faucet";
  } catch (const TaloxenSdkError& error) {
    EXPECT_EQ(error.code(), "CONFIG_ERROR");
    EXPECT_NE(std::string(error.what()).find("; pass faucetUrl explicitly"), std::string::npos);
    EXPECT_EQ(error.details()["chainId"], protocol::TALOXEN_MAINNET_CHAIN_ID);
  }
  // With no URL given, the base comes from the chain ID. An explicit URL works without a chain ID
  // and loses all its trailing slashes, so a path can be appended directly.
  EXPECT_EQ(serviceIndexerBase(serviceConfig(protocol::TALOXEN_DEVNET_CHAIN_ID)),
            "http://127.0.0.1:18549");
  EXPECT_EQ(serviceIndexerBase(serviceConfig(std::nullopt, "http://x/idx//")), "http://x/idx");
  // The relayer base is taken from the faucet URL, the third argument here.
  EXPECT_EQ(serviceRelayerBase(serviceConfig(std::nullopt, std::nullopt, "http://f/")), "http://f");

  // This line catches a call that does not throw; the try block below only compares the text,
  // which names the method.
  EXPECT_THROW(chainRequest("", "eth_chainId"), common::UserError);
  try {
    chainRequest("", "eth_chainId");
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "No RPC URL configured for eth_chainId");
  }
  // The match ignores case and accepts the word inside a longer message. The retry logic depends
  // on it to tell a fee problem from other refusals.
  EXPECT_TRUE(isUnderpricedError("Replacement Transaction UNDERPRICED"));
  EXPECT_TRUE(isUnderpricedError("rpc: transaction underpriced (x)"));
  EXPECT_FALSE(isUnderpricedError("nonce too low"));
}

// ---- Against the devnet ------------------------------------------------------------

class RpcDevnet : public ::testing::Test {
 protected:
  // One devnet serves the whole suite, so balances, nonces, gas price and block time carry over
  // from test to test. Each test therefore funds accounts from seed bytes of its own and can start
  // at nonce 0.
  static void SetUpTestSuite() { devnet.start({"--block-time", "200"}); }
  static void TearDownTestSuite() { devnet.stop(); }
  // The devnet check has to come before the first use of the pointer. Clearing faults keeps a
  // fault armed by one test out of the next; tests that change the gas price or block time set
  // them back themselves.
  void SetUp() override {
    TALOXEN_REQUIRE_DEVNET(devnet);
    devnet->admin("devnet_clearFaults");
  }

  ChainOptions chain() const { return {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl()}; }
  // The relayer is reached at the faucet URL, which is why a fault on the faucet service also
  // takes the relayer down in the tests below.
  RelayerOptions relayer() const {
    return {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl(), devnet->faucetUrl()};
  }

  struct Account {
    protocol::MLDSA65KeyPair key;
    std::string address;
  };
  // An ML-DSA-65 account from a fixed seed byte, funded by the faucet.
  Account fundedAccount(std::uint8_t seedByte) {
    // A fixed seed gives the same key and address on every run. Reusing a seed byte in another
    // test would return the same account, with its nonces possibly spent.
    common::Bytes seed(32, seedByte);
    Account account{protocol::generateMLDSA65KeyPair(protocol::BytesOrHex(common::ByteView(seed))),
                    ""};
    account.address = protocol::deriveTaloxenPQAccountAddress(account.key.publicKey);
    requestTaloxenDevnetFaucet(account.address,
                               {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->faucetUrl()});
    return account;
  }

  // Signs without sending. The caller keeps track of the nonce, and since the caps are covered by
  // the signature, new caps need a new call.
  std::string signTransfer(const Account& from, std::uint64_t nonce, const FeeCaps& caps,
                           const protocol::BigInt& value = 1000) {
    protocol::TaloxenPQTxInput tx;
    tx.chainId = protocol::BigInt(protocol::TALOXEN_DEVNET_CHAIN_ID);
    tx.nonce = protocol::BigInt(nonce);
    tx.gasTipCap = caps.gasTipCap;
    tx.gasFeeCap = caps.gasFeeCap;
    tx.gas = protocol::BigInt(DEFAULT_PQ_GAS_LIMIT);
    tx.account = from.address;
    tx.to = "0x00000000000000000000000000000000000a11ce";
    tx.value = value;
    tx.pqAlgorithm = 1;
    tx.pqPublicKey = from.key.publicKey;
    tx.pqPrivateKey = from.key.privateKey;
    return protocol::signTaloxenPQTxV1(tx).rawTransaction;
  }

  // Static because the suite-level setup and teardown have no fixture object; inline lets it be
  // defined inside the class.
  static inline testing::SuiteDevnet devnet;
};

TEST_F(RpcDevnet, ClientNumbersRequestsAndChecksTheChain) {
  TaloxenClientOptions options;
  options.rpcUrl = devnet->rpcUrl();
  TaloxenClient client = createTaloxenClient(options);
  EXPECT_EQ(client.getChainId(), protocol::TALOXEN_DEVNET_CHAIN_ID);
  client.assertChainId(protocol::TALOXEN_DEVNET_CHAIN_ID);
  try {
    // A different chain ID from the devnet's 84137, so the check has to fail.
    client.assertChainId(84139);
    ADD_FAILURE();
  } catch (const common::UserError& error) {
    EXPECT_STREQ(error.what(), "Taloxen chain ID mismatch: expected 84139, got 84137");
  }
  // One getChainId and two assertChainId calls make three requests: the check asks the node each
  // time and does not reuse an earlier answer.
  EXPECT_EQ(client.requestCount(), 3u);
  EXPECT_EQ(client.getCode(protocol::TALOXEN_HASH_LADDER_ACCOUNT_FACTORY).substr(0, 4), "0xfe");
  // An unknown hash gives a null receipt, not an error.
  EXPECT_TRUE(client.getTransactionReceipt("0x" + std::string(64, 'a')).is_null());
  try {
    client.request("no_such_method");
    ADD_FAILURE();
  } catch (const JsonRpcError& error) {
    // -32601 is the JSON-RPC code for a method that was not found.
    EXPECT_EQ(error.code(), -32601);
    EXPECT_NE(std::string(error.what()), "");
  }
  // A non-JSON-RPC endpoint answers 404: "{method} HTTP {status}".
  options.rpcUrl = devnet->indexerUrl() + "/nowhere";
  try {
    createTaloxenClient(options).getBlockNumber();
    ADD_FAILURE();
  } catch (const common::UserError& error) {
    EXPECT_STREQ(error.what(), "eth_blockNumber HTTP 404");
  }
}

TEST_F(RpcDevnet, FaucetSnapshotAndActivity) {
  Account account = fundedAccount(11);
  // The grant is 10^19 wei, which is 10 TLX at 18 decimals. A plain grant moves funds only and
  // deploys no account.
  EXPECT_EQ(readNativeBalance(account.address, chain()), protocol::BigInt("10000000000000000000"));
  EXPECT_FALSE(readAccountDeployment(account.address, chain()).deployed);

  ChainAccountSnapshot snapshot = readAccountSnapshot(account.address, chain());
  EXPECT_EQ(snapshot.address, account.address);
  EXPECT_EQ(snapshot.chainId, protocol::TALOXEN_DEVNET_CHAIN_ID);
  EXPECT_EQ(snapshot.balanceWei, protocol::BigInt("10000000000000000000"));
  EXPECT_FALSE(snapshot.deployed);
  EXPECT_GT(snapshot.latestBlock, 0);
  EXPECT_EQ(snapshot.code, "0x");
  EXPECT_EQ(snapshot.nativeCurrencySymbol, "TLX");
  // The nested reads below dereference this optional, so the test stops here if it is empty.
  ASSERT_TRUE(snapshot.tlx);
  EXPECT_TRUE(snapshot.tlx->deployment);
  EXPECT_TRUE(snapshot.tlx->readiness);
  EXPECT_TRUE(snapshot.tlx->securityMode);
  // The balance is written as a decimal string because 10^19 is beyond what a JSON number held as
  // a double can represent in general, and beyond a signed 64-bit integer.
  EXPECT_EQ(toJson(snapshot)["balanceWei"], "10000000000000000000");

  // A faucet grant with deployment deploys the smart account.
  Account deployed = fundedAccount(12);
  Json receipt = requestTaloxenDevnetFaucet(
      deployed.address, {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->faucetUrl()},
      FaucetDeployment{deployed.key.publicKey, protocol::TALOXEN_ZERO_HASH, true});
  EXPECT_EQ(receipt["deployed"], true);
  EXPECT_TRUE(readAccountSnapshot(deployed.address, chain()).deployed);
  EXPECT_TRUE(readAccountDeployment(deployed.address, chain()).deployed);

  // The extra slash on the indexer URL must not break the joined path.
  TaloxenAccountActivity activity = readTaloxenAccountActivity(
      account.address, {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->indexerUrl() + "/"});
  EXPECT_EQ(activity.address, account.address);
  EXPECT_FALSE(activity.transactions.empty());

  // Service-layer indexer reads keep the answer; an unknown proof is an HTTP failure.
  ServiceConfig config = serviceConfig(protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->indexerUrl());
  EXPECT_TRUE(readTaloxenFaucetProof(account.address, config).is_object());
  try {
    readTaloxenTransaction("0x" + std::string(64, 'b'), config);
    ADD_FAILURE() << "unknown transaction";
  } catch (const TaloxenSdkError& error) {
    // The service layer maps an HTTP failure to the error code of its service and keeps the status
    // in the details.
    EXPECT_EQ(error.code(), "INDEXER_ERROR");
    EXPECT_EQ(error.details()["status"], 404);
  }

  auto backend =
      createTaloxenWalletBackend({protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl(),
                                  devnet->faucetUrl(), devnet->faucetUrl(), devnet->indexerUrl()});
  // The backend must agree with the free functions when it is given the same endpoints.
  EXPECT_EQ(backend.readAccountSnapshot(account.address).balanceWei, snapshot.balanceWei);
  EXPECT_EQ(backend.readAccountActivity(account.address).address, account.address);
  // The same public key and zero hash went into the faucet deployment above, so the account
  // reported here must have the address derived locally from the key.
  EXPECT_EQ(
      backend.readPQAccount(deployed.key.publicKey, protocol::TALOXEN_ZERO_HASH)["accountAddress"],
      deployed.address);
  EXPECT_THROW(backend.getSmartAccount(), common::UserError);
}

TEST_F(RpcDevnet, FeesFollowTheGasPrice) {
  // Relies on the devnet gas price being no more than 1 gwei at this point, so that the floors
  // apply.
  FeeCaps caps = readTaloxenPQFeeCaps(chain());
  EXPECT_EQ(caps.gasTipCap, GWEI);
  EXPECT_EQ(caps.gasFeeCap, 2 * GWEI);
  devnet->admin("devnet_setGasPrice", Json::array({"0xb2d05e00"}));  // 3 gwei
  // 3 gwei doubled for attempt 1 gives a 6 gwei tip, and twice that is the 12 gwei cap.
  EXPECT_EQ(readTaloxenPQFeeCaps(chain(), 1).gasFeeCap, 12 * GWEI);
  // Entry 2 is the fast level: 9 gwei times the default 1,500,000 gas.
  EXPECT_EQ(estimateTaloxenFeeOptions(chain())[2].maxCostWei,
            protocol::BigInt("13500000000000000"));
  EXPECT_EQ(readServicePQFeeCaps(serviceConfig(protocol::TALOXEN_DEVNET_CHAIN_ID, std::nullopt,
                                               std::nullopt, devnet->rpcUrl()))
                .gasPriceWei,
            3 * GWEI);
  // Back to 1 gwei, since the simulation and bridge tests expect figures based on that price and
  // SetUp does not reset it by name.
  devnet->admin("devnet_setGasPrice", Json::array({"0x3b9aca00"}));
  // A node that is not there: the quiet read falls back to the floors.
  EXPECT_EQ(
      readTaloxenPQFeeCaps({protocol::TALOXEN_DEVNET_CHAIN_ID, "http://127.0.0.1:9/rpc"}).gasFeeCap,
      2 * GWEI);
}

TEST_F(RpcDevnet, SubmitStatusAndWait) {
  Account account = fundedAccount(21);
  std::string raw = signTransfer(account, 0, feeCapsFromGasPrice(std::nullopt));
  // Goes through the relayer first, because the options carry an explicit relayer URL.
  Json receipt = submitTaloxenDevPQRawTransaction(raw, relayer());
  EXPECT_EQ(receipt["ok"], true);
  EXPECT_EQ(receipt["signerMode"], "PQ Native");
  std::string hash = receipt["transactionHash"];
  TaloxenTransactionStatus status = waitForTaloxenTransaction(
      hash, chain(), std::chrono::seconds(20), std::chrono::milliseconds(100));
  EXPECT_EQ(status.state, "success");
  // Both fields are optional and filled in once the transaction is mined.
  ASSERT_TRUE(status.blockNumber && status.gasUsed);
  EXPECT_EQ(readTaloxenTransactionStatus(hash, chain()).state, "success");
  // A hash the node does not know reads as "dropped", so this state does not prove that the
  // transaction was ever sent.
  EXPECT_EQ(readTaloxenTransactionStatus("0x" + std::string(64, 'c'), chain()).state, "dropped");

  // Through the node: pending until mined, then success.
  std::string second = signTransfer(account, 1, feeCapsFromGasPrice(std::nullopt));
  // Nonce 1 is usable because the wait above has seen nonce 0 mined.
  std::string nodeHash = sendRawTaloxenPQTxV1(second, chain());
  // "0x" plus 64 hex digits.
  EXPECT_EQ(nodeHash.size(), 66u);
  EXPECT_EQ(waitForTaloxenTransaction(nodeHash, chain(), std::chrono::seconds(20),
                                      std::chrono::milliseconds(100))
                .state,
            "success");

  // The wait returns the last status at its deadline.
  devnet->admin("devnet_setBlockTime", Json::array({0}));
  // With the block time at 0 no block picks this transaction up, so it stays pending for the whole
  // 300 ms wait. Running out of time is not an error: the caller has to look at the returned
  // state.
  std::string third = signTransfer(account, 2, feeCapsFromGasPrice(std::nullopt));
  std::string pendingHash = sendRawTaloxenPQTxV1(third, chain());
  EXPECT_EQ(waitForTaloxenTransaction(pendingHash, chain(), std::chrono::milliseconds(300),
                                      std::chrono::milliseconds(100))
                .state,
            "pending");
  // Mining has to resume, or later tests that share this devnet would wait on blocks that do not
  // come.
  devnet->admin("devnet_setBlockTime", Json::array({200}));

  // Simulation of a plain transfer: success with fee figures; too much value is
  // reported as insufficient funds.
  TransferSimulation simulation =
      simulateTaloxenTransfer({account.address, "0x00000000000000000000000000000000000a11ce",
                               protocol::BigInt(5), std::nullopt},
                              chain());
  EXPECT_TRUE(simulation.gasPriceWei);
  EXPECT_EQ(simulation.gasPriceWei, GWEI);
  TransferSimulation tooMuch =
      simulateTaloxenTransfer({account.address, "0x00000000000000000000000000000000000a11ce",
                               protocol::BigInt("100000000000000000000"), std::nullopt},
                              chain());
  // 100 TLX are requested from an account that was granted 10.
  EXPECT_TRUE(tooMuch.insufficientFunds);
  // The balance after the transfer is signed and shows the shortfall, here about -90 TLX, instead
  // of stopping at zero.
  EXPECT_LT(tooMuch.senderBalanceAfterWei, 0);
}

TEST_F(RpcDevnet, UnderpricedRetryQuadruplesTheCaps) {
  Account account = fundedAccount(31);
  // Two failures leave the third attempt to succeed. With no text given, the injected refusal
  // counts as underpriced.
  devnet->admin("devnet_failNextSubmissions", Json::array({2}));
  std::vector<FeeCaps> used;
  // Each call signs again with the caps it receives and keeps nonce 0, so the attempts compete for
  // the same slot instead of queuing up as separate transfers.
  std::function<Json(const FeeCaps&, int)> attempt = [&](const FeeCaps& caps, int) {
    // Recorded before the request, so attempts that fail are counted as well.
    used.push_back(caps);
    // The relayer alone, so that each attempt is one submission.
    return relayerRequest(relayer(), "/pq-dev/send-raw",
                          Json{{"rawTransaction", signTransfer(account, 0, caps)}});
  };
  // Without starting caps the helper reads them from the chain, which is why the checks below
  // compare ratios and not fixed amounts.
  Json receipt = submitWithUnderpricedRetry<Json>(attempt, std::nullopt, chain());
  EXPECT_EQ(receipt["ok"], true);
  ASSERT_EQ(used.size(), 3u);
  // The caps double on each retry, so two retries multiply them by 4.
  EXPECT_EQ(used[2].gasTipCap, used[0].gasTipCap * 4);
  EXPECT_EQ(used[2].gasFeeCap, used[0].gasFeeCap * 4);

  // Three underpriced answers: the third is raised unchanged; other errors at once.
  devnet->admin("devnet_failNextSubmissions", Json::array({3}));
  // The lambda keeps appending to the same vector, so it is emptied before each new count.
  used.clear();
  // Given caps are the starting point in place of a chain read: the 3 gwei fee cap is 6 gwei on
  // the second attempt. Nonce 0 is already spent, but the injected failures answer every
  // submission from here on.
  FeeCaps given{2 * GWEI, 3 * GWEI, std::nullopt};
  try {
    submitWithUnderpricedRetry<Json>(attempt, given, chain());
    ADD_FAILURE();
  } catch (const std::exception& error) {
    EXPECT_TRUE(isUnderpricedError(error.what())) << error.what();
  }
  ASSERT_EQ(used.size(), 3u);
  EXPECT_EQ(used[1].gasFeeCap, 6 * GWEI);
  // A custom text makes the refusal something other than underpriced; raising the fee would not
  // help, so there must be exactly one attempt.
  devnet->admin("devnet_failNextSubmissions", Json::array({1, "nonce too low"}));
  used.clear();
  EXPECT_THROW(submitWithUnderpricedRetry<Json>(attempt, given, chain()), std::exception);
  EXPECT_EQ(used.size(), 1u);
}

TEST_F(RpcDevnet, RelayerAndNodeFallback) {
  Account account = fundedAccount(41);
  std::string raw = signTransfer(account, 0, feeCapsFromGasPrice(std::nullopt));

  // Relayer first (explicit relayer URL): a relayer fault falls back to the node.
  devnet->admin("devnet_failService", Json::array({"faucet", 60000}));
  Json receipt = submitTaloxenDevPQRawTransaction(raw, relayer());
  // The node path returns before the transaction is mined, so the receipt says pending and carries
  // block "0" as a placeholder.
  EXPECT_EQ(receipt["status"], "pending");
  EXPECT_EQ(receipt["blockNumber"], "0");

  // Both failing: the relayer's text first, then the node's.
  std::string next = signTransfer(account, 1, feeCapsFromGasPrice(std::nullopt));
  // The faucet fault from above is still active, so the relayer fails by itself and this single
  // failure is left for the node.
  devnet->admin("devnet_failNextSubmissions", Json::array({1, "node says no"}));
  try {
    submitTaloxenDevPQRawTransaction(next, relayer());
    ADD_FAILURE();
  } catch (const common::UserError& error) {
    std::string text = error.what();
    // rfind with position 0 tests for a prefix, since it can only match at the start.
    EXPECT_EQ(text.rfind("Could not submit TaloxenPQTxV1. Relayer failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("; RPC taloxen_sendRawPQTransaction failed: node says no"),
              std::string::npos)
        << text;
  }

  // The main network without a relayer URL tries the node first, then the
  // network's own relayer (here a closed loopback port, so nothing leaves the
  // machine).
  devnet->admin("devnet_clearFaults");
  // Armed after the faults are cleared, so the clearing cannot remove it.
  devnet->admin("devnet_failNextSubmissions", Json::array({1, "node says no"}));
  // This changes the registry for the whole process, not just for this call.
  redirectBuiltInServicesForTesting(protocol::TALOXEN_MAINNET_CHAIN_ID, "http://127.0.0.1:9");
  // The destructor puts the registry back on every way out of the test, including an early return
  // or an exception, so later tests see the built-in main network again.
  struct RestoreRegistry {
    ~RestoreRegistry() { resetChainRegistry(); }
  } restoreRegistry;
  try {
    // The payload was signed for the devnet, but that plays no part here: the node's answer is
    // injected and the relayer port is closed.
    submitTaloxenDevPQRawTransaction(next,
                                     {protocol::TALOXEN_MAINNET_CHAIN_ID, devnet->rpcUrl(), {}});
    ADD_FAILURE();
  } catch (const common::UserError& error) {
    std::string text = error.what();
    EXPECT_EQ(text.rfind("Could not submit TaloxenPQTxV1 on chain 84139. RPC "
                         "taloxen_sendRawPQTransaction failed: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("failed: node says no; relayer fallback failed: "), std::string::npos)
        << text;
  }
  // "zz" is not hex, so the payload is refused as a user error.
  EXPECT_THROW(submitTaloxenDevPQRawTransaction("0x54zz", relayer()), common::UserError);
}

TEST_F(RpcDevnet, StalledServicesTimeOutLikeNetworkFailures) {
  devnet->admin("devnet_stallService", Json::array({"indexer", 3000}));
  // Shorter than the stalls set in this test, so the client gives up before the service answers.
  auto shortWait = HttpOptions::withTimeout(std::chrono::milliseconds(400));
  try {
    serviceRequest(INDEXER_CONTEXT, devnet->indexerUrl() + "/address/0x0", std::nullopt, shortWait);
    ADD_FAILURE();
  } catch (const TaloxenSdkError& error) {
    // A timeout carries the same code as an HTTP failure from the indexer, so callers handle both
    // in one place; the details name the URL.
    EXPECT_EQ(error.code(), "INDEXER_ERROR");
    EXPECT_EQ(std::string(error.what()).rfind("Taloxen indexer request failed at http://", 0), 0u);
    EXPECT_TRUE(error.details().contains("url"));
  }
  devnet->admin("devnet_stallService", Json::array({"faucet", 3000}));
  try {
    relayerRequest(relayer(), "/health", std::nullopt, shortWait);
    ADD_FAILURE();
  } catch (const common::UserError& error) {
    // The relayer path reports a plain user error with the address it tried, followed by the
    // underlying cause.
    EXPECT_EQ(std::string(error.what()).rfind("PQ relayer is unreachable at http://", 0), 0u);
    EXPECT_NE(std::string(error.what()).find(" Detail: "), std::string::npos);
  }
  devnet->admin("devnet_stallService", Json::array({"gateway", 3000}));
  // The same timeout through two calls: the quiet one returns an empty result, while the ordinary
  // one throws the transport error. The gateway service is what answers at the RPC URL.
  EXPECT_FALSE(quietChainRequest(devnet->rpcUrl(), "eth_gasPrice", Json::array(), shortWait));
  EXPECT_THROW(chainRequest(devnet->rpcUrl(), "eth_gasPrice", Json::array(), shortWait),
               HttpTransportError);
}

TEST_F(RpcDevnet, WalletApiOnlyOnTheMainNetwork) {
  auto prices = fetchWalletApiPrices(protocol::TALOXEN_MAINNET_CHAIN_ID, devnet->walletApiUrl());
  ASSERT_TRUE(prices);
  EXPECT_EQ((*prices)["TLX"]["usd"], 1.25);
  // An explicit base URL does not override the chain check, so the devnet gets no prices even from
  // a server that is running.
  EXPECT_FALSE(fetchWalletApiPrices(protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->walletApiUrl()));
  auto simulation = simulateWithWalletApi(
      protocol::TALOXEN_MAINNET_CHAIN_ID,
      {"0x000000000000000000000000000000000000fa11", "0x00000000000000000000000000000000000a11ce",
       protocol::BigInt(1), std::nullopt},
      devnet->walletApiUrl());
  ASSERT_TRUE(simulation);
  EXPECT_TRUE((*simulation)["risk"].is_array());
  // A failing service gives an empty result instead of an exception, so callers cannot tell it
  // from a network without a wallet API.
  devnet->admin("devnet_failService", Json::array({"walletApi", 60000}));
  EXPECT_FALSE(fetchWalletApiPrices(protocol::TALOXEN_MAINNET_CHAIN_ID, devnet->walletApiUrl()));
}

TEST_F(RpcDevnet, BridgeCommandsReadTheChain) {
  bridge::CommandRegistry registry;
  // The registry starts empty; the commands have to be registered before any invoke.
  registerChainServiceCommands(registry);
  Account account = fundedAccount(51);
  Json args = {{"address", account.address}, {"chainId", 84137}, {"rpcUrl", devnet->rpcUrl()}};
  Json snapshot = registry.invoke("read_account_snapshot", args);
  // Balances cross the bridge as decimal strings, which keeps every digit of a wei amount.
  EXPECT_EQ(snapshot["balanceWei"], "10000000000000000000");
  EXPECT_EQ(snapshot["deployed"], false);
  EXPECT_EQ(registry.invoke("read_native_balance", args), "10000000000000000000");
  // Only the RPC URL is passed; the chain ID may be left out for this command.
  Json fees = registry.invoke("estimate_fee_options", {{"rpcUrl", devnet->rpcUrl()}});
  EXPECT_EQ(fees[1]["level"], "normal");
  // Entry 1 is the normal level. At a gas price of 1 gwei its cap is 2 gwei, and times 1,500,000
  // gas that is 3000000000000000 wei.
  EXPECT_EQ(fees[1]["maxCostWei"], "3000000000000000");
  EXPECT_EQ(registry.invoke("is_hash_ladder_active", {{"rpcUrl", devnet->rpcUrl()}})["active"],
            true);
  // The address is required, and its absence is reported as an argument error.
  EXPECT_THROW(registry.invoke("read_account_snapshot", Json::object()), bridge::ArgumentError);
}

}  // namespace
}  // namespace taloxen::chain
