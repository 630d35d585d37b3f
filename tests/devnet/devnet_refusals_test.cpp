// Admission and execution refusals of the devnet, one row per forged,
// replayed or out-of-scope transaction, against a devnet in this process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devnet/devnet.h"
#include "tests/devnet/devnet_support.h"

namespace taloxen::devnet {
namespace {

using namespace testing;

const char* kExecuteMessage =
    "function executeMessage(uint256 expectedNonce,address target,uint256 value,bytes data) view "
    "returns (bytes)";
const char* kExecutePQ =
    "function executePQ(address target,uint256 value,bytes data,uint256 expectedNonce,bytes "
    "signature) returns (bytes)";
const char* kRotateMessage =
    "function rotateMessage(uint256 expectedNonce,bytes newPQPublicKey) view returns (bytes)";
const char* kRotatePQKey =
    "function rotatePQKey(bytes newPQPublicKey,uint256 expectedNonce,bytes signature)";
const char* kEnrollMessage =
    "function enrollMessage(uint256 expectedNonce,bytes devicePublicKey,address[] targets,uint128 "
    "valueLimit,uint64 window,uint64 expiry) view returns (bytes)";
const char* kEnrollDeviceKey =
    "function enrollDeviceKey(bytes devicePublicKey,address[] targets,uint128 valueLimit,uint64 "
    "window,uint64 expiry,uint256 expectedNonce,bytes signature)";
const char* kRevokeMessage =
    "function revokeMessage(uint256 expectedNonce,bytes32 commitment) view returns (bytes)";
const char* kRevokeDeviceKey =
    "function revokeDeviceKey(bytes32 commitment,uint256 expectedNonce,bytes signature)";
const char* kExecuteNative =
    "function executeNative(address target,uint256 value,bytes data) returns (bytes)";

const std::string kDead = "0x000000000000000000000000000000000000dead";
const std::string kBeef = "0x000000000000000000000000000000000000beef";
const BigInt kTlx("1000000000000000000");

class Chain {
 public:
  Chain() {
    Config c;
    c.blockTimeMs = 0;
    c.log = [lines = logLines](const std::string& line) { lines->push_back(line); };
    c.explorerBase = "http://127.0.0.1:1";
    net = std::make_unique<Devnet>(c);
  }

  Json rpc(const std::string& method, Json params) { return net->callMethod(method, params); }

