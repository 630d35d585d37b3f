/*
 * Wraps the ML-DSA-65 primitives for arguments given as bytes or hex. Inputs are first resolved
 * into SecureBytes, then checked for length and context rules, and only then passed on, so bad
 * input is reported as a UserError naming the argument. Keys and signatures come back as "0x"
 * text, the private key in a SecureString.
 */
#include "core/crypto/mldsa65_helpers.h"

#include <stdexcept>

#include "core/common/errors.h"
#include "core/crypto/mldsa65.h"

namespace taloxen::crypto {

namespace {
// Reserving the full length up front avoids regrowth that would move the secret between buffers. A
// 4032-byte key needs 2 + 8064 = 8066 characters.
common::SecureString secretHex(common::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  common::SecureString out;
  out.reserve(2 + bytes.size() * 2);
  out += "0x";
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}
}  // namespace

MlDsa65HexKeyPair generateMlDsa65HexKeyPair(const std::optional<BytesOrHex>& seed) {
  MlDsa65KeyPair pair;
  if (seed) {
    common::SecureBytes seedBytes = resolveBytes(*seed, "seed");
    // Checked here because mlDsa65KeyPairFromSeed would answer a wrong length with
    // std::invalid_argument instead of a UserError.
    requireByteLength(seedBytes, kMlDsa65SeedBytes, "seed");
    pair = mlDsa65KeyPairFromSeed(seedBytes);
  } else {
    pair = mlDsa65GenerateKeyPair();
  }
  return {common::toPrefixedHex(pair.publicKey), secretHex(pair.secretKey)};
}

std::string deriveMlDsa65HexPublicKey(const BytesOrHex& privateKey) {
  common::SecureBytes secretKey = resolveBytes(privateKey, "privateKey");
  requireByteLength(secretKey, kMlDsa65SecretKeyBytes, "privateKey");
  try {
    return common::toPrefixedHex(mlDsa65PublicKeyFromSecretKey(secretKey));
  } catch (const std::invalid_argument&) {
    // Its stored hash of the public key disagrees: a damaged or spliced key.
    throw common::UserError("privateKey is not a valid ML-DSA-65 secret key");
  }
}

// An empty context passes. The ASCII rule is tested first, so a context that breaks both rules
// reports that one.
void checkMlDsaContext(std::string_view context) {
  for (char c : context) {
    // char may be signed, in which case a byte such as 0xc3 would be negative and slip past the
    // comparison without the cast.
    if (static_cast<unsigned char>(c) > 0x7f)
      throw common::UserError("ML-DSA context must be ASCII");
  }
  if (context.size() > kMlDsa65MaxContextBytes) {
    throw common::UserError("ML-DSA context must be at most 255 bytes");
  }
}

std::string signMlDsa65Hex(const BytesOrHex& message, const BytesOrHex& privateKey,
                           std::string_view context, bool deterministic) {
  common::SecureBytes messageBytes = resolveBytes(message, "message");
  common::SecureBytes secretKey = resolveBytes(privateKey, "privateKey");
  requireByteLength(secretKey, kMlDsa65SecretKeyBytes, "privateKey");
  checkMlDsaContext(context);
  return common::toPrefixedHex(
      mlDsa65Sign(secretKey, messageBytes, common::asBytes(context), deterministic));
}

bool verifyMlDsa65Checked(const BytesOrHex& signature, const BytesOrHex& message,
                          const BytesOrHex& publicKey, std::string_view context) {
  common::SecureBytes signatureBytes = resolveBytes(signature, "signature");
  common::SecureBytes messageBytes = resolveBytes(message, "message");
  common::SecureBytes publicKeyBytes = resolveBytes(publicKey, "publicKey");
  requireByteLength(signatureBytes, kMlDsa65SignatureBytes, "signature");
  requireByteLength(publicKeyBytes, kMlDsa65PublicKeyBytes, "publicKey");
  checkMlDsaContext(context);
  // mlDsa65Verify also returns false for wrong sizes, but those have thrown above, so false here
  // means the signature did not verify.
  return mlDsa65Verify(publicKeyBytes, messageBytes, common::asBytes(context), signatureBytes);
}

}  // namespace taloxen::crypto
