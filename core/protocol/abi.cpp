/*
 * Converts between typed values and the byte layout of contract calls, and parses readable
 * function and event declarations into the types that steer the conversion. Parsing builds a tree
 * of types; encoder and decoder walk that tree beside the values, and both ask it which members
 * are dynamic and how much room each takes in the head. Selectors and topics are hashes of the
 * canonical signature, so the spelling produced by the type tree decides which function or event
 * is meant. Bad types and values throw std::invalid_argument, while bad input bytes throw
 * AbiDecodeError.
 */
#include "core/protocol/abi.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "core/crypto/keccak.h"

namespace taloxen::protocol {

using common::Bytes;
using common::ByteView;

namespace {

// Everything in the layout is built from words of this many bytes; only the 4-byte selector before
// call data stands outside it.
constexpr std::size_t kWord = 32;

// The casts to unsigned char matter: std::isspace is undefined for negative values, which a plain
// char above 127 can be. Text made only of blanks gives an empty string.
std::string trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

// False for an empty text, so callers can pass what it accepts to std::stoul. It also refuses
// signs and blanks, which std::stoul would take.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits a comma list at depth zero of parentheses.
std::vector<std::string> splitTopLevel(std::string_view text) {
  // "(uint256,bool) p, address" gives two parts, because the first comma lies at depth one. Parts
  // come back trimmed.
  std::vector<std::string> parts;
  int depth = 0;
  std::string current;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // Checked at each character, since text such as ")(" ends at depth zero and would pass the
    // check after the loop.
    if (depth < 0) throw std::invalid_argument("unbalanced parentheses in ABI text");
    if (c == ',' && depth == 0) {
      parts.push_back(trim(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (depth != 0) throw std::invalid_argument("unbalanced parentheses in ABI text");
  std::string last = trim(current);
  // Blank text is an empty list, but a trailing comma leaves an empty last part: "a," gives "a"
  // and "". Callers refuse empty parts, so the stray comma is reported and not lost.
  if (!last.empty() || !parts.empty()) parts.push_back(last);
  return parts;
}

// Big-endian 32-byte word of a non-negative integer below 2^256.
void putWord(Bytes& out, const AbiInteger& value) {
  std::array<std::uint8_t, kWord> word{};
  AbiInteger v = value;
  // Fills from the last byte backwards and stops once the value is used up; the rest of the word
  // is already zero. 258 ends in the bytes 1 and 2. A negative value must be turned into its two's
  // complement before it gets here.
  for (int i = kWord - 1; i >= 0 && v != 0; --i) {
    word[i] = static_cast<std::uint8_t>(static_cast<unsigned>(v & 0xff));
    v >>= 8;
  }
  out.insert(out.end(), word.begin(), word.end());
}

// Does no range check of its own: the caller must have made sure that 32 bytes are there.
AbiInteger readWord(ByteView data, std::size_t offset) {
  AbiInteger v = 0;
  for (std::size_t i = 0; i < kWord; ++i) {
    v <<= 8;
    v |= data[offset + i];
  }
  return v;
}

// The number 2^256, one more than a word can hold, used to move between negative integers and
// their two's complement words.
const AbiInteger& twoTo256() {
  static const AbiInteger value = AbiInteger(1) << 256;
  return value;
}

// Looks at the size of the whole buffer and not of the last item, so it is right only if the
// buffer was a multiple of 32 before that item. Encoded items keep this true, as each adds whole
// words.
void padTo32(Bytes& out) {
  while (out.size() % kWord != 0) out.push_back(0);
}

std::string kindError(const AbiType& type) {
  return "ABI value does not match type " + type.canonical();
}

void encodeInto(const AbiType& type, const AbiValue& value, Bytes& out);

// Head/tail encoding of a sequence of values (tuples, arrays' elements).
Bytes encodeSequence(const std::vector<AbiType>& types, const std::vector<AbiValue>& values) {
  if (types.size() != values.size()) {
    throw std::invalid_argument("ABI value count " + std::to_string(values.size()) +
                                " does not match type count " + std::to_string(types.size()));
  }
  // The size of the whole head must be known before the first offset is written, because offsets
  // count from the start of the head and the tail begins right after it.
  std::size_t headLength = 0;
  for (const auto& t : types) headLength += t.headSize();
  Bytes head;
  Bytes tail;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i].isDynamic()) {
      // The offset is where the tail stands before this value is added. For (uint256, string) with
      // 7 and "abc" the head is 64 bytes: the word 7, then the offset 64. The tail holds the
      // length 3 and one padded word, 128 bytes in all.
      putWord(head, AbiInteger(headLength + tail.size()));
      encodeInto(types[i], values[i], tail);
    } else {
      encodeInto(types[i], values[i], head);
    }
  }
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Appends the encoding of one value to the buffer. The value's kind must fit the type exactly,
// with no conversion between kinds, and a misfit throws. Static values land in the head and
// dynamic ones in the tail only because encodeSequence passes the matching buffer.
void encodeInto(const AbiType& type, const AbiValue& value, Bytes& out) {
  using K = AbiType::Kind;
  switch (type.kind) {
    case K::Address: {
      if (value.kind != AbiValue::Kind::Address || value.bytes.size() != 20) {
        throw std::invalid_argument(kindError(type));
      }
      // Addresses are numbers to the ABI, so the 12 zero bytes go in front; bytesN values are
      // padded behind.
      out.insert(out.end(), 12, 0);
      out.insert(out.end(), value.bytes.begin(), value.bytes.end());
      return;
    }
    case K::Bool:
      if (value.kind != AbiValue::Kind::Bool) throw std::invalid_argument(kindError(type));
      putWord(out, AbiInteger(value.boolean ? 1 : 0));
      return;
    case K::Uint: {
      if (value.kind != AbiValue::Kind::Integer) throw std::invalid_argument(kindError(type));
      // Checked against the declared width and not the word: 256 would fit in the word but is
      // refused for uint8.
      if (value.integer < 0 || value.integer >= (AbiInteger(1) << type.size)) {
        throw std::invalid_argument("value out of range for " + type.canonical());
      }
      putWord(out, value.integer);
      return;
    }
    case K::Int: {
      if (value.kind != AbiValue::Kind::Integer) throw std::invalid_argument(kindError(type));
      // For int8 the limit is 128, which allows -128 to 127.
      AbiInteger limit = AbiInteger(1) << (type.size - 1);
      if (value.integer < -limit || value.integer >= limit) {
        throw std::invalid_argument("value out of range for " + type.canonical());
      }
      // A negative value is stored as 2^256 plus itself, so -1 becomes a word of 32 bytes 0xff.
      putWord(out, value.integer < 0 ? twoTo256() + value.integer : value.integer);
      return;
    }
    case K::FixedBytes: {
      // The length must be exact. A shorter value is not filled up, nor a longer one cut.
      if (value.kind != AbiValue::Kind::Bytes || value.bytes.size() != type.size) {
        throw std::invalid_argument(kindError(type));
      }
      out.insert(out.end(), value.bytes.begin(), value.bytes.end());
      out.insert(out.end(), kWord - type.size, 0);
      return;
    }
    case K::Bytes:
    case K::String: {
      auto expected = type.kind == K::Bytes ? AbiValue::Kind::Bytes : AbiValue::Kind::String;
      if (value.kind != expected) throw std::invalid_argument(kindError(type));
      // The length word counts the bytes before padding. A text of 5 bytes takes 64: the length,
      // the text and 27 zeros. An empty one is the length word alone.
      putWord(out, AbiInteger(value.bytes.size()));
      out.insert(out.end(), value.bytes.begin(), value.bytes.end());
      padTo32(out);
      return;
    }
    case K::Array:
    case K::FixedArray: {
      if (value.kind != AbiValue::Kind::List) throw std::invalid_argument(kindError(type));
      if (type.kind == K::FixedArray && value.items.size() != type.size) {
        throw std::invalid_argument(kindError(type));
      }
      // Only a dynamic array states its count. The word is written outside encodeSequence, so
      // offsets of dynamic elements count from just after it, and the decoder does the same.
      if (type.kind == K::Array) putWord(out, AbiInteger(value.items.size()));
      // The elements are encoded like a tuple whose members all have the element type; an empty
      // list gives an empty body.
      std::vector<AbiType> types(value.items.size(), type.components.front());
      Bytes body = encodeSequence(types, value.items);
      out.insert(out.end(), body.begin(), body.end());
      return;
    }
    case K::Tuple: {
      if (value.kind != AbiValue::Kind::List) throw std::invalid_argument(kindError(type));
      Bytes body = encodeSequence(type.components, value.items);
      out.insert(out.end(), body.begin(), body.end());
      return;
    }
  }
}

// Decoder over one encoding area; offsets of dynamic members are relative to
// the start of the enclosing sequence, as the ABI defines.
class Decoder {
 public:
  explicit Decoder(ByteView data) : data_(data) {}

  std::vector<AbiValue> sequence(const std::vector<AbiType>& types, std::size_t base,
                                 std::size_t depth) {
    // Each nested array or tuple adds one level. The limit bounds the recursion however the type
    // was built.
    if (depth > 32) throw AbiDecodeError("ABI data nests too deeply");
    std::vector<AbiValue> values;
    values.reserve(types.size());
    std::size_t head = base;
    for (const auto& t : types) {
      if (t.isDynamic()) {
        // A dynamic member has only its offset in the head, counted from `base`. With a base of 64
        // and an offset of 96 its content starts at byte 160.
        std::size_t offset = offsetAt(head);
        // `base` lies within the data whenever a dynamic member is read, so the subtraction cannot
        // wrap, and the sum passed on stays inside the data.
        if (offset > data_.size() - base) throw AbiDecodeError("ABI offset out of range");
        values.push_back(value(t, base + offset, depth + 1));
      } else {
        values.push_back(value(t, head, depth + 1));
      }
      // Moves by the size in the head and not by one word: a static (uint256,bool) takes 64 bytes
      // there, a dynamic member 32.
      head += t.headSize();
    }
    return values;
  }

 private:
  ByteView data_;

  void need(std::size_t at, std::size_t length) const {
    // Compares with what is left instead of adding the two numbers, since a sum of large values
    // could wrap round and pass.
    if (at > data_.size() || length > data_.size() - at) {
      throw AbiDecodeError("ABI data too short");
    }
  }

  std::size_t offsetAt(std::size_t at) const {
    need(at, kWord);
    AbiInteger v = readWord(data_, at);
    // Used for offsets, byte lengths and element counts alike. None of them can rightly exceed the
    // size of the data, and checking the wide integer first keeps the conversion to size_t from
    // cutting it down to a harmless looking number.
    if (v > data_.size()) throw AbiDecodeError("ABI offset out of range");
    return static_cast<std::size_t>(v);
  }

  AbiValue value(const AbiType& type, std::size_t at, std::size_t depth) {
    using K = AbiType::Kind;
    switch (type.kind) {
      case K::Address: {
        need(at, kWord);
        // The 12 bytes before the address must be zero. Ignoring them would let different words
        // decode to the same address.
        for (std::size_t i = 0; i < 12; ++i) {
          if (data_[at + i] != 0) throw AbiDecodeError("dirty high bytes in ABI address");
        }
        return AbiValue::address(data_.subspan(at + 12, 20));
      }
      case K::Bool: {
        need(at, kWord);
        AbiInteger v = readWord(data_, at);
        if (v > 1) throw AbiDecodeError("ABI bool is neither 0 nor 1");
        return AbiValue::boolValue(v == 1);
      }
      case K::Uint: {
        need(at, kWord);
        AbiInteger v = readWord(data_, at);
        // The reverse of the encoder's check: a uint8 word holding 256 throws and is not cut to 0.
        if (v >= (AbiInteger(1) << type.size)) {
          throw AbiDecodeError("ABI value out of range for " + type.canonical());
        }
        return AbiValue::integerValue(v);
      }
      case K::Int: {
        need(at, kWord);
        AbiInteger v = readWord(data_, at);
        // A word from 2^255 up stands for a negative number, so 32 bytes of 0xff become -1. The
        // range check after it also catches wrong sign extension: a word of 255 read as int8 stays
        // 255 and is refused.
        if (v >= (AbiInteger(1) << 255)) v -= twoTo256();
        AbiInteger limit = AbiInteger(1) << (type.size - 1);
        if (v < -limit || v >= limit) {
          throw AbiDecodeError("ABI value out of range for " + type.canonical());
        }
        return AbiValue::integerValue(v);
      }
      case K::FixedBytes: {
        need(at, kWord);
        // The content sits at the front of the word, and the bytes after it must be zero.
        for (std::size_t i = type.size; i < kWord; ++i) {
          if (data_[at + i] != 0) throw AbiDecodeError("dirty padding in ABI " + type.canonical());
        }
        return AbiValue::bytesValue(data_.subspan(at, type.size));
      }
      case K::Bytes:
      case K::String: {
        std::size_t length = offsetAt(at);
        // Only the content itself has to be present; the padding after it is neither required nor
        // looked at.
        need(at + kWord, length);
        auto content = data_.subspan(at + kWord, length);
        AbiValue v = AbiValue::bytesValue(content);
        // Both kinds are raw bytes here. Text is not checked for valid UTF-8, so callers that show
        // it must expect any bytes.
        if (type.kind == K::String) v.kind = AbiValue::Kind::String;
        return v;
      }
      case K::Array: {
        std::size_t count = offsetAt(at);
        // Every element takes at least one word, which bounds hostile lengths.
        if (count > (data_.size() - at) / kWord) throw AbiDecodeError("ABI array too long");
        std::vector<AbiType> types(count, type.components.front());
        // The elements form a sequence of their own that starts after the count word, which is the
        // base for their offsets.
        return AbiValue::list(sequence(types, at + kWord, depth));
      }
      case K::FixedArray: {
        // The count comes from the type and not from the data, so there is no count word to skip.
        std::vector<AbiType> types(type.size, type.components.front());
        return AbiValue::list(sequence(types, at, depth));
      }
      case K::Tuple:
        return AbiValue::list(sequence(type.components, at, depth));
    }
    throw AbiDecodeError("unknown ABI type");
  }
};

// "type [indexed] [name]" of a parameter list.
AbiParameter parseParameter(const std::string& text, bool* indexed) {
  // Splits off the type first and treats what remains as the name. For "(uint256,bool)[2] memory
  // pairs" the type is "(uint256,bool)[2]" and the name "pairs".
  std::string t = trim(text);
  std::string typeText;
  std::size_t i = 0;
  if (!t.empty() && t[0] == '(') {
    int depth = 0;
    for (; i < t.size(); ++i) {
      if (t[i] == '(') ++depth;
      if (t[i] == ')' && --depth == 0) {
        // Steps past the closing parenthesis. The scan that follows keeps an array suffix such as
        // "[2]" with the tuple it belongs to.
        ++i;
        break;
      }
    }
    while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    typeText = t.substr(0, i);
  } else {
    while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    typeText = t.substr(0, i);
  }
  std::string rest = trim(std::string_view(t).substr(i));
  // Data locations have no place in the ABI and are dropped. The blank at the end of each word
  // keeps a name such as "memoryLimit" whole.
  for (const char* location : {"memory ", "calldata ", "storage "}) {
    if (rest.rfind(location, 0) == 0) rest = trim(rest.substr(std::string(location).size()));
  }
  if (rest == "memory" || rest == "calldata" || rest == "storage") rest.clear();
  if (indexed) {
    *indexed = false;
    // Looked for only when the caller asks, which is the case for events. The word must stand
    // alone, so "indexedAt" remains a name.
    if (rest == "indexed" || rest.rfind("indexed ", 0) == 0) {
      *indexed = true;
      rest = trim(std::string_view(rest).substr(7));
    }
  }
  return AbiParameter{rest, parseAbiType(typeText)};
}

std::vector<AbiParameter> parseParameterList(std::string_view inner, std::vector<bool>* indexed) {
  std::vector<AbiParameter> params;
  for (const auto& part : splitTopLevel(inner)) {
    if (part.empty()) throw std::invalid_argument("empty ABI parameter");
    bool isIndexed = false;
    params.push_back(parseParameter(part, indexed ? &isIndexed : nullptr));
    // Pushed once for every parameter, so flag i belongs to parameter i.
    if (indexed) indexed->push_back(isIndexed);
  }
  return params;
}

// Returns the text between the parenthesis at `open` and its partner, and
// moves `open` past the closing one.
std::string_view parenthesised(std::string_view text, std::size_t& open) {
  if (open >= text.size() || text[open] != '(')
    throw std::invalid_argument("expected ( in ABI text");
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) {
      // The inner text is a view into the caller's text, so that text must outlive it. For
      // "(a,(b))x" it is "a,(b)", and `open` ends at the "x".
      auto inner = text.substr(open + 1, i - open - 1);
      open = i + 1;
      return inner;
    }
  }
  throw std::invalid_argument("unbalanced parentheses in ABI text");
}

// Leaves out parameter names, blanks and "indexed", because the hash is taken over the types
// alone, as in "transfer(address,uint256)".
std::string signatureOf(const std::string& name, const std::vector<AbiParameter>& params) {
  std::string s = name + "(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) s += ",";
    s += params[i].type.canonical();
  }
  return s + ")";
}

