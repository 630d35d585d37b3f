/*
 * Turns named "0x" arguments into bytes, checking the text before decoding so that each error can
 * carry the argument's name. The secret variant runs the plain one and moves the result into a
 * SecureBytes, and resolveBytes uses it for hex while copying raw bytes unchanged.
 */
#include "core/crypto/hex_arguments.h"

#include <string>

namespace taloxen::crypto {

namespace {
bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A bare "0x" passes and decodes to no bytes; "0xabc" fails for its three digits. Length rules are
// left to requireByteLength.
void checkHexArgument(std::string_view text, std::string_view name) {
  if (text.size() < 2 || text[0] != '0' || text[1] != 'x') {
    throw common::UserError(std::string(name) + " must start with 0x");
  }
  std::string_view digits = text.substr(2);
  if (digits.size() % 2 != 0) {
    throw common::UserError(std::string(name) + " must have an even number of hex characters");
  }
  for (char c : digits) {
    if (!isHexDigit(c)) throw common::UserError(std::string(name) + " contains non-hex characters");
  }
}
}  // namespace

common::Bytes decodeHexArgument(std::string_view text, std::string_view name) {
  checkHexArgument(text, name);
  common::Bytes out;
  common::decodeHex(text.substr(2), out, false);
  return out;
}

common::SecureBytes decodeSecretHexArgument(std::string_view text, std::string_view name) {
  common::Bytes plain = decodeHexArgument(text, name);
  common::SecureBytes out(plain.begin(), plain.end());
  // The intermediate buffer is an ordinary one, so it is wiped once the secret has been copied
  // out.
  OPENSSL_cleanse(plain.data(), plain.size());
  return out;
}

void requireByteLength(common::ByteView bytes, std::size_t expected, std::string_view name) {
  if (bytes.size() != expected) {
    throw common::UserError(std::string(name) + " must be " + std::to_string(expected) +
                            " bytes, got " + std::to_string(bytes.size()));
  }
}

common::SecureBytes resolveBytes(const BytesOrHex& value, std::string_view name) {
  if (const auto* bytes = std::get_if<common::ByteView>(&value)) {
    return common::SecureBytes(bytes->begin(), bytes->end());
  }
  return decodeSecretHexArgument(std::get<std::string_view>(value), name);
}

}  // namespace taloxen::crypto
