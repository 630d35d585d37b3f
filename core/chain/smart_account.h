#pragma once
// ML-DSA-65 smart accounts through their life: the account record, deployment
// by the faucet or by the account itself, authorisations read from the
// account contract, direct calls of an undeployed account, authorised calls
// of a deployed one, control-key rotation, and the policy version that every
// signature names.
//
// Two families reach the same contracts. The chain-id functions take a chain
// id and endpoints and fail with plain messages. The service layer works from
// a network profile (ServiceConfig, any registered chain) and fails with
// TaloxenSdkError where a key is refused; device-key operations build on it.
//
// Every sender here signs a TaloxenPQTxV1 with the outer key, submits it and
// retries only an underpriced submission (at most three attempts, same
// nonce). A key that no longer controls the account is refused before
// anything is signed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain/rpc_client.h"
#include "core/common/bytes.h"
#include "core/common/json.h"
#include "core/protocol/abi.h"
#include "core/protocol/encoding.h"
#include "core/protocol/network_profiles.h"
#include "core/protocol/pq_transaction.h"

namespace taloxen::chain {

// ---- Contract interfaces ----------------------------------------------------------

inline constexpr const char* SMART_ACCOUNT_NONCE_ABI = "function nonce() view returns (uint256)";
inline constexpr const char* SMART_ACCOUNT_EXECUTE_MESSAGE_ABI =
    "function executeMessage(uint256 expectedNonce,address target,uint256 value,bytes data) view "
    "returns (bytes)";
inline constexpr const char* SMART_ACCOUNT_EXECUTE_PQ_ABI =
    "function executePQ(address target,uint256 value,bytes data,uint256 expectedNonce,bytes "
    "signature) returns (bytes)";
inline constexpr const char* SMART_ACCOUNT_ROTATE_MESSAGE_ABI =
    "function rotateMessage(uint256 expectedNonce,bytes newPQPublicKey) view returns (bytes)";
inline constexpr const char* SMART_ACCOUNT_ROTATE_PQ_KEY_ABI =
    "function rotatePQKey(bytes newPQPublicKey,uint256 expectedNonce,bytes signature)";
inline constexpr const char* SMART_ACCOUNT_ENROLL_MESSAGE_ABI =
    "function enrollMessage(uint256 expectedNonce,bytes devicePublicKey,address[] "
    "targets,uint128 valueLimit,uint64 window,uint64 expiry) view returns (bytes)";
inline constexpr const char* SMART_ACCOUNT_ENROLL_DEVICE_KEY_ABI =
    "function enrollDeviceKey(bytes devicePublicKey,address[] targets,uint128 valueLimit,uint64 "
    "window,uint64 expiry,uint256 expectedNonce,bytes signature)";
inline constexpr const char* SMART_ACCOUNT_REVOKE_MESSAGE_ABI =
    "function revokeMessage(uint256 expectedNonce,bytes32 commitment) view returns (bytes)";
inline constexpr const char* SMART_ACCOUNT_REVOKE_DEVICE_KEY_ABI =
    "function revokeDeviceKey(bytes32 commitment,uint256 expectedNonce,bytes signature)";
inline constexpr const char* SMART_ACCOUNT_EXECUTE_NATIVE_ABI =
    "function executeNative(address target,uint256 value,bytes data) returns (bytes)";
inline constexpr const char* SMART_ACCOUNT_DEVICE_SCOPES_ABI =
    "function deviceScopes(bytes32 commitment) view returns (bool enrolled,bool active,bool "
    "anyTarget,uint64 expiry,uint64 window,uint64 windowStart,uint128 valueLimit,uint128 spent)";
inline constexpr const char* SMART_ACCOUNT_DEVICE_TARGETS_ABI =
    "function deviceTargets(bytes32 commitment,address target) view returns (bool)";
inline constexpr const char* ACCOUNT_FACTORY_CREATE_ACCOUNT_ABI =
    "function createAccount(bytes32 salt,bytes pqPublicKey) returns (address account)";

// "0x" call data of one of the ABI lines above.
std::string encodeSmartAccountCall(std::string_view abiLine,
                                   const std::vector<protocol::AbiValue>& args);

// ---- Constants ------------------------------------------------------------------------

// Direct calls: estimate x 13 / 10, never below this.
inline constexpr std::uint64_t DIRECT_CALL_MIN_GAS = 60'000;
// Default gas of the service-layer sender (device-key enrolment and revocation).
inline constexpr std::uint64_t SERVICE_NATIVE_CALL_GAS = 2'000'000;
// Default gas of sendTaloxenNativeCall (executeNative).
inline constexpr std::uint64_t NATIVE_CALL_GAS = 400'000;
// Defaults of the wallet transfer's call; the wallet always passes its own.
inline constexpr const char* DEFAULT_WALLET_TRANSFER_TARGET =
    "0x000000000000000000000000000000000000dEaD";
inline const protocol::BigInt DEFAULT_WALLET_TRANSFER_VALUE_WEI{1'000'000'000'000'000};

inline constexpr const char* HASH_LADDER_ML_DSA_SIGNING_REFUSAL =
    "This account uses a hash-based key; it cannot sign with an ML-DSA key.";

// ---- Endpoints and clients ---------------------------------------------------------------

// Options of the chain-id functions; each takes the members it names.
struct SmartAccountEndpoints {
  std::optional<protocol::ChainId> chainId;
  std::optional<std::string> rpcUrl;
  std::optional<std::string> faucetUrl;
  std::optional<std::string> pqRelayerUrl;

  ChainOptions chainOptions() const { return {chainId, rpcUrl}; }
  RelayerOptions relayerOptions() const { return {chainId, rpcUrl, pqRelayerUrl}; }
  FaucetOptions faucetOptions() const { return {chainId, faucetUrl}; }
};

// The EVM client of a chain-id function: taloxenNetworkConfig of the chain at
// the given RPC URL, else the chain's default.
TaloxenClient createChainClient(const ChainOptions& options = {});
// The client of the service layer: the config's network profile (any
// registered chain, custom ones included) at the given RPC URL, else the
// profile's default.
TaloxenClient createServiceClient(const ServiceConfig& config);
// The RPC URL createServiceClient uses.
std::string serviceRpcUrl(const ServiceConfig& config);

// ---- Account record ---------------------------------------------------------------------

struct PQAccountRecord {
  bool ok = true;
  protocol::ChainId chainId = 0;
  std::string accountAddress;
  bool deployed = false;
  std::string nonce = "0";
  std::string balanceWei = "0";
  std::string balanceTlx = "0";
  std::string publicKey;
  std::string publicKeyCommitment;
  std::string nativeTransactionNonce = "0";
  std::optional<std::string> smartAccountNonce;  // absent when not deployed
  std::string signerMode = "PQ Native";
  std::string rawTransactionType = "TaloxenPQTxV1";
  std::string latestBlock = "0";
  std::string salt;
  std::string policyVersion = "0";
  std::string controlKeyCommitment;
  bool keyIsCurrent = true;
};
// Fields in the record's order; smartAccountNonce only when present.
common::OrderedJson toJson(const PQAccountRecord& record);
// Reads a relayer answer; numbers become decimal text, missing members keep
// their defaults.
PQAccountRecord pqAccountRecordFromJson(const common::Json& value);

// The deployment key and salt that define an account's address.
struct PQAccountKey {
  std::string publicKey;
  std::string salt = protocol::TALOXEN_ZERO_HASH;
};

// The relayer's record (readTaloxenDevPQAccount) read into a PQAccountRecord.
PQAccountRecord readTaloxenDevPQAccountRecord(const PQAccountKey& key,
                                              const SmartAccountEndpoints& endpoints = {});

// ---- Deployment -------------------------------------------------------------------------

struct PQAccountDeployment {
  std::string accountAddress;
  bool deployed = false;
  std::optional<std::string> transactionHash;
  std::optional<std::string> faucetTransactionHash;
  // What the faucet granted with a deployment through it (decimal wei).
  std::optional<std::string> faucetAmountWei;
  std::optional<std::string> deploymentBlockNumber;
};
// Absent members are left out.
common::OrderedJson toJson(const PQAccountDeployment& deployment);

// Through the faucet: the relayer's record; a deployed account is returned
// without further requests; otherwise one faucet request with deployAccount.
// Uses chainId, faucetUrl and pqRelayerUrl.
PQAccountDeployment deployTaloxenDevPQAccount(const PQAccountKey& key,
                                              const SmartAccountEndpoints& endpoints = {});
inline PQAccountDeployment deployTaloxenPQAccount(const PQAccountKey& key,
                                                  const SmartAccountEndpoints& endpoints = {}) {
  return deployTaloxenDevPQAccount(key, endpoints);
}

struct PQAccountSelfDeploymentInput {
  std::string publicKey;
  common::SecureString privateKey;
  std::optional<std::string> salt;  // default the zero hash
};
// A direct call from the bound address to the factory's createAccount; the
// answer always carries transactionHash and deploymentBlockNumber. Uses
// chainId, rpcUrl and pqRelayerUrl.
PQAccountDeployment deployTaloxenPQAccountFromAccount(const PQAccountSelfDeploymentInput& input,
                                                      const SmartAccountEndpoints& endpoints = {});

// ---- Authorisations -----------------------------------------------------------------------

// The account's nonce() through the client's eth_call.
protocol::BigInt readSmartAccountNonce(const TaloxenClient& client,
                                       std::string_view accountAddress);

struct AccountAuthorizationMessage {
  protocol::BigInt nonce;
  std::string message;  // "0x" hex: the bytes the control key signs
};
// Reads nonce(), then calls the view `messageAbiLine` (one of the *_MESSAGE_ABI
// lines, whose first input is the expected nonce) with that nonce followed by
// `argumentsAfterNonce`; two eth_calls, one after the other.
AccountAuthorizationMessage readAccountAuthorizationMessage(
    const TaloxenClient& client, std::string_view accountAddress, std::string_view messageAbiLine,
    const std::vector<protocol::AbiValue>& argumentsAfterNonce);

struct TransferAuthorizationInput {
  std::string accountAddress;
  std::string target;
  protocol::QuantityInput valueWei;
  std::optional<std::string> data;  // default "0x"
};
struct TransferAuthorization {
  std::string accountAddress;
  std::string target;
  std::string valueWei;  // decimal text
  std::string data;
  std::string nonce;  // decimal text
  std::string message;
};
common::OrderedJson toJson(const TransferAuthorization& authorization);
TransferAuthorization readTaloxenDevPQTransferAuthorization(const TransferAuthorizationInput& input,
                                                            const ChainOptions& options = {});
inline TransferAuthorization readTaloxenPQTransferAuthorization(
    const TransferAuthorizationInput& input, const ChainOptions& options = {}) {
  return readTaloxenDevPQTransferAuthorization(input, options);
}

struct RotateAuthorizationInput {
  std::string accountAddress;
  std::string newPublicKey;
};
struct RotateAuthorization {
  std::string accountAddress;
  std::string newPublicKey;
  std::string nonce;
  std::string message;
};
common::OrderedJson toJson(const RotateAuthorization& authorization);
RotateAuthorization readTaloxenDevPQRotateAuthorization(const RotateAuthorizationInput& input,
                                                        const ChainOptions& options = {});
inline RotateAuthorization readTaloxenPQRotateAuthorization(const RotateAuthorizationInput& input,
                                                            const ChainOptions& options = {}) {
  return readTaloxenDevPQRotateAuthorization(input, options);
}

// ---- Sending ------------------------------------------------------------------------------

// A direct call (undeployed account, signed by the key the address derives
// from). nativeTransactionNonce overrides the pending count (speed-up and
// cancel); fee caps are doubled per underpriced attempt; gas defaults to the
// estimate rule below.
struct PQDirectCallInput {
  std::string accountAddress;
  std::string target;
  protocol::QuantityInput valueWei;
  std::optional<std::string> data;  // default "0x"
  std::optional<std::string> salt;  // default the zero hash
  std::string publicKey;
  common::SecureString privateKey;
  protocol::QuantityInput nativeTransactionNonce;
  std::optional<FeeCaps> fee;
  std::optional<protocol::BigInt> gas;
};

// An authorised transfer (deployed account): nonce and signature are the
// authorisation's; publicKey/privateKey sign the outer transaction.
struct PQTransferInput : PQDirectCallInput {
  protocol::QuantityInput nonce;
  std::string signature;
};

struct PQTransferReceipt {
  bool ok = true;
  std::string transactionHash;
  std::string blockNumber = "0";
  std::string status;
  std::string signerMode;
  std::string rawTransactionType;
  std::string accountAddress;
  std::string target;
  std::string valueWei;
  std::string data;
  std::string nonce = "0";
  std::string nativeTransactionNonce;
  std::string gasTipCap;
  std::string gasFeeCap;
  std::string gas;
  // The signed bytes submitted (not part of the JSON form): sent again,
  // unchanged, when the node forgets the transaction.
  std::string rawTransaction;
};
common::OrderedJson toJson(const PQTransferReceipt& receipt);

// The gas of a direct call from an eth_estimateGas answer: none or zero gives
// DEFAULT_PQ_GAS_LIMIT, else estimate x 13 / 10 but at least 60,000.
protocol::BigInt directCallGasLimit(const std::optional<protocol::BigInt>& estimate);

// Uses chainId, rpcUrl and pqRelayerUrl. Refuses, before signing, a key that
// does not derive the account: "The signing key derives {bound}, not
// {account}; a rotated account must be deployed to spend.".
PQTransferReceipt sendTaloxenPQDirectCall(const PQDirectCallInput& input,
                                          const SmartAccountEndpoints& endpoints = {});
PQTransferReceipt sendTaloxenDevPQTransfer(const PQTransferInput& input,
                                           const SmartAccountEndpoints& endpoints = {});
inline PQTransferReceipt sendTaloxenPQTransfer(const PQTransferInput& input,
                                               const SmartAccountEndpoints& endpoints = {}) {
  return sendTaloxenDevPQTransfer(input, endpoints);
}

struct PQKeyRotationInput {
  std::string accountAddress;
  std::string newPublicKey;
  std::optional<std::string> salt;
  protocol::QuantityInput nonce;
  std::string signature;
  std::string publicKey;
  common::SecureString privateKey;
  protocol::QuantityInput nativeTransactionNonce;
  std::optional<protocol::BigInt> gas;
};
struct PQRotationReceipt {
  bool ok = true;
  std::string accountAddress;
  std::string newPublicKey;
  std::string newPublicKeyCommitment;
  std::string nonce;
  std::string transactionHash;
  std::string blockNumber = "0";
  std::string status;
  std::string signerMode;
  std::string rawTransactionType;
};
common::OrderedJson toJson(const PQRotationReceipt& receipt);
PQRotationReceipt sendTaloxenDevPQKeyRotation(const PQKeyRotationInput& input,
                                              const SmartAccountEndpoints& endpoints = {});
inline PQRotationReceipt rotateTaloxenPQKey(const PQKeyRotationInput& input,
                                            const SmartAccountEndpoints& endpoints = {}) {
  return sendTaloxenDevPQKeyRotation(input, endpoints);
}

// ---- Policy version -------------------------------------------------------------------------

// The version a transaction signed by publicKey must name: 0 for an account
// the control registry does not know as deployed; the control version for the
// control key; the account's version for an active device key. A revoked
// device key fails with "signing key is a revoked device key of {account}
// (policy version {version})", any other key with "signing key is not the
// current control key of {account}; it was rotated out (policy version
// {version})".
std::uint64_t resolvePolicyVersion(const TaloxenClient& client, std::string_view accountAddress,
                                   std::string_view publicKey);

struct PolicyVersionInput {
  std::string accountAddress;
  std::string publicKey;
};
// resolvePolicyVersion for the checksummed account on a client of the chain;
// 0 when the node lacks the taloxen_ methods.
std::uint64_t readTaloxenPQPolicyVersion(const PolicyVersionInput& input,
                                         const ChainOptions& options = {});

// The service layer's resolution: a failed control read counts as not
// deployed, a failed device-key read as no device key, and both refusals are
// TaloxenSdkError "VALIDATION_ERROR" with details {accountAddress,
// policyVersion}.
std::uint64_t resolveServicePolicyVersion(const TaloxenClient& client,
                                          std::string_view accountAddress,
                                          std::string_view publicKey);

// ---- Service layer --------------------------------------------------------------------------

// The account record computed from the chain: derived address, snapshot,
// nonce() (quietly, when deployed), pending count and (quietly) the control
// record.
PQAccountRecord readTaloxenLocalPQAccount(const PQAccountKey& key, const ServiceConfig& config);

// The faucet deployment driven by the local account read and the service
// faucet request.
PQAccountDeployment deployTaloxenAccount(const PQAccountKey& key, const ServiceConfig& config);

// A call the account makes to itself on its native signature path (device-key
// enrolment and revocation): value 0, to the account, signed by publicKey.
struct ServiceNativeCallInput {
  std::string accountAddress;
  std::string data;  // call data to the account
  std::optional<std::string> salt;
  std::string publicKey;
  common::SecureString privateKey;
  protocol::QuantityInput nativeTransactionNonce;
  std::optional<protocol::BigInt> gas;  // default SERVICE_NATIVE_CALL_GAS
};
struct ServiceNativeCallResult {
  // The submission receipt (ok, chainId, transactionHash, blockNumber, status,
  // signerMode, rawTransactionType first, then whatever else the relayer sent).
  common::OrderedJson receipt;
  std::uint64_t policyVersion = 0;
};
// Policy version by resolveServicePolicyVersion, native nonce, up to three
// attempts with readServicePQFeeCaps, submitServicePQRawTransaction.
ServiceNativeCallResult sendServiceNativeCall(const ServiceNativeCallInput& input,
                                              const ServiceConfig& config);

struct NativeCallInput {
  std::string accountAddress;
  std::string target;
  protocol::QuantityInput valueWei;
  std::optional<std::string> data;
  std::optional<std::string> salt;
  std::string publicKey;
  common::SecureString privateKey;
  protocol::QuantityInput nativeTransactionNonce;
  std::optional<protocol::BigInt> gas;  // default NATIVE_CALL_GAS
};
// executeNative (target, value, data) through sendServiceNativeCall; the
// receipt plus accountAddress, signerCommitment, target, valueWei, data and
// policyVersion (text).
common::OrderedJson sendTaloxenNativeCall(const NativeCallInput& input,
                                          const ServiceConfig& config);
inline common::OrderedJson sendTaloxenDeviceCall(const NativeCallInput& input,
                                                 const ServiceConfig& config) {
  return sendTaloxenNativeCall(input, config);
}

}  // namespace taloxen::chain
