#pragma once
// Starts the taloxen-devnet program on free loopback ports, reads its ready
// line, and stops it by its own PID. The program is found through
// $TALOXEN_DEVNET_EXECUTABLE, else the path the build compiled in
// (TALOXEN_DEVNET_BUILT_EXECUTABLE), else next to the test binary's build tree
// (<build>/devnet/taloxen-devnet). Each process writes its stderr to a log file
// of its own, which a start failure quotes; the file goes with the process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/chain/http_transport.h"
#include "core/common/json.h"

extern char** environ;

namespace taloxen::testing {

inline std::string devnetExecutable() {
  if (const char* env = std::getenv("TALOXEN_DEVNET_EXECUTABLE"); env && *env) return env;
#ifdef TALOXEN_DEVNET_BUILT_EXECUTABLE
  return TALOXEN_DEVNET_BUILT_EXECUTABLE;
#else
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  for (auto dir = self.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    auto candidate = dir / "devnet" / "taloxen-devnet";
    if (std::filesystem::exists(candidate)) return candidate.string();
  }
  return {};
#endif
}

// The last `maxBytes` of a text file, or a note that it is empty or missing.
inline std::string fileTail(const std::string& path, std::size_t maxBytes = 6000) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(no log file " + path + ")";
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  if (all.empty()) return "(the log is empty)";
  if (all.size() <= maxBytes) return all;
  return "…" + all.substr(all.size() - maxBytes);
}

// How a waited-for child ended, as text.
inline std::string exitText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

class DevnetProcess {
 public:
  explicit DevnetProcess(std::vector<std::string> extraArgs = {}) {
    static std::atomic<int> started{0};
    log_ = (std::filesystem::temp_directory_path() / ("taloxen-devnet-" + std::to_string(getpid()) +
                                                      "-" + std::to_string(++started) + ".log"))
               .string();
    std::string exe = devnetExecutable();
    if (exe.empty()) {
      throw std::runtime_error(
          "taloxen-devnet is not built (no <build>/devnet/taloxen-devnet; "
          "TALOXEN_DEVNET_EXECUTABLE names another program)");
    }
    std::vector<std::string> args = {exe, "--free-ports"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::string commandLine;
    for (const auto& a : args) commandLine += (commandLine.empty() ? "" : " ") + a;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      pid_ = -1;
      removeLog();
      throw std::runtime_error("cannot start " + commandLine + ": " + std::strerror(spawned));
    }
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    bool quiet = false;
    while (line.find('\n') == std::string::npos) {
      int polled = poll(&p, 1, 20000);
      if (polled == 0) quiet = true;
      if (polled <= 0 || read(out[0], &c, 1) != 1) break;
      line.push_back(c);
    }
    close(out[0]);
    ready = common::Json::parse(line, nullptr, false);
    if (ready.is_discarded() || !ready.is_object() || ready.value("ready", false) != true) {
      std::string how = quiet ? "printed no ready line within 20 s and " : "";
      how += exitText(stop());
      std::string message = commandLine + " " + how + " before a ready line" +
                            (line.empty() ? "" : " (it printed: " + line + ")") +
                            "\n--- devnet log:\n" + logTail();
      removeLog();
      throw std::runtime_error(message);
    }
  }
  ~DevnetProcess() {
    stop();
    removeLog();
  }
  DevnetProcess(const DevnetProcess&) = delete;
  DevnetProcess& operator=(const DevnetProcess&) = delete;

  // Stops the program (SIGTERM) and returns its wait status; 0 when it was
  // not running.
  int stop() {
    if (pid_ <= 0) return 0;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  // Stops the program (SIGTERM) and waits at most `limit` for it to end; when
  // it has not, kills it and answers false.
  bool stopWithin(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return true;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return false;
  }

  // The end of what the program wrote to stderr so far.
  std::string logTail() const { return fileTail(log_); }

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
  void removeLog() {
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
  }

  pid_t pid_ = -1;
  std::string log_;
};

}  // namespace taloxen::testing
