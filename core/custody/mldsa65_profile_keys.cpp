/*
 * Hands ML-DSA-65 key generation, public-key derivation, signing and verification to the crypto
 * helpers, and supplies the account context when the caller's options leave it unset.
 */
#include "core/custody/mldsa65_profile_keys.h"

namespace taloxen::custody {

MLDSA65KeyPair generateMLDSA65KeyPair(const std::optional<BytesOrHex>& seed) {
  return crypto::generateMlDsa65HexKeyPair(seed);
}

std::string deriveMLDSA65PublicKey(const BytesOrHex& privateKey) {
  return crypto::deriveMlDsa65HexPublicKey(privateKey);
}

std::string signMLDSA65(const BytesOrHex& message, const BytesOrHex& privateKey,
                        const MLDSA65SignOptions& options) {
  // An unset context becomes the account one, while a context set to empty text is passed on as
  // empty; the verifier has to be given the same choice.
  return crypto::signMlDsa65Hex(
      message, privateKey, options.context.value_or(TALOXEN_ML_DSA_CONTEXT), options.deterministic);
}

bool verifyMLDSA65(const BytesOrHex& signature, const BytesOrHex& message,
                   const BytesOrHex& publicKey, const MLDSA65VerifyOptions& options) {
  return crypto::verifyMlDsa65Checked(signature, message, publicKey,
                                      options.context.value_or(TALOXEN_ML_DSA_CONTEXT));
}

}  // namespace taloxen::custody