  bool logged(const std::string& text) const {
    for (const auto& line : *logLines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<std::vector<std::string>> logLines = std::make_shared<std::vector<std::string>>();

  // The refusal text, or "" when the node accepted the transaction.
  std::string submit(const std::string& raw, std::string* hash = nullptr) {
    try {
      auto h = rpc("taloxen_sendRawPQTransaction", Json::array({raw}));
      if (hash) *hash = h.get<std::string>();
      return "";
    } catch (const RpcError& e) {
      lastCode = e.code;
      return e.what();
    }
  }

  Json receipt(const std::string& hash) {
    return rpc("eth_getTransactionReceipt", Json::array({hash}));
  }

  std::uint64_t nonceOf(const std::string& account) {
    return std::stoull(
        rpc("eth_getTransactionCount", Json::array({account, "pending"})).get<std::string>(),
        nullptr, 16);
  }

  std::string deploy(const protocol::MLDSA65KeyPair& key) {
    std::string account = lower(protocol::deriveTaloxenPQAccountAddress(key.publicKey));
    Json body = {{"address", account}, {"publicKey", key.publicKey}, {"deployAccount", true}};
    auto answer = net->faucetService("POST", "/faucet/request", body.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return account;
  }

  // Sends a call from the account to itself, signed by `signer`, mines it and
  // returns the receipt ("" revert reason when it succeeded).
  Json sendSelfCall(const std::string& account, const protocol::MLDSA65KeyPair& signer,
                    const std::string& data, std::uint32_t policyVersion) {
    TxFields f;
    f.nonce = nonceOf(account);
    f.account = account;
    f.to = account;
    f.data = data;
    f.policyVersion = policyVersion;
    std::string hash;
    std::string refusal = submit(signMldsaTx(f, signer), &hash);
    EXPECT_EQ(refusal, "");
    net->mineBlock();
    return receipt(hash);
  }

  BigInt accountNonce(const std::string& account) {
    auto out = rpc("eth_call",
                   Json::array({{{"to", account},
                                 {"data", callData("function nonce() view returns (uint256)", {})}},
                                "latest"}));
    return BigInt(out.get<std::string>());
  }

  // Reads the authorisation message from the contract and signs it.
  std::string authorise(const std::string& account, const char* messageFn,
                        std::vector<AbiValue> args, const protocol::MLDSA65KeyPair& key) {
    auto out = rpc("eth_call",
                   Json::array({{{"to", account}, {"data", callData(messageFn, args)}}, "latest"}));
    auto message =
        protocol::parseAbiFunction(messageFn).decodeResult(unhex(out.get<std::string>()));
    return protocol::signTaloxenPQAccountAuthorization(
        protocol::BytesOrHex(common::ByteView(message[0].bytes)), key.privateKey);
  }

  std::uint32_t policyVersion(const std::string& account) {
    return rpc("taloxen_getAccountControl", Json::array({account}))["policyVersion"];
  }

  Json rotate(const std::string& account, const protocol::MLDSA65KeyPair& from,
              const protocol::MLDSA65KeyPair& to) {
    BigInt n = accountNonce(account);
    auto sig = authorise(account, kRotateMessage,
                         {AbiValue::integerValue(n), bytesArg(to.publicKey)}, from);
    return sendSelfCall(
        account, from,
        callData(kRotatePQKey, {bytesArg(to.publicKey), AbiValue::integerValue(n), bytesArg(sig)}),
        policyVersion(account));
  }

  Json enrol(const std::string& account, const protocol::MLDSA65KeyPair& owner,
             const protocol::MLDSA65KeyPair& device, std::vector<std::string> targets,
             const BigInt& limit, std::uint64_t window, std::uint64_t expiry) {
    BigInt n = accountNonce(account);
    std::vector<AbiValue> t;
    for (const auto& a : targets) t.push_back(AbiValue::address(a));
    auto scope = [&](bool withNonceFirst) {
      std::vector<AbiValue> v;
      if (withNonceFirst) v.push_back(AbiValue::integerValue(n));
      v.push_back(bytesArg(device.publicKey));
      v.push_back(AbiValue::list(t));
      v.push_back(AbiValue::integerValue(limit));
      v.push_back(AbiValue::integerValue(window));
      v.push_back(AbiValue::integerValue(expiry));
      return v;
    };
    auto sig = authorise(account, kEnrollMessage, scope(true), owner);
    auto args = scope(false);
    args.push_back(AbiValue::integerValue(n));
    args.push_back(bytesArg(sig));
    return sendSelfCall(account, owner, callData(kEnrollDeviceKey, args), policyVersion(account));
  }

  Json revoke(const std::string& account, const protocol::MLDSA65KeyPair& owner,
              const std::string& commitment) {
    BigInt n = accountNonce(account);
    auto sig = authorise(account, kRevokeMessage, {AbiValue::integerValue(n), bytesArg(commitment)},
                         owner);
    return sendSelfCall(account, owner,
                        callData(kRevokeDeviceKey,
                                 {bytesArg(commitment), AbiValue::integerValue(n), bytesArg(sig)}),
                        policyVersion(account));
  }

  Json deviceSpend(const std::string& account, const protocol::MLDSA65KeyPair& device,
                   const std::string& target, const BigInt& value) {
    return sendSelfCall(account, device,
                        callData(kExecuteNative, {AbiValue::address(target),
                                                  AbiValue::integerValue(value), bytesArg("0x")}),
                        policyVersion(account));
  }

  std::unique_ptr<Devnet> net;
  int lastCode = 0;
};

std::string revertOf(const Json& receipt) {
  if (receipt.is_null()) return "no receipt";
  if (receipt["status"] == "0x1") return "";
  return receipt.value("revertReason", "reverted");
}

struct Refusal {
  const char* name;
  std::function<std::string(Chain&)> attempt;  // the refusal text
  const char* expected;
};

TEST(DevnetRefusals, ForgedReplayedAndOutOfScopeTransactionsAreRefused) {
  const auto owner = mldsaKey(1);
  const auto other = mldsaKey(2);
  const auto device = mldsaKey(3);
  const std::string deviceCommitment = protocol::controlCommitment(device.publicKey);

  const Refusal rows[] = {
      {"wrong signature",
       [&](Chain& c) {
         c.deploy(owner);
         TxFields f;
         f.to = kDead;
         f.value = 1;
         std::string raw = signMldsaTx(f, owner);
         raw.back() = raw.back() == '0' ? '1' : '0';
         return c.submit(raw);
       },
       "invalid ML-DSA-65 signature"},
      {"signature made under the account context instead of the transaction context",
       [&](Chain& c) {
         c.deploy(owner);
         TxFields f;
         f.to = kDead;
         auto in = txInput(f, owner.publicKey);
         auto hash = protocol::hashTaloxenPQTxV1(in);
         protocol::MLDSA65SignOptions o;
         o.context = "TALOXEN_ACCOUNT_V1";
         in.pqSignature = protocol::signMLDSA65(hash, owner.privateKey, o);
         return c.submit(protocol::serializeTaloxenPQTxV1(in));
       },
       "invalid ML-DSA-65 signature"},
      {"signed for another chain",
       [&](Chain& c) {
         c.deploy(owner);
         TxFields f;
         f.chainId = 84138;
         f.to = kDead;
         return c.submit(signMldsaTx(f, owner));
       },
       "invalid chain id: expected 84137, got 84138"},
      {"stale nonce",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         TxFields f;
         f.to = kDead;
         f.value = 1;
         EXPECT_EQ(c.submit(signMldsaTx(f, owner)), "");
         c.net->mineBlock();
         EXPECT_EQ(c.nonceOf(account), 1u);
         f.value = 2;
         return c.submit(signMldsaTx(f, owner));
       },
       "nonce too low"},
      {"lapsed policy version: signed before a rotation, sent after it",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         TxFields f;
         f.nonce = c.nonceOf(account) + 1;  // the rotation takes the nonce before it
         f.to = kDead;
         f.policyVersion = 0;
         std::string presigned = signMldsaTx(f, owner);
         EXPECT_EQ(revertOf(c.rotate(account, owner, other)), "");
         EXPECT_EQ(c.policyVersion(account), 1u);
         return c.submit(presigned);
       },
       "policy version lapsed"},
      {"rotated-out key at the current policy version",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         EXPECT_EQ(revertOf(c.rotate(account, owner, other)), "");
         TxFields f;
         f.nonce = c.nonceOf(account);
         f.account = account;
         f.to = kDead;
         f.policyVersion = 1;
         return c.submit(signMldsaTx(f, owner));
       },
       "not the control key or an enrolled device key"},
      {"revoked device key",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         EXPECT_EQ(revertOf(c.enrol(account, owner, device, {}, kTlx, 0, 0)), "");
         EXPECT_EQ(revertOf(c.revoke(account, owner, deviceCommitment)), "");
         TxFields f;
         f.nonce = c.nonceOf(account);
         f.account = account;
         f.to = account;
         f.data = callData(kExecuteNative,
                           {AbiValue::address(kDead), AbiValue::integerValue(1), bytesArg("0x")});
         f.policyVersion = c.policyVersion(account);
         return c.submit(signMldsaTx(f, device));
       },
       "revoked device key"},
      {"device key calling something other than executeNative",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         EXPECT_EQ(revertOf(c.enrol(account, owner, device, {}, kTlx, 0, 0)), "");
         TxFields f;
         f.nonce = c.nonceOf(account);
         f.account = account;
         f.to = kDead;
         f.value = 1;
         f.policyVersion = c.policyVersion(account);
         return c.submit(signMldsaTx(f, device));
       },
       "only call executeNative on its own account"},
      {"scope overrun: target not allowed",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         EXPECT_EQ(revertOf(c.enrol(account, owner, device, {kDead}, kTlx, 0, 0)), "");
         EXPECT_EQ(revertOf(c.deviceSpend(account, device, kDead, 5)), "");
         return revertOf(c.deviceSpend(account, device, kBeef, 5));
       },
       "target not allowed"},
      {"scope overrun: value limit of the window",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         EXPECT_EQ(revertOf(c.enrol(account, owner, device, {}, kTlx, 3600, 0)), "");
         EXPECT_EQ(revertOf(c.deviceSpend(account, device, kDead, kTlx * 6 / 10)), "");
         return revertOf(c.deviceSpend(account, device, kDead, kTlx * 6 / 10));
       },
       "exceeds the device key's limit for this window"},
      {"scope overrun: lifetime limit",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         EXPECT_EQ(revertOf(c.enrol(account, owner, device, {}, kTlx, 0, 0)), "");
         return revertOf(c.deviceSpend(account, device, kDead, kTlx + 1));
       },
       "exceeds the device key's total limit"},
      {"scope overrun: expired",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         EXPECT_EQ(revertOf(c.enrol(account, owner, device, {}, kTlx, 0, 1000)), "");
         return revertOf(c.deviceSpend(account, device, kDead, 1));
       },
       "device key expired"},
      {"replayed authorisation",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         BigInt n = c.accountNonce(account);
         auto sig = c.authorise(account, kExecuteMessage,
                                {AbiValue::integerValue(n), AbiValue::address(kDead),
                                 AbiValue::integerValue(7), bytesArg("0x")},
                                owner);
         auto data =
             callData(kExecutePQ, {AbiValue::address(kDead), AbiValue::integerValue(7),
                                   bytesArg("0x"), AbiValue::integerValue(n), bytesArg(sig)});
         EXPECT_EQ(revertOf(c.sendSelfCall(account, owner, data, 0)), "");
         return revertOf(c.sendSelfCall(account, owner, data, 0));
       },
       "stale account nonce"},
      {"authorisation moved to other arguments",
       [&](Chain& c) {
         std::string account = c.deploy(owner);
         BigInt n = c.accountNonce(account);
         auto sig = c.authorise(account, kExecuteMessage,
                                {AbiValue::integerValue(n), AbiValue::address(kDead),
                                 AbiValue::integerValue(7), bytesArg("0x")},
                                owner);
         auto data =
             callData(kExecutePQ, {AbiValue::address(kBeef), AbiValue::integerValue(7),
                                   bytesArg("0x"), AbiValue::integerValue(n), bytesArg(sig)});
         return revertOf(c.sendSelfCall(account, owner, data, 0));
       },
       "invalid authorisation"},
      {"reused THL-1 leaf",
       [&](Chain& c) {
         Bytes seed(32, 9);
         std::string key = thl1AccountKey(seed, 0);
         std::string account = lower(protocol::deriveTaloxenHashLadderAccountAddress(key));
         c.rpc("devnet_fund", Json::array({account, "0x56bc75e2d63100000"}));
         TxFields f;
         f.to = kDead;
         f.value = 1;
         EXPECT_EQ(c.submit(signThl1Tx(f, seed, key)), "");
         f.value = 2;  // a second, different message at leaf 0
         std::string refusal = c.submit(signThl1Tx(f, seed, key));
         EXPECT_EQ(c.lastCode, kLeafReuseError);
         EXPECT_EQ(c.net->leafReuseAttempts(), 1u);
         return refusal;
       },
       "THL-1 leaf reuse refused"},
      {"THL-1 leaf reused after a transaction for another chain",
       [&](Chain& c) {
         Bytes seed(32, 10);
         std::string key = thl1AccountKey(seed, 0);
         std::string account = lower(protocol::deriveTaloxenHashLadderAccountAddress(key));
         c.rpc("devnet_fund", Json::array({account, "0x56bc75e2d63100000"}));
         TxFields f;
         f.chainId = 84138;
         f.to = kDead;
         EXPECT_NE(c.submit(signThl1Tx(f, seed, key)).find("invalid chain id"), std::string::npos);
         f.chainId = 84137;
         return c.submit(signThl1Tx(f, seed, key));
       },
       "THL-1 leaf reuse refused"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Chain chain;
    std::string refusal = row.attempt(chain);
    EXPECT_NE(refusal.find(row.expected), std::string::npos)
        << row.name << ": got \"" << refusal << "\"";
    // The devnet's log says why (refused at admission or failed when mined).
    if (!refusal.empty()) {
      EXPECT_TRUE(chain.logged(refusal)) << refusal;
    }
  }
}

