// What the wallet holds while slots are unlocked: the active slot, the
// decrypted profiles and passcodes, the lock of each slot's record and the
// lock generation; locking drops them all.
#include "core/custody/wallet_profiles.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/common/errors.h"
#include "core/custody/wallet_profiles_internal.h"
#include "core/protocol/thl1.h"

namespace taloxen::custody {

using common::SecureString;
using common::UserError;

namespace wallet_profiles_detail {

// ---- In-memory state ----------------------------------------------------------

State& state() {
  // Built on first use, which C++ makes thread-safe; the functions below share this one instance
  // and take its mutex for each access.
  static State instance;
  return instance;
}

// Serialises every read-decrypt-change-encrypt-write of one slot's record.
std::shared_ptr<std::recursive_mutex> slotMutex(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Indexing adds an empty pointer for a new slot, filled below under the state mutex, so two
  // callers get the same lock. Locking the wallet leaves these entries in place.
  auto& entry = s.slotLocks[slot];
  if (!entry) entry = std::make_shared<std::recursive_mutex>();
  return entry;
}

std::string activeSlot() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.activeSlot;
}

// Holds the unlocked profile; with `unlessLockedSince`, only when the wallet
// was not locked after that generation was read.
bool remember(const std::string& slot, const WalletProfile& profile, std::string_view passcode,
              std::optional<std::uint64_t> unlessLockedSince) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Checked under the mutex that lockWalletProfile holds while it bumps the generation, so no lock
  // can slip in before the store. If 3 was read and a lock made it 4, nothing is held.
  if (unlessLockedSince && *unlessLockedSince != s.lockGeneration) return false;
  s.profiles[slot] = profile;
  s.passcodes[slot] = common::toSecureString(passcode);
  return true;
}

void forget(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.profiles.erase(slot);
  s.passcodes.erase(slot);
}

// Returns a copy: changing it leaves the held profile as it was until remember() replaces it.
std::optional<WalletProfile> heldProfile(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.profiles.find(slot);
  if (it == s.profiles.end()) return std::nullopt;
  return it->second;
}

std::optional<SecureString> heldPasscode(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.passcodes.find(slot);
  if (it == s.passcodes.end()) return std::nullopt;
  return it->second;
}

// Passcode and generation are read under one lock. Read apart, a lock in between could pair the
// old passcode with the new generation, and remember() would then accept it.
std::optional<HeldPasscode> heldPasscodeWithGeneration(const std::string& slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.passcodes.find(slot);
  if (it == s.passcodes.end()) return std::nullopt;
  return HeldPasscode{it->second, s.lockGeneration};
}

std::uint64_t currentLockGeneration() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.lockGeneration;
}

}  // namespace wallet_profiles_detail

using namespace wallet_profiles_detail;

std::string getActiveWalletSlot() {
  return activeSlot();
}

void setActiveWalletSlot(std::string_view slot) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // An empty name selects the primary slot.
  s.activeSlot = slot.empty() ? PRIMARY_WALLET_SLOT : std::string(slot);
}

// ---- Locking and the held profiles ------------------------------------------------

void lockWalletProfile() {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Bumped in the same locked section as the clears, so work begun earlier finds a different
    // generation in remember() and cannot bring the dropped secrets back.
    ++s.lockGeneration;
    s.profiles.clear();
    s.passcodes.clear();
  }
  // Runs once the state mutex is released, so other threads need not wait for the cache.
  protocol::clearTHL1TreeCache();
}

std::uint64_t walletLockGeneration() {
  return currentLockGeneration();
}

// Speaks for the active slot alone; another slot may be unlocked while this is false.
bool isWalletUnlocked() {
  return heldProfile(activeSlot()).has_value();
}

std::optional<SecureString> getUnlockedWalletPasscode() {
  return heldPasscode(activeSlot());
}

std::optional<SecureString> getUnlockedWalletPasscodeForSlot(std::string_view slot) {
  return heldPasscode(std::string(slot));
}

std::optional<WalletProfile> getUnlockedWalletProfile(std::optional<ChainId> chainId) {
  auto profile = heldProfile(activeSlot());
  if (!profile) return std::nullopt;
  // Replaces the chain on the copy even when none was asked for, which then gives the default
  // chain.
  profile->chainId = defaultWalletChainId(chainId);
  return profile;
}

std::optional<WalletProfile> getUnlockedWalletProfileForSlot(std::string_view slot,
                                                             std::optional<ChainId> chainId) {
  auto profile = heldProfile(std::string(slot));
  // Here a missing chain keeps the one held in the profile, unlike the active-slot version above.
  if (profile && chainId) profile->chainId = defaultWalletChainId(chainId);
  return profile;
}

WalletProfile requireUnlockedWalletProfile(std::optional<ChainId> chainId) {
  // The default is filled in before the call, so the stored chain is replaced here too.
  return requireUnlockedWalletProfileForSlot(activeSlot(), defaultWalletChainId(chainId));
}

WalletProfile requireUnlockedWalletProfileForSlot(std::string_view slot,
                                                  std::optional<ChainId> chainId) {
  auto profile = getUnlockedWalletProfileForSlot(slot, chainId);
  if (!profile)
    throw UserError("Unlock Taloxen Wallet before signing or changing account security.");
  return *profile;
}

}  // namespace taloxen::custody
