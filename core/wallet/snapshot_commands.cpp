/*
 * Keeps the open account snapshots in one process-wide map and exposes them to the bridge by id.
 * Opening creates an instance whose published states go out as events tagged with that id, and the
 * other commands look the instance up by the same id. The map's lock covers only lookups and
 * changes to the map; closing and actions run after it is released, on a shared pointer that keeps
 * the instance alive.
 */
#include "core/wallet/snapshot_commands.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/bridge/events.h"
#include "core/common/plain_json.h"
#include "core/protocol/encoding.h"

namespace taloxen::wallet {

namespace {

using common::Json;

// The mutex guards the map, not the snapshots in it, so calls on one instance from several threads
// are not serialised here.
struct OpenSnapshots {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<AccountSnapshot>> instances;
};

OpenSnapshots& openSnapshots() {
  static OpenSnapshots snapshots;
  return snapshots;
}

using common::toPlain;

// An action argument given either as the value itself or as {name: value}.
Json argumentOf(const Json& args, const char* name) {
  // An object without the name comes back whole, so {} stays {} and each action must check what it
  // received.
  if (args.is_object() && args.contains(name)) return args[name];
  return args;
}

}  // namespace

std::string openAccountSnapshot() {
  // Atomic, so simultaneous opens get different ids. The first is "snapshot-1", and a closed id is
  // not handed out again while the program runs.
  static std::atomic<std::uint64_t> counter{0};
  std::string id = "snapshot-" + std::to_string(++counter);
  // The event sinks exist before the list of open snapshots, and the
  // snapshot's own subscriptions are made before that list is first used, so
  // at exit the open snapshots are closed while all of these still exist.
  {
    common::Subscription touch = bridge::subscribeEvents([](const std::string&, const Json&) {});
  }
  // The callback holds its own copy of the id because it outlives this function.
  auto snapshot = std::make_shared<AccountSnapshot>([id](const OrderedJson& published) {
    bridge::publishEvent(ACCOUNT_SNAPSHOT_EVENT,
                         Json{{"id", id}, {"snapshot", toPlain(published)}});
  });
  auto& open = openSnapshots();
  std::lock_guard lock(open.mutex);
  open.instances[id] = std::move(snapshot);
  return id;
}

// The entry leaves the map under the lock, but close() runs after the lock is released: the mutex
// is not recursive, so a close that led back to this list would otherwise deadlock. Of two
// simultaneous closes only one finds the id; the other gets false.
bool closeAccountSnapshot(const std::string& id) {
  std::shared_ptr<AccountSnapshot> snapshot;
  {
    auto& open = openSnapshots();
    std::lock_guard lock(open.mutex);
    auto it = open.instances.find(id);
    if (it == open.instances.end()) return false;
    snapshot = std::move(it->second);
    open.instances.erase(it);
  }
  snapshot->close();
  return true;
}

std::shared_ptr<AccountSnapshot> accountSnapshot(const std::string& id) {
  auto& open = openSnapshots();
  std::lock_guard lock(open.mutex);
  auto it = open.instances.find(id);
  if (it == open.instances.end()) {
    throw common::UserError("Account snapshot " + id + " is not open.");
  }
  // The caller receives its own share, so an instance closed meanwhile stays valid until that
  // share is dropped.
  return it->second;
}

Json runSnapshotAction(AccountSnapshot& snapshot, const std::string& action, const Json& args) {
  if (action == "refresh") {
    snapshot.refresh();
    return nullptr;
  }
  if (action == "setChain") {
    snapshot.setChain(argumentOf(args, "chainId"));
    return nullptr;
  }
  if (action == "requestFaucet") {
    snapshot.requestFaucet();
    return nullptr;
  }
  if (action == "deployPQAccount") {
    snapshot.deployPQAccount();
    return nullptr;
  }
  // The arguments go in whole, without argumentOf, because the request is read from the object
  // itself.
  if (action == "sendPQTransfer") {
    return toPlain(snapshot.sendPQTransfer(transferRequestFromJson(args)));
  }
  if (action == "speedUpTransaction" || action == "cancelTransaction") {
    Json hash = argumentOf(args, "hash");
    // A missing argument also ends here: null or {} passes through argumentOf unchanged and is not
    // a string.
    if (!hash.is_string()) {
      throw bridge::ArgumentError("snapshot_action", "args", "a transaction hash is required");
    }
    return toPlain(action == "speedUpTransaction"
                       ? snapshot.speedUpTransaction(hash.get<std::string>())
                       : snapshot.cancelTransaction(hash.get<std::string>()));
  }
  if (action == "rotatePQKey") return toPlain(snapshot.rotatePQKey());
  if (action == "simulateTransfer") return toPlain(snapshot.simulateTransfer(args));
  if (action == "estimateFees") {
    Json gas = argumentOf(args, "gasLimit");
    std::optional<BigInt> gasLimit;
    // Null and an empty object both mean no gas limit. With {} argumentOf returns {} and gasLimit
    // stays unset; with {"gasLimit": "21000"} it returns "21000", which is parsed.
    if (!gas.is_null() && !(gas.is_object() && gas.empty())) {
      gasLimit = protocol::parseQuantityArgument(protocol::quantityInputFromJson(gas), "gasLimit");
    }
    return toPlain(snapshot.estimateFees(gasLimit));
  }
  throw bridge::ArgumentError("snapshot_action", "action", "unknown action " + action);
}

void registerSnapshotCommands(bridge::CommandRegistry& registry) {
  registry.add("snapshot_open", [](const Json&) { return Json{{"id", openAccountSnapshot()}}; });
  registry.add("snapshot_close", [](const Json& args) {
    std::string id = bridge::requireString(args, "snapshot_close", "id");
    // Closing an unknown or already closed id is an error over the bridge, though the function
    // itself only returns false.
    if (!closeAccountSnapshot(id)) {
      throw common::UserError("Account snapshot " + id + " is not open.");
    }
    return Json(nullptr);
  });
  registry.add("snapshot_get", [](const Json& args) {
    std::string id = bridge::requireString(args, "snapshot_get", "id");
    return toPlain(accountSnapshot(id)->published());
  });
  registry.add("snapshot_action", [](const Json& args) {
    std::string id = bridge::requireString(args, "snapshot_action", "id");
    std::string action = bridge::requireString(args, "snapshot_action", "action");
    // Absent arguments become null, which actions such as refresh never look at.
    Json actionArgs = args.is_object() && args.contains("args") ? args["args"] : Json(nullptr);
    std::shared_ptr<AccountSnapshot> snapshot = accountSnapshot(id);
    return runSnapshotAction(*snapshot, action, actionArgs);
  });
}

}  // namespace taloxen::wallet
