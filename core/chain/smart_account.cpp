#include "core/chain/smart_account.h"

#include <algorithm>
#include <cctype>

#include "core/chain/network_registry.h"
#include "core/chain/smart_account_internal.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"

namespace taloxen::chain {

using common::Json;
using common::OrderedJson;

// ---- Shared pieces -----------------------------------------------------------------------

namespace smart_account_detail {

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::string> jsonText(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number_unsigned()) return std::to_string(found->get<std::uint64_t>());
  if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
  if (found->is_number_float()) return protocol::jsNumberToString(found->get<double>());
  return std::nullopt;
}

bool jsonFlag(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::uint64_t jsonUint64(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return 0;
  protocol::BigInt value =
      protocol::parseServiceQuantity(protocol::quantityInputFromJson(*found), key);
  return static_cast<std::uint64_t>(protocol::requireUint64(value, key));
}

std::optional<protocol::BigInt> quantityOf(const std::optional<Json>& value) {
  if (!value || value->is_null()) return std::nullopt;
  try {
    return protocol::parseServiceQuantity(protocol::quantityInputFromJson(*value), "quantity");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

protocol::BigInt resolveNativeNonce(const protocol::QuantityInput& given,
                                    const TaloxenClient& client, std::string_view account) {
  if (!std::holds_alternative<std::monostate>(given)) {
    return protocol::requireUint64(protocol::parseServiceQuantity(given, "nativeTransactionNonce"),
                                   "nativeTransactionNonce");
  }
  return client.getTransactionCount(account, "pending");
}

protocol::SignedTaloxenPQTx signOuter(const OuterTransaction& outer, const FeeCaps& caps) {
  protocol::TaloxenPQTxInput tx;
  tx.chainId = protocol::BigInt(outer.chainId);
  tx.nonce = outer.nativeNonce;
  tx.gasTipCap = caps.gasTipCap;
  tx.gasFeeCap = caps.gasFeeCap;
  tx.gas = outer.gas;
  tx.account = outer.account;
  tx.factorySalt = outer.salt;
  tx.to = outer.to;
  tx.value = outer.value;
  tx.data = outer.data;
  tx.pqPublicKey = outer.publicKey;
  tx.pqPrivateKey = *outer.privateKey;
  tx.policyVersion = outer.policyVersion;
  return protocol::signTaloxenPQTxV1(tx);
}

OrderedJson orderedSubmissionReceipt(const Json& receipt) {
  static const char* const order[] = {"ok",     "chainId",    "transactionHash",   "blockNumber",
                                      "status", "signerMode", "rawTransactionType"};
  OrderedJson ordered = OrderedJson::object();
  if (!receipt.is_object()) return ordered;
  for (const char* key : order) {
    if (receipt.contains(key)) ordered[key] = OrderedJson::parse(receipt[key].dump());
  }
  for (const auto& [key, value] : receipt.items()) {
    if (!ordered.contains(key)) ordered[key] = OrderedJson::parse(value.dump());
  }
  return ordered;
}

std::string requireSalt(const std::optional<std::string>& salt) {
  return protocol::requireHexField(salt.value_or(protocol::TALOXEN_ZERO_HASH), "factorySalt", 32);
}

}  // namespace smart_account_detail

using namespace smart_account_detail;

std::string encodeSmartAccountCall(std::string_view abiLine,
                                   const std::vector<protocol::AbiValue>& args) {
  return common::toPrefixedHex(protocol::parseAbiFunction(abiLine).encodeCall(args));
}

TaloxenClient createChainClient(const ChainOptions& options) {
  TaloxenClientOptions clientOptions;
  clientOptions.network = taloxenNetworkConfig(resolveChainId(options));
  clientOptions.rpcUrl = resolveRpcUrl(options);
  return TaloxenClient(clientOptions);
}

// ---- Account record ----------------------------------------------------------------------

OrderedJson toJson(const PQAccountRecord& r) {
  OrderedJson json;
  json["ok"] = r.ok;
  json["chainId"] = r.chainId;
  json["accountAddress"] = r.accountAddress;
  json["deployed"] = r.deployed;
  json["nonce"] = r.nonce;
  json["balanceWei"] = r.balanceWei;
  json["balanceTlx"] = r.balanceTlx;
  json["publicKey"] = r.publicKey;
  json["publicKeyCommitment"] = r.publicKeyCommitment;
  json["nativeTransactionNonce"] = r.nativeTransactionNonce;
  if (r.smartAccountNonce) json["smartAccountNonce"] = *r.smartAccountNonce;
  json["signerMode"] = r.signerMode;
  json["rawTransactionType"] = r.rawTransactionType;
  json["latestBlock"] = r.latestBlock;
  json["salt"] = r.salt;
  json["policyVersion"] = r.policyVersion;
  json["controlKeyCommitment"] = r.controlKeyCommitment;
  json["keyIsCurrent"] = r.keyIsCurrent;
  return json;
}

PQAccountRecord pqAccountRecordFromJson(const Json& value) {
  PQAccountRecord r;
  if (!value.is_object()) return r;
  auto text = [&](const char* key, std::string& field) {
    if (auto found = jsonText(value, key)) field = *found;
  };
  auto flag = [&](const char* key, bool& field) {
    if (value.contains(key) && value[key].is_boolean()) field = value[key].get<bool>();
  };
  flag("ok", r.ok);
  if (auto id = jsonText(value, "chainId")) {
    try {
      r.chainId = static_cast<protocol::ChainId>(
          protocol::requireUint64(protocol::BigInt(protocol::quantityToBigInt(*id)), "chainId"));
    } catch (const std::exception&) {
      r.chainId = 0;
    }
  }
  text("accountAddress", r.accountAddress);
  flag("deployed", r.deployed);
  text("nonce", r.nonce);
  text("balanceWei", r.balanceWei);
  text("balanceTlx", r.balanceTlx);
  text("publicKey", r.publicKey);
  text("publicKeyCommitment", r.publicKeyCommitment);
  text("nativeTransactionNonce", r.nativeTransactionNonce);
  if (auto nonce = jsonText(value, "smartAccountNonce")) r.smartAccountNonce = *nonce;
  text("signerMode", r.signerMode);
  text("rawTransactionType", r.rawTransactionType);
  text("latestBlock", r.latestBlock);
  text("salt", r.salt);
  text("policyVersion", r.policyVersion);
  text("controlKeyCommitment", r.controlKeyCommitment);
  flag("keyIsCurrent", r.keyIsCurrent);
  return r;
}

PQAccountRecord readTaloxenDevPQAccountRecord(const PQAccountKey& key,
                                              const SmartAccountEndpoints& endpoints) {
  return pqAccountRecordFromJson(
      readTaloxenDevPQAccount(key.publicKey, key.salt, endpoints.relayerOptions()));
}

// ---- Deployment ----------------------------------------------------------------------------

OrderedJson toJson(const PQAccountDeployment& d) {
  OrderedJson json;
  json["accountAddress"] = d.accountAddress;
  json["deployed"] = d.deployed;
  if (d.transactionHash) json["transactionHash"] = *d.transactionHash;
  if (d.faucetTransactionHash) json["faucetTransactionHash"] = *d.faucetTransactionHash;
  if (d.faucetAmountWei) json["faucetAmountWei"] = *d.faucetAmountWei;
  if (d.deploymentBlockNumber) json["deploymentBlockNumber"] = *d.deploymentBlockNumber;
  return json;
}

namespace smart_account_detail {

PQAccountDeployment deploymentFromFaucetReceipt(const std::string& accountAddress,
                                                const Json& receipt) {
  PQAccountDeployment deployment;
  deployment.accountAddress = accountAddress;
  auto deploymentHash = jsonText(receipt, "deploymentTransactionHash");
  if (receipt.is_object() && receipt.contains("deployed") && receipt["deployed"].is_boolean()) {
    deployment.deployed = receipt["deployed"].get<bool>();
  } else {
    deployment.deployed = deploymentHash && !deploymentHash->empty();
  }
  deployment.transactionHash = deploymentHash;
  deployment.faucetTransactionHash = jsonText(receipt, "hash");
  deployment.faucetAmountWei = jsonText(receipt, "amountWei");
  deployment.deploymentBlockNumber = jsonText(receipt, "deploymentBlockNumber");
  return deployment;
}

}  // namespace smart_account_detail

PQAccountDeployment deployTaloxenDevPQAccount(const PQAccountKey& key,
                                              const SmartAccountEndpoints& endpoints) {
  PQAccountRecord record = readTaloxenDevPQAccountRecord(key, endpoints);
  if (record.deployed) return PQAccountDeployment{record.accountAddress, true, {}, {}, {}, {}};
  Json receipt = requestTaloxenDevnetFaucet(
      record.accountAddress, endpoints.faucetOptions(),
      FaucetDeployment{key.publicKey, record.salt, /*deployAccount=*/true});
  return deploymentFromFaucetReceipt(record.accountAddress, receipt);
}

PQAccountDeployment deployTaloxenPQAccountFromAccount(const PQAccountSelfDeploymentInput& input,
                                                      const SmartAccountEndpoints& endpoints) {
  std::string salt = requireSalt(input.salt);
  std::string publicKey =
      protocol::requireHexField(input.publicKey, "publicKey", protocol::ML_DSA_65_PUBLIC_KEY_BYTES);
  std::string account = protocol::deriveTaloxenPQAccountAddress(publicKey, salt);
  PQDirectCallInput call;
  call.accountAddress = account;
  call.target = protocol::TALOXEN_ACCOUNT_FACTORY;
  call.valueWei = protocol::BigInt(0);
  call.data =
      encodeSmartAccountCall(ACCOUNT_FACTORY_CREATE_ACCOUNT_ABI,
                             {protocol::AbiValue::bytesValue(protocol::hexToBytes(salt)),
                              protocol::AbiValue::bytesValue(protocol::hexToBytes(publicKey))});
  call.salt = salt;
  call.publicKey = publicKey;
  call.privateKey = input.privateKey;
  PQTransferReceipt receipt = sendTaloxenPQDirectCall(call, endpoints);
  PQAccountDeployment deployment;
  deployment.accountAddress = account;
  deployment.deployed = receipt.status == "success" || receipt.status == "0x1";
  deployment.transactionHash = receipt.transactionHash;
  deployment.deploymentBlockNumber = receipt.blockNumber;
  return deployment;
}

// ---- Authorisations --------------------------------------------------------------------------

protocol::BigInt readSmartAccountNonce(const TaloxenClient& client,
                                       std::string_view accountAddress) {
  static const protocol::AbiFunction nonce = protocol::parseAbiFunction(SMART_ACCOUNT_NONCE_ABI);
  CallObject call;
  call.to = std::string(accountAddress);
  call.data = common::toPrefixedHex(nonce.encodeCall({}));
  auto values = nonce.decodeResult(protocol::hexToBytes(client.call(call)));
  return protocol::BigInt(values.at(0).integer);
}

AccountAuthorizationMessage readAccountAuthorizationMessage(
    const TaloxenClient& client, std::string_view accountAddress, std::string_view messageAbiLine,
    const std::vector<protocol::AbiValue>& argumentsAfterNonce) {
  protocol::AbiFunction function = protocol::parseAbiFunction(messageAbiLine);
  AccountAuthorizationMessage result;
  result.nonce = readSmartAccountNonce(client, accountAddress);
  std::vector<protocol::AbiValue> args;
  args.reserve(argumentsAfterNonce.size() + 1);
  args.push_back(protocol::AbiValue::integerValue(protocol::AbiInteger(result.nonce)));
  args.insert(args.end(), argumentsAfterNonce.begin(), argumentsAfterNonce.end());
  CallObject call;
  call.to = std::string(accountAddress);
  call.data = common::toPrefixedHex(function.encodeCall(args));
  auto values = function.decodeResult(protocol::hexToBytes(client.call(call)));
  result.message = common::toPrefixedHex(values.at(0).bytes);
  return result;
}

OrderedJson toJson(const TransferAuthorization& a) {
  OrderedJson json;
  json["accountAddress"] = a.accountAddress;
  json["target"] = a.target;
  json["valueWei"] = a.valueWei;
  json["data"] = a.data;
  json["nonce"] = a.nonce;
  json["message"] = a.message;
  return json;
}

TransferAuthorization readTaloxenDevPQTransferAuthorization(const TransferAuthorizationInput& input,
                                                            const ChainOptions& options) {
  TransferAuthorization authorization;
  authorization.accountAddress =
      protocol::requireAddressArgument(input.accountAddress, "accountAddress");
  authorization.target = protocol::requireAddressArgument(input.target, "target");
  protocol::BigInt value = protocol::parseQuantityArgument(input.valueWei, "valueWei");
  authorization.valueWei = value.str();
  authorization.data = protocol::requireHexField(input.data.value_or("0x"), "data");
  TaloxenClient client = createChainClient(options);
  auto read = readAccountAuthorizationMessage(
      client, authorization.accountAddress, SMART_ACCOUNT_EXECUTE_MESSAGE_ABI,
      {protocol::AbiValue::address(authorization.target),
       protocol::AbiValue::integerValue(protocol::AbiInteger(value)),
       protocol::AbiValue::bytesValue(protocol::hexToBytes(authorization.data))});
  authorization.nonce = read.nonce.str();
  authorization.message = read.message;
  return authorization;
}

OrderedJson toJson(const RotateAuthorization& a) {
  OrderedJson json;
  json["accountAddress"] = a.accountAddress;
  json["newPublicKey"] = a.newPublicKey;
  json["nonce"] = a.nonce;
  json["message"] = a.message;
  return json;
}

RotateAuthorization readTaloxenDevPQRotateAuthorization(const RotateAuthorizationInput& input,
                                                        const ChainOptions& options) {
  RotateAuthorization authorization;
  authorization.accountAddress =
      protocol::requireAddressArgument(input.accountAddress, "accountAddress");
  authorization.newPublicKey = protocol::requireHexField(input.newPublicKey, "newPublicKey",
                                                         protocol::ML_DSA_65_PUBLIC_KEY_BYTES);
  TaloxenClient client = createChainClient(options);
  auto read = readAccountAuthorizationMessage(
      client, authorization.accountAddress, SMART_ACCOUNT_ROTATE_MESSAGE_ABI,
      {protocol::AbiValue::bytesValue(protocol::hexToBytes(authorization.newPublicKey))});
  authorization.nonce = read.nonce.str();
  authorization.message = read.message;
  return authorization;
}

// ---- Sending
// -------------------------------------------------------------------------------------

OrderedJson toJson(const PQTransferReceipt& r) {
  OrderedJson json;
  json["ok"] = r.ok;
  json["transactionHash"] = r.transactionHash;
  json["blockNumber"] = r.blockNumber;
  json["status"] = r.status;
  json["signerMode"] = r.signerMode;
  json["rawTransactionType"] = r.rawTransactionType;
  json["accountAddress"] = r.accountAddress;
  json["target"] = r.target;
  json["valueWei"] = r.valueWei;
  json["data"] = r.data;
  json["nonce"] = r.nonce;
  json["nativeTransactionNonce"] = r.nativeTransactionNonce;
  json["gasTipCap"] = r.gasTipCap;
  json["gasFeeCap"] = r.gasFeeCap;
  json["gas"] = r.gas;
  return json;
}

OrderedJson toJson(const PQRotationReceipt& r) {
  OrderedJson json;
  json["ok"] = r.ok;
  json["accountAddress"] = r.accountAddress;
  json["newPublicKey"] = r.newPublicKey;
  json["newPublicKeyCommitment"] = r.newPublicKeyCommitment;
  json["nonce"] = r.nonce;
  json["transactionHash"] = r.transactionHash;
  json["blockNumber"] = r.blockNumber;
  json["status"] = r.status;
  json["signerMode"] = r.signerMode;
  json["rawTransactionType"] = r.rawTransactionType;
  return json;
}

protocol::BigInt directCallGasLimit(const std::optional<protocol::BigInt>& estimate) {
  if (!estimate || *estimate == 0) return protocol::BigInt(DEFAULT_PQ_GAS_LIMIT);
  return std::max<protocol::BigInt>(protocol::BigInt(*estimate * 13 / 10),
                                    protocol::BigInt(DIRECT_CALL_MIN_GAS));
}

namespace {

// The normalised call of a direct call or authorised transfer.
struct NormalizedCall {
  protocol::ChainId chainId = 0;
  std::string account;
  std::string target;
  protocol::BigInt value;
  std::string data;
  std::string salt;
};

NormalizedCall normalizeCall(const PQDirectCallInput& input, const SmartAccountEndpoints& ep) {
  NormalizedCall call;
  call.chainId = resolveChainId(ep.chainOptions());
  call.account = protocol::requireAddressArgument(input.accountAddress, "accountAddress");
  call.target = protocol::requireAddressArgument(input.target, "target");
  call.value = protocol::parseQuantityArgument(input.valueWei, "valueWei");
  call.data = protocol::requireHexField(input.data.value_or("0x"), "data");
  call.salt = requireSalt(input.salt);
  return call;
}

// Endpoints with the resolved chain id, so that signing and submission agree
// on the chain.
SmartAccountEndpoints withChain(const SmartAccountEndpoints& endpoints, protocol::ChainId chainId) {
  SmartAccountEndpoints resolved = endpoints;
  resolved.chainId = chainId;
  return resolved;
}

struct SentOuter {
  Json receipt;
  FeeCaps caps;
  std::string rawTransaction;
};

// Up to three attempts at one native nonce: the underpriced retry.
SentOuter sendOuter(const OuterTransaction& outer, const std::optional<FeeCaps>& callerCaps,
                    const SmartAccountEndpoints& endpoints) {
  RelayerOptions relayer = endpoints.relayerOptions();
  std::function<SentOuter(const FeeCaps&, int)> attempt = [&](const FeeCaps& caps, int) {
    protocol::SignedTaloxenPQTx signed_ = signOuter(outer, caps);
    return SentOuter{submitTaloxenDevPQRawTransaction(signed_.rawTransaction, relayer), caps,
                     signed_.rawTransaction};
  };
  return submitWithUnderpricedRetry<SentOuter>(attempt, callerCaps, endpoints.chainOptions());
}

PQTransferReceipt transferReceipt(const SentOuter& sent, const NormalizedCall& call,
                                  const std::string& nonce, const protocol::BigInt& nativeNonce,
                                  const protocol::BigInt& gas) {
  PQTransferReceipt receipt;
  if (sent.receipt.is_object() && sent.receipt.contains("ok") && sent.receipt["ok"].is_boolean()) {
    receipt.ok = sent.receipt["ok"].get<bool>();
  }
  receipt.transactionHash = jsonText(sent.receipt, "transactionHash").value_or("");
  receipt.blockNumber = jsonText(sent.receipt, "blockNumber").value_or("0");
  receipt.status = jsonText(sent.receipt, "status").value_or("");
  receipt.signerMode = jsonText(sent.receipt, "signerMode").value_or("");
  receipt.rawTransactionType = jsonText(sent.receipt, "rawTransactionType").value_or("");
  receipt.accountAddress = call.account;
  receipt.target = call.target;
  receipt.valueWei = call.value.str();
  receipt.data = call.data;
  receipt.nonce = nonce;
  receipt.nativeTransactionNonce = nativeNonce.str();
  receipt.gasTipCap = sent.caps.gasTipCap.str();
  receipt.gasFeeCap = sent.caps.gasFeeCap.str();
  receipt.gas = gas.str();
  receipt.rawTransaction = sent.rawTransaction;
  return receipt;
}

}  // namespace

PQTransferReceipt sendTaloxenPQDirectCall(const PQDirectCallInput& input,
                                          const SmartAccountEndpoints& endpoints) {
  NormalizedCall call = normalizeCall(input, endpoints);
  SmartAccountEndpoints ep = withChain(endpoints, call.chainId);
  // Checked before anything is signed: after a rotation the key no longer
  // derives the account, and the node would refuse the binding anyway.
  std::string bound = protocol::deriveTaloxenPQAccountAddress(input.publicKey, call.salt);
  if (!common::equalsIgnoringAsciiCase(bound, call.account)) {
    throw common::UserError("The signing key derives " + bound + ", not " + call.account +
                            "; a rotated account must be deployed to spend.");
  }
  TaloxenClient client = createChainClient(ep.chainOptions());
  protocol::BigInt nativeNonce =
      resolveNativeNonce(input.nativeTransactionNonce, client, call.account);
  protocol::BigInt gas;
  if (input.gas) {
    gas = *input.gas;
  } else {
    CallObject estimate;
    estimate.from = call.account;
    estimate.to = call.target;
    estimate.value = call.value;
    estimate.data = call.data;
    gas = directCallGasLimit(quantityOf(quietChainRequest(
        client.rpcUrl(), "eth_estimateGas", Json::array({Json(callObjectToJson(estimate))}))));
  }
  OuterTransaction outer{call.chainId,    nativeNonce,       gas,        call.account,
                         call.salt,       call.target,       call.value, call.data,
                         input.publicKey, &input.privateKey, 0};
  SentOuter sent = sendOuter(outer, input.fee, ep);
  return transferReceipt(sent, call, "0", nativeNonce, gas);
}

PQTransferReceipt sendTaloxenDevPQTransfer(const PQTransferInput& input,
                                           const SmartAccountEndpoints& endpoints) {
  NormalizedCall call = normalizeCall(input, endpoints);
  SmartAccountEndpoints ep = withChain(endpoints, call.chainId);
  protocol::BigInt nonce = protocol::parseQuantityArgument(input.nonce, "nonce");
  std::string signature = protocol::requireHexField(input.signature, "signature");
  std::string callData =
      encodeSmartAccountCall(SMART_ACCOUNT_EXECUTE_PQ_ABI,
                             {protocol::AbiValue::address(call.target),
                              protocol::AbiValue::integerValue(protocol::AbiInteger(call.value)),
                              protocol::AbiValue::bytesValue(protocol::hexToBytes(call.data)),
                              protocol::AbiValue::integerValue(protocol::AbiInteger(nonce)),
                              protocol::AbiValue::bytesValue(protocol::hexToBytes(signature))});
  TaloxenClient client = createChainClient(ep.chainOptions());
  protocol::BigInt nativeNonce =
      resolveNativeNonce(input.nativeTransactionNonce, client, call.account);
  std::uint64_t policyVersion =
      readTaloxenPQPolicyVersion({call.account, input.publicKey}, ep.chainOptions());
  protocol::BigInt gas = input.gas.value_or(protocol::BigInt(DEFAULT_PQ_GAS_LIMIT));
  OuterTransaction outer{call.chainId,        nativeNonce,  gas,
                         call.account,        call.salt,    call.account,
                         protocol::BigInt(0), callData,     input.publicKey,
                         &input.privateKey,   policyVersion};
  SentOuter sent = sendOuter(outer, input.fee, ep);
  return transferReceipt(sent, call, nonce.str(), nativeNonce, gas);
}

PQRotationReceipt sendTaloxenDevPQKeyRotation(const PQKeyRotationInput& input,
                                              const SmartAccountEndpoints& endpoints) {
  protocol::ChainId chainId = resolveChainId(endpoints.chainOptions());
  SmartAccountEndpoints ep = withChain(endpoints, chainId);
  std::string account = protocol::requireAddressArgument(input.accountAddress, "accountAddress");
  std::string newPublicKey = protocol::requireHexField(input.newPublicKey, "newPublicKey",
                                                       protocol::ML_DSA_65_PUBLIC_KEY_BYTES);
  std::string salt = requireSalt(input.salt);
  protocol::BigInt nonce = protocol::parseQuantityArgument(input.nonce, "nonce");
  std::string signature = protocol::requireHexField(input.signature, "signature");
  std::string callData =
      encodeSmartAccountCall(SMART_ACCOUNT_ROTATE_PQ_KEY_ABI,
                             {protocol::AbiValue::bytesValue(protocol::hexToBytes(newPublicKey)),
                              protocol::AbiValue::integerValue(protocol::AbiInteger(nonce)),
                              protocol::AbiValue::bytesValue(protocol::hexToBytes(signature))});
  TaloxenClient client = createChainClient(ep.chainOptions());
  protocol::BigInt nativeNonce = resolveNativeNonce(input.nativeTransactionNonce, client, account);
  std::uint64_t policyVersion =
      readTaloxenPQPolicyVersion({account, input.publicKey}, ep.chainOptions());
  protocol::BigInt gas = input.gas.value_or(protocol::BigInt(DEFAULT_PQ_GAS_LIMIT));
  OuterTransaction outer{
      chainId,      nativeNonce,         gas,      account,         salt,
      account,      protocol::BigInt(0), callData, input.publicKey, &input.privateKey,
      policyVersion};
  // Rotation takes no caller caps: each attempt reads the caps anew.
  SentOuter sent = sendOuter(outer, std::nullopt, ep);
  PQRotationReceipt receipt;
  if (sent.receipt.is_object() && sent.receipt.contains("ok") && sent.receipt["ok"].is_boolean()) {
    receipt.ok = sent.receipt["ok"].get<bool>();
  }
  receipt.accountAddress = account;
  receipt.newPublicKey = newPublicKey;
  receipt.newPublicKeyCommitment = protocol::controlCommitment(newPublicKey);
  receipt.nonce = nonce.str();
  receipt.transactionHash = jsonText(sent.receipt, "transactionHash").value_or("");
  receipt.blockNumber = jsonText(sent.receipt, "blockNumber").value_or("0");
  receipt.status = jsonText(sent.receipt, "status").value_or("");
  receipt.signerMode = jsonText(sent.receipt, "signerMode").value_or("");
  receipt.rawTransactionType = jsonText(sent.receipt, "rawTransactionType").value_or("");
  return receipt;
}

// ---- Policy version ----------------------------------------------------------------------------

namespace smart_account_detail {

PolicyResolution resolvePolicy(const Json& control, const std::function<Json()>& readDeviceKey,
                               std::string_view commitment) {
  PolicyResolution resolution;
  if (!jsonFlag(control, "deployed") || !jsonFlag(control, "exists")) return resolution;
  resolution.controlVersion = jsonUint64(control, "policyVersion");
  std::string controlCommitment = jsonText(control, "commitment").value_or("");
  if (common::equalsIgnoringAsciiCase(controlCommitment, commitment)) {
    resolution.version = resolution.controlVersion;
    return resolution;
  }
  Json device = readDeviceKey();
  if (jsonFlag(device, "exists")) {
    std::uint64_t deviceVersion =
        device.contains("policyVersion") && !device["policyVersion"].is_null()
            ? jsonUint64(device, "policyVersion")
            : resolution.controlVersion;
    if (jsonFlag(device, "active")) {
      resolution.version = deviceVersion;
      return resolution;
    }
    resolution.refusal = PolicyResolution::Refusal::RevokedDeviceKey;
    resolution.version = deviceVersion;
    return resolution;
  }
  resolution.refusal = PolicyResolution::Refusal::RotatedOut;
  resolution.version = resolution.controlVersion;
  return resolution;
}

std::string policyRefusalMessage(const PolicyResolution& resolution, std::string_view account) {
  if (resolution.refusal == PolicyResolution::Refusal::RevokedDeviceKey) {
    return "signing key is a revoked device key of " + std::string(account) + " (policy version " +
           std::to_string(resolution.version) + ")";
  }
  return "signing key is not the current control key of " + std::string(account) +
         "; it was rotated out (policy version " + std::to_string(resolution.version) + ")";
}

}  // namespace smart_account_detail

std::uint64_t resolvePolicyVersion(const TaloxenClient& client, std::string_view accountAddress,
                                   std::string_view publicKey) {
  std::string commitment = protocol::controlCommitment(publicKey);
  Json control = client.getAccountControl(accountAddress);
  PolicyResolution resolution = resolvePolicy(
      control, [&] { return client.getDeviceKey(accountAddress, commitment); }, commitment);
  if (resolution.refusal != PolicyResolution::Refusal::None) {
    throw common::UserError(policyRefusalMessage(resolution, accountAddress));
  }
  return resolution.version;
}

std::uint64_t readTaloxenPQPolicyVersion(const PolicyVersionInput& input,
                                         const ChainOptions& options) {
  std::string account = protocol::requireAddressArgument(input.accountAddress, "accountAddress");
  TaloxenClient client = createChainClient(options);
  try {
    return resolvePolicyVersion(client, account, input.publicKey);
  } catch (const std::exception& error) {
    // A node without the account-control methods has no policy versions.
    std::string message = lowerCase(error.what());
    for (const char* marker : {"method not found", "does not exist", "not available", "-32601"}) {
      if (message.find(marker) != std::string::npos) return 0;
    }
    throw;
  }
}

}  // namespace taloxen::chain
