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
  // Anything accepted becomes an answer or an event again, and what is written
  // once reads back to the same text. Numbers are written as JavaScript writes
  // them, so 222e2 comes back as the integer 22200: the kind of number may
  // change, never its value or the text.
  std::string text = common::jsonStringify(value);
  common::Json again = host::parseWireJson(text);
  fuzz::require(again.type() == value.type() || (again.is_number() && value.is_number()));
  fuzz::require(common::jsonStringify(again) == text);
  return 0;
}
