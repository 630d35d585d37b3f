#include "core/crypto/mldsa65.h"

#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>

#include "core/crypto/random.h"
#include "core/crypto/vector_dispatch.h"

// PQClean's headers have no C++ guards, and params.h defines short macros
// (N, K, L, Q, ...): keep them last and use none of those names below.
extern "C" {
#include "fips202.h"
#include "packing.h"
#include "polyvec.h"
#include "sign.h"
}

#ifdef TALOXEN_HAVE_MLDSA65_AVX2
// The same sources built for AVX2/BMI2 (see cmake/Pqclean.cmake).
extern "C" {
int taloxen_mldsa65_avx2_keypair(std::uint8_t* pk, std::uint8_t* sk);
int taloxen_mldsa65_avx2_signature_ctx(std::uint8_t* sig, std::size_t* siglen,
                                       const std::uint8_t* m, std::size_t mlen,
                                       const std::uint8_t* ctx, std::size_t ctxlen,
                                       const std::uint8_t* sk);
int taloxen_mldsa65_avx2_verify_ctx(const std::uint8_t* sig, std::size_t siglen,
                                    const std::uint8_t* m, std::size_t mlen,
                                    const std::uint8_t* ctx, std::size_t ctxlen,
                                    const std::uint8_t* pk);
}
#endif

static_assert(PQCLEAN_MLDSA65_CLEAN_CRYPTO_PUBLICKEYBYTES ==
              taloxen::crypto::kMlDsa65PublicKeyBytes);
static_assert(PQCLEAN_MLDSA65_CLEAN_CRYPTO_SECRETKEYBYTES ==
              taloxen::crypto::kMlDsa65SecretKeyBytes);
static_assert(PQCLEAN_MLDSA65_CLEAN_CRYPTO_BYTES == taloxen::crypto::kMlDsa65SignatureBytes);

namespace {
// PQClean draws its randomness (the key-generation seed xi, the signing rnd)
// through PQCLEAN_randombytes. We always decide those bytes ourselves and hand
// them over here, which gives seeded key generation and deterministic signing
// and keeps a failing system generator from going unnoticed (PQClean ignores
// the return value). The hand-over is per thread, so concurrent signing is safe.
thread_local const std::uint8_t* injectedBytes = nullptr;
thread_local std::size_t injectedLength = 0;
thread_local bool injectionFailed = false;

class InjectRandomness {
 public:
  explicit InjectRandomness(taloxen::common::ByteView bytes) {
    injectedBytes = bytes.data();
    injectedLength = bytes.size();
    injectionFailed = false;
  }
  ~InjectRandomness() {
    injectedBytes = nullptr;
    injectedLength = 0;
    injectionFailed = false;
  }
  // True when PQClean took exactly the bytes handed over, no more, no less.
  bool consumedExactly() const { return !injectionFailed && injectedLength == 0; }
  InjectRandomness(const InjectRandomness&) = delete;
  InjectRandomness& operator=(const InjectRandomness&) = delete;
};
}  // namespace

extern "C" int PQCLEAN_randombytes(std::uint8_t* output, std::size_t n) {
  if (injectedBytes != nullptr && n <= injectedLength) {
    std::memcpy(output, injectedBytes, n);
    injectedBytes += n;
    injectedLength -= n;
    return 0;
  }
  // More bytes than we handed over (or none at all): the caller reports the
  // failure after PQClean returns; fill with zeros rather than with bytes that
  // would look random.
  injectionFailed = true;
  std::memset(output, 0, n);
  return -1;
}

namespace taloxen::crypto {

namespace {
void requireSize(common::ByteView bytes, std::size_t expected, const char* what) {
  if (bytes.size() != expected) throw std::invalid_argument(what);
}

// The three entry points of whichever build runs on this CPU; both give the
// same bytes.
struct MlDsaBuild {
  int (*keypair)(std::uint8_t*, std::uint8_t*);
  int (*sign)(std::uint8_t*, std::size_t*, const std::uint8_t*, std::size_t, const std::uint8_t*,
              std::size_t, const std::uint8_t*);
  int (*verify)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                const std::uint8_t*, std::size_t, const std::uint8_t*);
};

MlDsaBuild mlDsaBuild() {
#ifdef TALOXEN_HAVE_MLDSA65_AVX2
  if (vectorCryptoAllowed()) {
    return {taloxen_mldsa65_avx2_keypair, taloxen_mldsa65_avx2_signature_ctx,
            taloxen_mldsa65_avx2_verify_ctx};
  }
#endif
  return {PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair,
          PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature_ctx,
          PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx};
}

// Wipes a PQClean structure holding secret coefficients when leaving scope.
template <typename T>
struct Wiped {
  T value;
  ~Wiped() { OPENSSL_cleanse(&value, sizeof(value)); }
};
}  // namespace

