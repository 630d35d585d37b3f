#pragma once
// Hex, quantity, UTF-8 and Keccak-256 utilities shared by the chain-access
// modules, and the argument rules (with their messages) that every chain
// function applies to hex, quantity and address arguments.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/common/bytes.h"
#include "core/common/errors.h"
#include "core/common/json.h"

namespace taloxen::protocol {

// Amounts and quantities are unbounded integers; never floating point.
using BigInt = boost::multiprecision::cpp_int;

// Number text is bounded where it enters (node answers, caller arguments):
// a 256-bit value needs at most 64 hex or 78 decimal digits, and converting
// longer text costs time that grows with the square of its length.
inline constexpr std::size_t MAX_QUANTITY_HEX_DIGITS = 64;
inline constexpr std::size_t MAX_QUANTITY_DECIMAL_DIGITS = 78;

// Number text longer than the bounds above.
class QuantityTooLongError : public common::UserError {
 public:
  QuantityTooLongError();
};

// The value of hex digits (no prefix) and of decimal digits (leading zeros
// allowed); QuantityTooLongError beyond the bounds above, checked first. The
// digits must already be known to be digits.
BigInt hexDigitsValue(std::string_view digits);
BigInt decimalDigitsValue(std::string_view digits);

// A JSON value that is neither nothing, a number nor text (a boolean, an
// object, a list), kept only so messages can show it.
struct OtherValue {
  std::string display;
};

// A value handed to the quantity rules as a caller supplies it: nothing, an
// integer value, a JavaScript-style number, or text. C++ callers pass BigInt
// for integers; plain numbers follow the safe-integer rules of a double.
using QuantityInput = std::variant<std::monostate, BigInt, double, std::string, OtherValue>;

// null -> nothing, number -> double, string -> text, anything else -> OtherValue.
QuantityInput quantityInputFromJson(const common::Json& value);
// The inverse for records handed back to the interface; integer values become
// decimal text because JSON cannot carry them exactly.
common::Json quantityInputToJson(const QuantityInput& value);

// ---- Hex and text ---------------------------------------------------------

// "0x" + two lower-case digits per byte.
std::string bytesToHex(common::ByteView bytes);
// Optional "0x"/"0X" prefix; odd length or a non-hex digit fails with
// "Invalid hex payload.".
common::Bytes hexToBytes(std::string_view text);
// "0x" followed by zero or more hex digits.
bool isHex(std::string_view value);

// nothing or empty text -> 0; integer as is; finite non-negative number -> its
// integer part; trimmed quantity or decimal digits -> value; else
// "Invalid quantity.". Text longer than the bounds above throws
// QuantityTooLongError (so do the other quantity rules below).
BigInt quantityToBigInt(const QuantityInput& value);
// "0x" + lower-case hex without leading zeros ("0x0" for zero); a negative
// value fails with "Invalid quantity.".
std::string toQuantityHex(const BigInt& value);
std::string toQuantityHex(const QuantityInput& value);

// "0x" + the UTF-8 bytes of text. The text may carry UTF-16 surrogates written
// as three-byte sequences (as the bridge delivers a page string): a pair
// becomes one four-byte character and a lone surrogate becomes U+FFFD, as a
// browser's encoder does. Other malformed UTF-8 fails with "Invalid text.".
std::string stringToHex(std::string_view text);
// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence); a leading byte-order mark is dropped as a
// browser's decoder does. Nothing when the bytes are not valid UTF-8.
std::optional<std::string> decodeUtf8(common::ByteView bytes);

// Keccak-256 as Ethereum uses it (not SHA3-256).
std::string keccak256(std::string_view hex);
common::Bytes keccak256Bytes(common::ByteView bytes);

// Trims the white space a browser's String.prototype.trim removes (ASCII
// white space and the Unicode space separators, line/paragraph separators and
// the byte-order mark) from UTF-8 text.
std::string_view jsTrim(std::string_view text);

// The number as a browser's String(number) prints it (shortest round-trip
// digits, exponent form from 1e21 and below 1e-6).
std::string jsNumberToString(double value);
// Number.prototype.toFixed: the exact value of the double rounded to
// `digits` fraction digits, an exact tie going to the larger magnitude;
// magnitudes from 1e21 print as String(number). Digits must be 0..100.
std::string jsToFixed(double value, int digits);
// Inserts en-US thousands separators into the integer part of decimal text
// ("-1234567.5" -> "-1,234,567.5").
std::string groupThousands(std::string_view decimalText);

// ---- Argument rules ---------------------------------------------------------
// {name} is the argument's name as the calling function states it.

// "0x" and hex digits, even count, optionally an exact byte length; returns
// lower-case. Messages "{name} must be 0x-prefixed hex", "{name} must have an
// even number of hex characters", "{name} must be {expected} bytes, got {actual}".
std::string requireHexField(const std::optional<std::string>& value, std::string_view name,
                            std::optional<std::size_t> expectedBytes = std::nullopt);
// (Keys, seeds, signatures and messages are decoded by
// crypto::decodeHexArgument, which carries the hex-decoding messages.)
// Transaction-field quantities: nothing -> 0; non-negative integer; non-negative
// safe integer number; trimmed quantity or decimal text.
BigInt parseQuantityArgument(const QuantityInput& value, std::string_view name);
// "{name} must fit in uint{bits}" when value >= 2^bits.
const BigInt& requireUintBits(const BigInt& value, unsigned bits, std::string_view name);
inline const BigInt& requireUint64(const BigInt& value, std::string_view name) {
  return requireUintBits(value, 64, name);
}
// Service quantities (the native nonce read back from a node): an integer; a
// non-negative safe integer number; trimmed quantity or decimal text.
BigInt parseServiceQuantity(const QuantityInput& value, std::string_view name);
// A valid address (as isValidEvmAddress) in checksum form, else
// "{name} must be a valid 0x address".
std::string requireAddressArgument(const std::optional<std::string>& value,
                                   std::string_view name = "address");

}  // namespace taloxen::protocol
