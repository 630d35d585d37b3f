/*
 * Checks THL-1, a stateful hash-based signature with two layers of 256-leaf trees, from its
 * constants up to whole signatures. Key generation builds the top tree, and signing adds the
 * bottom tree that the leaf index selects, so the tests compare intermediate values, finished
 * signatures and the number of trees built. Built trees sit in a cache shared by the whole
 * process, which is why the cache tests clear it first and measure differences in the build
 * counter. Signing reports bad input by throwing, whereas verification answers false. The last
 * test covers the record of used leaves, which stands apart from the signing calls.
 */
#include "core/protocol/thl1.h"

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/bytes.h"
#include "core/common/errors.h"
#include "core/crypto/keccak.h"
#include "core/crypto/keccak4x.h"
#include "tests/support/crypto_paths.h"

using namespace taloxen;
using namespace taloxen::protocol;

namespace {

// A decoding failure is recorded but does not stop the test, so the caller goes on with whatever
// bytes were produced.
common::Bytes unhex(std::string_view text) {
  common::Bytes out;
  EXPECT_TRUE(common::decodeHex(text, out)) << text;
  return out;
}

// Bytes count up from the given value, modulo 256, so seedHex(1) is 01 02 ... 20. Neighbouring
// start values give different seeds, which is how the tests get distinct keys cheaply.
std::string seedHex(std::uint8_t first) {
  common::Bytes seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(first + i);
  return common::toPrefixedHex(seed);
}

// The separator is chosen from the text built so far, so {3, 12, 0} becomes "3,12,0" with no
// leading comma. This matches the form of the digit strings in the known vectors.
std::string joinDigits(const std::vector<int>& digits) {
  std::string out;
  for (int d : digits) out += (out.empty() ? "" : ",") + std::to_string(d);
  return out;
}

// The error text a call throws, or "" when it does not throw.
std::string errorOf(const std::function<void()>& call) {
  // Only UserError is turned into text; another exception type escapes and fails the test. The
  // expected texts are all non-empty, so a call that wrongly succeeds returns "" and cannot match.
  try {
    call();
  } catch (const common::UserError& error) {
    return error.what();
  }
  return "";
}

}  // namespace

// Pins the sizes that keys and signatures depend on. A changed constant would make existing keys
// and signatures unreadable even if signing and verifying still agreed with each other.
TEST(THL1Parameters, MatchTheScheme) {
  EXPECT_EQ(THL1_N, 32u);
  EXPECT_EQ(THL1_W, 16u);
  EXPECT_EQ(THL1_LEN1, 64u);
  EXPECT_EQ(THL1_LEN2, 3u);
  EXPECT_EQ(THL1_LEN, THL1_LEN1 + THL1_LEN2);
  EXPECT_EQ(THL1_LAYERS, 2u);
  EXPECT_EQ(THL1_TREE_HEIGHT, 8u);
  EXPECT_EQ(THL1_HEIGHT, THL1_LAYERS * THL1_TREE_HEIGHT);
  EXPECT_EQ(THL1_CAPACITY, 65536u);
  EXPECT_EQ(THL1_SEED_BYTES, 32u);
  EXPECT_EQ(THL1_PUBLIC_KEY_BYTES, 64u);
  // Four bytes of leaf index, then for each layer 67 chain values and 8 path nodes of 32 bytes:
  // 2144 + 256 = 2400, and 4 + 2 * 2400 = 4804.
  EXPECT_EQ(THL1_SIGNATURE_BYTES, 4u + 2 * (67 * 32 + 8 * 32));
  EXPECT_EQ(THL1_SIGNATURE_BYTES, 4804u);
  EXPECT_EQ(TALOXEN_PQ_ALGORITHM_HASH_LADDER_1, 2u);
  // 256 x (67 secret elements + 67 x 15 chain steps + 17 compression blocks) + 255 nodes.
  EXPECT_EQ(thl1TreePermutationCount(), 279039u);
}

