// Call data and results from contracts and dapps: ABI type names, decoding
// against the types the wallet reads, and the exact-shape token decoders the
// review screen relies on. A decoded transfer must encode back to its input,
// but for the address word's unexamined upper bytes.
#include <exception>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/chain/token_standards.h"
#include "core/protocol/abi.h"
#include "core/protocol/encoding.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using taloxen::protocol::AbiType;

const std::vector<std::string>& readTypes() {
  static const std::vector<std::string> types = {"uint256",
                                                 "address",
                                                 "bool",
                                                 "string",
                                                 "bytes",
                                                 "bytes32",
                                                 "uint8",
                                                 "(address,uint256)",
                                                 "uint256[]",
                                                 "string[]",
                                                 "(bytes,bytes32,uint64)[]",
                                                 "(address,(uint256,bytes)[],string)",
                                                 "int128[3]",
                                                 "bytes[2][]"};
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  FuzzedDataProvider input(data, size);
  const auto& table = readTypes();
  std::string typeText = input.ConsumeBool()
                             ? table[input.ConsumeIntegralInRange<std::size_t>(0, table.size() - 1)]
                             : input.ConsumeRandomLengthString(64);
  std::vector<std::uint8_t> payload = input.ConsumeRemainingBytes<std::uint8_t>();

  try {
    AbiType type = protocol::parseAbiType(typeText);
    fuzz::require(protocol::parseAbiType(type.canonical()).canonical() == type.canonical());
    try {
      auto values = protocol::abiDecode({type}, common::ByteView(payload.data(), payload.size()));
      fuzz::require(values.size() == 1);
      // Whatever decoded must encode again under the same type.
      protocol::abiEncode({type}, values);
    } catch (const protocol::AbiDecodeError&) {
    }
  } catch (const std::invalid_argument&) {
  }

  std::string hex = protocol::bytesToHex(common::ByteView(payload.data(), payload.size()));
  if (auto call = chain::decodeErc20Transfer(hex)) {
    // The upper 12 bytes of the address word are not examined (a token that
    // masks them pays the same address; one that checks them reverts), so
    // the call encodes back to its input with those bytes zero.
    std::string canonical = hex;
    canonical.replace(10, 24, 24, '0');
    fuzz::require(chain::encodeErc20Transfer(call->to, call->amount) == canonical);
  }
  chain::decodeErc20TransferFrom(hex);
  chain::decodeErc721Transfer(hex);
  return 0;
}
