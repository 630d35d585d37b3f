/*
 * Keeps one process-wide key vault in a mutex-guarded slot, which starts as an adapter over the
 * local store and can be replaced at run time. Lookups copy the slot's pointer under the lock,
 * then pass it through the read scope before returning it.
 */
#include "core/store/key_vault.h"

#include <mutex>

#include "core/store/local_store.h"
#include "core/store/vault_read_scope.h"

namespace taloxen::store {

namespace {
class LocalStoreVault final : public KeyVault {
 public:
  std::optional<std::string> getItem(const std::string& key) override {
    return localStore().getItem(key);
  }
  void setItem(const std::string& key, const std::string& value) override {
    localStore().setItem(key, value);
  }
  void deleteItem(const std::string& key) override { localStore().removeItem(key); }
  // Its entries live in the local store among other records; the vault's
  // own keys are the wallet's secret-store keys.
  std::vector<std::string> listKeys() override {
    std::vector<std::string> keys;
    for (auto& key : localStore().getAllKeys()) {
      // A key stored under another prefix can still be read by name but is not listed here.
      if (key.starts_with("taloxen.wallet.slots.") ||
          key.starts_with("taloxen.wallet.mldsa65.profile.") ||
          key.starts_with("taloxen.wallet.pending-key-rotation.") ||
          key.starts_with("taloxen.devnet.")) {
        keys.push_back(std::move(key));
      }
    }
    return keys;
  }
};

std::mutex& vaultMutex() {
  static std::mutex m;
  return m;
}
// Returns a reference into shared state, so callers hold vaultMutex() while they use it.
std::shared_ptr<KeyVault>& vaultSlot() {
  static std::shared_ptr<KeyVault> vault = std::make_shared<LocalStoreVault>();
  return vault;
}
}  // namespace

void registerKeyVault(std::shared_ptr<KeyVault> vault) {
  std::lock_guard lock(vaultMutex());
  // Callers that already obtained the previous vault keep it alive through their own shared_ptr.
  vaultSlot() = std::move(vault);
}

std::shared_ptr<KeyVault> getKeyVault() {
  std::shared_ptr<KeyVault> vault;
  {
    std::lock_guard lock(vaultMutex());
    vault = vaultSlot();
  }
  // Runs after the lock is released, so the scope code never executes under vaultMutex().
  return scopedKeyVault(std::move(vault));
}

std::shared_ptr<KeyVault> secureKeyVault() {
  // Bypasses both the registered vault and the read scope.
  return std::make_shared<LocalStoreVault>();
}

}  // namespace taloxen::store
