#pragma once
// Bridge commands of the account snapshot. A screen opens an instance
// (snapshot_open -> {id}), receives every published state as the
// "account-snapshot" event {id, snapshot}, reads the current one with
// snapshot_get, runs actions with snapshot_action and closes it with
// snapshot_close.
#include <memory>
#include <string>

#include "core/bridge/command_registry.h"
#include "core/wallet/account_snapshot.h"

namespace taloxen::wallet {

inline constexpr const char* ACCOUNT_SNAPSHOT_EVENT = "account-snapshot";

// Opens an instance whose states go out as "account-snapshot" events.
std::string openAccountSnapshot();
// Stops and forgets an instance; false when the id is unknown.
bool closeAccountSnapshot(const std::string& id);
// The open instance, else "Account snapshot {id} is not open.".
std::shared_ptr<AccountSnapshot> accountSnapshot(const std::string& id);
// Runs one named action with its arguments; the action's result, or null for
// actions without one.
common::Json runSnapshotAction(AccountSnapshot& snapshot, const std::string& action,
                               const common::Json& args);

void registerSnapshotCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::wallet