std::vector<AbiType> typesOf(const std::vector<AbiParameter>& params) {
  std::vector<AbiType> types;
  for (const auto& p : params) types.push_back(p.type);
  return types;
}

}  // namespace

// The spelling that goes into signatures, so any change here changes selectors and topics. "uint"
// comes out as "uint256", since parsing gives it a size of 256. Arrays add their suffix after the
// element, which restores the order that parsing took apart.
std::string AbiType::canonical() const {
  switch (kind) {
    case Kind::Address:
      return "address";
    case Kind::Bool:
      return "bool";
    case Kind::Uint:
      return "uint" + std::to_string(size);
    case Kind::Int:
      return "int" + std::to_string(size);
    case Kind::FixedBytes:
      return "bytes" + std::to_string(size);
    case Kind::Bytes:
      return "bytes";
    case Kind::String:
      return "string";
    case Kind::Array:
      return components.front().canonical() + "[]";
    case Kind::FixedArray:
      return components.front().canonical() + "[" + std::to_string(size) + "]";
    case Kind::Tuple: {
      std::string s = "(";
      for (std::size_t i = 0; i < components.size(); ++i) {
        if (i) s += ",";
        s += components[i].canonical();
      }
      return s + ")";
    }
  }
  return {};
}

// Decides between head and tail for encoder and decoder alike. A fixed array or tuple is dynamic
// as soon as something in it is: uint256[2] is static, string[2] is not.
bool AbiType::isDynamic() const {
  switch (kind) {
    case Kind::Bytes:
    case Kind::String:
    case Kind::Array:
      return true;
    case Kind::FixedArray:
      return components.front().isDynamic();
    case Kind::Tuple:
      return std::any_of(components.begin(), components.end(),
                         [](const AbiType& t) { return t.isDynamic(); });
    default:
      return false;
  }
}

