#pragma once
// scrypt (RFC 7914) through OpenSSL, with explicit limits so parameters read
// from a file cannot demand unbounded memory or time.
#include <cstdint>

#include "core/common/bytes.h"

namespace taloxen::crypto {

struct ScryptParams {
  std::uint64_t N = 32768;
  std::uint64_t r = 8;
  std::uint64_t p = 1;
  std::uint64_t dkLen = 32;
};

// Largest parameters accepted from stored data: N a power of two in
// [2, 2^20], r >= 1, p >= 1, r*p <= 64, and the V array (128*r*N bytes) at
// most 1 GiB. The default N=32768, r=8 needs 32 MiB.
inline constexpr std::uint64_t kScryptMaxN = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kScryptMaxRTimesP = 64;
inline constexpr std::uint64_t kScryptMaxMemoryBytes = std::uint64_t{1} << 30;

// True when the cost parameters are within the limits above (dkLen is the
// caller's business: it depends on what the key is for).
bool scryptCostWithinLimits(const ScryptParams& params);

// Derives params.dkLen bytes. Throws std::invalid_argument when the cost
// parameters are outside the limits, std::runtime_error when OpenSSL fails.
common::SecureBytes scrypt(common::ByteView password, common::ByteView salt,
                           const ScryptParams& params);

}  // namespace taloxen::crypto
