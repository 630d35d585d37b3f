/*
 * Turns loosely typed input, such as JSON values, text and doubles, into exact integers, hex and
 * UTF-8 bytes, and prints numbers the way JavaScript does. Quantity text is trimmed by jsTrim,
 * recognised as hex or decimal by parseQuantityText and converted by two functions that limit its
 * length. The three quantity readers share that path and differ in how they treat null, empty text
 * and doubles. One UTF-8 decoder serves trimming, strict decoding and stringToHex, and its caller
 * chooses whether surrogates may pass. Refused quantities, hex fields and addresses raise
 * UserError.
 */
#include "core/protocol/encoding.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/common/errors.h"
#include "core/crypto/keccak.h"
#include "core/protocol/addresses.h"

namespace taloxen::protocol {

using common::UserError;

namespace {

// 2^53 - 1. Above it neighbouring integers can share a double: 2^53 + 1 is stored as 2^53.
constexpr double kMaxSafeInteger = 9007199254740991.0;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool allHexDigits(std::string_view text) {
  for (char c : text) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

bool isSafeNonNegativeInteger(double value) {
  return std::isfinite(value) && std::trunc(value) == value && value >= 0 &&
         value <= kMaxSafeInteger;
}

// Exact integer value of an integral double.
BigInt integralDoubleToBigInt(double value) {
  bool negative = value < 0;
  double magnitude = std::fabs(value);
  if (magnitude < 1) return 0;
  int exponent = 0;
  double mantissa = std::frexp(magnitude, &exponent);  // magnitude = mantissa * 2^exponent
  // The mantissa lies in [0.5, 1), so scaling by 2^53 gives a whole number with nothing lost. For
  // 3 it is 0.75 with exponent 2, the shift is 2 - 53 = -51, and 0.75 * 2^53 shifted right by 51
  // is 3. The bits shifted out are zero because the input is integral.
  BigInt result = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
  int shift = exponent - 53;
  if (shift >= 0) {
    result <<= shift;
  } else {
    result >>= -shift;
  }
  return negative ? BigInt(-result) : result;
}

// Trimmed text that is a JSON-RPC quantity ("0x" + at least one hex digit) or
// decimal digits; nothing otherwise.
std::optional<BigInt> parseQuantityText(std::string_view raw) {
  std::string_view text = jsTrim(raw);
  // A bare "0x" fails both here and as decimal, so it is no quantity. Text of the right form with
  // too many digits throws QuantityTooLongError instead of returning nothing.
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x' && allHexDigits(text.substr(2))) {
    return hexDigitsValue(text.substr(2));
  }
  if (allDigits(text)) return decimalDigitsValue(text);
  return std::nullopt;
}

// Decodes one UTF-8 sequence at text[i]. Surrogate code points written as
// three bytes are returned as such when allowSurrogates. Returns -1 when the
// sequence is malformed.
long decodeCodePoint(std::string_view text, std::size_t& i, bool allowSurrogates) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length;
  long codePoint;
  long minimum;
  // Lead bytes 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only values
  // past 0x10ffff, so they fall to the last branch.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, codePoint = lead & 0x1f, minimum = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, codePoint = lead & 0x0f, minimum = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  if (i + length > text.size()) return -1;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xc0) != 0x80) return -1;
    codePoint = (codePoint << 6) | (next & 0x3f);
  }
  // minimum refuses overlong forms: e0 80 80 has a valid lead and valid followers but decodes to
  // 0, below 0x800.
  if (codePoint < minimum || codePoint > 0x10ffff) return -1;
  if (codePoint >= 0xd800 && codePoint <= 0xdfff && !allowSurrogates) return -1;
  // i moves only on success, so a caller must stop at -1 or it would loop on the same byte.
  i += length;
  return codePoint;
}

void appendUtf8(std::string& out, long codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xc0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xe0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  }
}

bool isJsWhiteSpace(long c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000 || c == 0xfeff;
}

std::string str(std::string_view text) {
  return std::string(text);
}

}  // namespace

QuantityTooLongError::QuantityTooLongError()
    : UserError("Number is too long: a quantity has at most " +
                std::to_string(MAX_QUANTITY_HEX_DIGITS) + " hex digits or " +
                std::to_string(MAX_QUANTITY_DECIMAL_DIGITS) + " decimal digits.") {}

