#pragma once
// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the
// ciphertext (the layout WebCrypto and the stored envelopes use).
#include "core/common/bytes.h"
#include "core/common/errors.h"

namespace taloxen::crypto {

inline constexpr std::size_t kAesGcmKeyBytes = 32;
inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;

// The tag check failed: wrong key (passcode) or altered ciphertext or
// associated data. Nothing of the plaintext is returned.
class AuthenticationError : public common::UserError {
 public:
  AuthenticationError() : common::UserError("aes-gcm: invalid tag") {}
};

// Returns ciphertext || tag. Key must be 32 bytes and nonce 12
// (std::invalid_argument otherwise).
common::Bytes aes256GcmEncrypt(common::ByteView key, common::ByteView nonce,
                               common::ByteView plaintext, common::ByteView aad);

// Takes ciphertext || tag; throws AuthenticationError when the tag does not
// match, std::invalid_argument on wrong key/nonce sizes or input shorter than
// the tag.
common::SecureBytes aes256GcmDecrypt(common::ByteView key, common::ByteView nonce,
                                     common::ByteView sealed, common::ByteView aad);

}  // namespace taloxen::crypto
