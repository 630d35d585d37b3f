#pragma once
// Case folding for text that is ASCII by definition (hex addresses, selectors).
#include <string>
#include <string_view>

namespace taloxen::common {

inline std::string asciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace taloxen::common