// Bytes this type takes in the head of its sequence. A dynamic type takes one word for its offset,
// while static arrays and tuples are written out in place: (uint256,bool)[3] takes 3 times 64, or
// 192 bytes.
std::size_t AbiType::headSize() const {
  if (isDynamic()) return kWord;
  if (kind == Kind::FixedArray) return size * components.front().headSize();
  if (kind == Kind::Tuple) {
    std::size_t total = 0;
    for (const auto& c : components) total += c.headSize();
    return total;
  }
  return kWord;
}

AbiType parseAbiType(std::string_view textIn) {
  std::string text = trim(textIn);
  if (text.empty()) throw std::invalid_argument("empty ABI type");
  // Array suffixes bind last: "uint256[2][]" is a dynamic array of uint256[2].
  if (text.back() == ']') {
    auto open = text.rfind('[');
    if (open == std::string::npos) throw std::invalid_argument("bad ABI type " + text);
    // The text between the last pair of brackets. In "uint256[2][]" it is empty and the element
    // type is "uint256[2]"; parsing that in turn finds the 2.
    std::string length = text.substr(open + 1, text.size() - open - 2);
    AbiType t;
    t.components.push_back(parseAbiType(std::string_view(text).substr(0, open)));
    if (length.empty()) {
      t.kind = AbiType::Kind::Array;
      t.size = 0;
    } else if (allDigits(length) && length.size() < 7 && std::stoul(length) > 0) {
      t.kind = AbiType::Kind::FixedArray;
      // Lengths of one to six digits above zero get here, so std::stoul cannot overflow and a
      // fixed array has at most 999999 elements.
      t.size = std::stoul(length);
    } else {
      throw std::invalid_argument("bad ABI array length in " + text);
    }
    return t;
  }
  if (text.front() == '(') {
    std::size_t open = 0;
    auto inner = parenthesised(text, open);
    // An array suffix was handled above, so nothing may follow the closing parenthesis here;
    // "(bool)x" is refused.
    if (open != text.size()) throw std::invalid_argument("bad ABI type " + text);
    AbiType t;
    t.kind = AbiType::Kind::Tuple;
    t.size = 0;
    for (const auto& part : splitTopLevel(inner)) {
      if (part.empty()) throw std::invalid_argument("bad ABI type " + text);
      // Members may carry names, which are read over and dropped: "(uint256 a, bool b)" becomes
      // "(uint256,bool)".
      t.components.push_back(parseParameter(part, nullptr).type);
    }
    return t;
  }
  AbiType t;
  if (text == "address") {
    t.kind = AbiType::Kind::Address;
  } else if (text == "bool") {
    t.kind = AbiType::Kind::Bool;
  } else if (text == "bytes") {
    t.kind = AbiType::Kind::Bytes;
  } else if (text == "string") {
    t.kind = AbiType::Kind::String;
  } else if (text == "uint" || text == "int") {
    t.kind = text == "uint" ? AbiType::Kind::Uint : AbiType::Kind::Int;
    // The short forms mean 256 bits.
    t.size = 256;
  } else if (text.rfind("uint", 0) == 0 || text.rfind("int", 0) == 0) {
    bool isUnsigned = text[0] == 'u';
    std::string bits = text.substr(isUnsigned ? 4 : 3);
    // At most three digits and no leading zero. "uint08" is refused, so a width has just one
    // spelling. Other words that begin with "int" fail here too, as their rest is not a number.
    if (!allDigits(bits) || bits.size() > 3 || bits[0] == '0') {
      throw std::invalid_argument("unknown ABI type " + text);
    }
    std::size_t n = std::stoul(bits);
    // Widths are whole bytes from 8 to 256 bits; "uint12" and "uint264" are refused.
    if (n == 0 || n > 256 || n % 8 != 0) throw std::invalid_argument("unknown ABI type " + text);
    t.kind = isUnsigned ? AbiType::Kind::Uint : AbiType::Kind::Int;
    t.size = n;
  } else if (text.rfind("bytes", 0) == 0) {
    std::string n = text.substr(5);
    // Allows bytes1 to bytes32. The leading zero test also refuses "bytes0".
    if (!allDigits(n) || n.size() > 2 || n[0] == '0' || std::stoul(n) > 32) {
      throw std::invalid_argument("unknown ABI type " + text);
    }
    t.kind = AbiType::Kind::FixedBytes;
    t.size = std::stoul(n);
  } else {
    throw std::invalid_argument("unknown ABI type " + text);
  }
  return t;
}

