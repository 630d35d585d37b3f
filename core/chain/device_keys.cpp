/*
 * Enrols, revokes and reads the device keys of a smart account, and keeps a local list of the keys
 * enrolled through the wallet functions. Each change takes two steps: a read that returns the
 * account's nonce and message, then a call that carries the signature over that message back to
 * the account. The lower-level functions take a ServiceConfig and stop at the receipt, while the
 * wallet functions build the config, sign, wait for mining and update the list. The list is one
 * JSON array in the local store, changed under one mutex. An enrolment still waiting to be mined
 * is stored with a pending flag, which its own wait or a later list read with chain state settles.
 */
#include "core/chain/device_keys.h"

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>

#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/chain/smart_account.h"
#include "core/common/bytes.h"
#include "core/common/errors.h"
#include "core/common/js_number.h"
#include "core/protocol/abi.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::chain {

namespace {

using common::Json;
using common::OrderedJson;
using common::UserError;

// Parses the ABI text once, on first use. Initialisation of a local static is thread-safe in C++,
// which matters because listDeviceKeysWithChainState reaches this from several threads at once.
const protocol::AbiFunction& deviceScopesFunction() {
  static const protocol::AbiFunction function =
      protocol::parseAbiFunction(SMART_ACCOUNT_DEVICE_SCOPES_ABI);
  return function;
}

// Keeps the order of the addresses. No addresses give an empty list value, so the argument is
// still encoded and the ones after it keep their places.
std::vector<protocol::AbiValue> addressList(const std::vector<std::string>& addresses) {
  std::vector<protocol::AbiValue> items;
  for (const auto& address : addresses) items.push_back(protocol::AbiValue::address(address));
  return items;
}

// One view call on the account; returns the decoded outputs.
std::vector<protocol::AbiValue> viewCall(const TaloxenClient& client, const std::string& account,
                                         const protocol::AbiFunction& function,
                                         const std::vector<protocol::AbiValue>& args) {
  CallObject call;
  call.to = account;
  call.data = protocol::bytesToHex(function.encodeCall(args));
  return function.decodeResult(protocol::hexToBytes(client.call(call)));
}

// Decimal text of a JSON number or quantity as the node reports it.
std::string decimalOf(const Json& value) {
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values. Read as signed, 18446744073709551615 would come out as -1.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  // std::to_string would print a double with six decimals, such as 5.000000, so the value goes
  // through BigInt.
  if (value.is_number_float()) return protocol::BigInt(value.get<double>()).str();
  if (value.is_string()) {
    try {
      return protocol::quantityToBigInt(value.get<std::string>()).str();
    } catch (const std::exception&) {
      // Text that does not parse as a quantity is handed back unchanged, so callers cannot rely on
      // the result being digits.
      return value.get<std::string>();
    }
  }
  // Null, booleans, arrays and objects all end here.
  return "0";
}

// A missing member and one of another type both read as false, so the number 1 or the text "true"
// does not count as true.
bool jsonBool(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Uses the wall clock and not a steady one, because the values are stored in records and compared
// again in later runs.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Makes an empty string count as absent, so that the fallbacks in sdkConfigFor take over.
std::optional<std::string> nonEmpty(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// BigInt(number) of a browser: only integral, finite numbers convert.
protocol::BigInt integerFromNumber(double value) {
  // The finite test is needed besides the comparison: trunc of infinity equals infinity and would
  // pass. 5400.0 converts, while 0.5, NaN and infinity throw.
  if (!std::isfinite(value) || std::trunc(value) != value) {
    throw std::range_error("The number " + protocol::jsNumberToString(value) +
                           " cannot be converted to a BigInt because it is not an integer");
  }
  return protocol::BigInt(value);
}

// The outer transaction goes to the account itself through the service
// layer's native-call sender; the receipt gains the policy version it was
// signed under.
OrderedJson sendDeviceKeyOperation(const std::string& account, const std::string& callData,
                                   const DeviceKeyOperationSigner& signer,
                                   const ServiceConfig& config) {
  ServiceNativeCallInput call;
  call.accountAddress = account;
  call.data = callData;
  call.salt = signer.salt;
  call.publicKey = signer.publicKey;
  call.privateKey = signer.privateKey;
  call.nativeTransactionNonce = signer.nativeTransactionNonce;
  // A gas value from the signer is used as given; the default applies only when none was set.
  call.gas = signer.gas ? *signer.gas : protocol::BigInt(DEVICE_KEY_OPERATION_GAS);
  ServiceNativeCallResult sent = sendServiceNativeCall(call, config);
  OrderedJson receipt = std::move(sent.receipt);
  receipt["policyVersion"] = std::to_string(sent.policyVersion);
  return receipt;
}

// The receipt with the operation's account and commitment; the policy
// version stays last.
OrderedJson withOperation(OrderedJson receipt, const std::string& account,
                          const std::string& commitment) {
  // An ordered JSON object keeps a key at the place where it was first inserted, so the version is
  // taken out and added again to end up last. For example, status, policyVersion becomes status,
  // accountAddress, commitment, policyVersion. A receipt without a version gets "0".
  std::string policyVersion = receipt.value("policyVersion", std::string("0"));
  receipt.erase("policyVersion");
  receipt["accountAddress"] = account;
  receipt["commitment"] = commitment;
  receipt["policyVersion"] = policyVersion;
  return receipt;
}

// Answers an empty string for a missing or non-text member. The contains test must stay ahead of
// the index, because indexing a const JSON object with an absent key is undefined.
std::string receiptText(const OrderedJson& receipt, const char* key) {
  return receipt.is_object() && receipt.contains(key) && receipt[key].is_string()
             ? receipt[key].get<std::string>()
             : std::string();
}

// A submission answered "pending" (a node submission, or a relayer that
// queues) is waited for, so an enrolment that goes on to be mined is not
// reported as failed and its record is not lost.
enum class MinedOutcome { success, failed, timedOut };

// Only a "pending" receipt with a transaction hash leads to a wait. Another status, a missing
// status or a pending receipt without a hash counts as failed at once, since there is nothing to
// follow.
MinedOutcome awaitMined(const OrderedJson& receipt, const ServiceConfig& config,
                        std::chrono::milliseconds timeout) {
  std::string status = receiptText(receipt, "status");
  if (status == "success") return MinedOutcome::success;
  std::string hash = receiptText(receipt, "transactionHash");
  if (status != "pending" || hash.empty()) return MinedOutcome::failed;
  ChainOptions options{config.chainId, config.rpcUrl};
  // The poll interval never exceeds the whole wait: with a timeout of 300 ms it is 300 ms, with 60
  // s it is 1 s.
  auto poll = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000), timeout);
  TaloxenTransactionStatus mined = waitForTaloxenTransaction(hash, options, timeout, poll);
  if (mined.state == "success") return MinedOutcome::success;
  if (mined.state == "failed") return MinedOutcome::failed;
  // Whatever is neither success nor failure ends here, a dropped transaction included, so callers
  // must treat this outcome as undecided and not as a refusal.
  return MinedOutcome::timedOut;
}

// Builds the error without throwing it, so both wait paths can share the text. The time is cut to
// whole seconds: 90500 ms reads as 90 seconds.
UserError notMinedInTime(const std::string& operation, const OrderedJson& receipt,
                         std::chrono::milliseconds timeout) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return UserError(operation + " " + receiptText(receipt, "transactionHash") +
                   " was sent but not mined within " + std::to_string(seconds) +
                   " seconds. It may still confirm.");
}

