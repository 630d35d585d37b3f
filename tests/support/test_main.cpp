// Test entry: every test binary gets its own throwaway data directory so no
// test touches the developer's real wallet.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "taloxen-test-XXXXXX").string();
  if (char* dir = mkdtemp(pattern.data())) {
    setenv("XDG_DATA_HOME", dir, 1);
  }
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(pattern);
  return result;
}
