/*
 * Fills buffers from OpenSSL's generator; both allocating helpers go through fillSecureRandom, so
 * a failure throws before any buffer is returned.
 */
#include "core/crypto/random.h"

#include <climits>
#include <stdexcept>

#include <openssl/rand.h>

namespace taloxen::crypto {

void fillSecureRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes an int count, so 3221225472 bytes are drawn as 2147483647 and then
    // 1073741825.
    int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
    if (RAND_bytes(out.data() + done, chunk) != 1) {
      throw std::runtime_error("The system random number generator failed.");
    }
    done += static_cast<std::size_t>(chunk);
  }
}

common::Bytes secureRandomBytes(std::size_t count) {
  common::Bytes out(count);
  fillSecureRandom(out);
  return out;
}

common::SecureBytes secureRandomSecretBytes(std::size_t count) {
  common::SecureBytes out(count);
  fillSecureRandom(out);
  return out;
}

}  // namespace taloxen::crypto