// The limit is tested before the conversion, so the work stays bounded however long the text is.
// The characters themselves are not checked here.
BigInt hexDigitsValue(std::string_view digits) {
  if (digits.size() > MAX_QUANTITY_HEX_DIGITS) throw QuantityTooLongError();
  if (digits.empty()) return 0;
  return BigInt("0x" + std::string(digits));
}

BigInt decimalDigitsValue(std::string_view digits) {
  if (digits.size() > MAX_QUANTITY_DECIMAL_DIGITS) throw QuantityTooLongError();
  // Leading zeros would otherwise read as octal.
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  return BigInt(std::string(digits.substr(first)));
}

QuantityInput quantityInputFromJson(const common::Json& value) {
  if (value.is_null()) return std::monostate{};
  // A JSON number becomes a double, so an integer above 2^53 - 1 may be rounded at this point; it
  // stays exact only when sent as a string.
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  return OtherValue{value.dump()};
}

common::Json quantityInputToJson(const QuantityInput& value) {
  struct Visitor {
    common::Json operator()(std::monostate) const { return nullptr; }
    common::Json operator()(const BigInt& v) const { return v.str(); }
    common::Json operator()(double v) const {
      if (isSafeNonNegativeInteger(std::fabs(v))) return static_cast<std::int64_t>(v);
      return v;
    }
    common::Json operator()(const std::string& v) const { return v; }
    common::Json operator()(const OtherValue& v) const {
      return common::Json::parse(v.display, nullptr, false);
    }
  };
  return std::visit(Visitor{}, value);
}

std::string bytesToHex(common::ByteView bytes) {
  return common::toPrefixedHex(bytes);
}

common::Bytes hexToBytes(std::string_view text) {
  common::Bytes out;
  if (!common::decodeHex(text, out, true)) throw UserError("Invalid hex payload.");
  return out;
}

bool isHex(std::string_view value) {
  return value.size() >= 2 && value[0] == '0' && value[1] == 'x' && allHexDigits(value.substr(2));
}

// The lenient reader: null and empty text are 0, and 1.9 is truncated to 1. Text of spaces alone
// is refused, since trimming leaves no digits, and so are -0.5 and OtherValue.
BigInt quantityToBigInt(const QuantityInput& value) {
  if (std::holds_alternative<std::monostate>(value)) return 0;
  if (const auto* integer = std::get_if<BigInt>(&value)) return *integer;
  if (const auto* number = std::get_if<double>(&value)) {
    if (!std::isfinite(*number) || *number < 0) throw UserError("Invalid quantity.");
    return integralDoubleToBigInt(std::trunc(*number));
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (text->empty()) return 0;
    if (auto parsed = parseQuantityText(*text)) return *parsed;
  }
  throw UserError("Invalid quantity.");
}

std::string toQuantityHex(const BigInt& value) {
  if (value < 0) throw UserError("Invalid quantity.");
  std::string digits;
  BigInt rest = value;
  if (rest == 0) return "0x0";
  static constexpr char kDigits[] = "0123456789abcdef";
  while (rest > 0) {
    // Digits come out lowest first: 300 yields c, 2, 1 and is reversed to "0x12c". The loop adds
    // no leading zeros, but it would also give no digit for zero, hence the early return.
    digits += kDigits[static_cast<unsigned>(rest & 0x0f)];
    rest >>= 4;
  }
  return "0x" + std::string(digits.rbegin(), digits.rend());
}

std::string toQuantityHex(const QuantityInput& value) {
  return toQuantityHex(quantityToBigInt(value));
}

std::string stringToHex(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  long pendingHigh = -1;
  for (std::size_t i = 0; i < text.size();) {
    long codePoint = decodeCodePoint(text, i, true);
    if (codePoint < 0) throw UserError("Invalid text.");
    if (pendingHigh >= 0) {
      if (codePoint >= 0xdc00 && codePoint <= 0xdfff) {
        // A pair written as two three-byte sequences becomes one four-byte character: d83d and
        // de00 give 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
        appendUtf8(utf8, 0x10000 + ((pendingHigh - 0xd800) << 10) + (codePoint - 0xdc00));
        pendingHigh = -1;
        continue;
      }
      // The unpaired high half becomes U+FFFD, and the current code point is still handled below,
      // as it may itself be a high surrogate.
      appendUtf8(utf8, 0xfffd);
      pendingHigh = -1;
    }
    if (codePoint >= 0xd800 && codePoint <= 0xdbff) {
      pendingHigh = codePoint;
    } else if (codePoint >= 0xdc00 && codePoint <= 0xdfff) {
      appendUtf8(utf8, 0xfffd);
    } else {
      appendUtf8(utf8, codePoint);
    }
  }
  if (pendingHigh >= 0) appendUtf8(utf8, 0xfffd);
  return bytesToHex(common::asBytes(utf8));
}

