#pragma once
// Cryptographically secure randomness from the operating system (through
// OpenSSL's DRBG). Keys, seeds, salts and nonces all come from here.
#include <cstddef>
#include <span>

#include "core/common/bytes.h"

namespace taloxen::crypto {

// Fills `out`; throws std::runtime_error when the generator fails, so a caller
// never proceeds with predictable bytes.
void fillSecureRandom(std::span<std::uint8_t> out);

common::Bytes secureRandomBytes(std::size_t count);
common::SecureBytes secureRandomSecretBytes(std::size_t count);

}  // namespace taloxen::crypto
