// EIP-712 typed data from a dapp, as text and as the parsed record: decoded
// for review, warned about and hashed. Typed data is either read whole or
// refused with a reason, never half-decoded.
#include <cstdint>
#include <string>

#include "core/common/json.h"
#include "core/dapp/message_signing.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(const taloxen::common::OrderedJson& payload) {
  using namespace taloxen;
  dapp::DecodedMessage decoded =
      dapp::decodeMessageForReview("eth_signTypedData_v4", payload, 84137);
  if (decoded.typedData.has_value() == decoded.refusal.has_value()) __builtin_trap();
  if (decoded.typedData) {
    dapp::requireTypedData(payload);
    dapp::detectSigningWarnings(dapp::requireTypedData(payload), 84137);
  }
  std::string hash = dapp::hashMessagePayload("eth_signTypedData_v4", payload);
  if (hash.size() != 66) __builtin_trap();
  if (!common::isValidUtf8(common::jsonStringify(dapp::toJson(decoded)))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  std::string text(fuzz::asText(data, size));
  // Text from a peer reaches the decoder only as valid UTF-8 inside JSON.
  check(common::OrderedJson(common::validUtf8(text)));
  // Only the parsing may refuse the text; the checks run outside its catch.
  if (auto payload = fuzz::refusedOr([&] {
        common::requireJsonDepth(text);
        return common::OrderedJson::parse(text);
      })) {
    check(*payload);
  }
  return 0;
}
