// ML-DSA-65: known answers from an independent implementation, the two helper
// sets (profile and transaction) with their different defaults and error
// behaviour, and public-key recovery from a secret key.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/bytes.h"
#include "core/common/errors.h"
#include "core/crypto/mldsa65.h"
#include "core/crypto/sha256.h"
#include "core/crypto/vector_dispatch.h"
#include "core/custody/mldsa65_profile_keys.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "tests/support/crypto_paths.h"

using namespace taloxen;

namespace {
// Gives n predictable bytes counting up from start. The cast wraps past 255, so counting(3, 254)
// is fe ff 00.
common::Bytes counting(std::size_t n, std::uint8_t start = 0) {
  common::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}
// Lets keys and signatures of thousands of bytes be pinned by a 64-digit digest.
std::string sha256Hex(common::ByteView bytes) {
  return common::toHex(crypto::sha256(bytes));
}
// Bad hex is recorded as a test failure but does not stop the caller, which still receives
// whatever is in out.
common::Bytes unhex(std::string_view text) {
  common::Bytes out;
  EXPECT_TRUE(common::decodeHex(text, out));
  return out;
}
// The result is well-formed hex of exactly the given byte count, so a length check is what rejects
// it. For 31 bytes it is "0x" and 62 digits.
std::string hexLength(std::size_t bytes) {
  return "0x" + std::string(bytes * 2, '1');
}

// Turns a call's outcome into text that can be compared. Only UserError is caught; any other
// exception type escapes and fails the test, so the helpers' error type is checked along with the
// message.
template <typename F>
std::string errorOf(F&& call) {
  try {
    call();
  } catch (const common::UserError& error) {
    return error.what();
  }
  // A call that should have thrown but did not shows up as a mismatch with this text.
  return "(no error)";
}

const common::Bytes kSeed = counting(32);
}  // namespace

// Digests of the key pair and deterministic signatures that @noble/post-quantum
// produces for the seed 00 01 .. 1f and the message "abc".
TEST(MlDsa65, MatchesIndependentKnownAnswers) {
  // Key generation from a seed is deterministic, which is what makes fixed digests possible for
  // both halves of the pair.
  crypto::MlDsa65KeyPair pair = crypto::mlDsa65KeyPairFromSeed(kSeed);
  EXPECT_EQ(sha256Hex(pair.publicKey),
            "d666806e11cee19a7c989f7445f90dd419cf4d2d51db8c0fdb4c0f0a542238c9");
  EXPECT_EQ(sha256Hex(pair.secretKey),
            "9f1e24f47795fe50040384e3d6183988047170fa2d866406b70fe0a3f8216063");
  // The last argument asks for deterministic signing. A hedged signature differs on each run and
  // could not be compared with a fixed digest.
  EXPECT_EQ(sha256Hex(crypto::mlDsa65Sign(pair.secretKey, common::asBytes("abc"),
                                          common::asBytes("TALOXEN_ACCOUNT_V1"), true)),
            "d4d68d8a1460bd1fc1ef9405df81b4d92b8d565dc83a1b4dc01aef5832c3d56b");
  // Same key and message as above, with only the context changed. The digest differs because the
  // context is part of what is signed.
  EXPECT_EQ(sha256Hex(crypto::mlDsa65Sign(pair.secretKey, common::asBytes("abc"),
                                          common::asBytes("TALOXEN_PQ_TX_V1"), true)),
            "f8b5e1c27ed6dfb095607d5da37a8a78fba97644c4672c125813784c1c70ac75");
}

// Recovery must give the same public key that key generation returned, for seeded and for random
// pairs. It must also refuse a secret key whose parts no longer agree, instead of returning a
// wrong public key.
TEST(MlDsa65, PublicKeyFromSecretKeyAndCorruptionCheck) {
  for (std::uint8_t start : {0, 1, 77, 200}) {
    crypto::MlDsa65KeyPair pair = crypto::mlDsa65KeyPairFromSeed(counting(32, start));
    EXPECT_EQ(crypto::mlDsa65PublicKeyFromSecretKey(pair.secretKey), pair.publicKey);
  }
  crypto::MlDsa65KeyPair random = crypto::mlDsa65GenerateKeyPair();
  EXPECT_EQ(crypto::mlDsa65PublicKeyFromSecretKey(random.secretKey), random.publicKey);

  // Secret key layout: rho (32) | key (32) | tr (64) | s1 | s2 | t0. A changed
  // tr, or a changed s1 whose t no longer hashes to tr, is detected.
  for (std::size_t offset : {70u, 200u}) {
    // Each round damages a fresh copy, so only one bit is wrong at a time. Offset 70 falls in tr,
    // which covers bytes 64 to 127, and offset 200 falls in s1, which starts at byte 128.
    common::SecureBytes damaged = random.secretKey;
    damaged[offset] ^= 0x01;
    // The crypto layer reports damage as std::invalid_argument, while the custody helper below
    // reports it as a UserError with a readable message.
    EXPECT_THROW(crypto::mlDsa65PublicKeyFromSecretKey(damaged), std::invalid_argument) << offset;
    std::string hex = common::toPrefixedHex(damaged);
    EXPECT_EQ(errorOf([&] { custody::deriveMLDSA65PublicKey(std::string_view(hex)); }),
              "privateKey is not a valid ML-DSA-65 secret key");
  }
}

