// Amounts, quantities, hex and addresses as a user or a node writes them.
// Accepted amounts must format back to text that parses to the same value.
#include <exception>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/protocol/encoding.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Runs one fuzz input through the amount, quantity, hex and address readers in turn. Each goes
// through refusedOrDone, which swallows a std::exception so that one reader's refusal does not
// keep the next from running. A failed fuzz::require still ends the run, because it traps instead
// of throwing.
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
  // Taken before the text, which consumes everything left. The provider reads integers from the
  // end of the data: a last byte of 59 gives 59 % 41 = 18, and empty input gives 0.
  unsigned decimals = input.ConsumeIntegralInRange<unsigned>(0, 40);
  std::string text = input.ConsumeRemainingBytesAsString();

  refusedOrDone([&] {
    protocol::BigInt value = protocol::parseUnits(text, decimals);
    std::string formatted = protocol::formatUnits(value, decimals);
    fuzz::require(protocol::parseUnits(formatted, decimals) == value);
  });
  refusedOrDone([&] { protocol::parseNativeAmountToWei(text); });
  refusedOrDone([&] { protocol::parseTokenAmount(text, decimals); });
  refusedOrDone([&] {
    protocol::BigInt value = protocol::quantityToBigInt(protocol::QuantityInput{text});
    fuzz::require(protocol::quantityToBigInt(
                      protocol::QuantityInput{protocol::toQuantityHex(value)}) == value);
  });
  refusedOrDone([&] { protocol::hexToBytes(text); });
  refusedOrDone([&] {
    if (protocol::isValidEvmAddress(text)) {
      std::string checksum = protocol::toChecksumAddress(text);
      fuzz::require(protocol::isValidEvmAddress(checksum));
      // Compared in normalized form, since the checksum spelling may differ from the input in
      // letter case.
      fuzz::require(protocol::normalizeEvmAddress(checksum) == protocol::normalizeEvmAddress(text));
    }
  });
  refusedOrDone([&] { protocol::formatAddress(text); });
  return 0;
}
