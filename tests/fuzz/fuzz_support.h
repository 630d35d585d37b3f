#pragma once
// Shared pieces of the fuzz targets: the input as text, a throwaway data
// directory for targets that reach the local store, and the one rule every
// target checks - hostile input may be refused with an exception, but never
// crash, hang or corrupt memory (the sanitizers and libFuzzer catch those).
//
// Only the step that reads the input may be refused: it runs inside
// refusedOr, and every property is checked outside any catch, so a property
// that fails, or throws, stops the run (an exception that escapes a target is
// a crash to libFuzzer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "core/common/json.h"

namespace taloxen::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Points the wallet's data directory at a fresh temporary directory once per
// process, so a target never touches a real wallet.
inline void useThrowawayDataDirectory() {
  static const bool done = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "taloxen-fuzz-XXXXXX").string();
    if (char* dir = mkdtemp(pattern.data())) setenv("XDG_DATA_HOME", dir, 1);
    return true;
  }();
  (void)done;
}

// A property a target checks on accepted input; a violation is a finding,
// reported with the line of the check that failed.
inline void require(bool condition, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  if (!condition) {
    std::fprintf(stderr, "fuzz property failed at %s:%d\n", file, line);
    __builtin_trap();
  }
}

// The result of `read`, or nothing when it refused the input with an
// exception. Only the reading step goes in here, never a property.
template <typename Read>
auto refusedOr(Read&& read) -> std::optional<decltype(read())> {
  try {
    return std::forward<Read>(read)();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Text the wallet wrote as JSON: valid UTF-8, JSON that parses, and written
// again to the same text.
inline void requireJsonText(const std::string& text, const char* file = __builtin_FILE(),
                            int line = __builtin_LINE()) {
  require(common::isValidUtf8(text), file, line);
  require(common::OrderedJson::accept(text), file, line);
  require(common::jsonStringify(common::OrderedJson::parse(text)) == text, file, line);
}

}  // namespace taloxen::fuzz
