/*
 * Checks 0x address text, rewrites it in checksum form, shortens it for display and compares two
 * addresses. The shape check comes first, because the checksum step drops two characters without
 * looking at them. Mixed-case text is then judged by rebuilding its checksum and comparing, and
 * normalizing and shortening both rely on that same check.
 */
#include "core/protocol/addresses.h"

#include "core/common/bytes.h"
#include "core/common/errors.h"
#include "core/crypto/keccak.h"

namespace taloxen::protocol {

namespace {
bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char toLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool hasAddressShape(std::string_view text) {
  if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return false;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (!isHexDigit(text[i])) return false;
  }
  return true;
}
}  // namespace

std::string toChecksumAddress(std::string_view address) {
  std::string lower;
  lower.reserve(40);
  for (char c : address.substr(2)) lower += toLower(c);
  // EIP-55: a letter is upper case when the matching nibble of the hash of
  // the lower-case hex text is 8 or more.
  crypto::Hash256 hash = crypto::keccak256(common::asBytes(lower));
  std::string out = "0x";
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = lower[i];
    // Two hex characters share one hash byte: an even index takes the high nibble, an odd one the
    // low nibble. Index 5 therefore reads the low half of hash[2].
    unsigned nibble = (i % 2 == 0) ? (hash[i / 2] >> 4) : (hash[i / 2] & 0x0f);
    if (c >= 'a' && c <= 'f' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
    out += c;
  }
  return out;
}

bool isValidEvmAddress(std::string_view text) {
  if (!hasAddressShape(text)) return false;
  bool hasUpper = false;
  for (char c : text.substr(2)) hasUpper = hasUpper || (c >= 'A' && c <= 'F');
  // Text with no upper-case letter skips the hash, so all lower case passes.
  return !hasUpper || toChecksumAddress(text) == text;
}

std::string normalizeEvmAddress(std::string_view text) {
  if (!isValidEvmAddress(text)) throw common::UserError("Expected a valid 0x EVM address.");
  return toChecksumAddress(text);
}

std::string formatAddress(std::string_view address, std::size_t head, std::size_t tail) {
  if (!isValidEvmAddress(address)) return std::string(address);
  std::string checksum = toChecksumAddress(address);
  std::size_t headLength = std::min(head, checksum.size());
  std::size_t tailLength = std::min(tail, checksum.size());
  return checksum.substr(0, headLength) + "..." + checksum.substr(checksum.size() - tailLength);
}

bool sameAddress(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // A missing or empty side never matches, not even another empty one. No address shape is checked
  // here.
  if (!a || !b || a->empty() || b->empty() || a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    if (toLower((*a)[i]) != toLower((*b)[i])) return false;
  }
  return true;
}

}  // namespace taloxen::protocol
