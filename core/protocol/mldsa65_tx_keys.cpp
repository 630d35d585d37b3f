/*
 * Puts the transaction signing context in front of the crypto module's ML-DSA-65 hex functions as
 * the default. A signature verifies only under the context it was made with, so signer and
 * verifier must pass the same one.
 */
#include "core/protocol/mldsa65_tx_keys.h"

namespace taloxen::protocol {

MLDSA65KeyPair generateMLDSA65KeyPair(const std::optional<BytesOrHex>& seed) {
  return crypto::generateMlDsa65HexKeyPair(seed);
}

std::string signMLDSA65(const BytesOrHex& message, const BytesOrHex& privateKey,
                        const MLDSA65SignOptions& options) {
  return crypto::signMlDsa65Hex(
      message, privateKey, options.context.value_or(TALOXEN_PQ_TX_CONTEXT), options.deterministic);
}

bool verifyMLDSA65(const BytesOrHex& signature, const BytesOrHex& message,
                   const BytesOrHex& publicKey, const MLDSA65VerifyOptions& options) noexcept {
  // An exception leaving a noexcept function would end the program, so malformed input becomes
  // false here.
  try {
    return crypto::verifyMlDsa65Checked(signature, message, publicKey,
                                        options.context.value_or(TALOXEN_PQ_TX_CONTEXT));
  } catch (...) {
    return false;
  }
}

// To check such a signature, pass this context to verifyMLDSA65, whose default differs.
std::string signTaloxenPQAccountAuthorization(const BytesOrHex& message,
                                              const BytesOrHex& privateKey) {
  return signMLDSA65(message, privateKey, {.context = TALOXEN_PQ_ACCOUNT_DOMAIN});
}

}  // namespace taloxen::protocol
