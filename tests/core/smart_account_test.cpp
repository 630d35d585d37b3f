// Smart accounts against the taloxen-devnet program over loopback HTTP:
// deployment by the faucet and by the account itself, direct calls and the
// binding refusal, authorised transfers with the underpriced retry, rotation
// and the policy-version rules, device keys through the service-layer sender,
// a custom chain on the service layer, and a node without the account-control
// methods.
#include "core/chain/smart_account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>

#include "core/chain/network_registry.h"
#include "core/custody/profile_smart_account.h"
#include "core/protocol/addresses.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "tests/core/local_http_server.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::chain {
namespace {

using common::Json;
using custody::sendTaloxenDevnetWalletPQTransfer;
using custody::taloxenDevnetPQNativeGasKey;
using custody::WalletPQTransferResult;
using custody::WalletTransferCall;

const protocol::BigInt GWEI = protocol::BigInt(1000000000);
const char* const BOB = "0x00000000000000000000000000000000000b0b00";

protocol::MLDSA65KeyPair keyOf(std::uint8_t seedByte) {
  common::Bytes seed(32, seedByte);
  return protocol::generateMLDSA65KeyPair(protocol::BytesOrHex(common::ByteView(seed)));
}

template <typename Error = common::UserError, typename F>
std::string failureOf(F&& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return "(no failure)";
}

// ---- Pure rules --------------------------------------------------------------

TEST(SmartAccountRules, DirectCallGas) {
  struct Case {
    std::optional<protocol::BigInt> estimate;
    protocol::BigInt gas;
  } cases[] = {
      {protocol::BigInt(50000), protocol::BigInt(65000)},      // x 13 / 10
      {protocol::BigInt(40000), protocol::BigInt(60000)},      // floor
      {std::nullopt, protocol::BigInt(1500000)},               // no estimate
      {protocol::BigInt(0), protocol::BigInt(1500000)},        // zero estimate
      {protocol::BigInt(100001), protocol::BigInt(130001)},    // integer division
      {protocol::BigInt(46153), protocol::BigInt(60000)},      // 59,998 is below the floor
      {protocol::BigInt(2000000), protocol::BigInt(2600000)},  // no ceiling
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directCallGasLimit(c.estimate), c.gas)
        << (c.estimate ? c.estimate->str() : std::string("none"));
  }
}

TEST(SmartAccountRules, AccountRecordKeepsFieldOrder) {
  Json relayer = Json::parse(R"({"ok":true,"chainId":84137,"accountAddress":"0xA","deployed":false,
    "nonce":"0","balanceWei":"5","balanceTlx":"0","publicKey":"0x01","publicKeyCommitment":"0x02",
    "nativeTransactionNonce":3,"signerMode":"PQ Native","rawTransactionType":"TaloxenPQTxV1",
    "latestBlock":"9","salt":"0x00","policyVersion":0,"controlKeyCommitment":"0x00",
    "keyIsCurrent":false})");
  PQAccountRecord record = pqAccountRecordFromJson(relayer);
  EXPECT_EQ(record.nativeTransactionNonce, "3");
  EXPECT_EQ(record.policyVersion, "0");
  EXPECT_FALSE(record.keyIsCurrent);
  EXPECT_FALSE(record.smartAccountNonce);
  std::vector<std::string> keys;
  common::OrderedJson json = toJson(record);
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "ok", "chainId", "accountAddress", "deployed", "nonce", "balanceWei",
                      "balanceTlx", "publicKey", "publicKeyCommitment", "nativeTransactionNonce",
                      "signerMode", "rawTransactionType", "latestBlock", "salt", "policyVersion",
                      "controlKeyCommitment", "keyIsCurrent"}));
  record.smartAccountNonce = "4";
  EXPECT_EQ(
      toJson(record).dump().find("\"smartAccountNonce\":\"4\",\"signerMode\"") != std::string::npos,
      true);
}

