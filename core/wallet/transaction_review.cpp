/*
 * Turns a transaction request and its optional simulation result into the review shown before
 * signing: balance changes, warnings, an action line and the simulation state. JSON input passes
 * through transactionReviewInputFromJson, buildTransactionReview decodes the calldata and collects
 * warnings, and toJson writes the result out. The decoded transfer decides which address is
 * judged, because a token or collectible call names its real recipient in the calldata and not in
 * the target. Nothing here reads the chain, so code presence, known addresses and simulation
 * results come from the caller. The only shared state is two constant lookup tables built on first
 * use.
 */
#include "core/wallet/transaction_review.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"

namespace taloxen::wallet {

namespace {

using common::Json;
using common::OrderedJson;

// These symbols appear only in display text. Code that needs the sign or size of a change reads
// the delta, since a label starts with U+2212 and not an ASCII hyphen.
constexpr const char* kMinus = "\u2212";
constexpr const char* kEllipsis = "\u2026";
constexpr const char* kTimes = "\u00d7";
// Both addresses are written in lower case because they are compared with a recipient that has
// already been lower-cased.
constexpr const char* kZeroAddress = "0x0000000000000000000000000000000000000000";
constexpr const char* kBurnAddress = "0x000000000000000000000000000000000000dead";

// True for empty text as well, so callers check the length separately. The unsigned char parameter
// matters: isxdigit is undefined for negative char values, which non-ASCII input could produce.
bool allHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Like String.prototype.slice on ASCII text: out-of-range bounds clamp.
std::string_view slice(std::string_view text, std::size_t from, std::size_t to) {
  // The start is clamped first, then the end is held between start and size, so the subtraction
  // cannot wrap and substr cannot throw. For "0x12", slice(2, 6) gives "12".
  from = std::min(from, text.size());
  to = std::min(std::max(to, from), text.size());
  return text.substr(from, to - from);
}

// Keeps "0x" with four digits, and the last four digits, as in "0x1234…abcd". Text of ten
// characters or fewer is returned whole, as shortening would save nothing and the two parts could
// overlap.
std::string shortAddress(std::string_view address) {
  if (address.size() <= 10) return std::string(address);
  return std::string(address.substr(0, 6)) + kEllipsis +
         std::string(address.substr(address.size() - 4));
}

// `from` is the position of the address digits themselves, 24 characters into their 64-digit word.
// The caller must have checked the length and the hex digits first. The result is in checksum
// case, so lower-case it before comparing.
std::string wordAddress(std::string_view data, std::size_t from) {
  return protocol::toChecksumAddress("0x" + common::asciiLowerCase(data.substr(from, 40)));
}

// Reads one 64-digit word as an unsigned number; the "0x" prefix is what makes the text parse as
// hexadecimal. Callers check the digits with allHex beforehand.
BigInt wordValue(std::string_view data, std::size_t from) {
  return BigInt("0x" + std::string(data.substr(from, 64)));
}

std::string nativeAmount(const BigInt& wei) {
  return protocol::formatBalanceWei(wei);
}

// Token amounts in full decimal form when the decimals are known, else the raw integer.
std::string tokenAmount(const BigInt& amount, const std::optional<ReviewToken>& token) {
  return token ? protocol::formatUnits(amount, token->decimals) : amount.str();
}

// The signature is hashed as written to obtain the selector, so it must be in canonical ABI form:
// no spaces, no parameter names, and full type names such as uint256. A small spelling difference
// yields another selector and the entry never matches.
struct KnownCallEntry {
  const char* signature;
  const char* name;
  const char* summary;
};

constexpr KnownCallEntry kKnownCalls[] = {
    {"transfer(address,uint256)", "transfer", "ERC-20 token transfer"},
    {"transferFrom(address,address,uint256)", "transferFrom",
     "ERC-20 transfer on behalf of another address"},
    {"approve(address,uint256)", "approve", "ERC-20 spending approval"},
    // The wallet's own collectible sends, so their review names what they do.
    {"safeTransferFrom(address,address,uint256)", "safeTransferFrom",
     "ERC-721 collectible transfer"},
    {"safeTransferFrom(address,address,uint256,uint256,bytes)", "safeTransferFrom",
     "ERC-1155 collectible transfer"},
    {"executePQ(address,uint256,bytes,uint256,bytes)", "executePQ",
     "Taloxen account: execute a call with a PQ signature"},
    {"rotatePQKey(bytes,uint256,bytes)", "rotatePQKey",
     "Taloxen account: rotate the Control Key (policy version increments)"},
    {"enrollDeviceKey(bytes,address[],uint128,uint64,uint64,uint256,bytes)", "enrollDeviceKey",
     "Taloxen account: enrol a scoped device key"},
    {"revokeDeviceKey(bytes32,uint256,bytes)", "revokeDeviceKey",
     "Taloxen account: revoke a device key"},
    {"executeNative(address,uint256,bytes)", "executeNative",
     "Taloxen account: execute a call on the native path"},
};

// Built once, on the first call, and read-only afterwards; initialisation of a local static is
// thread-safe. Deriving selectors from the signatures means a new entry in kKnownCalls needs no
// hand-computed hash.
const std::map<std::string, DecodedCall>& knownCallTable() {
  static const std::map<std::string, DecodedCall> table = [] {
    std::map<std::string, DecodedCall> result;
    for (const auto& entry : kKnownCalls) {
      // The selector is the first four bytes of the hash: "0x" plus eight digits, ten characters.
      // "approve(address,uint256)" gives "0x095ea7b3". The two safeTransferFrom overloads differ
      // in their parameter lists and so get separate keys.
      std::string selector =
          protocol::keccak256(protocol::stringToHex(entry.signature)).substr(0, 10);
      result.emplace(selector, DecodedCall{entry.name, entry.summary, true});
    }
    return result;
  }();
  return table;
}

struct WarningText {
  const char* severity;
  const char* title;
};

// Severity and default title for each warning id. The transparent comparator lets find take a
// string_view without building a string. "{label}" is not filled in here: the system-contract
// caller passes its own complete title instead.
const std::map<std::string, WarningText, std::less<>>& warningTable() {
  static const std::map<std::string, WarningText, std::less<>> table = {
      {"zero-address", {"critical", "Recipient is the zero address"}},
      {"burn-address", {"warning", "Recipient is a burn address"}},
      {"system-contract", {"critical", "Recipient is {label}"}},
      {"self-send", {"review", "Sending to yourself"}},
      {"address-poisoning", {"critical", "Address looks like a known one but differs"}},
      {"value-to-contract", {"review", "Recipient is a contract"}},
      {"simulation-reverts", {"critical", "Transaction would revert"}},
      {"insufficient-funds", {"warning", "Insufficient funds"}},
      {"simulation-unavailable", {"review", "Simulation unavailable"}},
      {"simulation-skipped", {"review", "Not simulated"}},
      {"unlimited-approval", {"warning", "Unlimited approval"}},
      {"approval", {"review", "Token approval"}},
      {"unknown-contract", {"review", "Unknown contract"}},
      {"contract-call", {"review", "Contract call"}},
      {"unverified-app", {"review", "Unverified app"}},
  };
  return table;
}

// The id must be a key of warningTable, because the lookup result is dereferenced without a check.
// Add the table row before using a new id. An empty title selects the table's title.
ReviewWarning warning(std::string_view id, std::string detail, std::string title = {}) {
  const WarningText& text = warningTable().find(id)->second;
  return ReviewWarning{std::string(id), text.severity, title.empty() ? text.title : title,
                       std::move(detail)};
}

// What the calldata moves, read from its exact shape only.
struct DecodedTransfer {
  // The two amounts carry meaning only together with their recipient: tokenAmount when
  // tokenRecipient is set, nftTokenId when nftRecipient is set. With everything unset, the
  // calldata is treated as an ordinary call.
  std::optional<ReviewApproval> approval;
  std::optional<std::string> tokenRecipient;
  BigInt tokenAmount;
  std::optional<std::string> nftRecipient;
  BigInt nftTokenId;
};

// Offsets count text characters. "0x" and the selector take 10, and each ABI word takes 64, so a
// two-argument call is 10 + 128 = 138 long. An address fills the last 40 digits of its word: the
// first one starts at 10 + 24 = 34, and the second word starts at 74.
DecodedTransfer decodeTransfer(std::string_view data) {
  DecodedTransfer out;
  std::string selector = std::string(slice(data, 0, 10));
  // Every word must be hex: a malformed word would otherwise make the amount
  // or address unreadable and the whole review fail.
  if (data.size() == 138 && common::asciiLowerCase(selector) == ERC20_APPROVE_SELECTOR &&
      allHex(data.substr(10))) {
    BigInt amount = wordValue(data, 74);
    // The flag is set only when the amount equals the constant exactly; any other amount is
    // reported as a figure.
    out.approval = ReviewApproval{wordAddress(data, 34), amount, amount == UNLIMITED_APPROVAL_WEI};
  }
  if (data.size() == 138 && selector == ERC20_TRANSFER_SELECTOR && allHex(data.substr(10))) {
    out.tokenRecipient = wordAddress(data, 34);
    out.tokenAmount = wordValue(data, 74);
    return out;
  }
  // Three words make 10 + 192 = 202 characters, and that length must match exactly. The other form
  // ends in a bytes argument of variable length, so it has a minimum length instead.
  bool threeWords = (selector == "0x42842e0e" || selector == "0x23b872dd") && data.size() == 202;
  bool erc1155 = selector == "0xf242432a" && data.size() >= 10 + 256;
  if ((threeWords || erc1155) && allHex(data.substr(10))) {
    // The first word is the address the item leaves, so the recipient comes from the second word:
    // 74 + 24 = 98. The third word, at 10 + 128 = 138, holds the token id.
    out.nftRecipient = wordAddress(data, 98);
    out.nftTokenId = wordValue(data, 138);
  }
  return out;
}

// Treats empty text like absent text, so that an empty message is not shown and the fallback
// wording applies.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// Looks only at the selector, not at the arguments, so a call can be named here while
// decodeTransfer finds nothing in it. An unlisted selector is returned as its own name with known
// set to false; data too short to hold a selector gives nothing.
std::optional<DecodedCall> decodeKnownCall(std::string_view data) {
  if (data == "0x" || data.size() < 10) return std::nullopt;
  std::string selector = common::asciiLowerCase(data.substr(0, 10));
  const auto& table = knownCallTable();
  if (auto it = table.find(selector); it != table.end()) return it->second;
  return DecodedCall{selector, "Contract call with an unrecognised selector; verify the target",
                     false};
}

// Checks are independent and append in order, so one recipient can collect several warnings, for
// example system-contract and value-to-contract. All address comparisons use lower case, since
// inputs may arrive in checksum form.
std::vector<ReviewWarning> assessRecipientRisk(const RecipientRiskInput& input) {
  std::vector<ReviewWarning> warnings;
  std::string recipient = common::asciiLowerCase(input.recipient);

  if (recipient == kZeroAddress) {
    warnings.push_back(
        warning("zero-address", "Funds sent here are destroyed. No one can recover them."));
  } else if (recipient == kBurnAddress) {
    warnings.push_back(
        warning("burn-address", "0x\u2026dEaD has no key. Anything sent here is gone for good."));
  }

  // Compared with the lower-cased recipient, so the listed addresses must be in lower case to
  // match. The title is built here because it contains the matched label.
  for (const auto& system : TALOXEN_SYSTEM_ADDRESSES) {
    if (recipient == system.address) {
      warnings.push_back(warning("system-contract",
                                 "Taloxen system contracts and precompiles do not hold user funds. "
                                 "A transfer here would be lost or revert.",
                                 std::string("Recipient is ") + system.label));
      break;
    }
  }

  if (input.sender && !input.sender->empty() &&
      common::asciiLowerCase(*input.sender) == recipient) {
    warnings.push_back(
        warning("self-send", "The recipient is this account. You will only pay the network fee."));
  }

  // Contacts go first because the search stops at the first lookalike, and a contact's own label
  // tells the user more than "a recent recipient".
  std::vector<std::pair<std::string, std::string>> candidates;  // label, lower-case address
  for (const auto& contact : input.contacts)
    candidates.emplace_back(contact.label, common::asciiLowerCase(contact.address));
  for (const auto& recent : input.recentRecipients)
    candidates.emplace_back("a recent recipient", common::asciiLowerCase(recent));
  for (const auto& [label, address] : candidates) {
    // The same address is not a lookalike of itself. Only this candidate is skipped; the remaining
    // ones are still compared.
    if (address == recipient) continue;
    std::string_view a = address;
    std::string_view r = recipient;
    // Compares the four digits after "0x" and the last four, the same characters shortAddress
    // leaves visible. 0x1234…abcd is flagged against a different address that also shortens to
    // 0x1234…abcd.
    bool sameHead = slice(a, 2, 6) == slice(r, 2, 6);
    bool sameTail =
        a.size() >= 4 && r.size() >= 4 && a.substr(a.size() - 4) == r.substr(r.size() - 4);
    if (sameHead && sameTail) {
      warnings.push_back(
          warning("address-poisoning", "The first and last characters match " + label + " (" +
                                           shortAddress(address) +
                                           ") but the middle does not. This is the pattern of "
                                           "address-poisoning scams. Check every character."));
      break;
    }
  }

  // A missing value counts as zero, missing data as "0x", and unknown code presence as no code, so
  // incomplete input does not raise this warning.
  BigInt value = input.valueWei.value_or(BigInt(0));
  if (input.hasCode.value_or(false) && value > 0 && input.data.value_or("0x") == "0x") {
    warnings.push_back(warning("value-to-contract",
                               "You are sending coins to a contract without calldata. Only do this "
                               "if the contract is meant to receive plain transfers."));
  }
  return warnings;
}

// Warnings are appended in a fixed order and not sorted by severity: recipient, simulation, funds,
// approval, contract, requesting app. The calldata must be decoded before the balance changes, the
// recipient checks and the action line, as all three use the result.
TransactionReview buildTransactionReview(const TransactionReviewInput& input) {
  TransactionReview review;
  std::optional<std::string> target;
  if (input.target) target = protocol::normalizeEvmAddress(*input.target);
  std::string data = input.data.value_or("0x");
  const std::string& symbol = input.nativeSymbol;
  const BigInt& value = input.valueWei;

  // Empty data and a bare "0x" are plain sends. Data too short for a selector, such as "0x1234",
  // still counts as a contract call, but review.call then stays absent.
  review.contractCall = data != "0x" && data.size() > 2;
  DecodedTransfer decoded;
  if (review.contractCall) {
    decoded = decodeTransfer(data);
    review.call = decodeKnownCall(data);
  }
  review.approval = decoded.approval;

  // Needs a definite statement that the target has code; when that is unknown, the contract is not
  // called unknown. With an empty knownAddresses list, none_of is true and any contract target is
  // flagged.
  if (input.targetHasCode.value_or(false) && target) {
    std::string lowerTarget = common::asciiLowerCase(*target);
    review.unknownContract = std::none_of(
        input.knownAddresses.begin(), input.knownAddresses.end(),
        [&](const std::string& known) { return common::asciiLowerCase(known) == lowerTarget; });
  }

  // Balance changes: value, token, collectible, fee.
  if (value > 0) {
    review.balanceChanges.push_back(
        {symbol, "value", -value, std::nullopt, kMinus + nativeAmount(value) + " " + symbol});
  }
  // Without token details the asset reads "tokens", decimals stay absent and the label shows the
  // raw integer, because base units cannot be scaled without knowing the decimals.
  if (decoded.tokenRecipient) {
    std::string asset = input.token ? input.token->symbol : "tokens";
    std::optional<unsigned> decimals;
    if (input.token) decimals = input.token->decimals;
    review.balanceChanges.push_back(
        {asset, "token", -decoded.tokenAmount, decimals,
         kMinus + tokenAmount(decoded.tokenAmount, input.token) + " " + asset});
  }
  if (decoded.nftRecipient) {
    std::string asset = input.token ? input.token->symbol : "NFT";
    // The std::string conversion is needed because two character pointers cannot be added. Token
    // id 7 of a collection with symbol ABC gives "−1 × #7 ABC".
    std::string label = std::string(kMinus) + "1 " + kTimes + " #" + decoded.nftTokenId.str();
    if (input.token) label += " " + input.token->symbol;
    review.balanceChanges.push_back({asset, "nft", BigInt(-1), std::nullopt, label});
  }
  if (input.simulation && input.simulation->maxFeeWei) {
    const BigInt& fee = *input.simulation->maxFeeWei;
    review.balanceChanges.push_back(
        {symbol, "fee", -fee, std::nullopt, kMinus + nativeAmount(fee) + " " + symbol + " fee"});
  }

  if (target) {
    RecipientRiskInput risk;
    bool transferDecoded = decoded.tokenRecipient || decoded.nftRecipient;
    // For a decoded transfer the target is the token contract, so address checks such as lookalike
    // and self-send must run on the recipient found in the calldata.
    risk.recipient = decoded.tokenRecipient ? *decoded.tokenRecipient
                     : decoded.nftRecipient ? *decoded.nftRecipient
                                            : *target;
    // targetHasCode describes the target. Once the recipient comes from the calldata, that fact
    // concerns a different address, so it is left unset.
    if (!transferDecoded) risk.hasCode = input.targetHasCode;
    risk.sender = input.senderAddress;
    risk.contacts = input.contacts;
    risk.recentRecipients = input.recentRecipients;
    risk.valueWei = value;
    risk.data = data;
    review.warnings = assessRecipientRisk(risk);
  }

  std::optional<std::string> simulationError = nonEmpty(input.simulationError);
  // A simulation result takes precedence over an error text, and the error is used only when there
  // is no result. With neither, or with an empty error, the state is "skipped". Each review
  // therefore gets exactly one of the four states.
  if (input.simulation) {
    const ReviewSimulation& simulation = *input.simulation;
    if (simulation.willSucceed) {
      review.simulation = {
          "ok",
          review.contractCall ? "Call succeeds" : "Sends " + nativeAmount(value) + " " + symbol,
          std::nullopt};
    } else {
      review.simulation = {"reverts", "Would revert", simulation.revertReason};
      review.warnings.push_back(
          warning("simulation-reverts",
                  nonEmpty(simulation.revertReason)
                      .value_or("The node rejected this transaction in simulation.")));
    }
    // Runs whether or not the simulation succeeded. A missing fee counts as zero, and a balance
    // equal to the total is enough: with balance 100, value 90 and fee 15, 100 < 105 raises the
    // warning, while a fee of 10 does not.
    if (simulation.senderBalanceBeforeWei &&
        *simulation.senderBalanceBeforeWei < value + simulation.maxFeeWei.value_or(BigInt(0))) {
      review.warnings.push_back(warning(
          "insufficient-funds", "Balance " + nativeAmount(*simulation.senderBalanceBeforeWei) +
                                    " " + symbol + " cannot cover value plus fee."));
    }
  } else if (simulationError) {
    review.simulation = {"unavailable", "Unavailable", simulationError};
    review.warnings.push_back(warning("simulation-unavailable",
                                      *simulationError + ". Review carefully before confirming."));
  } else {
    review.simulation = {"skipped", "Not simulated", std::nullopt};
    review.warnings.push_back(warning("simulation-skipped",
                                      "This surface could not preflight the transaction. Check the "
                                      "amount, the target and the calldata yourself."));
  }

  if (review.approval) {
    const ReviewApproval& approval = *review.approval;
    if (approval.unlimited) {
      review.warnings.push_back(
          warning("unlimited-approval", "This lets " + approval.spender +
                                            " move any amount of this token at any time. Prefer "
                                            "an exact allowance."));
    } else {
      review.warnings.push_back(
          warning("approval", "Allows " + approval.spender + " to spend up to " +
                                  approval.amountWei.str() + " units of this token."));
    }
  }

  // An unknown target gets this warning even for an approval, next to the approval's own. The
  // generic calldata notice is the fallback: it is left out when either of the more specific
  // warnings applies.
  if (review.unknownContract) {
    review.warnings.push_back(
        warning("unknown-contract",
                "The target is a contract you have not interacted with "
                "before. Make sure the requesting app is the one you expect."));
  } else if (review.contractCall && !review.approval) {
    review.warnings.push_back(
        warning("contract-call",
                "This transaction carries calldata. Review the action the contract will perform."));
  }

  if (input.requestingApp && !input.requestingApp->verified) {
    review.warnings.push_back(warning(
        "unverified-app",
        input.requestingApp->name + " is not a verified app. Confirm the request is yours."));
  }

  // The most specific reading wins, so the order of the branches matters: an approval or transfer
  // is also a contract call and would otherwise read "Call …". Native value sent along with an
  // approval or transfer is not named here but does appear in balanceChanges.
  if (review.approval) {
    const ReviewApproval& approval = *review.approval;
    review.action = "Approve " +
                    (approval.unlimited ? std::string("unlimited") : approval.amountWei.str()) +
                    " for " + shortAddress(approval.spender);
  } else if (decoded.tokenRecipient) {
    review.action = "Send " + tokenAmount(decoded.tokenAmount, input.token) + " " +
                    (input.token ? input.token->symbol : "tokens") + " to " +
                    shortAddress(*decoded.tokenRecipient);
  } else if (decoded.nftRecipient) {
    review.action = "Send " + (input.token ? input.token->symbol : std::string("NFT")) + " #" +
                    decoded.nftTokenId.str() + " to " + shortAddress(*decoded.nftRecipient);
  } else if (review.contractCall) {
    review.action = "Call " + (target ? shortAddress(*target) : std::string("contract"));
    if (value > 0) review.action += " with " + nativeAmount(value) + " " + symbol;
  } else {
    review.action = "Send " + nativeAmount(value) + " " + symbol;
  }

  if (input.requestingApp) {
    const RequestingApp& app = *input.requestingApp;
    review.requestingApp =
        app.origin && !app.origin->empty() ? app.name + " (" + *app.origin + ")" : app.name;
  } else {
    review.requestingApp = "Taloxen Wallet (this device)";
  }
  review.disclaimer = TRANSACTION_REVIEW_DISCLAIMER;
  return review;
}

OrderedJson toJson(const ReviewWarning& w) {
  return OrderedJson{
      {"id", w.id}, {"severity", w.severity}, {"title", w.title}, {"detail", w.detail}};
}

// Optional parts are left out, not written as null, so readers must test for the key. Keys keep
// the order in which they are assigned.
OrderedJson toJson(const TransactionReview& review) {
  OrderedJson json;
  json["action"] = review.action;
  if (review.call) {
    json["call"] = {{"name", review.call->name},
                    {"summary", review.call->summary},
                    {"known", review.call->known}};
  }
  OrderedJson changes = OrderedJson::array();
  for (const auto& change : review.balanceChanges) {
    OrderedJson entry;
    entry["asset"] = change.asset;
    entry["kind"] = change.kind;
    // Written as decimal text because wei amounts soon exceed 2^53, beyond which many JSON readers
    // lose integer precision.
    entry["deltaWei"] = change.deltaWei.str();
    if (change.decimals) entry["decimals"] = *change.decimals;
    entry["label"] = change.label;
    changes.push_back(std::move(entry));
  }
  json["balanceChanges"] = std::move(changes);
  if (review.approval) {
    json["approval"] = {{"spender", review.approval->spender},
                        {"amountWei", review.approval->amountWei.str()},
                        {"unlimited", review.approval->unlimited}};
  }
  json["contractCall"] = review.contractCall;
  json["unknownContract"] = review.unknownContract;
  json["requestingApp"] = review.requestingApp;
  OrderedJson simulation{{"state", review.simulation.state}, {"label", review.simulation.label}};
  if (review.simulation.detail) simulation["detail"] = *review.simulation.detail;
  json["simulation"] = std::move(simulation);
  OrderedJson warnings = OrderedJson::array();
  for (const auto& w : review.warnings) warnings.push_back(toJson(w));
  json["warnings"] = std::move(warnings);
  json["disclaimer"] = review.disclaimer;
  return json;
}

namespace {

// Returns a pointer into `json`, valid only while that document lives and is unchanged. A missing
// key, a null and a parent that is not an object all give nullptr, so callers handle one "absent"
// case.
const Json* member(const Json& json, const char* name) {
  if (!json.is_object()) return nullptr;
  auto it = json.find(name);
  if (it == json.end() || it->is_null()) return nullptr;
  return &*it;
}

// Absent and wrong type are kept apart: a missing or null field gives nothing, while a number or
// object fails with an error naming the field, such as "target must be text".
std::optional<std::string> textMember(const Json& json, const char* name) {
  const Json* value = member(json, name);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw common::UserError(std::string(name) + " must be text");
  return value->get<std::string>();
}

std::optional<BigInt> amountMember(const Json& json, const char* name) {
  const Json* value = member(json, name);
  if (!value) return std::nullopt;
  return protocol::parseQuantityArgument(protocol::quantityInputFromJson(*value), name);
}

// More lenient than textMember: a value that is not an array gives an empty list, and entries that
// are not text are dropped without an error.
std::vector<std::string> textList(const Json& json, const char* name) {
  std::vector<std::string> out;
  const Json* value = member(json, name);
  if (!value || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

TransactionReviewInput transactionReviewInputFromJson(const Json& json) {
  TransactionReviewInput input;
  // Empty text becomes an absent target here, so buildTransactionReview does not try to normalise
  // an empty address.
  input.target = nonEmpty(textMember(json, "target"));
  input.valueWei = amountMember(json, "valueWei").value_or(BigInt(0));
  input.data = textMember(json, "data");
  input.nativeSymbol = textMember(json, "nativeSymbol").value_or("");
  if (const Json* simulation = member(json, "simulation"); simulation && simulation->is_object()) {
    ReviewSimulation s;
    s.willSucceed = simulation->value("willSucceed", true);
    s.revertReason = textMember(*simulation, "revertReason");
    s.maxFeeWei = amountMember(*simulation, "maxFeeWei");
    s.senderBalanceBeforeWei = amountMember(*simulation, "senderBalanceBeforeWei");
    input.simulation = s;
  }
  input.simulationError = textMember(json, "simulationError");
  // Anything other than a boolean leaves the field unset, which means "not known" and is distinct
  // from a stated false.
  if (const Json* hasCode = member(json, "targetHasCode"); hasCode && hasCode->is_boolean()) {
    input.targetHasCode = hasCode->get<bool>();
  }
  input.knownAddresses = textList(json, "knownAddresses");
  input.senderAddress = textMember(json, "senderAddress");
  if (const Json* contacts = member(json, "contacts"); contacts && contacts->is_array()) {
    for (const auto& contact : *contacts) {
      auto address = textMember(contact, "address");
      // A contact needs an address to be compared with, so one without it is dropped. A missing
      // label becomes empty text.
      if (address) input.contacts.push_back({textMember(contact, "label").value_or(""), *address});
    }
  }
  input.recentRecipients = textList(json, "recentRecipients");
  if (const Json* token = member(json, "token"); token && token->is_object()) {
    const Json* decimals = member(*token, "decimals");
    // Decimals are mandatory once a token object is given, since a guessed scale would misstate
    // the amount. The range is checked on the signed value before the cast, because -1 would turn
    // into a huge unsigned number.
    if (!decimals || !decimals->is_number_integer() || decimals->get<long long>() < 0 ||
        decimals->get<long long>() > static_cast<long long>(protocol::kMaxAmountDecimals)) {
      throw common::UserError("decimals must be an integer from 0 to 255");
    }
    input.token = ReviewToken{textMember(*token, "symbol").value_or(""),
                              static_cast<unsigned>(decimals->get<long long>())};
  }
  if (const Json* app = member(json, "requestingApp"); app && app->is_object()) {
    // A missing `verified` counts as false, so an app is taken as verified only when the input
    // says so, and otherwise the unverified-app warning appears.
    input.requestingApp = RequestingApp{textMember(*app, "name").value_or(""),
                                        textMember(*app, "origin"), app->value("verified", false)};
  }
  return input;
}

// Uses the same decoder as the review, so both agree on who receives the asset. An approval yields
// nothing, because a spender is not a recipient.
std::optional<std::string> decodedTransferRecipient(std::string_view data) {
  DecodedTransfer decoded = decodeTransfer(data);
  if (decoded.tokenRecipient) return decoded.tokenRecipient;
  return decoded.nftRecipient;
}

}  // namespace taloxen::wallet
