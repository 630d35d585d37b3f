// The bridge's message text (from the page or a --session line): parsing must
// refuse or accept, and whatever it accepts must serialise back to JSON.
#include <exception>

#include "core/common/json.h"
#include "host/json_wire.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  common::Json value;
  try {
    value = host::parseWireJson(fuzz::asText(data, size));
  } catch (const std::exception&) {
    return 0;
  }
  // Anything accepted becomes an answer or an event again.
  std::string text = common::jsonStringify(value);
  common::Json again = host::parseWireJson(text);
  fuzz::require(again.type() == value.type());
  return 0;
}