// The kind is set together with 20 checked bytes, the length the encoder demands again.
AbiValue AbiValue::address(ByteView twentyBytes) {
  if (twentyBytes.size() != 20) throw std::invalid_argument("an address is 20 bytes");
  AbiValue v;
  v.kind = Kind::Address;
  v.bytes = common::toBytes(twentyBytes);
  return v;
}

AbiValue AbiValue::address(std::string_view hex) {
  Bytes raw;
  // Needs 0x or 0X and 40 hex digits. Upper and lower case are taken alike, and no checksum is
  // compared here.
  if (hex.size() != 42 || hex[0] != '0' || (hex[1] != 'x' && hex[1] != 'X') ||
      !common::decodeHex(hex, raw)) {
    throw std::invalid_argument("invalid address " + std::string(hex));
  }
  return address(raw);
}

AbiValue AbiValue::boolValue(bool value) {
  AbiValue v;
  v.kind = Kind::Bool;
  v.boolean = value;
  return v;
}

// Takes any integer, negative ones too. Its range is checked only when it meets a type in
// encoding.
AbiValue AbiValue::integerValue(const AbiInteger& value) {
  AbiValue v;
  v.kind = Kind::Integer;
  v.integer = value;
  return v;
}

AbiValue AbiValue::bytesValue(ByteView value) {
  AbiValue v;
  v.kind = Kind::Bytes;
  v.bytes = common::toBytes(value);
  return v;
}