// Only a mined failure, a refusal or a time-out is an error.
void requireMinedSuccess(const OrderedJson& receipt, const ServiceConfig& config,
                         std::chrono::milliseconds timeout, const std::string& failure,
                         const std::string& operation) {
  // Suits operations that have nothing to undo locally. Enrolment runs its own switch over
  // awaitMined, because a failure there must also remove the pending record.
  switch (awaitMined(receipt, config, timeout)) {
    case MinedOutcome::success:
      return;
    case MinedOutcome::failed:
      throw UserError(failure);
    case MinedOutcome::timedOut:
      throw notMinedInTime(operation, receipt, timeout);
  }
}

// ---- Local list ----------------------------------------------------------------------

// Read-modify-write of the list happens under this lock, so two overlapping
// changes (an enrolment finishing while a record is forgotten) never drop one.
std::mutex& listMutex() {
  // The mutex is not recursive. readStoredList and writeStoredList do not take it themselves, and
  // code that holds it must not call storeRecordFirst, settlePendingRecord, forgetDeviceKey or
  // listDeviceKeys, which do. It orders threads of this process only.
  static std::mutex mutex;
  return mutex;
}

// Absent text, text that is not JSON and JSON that is not an array all give an empty list. The
// false argument makes the parser return a discarded value instead of throwing.
OrderedJson readStoredList() {
  auto text = store::localStore().getItem(store::DEVICE_KEYS_KEY);
  if (!text) return OrderedJson::array();
  OrderedJson parsed = OrderedJson::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return OrderedJson::array();
  return parsed;
}

// Replaces the whole list, so the caller must hold listMutex from its read up to this write;
// otherwise a change made in between would be overwritten.
void writeStoredList(const OrderedJson& list) {
  store::localStore().setItem(store::DEVICE_KEYS_KEY, common::jsonStringify(list));
}

// Compares as doubles, so a chain id stored as 1 or as 1.0 matches the same chain. Entries that
// are not objects, or that have no numeric id, match none.
bool hasChain(const OrderedJson& entry, protocol::ChainId chainId) {
  if (!entry.is_object()) return false;
  auto it = entry.find("chainId");
  return it != entry.end() && it->is_number() && it->get<double>() == static_cast<double>(chainId);
}

// Used for addresses and commitments, whose hex letters may differ in case between the stored
// record and the caller's text.
bool textEqualsIgnoringCase(const OrderedJson& entry, const char* key, std::string_view value) {
  if (!entry.is_object()) return false;
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() &&
         common::equalsIgnoringAsciiCase(it->get<std::string>(), value);
}

// A template because Json and OrderedJson are different types and both are read here. A missing or
// non-text member gives an empty string.
template <typename J>
std::string stringMember(const J& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

// Goes through double so that integer and fractional JSON numbers are both accepted; a fraction is
// cut off. Nothing is returned for a missing or non-numeric member, which keeps "not set" apart
// from zero.
std::optional<std::int64_t> millisecondsMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return static_cast<std::int64_t>(it->get<double>());
}

bool hasId(const OrderedJson& entry, std::string_view id) {
  return entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
         entry["id"].get<std::string>() == id;
}

// Stores the record first, replacing records of its chain and commitment.
void storeRecordFirst(const DeviceKeyRecord& record) {
  std::lock_guard lock(listMutex());
  OrderedJson stored = readStoredList();
  OrderedJson next = OrderedJson::array({toJson(record)});
  // Works on the raw entries and not on parsed records, so members that DeviceKeyRecord does not
  // know survive the rewrite. The others keep their order behind the new record.
  for (auto& entry : stored) {
    if (hasChain(entry, record.chainId) &&
        textEqualsIgnoringCase(entry, "commitment", record.commitment)) {
      continue;
    }
    next.push_back(std::move(entry));
  }
  writeStoredList(next);
}

