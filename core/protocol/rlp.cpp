/*
 * Converts RlpItem trees to RLP bytes and back. Encoding recurses depth first: a list is encoded
 * into its own buffer before its header is written, because the header carries the payload length.
 * Decoding moves a position through the data, hands each list's payload to its children as a
 * separate view, and refuses forms the encoder would not produce. An accepted input therefore
 * re-encodes to the same bytes.
 */
#include "core/protocol/rlp.h"

#include <algorithm>
#include <stdexcept>

namespace taloxen::protocol {

namespace {

common::Bytes bigEndian(std::size_t value) {
  common::Bytes out;
  while (value > 0) {
    out.insert(out.begin(), static_cast<std::uint8_t>(value & 0xff));
    value >>= 8;
  }
  return out;
}

void appendHeader(common::Bytes& out, std::size_t length, std::uint8_t shortBase,
                  std::uint8_t longBase) {
  // A length up to 55 fits in the prefix; above that the prefix gives the size of the length
  // field. For a 1024-byte string bigEndian returns 04 00, so the header is b9 04 00 (0xb7 + 2).
  if (length <= 55) {
    out.push_back(static_cast<std::uint8_t>(shortBase + length));
    return;
  }
  common::Bytes lengthBytes = bigEndian(length);
  out.push_back(static_cast<std::uint8_t>(longBase + lengthBytes.size()));
  out.insert(out.end(), lengthBytes.begin(), lengthBytes.end());
}

void encodeInto(const RlpItem& item, common::Bytes& out) {
  if (!item.isList) {
    // A byte below 0x80 is its own encoding; 0x80 itself needs a header and becomes 81 80.
    if (item.bytes.size() == 1 && item.bytes[0] < 0x80) {
      out.push_back(item.bytes[0]);
      return;
    }
    appendHeader(out, item.bytes.size(), 0x80, 0xb7);
    out.insert(out.end(), item.bytes.begin(), item.bytes.end());
    return;
  }
  common::Bytes payload;
  for (const RlpItem& child : item.items) encodeInto(child, payload);
  appendHeader(out, payload.size(), 0xc0, 0xf7);
  out.insert(out.end(), payload.begin(), payload.end());
}

[[noreturn]] void fail(const char* what) {
  throw std::invalid_argument(std::string("RLP: ") + what);
}

// Decodes the item at data[pos]; advances pos past it.
RlpItem decodeAt(common::ByteView data, std::size_t& pos, int depth) {
  // Bounds the recursion, so deeply nested input ends in an exception and not in stack exhaustion.
  if (depth > 64) fail("nesting too deep");
  if (pos >= data.size()) fail("unexpected end of data");
  std::uint8_t prefix = data[pos++];
  if (prefix < 0x80) return RlpItem::string(data.subspan(pos - 1, 1));
  bool isList = prefix >= 0xc0;
  std::uint8_t base = isList ? 0xc0 : 0x80;
  std::size_t length;
  if (prefix - base <= 55) {
    length = prefix - base;
  } else {
    std::size_t lengthOfLength = static_cast<std::size_t>(prefix - base - 55);
    if (lengthOfLength > sizeof(std::size_t) || data.size() - pos < lengthOfLength) {
      fail("length out of range");
    }
    // lengthOfLength is at least 1 and was checked against the remaining data, so data[pos] is in
    // range.
    if (data[pos] == 0) fail("length with a leading zero");
    length = 0;
    for (std::size_t i = 0; i < lengthOfLength; ++i) length = (length << 8) | data[pos++];
    if (length <= 55) fail("long form for a short length");
  }
  // The subtraction cannot wrap, as pos is at most data.size(), while pos + length could overflow.
  if (data.size() - pos < length) fail("unexpected end of data");
  common::ByteView body = data.subspan(pos, length);
  pos += length;
  if (!isList) {
    if (length == 1 && body[0] < 0x80) fail("single byte below 0x80 with a prefix");
    return RlpItem::string(body);
  }
  // Children are decoded from body alone, so an item that crosses the end of its list fails
  // instead of reading what follows.
  RlpItem list = RlpItem::list({});
  std::size_t inner = 0;
  while (inner < body.size()) list.items.push_back(decodeAt(body, inner, depth + 1));
  return list;
}

}  // namespace

RlpItem RlpItem::string(common::ByteView value) {
  RlpItem item;
  item.bytes.assign(value.begin(), value.end());
  return item;
}

RlpItem RlpItem::integer(const BigInt& value) {
  if (value < 0) throw std::invalid_argument("RLP integers are non-negative");
  RlpItem item;
  BigInt rest = value;
  while (rest > 0) {
    item.bytes.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(rest & 0xff)));
    rest >>= 8;
  }
  std::reverse(item.bytes.begin(), item.bytes.end());
  return item;
}

RlpItem RlpItem::list(std::vector<RlpItem> values) {
  RlpItem item;
  item.isList = true;
  item.items = std::move(values);
  return item;
}

common::Bytes rlpEncode(const RlpItem& item) {
  common::Bytes out;
  encodeInto(item, out);
  return out;
}

RlpItem rlpDecode(common::ByteView data) {
  std::size_t pos = 0;
  RlpItem item = decodeAt(data, pos, 0);
  if (pos != data.size()) fail("trailing bytes");
  return item;
}

BigInt rlpInteger(const RlpItem& item) {
  if (item.isList) fail("expected an integer, found a list");
  if (!item.bytes.empty() && item.bytes[0] == 0) fail("integer with a leading zero");
  BigInt value = 0;
  for (std::uint8_t byte : item.bytes) value = (value << 8) | byte;
  return value;
}

}  // namespace taloxen::protocol
