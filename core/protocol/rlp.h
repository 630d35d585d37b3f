#pragma once
// Recursive Length Prefix encoding, the byte format of typed transactions.
#include <vector>

#include "core/common/bytes.h"
#include "core/protocol/encoding.h"

namespace taloxen::protocol {

// A byte string or a list of items.
struct RlpItem {
  bool isList = false;
  common::Bytes bytes;
  std::vector<RlpItem> items;

  static RlpItem string(common::ByteView value);
  // Big-endian without leading zeros; zero is the empty string. A negative
  // value throws std::invalid_argument.
  static RlpItem integer(const BigInt& value);
  static RlpItem list(std::vector<RlpItem> values);
};

common::Bytes rlpEncode(const RlpItem& item);

// Strict decoding of exactly one item filling `data`: canonical lengths only
// (no single byte below 0x80 in long form, no leading zero in a length, no long
// form for 55 bytes or fewer). Throws std::invalid_argument otherwise.
RlpItem rlpDecode(common::ByteView data);
// The integer of a decoded string item; throws std::invalid_argument on a
// list or a leading zero byte.
BigInt rlpInteger(const RlpItem& item);

}  // namespace taloxen::protocol
