// Known-answer tests for the primitives under the envelope and the hashes.
#include <string>

#include <gtest/gtest.h>

#include "core/common/bytes.h"
#include "core/common/errors.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/hex_arguments.h"
#include "core/crypto/keccak.h"
#include "core/crypto/keccak4x.h"
#include "core/crypto/random.h"
#include "core/crypto/scrypt.h"
#include "core/crypto/sha256.h"

using namespace taloxen;

namespace {
common::Bytes unhex(std::string_view text) {
  common::Bytes out;
  EXPECT_TRUE(common::decodeHex(text, out));
  return out;
}
std::string hexOf(common::ByteView bytes) {
  return common::toHex(bytes);
}
}  // namespace

TEST(Keccak256, KnownAnswersAndBlockBoundaries) {
  EXPECT_EQ(hexOf(crypto::keccak256({})),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(hexOf(crypto::keccak256(common::asBytes("abc"))),
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  // Incremental absorption in odd pieces must equal one-shot hashing around the
  // 136-byte rate, where padding lands in the same or the next block.
  for (std::size_t length : {135u, 136u, 137u, 272u, 300u}) {
    common::Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    crypto::Keccak256 sponge;
    for (std::size_t i = 0; i < length; i += 13) {
      sponge.update(common::ByteView(data).subspan(i, std::min<std::size_t>(13, length - i)));
    }
    EXPECT_EQ(sponge.finish(), crypto::keccak256(data)) << length;
  }
}

// Each instance of the 4-way permutation must equal the scalar permutation of
// that state alone, on whichever path this process runs (CI also runs this
// with TALOXEN_FORCE_PORTABLE_CRYPTO=1). Distinct states catch instances or
// lanes swapped by the interleaved layout.
TEST(Keccak4x, EachInstanceEqualsTheScalarPermutation) {
  crypto::KeccakStates4 states{};
  std::uint64_t expected[4][25] = {};
  std::uint64_t x = 0x9e3779b97f4a7c15;
  for (unsigned j = 1; j < 4; ++j) {  // instance 0 stays all zeros
    for (unsigned i = 0; i < 25; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      expected[j][i] = states.at(i, j) = x;
    }
  }
  for (int round = 0; round < 3; ++round) {
    crypto::keccakPermute4(states);
    for (auto& one : expected) crypto::keccakPermute(one);
    for (unsigned j = 0; j < 4; ++j) {
      for (unsigned i = 0; i < 25; ++i) {
        ASSERT_EQ(states.at(i, j), expected[j][i]) << "round " << round << " instance " << j;
      }
    }
  }
  // Keccak-f[1600] of the zero state, first lane (the reference's known answer).
  crypto::KeccakStates4 zero{};
  crypto::keccakPermute4(zero);
  for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(zero.at(0, j), 0xF1258F7940E1DDE7u) << j;
}

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(hexOf(crypto::sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexOf(crypto::sha256(common::asBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Scrypt, Rfc7914Vectors) {
  EXPECT_EQ(hexOf(crypto::scrypt({}, {}, {16, 1, 1, 64})),
            "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
            "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906");
  EXPECT_EQ(hexOf(crypto::scrypt(common::asBytes("pleaseletmein"),
                                 common::asBytes("SodiumChloride"), {16384, 8, 1, 64})),
            "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
            "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887");
}

TEST(Scrypt, RefusesCostsOutsideTheLimits) {
  struct Case {
    crypto::ScryptParams params;
    bool accepted;
  };
  for (const Case& c : {
           Case{{32768, 8, 1, 32}, true},
           Case{{1u << 20, 8, 1, 32}, true},    // 1 GiB, the largest V array
           Case{{2, 1, 64, 32}, true},          // r*p = 64
           Case{{1u << 21, 1, 1, 32}, false},   // N above 2^20
           Case{{1u << 20, 16, 1, 32}, false},  // 2 GiB
           Case{{3000, 8, 1, 32}, false},       // not a power of two
           Case{{1, 8, 1, 32}, false},          // N must be at least 2
           Case{{0, 8, 1, 32}, false},
           Case{{1024, 8, 16, 32}, false},  // r*p = 128 (RFC 7914's second vector)
           Case{{1024, 0, 1, 32}, false}, Case{{1024, 1, 0, 32}, false},
           Case{{1024, 1ull << 40, 1ull << 30, 32}, false},  // product would overflow
       }) {
    EXPECT_EQ(crypto::scryptCostWithinLimits(c.params), c.accepted)
        << c.params.N << " " << c.params.r << " " << c.params.p;
    if (!c.accepted) {
      EXPECT_THROW(crypto::scrypt(common::asBytes("password"), {}, c.params),
                   std::invalid_argument);
    }
  }
}

TEST(AesGcm, NistVectorsAndTagChecks) {
  // GCM test case 16 (AES-256, 60-byte plaintext, 20-byte associated data).
  common::Bytes key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  common::Bytes nonce = unhex("cafebabefacedbaddecaf888");
  common::Bytes aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  common::Bytes plain = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  common::Bytes sealed = crypto::aes256GcmEncrypt(key, nonce, plain, aad);
  EXPECT_EQ(hexOf(sealed),
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
            "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
            "76fc6ece0f4e1768cddf8853bb2d551b");
  common::SecureBytes opened = crypto::aes256GcmDecrypt(key, nonce, sealed, aad);
  EXPECT_EQ(common::Bytes(opened.begin(), opened.end()), plain);

  // Test case 14: zero key and nonce, one zero block, no associated data.
  EXPECT_EQ(
      hexOf(crypto::aes256GcmEncrypt(common::Bytes(32), common::Bytes(12), common::Bytes(16), {})),
      "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  // Empty plaintext gives the tag alone and opens to nothing.
  common::Bytes tagOnly = crypto::aes256GcmEncrypt(key, nonce, {}, aad);
  ASSERT_EQ(tagOnly.size(), 16u);
  EXPECT_TRUE(crypto::aes256GcmDecrypt(key, nonce, tagOnly, aad).empty());

  // Any changed bit of ciphertext, tag, associated data, nonce or key fails.
  auto expectRejected = [&](common::ByteView k, common::ByteView n, common::ByteView s,
                            common::ByteView a) {
    EXPECT_THROW(crypto::aes256GcmDecrypt(k, n, s, a), crypto::AuthenticationError);
  };
  common::Bytes flipped = sealed;
  flipped[3] ^= 0x01;
  expectRejected(key, nonce, flipped, aad);
  flipped = sealed;
  flipped.back() ^= 0x80;
  expectRejected(key, nonce, flipped, aad);
  common::Bytes otherAad = aad;
  otherAad[0] ^= 0x01;
  expectRejected(key, nonce, sealed, otherAad);
  expectRejected(key, nonce, sealed, {});
  common::Bytes otherNonce = nonce;
  otherNonce[11] ^= 0x01;
  expectRejected(key, otherNonce, sealed, aad);
  common::Bytes otherKey = key;
  otherKey[0] ^= 0x01;
  expectRejected(otherKey, nonce, sealed, aad);
  try {
    crypto::aes256GcmDecrypt(otherKey, nonce, sealed, aad);
  } catch (const common::UserError& error) {
    EXPECT_STREQ(error.what(), "aes-gcm: invalid tag");
  }

  EXPECT_THROW(crypto::aes256GcmDecrypt(key, nonce, common::Bytes(15), aad), std::invalid_argument);
  EXPECT_THROW(crypto::aes256GcmEncrypt(common::Bytes(16), nonce, plain, aad),
               std::invalid_argument);
  EXPECT_THROW(crypto::aes256GcmEncrypt(key, common::Bytes(16), plain, aad), std::invalid_argument);
}

TEST(SecureRandom, ProducesFreshBytes) {
  common::Bytes a = crypto::secureRandomBytes(32);
  common::Bytes b = crypto::secureRandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, common::Bytes(32));
  EXPECT_TRUE(crypto::secureRandomBytes(0).empty());
}

TEST(HexArguments, DecodingRulesNameTheArgument) {
  struct Case {
    const char* text;
    const char* error;  // nullptr when it decodes
  };
  for (const Case& c :
       {Case{"0x", nullptr}, Case{"0x00ff", nullptr}, Case{"0xABcd", nullptr},
        Case{"00ff", "seed must start with 0x"}, Case{"0X00", "seed must start with 0x"},
        Case{"", "seed must start with 0x"},
        Case{"0x0", "seed must have an even number of hex characters"},
        Case{"0xzz", "seed contains non-hex characters"},
        Case{"0x 0", "seed contains non-hex characters"}}) {
    if (c.error == nullptr) {
      EXPECT_NO_THROW(crypto::decodeHexArgument(c.text, "seed")) << c.text;
    } else {
      try {
        crypto::decodeHexArgument(c.text, "seed");
        ADD_FAILURE() << c.text;
      } catch (const common::UserError& error) {
        EXPECT_EQ(std::string(error.what()), c.error) << c.text;
      }
    }
  }
  EXPECT_EQ(crypto::decodeHexArgument("0xABcd", "x"), (common::Bytes{0xab, 0xcd}));
  try {
    crypto::requireByteLength(common::Bytes(31), 32, "seed");
    ADD_FAILURE();
  } catch (const common::UserError& error) {
    EXPECT_STREQ(error.what(), "seed must be 32 bytes, got 31");
  }
}