// Keeps the bytes of the text as they are. It differs from bytesValue in its kind alone, and that
// is enough for the encoder to refuse it as `bytes`.
AbiValue AbiValue::stringValue(std::string_view text) {
  AbiValue v;
  v.kind = Kind::String;
  v.bytes = common::toBytes(common::asBytes(text));
  return v;
}

// One kind serves arrays, fixed arrays and tuples; the type used in encoding tells which is meant.
AbiValue AbiValue::list(std::vector<AbiValue> values) {
  AbiValue v;
  v.kind = Kind::List;
  v.items = std::move(values);
  return v;
}

std::string AbiValue::addressHex() const {
  if (kind != Kind::Address) throw std::invalid_argument("ABI value is not an address");
  return common::toPrefixedHex(bytes);
}

std::string AbiValue::text() const {
  if (kind != Kind::String) throw std::invalid_argument("ABI value is not a string");
  return std::string(bytes.begin(), bytes.end());
}

// Throws for negative numbers and for anything above 2^64 - 1, so a large amount is never cut
// short silently.
std::uint64_t AbiValue::toUint64() const {
  if (kind != Kind::Integer || integer < 0 || integer > std::numeric_limits<std::uint64_t>::max()) {
    throw std::invalid_argument("ABI value does not fit in uint64");
  }
  return static_cast<std::uint64_t>(integer);
}

