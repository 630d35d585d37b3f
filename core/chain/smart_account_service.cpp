// The service layer of smart accounts, reached through a network profile.
#include <functional>

#include "core/chain/network_registry.h"
#include "core/chain/smart_account.h"
#include "core/chain/smart_account_internal.h"
#include "core/protocol/amounts.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"

namespace taloxen::chain {

using common::Json;
using common::OrderedJson;
using namespace smart_account_detail;

// An empty rpcUrl counts as unset, so a missing and an empty override both end at the profile's
// default. The local account read calls this too, which keeps its snapshot and quiet control
// request on the same endpoint as its client.
std::string serviceRpcUrl(const ServiceConfig& config) {
  if (config.rpcUrl && !config.rpcUrl->empty()) return *config.rpcUrl;
  return defaultTaloxenRpcUrl(serviceNetwork(config));
}

TaloxenClient createServiceClient(const ServiceConfig& config) {
  TaloxenClientOptions options;
  // serviceNetwork resolves any registered chain (custom ones included) to
  // its own profile, so transactions are signed with that chain's id.
  options.network = serviceNetwork(config);
  options.rpcUrl = serviceRpcUrl(config);
  return TaloxenClient(options);
}

// Both registry reads are allowed to fail: each failure becomes an empty object, and the shared
// policy rules decide on what is left. A failed read therefore never reaches the caller as a
// request error; the outcome is either a version or a refusal.
std::uint64_t resolveServicePolicyVersion(const TaloxenClient& client,
                                          std::string_view accountAddress,
                                          std::string_view publicKey) {
  std::string commitment = protocol::controlCommitment(publicKey);
  Json control;
  try {
    control = client.getAccountControl(accountAddress);
  } catch (const std::exception&) {
    control = Json::object();  // counts as not deployed
  }
  // The device-key read is passed as a callback because it costs a second request that a current
  // control key does not need.
  PolicyResolution resolution = resolvePolicy(
      control,
      [&]() -> Json {
        try {
          return client.getDeviceKey(accountAddress, commitment);
        } catch (const std::exception&) {
          return Json::object();  // counts as no device key
        }
      },
      commitment);
  // The details repeat the account and version as separate members, so a caller can act on them
  // without parsing the message. The version is a number here, while account records carry it as
  // text.
  if (resolution.refusal != PolicyResolution::Refusal::None) {
    throw TaloxenSdkError("VALIDATION_ERROR", policyRefusalMessage(resolution, accountAddress),
                          std::nullopt,
                          Json{{"accountAddress", std::string(accountAddress)},
                               {"policyVersion", resolution.version}});
  }
  return resolution.version;
}

// Key and salt are checked before the first chain read. A failing snapshot or pending count ends
// the call, while nonce() and the control record may fail and leave defaults. The values come from
// separate requests, so they need not all describe the same block; latestBlock belongs to the
// snapshot.
PQAccountRecord readTaloxenLocalPQAccount(const PQAccountKey& key, const ServiceConfig& config) {
  protocol::NetworkProfile network = serviceNetwork(config);
  std::string rpcUrl = serviceRpcUrl(config);
  std::string publicKey =
      protocol::requireHexField(key.publicKey, "publicKey", protocol::ML_DSA_65_PUBLIC_KEY_BYTES);
  std::string salt = requireSalt(key.salt);
  std::string address = protocol::deriveTaloxenPQAccountAddress(publicKey, salt);
  ChainAccountSnapshot snapshot =
      readAccountSnapshot(address, ChainOptions{network.chainId, rpcUrl});
  TaloxenClient client = createServiceClient(config);

  PQAccountRecord record;
  record.chainId = network.chainId;
  record.accountAddress = address;
  record.deployed = snapshot.deployed;
  // Both nonce fields are set only after the read succeeds. A deployed record without
  // smartAccountNonce therefore means that nonce() could not be read, and its nonce "0" is just
  // the default.
  if (snapshot.deployed) {
    try {
      std::string nonce = readSmartAccountNonce(client, address).str();
      record.nonce = nonce;
      record.smartAccountNonce = nonce;
    } catch (const std::exception&) {
      // Quiet: the record still describes the account.
    }
  }
  record.balanceWei = snapshot.balanceWei.str();
  record.balanceTlx = protocol::formatNativeAmountInput(snapshot.balanceWei, 18, 6);
  record.publicKey = publicKey;
  record.publicKeyCommitment = protocol::controlCommitment(publicKey);
  // The pending count includes transactions still waiting in the node's pool, so it is the next
  // free native nonce and not merely the number already mined.
  record.nativeTransactionNonce = client.getTransactionCount(address, "pending").str();
  record.latestBlock = snapshot.latestBlock.str();
  record.salt = salt;
  auto control = quietChainRequest(rpcUrl, "taloxen_getAccountControl", Json::array({address}))
                     .value_or(Json::object());
  bool known = jsonFlag(control, "exists");
  record.policyVersion = known ? std::to_string(jsonUint64(control, "policyVersion")) : "0";
  record.controlKeyCommitment =
      jsonText(control, "commitment").value_or(protocol::TALOXEN_ZERO_HASH);
  // Only an account that the registry reports as both existing and deployed can have a key that is
  // out of date. For any other, including when the control request failed, keyIsCurrent stays
  // true. The comparison ignores case, so 0xAB… and 0xab… are the same commitment; a registered
  // account with no commitment member compares against the zero hash.
  bool registered = jsonFlag(control, "deployed") && known;
  record.keyIsCurrent = !registered || common::equalsIgnoringAsciiCase(record.controlKeyCommitment,
                                                                       record.publicKeyCommitment);
  return record;
}

PQAccountDeployment deployTaloxenAccount(const PQAccountKey& key, const ServiceConfig& config) {
  PQAccountRecord record = readTaloxenLocalPQAccount(key, config);
  // No transaction is sent on this path, so callers must judge success by the deployed flag and
  // not by the presence of a hash.
  if (record.deployed) return PQAccountDeployment{record.accountAddress, true, {}, {}, {}, {}};
  // The body takes its values from the record, not from the caller's key, so the faucet gets the
  // checked key and salt from which the address was derived.
  Json body = {{"address", record.accountAddress},
               {"publicKey", record.publicKey},
               {"salt", record.salt},
               {"deployAccount", true}};
  // The faucet mines before it answers, so it gets the submission time-out.
  Json receipt = serviceRequest(FAUCET_CONTEXT, serviceFaucetBase(config) + "/faucet/request", body,
                                submissionHttpOptions());
  return deploymentFromFaucetReceipt(record.accountAddress, receipt);
}

ServiceNativeCallResult sendServiceNativeCall(const ServiceNativeCallInput& input,
                                              const ServiceConfig& config) {
  protocol::NetworkProfile network = serviceNetwork(config);
  TaloxenClient client = createServiceClient(config);
  std::string account = protocol::requireAddressArgument(input.accountAddress, "accountAddress");
  std::string data = protocol::requireHexField(input.data, "data");
  std::string salt = requireSalt(input.salt);

  ServiceNativeCallResult result;
  result.policyVersion = resolveServicePolicyVersion(client, account, input.publicKey);
  // The nonce is fixed once, before the retry loop. Every attempt then competes for the same slot,
  // and at most one of them can be mined.
  protocol::BigInt nativeNonce = resolveNativeNonce(input.nativeTransactionNonce, client, account);
  // The account appears twice, as sender and as recipient, because this is a call to itself. The
  // private key is only pointed to, so input must outlive outer, which holds as both are used only
  // within this call.
  OuterTransaction outer{network.chainId,
                         nativeNonce,
                         input.gas.value_or(protocol::BigInt(SERVICE_NATIVE_CALL_GAS)),
                         account,
                         salt,
                         account,
                         protocol::BigInt(0),
                         data,
                         input.publicKey,
                         &input.privateKey,
                         result.policyVersion};
  // The copy pins the URL the client resolved, so fee reads and submission use the same node that
  // supplied the nonce.
  ServiceConfig submission = config;
  submission.rpcUrl = client.rpcUrl();
  // The caps are part of what is signed, so each attempt reads new ones and signs again. Only the
  // submission sits inside the try: a failed fee read or signing ends the call at once.
  for (int attempt = 0;; ++attempt) {
    FeeCaps caps = readServicePQFeeCaps(submission, attempt);
    protocol::SignedTaloxenPQTx signed_ = signOuter(outer, caps);
    try {
      result.receipt = orderedSubmissionReceipt(
          submitServicePQRawTransaction(signed_.rawTransaction, submission));
      return result;
    } catch (const std::exception& error) {
      // Attempts 0 and 1 go round again after an underpriced error; attempt 2 rethrows it, as does
      // any other error on any attempt.
      if (attempt >= 2 || !isUnderpricedError(error.what())) throw;
    }
  }
}

OrderedJson sendTaloxenNativeCall(const NativeCallInput& input, const ServiceConfig& config) {
  std::string account = protocol::requireAddressArgument(input.accountAddress, "accountAddress");
  std::string target = protocol::requireAddressArgument(input.target, "target");
  protocol::BigInt value = protocol::parseQuantityArgument(input.valueWei, "valueWei");
  std::string data = protocol::requireHexField(input.data.value_or("0x"), "data");
  ServiceNativeCallInput call;
  call.accountAddress = account;
  // Target, value and data travel as arguments of executeNative, while the outer transaction
  // itself goes to the account with value 0.
  call.data = encodeSmartAccountCall(SMART_ACCOUNT_EXECUTE_NATIVE_ABI,
                                     {protocol::AbiValue::address(target),
                                      protocol::AbiValue::integerValue(protocol::AbiInteger(value)),
                                      protocol::AbiValue::bytesValue(protocol::hexToBytes(data))});
  call.salt = input.salt;
  call.publicKey = input.publicKey;
  call.privateKey = input.privateKey;
  call.nativeTransactionNonce = input.nativeTransactionNonce;
  // The default has to be filled in here; left empty, the sender below would apply its own
  // 2,000,000 instead of 400,000.
  call.gas = input.gas.value_or(protocol::BigInt(NATIVE_CALL_GAS));
  ServiceNativeCallResult sent = sendServiceNativeCall(call, config);
  // Only the receipt is moved out, so sent.policyVersion can still be read below.
  OrderedJson answer = std::move(sent.receipt);
  answer["accountAddress"] = account;
  answer["signerCommitment"] = protocol::controlCommitment(input.publicKey);
  answer["target"] = target;
  answer["valueWei"] = value.str();
  answer["data"] = data;
  answer["policyVersion"] = std::to_string(sent.policyVersion);
  return answer;
}

// ---- Facade ---------------------------------------------------------------------------------

namespace {
// The members are matched by position, and three of them are URLs of the same kind, so this order
// must follow the declaration of SmartAccountEndpoints; a swap could compile unnoticed.
SmartAccountEndpoints backendEndpoints(const TaloxenWalletBackend& backend) {
  return {backend.chainId, backend.rpcUrl, backend.faucetUrl, backend.pqRelayerUrl};
}
}  // namespace

PQAccountDeployment TaloxenWalletBackend::deployPQAccount(const PQAccountKey& key) const {
  return deployTaloxenDevPQAccount(key, backendEndpoints(*this));
}

PQTransferReceipt TaloxenWalletBackend::sendPQTransfer(const PQTransferInput& input) const {
  return sendTaloxenDevPQTransfer(input, backendEndpoints(*this));
}

PQRotationReceipt TaloxenWalletBackend::rotatePQKey(const PQKeyRotationInput& input) const {
  return sendTaloxenDevPQKeyRotation(input, backendEndpoints(*this));
}

// Unlike the three calls above, this one goes through the service layer, so a refused key arrives
// as TaloxenSdkError.
OrderedJson TaloxenWalletBackend::sendNativeCall(const NativeCallInput& input) const {
  return sendTaloxenNativeCall(input, serviceConfig());
}

}  // namespace taloxen::chain