// The chain decided a pending enrolment: it stays as enrolled, or goes.
void settlePendingRecord(std::string_view id, bool enrolled) {
  std::lock_guard lock(listMutex());
  OrderedJson stored = readStoredList();
  OrderedJson next = OrderedJson::array();
  bool changed = false;
  for (auto& entry : stored) {
    // Requiring the pending member makes this safe to repeat: a record that was settled or
    // forgotten in the meantime is left alone, and then nothing is written.
    if (hasId(entry, id) && entry.contains("pending")) {
      changed = true;
      if (!enrolled) continue;
      // A settled record has no pending member at all, which is also how toJson writes one.
      entry.erase("pending");
    }
    next.push_back(std::move(entry));
  }
  if (changed) writeStoredList(next);
}

}  // namespace

// ---- Scope ---------------------------------------------------------------------------

OrderedJson toJson(const DeviceKeyScope& scope) {
  // The quantities are written as decimal text, because a JavaScript number is exact only up to
  // 2^53 and a limit in wei soon exceeds that.
  OrderedJson json;
  json["targets"] = scope.targets;
  json["valueLimitWei"] = scope.valueLimitWei.str();
  json["windowSeconds"] = scope.windowSeconds.str();
  json["expiry"] = scope.expiry.str();
  return json;
}

// Runs both when the authorization is read and when the enrolment is sent. The same input must
// give the same scope both times, or the signed message would describe another scope than the
// call.
DeviceKeyScope normalizeDeviceKeyScope(const DeviceKeyScopeInput& input) {
  DeviceKeyScope scope;
  for (const auto& target : input.targets) {
    scope.targets.push_back(protocol::requireAddressArgument(target, "target"));
  }
  scope.valueLimitWei = protocol::parseQuantityArgument(input.valueLimitWei, "valueLimitWei");
  // Each quantity is bounded right after parsing: 128 bits for the value limit, 64 bits for the
  // window and the expiry. 18446744073709551616, which is 2^64, thus fits as a limit but not as an
  // expiry.
  protocol::requireUintBits(scope.valueLimitWei, 128, "valueLimitWei");
  scope.windowSeconds = protocol::parseQuantityArgument(input.windowSeconds, "windowSeconds");
  protocol::requireUint64(scope.windowSeconds, "windowSeconds");
  scope.expiry = protocol::parseQuantityArgument(input.expiry, "expiry");
  protocol::requireUint64(scope.expiry, "expiry");
  return scope;
}

// Only collects the members and leaves the judging to normalizeDeviceKeyScope. A value that is not
// an object gives a default scope input.
DeviceKeyScopeInput deviceKeyScopeInputFromJson(const Json& value) {
  DeviceKeyScopeInput scope;
  if (!value.is_object()) return scope;
  if (auto it = value.find("targets"); it != value.end() && it->is_array()) {
    for (const auto& target : *it) {
      // A target that is not text stays in the list as an empty optional, so that the later
      // address check meets it. Dropping it could turn a list with one bad target into an empty
      // list.
      scope.targets.push_back(target.is_string() ? std::optional(target.get<std::string>())
                                                 : std::nullopt);
    }
  }
  auto quantity = [&](const char* key) {
    auto it = value.find(key);
    // An absent quantity becomes a default QuantityInput, whose handling is left to
    // parseQuantityArgument.
    return it == value.end() ? protocol::QuantityInput{} : protocol::quantityInputFromJson(*it);
  };
  scope.valueLimitWei = quantity("valueLimitWei");
  scope.windowSeconds = quantity("windowSeconds");
  scope.expiry = quantity("expiry");
  return scope;
}

// ---- Chain operations ----------------------------------------------------------------

OrderedJson toJson(const EnrollAuthorization& authorization) {
  // Besides the message to sign, this carries the nonce and the normalised scope, because
  // enrollTaloxenDeviceKey needs the same values again together with the signature.
  OrderedJson json;
  json["accountAddress"] = authorization.accountAddress;
  json["devicePublicKey"] = authorization.devicePublicKey;
  json["commitment"] = authorization.commitment;
  json["scope"] = toJson(authorization.scope);
  json["nonce"] = authorization.nonce.str();
  json["message"] = authorization.message;
  return json;
}

EnrollAuthorization readTaloxenPQEnrollAuthorization(const EnrollAuthorizationRequest& request,
                                                     const ServiceConfig& config) {
  EnrollAuthorization authorization;
  authorization.accountAddress =
      protocol::requireAddressArgument(request.accountAddress, "accountAddress");
  authorization.devicePublicKey =
      protocol::requireHexField(request.devicePublicKey, "devicePublicKey");
  authorization.scope = normalizeDeviceKeyScope(request.scope);
  // The key's identity on chain; a key of the wrong size is refused here,
  // before any request.
  authorization.commitment = protocol::controlCommitment(authorization.devicePublicKey);
  const DeviceKeyScope& scope = authorization.scope;
  // The values must follow the parameter order of the message ABI: key, targets, value limit,
  // window, expiry. The last three are plain integers in a row, so swapping two small ones would
  // still encode and only change their meaning.
  AccountAuthorizationMessage read = readAccountAuthorizationMessage(
      createServiceClient(config), authorization.accountAddress, SMART_ACCOUNT_ENROLL_MESSAGE_ABI,
      {protocol::AbiValue::bytesValue(protocol::hexToBytes(authorization.devicePublicKey)),
       protocol::AbiValue::list(addressList(scope.targets)),
       protocol::AbiValue::integerValue(scope.valueLimitWei),
       protocol::AbiValue::integerValue(scope.windowSeconds),
       protocol::AbiValue::integerValue(scope.expiry)});
  // Nonce and message come from the same read and must be used as a pair.
  authorization.nonce = read.nonce;
  authorization.message = read.message;
  return authorization;
}