TEST(SmartAccountRules, HashLadderProfileCannotSignWithMlDsa) {
  custody::WalletProfile profile;
  profile.keyType = custody::KEY_TYPE_HASH_LADDER;
  profile.hashLadder = custody::HashLadderProfile{};
  profile.accountAddress = "0x00000000000000000000000000000000000000aa";
  EXPECT_EQ(failureOf([&] { taloxenDevnetPQNativeGasKey(profile); }),
            "This account uses a hash-based key; it cannot sign with an ML-DSA key.");
  // Refused before any request (the endpoints below do not exist).
  SmartAccountEndpoints nowhere{protocol::TALOXEN_DEVNET_CHAIN_ID, "http://127.0.0.1:9/rpc",
                                "http://127.0.0.1:9", "http://127.0.0.1:9"};
  EXPECT_EQ(failureOf([&] { sendTaloxenDevnetWalletPQTransfer(profile, nowhere); }),
            "This account uses a hash-based key; it cannot sign with an ML-DSA key.");
}

// ---- A node without the account-control methods, and the refusal rules -----------

TEST(SmartAccountPolicy, ResolutionOnAHandWrittenNode) {
  test_support::LocalHttpServer node;
  protocol::MLDSA65KeyPair key = keyOf(90);
  std::string commitment = protocol::controlCommitment(key.publicKey);
  std::string account = protocol::deriveTaloxenPQAccountAddress(key.publicKey);
  std::atomic<int> deviceReads{0};
  Json control = Json::object();
  Json device = Json::object();
  std::string controlError;
  node.serveRpc("/rpc", [&](const std::string& method, const Json&) -> std::pair<int, std::string> {
    if (method == "taloxen_getAccountControl") {
      if (!controlError.empty()) {
        return {200, Json{{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"error", {{"code", -32601}, {"message", controlError}}}}
                         .dump()};
      }
      return {200, test_support::LocalHttpServer::result(control)};
    }
    if (method == "taloxen_getDeviceKey") {
      ++deviceReads;
      return {200, test_support::LocalHttpServer::result(device)};
    }
    return {200, test_support::LocalHttpServer::result(nullptr)};
  });
  ChainOptions options{protocol::TALOXEN_DEVNET_CHAIN_ID, node.url("/rpc")};
  PolicyVersionInput input{account, key.publicKey};
  TaloxenClientOptions clientOptions;
  clientOptions.rpcUrl = node.url("/rpc");
  TaloxenClient client(clientOptions);
  const std::string rotated = "signing key is not the current control key of " + account +
                              "; it was rotated out (policy version 3)";
  const std::string revoked =
      "signing key is a revoked device key of " + account + " (policy version 4)";

  struct Case {
    const char* name;
    Json control;
    Json device;
    std::string failure;  // empty: resolves
    std::uint64_t version;
    int deviceReads;
  } cases[] = {
      {"undeployed", {{"deployed", false}, {"exists", true}, {"policyVersion", 5}}, {}, "", 0, 0},
      {"unknown", {{"deployed", true}, {"exists", false}}, {}, "", 0, 0},
      {"control key (case ignored)",
       {{"deployed", true},
        {"exists", true},
        {"commitment", "0x" +
                           [&] {
                             std::string upper = commitment.substr(2);
                             for (auto& c : upper)
                               c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                             return upper;
                           }()},
        {"policyVersion", 2}},
       {},
       "",
       2,
       0},
      {"active device key",
       {{"deployed", true},
        {"exists", true},
        {"commitment", protocol::TALOXEN_ZERO_HASH},
        {"policyVersion", 4}},
       {{"exists", true}, {"active", true}, {"enrolledVersion", 3}, {"policyVersion", 4}},
       "",
       4,
       1},
      {"revoked device key",
       {{"deployed", true},
        {"exists", true},
        {"commitment", protocol::TALOXEN_ZERO_HASH},
        {"policyVersion", 4}},
       {{"exists", true}, {"active", false}, {"enrolledVersion", 3}, {"policyVersion", 4}},
       revoked,
       4,
       1},
      {"rotated out",
       {{"deployed", true},
        {"exists", true},
        {"commitment", protocol::TALOXEN_ZERO_HASH},
        {"policyVersion", "0x3"}},
       {{"exists", false}, {"active", false}},
       rotated,
       3,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control = c.control;
    device = c.device;
    deviceReads = 0;
    if (c.failure.empty()) {
      EXPECT_EQ(readTaloxenPQPolicyVersion(input, options), c.version);
      EXPECT_EQ(resolveServicePolicyVersion(client, account, key.publicKey), c.version);
    } else {
      EXPECT_EQ(failureOf([&] { readTaloxenPQPolicyVersion(input, options); }), c.failure);
      try {
        resolveServicePolicyVersion(client, account, key.publicKey);
        ADD_FAILURE() << "service resolution accepted the key";
      } catch (const TaloxenSdkError& error) {
        EXPECT_EQ(error.code(), "VALIDATION_ERROR");
        EXPECT_EQ(error.what(), c.failure);
        EXPECT_EQ(error.details(),
                  (Json{{"accountAddress", account}, {"policyVersion", c.version}}));
      }
    }
    EXPECT_EQ(deviceReads, 2 * c.deviceReads);
  }

  // A node that lacks the methods has no policy versions; other errors pass.
  for (const char* message : {"Method not found", "the method does not exist/is not available",
                              "NOT AVAILABLE here", "error -32601"}) {
    controlError = message;
    EXPECT_EQ(readTaloxenPQPolicyVersion(input, options), 0u) << message;
  }
  controlError = "state unavailable";
  EXPECT_EQ(failureOf([&] { readTaloxenPQPolicyVersion(input, options); }), "state unavailable");
  // The service layer counts a failed control read as not deployed.
  EXPECT_EQ(resolveServicePolicyVersion(client, account, key.publicKey), 0u);
}

// ---- Devnet -----------------------------------------------------------------------

class SmartAccountDevnet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Blocks only on demand: the relayer and faucet mine before they answer.
    devnet.start({"--block-time", "0"});
  }
  static void TearDownTestSuite() { devnet.stop(); }
  void SetUp() override {
    TALOXEN_REQUIRE_DEVNET(devnet);
    devnet->admin("devnet_clearFaults");
  }

  SmartAccountEndpoints endpoints() const {
    return {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl(), devnet->faucetUrl(),
            devnet->faucetUrl()};
  }
  ChainOptions chain() const { return {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl()}; }
  ServiceConfig service() const {
    ServiceConfig config;
    config.chainId = protocol::TALOXEN_DEVNET_CHAIN_ID;
    config.rpcUrl = devnet->rpcUrl();
    config.faucetUrl = devnet->faucetUrl();
    config.pqRelayerUrl = devnet->faucetUrl();
    return config;
  }

  static custody::WalletProfile profileOf(const protocol::MLDSA65KeyPair& key) {
    custody::WalletProfile profile;
    profile.chainId = protocol::TALOXEN_DEVNET_CHAIN_ID;
    profile.currentKey = custody::ProfileKey{key.publicKey, key.privateKey};
    profile.deploymentPublicKey = key.publicKey;
    profile.deploymentSalt = protocol::TALOXEN_ZERO_HASH;
    profile.accountAddress = protocol::deriveTaloxenPQAccountAddress(key.publicKey);
    return profile;
  }

  std::string deployed(const protocol::MLDSA65KeyPair& key) {
    PQAccountDeployment deployment =
        deployTaloxenDevPQAccount({key.publicKey, protocol::TALOXEN_ZERO_HASH}, endpoints());
    EXPECT_TRUE(deployment.deployed);
    return deployment.accountAddress;
  }

  protocol::BigInt balanceOf(const std::string& address) {
    return readNativeBalance(address, chain());
  }

  // An authorised transfer signed (inside and outside) by `key`.
  PQTransferReceipt authorisedTransfer(const std::string& account,
                                       const protocol::MLDSA65KeyPair& key,
                                       const protocol::BigInt& value,
                                       const std::optional<FeeCaps>& fee = std::nullopt) {
    TransferAuthorization authorization =
        readTaloxenDevPQTransferAuthorization({account, BOB, value, std::nullopt}, chain());
    PQTransferInput transfer;
    transfer.accountAddress = account;
    transfer.target = BOB;
    transfer.valueWei = value;
    transfer.publicKey = key.publicKey;
    transfer.privateKey = key.privateKey;
    transfer.fee = fee;
    transfer.nonce = authorization.nonce;
    transfer.signature = protocol::signTaloxenPQAccountAuthorization(
        std::string_view(authorization.message), common::view(key.privateKey));
    return sendTaloxenDevPQTransfer(transfer, endpoints());
  }

  static inline testing::SuiteDevnet devnet;
};

