#pragma once
// Device keys: a second device's ML-DSA-65 key that may spend from an
// ML-DSA-65 Taloxen account inside a scope (one target or any, a value limit
// per window or in total, an expiry). The account's control key enrols and
// revokes them through authorised account calls; the account contract
// enforces the scope. Besides the chain operations this module keeps the
// wallet's local list of the keys enrolled from this wallet.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain/rpc_client.h"
#include "core/common/bytes.h"
#include "core/common/json.h"
#include "core/protocol/encoding.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::chain {

// "0x" and 3904 hex digits: a 1952-byte ML-DSA-65 public key.
inline constexpr std::size_t ML_DSA_65_PUBLIC_KEY_HEX_LENGTH = 3906;

inline constexpr const char* HASH_LADDER_DEVICE_KEYS_REFUSAL =
    "Device keys are not available for a hash-based account. A hash-based key belongs to one "
    "device; use an ML-DSA-65 account for multi-device use.";

// How long an enrolment or revocation that was admitted but not yet mined is
// waited for before the wallet gives up deciding.
inline constexpr std::chrono::milliseconds DEVICE_KEY_RECEIPT_TIMEOUT{90000};

// Gas of an enrolment or revocation unless the caller gives one.
inline constexpr std::uint64_t DEVICE_KEY_OPERATION_GAS = 2'000'000;

// ---- Scope ---------------------------------------------------------------------------

// A scope as callers give it. Absent window and expiry are 0.
struct DeviceKeyScopeInput {
  std::vector<std::optional<std::string>> targets;  // empty: any target
  protocol::QuantityInput valueLimitWei;
  protocol::QuantityInput windowSeconds;  // 0: the limit is a lifetime cap
  protocol::QuantityInput expiry;         // unix seconds; 0: never
};

// A checked scope: targets in checksum form, the limit within 128 bits,
// window and expiry within 64 bits.
struct DeviceKeyScope {
  std::vector<std::string> targets;
  protocol::BigInt valueLimitWei;
  protocol::BigInt windowSeconds;
  protocol::BigInt expiry;
};
// {targets, valueLimitWei, windowSeconds, expiry}, numbers as decimal texts.
common::OrderedJson toJson(const DeviceKeyScope& scope);
// Messages: "target must be a valid 0x address", "valueLimitWei must fit in
// uint128", "windowSeconds must fit in uint64", "expiry must fit in uint64"
// and the quantity rules.
DeviceKeyScope normalizeDeviceKeyScope(const DeviceKeyScopeInput& scope);
DeviceKeyScopeInput deviceKeyScopeInputFromJson(const common::Json& value);

// ---- Chain operations (service layer) ----------------------------------------------------
// The config is {chainId, rpcUrl, pqRelayerUrl}; the network profile is that
// of the chain id, so a custom chain signs with its own id.

struct EnrollAuthorizationRequest {
  std::optional<std::string> accountAddress;
  std::optional<std::string> devicePublicKey;
  DeviceKeyScopeInput scope;
};
struct EnrollAuthorization {
  std::string accountAddress;   // checksum form
  std::string devicePublicKey;  // lower-case hex
  std::string commitment;
  DeviceKeyScope scope;
  protocol::BigInt nonce;
  std::string message;  // the bytes the control key signs, "0x" hex
};
common::OrderedJson toJson(const EnrollAuthorization& authorization);
EnrollAuthorization readTaloxenPQEnrollAuthorization(const EnrollAuthorizationRequest& request,
                                                     const ServiceConfig& config);

// The outer transaction's signer and options shared by enrolment and revocation.
struct DeviceKeyOperationSigner {
  std::string publicKey;
  common::SecureString privateKey;
  std::optional<std::string> salt;                 // the account's factory salt; default zero hash
  protocol::QuantityInput nativeTransactionNonce;  // nothing: the pending count
  std::optional<protocol::BigInt> gas;             // default DEVICE_KEY_OPERATION_GAS
};

