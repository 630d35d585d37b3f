#pragma once
// The host's secret store behind vault_get / vault_set / vault_delete: the
// platform Secret Service, or private files under SNAP_USER_DATA when the
// program runs as a Snap. The backend is chosen afresh on every call.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/command_registry.h"
#include "core/common/errors.h"
#include "core/store/key_vault.h"

namespace taloxen::host {

inline constexpr const char* VAULT_SERVICE_NAME = "taloxen.wallet.mldsa65.profile";

class VaultError : public common::UserError {
 public:
  using common::UserError::UserError;
};

// One credential of the platform secret store, found by the lookup
// attributes service, username and target "default".
class SecretEntry {
 public:
  SecretEntry(std::string service, std::string user);
  // nullopt when no item matches.
  std::optional<std::string> getPassword() const;
  // Creates the item or replaces its secret.
  void setPassword(const std::string& value) const;
  // false when no item matched (nothing to delete).
  bool deleteCredential() const;
  // The user names of every item of `service` in the default collection.
  static std::vector<std::string> listUsers(const std::string& service);

 private:
  std::string service_;
  std::string user_;
};

// <SNAP_USER_DATA>/vault/<service>, only when SNAP_USER_DATA is set and non-empty.
std::optional<std::filesystem::path> snap_vault_dir();
// The value file of a key (hex of its UTF-8 bytes + ".json"); none when there
// is no vault directory; VaultError "vault key cannot be empty" for "".
std::optional<std::filesystem::path> snap_vault_path(const std::string& key);
// The secret-store entry of a key.
SecretEntry entry(const std::string& key);
// Writes a value file: directory chain, 0700 directory, a temporary file of
// this write alone (0600, "<value file>.tmp-<pid>-XXXXXX" in the same
// directory), fsync, rename over the value file, fsync of the directory. The
// first write in a directory removes the temporaries of dead processes.
void snap_vault_set(const std::filesystem::path& path, const std::string& value);
inline constexpr const char* TEMPORARY_MARKER = ".tmp-";
// Removes the temporaries left in dir by processes that no longer run;
// answers how many.
std::size_t removeStaleVaultTemporaries(const std::filesystem::path& dir);

// The three vault operations, serialised process-wide (two never overlap).
std::optional<std::string> vaultGet(const std::string& key);
void vaultSet(const std::string& key, const std::string& value);
void vaultDelete(const std::string& key);
// Every key the vault holds.
std::vector<std::string> vaultKeys();

// vault_get, vault_set, vault_delete on the "vault" queue.
void registerVaultCommands(bridge::CommandRegistry& registry);

// The core's key vault over the same operations.
std::shared_ptr<store::KeyVault> desktopKeyVault();

}  // namespace taloxen::host