TEST_F(SmartAccountDevnet, FaucetDeploymentThenNothingMore) {
  protocol::MLDSA65KeyPair key = keyOf(1);
  std::string address = protocol::deriveTaloxenPQAccountAddress(key.publicKey);
  PQAccountRecord before =
      readTaloxenDevPQAccountRecord({key.publicKey, protocol::TALOXEN_ZERO_HASH}, endpoints());
  EXPECT_EQ(before.accountAddress, address);
  EXPECT_FALSE(before.deployed);
  EXPECT_EQ(before.policyVersion, "0");

  PQAccountDeployment deployment =
      deployTaloxenDevPQAccount({key.publicKey, protocol::TALOXEN_ZERO_HASH}, endpoints());
  EXPECT_EQ(deployment.accountAddress, address);
  EXPECT_TRUE(deployment.deployed);
  ASSERT_TRUE(deployment.transactionHash);
  ASSERT_TRUE(deployment.faucetTransactionHash);
  EXPECT_NE(*deployment.transactionHash, *deployment.faucetTransactionHash);
  EXPECT_TRUE(deployment.deploymentBlockNumber);
  protocol::BigInt funded = balanceOf(address);
  EXPECT_GT(funded, 0);
  // The grant is reported, so the wallet can say the deployment also funded it.
  ASSERT_TRUE(deployment.faucetAmountWei);
  EXPECT_EQ(protocol::BigInt(*deployment.faucetAmountWei), funded);

  // Already deployed: no faucet request (the balance stays as it was).
  // (Through the facade this time: the same operation on its endpoints.)
  TaloxenWalletBackend backend = createTaloxenWalletBackend({protocol::TALOXEN_DEVNET_CHAIN_ID,
                                                             devnet->rpcUrl(),
                                                             devnet->faucetUrl(),
                                                             devnet->faucetUrl(),
                                                             {}});
  PQAccountDeployment again = backend.deployPQAccount({key.publicKey, protocol::TALOXEN_ZERO_HASH});
  EXPECT_TRUE(again.deployed);
  EXPECT_FALSE(again.transactionHash);
  EXPECT_FALSE(again.faucetTransactionHash);
  EXPECT_EQ(toJson(again).dump(), (Json{{"accountAddress", address}, {"deployed", true}}.dump()));
  EXPECT_EQ(balanceOf(address), funded);

  PQAccountRecord after =
      readTaloxenDevPQAccountRecord({key.publicKey, protocol::TALOXEN_ZERO_HASH}, endpoints());
  EXPECT_TRUE(after.deployed);
  EXPECT_EQ(after.smartAccountNonce, "0");
  EXPECT_TRUE(after.keyIsCurrent);
  // The service layer computes the same record from the chain.
  PQAccountRecord local =
      readTaloxenLocalPQAccount({key.publicKey, protocol::TALOXEN_ZERO_HASH}, service());
  EXPECT_EQ(toJson(local).dump(), toJson(after).dump());
}

