#pragma once
// The oracle's verifier of accepted transactions (tests/oracle, JavaScript,
// written apart from the core) run over hashes a test saw accepted: each
// envelope's hash, fields, signature and leaf are checked against what the
// node reports.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "core/common/json.h"

namespace taloxen::testing {

// The problems found, one per line; "" when every transaction verifies. A
// verifier that cannot run is a problem too, never a pass.
inline std::string independentVerifierProblems(const std::string& rpcUrl, std::uint64_t chainId,
                                               const std::vector<std::string>& hashes) {
  namespace fs = std::filesystem;
  const fs::path script =
      fs::path(__FILE__).parent_path().parent_path() / "oracle" / "verify_hashes.mjs";
  const char* tmp = std::getenv("TMPDIR");
  fs::path input = fs::path(tmp && *tmp ? tmp : "/tmp") /
                   ("taloxen-verify-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(input);
    out << common::Json{{"rpcUrl", rpcUrl}, {"chainId", chainId}, {"hashes", hashes}}.dump();
  }
  std::string command = "node '" + script.string() + "' < '" + input.string() + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "the verifier could not be started";
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = ::pclose(pipe);
  fs::remove(input);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the verifier failed (" + std::to_string(status) + "): " + output;
  }
  return output;
}

}  // namespace taloxen::testing