MlDsa65KeyPair mlDsa65KeyPairFromSeed(common::ByteView seed) {
  requireSize(seed, kMlDsa65SeedBytes, "ML-DSA-65 seed must be 32 bytes");
  MlDsa65KeyPair pair{common::Bytes(kMlDsa65PublicKeyBytes),
                      common::SecureBytes(kMlDsa65SecretKeyBytes)};
  InjectRandomness inject(seed);
  mlDsaBuild().keypair(pair.publicKey.data(), pair.secretKey.data());
  if (!inject.consumedExactly()) throw std::runtime_error("ML-DSA-65 key generation failed.");
  return pair;
}

MlDsa65KeyPair mlDsa65GenerateKeyPair() {
  common::SecureBytes seed = secureRandomSecretBytes(kMlDsa65SeedBytes);
  return mlDsa65KeyPairFromSeed(seed);
}

common::Bytes mlDsa65Sign(common::ByteView secretKey, common::ByteView message,
                          common::ByteView context, bool deterministic) {
  requireSize(secretKey, kMlDsa65SecretKeyBytes, "ML-DSA-65 secret key must be 4032 bytes");
  if (context.size() > kMlDsa65MaxContextBytes) {
    throw std::invalid_argument("ML-DSA context must be at most 255 bytes");
  }
  common::SecureBytes rnd(RNDBYTES, 0);
  if (!deterministic) fillSecureRandom(rnd);
  common::Bytes signature(kMlDsa65SignatureBytes);
  std::size_t length = 0;
  InjectRandomness inject(rnd);
  if (mlDsaBuild().sign(signature.data(), &length, message.data(), message.size(), context.data(),
                        context.size(), secretKey.data()) != 0 ||
      length != kMlDsa65SignatureBytes || !inject.consumedExactly()) {
    throw std::runtime_error("ML-DSA-65 signing failed.");
  }
  return signature;
}

bool mlDsa65Verify(common::ByteView publicKey, common::ByteView message, common::ByteView context,
                   common::ByteView signature) noexcept {
  if (publicKey.size() != kMlDsa65PublicKeyBytes || signature.size() != kMlDsa65SignatureBytes ||
      context.size() > kMlDsa65MaxContextBytes) {
    return false;
  }
  return mlDsaBuild().verify(signature.data(), signature.size(), message.data(), message.size(),
                             context.data(), context.size(), publicKey.data()) == 0;
}

common::Bytes mlDsa65PublicKeyFromSecretKey(common::ByteView secretKey) {
  requireSize(secretKey, kMlDsa65SecretKeyBytes, "ML-DSA-65 secret key must be 4032 bytes");
  std::uint8_t rho[SEEDBYTES];
  Wiped<std::uint8_t[TRBYTES]> tr;
  Wiped<std::uint8_t[SEEDBYTES]> key;
  Wiped<polyveck> t0;
  Wiped<polyvecl> s1;
  Wiped<polyveck> s2;
  PQCLEAN_MLDSA65_CLEAN_unpack_sk(rho, tr.value, key.value, &t0.value, &s1.value, &s2.value,
                                  secretKey.data());

  // t = A*s1 + s2 in the normal domain, exactly as key generation computes it.
  Wiped<polyvecl[K]> matrix;
  PQCLEAN_MLDSA65_CLEAN_polyvec_matrix_expand(matrix.value, rho);
  PQCLEAN_MLDSA65_CLEAN_polyvecl_ntt(&s1.value);
  Wiped<polyveck> t1;
  PQCLEAN_MLDSA65_CLEAN_polyvec_matrix_pointwise_montgomery(&t1.value, matrix.value, &s1.value);
  PQCLEAN_MLDSA65_CLEAN_polyveck_reduce(&t1.value);
  PQCLEAN_MLDSA65_CLEAN_polyveck_invntt_tomont(&t1.value);
  PQCLEAN_MLDSA65_CLEAN_polyveck_add(&t1.value, &t1.value, &s2.value);
  PQCLEAN_MLDSA65_CLEAN_polyveck_caddq(&t1.value);
  Wiped<polyveck> low;
  PQCLEAN_MLDSA65_CLEAN_polyveck_power2round(&t1.value, &low.value, &t1.value);

  common::Bytes publicKey(kMlDsa65PublicKeyBytes);
  PQCLEAN_MLDSA65_CLEAN_pack_pk(publicKey.data(), rho, &t1.value);

  // The secret key carries tr = H(pk); a mismatch means the key is corrupted.
  std::uint8_t expectedTr[TRBYTES];
  shake256(expectedTr, TRBYTES, publicKey.data(), publicKey.size());
  if (CRYPTO_memcmp(expectedTr, tr.value, TRBYTES) != 0) {
    throw std::invalid_argument("ML-DSA-65 secret key is inconsistent with its public key hash");
  }
  return publicKey;
}

}  // namespace taloxen::crypto
