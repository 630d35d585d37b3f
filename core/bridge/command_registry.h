#pragma once
// The one narrow interface between the interface (page, headless runner) and
// the wallet logic: named commands that take a JSON object and return JSON.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/errors.h"
#include "core/common/json.h"

namespace taloxen::bridge {

using common::Json;
using CommandHandler = std::function<Json(const Json& args)>;

// Where one call of a command runs, chosen from its arguments when it is
// submitted: a queue (with the number of threads the queue gets when it is
// first used), or an answer given at once without running the command (a
// refusal that must not wait in any queue). `finished` is called once when
// the call is done or answered.
struct CommandRoute {
  std::string queue;
  std::size_t threads = 1;
  std::optional<Json> answer;
  std::function<void()> finished;
};
using CommandRouter = std::function<CommandRoute(const Json& args)>;

struct Command {
  std::string name;
  CommandHandler handler;
  // Commands naming the same queue run one at a time in arrival order; an
  // empty queue lets the command run on any worker concurrently.
  std::string queue;
  // When set, chooses the route of each call instead of `queue`.
  CommandRouter route;
};

// Thrown for a name no module registered.
class UnknownCommandError : public common::UserError {
 public:
  explicit UnknownCommandError(const std::string& name);
};

// Thrown before a command body runs when an argument is missing or mistyped.
class ArgumentError : public common::UserError {
 public:
  ArgumentError(std::string_view command, std::string_view argument, std::string_view problem);
};

// Every command's network requests share one deadline this long (each
// request also keeps its own time-out); waits for a transaction to be mined
// are bounded by their own time-outs instead.
inline constexpr std::chrono::milliseconds COMMAND_DEADLINE{30000};

class CommandRegistry {
 public:
  void add(std::string name, CommandHandler handler, std::string queue = {});
  void add(std::string name, CommandHandler handler, CommandRouter route);
  // nullptr when unknown.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;
  // Runs a command on the calling thread (queues are the caller's concern)
  // under a COMMAND_DEADLINE of its own.
  Json invoke(std::string_view name, const Json& args) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Command, std::less<>> commands_;
};

// The process-wide registry every module registers into.
CommandRegistry& commandRegistry();

// Overwrites every text in the arguments with zeros and empties it, so a
// passcode or pasted kit does not stay in freed memory once the command is
// done with it. Keys stay (they are names). The caller owns the arguments.
void wipeArguments(Json& args);
// Zeros a buffer that held such text (a raw message, a line).
void wipeText(std::string& text);

// Wipes arguments the caller built itself (say, a kit handed to a host
// command) when the scope ends, also when it ends by an exception.
class ArgumentsWipedOnExit {
 public:
  explicit ArgumentsWipedOnExit(Json& args) : args_(args) {}
  ~ArgumentsWipedOnExit() { wipeArguments(args_); }
  ArgumentsWipedOnExit(const ArgumentsWipedOnExit&) = delete;
  ArgumentsWipedOnExit& operator=(const ArgumentsWipedOnExit&) = delete;

 private:
  Json& args_;
};

// Argument extraction; each throws ArgumentError naming argument and command.
std::string requireString(const Json& args, std::string_view command, std::string_view name);
const Json& requireArgument(const Json& args, std::string_view command, std::string_view name);
double requireNumber(const Json& args, std::string_view command, std::string_view name);
bool requireBool(const Json& args, std::string_view command, std::string_view name);

}  // namespace taloxen::bridge