TEST(MlDsa65, HedgedAndDeterministicSigning) {
  custody::MLDSA65KeyPair pair = custody::generateMLDSA65KeyPair();
  // This view points into pair.privateKey, so pair has to stay alive and unchanged while sk is in
  // use.
  std::string_view sk = pair.privateKey;
  common::Bytes message = counting(32, 9);
  std::string hedged1 = custody::signMLDSA65(message, sk);
  std::string hedged2 = custody::signMLDSA65(message, sk);
  // Hedged signing mixes in fresh randomness, so two signatures of one message differ, yet both
  // verify below.
  EXPECT_NE(hedged1, hedged2);
  // Signatures are returned as hex text: two characters for "0x" and two for each byte.
  EXPECT_EQ(hedged1.size(), 2 + 2 * custody::ML_DSA_65_SIGNATURE_BYTES);
  EXPECT_TRUE(custody::verifyMLDSA65(hedged1, message, pair.publicKey));
  EXPECT_TRUE(custody::verifyMLDSA65(hedged2, message, pair.publicKey));
  // Without the random part, the same key, message and context give the same signature each time.
  std::string det1 = custody::signMLDSA65(message, sk, {.deterministic = true});
  EXPECT_EQ(det1, custody::signMLDSA65(message, sk, {.deterministic = true}));
  EXPECT_TRUE(custody::verifyMLDSA65(det1, message, pair.publicKey));

  // Hex and byte messages are the same message.
  EXPECT_EQ(custody::signMLDSA65(std::string_view("0x616263"), sk, {.deterministic = true}),
            custody::signMLDSA65(common::asBytes("abc"), sk, {.deterministic = true}));

  // A changed message, signature bit, key or context does not verify.
  common::Bytes other = message;
  other[0] ^= 1;
  EXPECT_FALSE(custody::verifyMLDSA65(det1, other, pair.publicKey));
  // The signature is decoded so that a single bit can be flipped. Verification takes raw bytes as
  // well as hex text.
  common::Bytes badSig = unhex(det1);
  badSig[100] ^= 0x04;
  EXPECT_FALSE(custody::verifyMLDSA65(badSig, message, pair.publicKey));
  custody::MLDSA65KeyPair stranger = custody::generateMLDSA65KeyPair();
  EXPECT_FALSE(custody::verifyMLDSA65(det1, message, stranger.publicKey));
  EXPECT_FALSE(
      custody::verifyMLDSA65(det1, message, pair.publicKey, {.context = "TALOXEN_PQ_TX_V1"}));
  // An explicitly empty context is a context of its own and does not fall back to the default, so
  // a signature made under the default fails here.
  EXPECT_FALSE(custody::verifyMLDSA65(det1, message, pair.publicKey, {.context = ""}));
}

