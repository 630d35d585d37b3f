// RLP: canonical encodings of edge integers, string and list length forms,
// and the strict decoder's refusals.
#include "core/protocol/rlp.h"

#include <gtest/gtest.h>

namespace taloxen::protocol {
namespace {

std::string encodeHex(const RlpItem& item) {
  return bytesToHex(rlpEncode(item));
}

TEST(Rlp, IntegersAreMinimalBigEndian) {
  struct Case {
    BigInt value;
    std::string hex;
  };
  // One past the largest 64-bit value, so its row needs nine bytes: 0x80 + 9 gives the prefix
  // 0x89.
  const BigInt two64 = BigInt(1) << 64;
  // Zero is the empty string, not a zero byte. A value below 0x80 is its own encoding; from 0x80
  // on, a prefix of 0x80 plus the byte count is added. The 256-bit maximum takes 32 bytes, hence
  // 0xa0.
  for (const Case& c : std::vector<Case>{
           {0, "0x80"},
           {1, "0x01"},
           {0x7f, "0x7f"},
           {0x80, "0x8180"},
           {0xff, "0x81ff"},
           {0x100, "0x820100"},
           {BigInt("4294967295"), "0x84ffffffff"},
           {two64 - 1, "0x88ffffffffffffffff"},
           {two64, "0x89010000000000000000"},
           {(BigInt(1) << 256) - 1, "0xa0" + std::string(64, 'f')},
       }) {
    EXPECT_EQ(encodeHex(RlpItem::integer(c.value)), c.hex) << c.value;
    EXPECT_EQ(rlpInteger(rlpDecode(rlpEncode(RlpItem::integer(c.value)))), c.value);
  }
  EXPECT_THROW(RlpItem::integer(-1), std::invalid_argument);
}

TEST(Rlp, StringAndListLengthForms) {
  EXPECT_EQ(encodeHex(RlpItem::string({})), "0x80");
  EXPECT_EQ(encodeHex(RlpItem::string(common::asBytes("dog"))), "0x83646f67");
  // A zero byte given as a string stands for itself, unlike the integer zero, which is empty.
  EXPECT_EQ(encodeHex(RlpItem::string(common::Bytes{0x00})), "0x00");
  EXPECT_EQ(encodeHex(RlpItem::string(common::Bytes{0x80})), "0x8180");
  // 55 bytes is the last short form, 0x80 + 55 = 0xb7. At 56 the prefix 0xb8 announces one length
  // byte, 0x38; 256 needs two, so 0xb9 0x0100.
  common::Bytes s55(55, 0xaa), s56(56, 0xaa), s256(256, 0xaa);
  EXPECT_EQ(rlpEncode(RlpItem::string(s55))[0], 0xb7);
  EXPECT_EQ(bytesToHex(common::ByteView(rlpEncode(RlpItem::string(s56))).first(2)), "0xb838");
  EXPECT_EQ(bytesToHex(common::ByteView(rlpEncode(RlpItem::string(s256))).first(3)), "0xb90100");
  EXPECT_EQ(encodeHex(RlpItem::list({})), "0xc0");
  EXPECT_EQ(encodeHex(RlpItem::list({RlpItem::string(common::asBytes("cat")),
                                     RlpItem::string(common::asBytes("dog"))})),
            "0xc88363617483646f67");
  // [ [], [[]], [ [], [[]] ] ]
  RlpItem empty = RlpItem::list({});
  RlpItem nested = RlpItem::list({empty});
  EXPECT_EQ(encodeHex(RlpItem::list({empty, nested, RlpItem::list({empty, nested})})),
            "0xc7c0c1c0c3c0c1c0");
  // The 54 bytes gain a one-byte prefix, so the list payload is 55 and the short form still fits:
  // 0xc0 + 55 = 0xf7.
  common::Bytes long54(54, 0x01);
  RlpItem longList = RlpItem::list({RlpItem::string(long54)});  // payload 55
  EXPECT_EQ(rlpEncode(longList)[0], 0xf7);
  RlpItem longerList = RlpItem::list({RlpItem::string(s55)});  // payload 56
  EXPECT_EQ(bytesToHex(common::ByteView(rlpEncode(longerList)).first(2)), "0xf838");
  RlpItem decoded = rlpDecode(rlpEncode(longerList));
  ASSERT_TRUE(decoded.isList);
  EXPECT_EQ(decoded.items.at(0).bytes, s55);
}

TEST(Rlp, DecoderRefusesNonCanonicalInput) {
  // In order: empty input, two single bytes that need no prefix, two long forms for short lengths,
  // a truncated string, trailing data, an inner string that overruns its list, a length with a
  // leading zero, and two items in a row.
  for (const char* bad : {"0x", "0x8100", "0x817f", "0xb800", "0xb80100", "0x83646f", "0x8080",
                          "0xc2836f64", "0xb9000100", "0x0000"}) {
    EXPECT_THROW(rlpDecode(hexToBytes(bad)), std::invalid_argument) << bad;
  }
  // Two bytes with a leading zero are a valid string, so the refusal has to come from reading them
  // as an integer.
  EXPECT_THROW(rlpInteger(rlpDecode(hexToBytes("0x820001"))), std::invalid_argument);
}

}  // namespace
}  // namespace taloxen::protocol
