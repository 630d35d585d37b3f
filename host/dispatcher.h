#pragma once
// Runs bridge commands off the calling thread: commands without a queue on a
// small worker pool, commands naming a queue one at a time in arrival order
// on that queue's own thread (or threads, where a command's route asks for
// more); a route may also answer a call at once without running it. The window's main thread
// therefore never waits for the secret store, files, the network or key derivation.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/command_registry.h"

namespace taloxen::host {

struct CommandOutcome {
  bool ok = false;
  common::Json result;  // when ok
  std::string error;    // the plain text the caller sees when not ok
};

// Runs one command on the calling thread and turns any exception into the
// caller-facing text.
CommandOutcome runCommand(const bridge::CommandRegistry& registry, const std::string& name,
                          const common::Json& args);

class CommandDispatcher {
 public:
  // Called exactly once per submitted command, on a worker thread (or on the
  // submitting thread for an unknown command).
  using Completion = std::function<void(CommandOutcome)>;

  explicit CommandDispatcher(const bridge::CommandRegistry& registry, std::size_t workers = 4);
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // The arguments are wiped (bridge::wipeArguments) once the command has run,
  // before `done` is called.
  void submit(std::string name, common::Json args, Completion done);

  // Drops queued work, waits up to `wait` for running commands, and joins the
  // threads. Returns false when a command was still running (its thread is
  // then detached and the caller should end the process without unwinding).
  bool shutdown(std::chrono::milliseconds wait);

 private:
  class Lane;
  Lane& laneFor(const std::string& queue, std::size_t threads = 1);

  const bridge::CommandRegistry& registry_;
  std::mutex mutex_;
  std::unique_ptr<Lane> pool_;
  std::map<std::string, std::unique_ptr<Lane>> queues_;
  bool stopped_ = false;
};

}  // namespace taloxen::host
