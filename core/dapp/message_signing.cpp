/*
 * Finds what a site wants signed, describes it for the user with warnings, and turns an approved
 * request into an ML-DSA-65 proof over a Keccak-256 hash. The method name picks one of two
 * families, typed data or plain message, and that choice settles decoding, hashing and signing
 * context. Review and signing both go through requireTypedData: malformed typed data gets a
 * refusal text in the review and a thrown UserError when signing. Messages go through one hex test
 * in both paths, so the bytes shown are the bytes hashed. The functions keep no state between
 * calls.
 */
#include "core/dapp/message_signing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/custody/mldsa65_profile_keys.h"
#include "core/protocol/addresses.h"
#include "core/protocol/encoding.h"

namespace taloxen::dapp {

namespace {

using common::UserError;
using protocol::BigInt;

// Membership here decides the decoding, the hash rule and the signing context, so a typed-data
// method left out of the table would be handled as a plain message.
constexpr std::array<std::string_view, 4> kTypedDataMethods = {
    "eth_signTypedData", "eth_signTypedData_v3", "eth_signTypedData_v4", "taloxen_signTypedData"};
// eth_sign belongs here although the provider's dispatch refuses it: the approved-scope check asks
// this table first and so still treats it as a signing call.
constexpr std::array<std::string_view, 3> kMessageMethods = {"personal_sign", "eth_sign",
                                                             "taloxen_signMessage"};
// These names are compared exactly, and a match on the primary type wins over any other type in
// the payload. containsPermit casts the wider net for names not listed here.
constexpr std::array<std::string_view, 7> kApprovalTypes = {"Permit",
                                                            "PermitSingle",
                                                            "PermitBatch",
                                                            "PermitTransferFrom",
                                                            "PermitBatchTransferFrom",
                                                            "PermitDetails",
                                                            "PermitWitnessTransferFrom"};
// The order of this table is the order in the warning text: a message with "operator" and
// "spender" is reported as "spender, operator".
constexpr std::array<std::string_view, 5> kSpendingFields = {"spender", "allowance", "allowed",
                                                             "operator", "approved"};
// Records below the message that are searched for spending fields.
constexpr int kSpendingFieldDepth = 6;

// Empty entries are skipped, so an empty method name never matches, not even in a table declared
// longer than its list of names, whose spare slots would be empty views.
template <typename List>
bool contains(const List& list, std::string_view value) {
  for (std::string_view item : list) {
    if (!item.empty() && item == value) return true;
  }
  return false;
}

// Ignores case and position, so "TokenPermit" and "PERMIT2" both count.
bool containsPermit(std::string_view name) {
  return common::asciiLowerCase(name).find("permit") != std::string::npos;
}

// Accepts null because callers pass a pointer to a parameter that may be absent. The length of 42
// is "0x" plus 40 hex digits; only the form is tested, not a mixed-case checksum.
bool isAddressValue(const OrderedJson* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return false;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Callers pass only values that isAddressValue accepted; that keeps get_ref from throwing and
// size() - 4 from wrapping around. Case is ignored because one address may be written in lower
// case or with checksum capitals.
void requireAccount(const OrderedJson& named, std::string_view account) {
  const auto& address = named.get_ref<const std::string&>();
  if (!common::equalsIgnoringAsciiCase(address, account)) {
    throw UserError("This signature request is for " + address.substr(0, 6) + "..." +
                    address.substr(address.size() - 4) + ", not your active Taloxen Account.");
  }
}

// An absent payload and a JSON null give the same text; callers that must tell them apart look at
// the optional itself.
std::string jsonText(const std::optional<OrderedJson>& value) {
  return value ? common::jsonStringify(*value) : std::string("null");
}

// The payload as a record, when it is one or is JSON text of one.
std::optional<OrderedJson> typedDataRecord(const OrderedJson& payload) {
  if (payload.is_object()) return payload;
  if (!payload.is_string()) return std::nullopt;
  try {
    // The last argument keeps comments in the JSON an error. Text that fails to parse, or parses
    // to something other than an object, ends as nullopt, and each caller decides what that means.
    OrderedJson parsed =
        OrderedJson::parse(payload.get_ref<const std::string&>(), nullptr, true, false);
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A domain chain id that reads as an integer: a whole number, or decimal or
// hex text.
std::optional<BigInt> domainChainId(const OrderedJson& value) {
  try {
    // The unsigned test has to come first: is_number_integer is also true for unsigned values, and
    // one above the signed 64-bit range would be misread as a negative number.
    if (value.is_number_unsigned()) return BigInt(value.get<std::uint64_t>());
    if (value.is_number_integer()) return BigInt(value.get<std::int64_t>());
    if (value.is_number_float()) {
      double number = value.get<double>();
      // Below this bound, just under 2^53, a double holds whole numbers exactly, so the cast loses
      // nothing: 1.0 gives 1, while 1.5 gives no chain id.
      if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.007e15)
        return BigInt(static_cast<std::int64_t>(number));
      return std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    // A bare "0x" is too short for this branch and falls to the decimal one, where the "x" is
    // refused.
    if (text.size() > 2 && (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
      std::string_view digits = text.substr(2);
      for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      }
      return protocol::hexDigitsValue(digits);
    }
    // Without this test an empty text would pass the digit loop, which has nothing to object to.
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return protocol::decimalDigitsValue(text);
  } catch (const std::exception&) {
    return std::nullopt;  // longer than any chain id
  }
}

// Gathers the member names of nested records into one flat list, duplicates included, since the
// caller only asks whether a name occurs. Lists use up a level too: in { details: [ { spender } ]
// } the message is depth 0, the list 1 and its element 2, where "spender" is added. The depth
// limit also bounds the recursion.
void collectMemberNames(const OrderedJson& value, int depth, std::vector<std::string>& names) {
  if (depth > kSpendingFieldDepth) return;
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      names.push_back(name);
      collectMemberNames(member, depth + 1, names);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) collectMemberNames(element, depth + 1, names);
  }
}

// Control bytes other than tab, line feed and carriage return make a text unreadable. Bytes from
// 0x80 up pass, because they belong to UTF-8 sequences that the caller has already decoded.
bool isReadableText(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// A message that is typed data in disguise (the object itself, or its JSON
// text) gets the typed-data warnings too: the user must see a Permit for
// what it is, whichever method the site chose.
void addTypedDataLookAlikeWarnings(const OrderedJson& payload, ChainId walletChainId,
                                   std::vector<SigningWarning>& warnings) {
  auto record = typedDataRecord(payload);
  // Either member is enough. The record need not pass requireTypedData, so a malformed Permit sent
  // as a message still gets its warnings.
  if (!record || !(record->contains("types") || record->contains("primaryType"))) return;
  warnings.push_back({"warning", "Typed data sent as a message",
                      "This message is an EIP-712 typed-data object, sent for a plain signature. "
                      "Read it as the typed data below shows it."});
  for (auto& warning : detectSigningWarnings(*record, walletChainId))
    warnings.push_back(std::move(warning));
}

}  // namespace

bool isMessageSigningMethod(std::string_view method) {
  return contains(kMessageMethods, method) || isTypedDataMethod(method);
}

// The match is exact and case-sensitive. A name outside the table counts as a message for
// signingContextOf and canonicalSigningMethod, so those two do not show that a method is a signing
// method at all.
bool isTypedDataMethod(std::string_view method) {
  return contains(kTypedDataMethods, method);
}

std::string signingContextOf(std::string_view method) {
  return isTypedDataMethod(method) ? TALOXEN_TYPED_DATA_CONTEXT : TALOXEN_MESSAGE_CONTEXT;
}

std::string canonicalSigningMethod(std::string_view method) {
  return isTypedDataMethod(method) ? "taloxen_signTypedData" : "taloxen_signMessage";
}

OrderedJson toJson(const SigningWarning& warning) {
  return OrderedJson{
      {"severity", warning.severity}, {"title", warning.title}, {"detail", warning.detail}};
}

OrderedJson toJson(const DecodedMessage& decoded) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = decoded.kind;
  out["display"] = decoded.display;
  out["raw"] = decoded.raw;
  // typedData and refusal are written only when set; a reader of this JSON must test for the
  // member rather than expect null.
  if (decoded.typedData) out["typedData"] = *decoded.typedData;
  OrderedJson warnings = OrderedJson::array();
  for (const auto& warning : decoded.warnings) warnings.push_back(toJson(warning));
  out["warnings"] = std::move(warnings);
  if (decoded.refusal) out["refusal"] = *decoded.refusal;
  return out;
}

std::optional<OrderedJson> messagePayloadFromParams(std::string_view method,
                                                    const OrderedJson& params,
                                                    std::string_view account, bool checkAccount) {
  const OrderedJson* a = params.is_array() && !params.empty() ? &params[0] : nullptr;
  const OrderedJson* b = params.is_array() && params.size() > 1 ? &params[1] : nullptr;
  // The two orders differ when both parameters look like addresses. personal_sign and
  // eth_signTypedData put the payload first, so there the first address is the message and the
  // second the account. The other methods put the account first whenever a second parameter
  // follows.
  bool addressFirst = method == "personal_sign" || method == "eth_signTypedData"
                          ? isAddressValue(a) && !isAddressValue(b)
                          : isAddressValue(a) && b != nullptr;
  if (addressFirst) {
    if (checkAccount) requireAccount(*a, account);
    // The second parameter can be missing here only for personal_sign and eth_signTypedData: a
    // lone address is then taken as the account, and there is no payload.
    return b ? std::optional(*b) : std::nullopt;
  }
  if (isAddressValue(b)) {
    if (checkAccount) requireAccount(*b, account);
    return a ? std::optional(*a) : std::nullopt;
  }
  // With two parameters and no address among them, this method takes the second as the payload and
  // passes over the first.
  if (method == "taloxen_signTypedData" && b) return *b;
  return a ? std::optional(*a) : std::nullopt;
}

// Checks from the outside in and throws at the first problem, so the message names one cause. The
// answer is the parsed record, which spares callers from handling JSON text and objects
// separately.
OrderedJson requireTypedData(const OrderedJson& payload) {
  auto record = typedDataRecord(payload);
  if (!record) throw UserError("Malformed typed data: the payload is not a JSON object.");
  auto types = record->find("types");
  if (types == record->end() || !types->is_object() || types->empty())
    throw UserError("Malformed typed data: \"types\" must be a record of field lists.");
  for (const auto& [typeName, fields] : types->items()) {
    if (!fields.is_array())
      throw UserError("Malformed typed data: type \"" + typeName + "\" is not a list of fields.");
    for (const auto& field : fields) {
      // The contains tests must stay ahead of the lookups: operator[] on a const JSON object
      // requires that the member exists.
      if (!field.is_object() || !field.contains("name") || !field["name"].is_string() ||
          !field.contains("type") || !field["type"].is_string())
        throw UserError("Malformed typed data: a field of \"" + typeName +
                        "\" lacks a name or a type.");
    }
  }
  auto primaryType = record->find("primaryType");
  if (primaryType == record->end() || !primaryType->is_string() ||
      !types->contains(primaryType->get<std::string>()))
    throw UserError("Malformed typed data: \"primaryType\" must name one of its types.");
  auto domain = record->find("domain");
  // A missing domain is accepted, and the review shows it as an empty record; a domain that is
  // present but null is refused.
  if (domain != record->end() && !domain->is_object())
    throw UserError("Malformed typed data: \"domain\" must be a record.");
  auto message = record->find("message");
  if (message == record->end() || !message->is_object())
    throw UserError("Malformed typed data: \"message\" must be a record.");
  return *record;
}

// Also runs on records that never passed requireTypedData, through the look-alike check, so each
// member is tested for presence and kind before it is read.
std::vector<SigningWarning> detectSigningWarnings(const OrderedJson& typedData,
                                                  ChainId walletChainId) {
  std::vector<SigningWarning> warnings;
  // A named local, because the domain reference below stays bound to it for the whole function
  // when the payload has no usable domain.
  OrderedJson empty = OrderedJson::object();
  const OrderedJson& domain =
      typedData.contains("domain") && typedData["domain"].is_object() ? typedData["domain"] : empty;
  std::optional<std::string> primaryType;
  if (typedData.contains("primaryType") && typedData["primaryType"].is_string())
    primaryType = typedData["primaryType"].get<std::string>();

  std::optional<std::string> approvalType;
  if (primaryType && contains(kApprovalTypes, *primaryType)) {
    approvalType = primaryType;
  } else if (typedData.contains("types") && typedData["types"].is_object()) {
    // Looks past the primary type, so an approval nested in another message is found: primaryType
    // "Order" with a type "PermitDetails" yields "PermitDetails". The first match in the payload's
    // own order is reported.
    for (const auto& [name, fields] : typedData["types"].items()) {
      if (contains(kApprovalTypes, name) || containsPermit(name)) {
        approvalType = name;
        break;
      }
    }
  }

  std::vector<std::string> names;
  if (typedData.contains("message")) collectMemberNames(typedData["message"], 0, names);
  std::vector<std::string> spending;
  for (std::string_view field : kSpendingFields) {
    if (std::find(names.begin(), names.end(), field) != names.end()) spending.emplace_back(field);
  }

  // The second condition matters when "types" is missing or does not list the primary type, which
  // a look-alike record may do; the text then falls back to the primary type's name.
  if (approvalType || (primaryType && containsPermit(*primaryType))) {
    warnings.push_back({"critical", "Token approval signature",
                        "This is a " + approvalType.value_or(primaryType.value_or("")) +
                            " message. Signing lets the spender move your tokens without a "
                            "separate transaction. Only continue if you trust this site."});
  } else if (!spending.empty()) {
    std::string joined;
    for (const auto& name : spending) joined += (joined.empty() ? "" : ", ") + name;
    warnings.push_back({"warning", "Spending authority fields",
                        "The message contains " + joined +
                            ". It may grant another address control over your assets."});
  }

  if (domain.contains("chainId")) {
    // A chain id that cannot be read as an integer gives no warning. For a domain with "0x1" and a
    // wallet on chain 10, the text names chain 1 in decimal.
    if (auto chainId = domainChainId(domain["chainId"]); chainId && *chainId != walletChainId) {
      warnings.push_back({"warning", "Different chain in domain",
                          "The typed data is bound to chain " + chainId->str() +
                              ", but your wallet is on chain " + std::to_string(walletChainId) +
                              "."});
    }
  }
  bool verifyingContract =
      domain.contains("verifyingContract") && !domain["verifyingContract"].is_null();
  // Typed data without approval types or spending fields, such as a login, is not flagged for
  // lacking a contract.
  if (!verifyingContract && (approvalType || !spending.empty())) {
    warnings.push_back({"review", "No verifying contract",
                        "The domain does not name a verifying contract, so the signature could "
                        "be replayed by any contract that accepts it."});
  }
  return warnings;
}

DecodedMessage decodeMessageForReview(std::string_view method,
                                      const std::optional<OrderedJson>& payload,
                                      ChainId walletChainId) {
  DecodedMessage decoded;
  if (isTypedDataMethod(method)) {
    decoded.kind = "typed-data";
    decoded.raw = payload && payload->is_string() ? payload->get<std::string>() : jsonText(payload);
    try {
      if (!payload) throw UserError("Missing message payload.");
      OrderedJson record = requireTypedData(*payload);
      OrderedJson typed = OrderedJson::object();
      typed["domain"] = record.contains("domain") ? record["domain"] : OrderedJson::object();
      if (record["primaryType"].is_string()) typed["primaryType"] = record["primaryType"];
      typed["message"] = record["message"];
      typed["types"] = record["types"];
      // Made from the whole record rather than from the members copied above, so extra members the
      // site added still appear in the display.
      typed["prettyJson"] = common::jsonStringifyIndented(record, 2);
      decoded.display = typed["prettyJson"].get<std::string>();
      decoded.warnings = detectSigningWarnings(record, walletChainId);
      // Assigned last, so a refusal thrown earlier leaves typedData unset.
      decoded.typedData = std::move(typed);
    } catch (const UserError& error) {
      decoded.display = decoded.raw;
      decoded.warnings = {{"warning", "Unreadable typed data",
                           "The payload is not a valid EIP-712 object. Review the raw payload "
                           "carefully."}};
      decoded.refusal = error.what();
    }
    return decoded;
  }
  if (!payload || !payload->is_string()) {
    decoded.kind = "hex";
    // A payload that is not text is shown as the compact JSON that hashMessagePayload would hash.
    // Only a missing payload is refused; any other gets a warning.
    decoded.display = decoded.raw = jsonText(payload);
    decoded.warnings = {{"warning", "Unexpected payload", "The message is not a string."}};
    if (!payload) decoded.refusal = "Missing message payload.";
    if (payload) addTypedDataLookAlikeWarnings(*payload, walletChainId, decoded.warnings);
    return decoded;
  }
  const std::string& text = payload->get_ref<const std::string&>();
  decoded.raw = text;
  if (protocol::isHex(text)) {
    std::optional<std::string> readable;
    // Hex is shown as text only if its bytes are whole, decode as UTF-8 and hold no stray control
    // bytes: "0x48656c6c6f" is shown as "Hello", while raw keeps the hex.
    if (text.size() % 2 == 0) {
      common::Bytes bytes = protocol::hexToBytes(text);
      readable = protocol::decodeUtf8(bytes);
      if (readable && !isReadableText(*readable)) readable.reset();
    }
    if (readable) {
      decoded.kind = "text";
      decoded.display = *readable;
      // Checks the decoded text, not the hex, so that typed data wrapped in hex is recognised as
      // well.
      addTypedDataLookAlikeWarnings(OrderedJson(*readable), walletChainId, decoded.warnings);
    } else {
      decoded.kind = "hex";
      decoded.display = text;
      decoded.warnings = {{"warning", "Binary message",
                           "The message is raw bytes, not readable text. Do not sign unless the "
                           "site explained exactly what it is."}};
      if (text.size() % 2 != 0) decoded.refusal = "Invalid hex payload.";
    }
    return decoded;
  }
  decoded.kind = "text";
  decoded.display = text;
  addTypedDataLookAlikeWarnings(*payload, walletChainId, decoded.warnings);
  return decoded;
}

// A hex message is hashed as its bytes, so "0x48656c6c6f" and "Hello" give the same hash, and no
// Ethereum message prefix is added. Typed data sent as JSON text is hashed as a JSON string, with
// quotes and escapes, so its hash differs from that of the same object sent as a record.
std::string hashMessagePayload(std::string_view method, const std::optional<OrderedJson>& payload) {
  if (!payload) throw UserError("Missing message payload.");
  if (!isTypedDataMethod(method) && payload->is_string()) {
    const std::string& text = payload->get_ref<const std::string&>();
    common::Bytes bytes = protocol::isHex(text) ? protocol::hexToBytes(text)
                                                : common::Bytes(text.begin(), text.end());
    return protocol::bytesToHex(protocol::keccak256Bytes(bytes));
  }
  std::string json = common::jsonStringify(*payload);
  return protocol::bytesToHex(protocol::keccak256Bytes(common::asBytes(json)));
}

OrderedJson toJson(const MessageProof& proof) {
  OrderedJson out = OrderedJson::object();
  out["address"] = proof.address;
  out["chainId"] = proof.chainId;
  out["algorithm"] = proof.algorithm;
  out["publicKeyCommitment"] = proof.publicKeyCommitment;
  out["keyVersion"] = proof.keyVersion;
  out["messageHash"] = proof.messageHash;
  out["signature"] = proof.signature;
  out["context"] = proof.context;
  return out;
}

MessageProof signTaloxenMessageProof(const custody::WalletProfile& profile, std::string_view method,
                                     const OrderedJson& params, std::string_view account,
                                     ChainId fallbackChainId) {
  // Any hash-based profile, complete or not, is refused before its keys are read.
  if (profile.keyType == custody::KEY_TYPE_HASH_LADDER || custody::isHashLadderProfile(profile))
    throw UserError(HASH_BASED_SIGNING_REFUSAL);
  std::optional<OrderedJson> payload = messagePayloadFromParams(method, params, account);
  // Typed data is signed only when it reads as a whole EIP-712 object.
  if (isTypedDataMethod(method) && payload) requireTypedData(*payload);
  MessageProof proof;
  proof.messageHash = hashMessagePayload(method, payload);
  // The address comes from the caller, not from the profile's key, so the caller must pass the
  // profile that belongs to this account.
  proof.address = common::asciiLowerCase(account);
  // A profile chain id of 0 means none is set.
  proof.chainId = profile.chainId != 0 ? profile.chainId : fallbackChainId;
  proof.publicKeyCommitment = profile.currentPublicKeyCommitment
                                  ? common::asciiLowerCase(*profile.currentPublicKeyCommitment)
                                  : protocol::keccak256(profile.currentKey.publicKey);
  proof.keyVersion = profile.keyVersion;
  // Typed data and messages are signed under contexts of their own, so a
  // message whose bytes equal a typed-data payload's JSON never yields a
  // proof that stands for the typed data.
  proof.context = signingContextOf(method);
  // The context is read back from the proof, so it must be set before this call; the proof then
  // names the context the signature was made under.
  proof.signature = custody::signMLDSA65(
      std::string_view(proof.messageHash),
      std::string_view(common::view(profile.currentKey.privateKey)), {.context = proof.context});
  return proof;
}

}  // namespace taloxen::dapp
