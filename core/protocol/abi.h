#pragma once
// Standard contract ABI codec: call data, results and event topics for every
// contract the wallet or the devnet talks to.
//
// Types are written as in Solidity signatures: address, bool, uint8..uint256,
// int8..int256, bytes1..bytes32, bytes, string, T[] and T[k] for any T, and
// tuples "(T1,T2)". Functions are parsed from human-readable ABI lines such as
// "function transfer(address to, uint256 amount) returns (bool)".
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/common/bytes.h"

namespace taloxen::protocol {

using AbiInteger = boost::multiprecision::cpp_int;

struct AbiType {
  enum class Kind { Address, Bool, Uint, Int, FixedBytes, Bytes, String, Array, FixedArray, Tuple };
  Kind kind = Kind::Uint;
  // Bits for Uint/Int, byte count for FixedBytes, length for FixedArray.
  std::size_t size = 256;
  // Element type for arrays; member types for tuples.
  std::vector<AbiType> components;

  // Canonical name as used in signatures ("uint256", "address[]", "(bool,bytes)").
  std::string canonical() const;
  // Dynamic types are encoded by offset in the head.
  bool isDynamic() const;
  // Size in the head: 32 for dynamic types and simple values.
  std::size_t headSize() const;
};

// Parses one type name; throws std::invalid_argument on an unknown name.
AbiType parseAbiType(std::string_view text);

// One value for the codec. Addresses and fixed bytes keep their exact bytes;
// integers are unbounded and range-checked against the type when encoded.
struct AbiValue {
  enum class Kind { Address, Bool, Integer, Bytes, String, List };
  Kind kind = Kind::Integer;
  bool boolean = false;
  AbiInteger integer = 0;
  common::Bytes bytes;          // address (20), fixed bytes, bytes, UTF-8 of a string
  std::vector<AbiValue> items;  // arrays and tuples

  static AbiValue address(common::ByteView twentyBytes);
  // "0x" + 40 hex digits, any letter case; throws std::invalid_argument otherwise.
  static AbiValue address(std::string_view hex);
  static AbiValue boolValue(bool value);
  static AbiValue integerValue(const AbiInteger& value);
  static AbiValue bytesValue(common::ByteView value);
  static AbiValue stringValue(std::string_view text);
  static AbiValue list(std::vector<AbiValue> values);

  // Convenience readers; they throw std::invalid_argument on a kind mismatch.
  std::string addressHex() const;  // "0x" + lower-case hex
  std::string text() const;
  std::uint64_t toUint64() const;  // throws when the value does not fit
};

// Thrown by decoding when the data does not hold a valid encoding of the types.
class AbiDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

common::Bytes abiEncode(const std::vector<AbiType>& types, const std::vector<AbiValue>& values);
std::vector<AbiValue> abiDecode(const std::vector<AbiType>& types, common::ByteView data);

// Keccak-256 of the signature text; the first four bytes are the selector.
std::array<std::uint8_t, 4> functionSelector(std::string_view signature);
std::array<std::uint8_t, 32> eventTopic(std::string_view signature);

struct AbiParameter {
  std::string name;
  AbiType type;
};

struct AbiFunction {
  std::string name;
  std::vector<AbiParameter> inputs;
  std::vector<AbiParameter> outputs;
  std::string stateMutability;  // "view", "pure", "payable" or "nonpayable"

  std::vector<AbiType> inputTypes() const;
  std::vector<AbiType> outputTypes() const;
  // "name(type1,type2)"
  std::string signature() const;
  std::array<std::uint8_t, 4> selector() const;

  common::Bytes encodeCall(const std::vector<AbiValue>& args) const;
  // Checks the selector and decodes the arguments. Bytes after the encoding are
  // ignored, as contracts compiled by Solidity ignore them.
  std::vector<AbiValue> decodeCall(common::ByteView data) const;
  common::Bytes encodeResult(const std::vector<AbiValue>& values) const;
  std::vector<AbiValue> decodeResult(common::ByteView data) const;
};

// Parses "function name(type a, type b) [view|pure|payable] [returns (type r)]";
// the leading "function" keyword is optional.
AbiFunction parseAbiFunction(std::string_view humanReadable);

struct AbiEvent {
  std::string name;
  std::vector<AbiParameter> inputs;
  std::vector<bool> indexed;

  std::string signature() const;
  std::array<std::uint8_t, 32> topic() const;
};

// Parses "event Transfer(address indexed from, address indexed to, uint256 value)".
AbiEvent parseAbiEvent(std::string_view humanReadable);

// The revert data of Error(string), as Solidity's require/revert produce it.
common::Bytes encodeRevertReason(std::string_view reason);

}  // namespace taloxen::protocol
