/*
 * Turns a link from outside the wallet into a WalletLink, or throws a UserError whose text is
 * meant for display. Control enters at readWalletLink, which bounds the length, admits printable
 * ASCII alone and picks a reader by scheme. The WalletConnect reader checks the outline and keeps
 * the text whole; the payment reader splits target, chain and parameters and sends amounts through
 * readLinkAmount. That function works in exact big integers, so no rounding can alter a sum.
 */
#include "core/protocol/payment_links.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/common/errors.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"

namespace taloxen::protocol {

namespace {

using common::UserError;

constexpr std::string_view kWalletConnectScheme = "wc";
constexpr std::string_view kPaymentScheme = "ethereum";
// Digits of 2^256 - 1, plus room for a fraction written out in full.
constexpr std::size_t kMaxAmountTextLength = 160;
// Caps the power of ten before it is computed, so that a short text such as "1e999999" cannot
// demand a huge number. 10^77 is the largest power of ten below 2^256; the room above it serves
// amounts with long fractions.
constexpr unsigned kMaxExponent = 96;

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The empty test is needed because all_of is true for an empty range; callers count on "" being
// refused before a number parser sees it.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool isWordText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.';
  });
}

const BigInt& maxUint256() {
  static const BigInt value = (BigInt(1) << 256) - 1;
  return value;
}

// For "wc:abc@2?x=1" the topic is "abc" and the version "2". Any run of digits passes as a
// version, and the text after '?' is not looked at. The result holds the full link, scheme
// included.
WalletLink readWalletConnectLink(std::string_view text, std::string_view body) {
  // wc:<topic>@<version>?<parameters>: the pairing screen reads the rest.
  const std::size_t at = body.find('@');
  const std::string_view topic = body.substr(0, at);
  std::string_view version =
      at == std::string_view::npos ? std::string_view() : body.substr(at + 1);
  version = version.substr(0, version.find('?'));
  if (at == std::string_view::npos || !isWordText(topic) || !allDigits(version)) {
    throw UserError("This WalletConnect link is not complete: it needs a topic and a version.");
  }
  WalletLink link;
  link.kind = WalletLinkKind::WalletConnect;
  link.uri = std::string(text);
  return link;
}

std::string linkAddress(std::string_view text, const char* message) {
  if (!isValidEvmAddress(text)) throw UserError(message);
  return toChecksumAddress(text);
}

// The digit limit also keeps std::stoull from overflowing: 9999999999999999 has 16 digits, parses,
// and is then refused by the MAX_CHAIN_ID test. Leading zeros count towards the limit.
ChainId linkChainId(std::string_view text, const KnownChain& isKnownChainId) {
  // More than 16 digits cannot be a chain id (at most 2^53 - 1).
  if (!allDigits(text) || text.size() > 16) {
    throw UserError("This payment link has an invalid chain ID.");
  }
  const ChainId id = std::stoull(std::string(text));
  if (id == 0 || id > MAX_CHAIN_ID) throw UserError("This payment link has an invalid chain ID.");
  if (!isKnownChainId(id)) {
    throw UserError("This payment link is for chain ID " + std::to_string(id) +
                    ", which is not one of this wallet's networks. Add the network first.");
  }
  return id;
}

// Cuts the query at '&' and each piece at its first '=', so "a=b=c" maps a to "b=c". Empty pieces,
// as in "a=1&&b=2", are skipped, and values are kept as written, with no percent-decoding.
std::map<std::string, std::string> linkParameters(std::string_view query) {
  std::map<std::string, std::string> parameters;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    if (eq == std::string_view::npos || !isWordText(key)) {
      throw UserError("This payment link's parameters are malformed.");
    }
    // emplace leaves an existing key alone and reports false. A repeated key is refused because a
    // link with two amounts or two recipients has no single meaning.
    if (!parameters.emplace(std::string(key), std::string(pair.substr(eq + 1))).second) {
      throw UserError("This payment link gives " + std::string(key) + " twice.");
    }
  }
  return parameters;
}

// In "0xT@84139/transfer?address=0xR&uint256=5" the target 0xT is the token contract, 0xR the
// recipient and 5 the token units. Without "/transfer" the target itself is the recipient and
// "value" gives wei.
WalletLink readPaymentLink(std::string_view body, ChainId currentChainId,
                           const KnownChain& isKnownChainId) {
  const std::size_t question = body.find('?');
  std::string_view head = body.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : body.substr(question + 1);
  if (head.starts_with("pay-")) head.remove_prefix(4);

  const std::size_t slash = head.find('/');
  const std::string_view target = head.substr(0, slash);
  // "/function" names a contract call; only "transfer" (ERC-20) is opened.
  const bool callsFunction = slash != std::string_view::npos;
  const std::string_view function = callsFunction ? head.substr(slash + 1) : std::string_view();
  const std::size_t at = target.find('@');
  const std::string_view address = target.substr(0, at);

  WalletLink link;
  link.kind = WalletLinkKind::Payment;
  const std::string targetAddress =
      linkAddress(address, address.starts_with("0x")
                               ? "This payment link does not name a valid 0x address."
                               : "This payment link names no 0x address (names are not looked "
                                 "up from links).");
  link.chainId = at == std::string_view::npos ? currentChainId
                                              : linkChainId(target.substr(at + 1), isKnownChainId);
  // linkChainId has already checked an explicit chain; this test covers currentChainId, which
  // reaches this point unchecked.
  if (!isKnownChainId(link.chainId)) {
    throw UserError("This payment link is for chain ID " + std::to_string(link.chainId) +
                    ", which is not one of this wallet's networks. Add the network first.");
  }

  std::map<std::string, std::string> parameters = linkParameters(query);
  auto take = [&parameters](const char* key) -> std::optional<std::string> {
    auto it = parameters.find(key);
    if (it == parameters.end()) return std::nullopt;
    std::string value = std::move(it->second);
    parameters.erase(it);
    return value;
  };

  if (!callsFunction) {
    link.recipient = targetAddress;
    if (auto value = take("value")) link.amount = readLinkAmount(*value);
  } else if (function == "transfer") {
    link.tokenAddress = targetAddress;
    auto recipient = take("address");
    if (!recipient) throw UserError("This token transfer link does not name a recipient.");
    link.recipient = linkAddress(
        *recipient, "The recipient in this token transfer link is not a valid 0x address.");
    if (auto units = take("uint256")) link.amount = readLinkAmount(*units);
    // A zero such as "value=0" passes, and a malformed value still throws inside readLinkAmount.
    if (auto value = take("value"); value && readLinkAmount(*value) != 0) {
      throw UserError("A token transfer link cannot also send the network's own currency.");
    }
  } else {
    throw UserError(
        "This link asks for a contract call the wallet does not open from links; only payments "
        "and token transfers are.");
  }
  // Fees are the wallet's to work out: gas parameters a link suggests are not used.
  return link;
}

}  // namespace

