/*
 * Derives keys with OpenSSL's scrypt after checking the cost parameters and output length, so
 * oversized requests are refused before the derivation starts.
 */
#include "core/crypto/scrypt.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace taloxen::crypto {

namespace {
// OpenSSL's own accounting: the B array (128*r*p) plus V (128*r*(N+2)).
std::uint64_t scryptMemory(const ScryptParams& params) {
  // Passed to OpenSSL as its memory ceiling. The defaults give 1024 + 1024 * 32770 = 33557504
  // bytes.
  return 128 * params.r * params.p + 128 * params.r * (params.N + 2);
}
}  // namespace

bool scryptCostWithinLimits(const ScryptParams& params) {
  // A power of two shares no bits with its predecessor: 32768 & 32767 is 0, while 6 & 5 is 4.
  if (params.N < 2 || params.N > kScryptMaxN || (params.N & (params.N - 1)) != 0) return false;
  if (params.r < 1 || params.p < 1) return false;
  // Bounding each factor first keeps the product below from wrapping; r and p of 2^32 would
  // multiply to 0.
  if (params.r > kScryptMaxRTimesP || params.p > kScryptMaxRTimesP) return false;
  if (params.r * params.p > kScryptMaxRTimesP) return false;
  // Cannot overflow, as the earlier limits cap it at 2^33. With N at 2^20, r may be at most 8.
  return 128 * params.r * params.N <= kScryptMaxMemoryBytes;
}

common::SecureBytes scrypt(common::ByteView password, common::ByteView salt,
                           const ScryptParams& params) {
  if (!scryptCostWithinLimits(params)) {
    throw std::invalid_argument("scrypt parameters are outside the supported limits");
  }
  if (params.dkLen < 1 || params.dkLen > 1024) {
    throw std::invalid_argument("scrypt output length is outside the supported limits");
  }
  // A null password pointer makes OpenSSL only check the parameters.
  static const unsigned char kEmpty[1] = {0};
  // An empty view may hold a null pointer, so it is swapped for a dummy byte; the length passed
  // stays 0.
  const unsigned char* pass = password.empty() ? kEmpty : password.data();
  const unsigned char* saltPtr = salt.empty() ? kEmpty : salt.data();
  common::SecureBytes key(params.dkLen);
  if (EVP_PBE_scrypt(reinterpret_cast<const char*>(pass), password.size(), saltPtr, salt.size(),
                     params.N, params.r, params.p, scryptMemory(params), key.data(),
                     key.size()) != 1) {
    throw std::runtime_error("scrypt key derivation failed.");
  }
  return key;
}

}  // namespace taloxen::crypto
