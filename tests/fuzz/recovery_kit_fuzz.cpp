// Recovery kits as a user pastes or opens them: plain and encrypted formats,
// inspected the way the restore screen does before anything is stored. The
// first byte chooses whether a passcode is offered, so the cheap parsing
// paths are explored far more often than the scrypt derivation.
#include <exception>
#include <optional>
#include <string_view>

#include "core/common/json.h"
#include "core/custody/recovery_kit.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  fuzz::useThrowawayDataDirectory();
  if (size == 0) return 0;
  std::optional<std::string_view> passcode;
  if ((data[0] & 7) == 0) passcode = "fuzzing passcode 1";
  try {
    auto summary = custody::inspectTaloxenDevPQBackup(fuzz::asText(data + 1, size - 1), passcode);
    common::jsonStringify(custody::recoveryKitSummaryToJson(summary));
  } catch (const std::exception&) {
  }
  return 0;
}