TEST_F(SmartAccountDevnet, SelfDeploymentFromTheAccount) {
  protocol::MLDSA65KeyPair key = keyOf(2);
  std::string salt = "0x" + std::string(62, '0') + "2a";
  std::string address = protocol::deriveTaloxenPQAccountAddress(key.publicKey, salt);
  requestTaloxenDevnetFaucet(address, {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->faucetUrl()});
  PQAccountDeployment deployment =
      deployTaloxenPQAccountFromAccount({key.publicKey, key.privateKey, salt}, endpoints());
  EXPECT_EQ(deployment.accountAddress, address);
  EXPECT_TRUE(deployment.deployed);
  ASSERT_TRUE(deployment.transactionHash);
  EXPECT_EQ(deployment.transactionHash->size(), 66u);
  ASSERT_TRUE(deployment.deploymentBlockNumber);
  EXPECT_NE(*deployment.deploymentBlockNumber, "0");
  EXPECT_TRUE(readAccountDeployment(address, chain()).deployed);
  EXPECT_TRUE(readTaloxenDevPQAccountRecord({key.publicKey, salt}, endpoints()).deployed);
}

TEST_F(SmartAccountDevnet, WalletTransferDirectWhileUndeployedThenAuthorised) {
  protocol::MLDSA65KeyPair key = keyOf(3);
  custody::WalletProfile profile = profileOf(key);
  requestTaloxenDevnetFaucet(profile.accountAddress,
                             {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->faucetUrl()});
  protocol::BigInt bobBefore = balanceOf(BOB);

  WalletTransferCall call;
  call.target = BOB;
  call.valueWei = protocol::BigInt(1234);
  WalletPQTransferResult direct = sendTaloxenDevnetWalletPQTransfer(profile, endpoints(), call);
  EXPECT_FALSE(direct.pqAccount.deployed);
  EXPECT_EQ(direct.signature, "0x");
  EXPECT_EQ(direct.authorization.nonce, "0");
  EXPECT_EQ(direct.authorization.message, "0x");
  EXPECT_EQ(direct.receipt.status, "success");
  EXPECT_EQ(direct.receipt.nonce, "0");
  EXPECT_EQ(direct.receipt.nativeTransactionNonce, "0");
  EXPECT_EQ(direct.receipt.target, protocol::toChecksumAddress(BOB));
  EXPECT_EQ(direct.receipt.valueWei, "1234");
  // The estimate rule, not the default limit: a plain transfer estimates far below it.
  EXPECT_LT(protocol::BigInt(direct.receipt.gas), protocol::BigInt(DEFAULT_PQ_GAS_LIMIT));
  EXPECT_GE(protocol::BigInt(direct.receipt.gas), protocol::BigInt(DIRECT_CALL_MIN_GAS));
  EXPECT_EQ(balanceOf(BOB), bobBefore + 1234);

  deployed(key);
  WalletPQTransferResult first = sendTaloxenDevnetWalletPQTransfer(profile, endpoints(), call);
  EXPECT_TRUE(first.pqAccount.deployed);
  EXPECT_NE(first.signature, "0x");
  EXPECT_EQ(first.authorization.nonce, "0");
  EXPECT_TRUE(protocol::verifyMLDSA65(
      std::string_view(first.signature), std::string_view(first.authorization.message),
      std::string_view(key.publicKey), {protocol::TALOXEN_PQ_ACCOUNT_DOMAIN}));
  EXPECT_EQ(first.receipt.status, "success");
  EXPECT_EQ(first.receipt.nonce, "0");
  EXPECT_EQ(first.receipt.gas, std::to_string(DEFAULT_PQ_GAS_LIMIT));
  WalletPQTransferResult second = sendTaloxenDevnetWalletPQTransfer(profile, endpoints(), call);
  EXPECT_EQ(second.authorization.nonce, "1");
  EXPECT_EQ(second.receipt.nonce, "1");
  EXPECT_EQ(balanceOf(BOB), bobBefore + 3 * 1234);
  auto json = toJson(second);
  EXPECT_EQ(json["receipt"]["nativeTransactionNonce"], second.receipt.nativeTransactionNonce);

  // More than the balance: refused before anything is signed.
  protocol::BigInt balance = balanceOf(profile.accountAddress);
  call.valueWei = balance + 1;
  EXPECT_EQ(failureOf([&] { sendTaloxenDevnetWalletPQTransfer(profile, endpoints(), call); }),
            "Insufficient TLX balance. Need " + protocol::BigInt(balance + 1).str() +
                " wei, have " + balance.str() + " wei.");
}