// Each of the 32 bytes gives two base-16 digits, and three checksum digits follow. The checksum is
// the sum of (15 - digit) over the 64 message digits, shifted left by 4 bits and read as the top
// three nibbles of 16 bits. For all-zero input it is 64 * 15 = 960 = 0x3c0, shifted 0x3c00, hence
// 3, 12, 0.
TEST(THL1Digits, NibblesHighFirstThenChecksum) {
  struct Case {
    common::Bytes value;
    std::vector<int> head;      // first digits
    std::vector<int> checksum;  // digits 64, 65, 66
  };
  // Only the first and last bytes are set, and their nibbles are unequal, so swapped nibbles or
  // reversed bytes would show up in the digits.
  common::Bytes mixed(32, 0);
  mixed[0] = 0xa5;
  mixed[31] = 0x0f;
  const Case cases[] = {
      {common::Bytes(32, 0x00), {0, 0, 0, 0}, {3, 12, 0}},
      {common::Bytes(32, 0xff), {15, 15, 15, 15}, {0, 0, 0}},
      // 960 - (10 + 5 + 15) = 930 = 0x3a2, shifted 0x3a20.
      {mixed, {10, 5, 0, 0}, {3, 10, 2}},
  };
  for (const Case& c : cases) {
    const auto digits = thl1Digits(c.value);
    for (std::size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(digits[i], c.head[i]) << i;
    EXPECT_EQ(std::vector<int>(digits.begin() + 64, digits.end()), c.checksum);
  }
  // The last byte 0x0f must end the message digits as 0 then 15, directly before the checksum at
  // index 64.
  EXPECT_EQ(thl1Digits(mixed)[62], 0);
  EXPECT_EQ(thl1Digits(mixed)[63], 15);
}

// Vectors computed with an independent implementation of the scheme on
// @noble/hashes' keccak_256 (JavaScript), not with this code.
TEST(THL1KnownVectors, MatchIndependentImplementation) {
  // The fields follow the signing path: digest d0 and its digits, the bottom leaf, the bottom root
  // r0, then the digits and leaf of the top layer. When a vector fails, the first mismatch shows
  // which stage went wrong. The leaf is a double because the signing calls take one, so fractions
  // and NaN can reach their range check.
  struct Vector {
    std::string seed;
    std::string message;
    double leaf;
    std::optional<std::string> context;
    const char* publicKey;
    const char* skSeed;
    const char* d0;
    const char* digits0;
    const char* leaf0;
    const char* r0;
    const char* digits1;
    const char* leaf1;
    const char* signatureKeccak;
  };
  // The three vectors cover leaf 257 (tree 1, key pair 1), the last leaf 65535 (tree 255, key pair
  // 255) and leaf 0, with an absent, an empty and a custom context. The last two share a seed, so
  // their public key and skSeed are equal while the digests differ. In each one digits1 starts
  // with the nibbles of r0: 0x6d33... gives 6,13,3,3, because the top layer signs the bottom root
  // itself.
  const Vector vectors[] = {
      {"0x" + std::string(64, '0'), "0x1234", 257, std::nullopt,
       "0xec60d28803a8bf0a40d58e8e21f17d75a9d613c0e8e66f418587c652381d9c30"
       "0f446850b17f3d85adab2a8ee4e2f941eae12cb66dc90b9df1075c6f4f7f2f4e",
       "0x29c7c456fd1d6cb89e117825c8993d4c5e9c634baa3a6c1de0559251b4b41598",
       "0x2aa3899bf0d150b4a058346e52becf3844023d853c883591c282abdd547bc6a0",
       "2,10,10,3,8,9,9,11,15,0,13,1,5,0,11,4,10,0,5,8,3,4,6,14,5,2,11,14,12,15,3,8,4,4,0,2,3,"
       "13,8,5,3,12,8,8,3,5,9,1,12,2,8,2,10,11,13,13,5,4,7,11,12,6,10,0,2,0,3",
       "0xe8101422fb9c4cfd5ecfe285e54c0250d1871bfa840fb464ace66c88433bf15f",
       "0x6d332c4146c5cc7c9d8cbffb84d21dddaa24357093c4df0dc952912307851c26",
       "6,13,3,3,2,12,4,1,4,6,12,5,12,12,7,12,9,13,8,12,11,15,15,11,8,4,13,2,1,13,13,13,10,10,"
       "2,4,3,5,7,0,9,3,12,4,13,15,0,13,12,9,5,2,9,1,2,3,0,7,8,5,1,12,2,6,1,14,11",
       "0x616021135a470aa5aae4a6aebda2ed48f6dcb2217b1954842ad2c31d3ce563ae",
       "0x5dd2d937823b0f3b59cfa2a53fea14c791525feab2a3272b82cfe96a9ae1afdf"},
      {seedHex(1), "0x", 65535, std::string(),
       "0x70aa710002d42fb06ccc84787ec0f16e1aef18fd99f00e9a45541f3baea3b603"
       "f07a29e7646976b0118a6df6e6e93e8fba941574103fd27517a1de6d9fbb0eea",
       "0x87f44e6a2a49ae7542a010605c5b903feb6f92d2da84868725e1c1d503cd740b",
       "0xa75ec05ee90bb07fdf0724fbcb32bc8776771b265a26ad820f578416eed7ee81",
       "10,7,5,14,12,0,5,14,14,9,0,11,11,0,7,15,13,15,0,7,2,4,15,11,12,11,3,2,11,12,8,7,7,6,7,"
       "7,1,11,2,6,5,10,2,6,10,13,8,2,0,15,5,7,8,4,1,6,14,14,13,7,14,14,8,1,1,12,11",
       "0x82898dfb12da8fc92bc9cc5cea021282e756e5eb280317643753c05b1caa6090",
       "0x504449216af77b9eb66b228f3dc15d36409dc61d815ff992a9053ff7c56f1ca0",
       "5,0,4,4,4,9,2,1,6,10,15,7,7,11,9,14,11,6,6,11,2,2,8,15,3,13,12,1,5,13,3,6,4,0,9,13,12,"
       "6,1,13,8,1,5,15,15,9,9,2,10,9,0,5,3,15,15,7,12,5,6,15,1,12,10,0,1,14,8",
       "0x5efd10e6921168b68f8669c455061ac562e2deefa00decdf68437cd5dada13e3",
       "0x56b5d4261f8b931084d07d044e0889ba3f88654742cc44a488190623927c317a"},
      {seedHex(1), "0xdeadbeef", 0, std::string("taloxen test context"),
       "0x70aa710002d42fb06ccc84787ec0f16e1aef18fd99f00e9a45541f3baea3b603"
       "f07a29e7646976b0118a6df6e6e93e8fba941574103fd27517a1de6d9fbb0eea",
       "0x87f44e6a2a49ae7542a010605c5b903feb6f92d2da84868725e1c1d503cd740b",
       "0x127a4660493399cf7cb67ee7278d2207902e18eb63148d80202bbf3d1778ca22",
       "1,2,7,10,4,6,6,0,4,9,3,3,9,9,12,15,7,12,11,6,7,14,14,7,2,7,8,13,2,2,0,7,9,0,2,14,1,8,14,"
       "11,6,3,1,4,8,13,8,0,2,0,2,11,11,15,3,13,1,7,7,8,12,10,2,2,2,1,5",
       "0x35d978bf61234da892be316f833f7edbf0fd9c0b3ebb5dcd402b31c03948b7ee",
       "0xde16427b7d36e2857be8488e8150a9e5d4d584914de5442173a729b4f557132b",
       "13,14,1,6,4,2,7,11,7,13,3,6,14,2,8,5,7,11,14,8,4,8,8,14,8,1,5,0,10,9,14,5,13,4,13,5,8,4,"
       "9,1,4,13,14,5,4,4,2,1,7,3,10,7,2,9,11,4,15,5,5,7,1,3,2,11,2,0,0",
       "0x828b07a9fcdb251cc43d52782db5823c48eb739309516503297635b13e95ea05",
       "0x19c4b8f85e92b3f4ea3192ef5f4d7afb5f114959ad4f138d65b75defbc525836"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.seed + " leaf " + std::to_string(v.leaf));
    const THL1Options options{v.context};
    const THL1KeyPair pair = generateTHL1KeyPair(v.seed);
    EXPECT_EQ(pair.publicKey, v.publicKey);
    EXPECT_EQ(std::string(pair.seed.begin(), pair.seed.end()), v.seed);

    const THL1Trace trace = thl1Trace(v.message, v.seed, v.leaf, options);
    EXPECT_EQ(std::string(trace.skSeed.begin(), trace.skSeed.end()), v.skSeed);
    // The public key is pkSeed followed by the root of the top tree. Dropping two characters
    // removes the root's own 0x prefix before joining.
    EXPECT_EQ(trace.pkSeed + trace.root.substr(2), v.publicKey);
    EXPECT_EQ(trace.d0, v.d0);
    EXPECT_EQ(joinDigits(trace.digits0), v.digits0);
    EXPECT_EQ(trace.leaf0, v.leaf0);
    EXPECT_EQ(trace.r0, v.r0);
    EXPECT_EQ(joinDigits(trace.digits1), v.digits1);
    EXPECT_EQ(trace.leaf1, v.leaf1);

    const std::string signature = signTHL1(v.message, v.seed, v.leaf, options);
    // Hashing the decoded signature compares all 4804 bytes without storing 9608 hex digits for
    // each vector.
    EXPECT_EQ(common::toPrefixedHex(crypto::keccak256(unhex(signature))), v.signatureKeccak);
    EXPECT_TRUE(verifyTHL1(signature, v.message, v.publicKey, options));
  }
}

TEST(THL1SignVerify, RoundTripsAcrossLeavesContextsAndInputForms) {
  const std::string seed = seedHex(0x40);
  const common::Bytes seedBytes = unhex(seed);
  const std::string publicKey = generateTHL1KeyPair(seed).publicKey;
  struct Case {
    double leaf;
    std::string message;
    std::optional<std::string> context;
  };
  // Leaves 255 and 256 lie on either side of a bottom tree boundary, and 65535 is the highest
  // index. The messages include an empty one and upper-case hex, and the last context has the full
  // 255 bytes allowed.
  const Case cases[] = {
      {0, "0x" + std::string(64, 'a'), std::nullopt},
      {1, "0x", std::nullopt},
      {255, "0xABCDEF", std::string("TALOXEN_PQ_TX_V1")},
      {256, "0x00", std::string("")},  // key pair 0 of bottom tree 1, signed by top key pair 1
      {65535, "0x01020304", std::string(255, '~')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    const THL1Options options{c.context};
    const std::string signature = signTHL1(c.message, seed, c.leaf, options);
    // This has to stop the test on failure, since the lines below read the first four bytes of the
    // decoded signature.
    ASSERT_EQ(signature.size(), 2 + 2 * THL1_SIGNATURE_BYTES);
    const common::Bytes raw = unhex(signature);
    const auto leaf = static_cast<std::uint32_t>(c.leaf);
    // The index is stored big-endian in four bytes. Valid leaves are below 65536, so the first two
    // are zero: leaf 256 is 00 00 01 00.
    EXPECT_EQ(common::Bytes(raw.begin(), raw.begin() + 4),
              (common::Bytes{0, 0, static_cast<std::uint8_t>(leaf >> 8),
                             static_cast<std::uint8_t>(leaf)}));
    // Bytes and hex inputs are interchangeable.
    const common::Bytes message = unhex(c.message);
    // Byte and hex forms must lead to the same signature, so neither the 0x prefix nor the letter
    // case of the text may reach the hash.
    EXPECT_EQ(signTHL1(message, seedBytes, c.leaf, options), signature);
    EXPECT_TRUE(verifyTHL1(signature, c.message, publicKey, options));
    EXPECT_TRUE(verifyTHL1(raw, message, unhex(publicKey), options));
    // The same seed, leaf, context and message always give the same signature.
    EXPECT_EQ(signTHL1(c.message, seed, c.leaf, options), signature);
  }
  // An absent context is the transaction context; the empty context is not.
  const std::string defaultSigned = signTHL1("0x99", seed, 7);
  // Passing the default context explicitly must reproduce the signature byte for byte; the check
  // after it shows that an empty string is a separate context and not a way to ask for the
  // default.
  EXPECT_EQ(signTHL1("0x99", seed, 7, {std::string("TALOXEN_PQ_TX_V1")}), defaultSigned);
  EXPECT_FALSE(verifyTHL1(defaultSigned, "0x99", publicKey, {std::string("")}));
}

// Fixes both the wording and the order of the checks: leaf index first, then message and context,
// then seed. Rows with two faults at once prove the order, since only the earlier fault may be
// reported.
TEST(THL1Errors, SigningAndKeyGenerationReportTheirMessages) {
  const std::string seed = seedHex(0x70);
  struct Case {
    std::string message;
    std::string seed;
    double leaf;
    std::optional<std::string> context;
    std::string expected;
  };
  // The offending number is appended in JavaScript style: 65536 without decimals, NaN, Infinity
  // and 1e+21. A row like 4294967296.5 also shows that the value is reported whole, not after
  // narrowing to 32 bits.
  const std::string leafMessage = "THL-1 leaf index must be an integer in [0, 65536), got ";
  const Case cases[] = {
      {"0x00", seed, 65536, std::nullopt, leafMessage + "65536"},
      {"0x00", seed, -1, std::nullopt, leafMessage + "-1"},
      {"0x00", seed, 1.5, std::nullopt, leafMessage + "1.5"},
      {"0x00", seed, std::nan(""), std::nullopt, leafMessage + "NaN"},
      {"0x00", seed, INFINITY, std::nullopt, leafMessage + "Infinity"},
      {"0x00", seed, 1e21, std::nullopt, leafMessage + "1e+21"},
      {"0x00", seed, 4294967296.5, std::nullopt, leafMessage + "4294967296.5"},
      // The leaf index is checked before anything is decoded.
      {"zz", "", 70000, std::nullopt, leafMessage + "70000"},
      {"1234", seed, 0, std::nullopt, "message must start with 0x"},
      {"0X12", seed, 0, std::nullopt, "message must start with 0x"},
      {"0x123", seed, 0, std::nullopt, "message must have an even number of hex characters"},
      {"0x12zz", seed, 0, std::nullopt, "message contains non-hex characters"},
      {"0x00", seed, 0, std::string("caf\xc3\xa9"), "THL-1 context must be ASCII"},
      {"0x00", seed, 0, std::string(256, 'a'), "THL-1 context must be at most 255 bytes"},
      // Message and context are read before the seed.
      {"0x1", "nope", 0, std::nullopt, "message must have an even number of hex characters"},
      {"0x00", "nope", 0, std::string(300, 'a'), "THL-1 context must be at most 255 bytes"},
      {"0x00", seed.substr(2), 0, std::nullopt, "seed must start with 0x"},
      {"0x00", seed + "0", 0, std::nullopt, "seed must have an even number of hex characters"},
      {"0x00", "0x" + std::string(64, 'g'), 0, std::nullopt, "seed contains non-hex characters"},
      {"0x00", seed.substr(0, 64), 0, std::nullopt, "THL-1 seed must be 32 bytes, got 31"},
      {"0x00", "0x", 0, std::nullopt, "THL-1 seed must be 32 bytes, got 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Signing and tracing must refuse the same input with the same text, so a change to the checks
    // of one has to hold for the other.
    EXPECT_EQ(errorOf([&] { signTHL1(c.message, c.seed, c.leaf, {c.context}); }), c.expected);
    EXPECT_EQ(errorOf([&] { thl1Trace(c.message, c.seed, c.leaf, {c.context}); }), c.expected);
  }

  struct KeyCase {
    THL1Input seed;
    std::string expected;
  };
  // One byte over the required 32. Raw bytes have no hex form to check, so this input reaches the
  // length check directly.
  const common::Bytes shortSeed(33, 1);
  const KeyCase keyCases[] = {
      {std::string_view("abcd"), "seed must start with 0x"},
      {std::string_view("0xabc"), "seed must have an even number of hex characters"},
      {std::string_view("0x+1"), "seed contains non-hex characters"},
      {std::string_view("0x0102"), "THL-1 seed must be 32 bytes, got 2"},
      {common::ByteView(shortSeed), "THL-1 seed must be 32 bytes, got 33"},
  };
  for (const KeyCase& c : keyCases) {
    EXPECT_EQ(errorOf([&] { generateTHL1KeyPair(c.seed); }), c.expected);
  }
}

// Starts from one valid signature and changes a single input per case. Verification must return
// false even for text that cannot be decoded; a UserError thrown here would escape and fail the
// test.
TEST(THL1Verify, FalseForTamperedOrMalformedInput) {
  const std::string seed = seedHex(0x90);
  const std::string otherSeed = seedHex(0x91);
  const std::string message = "0x" + std::string(64, '5');
  // 513 = 2 * 256 + 1. A key pair in the middle of the range leaves room to move to a neighbouring
  // leaf and a neighbouring tree while staying valid as an index.
  const std::uint32_t leaf = 513;  // bottom tree 2, key pair 1
  const std::string publicKey = generateTHL1KeyPair(seed).publicKey;
  const common::Bytes signature = unhex(signTHL1(message, seed, leaf));
  // Without this baseline the cases below could pass for the wrong reason, for example if
  // verification rejected everything.
  ASSERT_TRUE(verifyTHL1(signature, message, publicKey));

  auto flipped = [&](std::size_t offset) {
    common::Bytes copy = signature;
    copy[offset] ^= 0x01;
    return copy;
  };
  // Overwrites only the big-endian index and keeps the rest of the signature. For 65536 the bytes
  // become 00 01 00 00, one past the last leaf.
  auto withLeaf = [&](std::uint32_t value) {
    common::Bytes copy = signature;
    for (int i = 0; i < 4; ++i) copy[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    return copy;
  };
  common::Bytes longer = signature;
  longer.push_back(0);
  const common::Bytes shorter(signature.begin(), signature.end() - 1);
  const std::string signatureHex = common::toPrefixedHex(signature);
  const common::Bytes keyBytes = unhex(publicKey);
  common::Bytes wrongRoot = keyBytes;
  // Byte 63 is the last byte of the root half, so pkSeed stays correct and only the final root
  // comparison can reject the key.
  wrongRoot[63] ^= 0x80;

  struct Case {
    const char* name;
    common::Bytes signature;
    std::string message;
    std::string publicKey;
    std::optional<std::string> context;
  };
  // The offsets follow the layout: S0 starts at 4, P0 at 2148, S1 at 2404 and P1 at 4548, ending
  // at 4803. One flipped bit in each of the four parts shows that none of them is ignored. Of the
  // index changes, 513 ^ 1 = 512 keeps the tree, while 513 + 256 = 769 moves to tree 3.
  const Case cases[] = {
      {"one-time signature S0", flipped(4 + 100), message, publicKey, std::nullopt},
      {"bottom path P0", flipped(2148 + 31), message, publicKey, std::nullopt},
      {"one-time signature S1", flipped(2404), message, publicKey, std::nullopt},
      {"top path P1", flipped(4803), message, publicKey, std::nullopt},
      {"another leaf in the same tree", withLeaf(leaf ^ 1), message, publicKey, std::nullopt},
      {"another bottom tree", withLeaf(leaf + 256), message, publicKey, std::nullopt},
      {"leaf 65536", withLeaf(65536), message, publicKey, std::nullopt},
      {"leaf 2^32 - 1", withLeaf(0xffffffff), message, publicKey, std::nullopt},
      {"4803 bytes", shorter, message, publicKey, std::nullopt},
      {"4805 bytes", longer, message, publicKey, std::nullopt},
      {"other message", signature, "0x" + std::string(64, '6'), publicKey, std::nullopt},
      {"message with a byte more", signature, message + "00", publicKey, std::nullopt},
      {"other context", signature, message, publicKey, std::string("TALOXEN_ACCOUNT_V1")},
      {"other public key", signature, message, generateTHL1KeyPair(otherSeed).publicKey,
       std::nullopt},
      {"other root", signature, message, common::toPrefixedHex(wrongRoot), std::nullopt},
      {"63-byte public key", signature, message, publicKey.substr(0, publicKey.size() - 2),
       std::nullopt},
      {"public key without 0x", signature, message, publicKey.substr(2), std::nullopt},
      {"non-hex public key", signature, message,
       publicKey.substr(0, 10) + "zz" + publicKey.substr(12), std::nullopt},
      {"message without 0x", signature, message.substr(2), publicKey, std::nullopt},
      {"odd message", signature, message + "0", publicKey, std::nullopt},
      {"non-ASCII context", signature, message, publicKey, std::string("\xff")},
      {"context of 256 bytes", signature, message, publicKey, std::string(256, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(verifyTHL1(c.signature, c.message, c.publicKey, {c.context})) << c.name;
  }
  // Malformed signature text.
  for (const std::string& text :
       {signatureHex.substr(2), signatureHex + "0", "0x" + std::string(9608, 'q'), std::string()}) {
    // The text forms lack the prefix, have an odd digit count, hold 9608 characters of the right
    // length that are not hex, or are empty.
    EXPECT_FALSE(verifyTHL1(text, message, publicKey));
  }
  // Upper-case hex digits are still hex.
  std::string upper = publicKey;
  // Starts after the prefix, because "0X" is not accepted in place of "0x".
  for (std::size_t i = 2; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_TRUE(verifyTHL1(signatureHex, message, upper));
}

// Generates nine keys, each adding one top tree, so the ninth pushes out the first. The cache
// drops trees by age of insertion, not by last use.
TEST(THL1TreeCache, KeepsEightTreesFirstInFirstOut) {
  clearTHL1TreeCache();
  std::vector<std::string> pkSeeds;
  for (std::uint8_t i = 0; i < 9; ++i) {
    const std::string publicKey =
        generateTHL1KeyPair(seedHex(static_cast<std::uint8_t>(0xa0 + i))).publicKey;
    // 66 characters are "0x" plus 64 digits, the pkSeed half of the public key. Together with
    // layer and tree index it identifies a cached tree; the top tree is layer 1, tree 0.
    pkSeeds.push_back(publicKey.substr(0, 66));
    if (i == 7) {
      // Full; using the oldest tree again does not refresh its place.
      const std::uint64_t builds = thl1TreeBuildCount();
      // This repeated use is what tells the two policies apart: were order updated on use, the
      // second seed's tree would be dropped next instead of this one.
      generateTHL1KeyPair(seedHex(0xa0));
      EXPECT_EQ(thl1TreeBuildCount(), builds);
      EXPECT_EQ(thl1TreeCacheSize(), THL1_TREE_CACHE_CAPACITY);
    }
  }
  EXPECT_EQ(thl1TreeCacheSize(), 8u);
  EXPECT_FALSE(isTHL1TreeCached(unhex(pkSeeds[0]), 1, 0));
  for (std::size_t i = 1; i < 9; ++i) EXPECT_TRUE(isTHL1TreeCached(unhex(pkSeeds[i]), 1, 0)) << i;
  EXPECT_FALSE(isTHL1TreeCached(unhex(pkSeeds[1]), 0, 0));  // layer and tree are part of the key

  clearTHL1TreeCache();
  EXPECT_EQ(thl1TreeCacheSize(), 0u);
  for (const std::string& pkSeed : pkSeeds) EXPECT_FALSE(isTHL1TreeCached(unhex(pkSeed), 1, 0));
}

// The bottom tree is leaf / 256, so leaves 0, 1 and 255 share tree 0, and 256 and 300 share tree
// 1. Returning to leaf 0 costs nothing, because three trees fit well within the cache.
TEST(THL1TreeCache, SigningBuildsOnlyMissingTrees) {
  clearTHL1TreeCache();
  const std::string seed = seedHex(0xc0);
  const std::string pkSeed = generateTHL1KeyPair(seed).publicKey.substr(0, 66);
  struct Step {
    double leaf;
    std::uint64_t newTrees;
  };
  // Key generation left the top tree; each new bottom tree costs one build.
  const Step steps[] = {{0, 1}, {1, 0}, {255, 0}, {256, 1}, {300, 0}, {0, 0}};
  for (const Step& step : steps) {
    // The counter runs on across clears and other tests, so only the difference over one call
    // means anything.
    const std::uint64_t before = thl1TreeBuildCount();
    signTHL1("0x01", seed, step.leaf);
    EXPECT_EQ(thl1TreeBuildCount() - before, step.newTrees) << step.leaf;
  }
  EXPECT_TRUE(isTHL1TreeCached(unhex(pkSeed), 0, 1));
  EXPECT_EQ(thl1TreeCacheSize(), 3u);

  // After a clear (the wallet locks), signing rebuilds the top and bottom trees.
  clearTHL1TreeCache();
  const std::uint64_t before = thl1TreeBuildCount();
  signTHL1("0x01", seed, 1);
  EXPECT_EQ(thl1TreeBuildCount() - before, 2u);
}

// The thread count may change only how fast a tree is built. Otherwise the same seed would give
// different keys or signatures on different machines.
TEST(THL1Tree, ParallelBuildEqualsSequentialBuild) {
  const common::Bytes skSeed = unhex(seedHex(0x11));
  const common::Bytes pkSeed = unhex(seedHex(0x22));
  const auto sequential = buildTHL1Tree(skSeed, pkSeed, 0, 3, 1);
  // A tree is 256 leaves plus 255 inner nodes, with the root as the last element.
  ASSERT_EQ(sequential.size(), 511u);
  // 256 is not a multiple of 3, so that count covers an uneven division, and 0 must be accepted as
  // a thread count too.
  for (unsigned threads : {2u, 3u, 8u, 0u}) {
    EXPECT_EQ(buildTHL1Tree(skSeed, pkSeed, 0, 3, threads), sequential) << threads;
  }
  // Layer and tree index are bound into every hash.
  EXPECT_NE(buildTHL1Tree(skSeed, pkSeed, 0, 4, 2).back(), sequential.back());
  EXPECT_NE(buildTHL1Tree(skSeed, pkSeed, 1, 3, 2).back(), sequential.back());
}

// Leaves four at a time on the vector permutation must give the same tree as
// the scalar builder, for any thread count and both layers.
TEST(THL1Tree, VectorBuildEqualsPortableBuild) {
  // Without the vector path both builds would run the same code and the comparison would prove
  // nothing.
  if (!crypto::keccakVectorPathActive()) {
    GTEST_SKIP() << "only the portable Keccak path runs in this process";
  }
  const common::Bytes skSeed = unhex(seedHex(0x31));
  const common::Bytes pkSeed = unhex(seedHex(0x42));
  for (auto [layer, tree, threads] : {std::tuple{0u, 9u, 1u}, {1u, 200u, 2u}, {0u, 0u, 3u}}) {
    // The init captures copy the structured bindings into the lambda, since C++17 does not allow
    // capturing them by name.
    auto build = [&, layer = layer, tree = tree, threads = threads](bool portable) {
      return taloxen::testing::onCryptoPath(portable, [&] {
        // Confirms that the requested path is really in force during the build, so the two results
        // come from different code.
        EXPECT_EQ(crypto::keccakVectorPathActive(), !portable);
        return buildTHL1Tree(skSeed, pkSeed, layer, tree, threads);
      });
    };
    EXPECT_EQ(build(false), build(true)) << layer << "/" << tree << " on " << threads << " threads";
  }
}

// Signatures must not depend on whether a tree came from the cache, was built by another thread or
// was cleared meanwhile. The leaves fall in trees 0, 1 and 3, with repeats, so several threads
// want the same tree at once.
TEST(THL1TreeCache, ConcurrentSignersAgreeWithSequentialSigning) {
  const std::string seed = seedHex(0xd0);
  const std::string publicKey = generateTHL1KeyPair(seed).publicKey;
  const double leaves[] = {5, 260, 5, 777, 260, 6};
  std::vector<std::string> expected;
  for (double leaf : leaves) expected.push_back(signTHL1("0xfeed", seed, leaf));

  // The sequential run left the trees in the cache; clearing makes the threads start by building
  // them.
  clearTHL1TreeCache();
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> got(std::size(leaves));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(leaves); ++i) {
    // The index is copied because the loop changes it while threads run. The other captures are
    // references and stay valid until the joins below.
    threads.emplace_back([&, i] {
      got[i] = signTHL1("0xfeed", seed, leaves[i]);
      if (i % 2 == 0) clearTHL1TreeCache();  // a lock racing the signers
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(got, expected);
  // Only an upper bound can be checked, as the number of trees left depends on how the clears fell
  // between the signers.
  EXPECT_LE(thl1TreeCacheSize(), THL1_TREE_CACHE_CAPACITY);
  EXPECT_TRUE(verifyTHL1(got[3], "0xfeed", publicKey));
}

// The used-leaf record is read back from stored profiles: its text form
// round-trips, and text that is not one tree's 32 bytes adds nothing.
TEST(THL1UsedLeaves, MarksRoundTripAndMalformedTextAddsNothing) {
  taloxen::protocol::THL1UsedLeaves used;
  EXPECT_FALSE(used.highest());
  // The last two values are out of range and must be ignored, not wrapped. Taken modulo 65536,
  // 70000 would become 4464 and add an entry for tree 17, which the size check below would catch.
  for (std::uint32_t leaf : {0u, 7u, 8u, 255u, 256u, 40000u, 65535u, 65536u, 70000u}) {
    used.mark(leaf);
  }
  for (std::uint32_t leaf : {0u, 7u, 8u, 255u, 256u, 40000u, 65535u}) {
    EXPECT_TRUE(used.isUsed(leaf)) << leaf;
  }
  // Neighbours of marked leaves must stay free, since a misplaced bit would mark the wrong leaf as
  // spent.
  for (std::uint32_t leaf : {1u, 9u, 254u, 257u, 39999u, 65534u, 65536u}) {
    EXPECT_FALSE(used.isUsed(leaf)) << leaf;
  }
  EXPECT_EQ(used.highest(), 65535u);
  auto text = used.toText();
  ASSERT_EQ(text.size(), 4u);  // trees 0, 1, 156 and 255
  EXPECT_EQ(text[0].first, "0");
  // Bits run from the lowest upward within each byte: leaves 0 and 7 give 0x81, leaf 8 gives 0x01
  // in the next byte, and leaf 255 gives 0x80 in byte 31.
  EXPECT_EQ(text[0].second,
            "0x81010000000000000000000000000000000000000000000000000000000000"
            "80");
  taloxen::protocol::THL1UsedLeaves copy;
  for (const auto& [tree, bits] : text) EXPECT_TRUE(copy.addText(tree, bits));
  EXPECT_EQ(copy.toText(), text);

  const std::string ones = "0x" + std::string(64, 'f');
  struct Case {
    // The tree must be a plain decimal number from 0 to 255 with nothing after it, and the bits
    // need the prefix and exactly 64 hex digits. The final row has 31 good bytes before the bad
    // pair, so a partly decoded value must not be kept.
    std::string tree, bits;
  } malformed[] = {
      {"256", ones},
      {"-1", ones},
      {"", ones},
      {"1x", ones},
      {"01 ", ones},
      {"3", ones.substr(2)},
      {"3", ones + "ff"},
      {"3", "0x" + std::string(63, 'f')},
      {"3", "0x" + std::string(62, 'f') + "zz"},
  };
  for (const auto& c : malformed) {
    // A fresh record for each row, so the emptiness check below speaks for that row alone.
    taloxen::protocol::THL1UsedLeaves none;
    EXPECT_FALSE(none.addText(c.tree, c.bits)) << c.tree << " " << c.bits;
    EXPECT_TRUE(none.empty());
  }
}
