#pragma once
// ML-DSA-65 helpers of the transaction module: the transaction context is the
// default, and verification answers false rather than failing.
#include <optional>
#include <string>

#include "core/crypto/mldsa65_helpers.h"

namespace taloxen::protocol {

// Signing context of transactions (16 ASCII bytes).
inline constexpr const char* TALOXEN_PQ_TX_CONTEXT = "TALOXEN_PQ_TX_V1";
// Signing context of account authorisations (18 ASCII bytes).
inline constexpr const char* TALOXEN_PQ_ACCOUNT_DOMAIN = "TALOXEN_ACCOUNT_V1";
inline constexpr std::size_t ML_DSA_65_PUBLIC_KEY_BYTES = 1952;
inline constexpr std::size_t ML_DSA_65_SECRET_KEY_BYTES = 4032;
inline constexpr std::size_t ML_DSA_65_SIGNATURE_BYTES = 3309;

using crypto::BytesOrHex;
// {publicKey, privateKey} as "0x" + lower-case hex.
using MLDSA65KeyPair = crypto::MlDsa65HexKeyPair;

struct MLDSA65SignOptions {
  std::optional<std::string> context{};  // default TALOXEN_PQ_TX_CONTEXT
  bool deterministic = false;            // hedged unless set
};

struct MLDSA65VerifyOptions {
  std::optional<std::string> context{};  // default TALOXEN_PQ_TX_CONTEXT
};

// FIPS 204 key generation from the seed (32 bytes, "seed must be 32 bytes,
// got N"), or from a fresh random seed when none is given.
MLDSA65KeyPair generateMLDSA65KeyPair(const std::optional<BytesOrHex>& seed = std::nullopt);

// Pure ML-DSA with M' = 0x00 || len(ctx) || ctx || message. Throws
// "privateKey must be 4032 bytes, got N", "ML-DSA context must be ASCII",
// "ML-DSA context must be at most 255 bytes", and the hex-decoding messages
// for "message"/"privateKey".
std::string signMLDSA65(const BytesOrHex& message, const BytesOrHex& privateKey,
                        const MLDSA65SignOptions& options = {});

// Never throws: false for wrong lengths, malformed hex, a bad context or a
// signature that does not verify.
bool verifyMLDSA65(const BytesOrHex& signature, const BytesOrHex& message,
                   const BytesOrHex& publicKey, const MLDSA65VerifyOptions& options = {}) noexcept;

// signMLDSA65 under TALOXEN_PQ_ACCOUNT_DOMAIN, hedged.
std::string signTaloxenPQAccountAuthorization(const BytesOrHex& message,
                                              const BytesOrHex& privateKey);

}  // namespace taloxen::protocol