// The values are laid out as the members of one tuple, without an offset to the tuple itself. That
// is the form of call arguments and results.
Bytes abiEncode(const std::vector<AbiType>& types, const std::vector<AbiValue>& values) {
  return encodeSequence(types, values);
}

// Reads what the types ask for and accepts bytes left over behind it. With no types the result is
// an empty list for any data.
std::vector<AbiValue> abiDecode(const std::vector<AbiType>& types, ByteView data) {
  Decoder decoder(data);
  return decoder.sequence(types, 0, 0);
}

// Hashes the text exactly as given, so it must be canonical: "f(uint)" and "f(uint256)" give
// different selectors, and only the second matches a contract.
std::array<std::uint8_t, 4> functionSelector(std::string_view signature) {
  auto hash = crypto::keccak256(common::asBytes(signature));
  return {hash[0], hash[1], hash[2], hash[3]};
}

std::array<std::uint8_t, 32> eventTopic(std::string_view signature) {
  return crypto::keccak256(common::asBytes(signature));
}

std::vector<AbiType> AbiFunction::inputTypes() const {
  return typesOf(inputs);
}
std::vector<AbiType> AbiFunction::outputTypes() const {
  return typesOf(outputs);
}
std::string AbiFunction::signature() const {
  return signatureOf(name, inputs);
}
std::array<std::uint8_t, 4> AbiFunction::selector() const {
  return functionSelector(signature());
}