TEST(DevnetMempool, ReplacementNeedsTenPercentOnBothCaps) {
  Chain c;
  const auto owner = mldsaKey(1);
  std::string account = c.deploy(owner);
  TxFields f;
  f.to = kDead;
  f.value = 1;
  f.tip = BigInt(1000000000);
  f.feeCap = BigInt(2000000000);
  std::string first;
  ASSERT_EQ(c.submit(signMldsaTx(f, owner), &first), "");
  struct Row {
    BigInt tip, feeCap;
    const char* expected;  // "" = accepted
  };
  const Row rows[] = {
      {BigInt(1050000000), BigInt(2200000000), "replacement transaction underpriced"},
      {BigInt(1100000000), BigInt(2100000000), "replacement transaction underpriced"},
      {BigInt(1100000000), BigInt(2200000000), ""},
  };
  for (const auto& row : rows) {
    f.tip = row.tip;
    f.feeCap = row.feeCap;
    f.value += 1;
    std::string refusal = c.submit(signMldsaTx(f, owner));
    if (*row.expected) {
      EXPECT_NE(refusal.find(row.expected), std::string::npos) << refusal;
    } else {
      EXPECT_EQ(refusal, "");
    }
  }
  EXPECT_TRUE(c.rpc("eth_getTransactionByHash", Json::array({first})).is_null());

  c.rpc("devnet_setGasPrice", Json::array({"0x77359400"}));  // 2 gwei
  f.nonce = 1;
  f.feeCap = BigInt(1900000000);
  f.tip = BigInt(1000000000);
  EXPECT_NE(c.submit(signMldsaTx(f, owner)).find("transaction underpriced"), std::string::npos);
}

