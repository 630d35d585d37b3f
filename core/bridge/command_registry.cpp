/*
 * Stores named commands behind a mutex and runs them under a deadline, with helpers that handlers
 * use to read their JSON arguments and that callers use to erase them afterwards. An invocation
 * looks up the entry, releases the lock and passes the arguments by reference to the handler.
 * Argument and lookup failures are thrown as user errors.
 */
#include "core/bridge/command_registry.h"

#include <openssl/crypto.h>
#include "core/common/deadline.h"

namespace taloxen::bridge {

UnknownCommandError::UnknownCommandError(const std::string& name)
    : common::UserError("command " + name + " not found") {}

ArgumentError::ArgumentError(std::string_view command, std::string_view argument,
                             std::string_view problem)
    : common::UserError("invalid args `" + std::string(argument) + "` for command `" +
                        std::string(command) + "`: " + std::string(problem)) {}

void CommandRegistry::add(std::string name, CommandHandler handler, std::string queue) {
  std::lock_guard lock(mutex_);
  // The key is copied first because the assignment evaluates its right side before the subscript,
  // so indexing by the name itself would read a string already moved from.
  std::string key = name;
  commands_[key] = Command{std::move(name), std::move(handler), std::move(queue), {}};
}

void CommandRegistry::add(std::string name, CommandHandler handler, CommandRouter route) {
  std::lock_guard lock(mutex_);
  std::string key = name;
  commands_[key] = Command{std::move(name), std::move(handler), {}, std::move(route)};
}

// The lock covers only the lookup, and the result points at the stored entry. Registering the same
// name again rewrites that entry, so registration must be over before commands run.
const Command* CommandRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

Json CommandRegistry::invoke(std::string_view name, const Json& args) const {
  const Command* command = find(name);
  if (!command) throw UnknownCommandError(std::string(name));
  // The caller's arguments themselves, never a copy that nobody would wipe.
  static const Json noArguments = Json::object();
  // Lives until the handler has returned or thrown, so the time limit covers the whole call. The
  // registry's lock is no longer held by then, and a handler may use the registry itself.
  common::OperationDeadline deadline(COMMAND_DEADLINE);
  return command->handler(args.is_null() ? noArguments : args);
}

// Uses OPENSSL_cleanse because a plain memset on memory that is not read again may be optimised
// away. Going by capacity also reaches bytes left behind when a longer text was shortened.
void wipeText(std::string& text) {
  // The whole buffer, including a short text kept inside the string object.
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

void wipeArguments(Json& args) {
  // A loop rather than recursion: arguments may nest deeply.
  std::vector<Json*> pending{&args};
  // Wiping changes strings in place and never resizes a container, so the pointers still waiting
  // stay valid. For ["x", {"k": "y"}] the object is popped first, so "y" is wiped before "x".
  while (!pending.empty()) {
    Json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      wipeText(value->get_ref<std::string&>());
    } else if (value->is_structured()) {
      for (auto& item : *value) pending.push_back(&item);
    }
  }
}

CommandRegistry& commandRegistry() {
  static CommandRegistry registry;
  return registry;
}

// Treats null like a missing key. The result refers into the arguments, so it must not outlive
// them.
const Json& requireArgument(const Json& args, std::string_view command, std::string_view name) {
  if (!args.is_object()) throw ArgumentError(command, name, "arguments must be an object");
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) {
    throw ArgumentError(
        command, name,
        "command " + std::string(command) + " missing required key " + std::string(name));
  }
  return *it;
}

std::string requireString(const Json& args, std::string_view command, std::string_view name) {
  const Json& value = requireArgument(args, command, name);
  if (!value.is_string()) throw ArgumentError(command, name, "expected a string");
  // Returns a separate copy, which wiping the arguments later does not reach.
  return value.get<std::string>();
}

double requireNumber(const Json& args, std::string_view command, std::string_view name) {
  const Json& value = requireArgument(args, command, name);
  if (!value.is_number()) throw ArgumentError(command, name, "expected a number");
  // Integers are accepted too, but a double holds them exactly only up to 2^53: 9007199254740993
  // arrives as 9007199254740992.
  return value.get<double>();
}

bool requireBool(const Json& args, std::string_view command, std::string_view name) {
  const Json& value = requireArgument(args, command, name);
  if (!value.is_boolean()) throw ArgumentError(command, name, "expected a boolean");
  return value.get<bool>();
}

}  // namespace taloxen::bridge
