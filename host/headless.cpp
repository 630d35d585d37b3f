#include "host/headless.h"

#include <future>
#include <iostream>
#include <mutex>
#include <optional>

#include "core/bridge/command_registry.h"
#include "core/bridge/events.h"
#include "host/dispatcher.h"
#include "host/json_wire.h"

namespace taloxen::host {

int runInvoke(const std::string& name, const std::string& argsText, std::ostream& out,
              std::ostream& err) {
  common::Json args;
  try {
    args = argsText.empty() ? common::Json::object() : parseWireJson(argsText);
  } catch (const std::exception& e) {
    err << "invalid JSON arguments: " << e.what() << "\n";
    return 1;
  }
  CommandOutcome outcome = runCommand(bridge::commandRegistry(), name, args);
  bridge::wipeArguments(args);
  if (!outcome.ok) {
    err << outcome.error << "\n";
    return 1;
  }
  out << dumpWireJson(outcome.result) << "\n";
  out.flush();
  return 0;
}

namespace {

// The answer's text with the request's id. A numeric id goes back as the
// exact text it arrived as: parsed, an id beyond 2^64 (or written 1.0)
// would come back as a different number.
std::string answerText(common::Json answer, const std::optional<common::Json>& id,
                       const std::optional<std::string>& rawId) {
  if (!id) return dumpWireJson(answer);
  if (!id->is_number() || !rawId) {
    answer["id"] = *id;
    return dumpWireJson(answer);
  }
  std::string text = dumpWireJson(answer);  // an object: ends with "}"
  text.insert(text.size() - 1, ",\"id\":" + *rawId);
  return text;
}

}  // namespace

int runSession(std::istream& in, std::ostream& out) {
  std::mutex outMutex;
  auto writeText = [&](const std::string& text) {
    std::lock_guard lock(outMutex);
    out << text << "\n";
    out.flush();
  };
  auto writeLine = [&](const common::Json& line) { writeText(dumpWireJson(line)); };
  auto events = bridge::subscribeEvents([&](const std::string& name, const common::Json& payload) {
    writeLine(common::Json{{"event", name}, {"payload", payload}});
  });
  CommandDispatcher dispatcher(bridge::commandRegistry());

  std::string line;
  // Room for ordinary requests up front, so reading a line does not leave
  // partial copies in freed buffers as the string grows.
  line.reserve(std::size_t{1} << 16);
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    common::Json answer;
    std::optional<common::Json> id;
    std::optional<std::string> rawId;
    try {
      common::Json request = parseWireJson(line);
      // A numeric id is echoed as the exact text received.
      if (request.is_object() && request.contains("id") && request["id"].is_number()) {
        rawId = topLevelMemberText(line, "id");
      }
      // The line may carry a passcode; the arguments are wiped by the
      // dispatcher once the command has run.
      bridge::wipeText(line);
      if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
        throw std::runtime_error("a request needs a string \"command\"");
      }
      if (request.contains("id")) id = request["id"];
      std::string command = request["command"].get<std::string>();
      common::Json args = common::Json::object();
      if (auto it = request.find("args"); it != request.end() && !it->is_null()) {
        args = std::move(*it);
      }
      bridge::wipeArguments(request);
      // One request at a time, so a script's steps (unlock, then send) keep
      // their order whatever queues the commands use.
      std::promise<CommandOutcome> done;
      auto result = done.get_future();
      dispatcher.submit(std::move(command), std::move(args),
                        [&done](CommandOutcome outcome) { done.set_value(std::move(outcome)); });
      CommandOutcome outcome = result.get();
      answer = outcome.ok ? common::Json{{"ok", true}, {"result", outcome.result}}
                          : common::Json{{"ok", false}, {"error", outcome.error}};
    } catch (const std::exception& e) {
      answer = common::Json{{"ok", false}, {"error", std::string("invalid request: ") + e.what()}};
    }
    bridge::wipeText(line);
    writeText(answerText(std::move(answer), id, rawId));
  }
  dispatcher.shutdown(std::chrono::seconds(5));
  events.reset();
  return 0;
}

}  // namespace taloxen::host
