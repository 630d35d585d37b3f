// Hash and cipher vectors: Keccak-256 and SHA-256 around block boundaries and
// at random lengths, scrypt over a spread of parameters (default included),
// and AES-256-GCM with and without associated data.
#include "core/crypto/aes_gcm.h"
#include "core/crypto/keccak.h"
#include "core/crypto/scrypt.h"
#include "core/crypto/sha256.h"
#include "tests/oracle/vector_tool.h"

namespace {
using taloxen::oracle::Json;
using taloxen::oracle::VectorContext;
namespace common = taloxen::common;
namespace crypto = taloxen::crypto;

// Builds one JSON object with the arrays digests, scrypt and aesGcm, drawing inputs from the
// context and storing each beside what the core computed for it. All draws share one generator, so
// adding, removing or reordering one changes the later inputs for the same seed. The domain is
// registered with a null responder, so it can be emitted but not asked to respond.
Json emit(VectorContext& ctx) {
  // SHA-256 padding needs one byte plus an 8-byte length, so 55 bytes still fit one 64-byte block
  // (55 + 1 + 8 = 64) while 56 spill into a second. 135 to 137 and 271 to 273 straddle one and two
  // Keccak-256 blocks of 136 bytes.
  std::vector<std::size_t> lengths = {0,  1,   31,  32,  33,  55,  56,  63,  64,  65,
                                      96, 135, 136, 137, 200, 271, 272, 273, 1000};
  for (int i = 0; i < 8; ++i) lengths.push_back(ctx.between(0, 3000));
  Json digests = Json::array();
  for (std::size_t length : lengths) {
    common::Bytes data = ctx.bytes(length);
    digests.push_back({{"input", common::toPrefixedHex(data)},
                       {"keccak256", common::toPrefixedHex(crypto::keccak256(data))},
                       {"sha256", common::toPrefixedHex(crypto::sha256(data))}});
  }

  std::vector<crypto::ScryptParams> params = {{16, 1, 1, 64}, {2, 1, 1, 32}, {32768, 8, 1, 32}};
  for (int i = 0; i < 6; ++i) {
    // scrypt needs N to be a power of two, hence the shift: draws of 1 to 10 give 2 to 1024.
    params.push_back({std::uint64_t{1} << ctx.between(1, 10), ctx.between(1, 8), ctx.between(1, 3),
                      ctx.between(1, 80)});
  }
  Json scrypts = Json::array();
  for (const crypto::ScryptParams& p : params) {
    std::string password = ctx.text(ctx.between(0, 24));
    common::Bytes salt = ctx.bytes(ctx.between(0, 40));
    scrypts.push_back(
        {{"password", password},
         {"salt", common::toPrefixedHex(salt)},
         {"N", p.N},
         {"r", p.r},
         {"p", p.p},
         {"dkLen", p.dkLen},
         {"key", common::toPrefixedHex(crypto::scrypt(common::asBytes(password), salt, p))}});
  }

  Json gcm = Json::array();
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 64u, 1000u}) {
    common::Bytes key = ctx.bytes(32), nonce = ctx.bytes(12), plain = ctx.bytes(length);
    common::Bytes aad = ctx.bytes(ctx.between(0, 2) == 0 ? 0 : ctx.between(1, 80));
    gcm.push_back(
        {{"key", common::toPrefixedHex(key)},
         {"nonce", common::toPrefixedHex(nonce)},
         {"aad", common::toPrefixedHex(aad)},
         {"plaintext", common::toPrefixedHex(plain)},
         {"sealed", common::toPrefixedHex(crypto::aes256GcmEncrypt(key, nonce, plain, aad))}});
  }
  return {{"digests", digests}, {"scrypt", scrypts}, {"aesGcm", gcm}};
}

TALOXEN_ORACLE_DOMAIN("hashes", emit, nullptr);
}  // namespace
