/*
 * Parses text into a double by trimming white space, then trying a radix prefix, then Infinity,
 * then a decimal literal whose shape is checked by hand before from_chars converts it. Text that
 * fits none of these gives NaN, not an exception. A separate check turns a double into an integer
 * only when the cast is exact.
 */
#include "core/common/js_number.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace taloxen::common {

namespace {
bool isJsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

double radixValue(std::string_view digits, int radix) {
  if (digits.empty()) return std::numeric_limits<double>::quiet_NaN();
  double value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return std::numeric_limits<double>::quiet_NaN();
    // Letters up to z map to values up to 35, so this rejects both 8 in octal and g in hex.
    if (d >= radix) return std::numeric_limits<double>::quiet_NaN();
    // For hex "ff" this gives 15, then 15 * 16 + 15 = 255. Long input loses low digits to rounding
    // but cannot wrap.
    value = value * radix + d;
  }
  return value;
}
}  // namespace

double jsNumber(std::string_view text) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  while (!text.empty() && isJsSpace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && isJsSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return 0;
  // A bare "0x" is too short for this branch and ends as NaN in the decimal check. So does
  // "-0x10", because the prefix is looked for before the sign.
  if (text.size() > 2 && text[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
    if (p == 'x') return radixValue(text.substr(2), 16);
    if (p == 'o') return radixValue(text.substr(2), 8);
    if (p == 'b') return radixValue(text.substr(2), 2);
  }
  double sign = 1;
  std::string_view body = text;
  // The sign is kept apart because from_chars accepts no leading plus; multiplying it back in at
  // the end also keeps "-0" negative.
  if (body.front() == '+' || body.front() == '-') {
    sign = body.front() == '-' ? -1 : 1;
    body.remove_prefix(1);
  }
  if (body == "Infinity") return sign * std::numeric_limits<double>::infinity();
  // Decimal literal: digits [. digits] [e[+-]digits], with at least one digit
  // in the mantissa. from_chars rejects "inf"/"nan" spellings JS does not know.
  std::size_t i = 0, mantissaDigits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
    ++i, ++mantissaDigits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
      ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return nan;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++expDigits;
    if (expDigits == 0) return nan;
  }
  // Leftover text, such as the x in "12x" or a second dot, makes the whole input NaN.
  if (i != body.size()) return nan;
  std::string normalised(body);
  if (normalised.front() == '.') normalised.insert(normalised.begin(), '0');
  double value = 0;
  auto [ptr, ec] = std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is Infinity and underflow is 0 in JavaScript.
    bool tiny =
        normalised.find("e-") != std::string::npos || normalised.find("E-") != std::string::npos;
    return sign * (tiny ? 0.0 : std::numeric_limits<double>::infinity());
  }
  if (ec != std::errc() || ptr != normalised.data() + normalised.size()) return nan;
  return sign * value;
}

std::optional<std::int64_t> exactWholeNumber(double value) {
  // 2.5 fails the trunc test, while 2^53 itself passes.
  if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > MAX_EXACT_DOUBLE) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace taloxen::common
