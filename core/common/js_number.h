#pragma once
#include <string_view>

namespace taloxen::common {

// Converts text to a number the way a browser's Number(text) does: white
// space trimmed, "" gives 0, 0x/0o/0b prefixes, exponents, "Infinity"; any
// other text gives NaN.
double jsNumber(std::string_view text);

}  // namespace taloxen::common