TEST_F(SmartAccountDevnet, DirectCallRefusesAKeyThatDoesNotDeriveTheAccount) {
  protocol::MLDSA65KeyPair owner = keyOf(4);
  protocol::MLDSA65KeyPair other = keyOf(5);
  std::string account = protocol::deriveTaloxenPQAccountAddress(owner.publicKey);
  std::string bound = protocol::deriveTaloxenPQAccountAddress(other.publicKey);
  requestTaloxenDevnetFaucet(account, {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->faucetUrl()});
  PQDirectCallInput call;
  call.accountAddress = account;
  call.target = BOB;
  call.valueWei = protocol::BigInt(1);
  call.publicKey = other.publicKey;
  call.privateKey = other.privateKey;
  EXPECT_EQ(failureOf([&] { sendTaloxenPQDirectCall(call, endpoints()); }),
            "The signing key derives " + bound + ", not " + account +
                "; a rotated account must be deployed to spend.");
  EXPECT_EQ(devnet->admin("devnet_pendingTransactions"), Json::array());
  EXPECT_EQ(createChainClient(chain()).getTransactionCount(account, "pending"), 0);
}

TEST_F(SmartAccountDevnet, AuthorisedTransferUnderpricedRetryDoublesCallerCaps) {
  protocol::MLDSA65KeyPair key = keyOf(6);
  std::string account = deployed(key);
  // Each attempt tries the relayer and then the node: four refusals are two attempts.
  devnet->admin("devnet_failNextSubmissions",
                Json::array({4, "replacement transaction underpriced"}));
  PQTransferReceipt receipt = authorisedTransfer(account, key, 77, FeeCaps{GWEI, 2 * GWEI, {}});
  EXPECT_EQ(receipt.status, "success");
  EXPECT_EQ(receipt.gasTipCap, protocol::BigInt(4 * GWEI).str());
  EXPECT_EQ(receipt.gasFeeCap, protocol::BigInt(8 * GWEI).str());

  // A third underpriced attempt is raised.
  devnet->admin("devnet_failNextSubmissions", Json::array({6, "transaction underpriced"}));
  std::string failure = failureOf([&] {
    authorisedTransfer(account, key, 77, FeeCaps{GWEI, 2 * GWEI, {}});
  });
  EXPECT_TRUE(isUnderpricedError(failure)) << failure;
  devnet->admin("devnet_clearFaults");
  EXPECT_EQ(authorisedTransfer(account, key, 77).nonce, "1");
}

