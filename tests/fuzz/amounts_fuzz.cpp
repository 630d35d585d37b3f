// Amounts, quantities, hex and addresses as a user or a node writes them.
// Accepted amounts must format back to text that parses to the same value.
#include <exception>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/chain/addresses.h"
#include "core/chain/amounts.h"
#include "core/chain/encoding.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

template <typename F>
void refusedOrDone(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  FuzzedDataProvider input(data, size);
  unsigned decimals = input.ConsumeIntegralInRange<unsigned>(0, 40);
  std::string text = input.ConsumeRemainingBytesAsString();

  refusedOrDone([&] {
    chain::BigInt value = chain::parseUnits(text, decimals);
    std::string formatted = chain::formatUnits(value, decimals);
    fuzz::require(chain::parseUnits(formatted, decimals) == value);
  });
  refusedOrDone([&] { chain::parseNativeAmountToWei(text); });
  refusedOrDone([&] { chain::parseTokenAmount(text, decimals); });
  refusedOrDone([&] {
    chain::BigInt value = chain::quantityToBigInt(chain::QuantityInput{text});
    fuzz::require(chain::quantityToBigInt(chain::QuantityInput{chain::toQuantityHex(value)}) ==
                  value);
  });
  refusedOrDone([&] { chain::hexToBytes(text); });
  refusedOrDone([&] {
    if (chain::isValidEvmAddress(text)) {
      std::string checksum = chain::toChecksumAddress(text);
      fuzz::require(chain::isValidEvmAddress(checksum));
      fuzz::require(chain::normalizeEvmAddress(checksum) == chain::normalizeEvmAddress(text));
    }
  });
  refusedOrDone([&] { chain::formatAddress(text); });
  return 0;
}
