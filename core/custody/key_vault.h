#pragma once
// The secret store seen from the wallet logic. On the desktop the host
// registers a backend over the platform secret store; without a host (tests,
// headless tools) secrets fall back to the local store.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace taloxen::custody {

class KeyVault {
 public:
  virtual ~KeyVault() = default;
  // nullopt when nothing is stored.
  virtual std::optional<std::string> getItem(const std::string& key) = 0;
  virtual void setItem(const std::string& key, const std::string& value) = 0;
  // Deleting a missing key succeeds.
  virtual void deleteItem(const std::string& key) = 0;
  // Every key this vault holds (the wipe deletes them all).
  virtual std::vector<std::string> listKeys() = 0;
};

// Replaces the process-wide vault; every later getKeyVault() returns it.
void registerKeyVault(std::shared_ptr<KeyVault> vault);
// The registered vault, or the local-store fallback before any registration.
// Fetch it at every use rather than keeping it.
std::shared_ptr<KeyVault> getKeyVault();

// Vault over the local store, for runs without the host's secret store.
std::shared_ptr<KeyVault> secureKeyVault();

}  // namespace taloxen::custody