TEST_F(SmartAccountDevnet, RotationThenPolicyVersionRules) {
  protocol::MLDSA65KeyPair oldKey = keyOf(7);
  protocol::MLDSA65KeyPair newKey = keyOf(8);
  std::string account = deployed(oldKey);
  EXPECT_EQ(readTaloxenPQPolicyVersion({account, oldKey.publicKey}, chain()), 0u);
  authorisedTransfer(account, oldKey, 5);  // account nonce 0 -> 1

  RotateAuthorization authorization =
      readTaloxenDevPQRotateAuthorization({account, newKey.publicKey}, chain());
  EXPECT_EQ(authorization.nonce, "1");
  PQKeyRotationInput rotation;
  rotation.accountAddress = account;
  rotation.newPublicKey = newKey.publicKey;
  rotation.nonce = authorization.nonce;
  rotation.signature = protocol::signTaloxenPQAccountAuthorization(
      std::string_view(authorization.message), common::view(oldKey.privateKey));
  rotation.publicKey = oldKey.publicKey;
  rotation.privateKey = oldKey.privateKey;
  PQRotationReceipt receipt = rotateTaloxenPQKey(rotation, endpoints());
  EXPECT_EQ(receipt.status, "success");
  EXPECT_EQ(receipt.nonce, "1");
  EXPECT_EQ(receipt.newPublicKeyCommitment, protocol::controlCommitment(newKey.publicKey));
  EXPECT_EQ(receipt.newPublicKeyCommitment, protocol::keccak256(newKey.publicKey));

  // The old key is rotated out, and refused before anything is signed.
  const std::string rotatedOut = "signing key is not the current control key of " + account +
                                 "; it was rotated out (policy version 1)";
  EXPECT_EQ(failureOf([&] {
              readTaloxenPQPolicyVersion({account, oldKey.publicKey}, chain());
            }),
            rotatedOut);
  EXPECT_EQ(failureOf([&] { authorisedTransfer(account, oldKey, 5); }), rotatedOut);
  EXPECT_EQ(devnet->admin("devnet_pendingTransactions"), Json::array());
  try {
    resolveServicePolicyVersion(createServiceClient(service()), account, oldKey.publicKey);
    ADD_FAILURE();
  } catch (const TaloxenSdkError& error) {
    EXPECT_EQ(error.code(), "VALIDATION_ERROR");
    EXPECT_EQ(error.what(), rotatedOut);
    EXPECT_EQ(error.details()["policyVersion"], 1);
  }

  // The new key signs under version 1, naming the account explicitly.
  EXPECT_EQ(readTaloxenPQPolicyVersion({account, newKey.publicKey}, chain()), 1u);
  PQTransferReceipt transfer = authorisedTransfer(account, newKey, 6);
  EXPECT_EQ(transfer.status, "success");
  EXPECT_EQ(transfer.nonce, "2");
  PQAccountRecord record =
      readTaloxenDevPQAccountRecord({oldKey.publicKey, protocol::TALOXEN_ZERO_HASH}, endpoints());
  EXPECT_FALSE(record.keyIsCurrent);
  EXPECT_EQ(record.policyVersion, "1");
  EXPECT_EQ(record.controlKeyCommitment, protocol::controlCommitment(newKey.publicKey));

  // A rotated account does not derive from its new key, so it cannot spend directly.
  PQDirectCallInput direct;
  direct.accountAddress = account;
  direct.target = BOB;
  direct.publicKey = newKey.publicKey;
  direct.privateKey = newKey.privateKey;
  EXPECT_EQ(failureOf([&] { sendTaloxenPQDirectCall(direct, endpoints()); }),
            "The signing key derives " + protocol::deriveTaloxenPQAccountAddress(newKey.publicKey) +
                ", not " + account + "; a rotated account must be deployed to spend.");
}