TEST(DevnetMempool, DroppedTransactionIsForgottenAndItsNonceFreed) {
  Chain c;
  const auto owner = mldsaKey(2);
  std::string account = c.deploy(owner);
  std::uint64_t nonce = c.nonceOf(account);
  TxFields f;
  f.nonce = nonce;
  f.to = kDead;
  f.value = 1;
  std::string dropped;
  ASSERT_EQ(c.submit(signMldsaTx(f, owner), &dropped), "");
  EXPECT_EQ(c.nonceOf(account), nonce + 1);

  EXPECT_EQ(c.rpc("devnet_dropTransaction", Json::array({dropped})), true);
  EXPECT_EQ(c.rpc("devnet_dropTransaction", Json::array({dropped})), false);
  EXPECT_TRUE(c.rpc("eth_getTransactionByHash", Json::array({dropped})).is_null());
  EXPECT_EQ(c.nonceOf(account), nonce);

  // The freed nonce takes a different transaction without any fee bump, and a
  // mined block holds only that one; the indexer never saw the dropped one.
  f.value = 2;
  std::string replacement;
  ASSERT_EQ(c.submit(signMldsaTx(f, owner), &replacement), "");
  c.rpc("devnet_mine", Json::array());
  EXPECT_EQ(c.receipt(replacement)["status"], "0x1");
  EXPECT_TRUE(c.receipt(dropped).is_null());
  auto indexed = c.net->indexerService("/address/" + account);
  EXPECT_EQ(indexed.status, 200);
  EXPECT_EQ(indexed.body.find(dropped), std::string::npos);
  EXPECT_NE(indexed.body.find(replacement), std::string::npos);
}

