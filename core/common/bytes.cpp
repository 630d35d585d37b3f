/*
 * Converts bytes to hex text and back and compares text without ASCII case, using plain character
 * ranges so the locale plays no part.
 */
#include "core/common/bytes.h"

namespace taloxen::common {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string toHex(ByteView bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string toPrefixedHex(ByteView bytes) {
  return "0x" + toHex(bytes);
}

bool decodeHex(std::string_view text, Bytes& out, bool allowPrefix) {
  if (allowPrefix && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  // An odd count would leave half a byte. Empty text, or a bare 0x when the prefix is allowed,
  // passes and yields no bytes.
  if (text.size() % 2 != 0) return false;
  // Decoding fills a local buffer, so out keeps its old content when a bad digit returns false.
  Bytes result(text.size() / 2);
  for (std::size_t i = 0; i < result.size(); ++i) {
    int hi = hexValue(text[2 * i]);
    int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For "a5", hi is 10 and lo is 5, giving 0xa5.
    result[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  out = std::move(result);
  return true;
}

}  // namespace taloxen::common