// Splits the text into sign, whole part, fraction and exponent, then scales the joined digits.
// "2.014e18" gives digits 2014, three fraction digits and exponent 18, hence 2014 × 10^15.
BigInt readLinkAmount(std::string_view text) {
  const auto notNumber = [] {
    return UserError("The amount in this payment link is not a number.");
  };
  if (text.size() > kMaxAmountTextLength) {
    throw UserError("The amount in this payment link is too large.");
  }
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::string_view exponentText;
  // An exponent must be bare digits: "1e", "1e-3" and "1e+3" are all refused.
  if (std::size_t e = rest.find_first_of("eE"); e != std::string_view::npos) {
    exponentText = rest.substr(e + 1);
    rest = rest.substr(0, e);
    if (!allDigits(exponentText)) throw notNumber();
  }
  const std::size_t dot = rest.find('.');
  const std::string_view whole = rest.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  // ".5" gets through and "5." does not: a dot has to be followed by digits.
  if ((!whole.empty() && !allDigits(whole)) ||
      (dot != std::string_view::npos && !allDigits(fraction)) ||
      (whole.empty() && fraction.empty())) {
    throw notNumber();
  }
  // Leading zeros go first so that "1e0018" is read as 18 and not refused for its length. For
  // "000", or no exponent at all, nothing is left and the exponent is 0.
  const std::string_view exponentDigits =
      exponentText.substr(std::min(exponentText.find_first_not_of('0'), exponentText.size()));
  // The length test comes first, so std::stoul sees three digits at most and cannot go out of
  // range.
  if (exponentDigits.size() > 3 ||
      (!exponentDigits.empty() && std::stoul(std::string(exponentDigits)) > kMaxExponent)) {
    throw UserError("The amount in this payment link is too large.");
  }
  const unsigned exponent =
      exponentDigits.empty() ? 0 : static_cast<unsigned>(std::stoul(std::string(exponentDigits)));

  // digits × 10^(exponent − fraction digits), exactly.
  const std::string digits = std::string(whole) + std::string(fraction);
  BigInt value = decimalDigitsValue(digits);
  if (exponent >= fraction.size()) {
    value *=
        boost::multiprecision::pow(BigInt(10), exponent - static_cast<unsigned>(fraction.size()));
  } else {
    // More fraction digits than the exponent covers: "1.50e1" is 150 / 10 = 15, while "1.55e1"
    // leaves a remainder of 5 and is refused instead of rounded.
    const BigInt divisor =
        boost::multiprecision::pow(BigInt(10), static_cast<unsigned>(fraction.size()) - exponent);
    if (value % divisor != 0) {
      throw UserError("The amount in this payment link is not a whole number of base units.");
    }
    value /= divisor;
  }
  // "-0" counts as zero, which is why the sign is judged only once the value is known.
  if (negative && value != 0) throw UserError("The amount in this payment link is negative.");
  if (value > maxUint256()) throw UserError("The amount in this payment link is too large.");
  return value;
}

WalletLink readWalletLink(std::string_view text, ChainId currentChainId,
                          const KnownChain& isKnownChainId) {
  if (text.size() > kMaxWalletLinkLength) {
    throw UserError("This link is longer than " + std::to_string(kMaxWalletLinkLength) +
                    " characters; the wallet did not open it.");
  }
  // Links are plain printable ASCII; anything else (spaces, control
  // characters, bytes of other encodings) is not a link the wallet reads.
  if (text.empty() || !std::all_of(text.begin(), text.end(),
                                   [](unsigned char c) { return c > 0x20 && c < 0x7f; })) {
    throw UserError("This link contains characters no wallet link can hold.");
  }
  // Splits at the first colon, so later colons stay in the body. Without a colon the scheme is the
  // entire text, and the npos tests below stop a bare "wc" from being taken for a link.
  const std::size_t colon = text.find(':');
  const std::string scheme = lowerAscii(text.substr(0, colon));
  const std::string_view body =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (colon != std::string_view::npos && scheme == kWalletConnectScheme) {
    return readWalletConnectLink(text, body);
  }
  if (colon != std::string_view::npos && scheme == kPaymentScheme) {
    return readPaymentLink(body, currentChainId, isKnownChainId);
  }
  throw UserError("The wallet opens only ethereum: payment links and wc: WalletConnect links.");
}

}  // namespace taloxen::protocol
