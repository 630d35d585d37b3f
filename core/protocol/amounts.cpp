/*
 * Converts between integer base units and decimal text in both directions. The parsers refuse
 * overlong text first, then check its characters, and only then fill the fraction with zeros up to
 * the token's decimals and add it to the integer part times a power of ten. The exact formatters
 * do the reverse, while the balance and token labels go through a double for rounding.
 * parseNativeAmountToWei removes thousands separators and leaves the conversion to parseUnits;
 * parseTlxToWei and parseTokenAmount do not round.
 */
#include "core/protocol/amounts.h"

#include <cmath>

#include "core/common/errors.h"
#include "core/common/js_number.h"

namespace taloxen::protocol {

using common::UserError;

namespace {

void requireDecimals(unsigned decimals) {
  if (decimals > kMaxAmountDecimals) {
    throw UserError("decimals must be an integer from 0 to 255");
  }
}

BigInt powerOfTen(unsigned decimals) {
  requireDecimals(decimals);
  return boost::multiprecision::pow(BigInt(10), decimals);
}

bool isDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of a fraction already cut or padded to the token's decimals
// (at most kMaxAmountDecimals digits).
BigInt fractionValue(std::string_view digits) {
  // Leading zeros go first because BigInt reads text starting with 0 as octal; "050" becomes "50".
  // All zeros leave nothing to convert and give 0.
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  return BigInt(std::string(digits.substr(first)));
}

// Amount text is refused before any other look at it when it is longer than
// a 256-bit value's digits plus the most decimals an amount may carry (and
// a sign, a point and thousands separators): such text cannot be an amount,
// and it would otherwise be copied into messages and converted.
void requireAmountLength(std::string_view text) {
  // Four characters per three digits leave room for the commas. With 78 digits this is 78 * 4 / 3
  // + 1 = 105, so text of up to 105 + 1 + 255 + 1 = 362 characters passes.
  constexpr std::size_t kMaxIntegerText = MAX_QUANTITY_DECIMAL_DIGITS * 4 / 3 + 1;
  if (text.size() > kMaxIntegerText + 1 + kMaxAmountDecimals + 1) {
    throw QuantityTooLongError();
  }
}

// Digits with an optional "." and fraction, or "." followed by digits.
bool isUnsignedDecimal(std::string_view text) {
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return !text.empty() && isDigits(text);
  std::string_view integer = text.substr(0, dot);
  std::string_view fraction = text.substr(dot + 1);
  if (!isDigits(integer) || !isDigits(fraction)) return false;
  // A point needs a digit on at least one side: "5." and ".5" pass, "." fails.
  return integer.empty() ? !fraction.empty() : true;
}

std::string stripTrailingZeros(std::string fraction) {
  std::size_t last = fraction.find_last_not_of('0');
  fraction.erase(last == std::string::npos ? 0 : last + 1);
  return fraction;
}

// "1,000,000" style: first group 1-3 digits without a leading zero, then
// groups of exactly three.
bool isGroupedInteger(std::string_view integer) {
  std::size_t comma = integer.find(',');
  std::string_view head = integer.substr(0, comma);
  if (head.empty() || head.size() > 3 || !isDigits(head) || head[0] == '0') return false;
  while (comma != std::string_view::npos) {
    // next is npos for the last group, which then runs to the end; "1,00" fails on its two-digit
    // group and "1," on its empty one.
    std::size_t next = integer.find(',', comma + 1);
    std::string_view group = integer.substr(
        comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
    if (group.size() != 3 || !isDigits(group)) return false;
    comma = next;
  }
  return true;
}

std::string roundedDisplay(const BigInt& amount, unsigned decimals, int fractionDigits) {
  std::string exact = formatUnits(amount, decimals);
  double number = common::jsNumber(exact);
  if (!std::isfinite(number)) return exact;
  return jsToFixed(number, fractionDigits);
}

}  // namespace

std::string formatUnits(const BigInt& value, unsigned decimals) {
  requireDecimals(decimals);
  bool negative = value < 0;
  std::string digits = (negative ? BigInt(-value) : value).str();
  // Zeros on the left give at least `decimals` digits, which keeps the subtractions below from
  // wrapping. For 5 with 3 decimals the text is "005", the integer part is empty and the result is
  // "0.005"; 1500 gives "1.5".
  if (digits.size() < decimals) digits.insert(0, decimals - digits.size(), '0');
  std::string integer = digits.substr(0, digits.size() - decimals);
  std::string fraction = stripTrailingZeros(digits.substr(digits.size() - decimals));
  std::string out = negative ? "-" : "";
  out += integer.empty() ? "0" : integer;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

BigInt parseUnits(std::string_view text, unsigned decimals) {
  requireAmountLength(text);
  BigInt scale = powerOfTen(decimals);
  std::string_view body = text;
  bool negative = !body.empty() && body.front() == '-';
  if (negative) body.remove_prefix(1);
  if (!isUnsignedDecimal(body)) {
    throw UserError("Number \"" + std::string(text) + "\" is not a valid decimal number.");
  }
  std::size_t dot = body.find('.');
  std::string_view integer = body.substr(0, dot);
  std::string fraction =
      stripTrailingZeros(dot == std::string_view::npos ? "" : std::string(body.substr(dot + 1)));
  bool roundUp = false;
  if (fraction.size() > decimals) {
    // Only the first dropped digit decides. "1.2355" with 3 decimals keeps 235, sees a 5 and gives
    // 1236.
    roundUp = fraction[decimals] >= '5';
    fraction.resize(decimals);
  }
  fraction.append(decimals - fraction.size(), '0');
  BigInt magnitude = decimalDigitsValue(integer) * scale + fractionValue(fraction);
  // Adding to the combined number lets a carry reach the integer part: "0.999" with 2 decimals is
  // 99 + 1 = 100. The sign is applied afterwards, so a negative amount rounds away from zero.
  if (roundUp) magnitude += 1;
  return negative ? BigInt(-magnitude) : magnitude;
}

std::string formatBalanceWei(const BigInt& wei, int fractionDigits) {
  return roundedDisplay(wei, 18, fractionDigits);
}

std::string formatNativeAmountInput(const BigInt& wei, unsigned decimals,
                                    unsigned maximumFractionDigits) {
  std::string exact = formatUnits(wei < 0 ? BigInt(0) : wei, decimals);
  std::size_t dot = exact.find('.');
  if (dot == std::string::npos) return exact;
  // Zeros are stripped again after the cut: 1.2000005 cut to 6 digits leaves "200000" and shows as
  // 1.2.
  std::string fraction = stripTrailingZeros(exact.substr(dot + 1, maximumFractionDigits));
  std::string integer = exact.substr(0, dot);
  return fraction.empty() ? integer : integer + "." + fraction;
}

std::string formatTokenAmount(const BigInt& amount, unsigned decimals, int fractionDigits) {
  return roundedDisplay(amount, decimals, fractionDigits);
}

BigInt parseNativeAmountToWei(std::string_view text, unsigned decimals) {
  static const char* const kInvalid = "Amount must be a positive decimal number.";
  requireAmountLength(jsTrim(text));
  std::string_view trimmed = jsTrim(text);
  std::string cleaned(trimmed);
  if (trimmed.find(',') != std::string_view::npos) {
    // A comma is only a thousands separator; "0,5" must not become 5.
    std::size_t dot = trimmed.find('.');
    std::string_view integer = trimmed.substr(0, dot);
    std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : trimmed.substr(dot);
    if (fraction.find(',') != std::string_view::npos || !isGroupedInteger(integer)) {
      throw UserError(kInvalid);
    }
    std::erase(cleaned, ',');
  }
  // parseUnits would accept a leading minus, so the sign is refused here with this form's own
  // message.
  if (!isUnsignedDecimal(cleaned)) throw UserError(kInvalid);
  BigInt wei = parseUnits(cleaned, decimals);
  // Catches amounts that vanish in rounding as well as a typed zero: with 18 decimals, a lone 1 in
  // the 19th place is cut to 0, while a 5 there becomes 1 wei.
  if (wei <= 0) throw UserError("Amount must be greater than zero.");
  return wei;
}

BigInt parseTlxToWei(std::string_view text) {
  static const char* const kInvalid = "Enter a TLX amount such as 0.25.";
  requireAmountLength(jsTrim(text));
  std::string_view trimmed = jsTrim(text);
  std::size_t dot = trimmed.find('.');
  std::string_view integer = trimmed.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : trimmed.substr(dot + 1);
  // Stricter than isUnsignedDecimal: both ".5" and "5." are refused. The limit of 18 fraction
  // digits also keeps the padding count below from wrapping.
  if (integer.empty() || !isDigits(integer)) throw UserError(kInvalid);
  if (dot != std::string_view::npos &&
      (fraction.empty() || fraction.size() > 18 || !isDigits(fraction))) {
    throw UserError(kInvalid);
  }
  std::string padded(fraction);
  padded.append(18 - padded.size(), '0');
  return decimalDigitsValue(integer) * powerOfTen(18) + fractionValue(padded);
}

std::string formatTokenUnits(const BigInt& amount, unsigned decimals,
                             unsigned maximumFractionDigits) {
  BigInt scale = powerOfTen(decimals);
  bool negative = amount < 0;
  BigInt magnitude = negative ? BigInt(-amount) : amount;
  std::string out = negative ? "-" : "";
  out += BigInt(magnitude / scale).str();
  // Must return before the padding: a zero remainder prints as one digit, and 0 - 1 would wrap to
  // a huge count.
  if (decimals == 0) return out;
  std::string remainder = BigInt(magnitude % scale).str();
  // Restores zeros the remainder lost as a number: 1050000 with 6 decimals leaves 50000, padded to
  // "050000", so the text is 1.05.
  remainder.insert(0, decimals - remainder.size(), '0');
  std::string fraction = stripTrailingZeros(remainder.substr(0, maximumFractionDigits));
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

BigInt parseTokenAmount(std::string_view text, unsigned decimals) {
  requireAmountLength(jsTrim(text));
  BigInt scale = powerOfTen(decimals);
  std::string_view trimmed = jsTrim(text);
  std::size_t dot = trimmed.find('.');
  std::string_view integer = trimmed.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : trimmed.substr(dot + 1);
  // isDigits accepts an empty half, so "5." and ".5" pass, while empty text and the lone point
  // need their own tests.
  if (trimmed.empty() || trimmed == "." || !isDigits(integer) || !isDigits(fraction)) {
    throw UserError("Enter a decimal amount.");
  }
  // Trailing zeros count too: "1.50" is refused for a token with 1 decimal. What passes can be
  // padded without wrapping.
  if (fraction.size() > decimals) {
    throw UserError("This token supports at most " + std::to_string(decimals) + " decimal places.");
  }
  std::string padded(fraction);
  padded.append(decimals - padded.size(), '0');
  return decimalDigitsValue(integer) * scale + fractionValue(padded);
}

}  // namespace taloxen::protocol
