/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP interface. Both directions
 * check sizes, then share one setup step that loads key and nonce and absorbs the associated data.
 * They differ in the tag: encryption reads it after the final call and stores it behind the
 * ciphertext, while decryption splits it off the end and hands it over before the final call,
 * which compares it. The caller picks the nonce and must not repeat it under one key, since GCM
 * loses its protection then.
 */
#include "core/crypto/aes_gcm.h"

#include <climits>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace taloxen::crypto {

namespace {
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

void check(int ok) {
  if (ok != 1) throw std::runtime_error("AES-256-GCM failed.");
}

// EVP takes lengths as int, so the INT_MAX limit keeps the later casts lossless. Decryption passes
// the sealed size, tag included.
void checkSizes(common::ByteView key, common::ByteView nonce, std::size_t dataSize) {
  if (key.size() != kAesGcmKeyBytes)
    throw std::invalid_argument("AES-256-GCM key must be 32 bytes");
  if (nonce.size() != kAesGcmNonceBytes) {
    throw std::invalid_argument("AES-256-GCM nonce must be 12 bytes");
  }
  if (dataSize > static_cast<std::size_t>(INT_MAX)) {
    throw std::invalid_argument("AES-256-GCM input is too large");
  }
}

CipherCtx begin(common::ByteView key, common::ByteView nonce, common::ByteView aad, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::runtime_error("AES-256-GCM failed.");
  // The cipher has to be chosen before the nonce length can be set, and that length before the
  // nonce is loaded. The null arguments leave each part for the later call.
  check(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt));
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceBytes, nullptr));
  check(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt));
  if (aad.size() > static_cast<std::size_t>(INT_MAX)) {
    throw std::invalid_argument("AES-256-GCM associated data is too large");
  }
  // A null output pointer tells OpenSSL that the input is associated data, which must go in before
  // any message bytes.
  if (!aad.empty()) {
    int outLength = 0;
    check(
        EVP_CipherUpdate(ctx.get(), nullptr, &outLength, aad.data(), static_cast<int>(aad.size())));
  }
  return ctx;
}
}  // namespace

common::Bytes aes256GcmEncrypt(common::ByteView key, common::ByteView nonce,
                               common::ByteView plaintext, common::ByteView aad) {
  checkSizes(key, nonce, plaintext.size());
  CipherCtx ctx = begin(key, nonce, aad, true);
  // GCM ciphertext is as long as its plaintext: 100 bytes in give 116 out, with the tag at offset
  // 100.
  common::Bytes out(plaintext.size() + kAesGcmTagBytes);
  int written = 0;
  if (!plaintext.empty()) {
    check(EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                            static_cast<int>(plaintext.size())));
  }
  int finalLength = 0;
  // Adds no bytes in GCM but completes the tag, so it must run before the tag is fetched, even for
  // an empty plaintext.
  check(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &finalLength));
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagBytes,
                            out.data() + plaintext.size()));
  return out;
}

common::SecureBytes aes256GcmDecrypt(common::ByteView key, common::ByteView nonce,
                                     common::ByteView sealed, common::ByteView aad) {
  checkSizes(key, nonce, sealed.size());
  // Keeps the subtraction below from wrapping. Exactly 16 bytes is accepted and means an empty
  // message.
  if (sealed.size() < kAesGcmTagBytes) {
    throw std::invalid_argument("AES-256-GCM input is shorter than its tag");
  }
  std::size_t bodySize = sealed.size() - kAesGcmTagBytes;
  CipherCtx ctx = begin(key, nonce, aad, false);
  common::SecureBytes out(bodySize);
  int written = 0;
  if (bodySize > 0) {
    check(EVP_DecryptUpdate(ctx.get(), out.data(), &written, sealed.data(),
                            static_cast<int>(bodySize)));
  }
  // OpenSSL takes a non-const tag pointer for the set call but does not write it.
  common::Bytes tag(sealed.begin() + bodySize, sealed.end());
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes, tag.data()));
  int finalLength = 0;
  // Until this call succeeds the contents of out are unauthenticated. The result bypasses check()
  // so that a bad tag gets its own exception type.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &finalLength) != 1) {
    throw AuthenticationError();
  }
  return out;
}

}  // namespace taloxen::crypto