TEST_F(SmartAccountDevnet, ServiceNativeCallsForDeviceKeys) {
  protocol::MLDSA65KeyPair control = keyOf(9);
  protocol::MLDSA65KeyPair device = keyOf(10);
  std::string deviceCommitment = protocol::controlCommitment(device.publicKey);
  PQAccountDeployment deployment =
      deployTaloxenAccount({control.publicKey, protocol::TALOXEN_ZERO_HASH}, service());
  ASSERT_TRUE(deployment.deployed);
  std::string account = deployment.accountAddress;
  TaloxenClient client = createServiceClient(service());

  // Enrol: the control key authorises, and signs the outer transaction.
  auto enrollment = readAccountAuthorizationMessage(
      client, account, SMART_ACCOUNT_ENROLL_MESSAGE_ABI,
      {protocol::AbiValue::bytesValue(protocol::hexToBytes(device.publicKey)),
       protocol::AbiValue::list({}),
       protocol::AbiValue::integerValue(protocol::AbiInteger(1000000)),
       protocol::AbiValue::integerValue(0), protocol::AbiValue::integerValue(0)});
  EXPECT_EQ(enrollment.nonce, 0);
  ServiceNativeCallInput enrol;
  enrol.accountAddress = account;
  enrol.data = encodeSmartAccountCall(
      SMART_ACCOUNT_ENROLL_DEVICE_KEY_ABI,
      {protocol::AbiValue::bytesValue(protocol::hexToBytes(device.publicKey)),
       protocol::AbiValue::list({}),
       protocol::AbiValue::integerValue(protocol::AbiInteger(1000000)),
       protocol::AbiValue::integerValue(0), protocol::AbiValue::integerValue(0),
       protocol::AbiValue::integerValue(protocol::AbiInteger(enrollment.nonce)),
       protocol::AbiValue::bytesValue(
           protocol::hexToBytes(protocol::signTaloxenPQAccountAuthorization(
               std::string_view(enrollment.message), common::view(control.privateKey))))});
  enrol.publicKey = control.publicKey;
  enrol.privateKey = control.privateKey;
  ServiceNativeCallResult enrolled = sendServiceNativeCall(enrol, service());
  EXPECT_EQ(enrolled.policyVersion, 0u);
  EXPECT_EQ(enrolled.receipt["status"], "success");
  std::vector<std::string> leading;
  for (const auto& [key, value] : enrolled.receipt.items()) {
    if (leading.size() < 3) leading.push_back(key);
  }
  EXPECT_EQ(leading, (std::vector<std::string>{"ok", "chainId", "transactionHash"}));

  // The device key spends through executeNative under the raised version.
  protocol::BigInt bobBefore = balanceOf(BOB);
  NativeCallInput spend;
  spend.accountAddress = account;
  spend.target = BOB;
  spend.valueWei = protocol::BigInt(500);
  spend.publicKey = device.publicKey;
  spend.privateKey = device.privateKey;
  common::OrderedJson sent = sendTaloxenDeviceCall(spend, service());
  EXPECT_EQ(sent["status"], "success");
  EXPECT_EQ(sent["policyVersion"], "1");
  EXPECT_EQ(sent["signerCommitment"], deviceCommitment);
  EXPECT_EQ(sent["target"], protocol::toChecksumAddress(BOB));
  EXPECT_EQ(sent["valueWei"], "500");
  EXPECT_EQ(sent["data"], "0x");
  EXPECT_EQ(balanceOf(BOB), bobBefore + 500);

  // Revoke, then the device key is refused by name before signing.
  auto revocation = readAccountAuthorizationMessage(
      client, account, SMART_ACCOUNT_REVOKE_MESSAGE_ABI,
      {protocol::AbiValue::bytesValue(protocol::hexToBytes(deviceCommitment))});
  EXPECT_EQ(revocation.nonce, 1);
  ServiceNativeCallInput revoke;
  revoke.accountAddress = account;
  revoke.data = encodeSmartAccountCall(
      SMART_ACCOUNT_REVOKE_DEVICE_KEY_ABI,
      {protocol::AbiValue::bytesValue(protocol::hexToBytes(deviceCommitment)),
       protocol::AbiValue::integerValue(protocol::AbiInteger(revocation.nonce)),
       protocol::AbiValue::bytesValue(
           protocol::hexToBytes(protocol::signTaloxenPQAccountAuthorization(
               std::string_view(revocation.message), common::view(control.privateKey))))});
  revoke.publicKey = control.publicKey;
  revoke.privateKey = control.privateKey;
  EXPECT_EQ(sendServiceNativeCall(revoke, service()).policyVersion, 1u);

  const std::string revoked =
      "signing key is a revoked device key of " + account + " (policy version 1)";
  try {
    sendTaloxenNativeCall(spend, service());
    ADD_FAILURE();
  } catch (const TaloxenSdkError& error) {
    EXPECT_EQ(error.code(), "VALIDATION_ERROR");
    EXPECT_EQ(error.what(), revoked);
    EXPECT_EQ(error.details(), (Json{{"accountAddress", account}, {"policyVersion", 1}}));
  }
  EXPECT_EQ(failureOf([&] {
              readTaloxenPQPolicyVersion({account, device.publicKey}, chain());
            }),
            revoked);
  EXPECT_EQ(devnet->admin("devnet_pendingTransactions"), Json::array());
}

