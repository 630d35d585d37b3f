// Recovery kits as a user pastes or opens them: plain and encrypted formats,
// inspected the way the restore screen does before anything is stored. The
// first byte chooses whether a passcode is offered, so the cheap parsing
// paths are explored far more often than the scrypt derivation.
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
  // Only the inspection may refuse the kit; the summary of an accepted one is
  // checked outside that catch.
  auto summary = fuzz::refusedOr([&] {
    return custody::inspectTaloxenDevPQBackup(fuzz::asText(data + 1, size - 1), passcode);
  });
  if (summary)
    fuzz::requireJsonText(common::jsonStringify(custody::recoveryKitSummaryToJson(*summary)));
  return 0;
}
