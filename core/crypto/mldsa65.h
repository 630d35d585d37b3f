#pragma once
// ML-DSA-65 (FIPS 204, pure signing with a context string) over PQClean's
// reference implementation. Sizes are checked by the callers' own rules;
// functions here throw std::invalid_argument on wrong sizes.
#include <cstddef>

#include "core/common/bytes.h"

namespace taloxen::crypto {

inline constexpr std::size_t kMlDsa65PublicKeyBytes = 1952;
inline constexpr std::size_t kMlDsa65SecretKeyBytes = 4032;
inline constexpr std::size_t kMlDsa65SignatureBytes = 3309;
inline constexpr std::size_t kMlDsa65SeedBytes = 32;
inline constexpr std::size_t kMlDsa65MaxContextBytes = 255;

struct MlDsa65KeyPair {
  common::Bytes publicKey;
  common::SecureBytes secretKey;
};

// FIPS 204 ML-DSA.KeyGen_internal from the 32-byte seed xi.
MlDsa65KeyPair mlDsa65KeyPairFromSeed(common::ByteView seed);
// Key generation from a fresh random seed.
MlDsa65KeyPair mlDsa65GenerateKeyPair();

// Pure ML-DSA signature of M' = 0x00 || len(ctx) || ctx || message. Hedged
// (32 fresh random bytes as rnd) unless deterministic, which uses 32 zero
// bytes. The context must be at most 255 bytes.
common::Bytes mlDsa65Sign(common::ByteView secretKey, common::ByteView message,
                          common::ByteView context, bool deterministic);

// False for a wrong-sized key or signature, an over-long context or a
// signature that does not verify.
bool mlDsa65Verify(common::ByteView publicKey, common::ByteView message, common::ByteView context,
                   common::ByteView signature) noexcept;

// Recomputes the public key (rho || t1) from a secret key: t = A*s1 + s2,
// t1 = Power2Round(t). Throws std::invalid_argument when the secret key's tr
// is not H(pk) of the recomputed key (a corrupted or mixed-up secret key).
common::Bytes mlDsa65PublicKeyFromSecretKey(common::ByteView secretKey);

}  // namespace taloxen::crypto