TEST(DevnetAccounts, RotationEnrolmentAndRecordsMoveTogether) {
  Chain c;
  const auto owner = mldsaKey(1);
  const auto next = mldsaKey(2);
  const auto device = mldsaKey(3);
  std::string account = c.deploy(owner);
  auto control = c.rpc("taloxen_getAccountControl", Json::array({account}));
  EXPECT_EQ(control["deployed"], true);
  EXPECT_EQ(control["commitment"], protocol::controlCommitment(owner.publicKey));
  EXPECT_EQ(control["policyVersion"], 0);

  ASSERT_EQ(revertOf(c.rotate(account, owner, next)), "");
  control = c.rpc("taloxen_getAccountControl", Json::array({account}));
  EXPECT_EQ(control["commitment"], protocol::controlCommitment(next.publicKey));
  EXPECT_EQ(control["policyVersion"], 1);

  ASSERT_EQ(revertOf(c.enrol(account, next, device, {kDead}, kTlx, 86400, 0)), "");
  auto dev = c.rpc("taloxen_getDeviceKey",
                   Json::array({account, protocol::controlCommitment(device.publicKey)}));
  EXPECT_EQ(dev["exists"], true);
  EXPECT_EQ(dev["active"], true);
  EXPECT_EQ(dev["enrolledVersion"], 2);
  EXPECT_EQ(dev["policyVersion"], 2);

  // A device spend inside its scope moves value and is counted.
  BigInt before =
      BigInt(c.rpc("eth_getBalance", Json::array({kDead, "latest"})).get<std::string>());
  ASSERT_EQ(revertOf(c.deviceSpend(account, device, kDead, 1000)), "");
  BigInt after = BigInt(c.rpc("eth_getBalance", Json::array({kDead, "latest"})).get<std::string>());
  EXPECT_EQ(after - before, 1000);
  auto scopes = protocol::parseAbiFunction(
      "function deviceScopes(bytes32 commitment) view returns (bool enrolled,bool active,bool "
      "anyTarget,uint64 expiry,uint64 window,uint64 windowStart,uint128 valueLimit,uint128 spent)");
  auto out = c.rpc("eth_call",
                   Json::array({{{"to", account},
                                 {"data", common::toPrefixedHex(scopes.encodeCall({bytesArg(
                                              protocol::controlCommitment(device.publicKey))}))}},
                                "latest"}));
  auto values = scopes.decodeResult(unhex(out.get<std::string>()));
  EXPECT_TRUE(values[0].boolean);
  EXPECT_FALSE(values[2].boolean);
  EXPECT_EQ(values[4].integer, 86400);
  EXPECT_EQ(values[7].integer, 1000);

  // The relayer's record follows the chain.
  auto record = c.net->faucetService("POST", "/pq-dev/account",
                                     Json({{"publicKey", owner.publicKey}}).dump());
  auto r = Json::parse(record.body);
  EXPECT_EQ(r["accountAddress"], protocol::deriveTaloxenPQAccountAddress(owner.publicKey));
  EXPECT_EQ(r["deployed"], true);
  EXPECT_EQ(r["policyVersion"], "2");
  EXPECT_EQ(r["keyIsCurrent"], false);
  EXPECT_EQ(r["controlKeyCommitment"], protocol::controlCommitment(next.publicKey));
}

