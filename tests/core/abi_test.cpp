/*
 * Runs the ABI code in both directions against expected text held in tables: declarations are
 * parsed into functions, events and types, values are encoded, and the resulting bytes are
 * compared as hex. What was encoded is then decoded and either encoded again or read field by
 * field, so a loss in one direction shows in the other. Values that do not fit their type must be
 * refused with std::invalid_argument, and bytes that do not form a valid encoding with
 * AbiDecodeError. The small helpers at the top turn hex into bytes, bytes into hex, and numbers
 * into ABI values. The tests share no state and may run in any order.
 */
#include "core/protocol/abi.h"

#include <gtest/gtest.h>

#include "core/common/bytes.h"

namespace taloxen::protocol {
namespace {

using common::Bytes;

// Text that does not decode is reported as a test failure naming that text, and the function still
// returns what it has. Rows of deliberately malformed ABI data therefore still need valid hex with
// an even number of digits.
Bytes hex(std::string_view text) {
  Bytes out;
  EXPECT_TRUE(common::decodeHex(text, out)) << text;
  return out;
}

// Comparing hex strings instead of byte vectors makes a failed expectation print readable words.
std::string hexOf(const Bytes& b) {
  return common::toPrefixedHex(b);
}

// Takes unsigned 64-bit numbers. Negative values and values such as 1 << 100 go to integerValue
// directly.
AbiValue u(std::uint64_t v) {
  return AbiValue::integerValue(v);
}

// The canonical signature drops parameter names, return types and the view keyword, and the
// selector follows from that text alone. The two safeTransferFrom rows share a name but differ in
// parameters, so they must give different selectors.
TEST(AbiSelectors, KnownSignatures) {
  struct Row {
    const char* humanReadable;
    const char* signature;
    const char* selector;
  };
  const Row rows[] = {
      {"function transfer(address to, uint256 amount) returns (bool)", "transfer(address,uint256)",
       "0xa9059cbb"},
      {"function balanceOf(address owner) view returns (uint256)", "balanceOf(address)",
       "0x70a08231"},
      {"function transferFrom(address from, address to, uint256 amount) returns (bool)",
       "transferFrom(address,address,uint256)", "0x23b872dd"},
      {"function safeTransferFrom(address from, address to, uint256 tokenId)",
       "safeTransferFrom(address,address,uint256)", "0x42842e0e"},
      {"function supportsInterface(bytes4 interfaceId) view returns (bool)",
       "supportsInterface(bytes4)", "0x01ffc9a7"},
      {"function safeTransferFrom(address from, address to, uint256 id, uint256 amount, bytes "
       "data)",
       "safeTransferFrom(address,address,uint256,uint256,bytes)", "0xf242432a"},
      {"function balanceOfBatch(address[] accounts, uint256[] ids) view returns (uint256[])",
       "balanceOfBatch(address[],uint256[])", "0x4e1273f4"},
      {"function approve(address spender, uint256 amount) returns (bool)",
       "approve(address,uint256)", "0x095ea7b3"},
  };
  for (const auto& row : rows) {
    auto fn = parseAbiFunction(row.humanReadable);
    EXPECT_EQ(fn.signature(), row.signature);
    auto sel = fn.selector();
    EXPECT_EQ(hexOf(Bytes(sel.begin(), sel.end())), row.selector) << row.signature;
  }
  auto ev =
      parseAbiEvent("event Transfer(address indexed from, address indexed to, uint256 value)");
  auto topic = ev.topic();
  // An event topic is the whole 32-byte hash of the signature, where a function selector has just
  // 4 bytes.
  EXPECT_EQ(hexOf(Bytes(topic.begin(), topic.end())),
            "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef");
  // One flag for each parameter, in declaration order; the canonical signature does not carry
  // them.
  EXPECT_EQ(ev.indexed, (std::vector<bool>{true, true, false}));
}

// Offsets count from the start of the arguments, after the selector. In the first row four head
// words put the tail of b at 0x80; its length and two elements fill three words (0x60), so d
// starts at 0xe0.
TEST(AbiCodec, EncodesAndDecodesReferenceCalls) {
  struct Row {
    const char* function;
    std::vector<AbiValue> args;
    const char* encoded;
  };
  const Row rows[] = {
      // Mixed static and dynamic members, with a fixed-size bytes value.
      {"function f(uint256 a, uint32[] b, bytes10 c, bytes d)",
       {u(0x123), AbiValue::list({u(0x456), u(0x789)}),
        AbiValue::bytesValue(common::asBytes("1234567890")),
        AbiValue::bytesValue(common::asBytes("Hello, world!"))},
       "0x8be65246"
       "0000000000000000000000000000000000000000000000000000000000000123"
       "0000000000000000000000000000000000000000000000000000000000000080"
       "3132333435363738393000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000e0"
       "0000000000000000000000000000000000000000000000000000000000000002"
       "0000000000000000000000000000000000000000000000000000000000000456"
       "0000000000000000000000000000000000000000000000000000000000000789"
       "000000000000000000000000000000000000000000000000000000000000000d"
       "48656c6c6f2c20776f726c642100000000000000000000000000000000000000"},
      {"function sam(bytes a, bool b, uint256[] c)",
       {AbiValue::bytesValue(common::asBytes("dave")), AbiValue::boolValue(true),
        AbiValue::list({u(1), u(2), u(3)})},
       "0xa5643bf2"
       "0000000000000000000000000000000000000000000000000000000000000060"
       "0000000000000000000000000000000000000000000000000000000000000001"
       "00000000000000000000000000000000000000000000000000000000000000a0"
       "0000000000000000000000000000000000000000000000000000000000000004"
       "6461766500000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000003"
       "0000000000000000000000000000000000000000000000000000000000000001"
       "0000000000000000000000000000000000000000000000000000000000000002"
       "0000000000000000000000000000000000000000000000000000000000000003"},
      {"function transfer(address to, uint256 amount)",
       {AbiValue::address("0x000000000000000000000000000000000000dEaD"), u(1000)},
       "0xa9059cbb"
       "000000000000000000000000000000000000000000000000000000000000dead"
       "00000000000000000000000000000000000000000000000000000000000003e8"},
      // An empty string and an empty address list still carry their length words.
      {"function g(string s, address[] list)",
       {AbiValue::stringValue(""), AbiValue::list({})},
       "0x00000000"
       "0000000000000000000000000000000000000000000000000000000000000040"
       "0000000000000000000000000000000000000000000000000000000000000060"
       "0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"function n(int256 x, int8 y)",
       {AbiValue::integerValue(-1), AbiValue::integerValue(-128)},
       "0x00000000"
       "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
       "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff80"},
  };
  for (const auto& row : rows) {
    auto fn = parseAbiFunction(row.function);
    Bytes expected = hex(row.encoded);
    // Selectors are checked by the table above; here the bodies are compared.
    auto sel = fn.selector();
    // Overwrites the first four bytes in place, so rows that start with 0x00000000 can still
    // match. The expected bytes must be at least as long as the selector, because std::copy does
    // not grow the vector.
    std::copy(sel.begin(), sel.end(), expected.begin());
    Bytes encoded = fn.encodeCall(row.args);
    EXPECT_EQ(hexOf(encoded), hexOf(expected)) << row.function;
    auto decoded = fn.decodeCall(encoded);
    // Encoding the decoded values again must give the same bytes, which compares them without
    // looking at each value's kind.
    EXPECT_EQ(hexOf(fn.encodeCall(decoded)), hexOf(encoded)) << row.function;
  }
}

TEST(AbiCodec, DecodedValuesKeepTheirContent) {
  auto fn = parseAbiFunction(
      "function enrollMessage(uint256 expectedNonce,bytes devicePublicKey,address[] targets,"
      "uint128 valueLimit,uint64 window,uint64 expiry) view returns (bytes)");
  const auto target = AbiValue::address("0x00000000000000000000000000000000000000aa");
  // 1952 bytes are exactly 61 words, so this value needs no padding after its data.
  Bytes key(1952, 0x5a);
  auto data = fn.encodeCall({u(7), AbiValue::bytesValue(key), AbiValue::list({target}),
                             AbiValue::integerValue(AbiInteger(1) << 100), u(3600), u(0)});
  auto args = fn.decodeCall(data);
  // Stops the test here if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0].toUint64(), 7u);
  EXPECT_EQ(args[1].bytes, key);
  ASSERT_EQ(args[2].items.size(), 1u);
  EXPECT_EQ(args[2].items[0].addressHex(), "0x00000000000000000000000000000000000000aa");
  // 1 << 100 does not fit 64 bits, so it is compared as a big integer and not through toUint64.
  EXPECT_EQ(args[3].integer, AbiInteger(1) << 100);
  EXPECT_EQ(args[4].toUint64(), 3600u);

  auto strFn = parseAbiFunction("function name() view returns (string)");
  // Results are encoded by the function's outputs and carry no selector.
  auto result = strFn.encodeResult({AbiValue::stringValue("Taloxen Test Token")});
  EXPECT_EQ(strFn.decodeResult(result)[0].text(), "Taloxen Test Token");

  auto tupleFn = parseAbiFunction(
      "function deviceScopes(bytes32 commitment) view returns (bool enrolled,bool active,"
      "bool anyTarget,uint64 expiry,uint64 window,uint64 windowStart,uint128 valueLimit,"
      "uint128 spent)");
  EXPECT_EQ(tupleFn.outputs.size(), 8u);
  EXPECT_EQ(tupleFn.outputs[7].name, "spent");
  // All eight outputs are static, so each takes one head word and there are no offsets: 8 * 32 =
  // 256 bytes.
  EXPECT_EQ(tupleFn
                .encodeResult({AbiValue::boolValue(true), AbiValue::boolValue(true),
                               AbiValue::boolValue(false), u(0), u(0), u(0), u(5), u(1)})
                .size(),
            8u * 32u);
}

TEST(AbiCodec, NestedAndTupleTypes) {
  // The suffixes read from left to right: a pair of tuples, then a dynamic array of such pairs.
  // The bytes member alone already makes the tuple dynamic.
  auto t = parseAbiType("(uint256,bytes)[2][]");
  EXPECT_EQ(t.canonical(), "(uint256,bytes)[2][]");
  EXPECT_TRUE(t.isDynamic());
  // A tuple value is built as a list, just as an array value is.
  auto pair = [](std::uint64_t n, std::string_view s) {
    return AbiValue::list({u(n), AbiValue::bytesValue(common::asBytes(s))});
  };
  AbiValue value = AbiValue::list({AbiValue::list({pair(1, "a"), pair(2, "bc")}),
                                   AbiValue::list({pair(3, ""), pair(4, "defg")})});
  Bytes encoded = abiEncode({t}, {value});
  auto decoded = abiDecode({t}, encoded);
  EXPECT_EQ(hexOf(abiEncode({t}, decoded)), hexOf(encoded));
  // The path is the first parameter, its second pair, that pair's second tuple, and the tuple's
  // bytes member.
  EXPECT_EQ(decoded[0].items[1].items[1].items[1].bytes, Bytes({'d', 'e', 'f', 'g'}));

  auto statics = parseAbiType("uint8[3]");
  EXPECT_FALSE(statics.isDynamic());
  // Array elements are not packed: three uint8 values take 3 * 32 = 96 bytes.
  EXPECT_EQ(statics.headSize(), 96u);
}

// Numbers sit just outside the range (256 for uint8, 128 for int8), and 31 bytes are refused for
// bytes32 instead of being padded. The other rows give a value of the wrong kind or a list of the
// wrong length.
TEST(AbiCodec, RefusesValuesThatDoNotFitTheType) {
  struct Row {
    const char* type;
    AbiValue value;
  };
  const Row rows[] = {
      {"uint8", u(256)},
      {"uint256", AbiValue::integerValue(AbiInteger(1) << 256)},
      {"uint64", AbiValue::integerValue(-1)},
      {"int8", AbiValue::integerValue(128)},
      {"bytes32", AbiValue::bytesValue(Bytes(31, 0))},
      {"address", u(1)},
      {"bool", u(1)},
      {"string", AbiValue::bytesValue(Bytes{1})},
      {"uint256[2]", AbiValue::list({u(1)})},
  };
  for (const auto& row : rows) {
    EXPECT_THROW(abiEncode({parseAbiType(row.type)}, {row.value}), std::invalid_argument)
        << row.type;
  }
  // The number of values must equal the number of types.
  EXPECT_THROW(abiEncode({parseAbiType("uint256")}, {}), std::invalid_argument);
}

TEST(AbiCodec, RefusesMalformedData) {
  // One word of zero digits. Cutting n digits off and adding n others keeps the word at 64 digits:
  // substr(3) + "100" is the number 256.
  const std::string zero(64, '0');
  struct Row {
    const char* types;
    std::string data;
    const char* why;
  };
  // Padding must be zero and offsets and lengths must stay within the data. An offset of 0x40 in
  // 32 bytes of data points past the end, and the all-f words must be refused without wrapping
  // around.
  const Row rows[] = {
      {"uint256", "0x" + zero.substr(2), "short word"},
      {"address", "0x01" + zero.substr(2), "dirty address bytes"},
      {"bool", "0x" + zero.substr(1) + "2", "bool of 2"},
      {"uint8", "0x" + zero.substr(3) + "100", "uint8 of 256"},
      {"bytes4", "0x" + std::string(8, 'a') + std::string(55, '0') + "1", "dirty bytes4 padding"},
      {"bytes", "0x" + zero.substr(2) + "40", "offset past the end"},
      {"bytes", "0x" + zero.substr(2) + "20" + zero.substr(2) + "ff", "length past the end"},
      {"uint256[]", "0x" + zero.substr(2) + "20" + std::string(64, 'f'), "huge array length"},
      {"string", "0x" + std::string(64, 'f'), "huge offset"},
  };
  for (const auto& row : rows) {
    EXPECT_THROW(abiDecode({parseAbiType(row.types)}, hex(row.data)), AbiDecodeError) << row.why;
  }
  auto fn = parseAbiFunction("function nonce() view returns (uint256)");
  // Another function's selector is refused, and so is a single byte, which is too short to hold a
  // selector.
  EXPECT_THROW(fn.decodeCall(hex("0xa9059cbb")), AbiDecodeError);
  EXPECT_THROW(fn.decodeCall(hex("0xaf")), AbiDecodeError);
}

TEST(AbiTypes, ParsesOnlyKnownNames) {
  for (const char* good : {"uint8", "uint", "int256", "bytes1", "bytes32", "address[]", "string[3]",
                           "(address,(bool,bytes))"}) {
    EXPECT_NO_THROW(parseAbiType(good)) << good;
  }
  // The short name has to become uint256 before hashing, or the selector would differ.
  EXPECT_EQ(parseAbiType("uint").canonical(), "uint256");
  // Widths must be multiples of 8 up to 256 without a leading zero, bytesN runs from 1 to 32, and
  // a fixed array needs at least one element.
  for (const char* bad : {"uint7", "uint264", "uint08", "bytes0", "bytes33", "addr", "uint256[0]",
                          "(uint256", "", "uint256[x]"}) {
    EXPECT_THROW(parseAbiType(bad), std::invalid_argument) << bad;
  }
  // Ten characters are "0x" and the four selector bytes of Error(string), the standard form of a
  // revert reason.
  EXPECT_EQ(hexOf(encodeRevertReason("no")).substr(0, 10), "0x08c379a0");
}

}  // namespace
}  // namespace taloxen::protocol
