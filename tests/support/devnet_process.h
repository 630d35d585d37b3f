#pragma once
// Starts the taloxen-devnet program on free loopback ports for a test suite,
// reads its ready line, and stops it by its own PID. The program is found
// through $TALOXEN_DEVNET_EXECUTABLE, else next to the test binary's build
// tree (<build>/devnet/taloxen-devnet).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/chain/http_transport.h"
#include "core/common/json.h"

extern char** environ;

namespace taloxen::testing {

inline std::string devnetExecutable() {
  if (const char* env = std::getenv("TALOXEN_DEVNET_EXECUTABLE"); env && *env) return env;
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  for (auto dir = self.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    auto candidate = dir / "devnet" / "taloxen-devnet";
    if (std::filesystem::exists(candidate)) return candidate.string();
  }
  return {};
}

class DevnetProcess {
 public:
  explicit DevnetProcess(std::vector<std::string> extraArgs = {}) {
    std::string exe = devnetExecutable();
    if (exe.empty()) throw std::runtime_error("taloxen-devnet is not built");
    std::vector<std::string> args = {exe, "--free-ports"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string log =
        (std::filesystem::temp_directory_path() / "taloxen-devnet-core-tests.log").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start taloxen-devnet");
    }
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      if (poll(&p, 1, 20000) <= 0 || read(out[0], &c, 1) != 1) break;
      line.push_back(c);
    }
    close(out[0]);
    ready = common::Json::parse(line, nullptr, false);
    if (ready.is_discarded() || !ready.is_object() || ready.value("ready", false) != true) {
      stop();
      throw std::runtime_error("no ready line from taloxen-devnet: " + line);
    }
  }
  ~DevnetProcess() { stop(); }
  DevnetProcess(const DevnetProcess&) = delete;
  DevnetProcess& operator=(const DevnetProcess&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string url(const char* service) const {
    return "http://127.0.0.1:" + std::to_string(ready["ports"][service].get<int>());
  }
  std::string rpcUrl() const { return url("gateway") + "/rpc"; }
  std::string nodeUrl() const { return url("node"); }
  std::string faucetUrl() const { return url("faucet"); }
  std::string indexerUrl() const { return url("indexer"); }
  std::string walletApiUrl() const { return url("walletApi"); }
  std::uint64_t chainId() const { return ready.value("chainId", std::uint64_t{84137}); }

  // An admin call on the gateway; throws on a JSON-RPC error.
  common::Json admin(const std::string& method, common::Json params = common::Json::array()) {
    return chain::jsonRpcCall(rpcUrl(), method, params);
  }

  common::Json ready;

 private:
  pid_t pid_ = -1;
};

}  // namespace taloxen::testing