// Sends an enrolment that is already signed and returns without waiting, so the receipt may still
// say "pending". Scope and nonce must be those the signed message was read for. Two signatures are
// involved: request.signature travels inside the call data, while request.signer signs the outer
// transaction.
OrderedJson enrollTaloxenDeviceKey(const EnrollDeviceKeyRequest& request,
                                   const ServiceConfig& config) {
  std::string account = protocol::requireAddressArgument(request.accountAddress, "accountAddress");
  std::string key = protocol::requireHexField(request.devicePublicKey, "devicePublicKey");
  DeviceKeyScope scope = normalizeDeviceKeyScope(request.scope);
  std::string commitment = protocol::controlCommitment(key);
  protocol::BigInt nonce = protocol::parseQuantityArgument(request.nonce, "nonce");
  std::string signature = protocol::requireHexField(request.signature, "signature");
  // Repeats the five values of the message read in the same order, then adds the nonce and the
  // signature.
  std::string data = encodeSmartAccountCall(
      SMART_ACCOUNT_ENROLL_DEVICE_KEY_ABI,
      {protocol::AbiValue::bytesValue(protocol::hexToBytes(key)),
       protocol::AbiValue::list(addressList(scope.targets)),
       protocol::AbiValue::integerValue(scope.valueLimitWei),
       protocol::AbiValue::integerValue(scope.windowSeconds),
       protocol::AbiValue::integerValue(scope.expiry), protocol::AbiValue::integerValue(nonce),
       protocol::AbiValue::bytesValue(protocol::hexToBytes(signature))});
  OrderedJson receipt = sendDeviceKeyOperation(account, data, request.signer, config);
  return withOperation(std::move(receipt), account, commitment);
}

OrderedJson toJson(const RevokeAuthorization& authorization) {
  OrderedJson json;
  json["accountAddress"] = authorization.accountAddress;
  json["commitment"] = authorization.commitment;
  json["nonce"] = authorization.nonce.str();
  json["message"] = authorization.message;
  return json;
}

// The commitment alone identifies the key, so a key can be revoked without its public key at hand.
// As with enrolment, the returned nonce and message belong together.
RevokeAuthorization readTaloxenPQRevokeAuthorization(const RevokeAuthorizationRequest& request,
                                                     const ServiceConfig& config) {
  RevokeAuthorization authorization;
  authorization.accountAddress =
      protocol::requireAddressArgument(request.accountAddress, "accountAddress");
  authorization.commitment = protocol::requireHexField(request.commitment, "commitment", 32);
  AccountAuthorizationMessage read = readAccountAuthorizationMessage(
      createServiceClient(config), authorization.accountAddress, SMART_ACCOUNT_REVOKE_MESSAGE_ABI,
      {protocol::AbiValue::bytesValue(protocol::hexToBytes(authorization.commitment))});
  authorization.nonce = read.nonce;
  authorization.message = read.message;
  return authorization;
}

// The counterpart of enrollTaloxenDeviceKey for a signed revocation: it sends and returns the
// receipt, which may still be pending, and leaves the local list untouched.
OrderedJson revokeTaloxenDeviceKey(const RevokeDeviceKeyRequest& request,
                                   const ServiceConfig& config) {
  std::string account = protocol::requireAddressArgument(request.accountAddress, "accountAddress");
  std::string commitment = protocol::requireHexField(request.commitment, "commitment", 32);
  protocol::BigInt nonce = protocol::parseQuantityArgument(request.nonce, "nonce");
  std::string signature = protocol::requireHexField(request.signature, "signature");
  std::string data =
      encodeSmartAccountCall(SMART_ACCOUNT_REVOKE_DEVICE_KEY_ABI,
                             {protocol::AbiValue::bytesValue(protocol::hexToBytes(commitment)),
                              protocol::AbiValue::integerValue(nonce),
                              protocol::AbiValue::bytesValue(protocol::hexToBytes(signature))});
  OrderedJson receipt = sendDeviceKeyOperation(account, data, request.signer, config);
  return withOperation(std::move(receipt), account, commitment);
}

// The two active flags have different sources: the outer one comes from the node's device key
// record, the one inside scope from the account's own view call. They are reported side by side
// and not merged.
OrderedJson toJson(const DeviceKeyChainView& view) {
  OrderedJson scope;
  scope["enrolled"] = view.scope.enrolled;
  scope["active"] = view.scope.active;
  scope["anyTarget"] = view.scope.anyTarget;
  scope["expiry"] = view.scope.expiry;
  scope["windowSeconds"] = view.scope.windowSeconds;
  scope["windowStart"] = view.scope.windowStart;
  scope["valueLimitWei"] = view.scope.valueLimitWei;
  scope["spentWei"] = view.scope.spentWei;
  OrderedJson json;
  json["accountAddress"] = view.accountAddress;
  json["commitment"] = view.commitment;
  json["exists"] = view.exists;
  json["active"] = view.active;
  json["enrolledVersion"] = view.enrolledVersion;
  json["policyVersion"] = view.policyVersion;
  json["scope"] = std::move(scope);
  return json;
}

