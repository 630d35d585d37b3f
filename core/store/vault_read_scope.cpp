#include "core/store/vault_read_scope.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <openssl/crypto.h>

#include "core/common/bytes.h"

namespace taloxen::store {

namespace {

using common::SecureString;

// Values are kept in wiping containers: an entry may be a key record.
class ReadOnceVault final : public KeyVault {
 public:
  explicit ReadOnceVault(std::shared_ptr<KeyVault> inner) : inner_(std::move(inner)) {}

  const std::shared_ptr<KeyVault>& inner() const { return inner_; }

  std::optional<std::string> getItem(const std::string& key) override {
    auto it = read_.find(key);
    if (it == read_.end()) {
      auto value = inner_->getItem(key);
      it = read_
               .emplace(key, value ? std::optional<SecureString>(common::toSecureString(*value))
                                   : std::nullopt)
               .first;
      if (value) OPENSSL_cleanse(value->data(), value->size());
    }
    if (!it->second) return std::nullopt;
    return std::string(it->second->begin(), it->second->end());
  }
  // A write ends the snapshot: what follows it (a read-modify-write of the
  // slot list under its lock, say) reads the store afresh.
  void setItem(const std::string& key, const std::string& value) override {
    read_.clear();
    inner_->setItem(key, value);
  }
  void deleteItem(const std::string& key) override {
    read_.clear();
    inner_->deleteItem(key);
  }
  std::vector<std::string> listKeys() override { return inner_->listKeys(); }

 private:
  std::shared_ptr<KeyVault> inner_;
  std::map<std::string, std::optional<SecureString>> read_;
};

// The scope open on this thread: its view, made on the first use of the vault.
struct ThreadScope {
  bool open = false;
  std::shared_ptr<ReadOnceVault> view;
};
thread_local ThreadScope current;

}  // namespace

VaultReadScope::VaultReadScope() : outermost_(!current.open) {
  current.open = true;
}

VaultReadScope::~VaultReadScope() {
  if (!outermost_) return;
  current.view.reset();
  current.open = false;
}

std::shared_ptr<KeyVault> scopedKeyVault(std::shared_ptr<KeyVault> vault) {
  if (!current.open) return vault;
  if (!current.view) current.view = std::make_shared<ReadOnceVault>(vault);
  // A vault registered during the scope is used as it is.
  if (current.view->inner() != vault) return vault;
  return current.view;
}

}  // namespace taloxen::store