struct EnrollDeviceKeyRequest {
  std::optional<std::string> accountAddress;
  std::optional<std::string> devicePublicKey;
  DeviceKeyScopeInput scope;
  protocol::QuantityInput nonce;  // the authorisation's account nonce
  std::string signature;
  DeviceKeyOperationSigner signer;
};
// The submission receipt with accountAddress, commitment and policyVersion
// (the version the transaction was signed under, as text).
common::OrderedJson enrollTaloxenDeviceKey(const EnrollDeviceKeyRequest& request,
                                           const ServiceConfig& config);

struct RevokeAuthorizationRequest {
  std::optional<std::string> accountAddress;
  std::optional<std::string> commitment;
};
struct RevokeAuthorization {
  std::string accountAddress;
  std::string commitment;
  protocol::BigInt nonce;
  std::string message;
};
common::OrderedJson toJson(const RevokeAuthorization& authorization);
RevokeAuthorization readTaloxenPQRevokeAuthorization(const RevokeAuthorizationRequest& request,
                                                     const ServiceConfig& config);

struct RevokeDeviceKeyRequest {
  std::optional<std::string> accountAddress;
  std::optional<std::string> commitment;
  protocol::QuantityInput nonce;
  std::string signature;
  DeviceKeyOperationSigner signer;
};
common::OrderedJson revokeTaloxenDeviceKey(const RevokeDeviceKeyRequest& request,
                                           const ServiceConfig& config);

// The chain's view of one device key; numbers as decimal texts.
struct DeviceKeyChainScope {
  bool enrolled = false;
  bool active = false;
  bool anyTarget = false;
  std::string expiry = "0";
  std::string windowSeconds = "0";
  std::string windowStart = "0";
  std::string valueLimitWei = "0";
  std::string spentWei = "0";
};
struct DeviceKeyChainView {
  std::string accountAddress;
  std::string commitment;
  bool exists = false;
  bool active = false;
  std::string enrolledVersion = "0";
  std::string policyVersion = "0";
  DeviceKeyChainScope scope;
};
common::OrderedJson toJson(const DeviceKeyChainView& view);

struct DeviceKeyLookup {
  std::optional<std::string> accountAddress;
  std::optional<std::string> devicePublicKey;
  std::optional<std::string> commitment;  // wins over the key when both are given
};
// Neither key nor commitment: TaloxenSdkError "VALIDATION_ERROR"
// "devicePublicKey or commitment is required".
DeviceKeyChainView readTaloxenDeviceKey(const DeviceKeyLookup& lookup, const ServiceConfig& config);

// ---- Wallet operations ------------------------------------------------------------------

// The trimmed key in lower case. "The device key must be a 0x hex ML-DSA-65
// public key." or "An ML-DSA-65 public key is 1952 bytes (3904 hex characters).".
std::string validateDevicePublicKey(std::string_view text);

// {chainId, rpcUrl, pqRelayerUrl}: the given RPC URL, else the build-time
// EXPO_PUBLIC_TALOXEN_RPC_URL, else the chain's default; the build-time
// EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL, else the chain's default relayer.
ServiceConfig sdkConfigFor(protocol::ChainId chainId,
                           const std::optional<std::string>& rpcUrl = {});

// The form's window in hours as whole seconds (empty counts as 0). Text that
// is not a number cannot become an integer and fails with the conversion
// error.
protocol::BigInt deviceKeyWindowSeconds(std::string_view hours);
// The form's expiry in days as unix seconds from nowMs; 0 (never) unless the
// number is above 0; text that is not a number counts as 0.
protocol::BigInt deviceKeyExpiry(std::string_view days, std::int64_t nowMs);

struct DeviceKeyRecordScope {
  std::vector<std::string> targets;
  std::string valueLimitWei = "0";
  std::string windowSeconds = "0";
  std::string expiry = "0";
};

// One enrolment made from this wallet.
struct DeviceKeyRecord {
  std::string id;  // "<enrolledAt>-<first 8 hex digits of the commitment>"
  protocol::ChainId chainId = 0;
  std::string accountAddress;
  std::string label;
  std::string commitment;
  std::string publicKey;
  DeviceKeyRecordScope scope;
  std::int64_t enrolledAt = 0;  // ms since the epoch
  std::string enrolledTx;
  std::optional<std::int64_t> revokedAt;
  std::optional<std::string> revokedTx;
  // Sent but not yet seen mined; written as "pending": true after the
  // other fields.
  bool pending = false;
};
common::OrderedJson toJson(const DeviceKeyRecord& record);
// Lenient: members of the wrong type read as empty.
DeviceKeyRecord deviceKeyRecordFromJson(const common::Json& value);

