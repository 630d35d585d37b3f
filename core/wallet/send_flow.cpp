/*
 * Holds the rules of the send flow as functions that keep no state: judging the form, finding a
 * recipient in pasted text, and choosing and wording network fees. checkSendForm turns raw text
 * into parsed values, warning cards and, when amount and recipient are both good, a prepared
 * transfer that toJson hands to the screen. extractRecipient feeds the recipient field from pasted
 * or scanned text. The remaining functions serve an open review, where the caps from
 * selectedFeeCaps go into networkFeeText.
 */
#include "core/wallet/send_flow.h"

#include <cctype>
#include <exception>

#include "core/chain/network_registry.h"
#include "core/chain/token_standards.h"
#include "core/chain/wallet_links.h"
#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/wallet/transaction_review.h"

namespace taloxen::wallet {

namespace {

using common::OrderedJson;

// The cast matters for pasted text: passing a negative char, as non-ASCII bytes can be, to the
// ctype functions is undefined behaviour.
bool isHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool isWordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Digits after the decimal point ("" when there is none).
std::string_view fractionOf(std::string_view text) {
  std::size_t dot = text.find('.');
  return dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
}

// The amount in base units, or nothing for text that is not a positive amount
// this asset can hold.
std::optional<BigInt> readAmount(std::string_view text, const std::optional<SendToken>& token,
                                 unsigned nativeDecimals) {
  std::string_view trimmed = protocol::jsTrim(text);
  try {
    BigInt amount;
    // A token uses its own decimals and a separate parser; nativeDecimals plays no part in this
    // branch.
    if (token) {
      amount = protocol::parseTokenAmount(trimmed, token->decimals);
    } else {
      // The native parser rounds a longer fraction; the form refuses it instead.
      if (fractionOf(trimmed).size() > nativeDecimals) return std::nullopt;
      amount = protocol::parseNativeAmountToWei(trimmed, nativeDecimals);
    }
    // Zero is refused along with anything above uint256, the widest amount that a transfer's value
    // or a token call can carry.
    if (amount <= 0 || amount > MAX_UINT256) return std::nullopt;
    return amount;
  } catch (const std::exception&) {
    // Parser errors become "no amount", which checkSendForm shows as a card instead of failing the
    // whole command.
    return std::nullopt;
  }
}

std::string availableText(const BigInt& available, const SendFormInput& input) {
  if (input.token)
    return protocol::formatTokenUnits(available, input.token->decimals) + " " + input.token->symbol;
  return protocol::formatBalanceWei(available) + " " + input.nativeSymbol;
}

// An address candidate: "0x" + 40 hex digits; mixed case must be the checksum.
std::optional<std::string> acceptAddress(std::string_view candidate) {
  // Only the "X" of the prefix is lowered, despite the variable's name. The digits keep their case
  // because a mixed-case address carries its checksum there.
  std::string lowered(candidate);
  if (lowered.size() != 42 || lowered[0] != '0' || (lowered[1] != 'x' && lowered[1] != 'X'))
    return std::nullopt;
  lowered[1] = 'x';
  if (!protocol::isValidEvmAddress(lowered)) return std::nullopt;
  return protocol::toChecksumAddress(lowered);
}

constexpr std::string_view kPaymentScheme = "ethereum:";

// Ignores case in the scheme, so "Ethereum:0x..." counts as a link too.
bool isPaymentLink(std::string_view text) {
  return text.size() >= kPaymentScheme.size() &&
         common::asciiLowerCase(text.substr(0, kPaymentScheme.size())) == kPaymentScheme;
}

// The person an "ethereum:" link pays, read by the same rules as links that
// open the wallet; nothing for a link those rules refuse.
std::optional<std::string> fromPaymentLink(std::string_view text) {
  // Only a UserError, a link the rules refuse, becomes nothing; other exceptions go on to the
  // caller.
  try {
    return chain::readWalletLink(text, chain::configuredTaloxenChainId()).recipient;
  } catch (const common::UserError&) {
    return std::nullopt;
  }
}

}  // namespace

// The fields are judged separately, so one answer can carry cards for both. Empty fields give
// neither a card nor an invalid flag, which keeps an untouched form quiet.
SendFormResult checkSendForm(const SendFormInput& input) {
  SendFormResult out;
  std::string_view amountText = protocol::jsTrim(input.amountText);
  out.amount = readAmount(amountText, input.token, input.nativeDecimals);
  out.amountInvalid = !amountText.empty() && !out.amount;
  if (out.amountInvalid) {
    out.cards.push_back({"warning", "Invalid amount",
                         input.token ? "Enter a positive amount with at most " +
                                           std::to_string(input.token->decimals) + " decimals."
                                     : std::string("Enter a positive decimal amount.")});
  }
  // A token is measured against its own balance, never the coin's. An unknown balance gives no
  // shortage, and an amount equal to the balance passes; the network fee isn't counted here.
  std::optional<BigInt> available = input.token ? input.token->balance : input.availableWei;
  if (out.amount && available && *out.amount > *available) {
    out.insufficient = true;
    out.cards.push_back(
        {"warning", "Insufficient funds",
         "Available " + availableText(*available, input) + " can't cover this amount."});
  }

  std::string_view recipientText = protocol::jsTrim(input.recipientText);
  if (!recipientText.empty()) {
    if (protocol::isValidEvmAddress(recipientText)) {
      out.recipient = protocol::toChecksumAddress(recipientText);
    } else {
      out.recipientInvalid = true;
      out.cards.push_back(
          {"warning", "Invalid recipient", "Address does not look like a valid 0x address."});
    }
  }

  // Shortage does not prevent this: `prepared` can be set together with `insufficient`, so a
  // caller has to look at both.
  if (out.recipient && out.amount) {
    PreparedTransfer prepared;
    prepared.recipient = *out.recipient;
    // A token transfer calls the token contract with zero value and puts recipient and amount in
    // the call data. A coin transfer targets the recipient directly and carries the amount as its
    // value.
    if (input.token) {
      prepared.target = protocol::normalizeEvmAddress(input.token->address);
      prepared.valueWei = 0;
      prepared.data = chain::encodeErc20Transfer(*out.recipient, *out.amount);
    } else {
      prepared.target = *out.recipient;
      prepared.valueWei = *out.amount;
      prepared.data = "0x";
    }
    out.prepared = prepared;
  }
  return out;
}

// Amounts are written as decimal text to stay exact, and missing values as null, so the same keys
// are present in every answer.
OrderedJson toJson(const SendFormResult& result) {
  OrderedJson out;
  out["amount"] = result.amount ? OrderedJson(result.amount->str()) : OrderedJson(nullptr);
  out["amountInvalid"] = result.amountInvalid;
  out["insufficient"] = result.insufficient;
  out["recipient"] = result.recipient ? OrderedJson(*result.recipient) : OrderedJson(nullptr);
  out["recipientInvalid"] = result.recipientInvalid;
  if (result.prepared) {
    OrderedJson prepared;
    prepared["target"] = result.prepared->target;
    prepared["valueWei"] = result.prepared->valueWei.str();
    prepared["data"] = result.prepared->data;
    prepared["recipient"] = result.prepared->recipient;
    out["prepared"] = prepared;
  } else {
    out["prepared"] = nullptr;
  }
  OrderedJson cards = OrderedJson::array();
  for (const auto& card : result.cards) {
    OrderedJson item;
    item["severity"] = card.severity;
    item["title"] = card.title;
    item["detail"] = card.detail;
    cards.push_back(item);
  }
  out["cards"] = cards;
  return out;
}

// Tries the strictest reading first: the whole text as an address, then as a payment link, then a
// search inside the text. It throws when none of them names a recipient.
std::string extractRecipient(std::string_view text) {
  std::string_view trimmed = protocol::jsTrim(text);
  if (protocol::isValidEvmAddress(trimmed)) return protocol::toChecksumAddress(trimmed);
  if (isPaymentLink(trimmed)) {
    // A link says who is paid; a token link without its `address` names no
    // one, and its token contract must not be taken for the recipient.
    if (auto linked = fromPaymentLink(trimmed)) return *linked;
    // Stops here rather than falling through to the search, which would find the token contract's
    // address inside the link.
    throw common::UserError(RECIPIENT_NOT_FOUND);
  }
  // The first "0x" + 40 hex digits that stands alone: nothing alphanumeric
  // right before the "0" or right after the 40th digit.
  for (std::size_t at = trimmed.find("0x"); at != std::string_view::npos;
       at = trimmed.find("0x", at + 1)) {
    if (at > 0 && isWordCharacter(trimmed[at - 1])) continue;
    std::size_t end = at + 2;
    while (end < trimmed.size() && isHexDigit(trimmed[end])) ++end;
    // The run of hex digits is measured to its end, so a 32-byte transaction hash, 66 characters
    // with its prefix, is skipped instead of being cut to its first 42.
    if (end - at != 42) continue;
    if (end < trimmed.size() && isWordCharacter(trimmed[end])) continue;
    // A candidate with a wrong checksum doesn't end the search; a later address in the text can
    // still match.
    if (auto address = acceptAddress(trimmed.substr(at, 42))) return *address;
  }
  throw common::UserError(RECIPIENT_NOT_FOUND);
}

// For a token transfer the target is the contract, so the holder decoded from the call data is the
// one who gets paid. Other call data falls back to the target.
std::string transferRecipient(std::string_view target, std::string_view data) {
  if (auto holder = decodedTransferRecipient(data)) return *holder;
  return std::string(target);
}

std::optional<chain::FeeCaps> selectedFeeCaps(std::string_view choice, std::string_view customGwei,
                                              const std::vector<chain::FeeOption>& options) {
  if (choice == "custom") {
    try {
      // Gwei has 9 decimals, so "1.5" becomes 1500000000 wei. The same figure serves as tip and as
      // fee cap, which keeps the tip from exceeding the cap.
      BigInt wei = protocol::parseNativeAmountToWei(customGwei, 9);
      if (wei <= 0 || wei > MAX_UINT256) return std::nullopt;
      return chain::FeeCaps{wei, wei, std::nullopt};
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // An unknown level or an empty list gives nothing, which callers treat as leaving the fee to the
  // node.
  for (const auto& option : options) {
    if (option.level == choice)
      return chain::FeeCaps{option.gasTipCap, option.gasFeeCap, std::nullopt};
  }
  return std::nullopt;
}

// Goes from the firmest figure to the vaguest: a ceiling marked "≤", an estimate marked "~", then
// just the symbol and "gas". Hash ladder accounts never use the selected caps or the simulation's
// figure.
std::string networkFeeText(const FeeTextInput& input) {
  const std::string& symbol = input.symbol;
  if (input.hashLadder) {
    if (input.hashLadderMaxFeeWei)
      return "\u2264 " + protocol::formatBalanceWei(*input.hashLadderMaxFeeWei) + " " + symbol;
    return symbol + " gas";
  }
  // Cap times gas is the most this choice can cost at the estimated gas: 30 gwei times 21000 gas
  // is 630000 gwei, or 0.00063 of an 18-decimal coin.
  if (input.selected && input.gasEstimate)
    return "\u2264 " + protocol::formatBalanceWei(input.selected->gasFeeCap * *input.gasEstimate) +
           " " + symbol;
  if (input.simulationMaxFeeWei)
    return "~" + protocol::formatBalanceWei(*input.simulationMaxFeeWei) + " " + symbol;
  return symbol + " gas";
}

// Without a gas estimate the factor is 1, so the text shows the price of a single gas unit instead
// of the whole fee.
std::string feeOptionSubtitle(const chain::FeeOption& option,
                              const std::optional<BigInt>& gasEstimate) {
  return protocol::formatBalanceWei(option.gasFeeCap * gasEstimate.value_or(BigInt(1)), 6);
}

}  // namespace taloxen::wallet
