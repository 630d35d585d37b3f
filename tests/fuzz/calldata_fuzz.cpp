// Call data and results from contracts and dapps: ABI type names, decoding
// against the types the wallet reads, and the exact-shape token decoders the
// review screen relies on. Decoded values encode again, canonically; a
// decoded transfer, transferFrom or ERC-721 transfer encodes back to its
// input, but for the address words' unexamined upper bytes.
#include <initializer_list>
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

  // Only the parsing and the decoding may refuse; every property below is
  // checked outside them, so a failed property or a throwing encoder stops
  // the run.
  if (auto type = fuzz::refusedOr([&] { return protocol::parseAbiType(typeText); })) {
    fuzz::require(protocol::parseAbiType(type->canonical()).canonical() == type->canonical());
    auto values = fuzz::refusedOr([&] {
      return protocol::abiDecode({*type}, common::ByteView(payload.data(), payload.size()));
    });
    if (values) {
      fuzz::require(values->size() == 1);
      // Whatever decoded encodes again under the same type, and that encoding
      // is canonical: it decodes and encodes to the same bytes.
      common::Bytes encoded = protocol::abiEncode({*type}, *values);
      auto again = protocol::abiDecode({*type}, common::ByteView(encoded.data(), encoded.size()));
      fuzz::require(protocol::abiEncode({*type}, again) == encoded);
    }
  }

  std::string hex = protocol::bytesToHex(common::ByteView(payload.data(), payload.size()));
  // The upper 12 bytes of an address word are not examined (a token that
  // masks them pays the same address; one that checks them reverts), so a
  // decoded call encodes back to its input with those bytes zero.
  auto zeroAddressPadding = [](std::string data, std::initializer_list<std::size_t> words) {
    for (std::size_t word : words) data.replace(10 + 64 * word, 24, 24, '0');
    return data;
  };
  if (auto call = chain::decodeErc20Transfer(hex)) {
    fuzz::require(chain::encodeErc20Transfer(call->to, call->amount) ==
                  zeroAddressPadding(hex, {0}));
  }
  // transferFrom(address,address,uint256) is one selector for ERC-20 and
  // ERC-721: both decoders read the same three words, and the call encodes
  // back like safeTransferFrom's with its own selector.
  auto transferFrom = chain::decodeErc20TransferFrom(hex);
  auto nftTransfer = chain::decodeErc721Transfer(hex);
  if (transferFrom) {
    fuzz::require(nftTransfer.has_value());
    fuzz::require(nftTransfer->from == transferFrom->from && nftTransfer->to == transferFrom->to &&
                  nftTransfer->tokenId == transferFrom->amount);
  }
  if (nftTransfer) {
    std::string encoded =
        chain::encodeErc721Transfer(nftTransfer->from, nftTransfer->to, nftTransfer->tokenId);
    if (transferFrom) encoded.replace(2, 8, "23b872dd");
    fuzz::require(encoded == zeroAddressPadding(hex, {0, 1}));
  }
  return 0;
}
