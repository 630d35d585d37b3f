#pragma once
// ML-DSA-65 helpers of the wallet profile code: the account domain is the
// default context, and wrong key or signature lengths throw instead of
// answering false.
#include <optional>
#include <string>

#include "core/crypto/mldsa65_helpers.h"

namespace taloxen::custody {

inline constexpr const char* TALOXEN_ML_DSA_CONTEXT = "TALOXEN_ACCOUNT_V1";
inline constexpr std::size_t ML_DSA_65_PUBLIC_KEY_BYTES = 1952;
inline constexpr std::size_t ML_DSA_65_SECRET_KEY_BYTES = 4032;
inline constexpr std::size_t ML_DSA_65_SIGNATURE_BYTES = 3309;

using crypto::BytesOrHex;
// {publicKey, privateKey} as "0x" + lower-case hex.
using MLDSA65KeyPair = crypto::MlDsa65HexKeyPair;

struct MLDSA65SignOptions {
  std::optional<std::string> context{};  // default TALOXEN_ML_DSA_CONTEXT
  bool deterministic = false;            // hedged unless set
};

struct MLDSA65VerifyOptions {
  std::optional<std::string> context{};  // default TALOXEN_ML_DSA_CONTEXT
};

// A given seed must be 32 bytes ("seed must be 32 bytes, got N").
MLDSA65KeyPair generateMLDSA65KeyPair(const std::optional<BytesOrHex>& seed = std::nullopt);

// "privateKey must be 4032 bytes, got N".
std::string deriveMLDSA65PublicKey(const BytesOrHex& privateKey);

// "privateKey must be 4032 bytes, got N", "ML-DSA context must be ASCII".
std::string signMLDSA65(const BytesOrHex& message, const BytesOrHex& privateKey,
                        const MLDSA65SignOptions& options = {});

// "signature must be 3309 bytes, got N", "publicKey must be 1952 bytes, got N".
bool verifyMLDSA65(const BytesOrHex& signature, const BytesOrHex& message,
                   const BytesOrHex& publicKey, const MLDSA65VerifyOptions& options = {});

}  // namespace taloxen::custody
