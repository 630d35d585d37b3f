#pragma once
// The accounts registry: the list of accounts the user sees (every wallet slot
// and every watch-only address) with names, positions, hidden flags and the
// active one. Stored in the local store, cached in memory; every change is
// saved and then announced through the wallet-change notification.
//
// Every operation is serialised: the read-modify-write of the registry happens
// under one lock, so two overlapping changes never lose one of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::custody {

using protocol::ChainId;

inline constexpr int ACCOUNTS_REGISTRY_VERSION = 1;
inline constexpr const char* ACCOUNT_KIND_PQ = "pq";
inline constexpr const char* ACCOUNT_KIND_WATCH = "watch";
// Longest account name, in UTF-16 code units (what a text field counts).
inline constexpr std::size_t ACCOUNT_LABEL_MAX_LENGTH = 32;

struct AccountEntry {
  std::string id;
  std::string kind;  // "pq" or "watch"
  std::string label;
  std::optional<std::string> slot;     // "pq" only
  std::optional<std::string> address;  // "watch" only, checksummed
  bool hidden = false;
  // Set when the entry was added for a slot whose record could not be read
  // then; stored (and answered) only when set.
  bool unreadable = false;
  std::int64_t order = 0;
  std::string createdAt;
};

struct AccountsRegistry {
  int version = ACCOUNTS_REGISTRY_VERSION;
  std::vector<AccountEntry> accounts;  // sorted by order, ties by createdAt
  std::string activeId;                // "" when there is none
};

// Field order as stored: id, kind, label, slot | address, hidden, order,
// createdAt, then unreadable when set.
common::OrderedJson accountEntryToJson(const AccountEntry& entry);
// version, accounts, activeId.
common::OrderedJson accountsRegistryToJson(const AccountsRegistry& registry);

// Loads the registry (cache, else the stored record) and makes the active
// entry's slot the active wallet slot. An absent, empty or unreadable registry
// is rebuilt from every wallet slot that exists ("primary" first, unreadable
// ones kept and marked) and saved; a stored one adopts slots that have no
// entry when it is first read. A stored record written by a newer version is
// used as it is, in memory only, and is never overwritten.
AccountsRegistry ensureAccountsRegistry();
std::optional<AccountEntry> getActiveAccount();
std::vector<AccountEntry> listAccounts(bool includeHidden = false);
std::optional<AccountEntry> findAccount(std::string_view id);
std::optional<std::string> accountAddress(const AccountEntry& entry);
std::string accountKeyType(const AccountEntry& entry);

struct CreateAccountOptions {
  std::optional<std::string_view> passcode{};
  std::optional<ChainId> chainId{};
  std::optional<std::string_view> keyType{};
  std::optional<std::string_view> label{};
};
AccountEntry createAccount(const CreateAccountOptions& options = {});
// The trimmed label; fails when it is longer than ACCOUNT_LABEL_MAX_LENGTH.
std::optional<std::string> checkAccountLabel(std::optional<std::string_view> label);
AccountEntry addWatchOnlyAccount(std::string_view address,
                                 std::optional<std::string_view> label = std::nullopt);
AccountEntry setActiveAccount(std::string_view id, std::optional<ChainId> chainId = std::nullopt);
void renameAccount(std::string_view id, std::string_view label);
void setAccountHidden(std::string_view id, bool hidden);
void moveAccount(std::string_view id, std::int64_t delta);
void removeAccount(std::string_view id);
void clearAccountsRegistry();

// Appends a "pq" entry for a slot that was just filled from a recovery kit,
// labelled, ordered and dated as createAccount does. When `accountAddress` is
// already in the registry, deletes the slot again and fails with "This account
// is already in the wallet.".
AccountEntry addImportedSlotAccount(const std::string& slot, const std::string& accountAddress,
                                    std::optional<std::string_view> label);

// Fails while the stored registry belongs to a newer version of the wallet.
void requireWritableAccountsRegistry();

}  // namespace taloxen::custody