DeviceKeyChainView readTaloxenDeviceKey(const DeviceKeyLookup& lookup,
                                        const ServiceConfig& config) {
  DeviceKeyChainView view;
  view.accountAddress = protocol::requireAddressArgument(lookup.accountAddress, "accountAddress");
  // A given commitment wins over a public key. With only the key, the commitment is derived from
  // it, so both kinds of lookup continue alike.
  if (lookup.commitment) {
    view.commitment = protocol::requireHexField(lookup.commitment, "commitment", 32);
  } else if (lookup.devicePublicKey) {
    view.commitment = protocol::controlCommitment(
        protocol::requireHexField(lookup.devicePublicKey, "devicePublicKey"));
  } else {
    throw TaloxenSdkError("VALIDATION_ERROR", "devicePublicKey or commitment is required");
  }
  TaloxenClient client = createServiceClient(config);
  Json record = client.getDeviceKey(view.accountAddress, view.commitment);
  // An answer that is not an object, or that lacks a version, leaves the view's defaults in place.
  // The scope is still read below.
  if (record.is_object()) {
    view.exists = jsonBool(record, "exists");
    view.active = jsonBool(record, "active");
    if (record.contains("enrolledVersion"))
      view.enrolledVersion = decimalOf(record["enrolledVersion"]);
    if (record.contains("policyVersion")) view.policyVersion = decimalOf(record["policyVersion"]);
  }
  // A second, separate request, so the state on chain may move between the two reads. If it
  // throws, the whole lookup fails and no partial view is returned.
  auto scope = viewCall(client, view.accountAddress, deviceScopesFunction(),
                        {protocol::AbiValue::bytesValue(protocol::hexToBytes(view.commitment))});
  // The positions follow the outputs of SMART_ACCOUNT_DEVICE_SCOPES_ABI and must change with it.
  // at() throws if fewer than eight values were decoded, where plain indexing would read past the
  // end.
  view.scope.enrolled = scope.at(0).boolean;
  view.scope.active = scope.at(1).boolean;
  view.scope.anyTarget = scope.at(2).boolean;
  view.scope.expiry = scope.at(3).integer.str();
  view.scope.windowSeconds = scope.at(4).integer.str();
  view.scope.windowStart = scope.at(5).integer.str();
  view.scope.valueLimitWei = scope.at(6).integer.str();
  view.scope.spentWei = scope.at(7).integer.str();
  return view;
}

// ---- Wallet operations ------------------------------------------------------------------

