#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace taloxen::common {

// Converts text to a number the way a browser's Number(text) does: white
// space trimmed, "" gives 0, 0x/0o/0b prefixes, exponents, "Infinity"; any
// other text gives NaN.
double jsNumber(std::string_view text);

// 2^53: above it not every whole number has a double.
inline constexpr double MAX_EXACT_DOUBLE = 9007199254740992.0;

// The whole number a double holds exactly (|value| <= 2^53, no fraction), or
// nothing. Casting any other double to an integer is undefined behaviour, so
// numbers read from stored or outside JSON go through here.
std::optional<std::int64_t> exactWholeNumber(double value);

}  // namespace taloxen::common