// ---- A custom Taloxen chain on the service layer --------------------------------------

TEST(SmartAccountCustomChain, ServiceLayerSignsWithTheCustomChainId) {
  constexpr protocol::ChainId CUSTOM = 99991;
  testing::SuiteDevnet devnet;
  devnet.start({"--block-time", "0", "--chain-id", std::to_string(CUSTOM)});
  TALOXEN_REQUIRE_DEVNET(devnet);
  CustomNetworkInput network;
  network.chainId = CUSTOM;
  network.name = "Local Taloxen";
  network.rpcUrl = devnet->rpcUrl();
  network.faucetUrl = devnet->faucetUrl();
  network.pqRelayerUrl = devnet->faucetUrl();
  network.taloxen = true;
  registerChain(network);
  struct Unregister {
    ~Unregister() { unregisterChain(99991); }
  } unregister;

  // Only the chain id: every endpoint comes from the registered network.
  ServiceConfig config;
  config.chainId = CUSTOM;
  EXPECT_EQ(createServiceClient(config).network().chainId, CUSTOM);
  EXPECT_EQ(serviceRpcUrl(config), devnet->rpcUrl());

  protocol::MLDSA65KeyPair key = keyOf(11);
  PQAccountDeployment deployment =
      deployTaloxenAccount({key.publicKey, protocol::TALOXEN_ZERO_HASH}, config);
  ASSERT_TRUE(deployment.deployed);
  PQAccountRecord record =
      readTaloxenLocalPQAccount({key.publicKey, protocol::TALOXEN_ZERO_HASH}, config);
  EXPECT_EQ(record.chainId, CUSTOM);
  EXPECT_TRUE(record.deployed);

  // The devnet refuses any other chain id, so acceptance proves the signature's.
  NativeCallInput call;
  call.accountAddress = deployment.accountAddress;
  call.target = BOB;
  call.valueWei = protocol::BigInt(9);
  call.publicKey = key.publicKey;
  call.privateKey = key.privateKey;
  common::OrderedJson sent = sendTaloxenNativeCall(call, config);
  EXPECT_EQ(sent["status"], "success");
  EXPECT_EQ(sent["chainId"], CUSTOM);
  EXPECT_EQ(readNativeBalance(BOB, {CUSTOM, devnet->rpcUrl()}), 9);
}

}  // namespace
}  // namespace taloxen::chain