// The body is encoded in a buffer of its own and joined afterwards, since its offsets and padding
// must not count the 4 selector bytes. Two static arguments give 68 bytes.
Bytes AbiFunction::encodeCall(const std::vector<AbiValue>& args) const {
  auto sel = selector();
  Bytes out(sel.begin(), sel.end());
  Bytes body = abiEncode(inputTypes(), args);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<AbiValue> AbiFunction::decodeCall(ByteView data) const {
  auto sel = selector();
  // The size is tested first, because comparing with fewer than 4 bytes would read past the end.
  if (data.size() < 4 || !std::equal(sel.begin(), sel.end(), data.begin())) {
    throw AbiDecodeError("call data does not start with the selector of " + signature());
  }
  // The selector is cut off so that offsets count from the first argument, as encodeCall wrote
  // them.
  return abiDecode(inputTypes(), data.subspan(4));
}

Bytes AbiFunction::encodeResult(const std::vector<AbiValue>& values) const {
  return abiEncode(outputTypes(), values);
}

// Empty data is fine for a function without outputs; with outputs it throws, as the first word is
// missing.
std::vector<AbiValue> AbiFunction::decodeResult(ByteView data) const {
  return abiDecode(outputTypes(), data);
}

// Reads, for example, "function transfer(address to, uint256 amount) external returns (bool)". The
// leading word may be left out, but the name may not.
AbiFunction parseAbiFunction(std::string_view humanReadable) {
  std::string text = trim(humanReadable);
  if (text.rfind("function ", 0) == 0) text = trim(std::string_view(text).substr(9));
  auto open = text.find('(');
  if (open == std::string::npos || open == 0) {
    throw std::invalid_argument("bad ABI function " + std::string(humanReadable));
  }
  AbiFunction fn;
  fn.name = trim(std::string_view(text).substr(0, open));
  std::size_t pos = open;
  fn.inputs = parseParameterList(parenthesised(text, pos), nullptr);
  // Stands when the declaration names no mutability.
  fn.stateMutability = "nonpayable";
  std::string rest = trim(std::string_view(text).substr(pos));
  while (!rest.empty()) {
    if (rest.rfind("returns", 0) == 0) {
      // Works with or without a blank before the parenthesis. `p` ends up behind the list, so
      // words may also follow the results.
      std::string after = trim(std::string_view(rest).substr(7));
      std::size_t p = 0;
      fn.outputs = parseParameterList(parenthesised(after, p), nullptr);
      rest = trim(std::string_view(after).substr(p));
      continue;
    }
    auto space = rest.find(' ');
    std::string word = rest.substr(0, space);
    if (word == "view" || word == "pure" || word == "payable" || word == "nonpayable") {
      fn.stateMutability = word;
    } else if (word != "external" && word != "public") {
      // Visibility words are accepted and forgotten, and any other word is an error, so a misspelt
      // "veiw" does not pass as nonpayable.
      throw std::invalid_argument("bad ABI function " + std::string(humanReadable));
    }
    rest = space == std::string::npos ? "" : trim(std::string_view(rest).substr(space));
  }
  return fn;
}

std::string AbiEvent::signature() const {
  return signatureOf(name, inputs);
}
// Built from the types alone, so marking a parameter as indexed does not change the topic.
std::array<std::uint8_t, 32> AbiEvent::topic() const {
  return eventTopic(signature());
}

AbiEvent parseAbiEvent(std::string_view humanReadable) {
  std::string text = trim(humanReadable);
  if (text.rfind("event ", 0) == 0) text = trim(std::string_view(text).substr(6));
  auto open = text.find('(');
  if (open == std::string::npos || open == 0) {
    throw std::invalid_argument("bad ABI event " + std::string(humanReadable));
  }
  AbiEvent ev;
  ev.name = trim(std::string_view(text).substr(0, open));
  std::size_t pos = open;
  // Fills `inputs` and `indexed` in step, one flag for each parameter. Reading ends at the closing
  // parenthesis.
  ev.inputs = parseParameterList(parenthesised(text, pos), &ev.indexed);
  return ev;
}

Bytes encodeRevertReason(std::string_view reason) {
  // Parsed at the first call and kept, as the declaration does not change. Error(string) is the
  // form Solidity gives a revert with a text; the reason "no" takes 100 bytes: selector, offset,
  // length and one padded word.
  static const AbiFunction error = parseAbiFunction("function Error(string)");
  return error.encodeCall({AbiValue::stringValue(reason)});
}

}  // namespace taloxen::protocol
