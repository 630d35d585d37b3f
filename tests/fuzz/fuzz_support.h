#pragma once
// Shared pieces of the fuzz targets: the input as text, a throwaway data
// directory for targets that reach the local store, and the one rule every
// target checks - hostile input may be refused with an exception, but never
// crash, hang or corrupt memory (the sanitizers and libFuzzer catch those).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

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

}  // namespace taloxen::fuzz
