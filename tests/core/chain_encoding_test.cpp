// Addresses, hex, quantities, UTF-8 and the shared argument rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/common/errors.h"
#include "core/protocol/addresses.h"
#include "core/protocol/encoding.h"

namespace taloxen::protocol {
namespace {

// Returns the text of the UserError that f throws. Unrelated exception types pass through and fail
// the test, and a call that throws nothing yields a marker that matches no expected message.
template <typename F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const common::UserError& e) {
    return e.what();
  }
  return "<no error>";
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Checksum forms published with EIP-55.
const char* const kChecksummed[] = {
    "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
    "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
    "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
    "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
};

TEST(Addresses, ChecksumValidationAndNormalisation) {
  for (const char* address : kChecksummed) {
    EXPECT_TRUE(isValidEvmAddress(address)) << address;
    // All-lowercase text carries no checksum and is accepted as it is; normalising then restores
    // the checksummed form. Mixed case has to match the checksum, which is why changing the case
    // of one letter below is refused.
    EXPECT_TRUE(isValidEvmAddress(lower(address))) << address;
    EXPECT_EQ(normalizeEvmAddress(lower(address)), address);
  }
  std::string flipped = kChecksummed[0];
  flipped[3] = 'A';  // "0x5a..." -> "0x5A..."
  EXPECT_FALSE(isValidEvmAddress(flipped));
  EXPECT_FALSE(isValidEvmAddress("0X5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
  EXPECT_FALSE(isValidEvmAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beae"));
  EXPECT_FALSE(isValidEvmAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaedd"));
  EXPECT_FALSE(isValidEvmAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaeg"));
  EXPECT_EQ(errorOf([&] { normalizeEvmAddress(flipped); }), "Expected a valid 0x EVM address.");
}

TEST(Addresses, FormatAndCompare) {
  // The address is checksummed before it is cut. By default 6 leading characters, 0x included, and
  // 4 trailing ones remain; the next call asks for 10 and 6.
  EXPECT_EQ(formatAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"), "0x5aAe...eAed");
  EXPECT_EQ(formatAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", 10, 6),
            "0x5aAeb605...1BeAed");
  EXPECT_EQ(formatAddress("not an address"), "not an address");
  EXPECT_TRUE(sameAddress(std::string(kChecksummed[0]), lower(kChecksummed[0])));
  EXPECT_FALSE(sameAddress(std::string(kChecksummed[0]), std::string(kChecksummed[1])));
  // Two missing or two empty addresses do not count as the same, so one unset account does not
  // match another.
  EXPECT_FALSE(sameAddress(std::nullopt, std::nullopt));
  EXPECT_FALSE(sameAddress(std::string(), std::string()));
}

TEST(Encoding, HexHelpers) {
  EXPECT_EQ(bytesToHex(common::Bytes{0x00, 0xab, 0xff}), "0x00abff");
  EXPECT_EQ(hexToBytes("0xABcd"), (common::Bytes{0xab, 0xcd}));
  EXPECT_EQ(hexToBytes("0XABcd"), (common::Bytes{0xab, 0xcd}));
  EXPECT_EQ(hexToBytes("abcd"), (common::Bytes{0xab, 0xcd}));
  EXPECT_TRUE(hexToBytes("0x").empty());
  for (const char* bad : {"0xabc", "0xzz", "0x 1", "xyz"}) {
    EXPECT_EQ(errorOf([&] { hexToBytes(bad); }), "Invalid hex payload.") << bad;
  }
  // isHex is looser than hexToBytes on length, since an odd digit count passes, and stricter on
  // the prefix, since 0X and bare digits fail.
  EXPECT_TRUE(isHex("0x"));
  EXPECT_TRUE(isHex("0xabc"));
  EXPECT_FALSE(isHex("0Xab"));
  EXPECT_FALSE(isHex("ab"));
  EXPECT_EQ(keccak256("0x"), "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(Encoding, QuantityToBigInt) {
  EXPECT_EQ(quantityToBigInt(std::string(" 0x1f ")), 31);
  EXPECT_EQ(quantityToBigInt(2.9), 2);
  EXPECT_EQ(quantityToBigInt(std::monostate{}), 0);
  // Missing and empty input both mean zero, but a string of one space is refused below.
  EXPECT_EQ(quantityToBigInt(std::string()), 0);
  EXPECT_EQ(quantityToBigInt(BigInt(-5)), -5);  // integer values pass as they are
  EXPECT_EQ(quantityToBigInt(std::string("000123")), 123);
  EXPECT_EQ(quantityToBigInt(1e21), BigInt("1000000000000000000000"));
  EXPECT_EQ(quantityToBigInt(std::string("0x" + std::string(64, 'f'))), (BigInt(1) << 256) - 1);
  // The sign rule depends on the type: -1.0 and the text -1 are refused, while BigInt(-5) above
  // passes through.
  for (const QuantityInput& bad : std::initializer_list<QuantityInput>{
           -1.0, std::string("1.5"), std::string("-1"), std::string("0x"), std::string("0X1f"),
           std::string("1e3"), std::string(" "), std::numeric_limits<double>::quiet_NaN(),
           std::numeric_limits<double>::infinity(), OtherValue{"true"}}) {
    EXPECT_EQ(errorOf([&] { quantityToBigInt(bad); }), "Invalid quantity.");
  }
  EXPECT_EQ(toQuantityHex(BigInt(0)), "0x0");
  EXPECT_EQ(toQuantityHex(BigInt(255)), "0xff");
  EXPECT_EQ(toQuantityHex(QuantityInput(std::string("4096"))), "0x1000");
}

// Encoding joins a surrogate pair that arrives as two 3-byte sequences: ed a0 bd is U+D83D and ed
// b8 80 is U+DE00, and 0x10000 + (0x3d << 10) + 0x200 gives U+1F600. A lone surrogate becomes
// U+FFFD, which is ef bf bd.
TEST(Encoding, Utf8) {
  EXPECT_EQ(stringToHex("hi"), "0x6869");
  EXPECT_EQ(stringToHex("\xf0\x9f\x98\x80"), "0xf09f9880");  // U+1F600
  // The same character arriving as a surrogate pair becomes one 4-byte form.
  EXPECT_EQ(stringToHex("\xed\xa0\xbd\xed\xb8\x80"), "0xf09f9880");
  // The literal is split because a hex escape takes in every hex digit that follows, so the letter
  // b would otherwise become part of the escape before it.
  EXPECT_EQ(stringToHex("a\xed\xa0\xbd"
                        "b"),
            "0x61efbfbd62");  // lone surrogate
  EXPECT_THROW(stringToHex("\xff"), common::UserError);

  auto decode = [](std::initializer_list<std::uint8_t> bytes) {
    common::Bytes data(bytes);
    return decodeUtf8(data);
  };
  EXPECT_EQ(decode({0x68, 0x69}), "hi");
  EXPECT_EQ(decode({0xef, 0xbb, 0xbf, 0x41}), "A");  // byte-order mark dropped
  EXPECT_EQ(decode({0xf0, 0x9f, 0x98, 0x80}), "\xf0\x9f\x98\x80");
  // Decoding is strict where encoding repairs surrogates: one bad sequence makes the whole result
  // nullopt. The overlong pair c0 af would carry the value 0x2f, a slash that a plain byte search
  // for one would miss.
  for (auto bad : std::initializer_list<std::initializer_list<std::uint8_t>>{
           {0xc0, 0xaf},              // overlong "/"
           {0xed, 0xa0, 0x80},        // surrogate
           {0xf4, 0x90, 0x80, 0x80},  // above U+10FFFF
           {0xe2, 0x82},              // truncated
           {0x80},                    // stray continuation
           {0xff}}) {
    EXPECT_EQ(decode(bad), std::nullopt);
  }
}

TEST(Encoding, JsNumberFormatting) {
  EXPECT_EQ(jsNumberToString(0.1), "0.1");
  // Follows JavaScript's number text: exponent form starts at 1e21 and below 1e-6, so 0.000001
  // stays plain while 1e-7 does not.
  EXPECT_EQ(jsNumberToString(1e21), "1e+21");
  EXPECT_EQ(jsNumberToString(123e-20), "1.23e-18");
  EXPECT_EQ(jsNumberToString(0.000001), "0.000001");
  EXPECT_EQ(jsNumberToString(1e-7), "1e-7");
  EXPECT_EQ(jsNumberToString(-0.0), "0");
  EXPECT_EQ(jsNumberToString(4294967296.0), "4294967296");
  EXPECT_EQ(jsToFixed(1.005, 2), "1.00");  // 1.005 is below the tie as a double
  // 1.125 is exact in binary, so this is a true tie, and it rounds up.
  EXPECT_EQ(jsToFixed(1.125, 2), "1.13");
  EXPECT_EQ(jsToFixed(-0.0, 2), "0.00");
  EXPECT_EQ(jsToFixed(1234.5678, 0), "1235");
  EXPECT_EQ(jsToFixed(0.000001, 7), "0.0000010");
  EXPECT_EQ(jsToFixed(5e-324, 2), "0.00");
  // jsToFixed prints the exact value of the double, whose neighbours here are 16384 apart, rather
  // than the shortest text that reads back as the same number.
  EXPECT_EQ(jsToFixed(123456789012345680000.0, 2), "123456789012345683968.00");
  EXPECT_EQ(groupThousands("1234567.891"), "1,234,567.891");
  // The sign stays out of the digit count; counted as a digit, it would give -,123,456.
  EXPECT_EQ(groupThousands("-123456"), "-123,456");
  EXPECT_EQ(groupThousands("999"), "999");
  EXPECT_EQ(groupThousands("65536"), "65,536");
}

TEST(Encoding, ArgumentRules) {
  EXPECT_EQ(requireHexField(std::string("0xABcd"), "data"), "0xabcd");
  EXPECT_EQ(requireHexField(std::string("0x"), "data"), "0x");
  EXPECT_EQ(errorOf([] { requireHexField(std::nullopt, "data"); }), "data must be 0x-prefixed hex");
  EXPECT_EQ(errorOf([] { requireHexField(std::string("abcd"), "data"); }),
            "data must be 0x-prefixed hex");
  EXPECT_EQ(errorOf([] { requireHexField(std::string("0xzz"), "data"); }),
            "data must be 0x-prefixed hex");
  // Three digits pass the prefix and digit checks, so the odd count gets its own message. The
  // optional last argument below is a length in bytes: 0xabcd has 2.
  EXPECT_EQ(errorOf([] { requireHexField(std::string("0xabc"), "data"); }),
            "data must have an even number of hex characters");
  EXPECT_EQ(errorOf([] { requireHexField(std::string("0xabcd"), "salt", 32); }),
            "salt must be 32 bytes, got 2");

  EXPECT_EQ(parseQuantityArgument(std::monostate{}, "value"), 0);
  EXPECT_EQ(parseQuantityArgument(9007199254740991.0, "value"), BigInt("9007199254740991"));
  EXPECT_EQ(parseQuantityArgument(std::string(" 0x10 "), "value"), 16);
  EXPECT_EQ(errorOf([] { parseQuantityArgument(BigInt(-1), "value"); }),
            "value must be non-negative");
  // 2^53 is refused although a double holds it, because 2^53 + 1 rounds to the same double; 2^53 -
  // 1 above still passes.
  for (double bad : {-1.0, 1.5, 9007199254740992.0}) {
    EXPECT_EQ(errorOf([&] { parseQuantityArgument(bad, "value"); }),
              "value must be a non-negative safe integer");
  }
  // An empty string is an error here, though a missing value counts as 0 and quantityToBigInt
  // takes both as 0.
  for (const QuantityInput& bad : std::initializer_list<QuantityInput>{
           std::string("1.5"), std::string(""), std::string("0x"), OtherValue{"true"}}) {
    EXPECT_EQ(errorOf([&] { parseQuantityArgument(bad, "value"); }),
              "value must be a bigint, safe integer, decimal string, or hex quantity");
  }
  BigInt max64 = (BigInt(1) << 64) - 1;
  EXPECT_EQ(requireUint64(max64, "nonce"), max64);
  EXPECT_EQ(errorOf([&] { requireUint64(max64 + 1, "nonce"); }), "nonce must fit in uint64");
  // 2^bits is the first value that no longer fits, so the limit is tested at 2^32 and 2^256 and,
  // from below, at 2^128 - 1.
  EXPECT_EQ(errorOf([] { requireUintBits(BigInt(1) << 32, 32, "x"); }), "x must fit in uint32");
  EXPECT_EQ(errorOf([] { requireUintBits((BigInt(1) << 256), 256, "x"); }),
            "x must fit in uint256");
  EXPECT_NO_THROW(requireUintBits((BigInt(1) << 128) - 1, 128, "x"));

  // Differs from parseQuantityArgument in two ways: a negative BigInt passes, and a missing value
  // is an error instead of 0. A negative double is still refused.
  EXPECT_EQ(parseServiceQuantity(BigInt(-3), "nonce"), -3);
  EXPECT_EQ(parseServiceQuantity(std::string("0x2a"), "nonce"), 42);
  EXPECT_EQ(errorOf([] { parseServiceQuantity(-1.0, "nonce"); }),
            "nonce must be a non-negative safe integer");
  EXPECT_EQ(errorOf([] { parseServiceQuantity(std::monostate{}, "nonce"); }),
            "nonce must be a decimal string, hex quantity, or bigint");

  EXPECT_EQ(requireAddressArgument(std::string("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed")),
            kChecksummed[0]);
  EXPECT_EQ(errorOf([] { requireAddressArgument(std::string("0x1234")); }),
            "address must be a valid 0x address");
  EXPECT_EQ(errorOf([] { requireAddressArgument(std::nullopt, "to"); }),
            "to must be a valid 0x address");
}

}  // namespace
}  // namespace taloxen::protocol
