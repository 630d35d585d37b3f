#pragma once
// One operation reads each vault entry once. The boot state, the accounts
// registry and unlocking look at the same few entries from several helpers
// (the slot list, a slot's record, the older records that may need moving);
// each look is a round trip to the platform secret store. Within a scope
// every helper on this thread gets a view of the vault that answers a second
// read of an entry from what the first one found (or what this thread wrote
// since), and forgets it all, wiped, when the scope ends.
#include <memory>

#include "core/store/key_vault.h"

namespace taloxen::store {

class VaultReadScope {
 public:
  VaultReadScope();
  ~VaultReadScope();
  VaultReadScope(const VaultReadScope&) = delete;
  VaultReadScope& operator=(const VaultReadScope&) = delete;

 private:
  bool outermost_;
};

// `vault` itself outside a scope; within one on this thread, the scope's
// read-once view of it.
std::shared_ptr<KeyVault> scopedKeyVault(std::shared_ptr<KeyVault> vault);

}  // namespace taloxen::store
