#pragma once
// What the sources of wallet profiles share (records, slots, lock state); not
// part of the public API.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/bytes.h"
#include "core/custody/wallet_profiles.h"

namespace taloxen::custody::wallet_profiles_detail {

inline constexpr const char* kUnsupportedRecord =
    "Stored Taloxen Wallet profile is not a supported encrypted profile.";

// ---- In-memory state (wallet_lock_state.cpp) ----------------------------------

struct State {
  std::mutex mutex;  // guards the fields below; held only briefly
  std::string activeSlot = PRIMARY_WALLET_SLOT;
  std::map<std::string, WalletProfile> profiles;
  std::map<std::string, common::SecureString> passcodes;
  std::map<std::string, std::shared_ptr<std::recursive_mutex>> slotLocks;
  // Raised by every lock, so work that started before a lock (a slot switch
  // carrying the unlocked state over) cannot unlock the wallet after it.
  std::uint64_t lockGeneration = 0;
};

State& state();
std::shared_ptr<std::recursive_mutex> slotMutex(const std::string& slot);
std::string activeSlot();
bool remember(const std::string& slot, const WalletProfile& profile, std::string_view passcode,
              std::optional<std::uint64_t> unlessLockedSince = std::nullopt);
void forget(const std::string& slot);
std::optional<WalletProfile> heldProfile(const std::string& slot);
std::optional<common::SecureString> heldPasscode(const std::string& slot);

// The passcode held for a slot, with the lock generation it was read under.
struct HeldPasscode {
  common::SecureString passcode;
  std::uint64_t generation = 0;
};
std::optional<HeldPasscode> heldPasscodeWithGeneration(const std::string& slot);
std::uint64_t currentLockGeneration();

}  // namespace taloxen::custody::wallet_profiles_detail