TEST(DevnetHashLadder, DeployRotateAndSpendWithTheNewKey) {
  Chain c;
  Bytes seed(32, 4), seed2(32, 5);
  std::string key = thl1AccountKey(seed, 0);
  std::string account = lower(protocol::deriveTaloxenHashLadderAccountAddress(key));
  c.rpc("devnet_fund", Json::array({account, "0x56bc75e2d63100000"}));
  // Nonce 0: the account deploys itself through the hash-ladder factory.
  TxFields f;
  f.gas = 3000000;
  f.to = "0x0000000000000000000000000000000000000206";
  f.data = callData("function createAccount(bytes32 salt,bytes publicKey) returns (address)",
                    {bytesArg(protocol::TALOXEN_ZERO_HASH), bytesArg(key)});
  std::string h;
  ASSERT_EQ(c.submit(signThl1Tx(f, seed, key), &h), "");
  c.net->mineBlock();
  ASSERT_EQ(revertOf(c.receipt(h)), "");
  EXPECT_NE(c.rpc("eth_getCode", Json::array({account, "latest"})), "0x");
  auto state = c.rpc("taloxen_getSmartAccountDeploymentState", Json::array({account}));
  EXPECT_EQ(state["deployed"], true);
  EXPECT_EQ(state["transactionHash"], h);
  // Nonce 1: rotate to a key whose first leaf is nonce 2.
  std::string key2 = thl1AccountKey(seed2, 2);
  f.nonce = 1;
  f.gas = 400000;
  f.account = account;
  f.to = account;
  f.data = callData("function rotateNative(bytes newPublicKey)", {bytesArg(key2)});
  ASSERT_EQ(c.submit(signThl1Tx(f, seed, key), &h), "");
  c.net->mineBlock();
  ASSERT_EQ(revertOf(c.receipt(h)), "");
  EXPECT_EQ(c.policyVersion(account), 1u);
  // Nonce 2: the new key signs at its leaf 0; the old key is refused.
  TxFields spend;
  spend.nonce = 2;
  spend.account = account;
  spend.to = kDead;
  spend.value = 3;
  spend.policyVersion = 1;
  EXPECT_NE(c.submit(signThl1Tx(spend, seed, key)).find("not the control key"), std::string::npos);
  ASSERT_EQ(c.submit(signThl1Tx(spend, seed2, key2), &h), "");
  c.net->mineBlock();
  EXPECT_EQ(revertOf(c.receipt(h)), "");
  EXPECT_EQ(c.net->leafReuseAttempts(), 0u);

  c.rpc("devnet_setHashLadderActivation", Json::array({"never"}));
  auto info = c.rpc("taloxen_networkInfo", Json::array());
  EXPECT_FALSE(info["forks"].contains("taloxenHashLadder"));
  EXPECT_EQ(info["activeAtNext"]["taloxenHashLadder"], false);
  spend.nonce = 3;
  EXPECT_NE(c.submit(signThl1Tx(spend, seed2, key2)).find("not active"), std::string::npos);
}