struct EnrollDeviceKeyFromWalletInput {
  protocol::ChainId chainId = 0;
  std::optional<std::string> rpcUrl;
  std::string accountAddress;
  std::optional<std::string> salt;
  std::string label;
  std::string devicePublicKey;
  std::optional<std::string> target;
  std::string valueLimitTlx;
  std::string windowHours;
  std::string expiryDays;
  // How long a submission answered "pending" is waited for.
  std::chrono::milliseconds receiptTimeout = DEVICE_KEY_RECEIPT_TIMEOUT;
};
// The form checked: the trimmed label, the device key in lower case and the
// scope (target in checksum form, limit in wei, window in seconds, expiry).
struct DeviceKeyEnrolmentForm {
  std::string label;
  std::string devicePublicKey;
  DeviceKeyScopeInput scope;
};
// "Give this device a label.", the device key messages, "The allowed target
// must be a valid 0x address." and the amount rules.
DeviceKeyEnrolmentForm checkDeviceKeyEnrolmentForm(const EnrollDeviceKeyFromWalletInput& input);
// Signs with the account's control key, enrols, and stores the new record
// first (replacing records of the same chain and commitment). Fails with
// "Device-key enrolment was not mined successfully." when the enrolment was
// mined but failed or was refused. A submission that is still pending is
// stored as a pending record before it is waited for; if the wait times out
// the record stays pending (and the call fails saying the enrolment may still
// confirm) until listDeviceKeysWithChainState settles it.
DeviceKeyRecord enrollCheckedDeviceKey(const EnrollDeviceKeyFromWalletInput& input,
                                       const DeviceKeyEnrolmentForm& form,
                                       const std::string& controlPublicKey,
                                       const common::SecureString& controlPrivateKey);

struct RevokeDeviceKeyFromWalletInput {
  protocol::ChainId chainId = 0;
  std::optional<std::string> rpcUrl;
  std::string accountAddress;
  std::optional<std::string> salt;
  std::string commitment;
  std::chrono::milliseconds receiptTimeout = DEVICE_KEY_RECEIPT_TIMEOUT;
};
// Revokes on chain, signed with the account's control key, then marks every
// local record of the chain with that commitment; returns the last one
// marked, or nothing when none matched.
std::optional<DeviceKeyRecord> revokeDeviceKeyWithControlKey(
    const RevokeDeviceKeyFromWalletInput& input, const std::string& controlPublicKey,
    const common::SecureString& controlPrivateKey);

// Removes the local record with this id (the chain entry stays).
void forgetDeviceKey(std::string_view id);
// The chain's local records (and the account's, ignoring case, when given),
// newest enrolment first.
std::vector<DeviceKeyRecord> listDeviceKeys(protocol::ChainId chainId,
                                            const std::optional<std::string>& accountAddress = {});

struct DeviceKeyWithChainState {
  DeviceKeyRecord record;
  std::optional<DeviceKeyChainView> chain;
  std::optional<std::string> chainError;
};
common::OrderedJson toJson(const DeviceKeyWithChainState& entry);
// How long a pending enrolment the node does not know is kept: a relayer may
// hold it for a while before the node sees it.
inline constexpr std::chrono::milliseconds DEVICE_KEY_DROPPED_GRACE{600000};

// Every listed record with its chain view, read in parallel; a failed read
// gives chainError (its message, else "Could not read the registry."). A
// pending record whose key the chain shows is stored as enrolled; one whose
// enrolment was mined without enrolling the key, or that the node has not
// known for droppedGrace since it was sent, is removed and not listed.
std::vector<DeviceKeyWithChainState> listDeviceKeysWithChainState(
    protocol::ChainId chainId, std::string_view accountAddress,
    const std::optional<std::string>& rpcUrl = {},
    std::chrono::milliseconds droppedGrace = DEVICE_KEY_DROPPED_GRACE);

}  // namespace taloxen::chain
