/*
 * Hashes a byte view in one OpenSSL call and throws if that fails.
 */
#include "core/crypto/sha256.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace taloxen::crypto {

std::array<std::uint8_t, 32> sha256(common::ByteView data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  // The digest counts only if OpenSSL reports success and exactly 32 bytes.
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    throw std::runtime_error("SHA-256 failed.");
  }
  return out;
}

}  // namespace taloxen::crypto