TEST(DevnetRpc, UnknownMethodsAndSnapshots) {
  Chain c;
  Json answer = c.net->handleRpc({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "eth_unknown"}});
  EXPECT_EQ(answer["error"]["code"], -32601);
  EXPECT_EQ(answer["id"], 7);
  auto snap = c.rpc("devnet_snapshot", Json::array());
  c.rpc("devnet_fund", Json::array({kDead, "0x10"}));
  EXPECT_EQ(c.rpc("eth_getBalance", Json::array({kDead, "latest"})), "0x10");
  EXPECT_EQ(c.rpc("devnet_revert", Json::array({snap})), true);
  EXPECT_EQ(c.rpc("eth_getBalance", Json::array({kDead, "latest"})), "0x0");
  EXPECT_EQ(c.rpc("web3_sha3", Json::array({"0x"})),
            "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

}  // namespace
}  // namespace taloxen::devnet

namespace taloxen::devnet {
namespace {

using namespace testing;

// The node hashes the decoded envelope itself, without the wallet's text
// normalisation; it must come to the very hash the wallet signed, for every
// shape of transaction: with and without a recipient, call data, an access
// list, a rotated account (policy version above 0), and a THL-1 key.
TEST(DevnetAdmission, SigningHashFromTheEnvelopeIsTheWalletsOwn) {
  auto key = mldsaKey(0x61);
  std::string thlKey = thl1AccountKey(Bytes(32, 0x62), 5);
  struct Case {
    const char* name;
    std::function<void(protocol::TaloxenPQTxInput&)> shape;
    bool hashLadder = false;
  };
  const std::vector<Case> cases = {
      {"plain transfer", [](auto&) {}},
      {"no recipient, call data",
       [](auto& in) {
         in.to.reset();
         in.data = "0x60806040deadbeef";
       }},
      {"access list",
       [](auto& in) {
         protocol::AccessListEntryInput entry;
         entry.address = "0x000000000000000000000000000000000000bEEF";
         entry.storageKeys = {"0x" + std::string(64, '1'), "0x" + std::string(64, '2')};
         in.accessList = {entry, protocol::AccessListEntryInput{kDead, {}}};
       }},
      {"rotated account",
       [](auto& in) {
         in.account = "0x1111111111111111111111111111111111111111";
         in.policyVersion = 3;
       }},
      {"large values",
       [](auto& in) {
         in.value = BigInt(
             "115792089237316195423570985008687907853269984665640564039457584007913129639935");
         in.gasFeeCap = BigInt("340282366920938463463374607431768211455");
         in.nonce = BigInt("18446744073709551615");
       }},
      {"THL-1 key", [](auto&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TxFields f;
    f.nonce = 7;
    f.to = kDead;
    f.value = 5;
    auto in = txInput(f, c.hashLadder ? thlKey : key.publicKey);
    in.pqAlgorithm = c.hashLadder ? 2 : 1;
    c.shape(in);
    std::string walletHash = protocol::hashTaloxenPQTxV1(in);
    std::string raw;
    if (c.hashLadder) {
      // A THL-1 signature costs a tree; hashing ignores the signature, so the
      // envelope carries a placeholder of the right size.
      in.pqSignature = "0x" + std::string(2 * protocol::THL1_SIGNATURE_BYTES, '0');
      raw = protocol::serializeTaloxenPQTxV1(in);
    } else {
      in.pqPrivateKey = key.privateKey;
      auto signed_ = protocol::signTaloxenPQTxV1(in);
      ASSERT_EQ(signed_.signingHash, walletHash);
      raw = signed_.rawTransaction;
    }
    DecodedPQTx tx = decodePQTransaction(unhex(raw));
    EXPECT_EQ(common::toPrefixedHex(pqSigningHash(tx)), walletHash);
  }
}

// A transaction at policy version 0 whose account is not the one its key
// and salt bind to is refused before any signature check, with the wallet's
// own text.
TEST(DevnetAdmission, BindingRuleOfTheSigningHash) {
  auto key = mldsaKey(0x63);
  TxFields f;
  f.to = kDead;
  auto in = txInput(f, key.publicKey);
  in.pqAlgorithm = 1;
  in.pqSignature = "0x" + std::string(2 * protocol::ML_DSA_65_SIGNATURE_BYTES, '0');
  DecodedPQTx tx = decodePQTransaction(unhex(protocol::serializeTaloxenPQTxV1(in)));
  tx.account[0] ^= 1;
  try {
    pqSigningHash(tx);
    ADD_FAILURE() << "a foreign account was hashed";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "account must match the TaloxenPQTxV1 publicKey/factorySalt binding at policy "
                 "version 0");
  }
}

}  // namespace
}  // namespace taloxen::devnet
