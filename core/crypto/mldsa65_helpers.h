#pragma once
// The logic shared by the two sets of ML-DSA-65 helpers (wallet profile and
// transaction module): argument decoding, context rules and hex output. Each
// module wraps these with its own default context and error behaviour.
#include <optional>
#include <string>
#include <string_view>

#include "core/common/bytes.h"
#include "core/crypto/hex_arguments.h"

namespace taloxen::crypto {

struct MlDsa65HexKeyPair {
  std::string publicKey;            // "0x" + 1952 bytes
  common::SecureString privateKey;  // "0x" + 4032 bytes
};

// Seed (if any) must be 32 bytes: "seed must be 32 bytes, got N".
MlDsa65HexKeyPair generateMlDsa65HexKeyPair(const std::optional<BytesOrHex>& seed);

// "privateKey must be 4032 bytes, got N" for a wrong length; "privateKey is not
// a valid ML-DSA-65 secret key" when its stored public-key hash disagrees.
std::string deriveMlDsa65HexPublicKey(const BytesOrHex& privateKey);

// Context rules: every character ASCII ("ML-DSA context must be ASCII") and at
// most 255 bytes ("ML-DSA context must be at most 255 bytes").
void checkMlDsaContext(std::string_view context);

std::string signMlDsa65Hex(const BytesOrHex& message, const BytesOrHex& privateKey,
                           std::string_view context, bool deterministic);

// Length checks throw ("signature must be 3309 bytes, got N", "publicKey must
// be 1952 bytes, got N"); otherwise answers the verification result.
bool verifyMlDsa65Checked(const BytesOrHex& signature, const BytesOrHex& message,
                          const BytesOrHex& publicKey, std::string_view context);

}  // namespace taloxen::crypto