std::optional<std::string> decodeUtf8(common::ByteView bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t i = 0; i < text.size();) {
    // Surrogates are refused here, unlike in stringToHex, and one malformed sequence voids the
    // whole input.
    if (decodeCodePoint(text, i, false) < 0) return std::nullopt;
  }
  if (text.size() >= 3 && text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
  return std::string(text);
}

std::string keccak256(std::string_view hex) {
  return bytesToHex(crypto::keccak256(hexToBytes(hex)));
}

common::Bytes keccak256Bytes(common::ByteView bytes) {
  return crypto::keccak256Bytes(bytes);
}

// Returns a view into the argument, so that text must outlive the result. A malformed sequence
// counts as content and stops the trimming on its side.
std::string_view jsTrim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    long c = decodeCodePoint(text, next, false);
    if (c < 0 || !isJsWhiteSpace(c)) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    // Steps back over at most three continuation bytes to a possible lead byte, since the decoder
    // only reads forwards. For U+3000 (e3 80 80) it moves from the last 80 to e3.
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80 &&
           end - begin < 4) {
      --begin;
    }
    std::size_t probe = begin;
    long c = decodeCodePoint(text, probe, false);
    // The probe test catches a short sequence followed by stray continuation bytes, such as 20 80,
    // where only the space decodes.
    if (c < 0 || probe != end || !isJsWhiteSpace(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string jsNumberToString(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  std::string sign = value < 0 ? "-" : "";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                              std::chars_format::scientific);
  std::string scientific(buffer, result.ptr);
  std::size_t e = scientific.find('e');
  std::string digits = scientific.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // drop the "."
  int exponent = std::stoi(scientific.substr(e + 1));
  int k = static_cast<int>(digits.size());
  // n is where the point falls among the k digits. 1500 has digits 15 and n = 4, so two zeros
  // follow; 123.45 has n = 3 and is split; 0.00001 has n = -4 and gets four zeros after the point;
  // 1e21 has n = 22 and keeps an exponent.
  int n = exponent + 1;
  if (k <= n && n <= 21) return sign + digits + std::string(n - k, '0');
  if (0 < n && n <= 21) return sign + digits.substr(0, n) + "." + digits.substr(n);
  if (-6 < n && n <= 0) return sign + "0." + std::string(-n, '0') + digits;
  std::string mantissa = digits.substr(0, 1);
  if (k > 1) mantissa += "." + digits.substr(1);
  return sign + mantissa + "e" + (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
}

std::string jsToFixed(double value, int digits) {
  if (digits < 0 || digits > 100) {
    throw std::out_of_range("toFixed() digits argument must be between 0 and 100");
  }
  if (!std::isfinite(value) || std::fabs(value) >= 1e21) return jsNumberToString(value);
  bool negative = value < 0;  // -0 prints without a sign
  double magnitude = std::fabs(value);
  BigInt scaled;
  if (magnitude != 0) {
    int exponent = 0;
    double mantissa = std::frexp(magnitude, &exponent);
    // Works on the exact binary value, not its printed form: 1.005 is stored slightly below that,
    // so two digits give 1.00.
    BigInt numerator = BigInt(static_cast<std::uint64_t>(std::ldexp(mantissa, 53))) *
                       boost::multiprecision::pow(BigInt(10), static_cast<unsigned>(digits));
    int shift = exponent - 53;
    if (shift >= 0) {
      scaled = numerator << shift;
    } else {
      // Nearest integer to numerator / 2^-shift, an exact tie rounding up.
      BigInt denominator = BigInt(1) << -shift;
      // This is the floor of numerator / denominator + 1/2, with both sides doubled to stay in
      // integers. 2.5 with no digits is a tie and gives 3; the sign was set aside, so -2.5 gives
      // -3.
      scaled = (2 * numerator + denominator) / (2 * denominator);
    }
  }
  std::string text = scaled.str();
  if (digits > 0) {
    // A digit must remain before the point: a scaled 5 with two digits is padded to "005" and
    // becomes 0.05.
    if (text.size() <= static_cast<std::size_t>(digits)) {
      text.insert(0, static_cast<std::size_t>(digits) + 1 - text.size(), '0');
    }
    text.insert(text.size() - static_cast<std::size_t>(digits), ".");
  }
  return (negative ? "-" : "") + text;
}

std::string groupThousands(std::string_view decimalText) {
  std::string_view sign;
  if (!decimalText.empty() && decimalText.front() == '-') {
    sign = decimalText.substr(0, 1);
    decimalText.remove_prefix(1);
  }
  std::size_t dot = decimalText.find('.');
  std::string_view integer = decimalText.substr(0, dot);
  std::string_view rest = dot == std::string_view::npos ? "" : decimalText.substr(dot);
  std::string grouped;
  for (std::size_t i = 0; i < integer.size(); ++i) {
    // Counts the digits still to come: in 1234567 there are 6 at index 1 and 3 at index 4, giving
    // 1,234,567.
    if (i > 0 && (integer.size() - i) % 3 == 0) grouped += ',';
    grouped += integer[i];
  }
  return str(sign) + grouped + str(rest);
}

std::string requireHexField(const std::optional<std::string>& value, std::string_view name,
                            std::optional<std::size_t> expectedBytes) {
  if (!value || !isHex(*value)) throw UserError(str(name) + " must be 0x-prefixed hex");
  // "0x" has zero digits and passes as an empty field unless expectedBytes asks for another
  // length.
  std::size_t digits = value->size() - 2;
  if (digits % 2 != 0) throw UserError(str(name) + " must have an even number of hex characters");
  if (expectedBytes && digits / 2 != *expectedBytes) {
    throw UserError(str(name) + " must be " + std::to_string(*expectedBytes) + " bytes, got " +
                    std::to_string(digits / 2));
  }
  std::string lower = *value;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Null means 0 as in quantityToBigInt, but empty text is refused, and a double must already be
// whole and at most 2^53 - 1 instead of being truncated.
BigInt parseQuantityArgument(const QuantityInput& value, std::string_view name) {
  if (std::holds_alternative<std::monostate>(value)) return 0;
  if (const auto* integer = std::get_if<BigInt>(&value)) {
    if (*integer < 0) throw UserError(str(name) + " must be non-negative");
    return *integer;
  }
  if (const auto* number = std::get_if<double>(&value)) {
    if (!isSafeNonNegativeInteger(*number)) {
      throw UserError(str(name) + " must be a non-negative safe integer");
    }
    return integralDoubleToBigInt(*number);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (auto parsed = parseQuantityText(*text)) return *parsed;
  }
  throw UserError(str(name) + " must be a bigint, safe integer, decimal string, or hex quantity");
}

// Returns the caller's own object, so the result must not be kept longer than that object lives.
// For 8 bits the bound is 1 << 8 = 256: 255 passes, 256 fails.
const BigInt& requireUintBits(const BigInt& value, unsigned bits, std::string_view name) {
  if (value < 0 || value >= (BigInt(1) << bits)) {
    throw UserError(str(name) + " must fit in uint" + std::to_string(bits));
  }
  return value;
}

// Unlike in the other two readers, null has no branch here and ends at the final throw.
BigInt parseServiceQuantity(const QuantityInput& value, std::string_view name) {
  if (const auto* integer = std::get_if<BigInt>(&value)) return *integer;
  if (const auto* number = std::get_if<double>(&value)) {
    if (!isSafeNonNegativeInteger(*number)) {
      throw UserError(str(name) + " must be a non-negative safe integer");
    }
    return integralDoubleToBigInt(*number);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (auto parsed = parseQuantityText(*text)) return *parsed;
  }
  throw UserError(str(name) + " must be a decimal string, hex quantity, or bigint");
}

// A missing value and a bad one share one message. Mixed-case input must already carry the right
// checksum; lower case is accepted and comes back in checksum form.
std::string requireAddressArgument(const std::optional<std::string>& value, std::string_view name) {
  if (!value || !isValidEvmAddress(*value)) {
    throw UserError(str(name) + " must be a valid 0x address");
  }
  return toChecksumAddress(*value);
}

}  // namespace taloxen::protocol