std::string validateDevicePublicKey(std::string_view text) {
  std::string_view trimmed = protocol::jsTrim(text);
  // Asks for more than two characters, so a bare "0x" is refused, and so is an upper-case "0X"
  // prefix.
  bool hex = trimmed.size() > 2 && trimmed.substr(0, 2) == "0x";
  // Starts behind the prefix and stops at the first character that is not a hex digit.
  for (std::size_t i = 2; hex && i < trimmed.size(); ++i) {
    hex = std::isxdigit(static_cast<unsigned char>(trimmed[i])) != 0;
  }
  if (!hex) throw UserError("The device key must be a 0x hex ML-DSA-65 public key.");
  // The length constant includes the prefix: 1952 bytes are 3904 hex digits, or 3906 characters in
  // all. Format is tested before length, so each mistake gets its own message.
  if (trimmed.size() != ML_DSA_65_PUBLIC_KEY_HEX_LENGTH) {
    throw UserError("An ML-DSA-65 public key is 1952 bytes (" +
                    std::to_string(ML_DSA_65_PUBLIC_KEY_HEX_LENGTH - 2) + " hex characters).");
  }
  // Lower case gives one spelling per key, and this is the form stored in the record.
  std::string lower(trimmed);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The RPC URL is taken from the caller, then from the public environment, then from the chain's
// default. The caller has no say over the relayer URL, and an empty default there leaves it unset.
ServiceConfig sdkConfigFor(protocol::ChainId chainId, const std::optional<std::string>& rpcUrl) {
  ServiceConfig config;
  config.chainId = chainId;
  if (auto given = nonEmpty(rpcUrl)) {
    config.rpcUrl = given;
  } else if (auto built = readPublicEnv(EXPO_PUBLIC_TALOXEN_RPC_URL)) {
    config.rpcUrl = built;
  } else {
    config.rpcUrl = defaultTaloxenRpcUrl(chainId);
  }
  if (auto built = readPublicEnv(EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL)) {
    config.pqRelayerUrl = built;
  } else {
    config.pqRelayerUrl = nonEmpty(defaultTaloxenPQRelayerUrl(chainId));
  }
  return config;
}

protocol::BigInt deviceKeyWindowSeconds(std::string_view hours) {
  // The product is rounded down: "1.5" gives 5400 and "0.0001" gives 0. A negative number ends as
  // 0. NaN needs its own test below, because std::max(0.0, NaN) returns 0.0 in C++ and would let
  // unreadable text pass as a zero window.
  double seconds = std::floor(common::jsNumber(hours) * 3600);
  // Math.max(0, NaN) stays NaN and then fails the integer conversion.
  if (!std::isnan(seconds)) seconds = std::max(0.0, seconds);
  return integerFromNumber(seconds);
}

protocol::BigInt deviceKeyExpiry(std::string_view days, std::int64_t nowMs) {
  double number = common::jsNumber(days);
  // Written as a negated comparison so that NaN lands here too. Zero, negative and unreadable days
  // all give 0, unlike the window, where unreadable text throws.
  if (!(number > 0)) return 0;
  // Milliseconds are first cut to whole seconds. With nowMs 1700000000999 and "1.5" days the
  // result is 1700000000 + 129600 = 1700129600.
  double now = std::floor(static_cast<double>(nowMs) / 1000);
  return integerFromNumber(now + std::floor(86400 * number));
}

OrderedJson toJson(const DeviceKeyRecord& record) {
  OrderedJson scope;
  scope["targets"] = record.scope.targets;
  scope["valueLimitWei"] = record.scope.valueLimitWei;
  scope["windowSeconds"] = record.scope.windowSeconds;
  scope["expiry"] = record.scope.expiry;
  OrderedJson json;
  json["id"] = record.id;
  json["chainId"] = record.chainId;
  json["accountAddress"] = record.accountAddress;
  json["label"] = record.label;
  json["commitment"] = record.commitment;
  json["publicKey"] = record.publicKey;
  json["scope"] = std::move(scope);
  json["enrolledAt"] = record.enrolledAt;
  json["enrolledTx"] = record.enrolledTx;
  // The revocation members and the pending flag are written only when set. settlePendingRecord
  // tests for the presence of "pending", so writing it as false would make a settled record look
  // open.
  if (record.revokedAt) json["revokedAt"] = *record.revokedAt;
  if (record.revokedTx) json["revokedTx"] = *record.revokedTx;
  if (record.pending) json["pending"] = true;
  return json;
}

// Reads stored entries leniently: a missing member or one of the wrong type keeps an empty or
// default value and does not throw, so one odd entry does not spoil the whole list.
DeviceKeyRecord deviceKeyRecordFromJson(const Json& value) {
  DeviceKeyRecord record;
  if (!value.is_object()) return record;
  record.id = stringMember(value, "id");
  if (auto it = value.find("chainId"); it != value.end() && it->is_number()) {
    record.chainId = static_cast<protocol::ChainId>(it->get<double>());
  }
  record.accountAddress = stringMember(value, "accountAddress");
  record.label = stringMember(value, "label");
  record.commitment = stringMember(value, "commitment");
  record.publicKey = stringMember(value, "publicKey");
  if (auto it = value.find("scope"); it != value.end() && it->is_object()) {
    const Json& scope = *it;
    if (auto targets = scope.find("targets"); targets != scope.end() && targets->is_array()) {
      for (const auto& target : *targets) {
        if (target.is_string()) record.scope.targets.push_back(target.get<std::string>());
      }
    }
    // Accepts text as well as numbers, since decimalOf turns both into text. An absent quantity
    // reads as "0".
    auto text = [&](const char* key) {
      auto member = scope.find(key);
      return member == scope.end() ? std::string("0") : decimalOf(*member);
    };
    record.scope.valueLimitWei = text("valueLimitWei");
    record.scope.windowSeconds = text("windowSeconds");
    record.scope.expiry = text("expiry");
  }
  record.enrolledAt = millisecondsMember(value, "enrolledAt").value_or(0);
  record.enrolledTx = stringMember(value, "enrolledTx");
  record.revokedAt = millisecondsMember(value, "revokedAt");
  if (auto it = value.find("revokedTx"); it != value.end() && it->is_string()) {
    record.revokedTx = it->get<std::string>();
  }
  if (auto it = value.find("pending"); it != value.end() && it->is_boolean()) {
    record.pending = it->get<bool>();
  }
  return record;
}

// Works without the network or the control key, so mistakes in the form show before either is
// needed. The checks run in the order label, key, target, amounts, and the first failure is the
// one reported.
DeviceKeyEnrolmentForm checkDeviceKeyEnrolmentForm(const EnrollDeviceKeyFromWalletInput& input) {
  std::string label(protocol::jsTrim(input.label));
  if (label.empty()) throw UserError("Give this device a label.");
  std::string devicePublicKey = validateDevicePublicKey(input.devicePublicKey);
  DeviceKeyScopeInput scope;
  if (input.target) {
    std::string target(protocol::jsTrim(*input.target));
    // A blank target is treated like none and leaves the target list empty. The form allows at
    // most one target.
    if (!target.empty()) {
      if (!protocol::isValidEvmAddress(target)) {
        throw UserError("The allowed target must be a valid 0x address.");
      }
      scope.targets.push_back(protocol::toChecksumAddress(target));
    }
  }
  scope.valueLimitWei = protocol::parseTlxToWei(input.valueLimitTlx);
  scope.windowSeconds = deviceKeyWindowSeconds(input.windowHours);
  // The expiry becomes an absolute time here, counted from the moment of the check and not from
  // when the enrolment is sent or mined.
  scope.expiry = deviceKeyExpiry(input.expiryDays, nowMs());
  return DeviceKeyEnrolmentForm{std::move(label), std::move(devicePublicKey), std::move(scope)};
}

DeviceKeyRecord enrollCheckedDeviceKey(const EnrollDeviceKeyFromWalletInput& input,
                                       const DeviceKeyEnrolmentForm& form,
                                       const std::string& controlPublicKey,
                                       const common::SecureString& controlPrivateKey) {
  // Carries a checked form through the whole enrolment: read the message, sign it, send the call,
  // note the record, wait, settle. The control key serves twice, for the message and for the outer
  // transaction.
  const std::string& label = form.label;
  const std::string& devicePublicKey = form.devicePublicKey;
  const DeviceKeyScopeInput& scope = form.scope;
  ServiceConfig config = sdkConfigFor(input.chainId, input.rpcUrl);

  EnrollAuthorization authorization =
      readTaloxenPQEnrollAuthorization({input.accountAddress, devicePublicKey, scope}, config);
  EnrollDeviceKeyRequest request;
  request.accountAddress = authorization.accountAddress;
  request.devicePublicKey = authorization.devicePublicKey;
  // The same input that the message was read for, so it normalises to the same scope again.
  request.scope = scope;
  request.nonce = authorization.nonce;
  request.signature =
      protocol::signTaloxenPQAccountAuthorization(authorization.message, controlPrivateKey);
  request.signer.publicKey = controlPublicKey;
  request.signer.privateKey = controlPrivateKey;
  request.signer.salt = input.salt;
  OrderedJson receipt = enrollTaloxenDeviceKey(request, config);

  DeviceKeyRecord record;
  record.enrolledAt = nowMs();
  // Time plus the first eight hex digits after "0x": at 1700000000000 a commitment starting
  // 0xabcdef1234 gives "1700000000000-abcdef12". enrolledAt also starts the grace period that
  // settlePending measures.
  record.id = std::to_string(record.enrolledAt) + "-" + authorization.commitment.substr(2, 8);
  record.chainId = input.chainId;
  record.accountAddress = authorization.accountAddress;
  record.label = label;
  record.commitment = authorization.commitment;
  record.publicKey = devicePublicKey;
  record.scope.targets = authorization.scope.targets;
  record.scope.valueLimitWei = authorization.scope.valueLimitWei.str();
  record.scope.windowSeconds = authorization.scope.windowSeconds.str();
  record.scope.expiry = authorization.scope.expiry.str();
  record.enrolledTx = receiptText(receipt, "transactionHash");

  // An enrolment the chain may still mine is recorded before it is waited
  // for, so neither a time-out nor the end of the program forgets a key that
  // goes on to be active; the next list read with the chain settles it.
  if (receiptText(receipt, "status") == "pending" && !record.enrolledTx.empty()) {
    record.pending = true;
    storeRecordFirst(record);
  }
  switch (awaitMined(receipt, config, input.receiptTimeout)) {
    case MinedOutcome::success:
      break;
    case MinedOutcome::failed:
      // A receipt that failed at once never put a record in the list, so there is only something
      // to remove when the pending flag was set.
      if (record.pending) settlePendingRecord(record.id, /*enrolled=*/false);
      throw UserError("Device-key enrolment was not mined successfully.");
    case MinedOutcome::timedOut:
      // The pending record is left in the list on purpose of the later check:
      // listDeviceKeysWithChainState decides what becomes of it.
      throw notMinedInTime("Device-key enrolment", receipt, input.receiptTimeout);
  }
  record.pending = false;
  // Replaces the pending copy through its chain and commitment. When the receipt said success
  // straight away, this is the first time the record is stored.
  storeRecordFirst(record);
  return record;
}

std::optional<DeviceKeyRecord> revokeDeviceKeyWithControlKey(
    const RevokeDeviceKeyFromWalletInput& input, const std::string& controlPublicKey,
    const common::SecureString& controlPrivateKey) {
  ServiceConfig config = sdkConfigFor(input.chainId, input.rpcUrl);

  RevokeAuthorization authorization =
      readTaloxenPQRevokeAuthorization({input.accountAddress, input.commitment}, config);
  RevokeDeviceKeyRequest request;
  request.accountAddress = authorization.accountAddress;
  request.commitment = authorization.commitment;
  request.nonce = authorization.nonce;
  request.signature =
      protocol::signTaloxenPQAccountAuthorization(authorization.message, controlPrivateKey);
  request.signer.publicKey = controlPublicKey;
  request.signer.privateKey = controlPrivateKey;
  request.signer.salt = input.salt;
  OrderedJson receipt = revokeTaloxenDeviceKey(request, config);
  // Throws on failure or time-out before the list is touched, so a local record is marked revoked
  // only after the revocation was mined.
  requireMinedSuccess(receipt, config, input.receiptTimeout,
                      "Device-key revocation was not mined successfully.", "Device-key revocation");

  std::int64_t revokedAt = nowMs();
  std::string revokedTx = stringMember(receipt, "transactionHash");
  // Taken only after the wait, which may be long, so other list changes are not held up by it. The
  // list is read afresh under the lock for the same reason.
  std::lock_guard lock(listMutex());
  OrderedJson stored = readStoredList();
  std::optional<DeviceKeyRecord> updated;
  for (auto& entry : stored) {
    if (!hasChain(entry, input.chainId) ||
        !textEqualsIgnoringCase(entry, "commitment", input.commitment)) {
      continue;
    }
    // Adds to the stored entry in place, keeping its position and its other members. Should
    // several entries match, all are marked and the last one is returned.
    entry["revokedAt"] = revokedAt;
    entry["revokedTx"] = revokedTx;
    // OrderedJson and Json are separate types, so the entry is converted through its text.
    updated = deviceKeyRecordFromJson(Json::parse(entry.dump()));
  }
  // A key that is not in the local list can still be revoked; then nothing is written and the
  // caller gets no record.
  if (updated) writeStoredList(stored);
  return updated;
}

// Changes the local list only. The key keeps whatever rights it has on chain until it is revoked
// there.
void forgetDeviceKey(std::string_view id) {
  std::lock_guard lock(listMutex());
  OrderedJson stored = readStoredList();
  OrderedJson next = OrderedJson::array();
  bool removed = false;
  for (auto& entry : stored) {
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
        entry["id"].get<std::string>() == id) {
      removed = true;
      continue;
    }
    next.push_back(std::move(entry));
  }
  // An unknown id leaves the store unwritten.
  if (removed) writeStoredList(next);
}