// One seed, passed as bytes to one helper set and as hex to the other, must yield identical key
// text. Signatures then differ by default, because each set signs in its own domain.
TEST(MlDsa65, TheTwoHelperSetsDifferInDefaultContextOnly) {
  custody::MLDSA65KeyPair fromProfile = custody::generateMLDSA65KeyPair(common::ByteView(kSeed));
  protocol::MLDSA65KeyPair fromChain =
      protocol::generateMLDSA65KeyPair(std::string_view(common::toPrefixedHex(kSeed)));
  EXPECT_EQ(fromProfile.publicKey, fromChain.publicKey);
  EXPECT_EQ(fromProfile.privateKey, fromChain.privateKey);
  EXPECT_EQ(custody::deriveMLDSA65PublicKey(std::string_view(fromProfile.privateKey)),
            fromProfile.publicKey);

  std::string_view sk = fromProfile.privateKey;
  common::Bytes hash = counting(32, 3);
  std::string profileSig = custody::signMLDSA65(hash, sk, {.deterministic = true});
  std::string txSig = protocol::signMLDSA65(hash, sk, {.deterministic = true});
  EXPECT_NE(profileSig, txSig);
  // Given the profile context explicitly, the transaction helper reproduces the profile signature
  // byte for byte, so the default context alone caused the difference above.
  EXPECT_EQ(profileSig, protocol::signMLDSA65(
                            hash, sk, {.context = "TALOXEN_ACCOUNT_V1", .deterministic = true}));
  EXPECT_TRUE(protocol::verifyMLDSA65(txSig, hash, fromChain.publicKey));
  // Each set refuses the other's default signatures. A signature over a hash made for a profile
  // therefore cannot pass as one for a transaction, or the other way round, even with the same
  // key.
  EXPECT_FALSE(protocol::verifyMLDSA65(profileSig, hash, fromChain.publicKey));
  EXPECT_TRUE(custody::verifyMLDSA65(profileSig, hash, fromProfile.publicKey));
  EXPECT_FALSE(custody::verifyMLDSA65(txSig, hash, fromProfile.publicKey));

  // Account authorisations are made in the account domain, hedged.
  std::string auth = protocol::signTaloxenPQAccountAuthorization(hash, sk);
  // A second authorisation of the same hash differs, which shows that the signing is hedged.
  EXPECT_NE(auth, protocol::signTaloxenPQAccountAuthorization(hash, sk));
  EXPECT_TRUE(custody::verifyMLDSA65(auth, hash, fromProfile.publicKey));
  EXPECT_TRUE(protocol::verifyMLDSA65(auth, hash, fromChain.publicKey,
                                      {.context = protocol::TALOXEN_PQ_ACCOUNT_DOMAIN}));
}

TEST(MlDsa65, LengthAndContextRules) {
  custody::MLDSA65KeyPair pair = custody::generateMLDSA65KeyPair(common::ByteView(kSeed));
  // Signed under the profile default context, so transaction verification below has to name that
  // context to accept it.
  std::string sig = custody::signMLDSA65(
      std::string_view("0x00"), std::string_view(pair.privateKey), {.deterministic = true});
  std::string pk = pair.publicKey;
  std::string_view sk = pair.privateKey;
  std::string msg = "0x00";

  // Profile helpers throw; transaction verification answers false.
  struct Case {
    // The call is stored and not run while the table is built, so that its exception is thrown
    // inside errorOf.
    std::function<void()> call;
    const char* message;
  };
  // Most lengths are one byte off the required size, on either side. The 256-character context is
  // one above the limit, and the context rows cover non-ASCII text in both helper sets. Custody
  // verification throws for malformed input too, instead of answering false.
  std::vector<Case> cases = {
      {[&] { custody::generateMLDSA65KeyPair(std::string_view(hexLength(31))); },
       "seed must be 32 bytes, got 31"},
      {[&] { protocol::generateMLDSA65KeyPair(common::ByteView(counting(33))); },
       "seed must be 32 bytes, got 33"},
      {[&] { custody::generateMLDSA65KeyPair(std::string_view("00")); }, "seed must start with 0x"},
      {[&] { custody::deriveMLDSA65PublicKey(std::string_view(hexLength(4031))); },
       "privateKey must be 4032 bytes, got 4031"},
      {[&] { custody::signMLDSA65(msg, std::string_view(hexLength(4033))); },
       "privateKey must be 4032 bytes, got 4033"},
      {[&] { protocol::signMLDSA65(msg, std::string_view(hexLength(32))); },
       "privateKey must be 4032 bytes, got 32"},
      {[&] { custody::signMLDSA65(std::string_view("0x0"), sk); },
       "message must have an even number of hex characters"},
      {[&] { custody::signMLDSA65(msg, sk, {.context = "Kontext-ä"}); },
       "ML-DSA context must be ASCII"},
      {[&] { protocol::signMLDSA65(msg, sk, {.context = "\x80"}); },
       "ML-DSA context must be ASCII"},
      {[&] { protocol::signMLDSA65(msg, sk, {.context = std::string(256, 'a')}); },
       "ML-DSA context must be at most 255 bytes"},
      {[&] { custody::verifyMLDSA65(std::string_view(hexLength(3308)), msg, pk); },
       "signature must be 3309 bytes, got 3308"},
      {[&] { custody::verifyMLDSA65(sig, msg, std::string_view(hexLength(1951))); },
       "publicKey must be 1952 bytes, got 1951"},
      {[&] { custody::verifyMLDSA65(std::string_view("zz"), msg, pk); },
       "signature must start with 0x"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.call), c.message);

  EXPECT_TRUE(protocol::verifyMLDSA65(sig, msg, pk, {.context = "TALOXEN_ACCOUNT_V1"}));
  // Malformed signatures, keys, messages and contexts give false here. A throw would escape and
  // fail the test.
  EXPECT_FALSE(protocol::verifyMLDSA65(std::string_view(hexLength(3308)), msg, pk));
  EXPECT_FALSE(protocol::verifyMLDSA65(sig, msg, std::string_view(hexLength(1951))));
  EXPECT_FALSE(protocol::verifyMLDSA65(std::string_view("0xzz"), msg, pk));
  EXPECT_FALSE(protocol::verifyMLDSA65(sig, std::string_view("0x0"), pk));
  EXPECT_FALSE(protocol::verifyMLDSA65(sig, msg, pk, {.context = "é"}));
  // A context of 255 characters passes the length rule, so the answer is a normal verdict: false,
  // because the signature was made under a different context.
  EXPECT_FALSE(
      custody::verifyMLDSA65(sig, msg, pk, {.context = std::string(255, 'a')}));  // longest allowed
}