std::vector<DeviceKeyRecord> listDeviceKeys(protocol::ChainId chainId,
                                            const std::optional<std::string>& accountAddress) {
  OrderedJson stored;
  {
    // The lock covers just the read; filtering and parsing work on a private copy. The result is
    // therefore a snapshot, in stored order with the latest stored record first.
    std::lock_guard lock(listMutex());
    stored = readStoredList();
  }
  std::vector<DeviceKeyRecord> records;
  for (const auto& entry : stored) {
    if (!hasChain(entry, chainId)) continue;
    // An absent or empty address lists the records of all accounts on the chain.
    if (accountAddress && !accountAddress->empty() &&
        !textEqualsIgnoringCase(entry, "accountAddress", *accountAddress)) {
      continue;
    }
    records.push_back(deviceKeyRecordFromJson(Json::parse(entry.dump())));
  }
  return records;
}

namespace {
// A pending enrolment against the chain's view (read without error): the key
// on chain makes it enrolled; a mined enrolment that did not enrol it, or one
// the node has not known for longer than the grace period, removes it.
// Answers whether the record stays.
bool settlePending(DeviceKeyWithChainState& entry, const ServiceConfig& config,
                   std::chrono::milliseconds droppedGrace) {
  // Needs entry.chain to be set, and must run without listMutex held, because settlePendingRecord
  // takes it.
  DeviceKeyRecord& record = entry.record;
  // Looked at first because a key found on chain settles the matter without another request.
  if (entry.chain->exists) {
    settlePendingRecord(record.id, /*enrolled=*/true);
    record.pending = false;
    return true;
  }
  TaloxenTransactionStatus status =
      readTaloxenTransactionStatus(record.enrolledTx, {config.chainId, config.rpcUrl});
  bool mined = status.state == "success" || status.state == "failed";
  // A node may not know a fresh transaction yet, so "dropped" counts only after the grace period.
  // With a grace of 600000 ms, a record five minutes old stays and one eleven minutes old goes.
  bool lost = status.state == "dropped" && nowMs() - record.enrolledAt > droppedGrace.count();
  // Still undecided: the record stays pending and is looked at again on the next list read.
  if (!mined && !lost) return true;
  settlePendingRecord(record.id, /*enrolled=*/false);
  return false;
}
}  // namespace

// Adds the chain state behind the record's own members. In a list read an entry carries either the
// chain view or the error, depending on how its read ended.
OrderedJson toJson(const DeviceKeyWithChainState& entry) {
  OrderedJson json = toJson(entry.record);
  if (entry.chain) json["chain"] = toJson(*entry.chain);
  if (entry.chainError) json["chainError"] = *entry.chainError;
  return json;
}

std::vector<DeviceKeyWithChainState> listDeviceKeysWithChainState(
    protocol::ChainId chainId, std::string_view accountAddress,
    const std::optional<std::string>& rpcUrl, std::chrono::milliseconds droppedGrace) {
  std::vector<DeviceKeyRecord> records = listDeviceKeys(chainId, std::string(accountAddress));
  ServiceConfig config = sdkConfigFor(chainId, rpcUrl);
  std::vector<std::future<DeviceKeyChainView>> reads;
  for (const auto& record : records) {
    // Starts one thread per record, so slow reads overlap. Record and config are captured by
    // value, so the task does not depend on the loop variable. In the lookup the empty second
    // member is the public key; the commitment is already known.
    reads.push_back(std::async(std::launch::async, [record, config] {
      return readTaloxenDeviceKey({record.accountAddress, std::nullopt, record.commitment}, config);
    }));
  }
  std::vector<DeviceKeyWithChainState> out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    DeviceKeyWithChainState entry;
    entry.record = records[i];
    try {
      // Collected in list order, whichever read finishes first. get() rethrows what the task
      // threw, so a failed read marks its own entry and the others go on.
      entry.chain = reads[i].get();
    } catch (const std::exception& error) {
      std::string message = error.what();
      entry.chainError = message.empty() ? "Could not read the registry." : message;
    }
    // Without a chain view a pending record is kept as it is, so an unreachable node cannot remove
    // one. settlePending also clears the flag in the entry itself, which keeps the returned copy
    // in step with the store.
    if (entry.record.pending && entry.chain && !settlePending(entry, config, droppedGrace)) {
      continue;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// ---- Facade members -------------------------------------------------------------

DeviceKeyChainView TaloxenWalletBackend::readDeviceKey(const DeviceKeyLookup& lookup) const {
  // The facade members use the backend's own service configuration, not the fallbacks of
  // sdkConfigFor.
  return readTaloxenDeviceKey(lookup, serviceConfig());
}

EnrollAuthorization TaloxenWalletBackend::readEnrollAuthorization(
    const EnrollAuthorizationRequest& request) const {
  return readTaloxenPQEnrollAuthorization(request, serviceConfig());
}

// Neither waits for mining nor adds a record to the local list; that is the work of
// enrollCheckedDeviceKey.
OrderedJson TaloxenWalletBackend::enrollDeviceKey(const EnrollDeviceKeyRequest& request) const {
  return enrollTaloxenDeviceKey(request, serviceConfig());
}

RevokeAuthorization TaloxenWalletBackend::readRevokeAuthorization(
    const RevokeAuthorizationRequest& request) const {
  return readTaloxenPQRevokeAuthorization(request, serviceConfig());
}

// Returns the receipt as sent and does not mark the local record as revoked, unlike
// revokeDeviceKeyWithControlKey.
OrderedJson TaloxenWalletBackend::revokeDeviceKey(const RevokeDeviceKeyRequest& request) const {
  return revokeTaloxenDeviceKey(request, serviceConfig());
}

}  // namespace taloxen::chain