// The expected keys and signatures are computed first on one thread. Four threads then repeat the
// work at the same time, each with its own seed and message, so bytes leaking from one thread into
// another would change a result.
TEST(MlDsa65, ConcurrentSigningKeepsInjectedBytesPerThread) {
  std::vector<crypto::MlDsa65KeyPair> pairs;
  std::vector<common::Bytes> expected;
  for (std::uint8_t i = 0; i < 4; ++i) {
    pairs.push_back(crypto::mlDsa65KeyPairFromSeed(counting(32, i * 40)));
    expected.push_back(
        crypto::mlDsa65Sign(pairs.back().secretKey, counting(32, i), common::asBytes("ctx"), true));
  }
  // Each thread writes only its own slot and the vector is not resized while they run, so no lock
  // is needed. The other vectors are only read by the threads.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop goes on changing t while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        crypto::MlDsa65KeyPair again = crypto::mlDsa65KeyPairFromSeed(counting(32, t * 40));
        common::Bytes sig =
            crypto::mlDsa65Sign(again.secretKey, counting(32, t), common::asBytes("ctx"), true);
        if (sig != expected[t] || again.publicKey != pairs[t].publicKey) ++mismatches[t];
      }
    });
  }
  // All threads must finish before the counts are read, and before the vectors they refer to go
  // out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// The AVX2/BMI2 build of the same sources must give the portable build's
// bytes: key pairs, deterministic signatures (many seeds, so the signing loop's
// rejections differ) and each other's verification verdicts.
TEST(MlDsa65, VectorBuildEqualsPortableBuild) {
  // Without permission to use the vector build there is nothing to compare, so the test is
  // skipped.
  if (!crypto::vectorCryptoAllowed()) {
    GTEST_SKIP() << "only the portable build runs in this process";
  }
  for (std::uint8_t i = 0; i < 12; ++i) {
    const common::Bytes seed = counting(32, static_cast<std::uint8_t>(17 * i));
    // Message lengths run from 0 to 121 bytes in steps of 11, so the empty message is covered in
    // the first round.
    const common::Bytes message = counting(i * 11u, i);
    // Every third round has an empty context and the others have 255 bytes, the two ends of the
    // allowed range.
    const common::Bytes context = counting(i % 3 == 0 ? 0 : 255, i);
    struct Result {
      crypto::MlDsa65KeyPair pair;
      common::Bytes signature;
    };
    // Makes the key pair and the signature on the chosen path. Signing must be deterministic here,
    // or the two builds' signatures would differ even when both are right.
    auto signOn = [&](bool portable) {
      return taloxen::testing::onCryptoPath(portable, [&] {
        crypto::MlDsa65KeyPair pair = crypto::mlDsa65KeyPairFromSeed(seed);
        common::Bytes signature = crypto::mlDsa65Sign(pair.secretKey, message, context, true);
        return Result{std::move(pair), std::move(signature)};
      });
    };
    const Result portable = signOn(true);
    const Result vector = signOn(false);
    EXPECT_EQ(vector.pair.publicKey, portable.pair.publicKey) << int(i);
    // A failure reports only the expression, not the secret key bytes.
    EXPECT_TRUE(vector.pair.secretKey == portable.pair.secretKey) << int(i);
    EXPECT_EQ(vector.signature, portable.signature) << int(i);
    // Each build accepts the other's signature and refuses a tampered one.
    common::Bytes tampered = portable.signature;
    // The flipped bit moves with the round, from byte 0 to byte 1100, so different places in the
    // signature are tried.
    tampered[i * 100u] ^= 0x04;
    for (bool portablePath : {true, false}) {
      taloxen::testing::onCryptoPath(portablePath, [&] {
        // The signature comes from the opposite build: the portable path checks the vector one,
        // and the vector path checks the portable one.
        EXPECT_TRUE(crypto::mlDsa65Verify(portable.pair.publicKey, message, context,
                                          (portablePath ? vector : portable).signature));
        EXPECT_FALSE(crypto::mlDsa65Verify(portable.pair.publicKey, message, context, tampered));
      });
    }
  }
}
