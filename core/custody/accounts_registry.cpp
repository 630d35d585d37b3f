#include "core/custody/accounts_registry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "core/common/errors.h"
#include "core/common/iso_time.h"
#include "core/common/js_number.h"
#include "core/common/wallet_change.h"
#include "core/crypto/random.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/addresses.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "core/store/vault_read_scope.h"

namespace taloxen::custody {

using common::Json;
using common::OrderedJson;
using common::UserError;

namespace {

constexpr const char* kNewerRegistry =
    "This account list was saved by a newer version of Taloxen Wallet. Update the app to change "
    "it.";

// ---- Small helpers ------------------------------------------------------------

// Length of the white space (as JavaScript's trim sees it) that starts at
// `text`, or 0: ASCII spaces and line ends, and the Unicode spaces in UTF-8.
std::size_t leadingSpace(std::string_view text) {
  static constexpr std::string_view kUnicodeSpaces[] = {
      "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
      "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff"};
  if (text.empty()) return 0;
  char c = text.front();
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
  for (auto space : kUnicodeSpaces) {
    if (text.substr(0, space.size()) == space) return space.size();
  }
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (leadingSpace(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

std::string trim(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return std::string(text);
}

// A label as stored: trimmed, and no longer than the interface lets anyone
// type (counted as the page counts, in UTF-16 code units).
std::optional<std::string> checkedLabel(std::optional<std::string_view> label) {
  if (!label) return std::nullopt;
  std::string trimmed = trim(*label);
  if (utf16Length(trimmed) > ACCOUNT_LABEL_MAX_LENGTH) {
    throw UserError("Use at most " + std::to_string(ACCOUNT_LABEL_MAX_LENGTH) +
                    " characters for the name.");
  }
  return trimmed;
}

std::string toBase36(std::uint64_t value) {
  constexpr const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    out.insert(out.begin(), digits[value % 36]);
    value /= 36;
  }
  return out;
}

// The time in milliseconds in base 36, "-", six random base-36 characters.
std::string newAccountId() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  common::Bytes random = crypto::secureRandomBytes(6);
  constexpr const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (std::uint8_t byte : random) suffix.push_back(digits[byte % 36]);
  return toBase36(static_cast<std::uint64_t>(ms)) + "-" + suffix;
}

void sortAccounts(std::vector<AccountEntry>& accounts) {
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const AccountEntry& a, const AccountEntry& b) {
                     if (a.order != b.order) return a.order < b.order;
                     return a.createdAt < b.createdAt;
                   });
}

void renumber(std::vector<AccountEntry>& accounts) {
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    accounts[i].order = static_cast<std::int64_t>(i);
  }
}

std::int64_t nextOrder(const AccountsRegistry& registry) {
  std::int64_t next = 0;
  for (const auto& entry : registry.accounts) next = std::max(next, entry.order + 1);
  return next;
}

std::string defaultPqLabel(const AccountsRegistry& registry) {
  auto pqCount = std::count_if(registry.accounts.begin(), registry.accounts.end(),
                               [](const AccountEntry& e) { return e.kind == ACCOUNT_KIND_PQ; });
  for (std::int64_t n = pqCount + 1;; ++n) {
    std::string label = "Account " + std::to_string(n);
    bool taken = std::any_of(registry.accounts.begin(), registry.accounts.end(),
                             [&](const AccountEntry& e) { return e.label == label; });
    if (!taken) return label;
  }
}

std::string defaultWatchLabel(const std::string& checksummed) {
  return "Watch " + checksummed.substr(0, 6) + "\u2026" +
         checksummed.substr(checksummed.size() - 4);
}

const AccountEntry* activeEntryOf(const AccountsRegistry& registry) {
  for (const auto& entry : registry.accounts) {
    if (entry.id == registry.activeId) return &entry;
  }
  return registry.accounts.empty() ? nullptr : &registry.accounts.front();
}

std::optional<std::string> slotAddress(const std::string& slot) {
  try {
    if (auto preview = readWalletSlotPreview(slot)) {
      if (!preview->accountAddress.empty()) return preview->accountAddress;
    }
  } catch (const std::exception&) {
    // An unreadable slot has no address to show.
  }
  return std::nullopt;
}

bool registryHoldsAddress(const AccountsRegistry& registry, const std::string& address) {
  for (const auto& entry : registry.accounts) {
    if (protocol::sameAddress(accountAddress(entry), address)) return true;
  }
  return false;
}

// ---- Parsing the stored record ----------------------------------------------------

std::optional<AccountEntry> entryFromJson(const Json& value, std::size_t index) {
  if (!value.is_object()) return std::nullopt;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  AccountEntry entry;
  auto id = text("id");
  auto kind = text("kind");
  if (!id || id->empty() || !kind) return std::nullopt;
  entry.id = *id;
  entry.kind = *kind;
  if (entry.kind == ACCOUNT_KIND_PQ) {
    entry.slot = text("slot");
    if (!entry.slot || entry.slot->empty()) return std::nullopt;
  } else if (entry.kind == ACCOUNT_KIND_WATCH) {
    entry.address = text("address");
    if (!entry.address || !protocol::isValidEvmAddress(*entry.address)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  entry.label = text("label").value_or("");
  if (entry.label.empty()) entry.label = entry.id;
  auto hidden = value.find("hidden");
  entry.hidden = hidden != value.end() && hidden->is_boolean() && hidden->get<bool>();
  auto unreadable = value.find("unreadable");
  entry.unreadable =
      unreadable != value.end() && unreadable->is_boolean() && unreadable->get<bool>();
  auto order = value.find("order");
  std::optional<std::int64_t> storedOrder;
  if (order != value.end() && order->is_number()) {
    storedOrder = common::exactWholeNumber(std::trunc(order->get<double>()));
  }
  entry.order = storedOrder.value_or(static_cast<std::int64_t>(index));
  entry.createdAt = text("createdAt").value_or("");
  return entry;
}

struct StoredRegistry {
  std::optional<AccountsRegistry> registry;  // the usable content, when any
  bool newer = false;                        // written by a newer version
};

// Parses the stored record (absent, unreadable or an older format: no registry).
StoredRegistry parseStoredRegistry(const std::optional<std::string>& stored) {
  StoredRegistry out;
  if (!stored) return out;
  Json parsed = Json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return out;
  auto version = parsed.find("version");
  if (version == parsed.end() || !version->is_number()) return out;
  double versionNumber = version->get<double>();
  if (versionNumber > ACCOUNTS_REGISTRY_VERSION) {
    out.newer = true;
  } else if (versionNumber != ACCOUNTS_REGISTRY_VERSION) {
    return out;
  }
  auto accounts = parsed.find("accounts");
  if (accounts == parsed.end() || !accounts->is_array()) return out;
  AccountsRegistry registry;
  for (std::size_t i = 0; i < accounts->size(); ++i) {
    if (auto entry = entryFromJson((*accounts)[i], i)) registry.accounts.push_back(*entry);
  }
  sortAccounts(registry.accounts);
  auto activeId = parsed.find("activeId");
  registry.activeId =
      activeId != parsed.end() && activeId->is_string() ? activeId->get<std::string>() : "";
  out.registry = std::move(registry);
  return out;
}

// ---- Cached state --------------------------------------------------------------

// How often a change is tried again on a list another process saved meanwhile.
// Two processes saving in a tight loop can keep beating each other, so each
// retry first waits a random, growing moment (about a second at most in all).
constexpr int kSaveAttempts = 40;
constexpr const char* kRegistryBusy =
    "Another copy of Taloxen Wallet is changing the account list. Try again.";

struct RegistryState {
  std::recursive_mutex mutex;  // held for every read-modify-write
  std::optional<AccountsRegistry> cached;
  // The stored record as this process last read or wrote it: a save only
  // replaces this very text, so a list another process saved in between is
  // never overwritten from a stale copy.
  std::optional<std::string> storedText;
  bool adopted = false;   // this process already adopted slots without entries
  bool readOnly = false;  // the stored record belongs to a newer version
};

RegistryState& registryState() {
  static RegistryState instance;
  return instance;
}

void backOffBeforeRetry(int attempt) {
  if (attempt == 0) return;
  thread_local std::minstd_rand jitter(
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                            std::hash<std::thread::id>{}(std::this_thread::get_id())));
  int ceilingMs = 1 << std::min(attempt, 5);
  std::this_thread::sleep_for(
      std::chrono::milliseconds(std::uniform_int_distribution<int>(0, ceilingMs)(jitter)));
}

// Saves unless another process saved since this one read the list; returns
// whether the list is now the stored one. Caller holds the registry lock.
bool trySaveRegistry(const AccountsRegistry& registry) {
  auto& s = registryState();
  AccountsRegistry sorted = registry;
  sortAccounts(sorted.accounts);
  if (!s.readOnly) {
    std::string text = common::jsonStringify(accountsRegistryToJson(sorted));
    if (!store::localStore().compareAndSetItem(store::ACCOUNTS_REGISTRY_KEY, s.storedText, text)) {
      s.cached.reset();
      return false;
    }
    s.storedText = std::move(text);
  }
  s.cached = std::move(sorted);
  return true;
}

void requireWritable() {
  if (registryState().readOnly) throw UserError(kNewerRegistry);
}

// What a slot holds as far as the registry cares.
struct SlotState {
  bool present = false;     // a record exists (readable or not)
  bool unreadable = false;  // ... but cannot be read now
  std::string updatedAt;
};

SlotState readSlotState(const std::string& slot) {
  SlotState out;
  try {
    std::optional<WalletPreview> preview;
    if (slot == PRIMARY_WALLET_SLOT && getActiveWalletSlot() == PRIMARY_WALLET_SLOT) {
      preview = getWalletPreview();  // also finds (and moves in) older records
    } else {
      preview = readWalletSlotPreview(slot);
    }
    out.present = preview.has_value();
    if (preview) out.updatedAt = preview->updatedAt;
  } catch (const std::exception&) {
    // A record is there even if it cannot be read now; it keeps its account
    // so its keys are never hidden.
    out.present = true;
    out.unreadable = true;
  }
  return out;
}

// Every wallet slot that has no entry yet becomes one: "primary" first (with
// the id "primary" when free), the others in the order they were created,
// with default labels; unreadable ones are marked. Returns whether anything
// was added.
bool adoptSlotsWithoutEntries(AccountsRegistry& registry) {
  std::vector<std::string> slots;
  try {
    slots = listWalletSlots();
  } catch (const std::exception&) {
  }
  slots.erase(std::remove(slots.begin(), slots.end(), PRIMARY_WALLET_SLOT), slots.end());
  slots.insert(slots.begin(), PRIMARY_WALLET_SLOT);
  bool added = false;
  for (const auto& slot : slots) {
    bool known = std::any_of(registry.accounts.begin(), registry.accounts.end(),
                             [&](const AccountEntry& e) { return e.slot == slot; });
    if (known) continue;
    SlotState found = readSlotState(slot);
    if (!found.present) continue;
    AccountEntry entry;
    bool primaryIdFree =
        std::none_of(registry.accounts.begin(), registry.accounts.end(),
                     [](const AccountEntry& e) { return e.id == PRIMARY_WALLET_SLOT; });
    entry.id = slot == PRIMARY_WALLET_SLOT && primaryIdFree ? PRIMARY_WALLET_SLOT : newAccountId();
    entry.kind = ACCOUNT_KIND_PQ;
    entry.label = slot == PRIMARY_WALLET_SLOT && registry.accounts.empty()
                      ? "Account 1"
                      : defaultPqLabel(registry);
    entry.slot = slot;
    entry.unreadable = found.unreadable;
    entry.order = nextOrder(registry);
    entry.createdAt = found.updatedAt.empty() ? common::isoTimestampNow() : found.updatedAt;
    registry.accounts.push_back(entry);
    added = true;
  }
  return added;
}

// The registry as it stands in the store. An empty or missing one is rebuilt
// from the wallet's slots (and saved); a stored one adopts, on this process's
// first load, every slot that lost its entry (a crash between creating a slot
// and saving the registry, an older registry), so no account that still has
// keys is hidden. The cache serves only while the stored text is unchanged.
// Caller holds the registry lock.
AccountsRegistry loadRegistry() {
  store::VaultReadScope reads;
  auto& s = registryState();
  for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
    backOffBeforeRetry(attempt);
    std::optional<std::string> current = store::localStore().getItem(store::ACCOUNTS_REGISTRY_KEY);
    if (s.cached && current == s.storedText && !s.cached->accounts.empty()) return *s.cached;
    s.cached.reset();
    s.storedText = current;
    StoredRegistry stored = parseStoredRegistry(current);
    s.readOnly = stored.newer;
    AccountsRegistry registry;
    bool save = true;
    if (stored.registry && !stored.registry->accounts.empty()) {
      registry = std::move(*stored.registry);
      save = !s.adopted && adoptSlotsWithoutEntries(registry);
    } else {
      adoptSlotsWithoutEntries(registry);
      registry.activeId = registry.accounts.empty() ? "" : registry.accounts.front().id;
    }
    if (!save) {
      s.adopted = true;
      s.cached = std::move(registry);
      return *s.cached;
    }
    if (trySaveRegistry(registry)) {
      s.adopted = true;
      return *s.cached;
    }
  }
  throw UserError(kRegistryBusy);
}

// Applies change to the newest stored list and saves it. When another process
// saved in between, the change runs again on that list, so neither write is
// lost. change returns whether there is anything to save; so does this.
template <class Change>
bool changeRegistry(Change&& change) {
  auto& s = registryState();
  std::lock_guard lock(s.mutex);
  for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
    backOffBeforeRetry(attempt);
    AccountsRegistry registry = loadRegistry();
    if (!change(registry)) return false;
    if (trySaveRegistry(registry)) return true;
  }
  throw UserError(kRegistryBusy);
}

void selectWalletSlotOf(const AccountEntry* entry) {
  if (entry && entry->kind == ACCOUNT_KIND_PQ && entry->slot) setActiveWalletSlot(*entry->slot);
}

AccountEntry* findIn(AccountsRegistry& registry, std::string_view id) {
  for (auto& entry : registry.accounts) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

AccountEntry appendSlotEntry(AccountsRegistry& registry, const std::string& slot,
                             std::optional<std::string_view> label) {
  for (const auto& existing : registry.accounts) {
    if (existing.slot == slot) return existing;
  }
  AccountEntry entry;
  entry.id = newAccountId();
  entry.kind = ACCOUNT_KIND_PQ;
  std::string trimmed = label ? trim(*label) : "";
  entry.label = trimmed.empty() ? defaultPqLabel(registry) : trimmed;
  entry.slot = slot;
  entry.hidden = false;
  entry.order = nextOrder(registry);
  entry.createdAt = common::isoTimestampNow();
  registry.accounts.push_back(entry);
  return entry;
}

void deleteSlotQuietly(const std::string& slot) {
  try {
    deleteWalletSlot(slot);
  } catch (const std::exception&) {
  }
}

}  // namespace

// ---- Records as JSON ---------------------------------------------------------------

common::OrderedJson accountEntryToJson(const AccountEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["id"] = entry.id;
  out["kind"] = entry.kind;
  out["label"] = entry.label;
  if (entry.slot) out["slot"] = *entry.slot;
  if (entry.address) out["address"] = *entry.address;
  out["hidden"] = entry.hidden;
  out["order"] = entry.order;
  out["createdAt"] = entry.createdAt;
  if (entry.unreadable) out["unreadable"] = true;
  return out;
}

common::OrderedJson accountsRegistryToJson(const AccountsRegistry& registry) {
  OrderedJson accounts = OrderedJson::array();
  for (const auto& entry : registry.accounts) accounts.push_back(accountEntryToJson(entry));
  OrderedJson out = OrderedJson::object();
  out["version"] = registry.version;
  out["accounts"] = std::move(accounts);
  out["activeId"] = registry.activeId;
  return out;
}

// ---- Queries -------------------------------------------------------------------------

AccountsRegistry ensureAccountsRegistry() {
  auto& s = registryState();
  std::lock_guard lock(s.mutex);
  AccountsRegistry registry = loadRegistry();
  selectWalletSlotOf(activeEntryOf(registry));
  return registry;
}

std::optional<AccountEntry> getActiveAccount() {
  auto& s = registryState();
  std::lock_guard lock(s.mutex);
  AccountsRegistry registry = loadRegistry();
  const AccountEntry* active = activeEntryOf(registry);
  if (!active) return std::nullopt;
  selectWalletSlotOf(active);
  return *active;
}

std::vector<AccountEntry> listAccounts(bool includeHidden) {
  auto& s = registryState();
  std::lock_guard lock(s.mutex);
  std::vector<AccountEntry> out;
  for (const auto& entry : loadRegistry().accounts) {
    if (includeHidden || !entry.hidden) out.push_back(entry);
  }
  return out;
}

std::optional<AccountEntry> findAccount(std::string_view id) {
  auto& s = registryState();
  std::lock_guard lock(s.mutex);
  AccountsRegistry registry = loadRegistry();
  if (AccountEntry* entry = findIn(registry, id)) return *entry;
  return std::nullopt;
}

std::optional<std::string> accountAddress(const AccountEntry& entry) {
  if (entry.kind == ACCOUNT_KIND_WATCH) return entry.address;
  if (entry.slot) return slotAddress(*entry.slot);
  return std::nullopt;
}

std::string accountKeyType(const AccountEntry& entry) {
  if (entry.kind == ACCOUNT_KIND_PQ && entry.slot) {
    try {
      auto preview = readWalletSlotPreview(*entry.slot);
      if (preview && preview->keyType == KEY_TYPE_HASH_LADDER) return KEY_TYPE_HASH_LADDER;
    } catch (const std::exception&) {
    }
  }
  return KEY_TYPE_MLDSA65;
}

std::optional<std::string> checkAccountLabel(std::optional<std::string_view> label) {
  return checkedLabel(label);
}

void requireWritableAccountsRegistry() {
  auto& s = registryState();
  std::lock_guard lock(s.mutex);
  loadRegistry();
  requireWritable();
}

// ---- Changes ----------------------------------------------------------------------------

AccountEntry createAccount(const CreateAccountOptions& options) {
  // Taken with the lock generation: a lock while the slot is being sealed
  // leaves the new slot locked.
  std::optional<PasscodeForWork> passcode = passcodeForWork(options.passcode);
  if (!passcode) throw UserError("Unlock the wallet before adding an account.");
  std::optional<std::string> label = checkedLabel(options.label);
  requireWritableAccountsRegistry();

  // The slow part (scrypt) runs outside the registry lock.
  NewSlotResult created = createWalletProfileInNewSlot(*passcode, options.chainId,
                                                       options.keyType.value_or(KEY_TYPE_MLDSA65));

  AccountEntry entry;
  try {
    changeRegistry([&](AccountsRegistry& registry) {
      requireWritable();
      entry = appendSlotEntry(registry, created.slot, label);
      return true;
    });
  } catch (...) {
    // Without an entry the new slot would be an account nobody can see.
    deleteSlotQuietly(created.slot);
    throw;
  }
  common::emitWalletChange();
  return entry;
}

AccountEntry addImportedSlotAccount(const std::string& slot, const std::string& address,
                                    std::optional<std::string_view> label) {
  AccountEntry entry;
  try {
    checkedLabel(label);
    changeRegistry([&](AccountsRegistry& registry) {
      requireWritable();
      // The new slot is not in the registry yet, so only older accounts match.
      if (registryHoldsAddress(registry, address)) {
        throw UserError("This account is already in the wallet.");
      }
      entry = appendSlotEntry(registry, slot, label);
      return true;
    });
  } catch (...) {
    deleteSlotQuietly(slot);
    throw;
  }
  common::emitWalletChange();
  return entry;
}

AccountEntry addWatchOnlyAccount(std::string_view address, std::optional<std::string_view> label) {
  std::string trimmed = trim(address);
  if (!protocol::isValidEvmAddress(trimmed)) throw UserError("Enter a valid 0x address.");
  std::string checksummed = protocol::toChecksumAddress(trimmed);
  std::string trimmedLabel = checkedLabel(label).value_or("");
  AccountEntry entry;
  changeRegistry([&](AccountsRegistry& registry) {
    requireWritable();
    if (registryHoldsAddress(registry, checksummed)) {
      throw UserError("This address is already in the wallet.");
    }
    entry = AccountEntry{};
    entry.id = newAccountId();
    entry.kind = ACCOUNT_KIND_WATCH;
    entry.label = trimmedLabel.empty() ? defaultWatchLabel(checksummed) : trimmedLabel;
    entry.address = checksummed;
    entry.hidden = false;
    entry.order = nextOrder(registry);
    entry.createdAt = common::isoTimestampNow();
    registry.accounts.push_back(entry);
    return true;
  });
  common::emitWalletChange();
  return entry;
}

AccountEntry setActiveAccount(std::string_view id, std::optional<ChainId> chainId) {
  // One selection at a time. The slot switch may decrypt the next slot
  // (scrypt), so it runs outside the registry lock: reading the list must not
  // wait for it.
  static std::mutex selection;
  std::lock_guard selecting(selection);
  auto& s = registryState();
  AccountEntry entry;
  {
    std::lock_guard lock(s.mutex);
    AccountsRegistry registry = loadRegistry();
    AccountEntry* found = findIn(registry, id);
    if (!found) throw UserError("Account not found.");
    entry = *found;
  }
  if (entry.kind == ACCOUNT_KIND_PQ && entry.slot) switchWalletSlot(*entry.slot, chainId);
  // A newer version's registry still lets the user pick an account; the
  // choice lives in memory only.
  changeRegistry([&](AccountsRegistry& registry) {
    AccountEntry* found = findIn(registry, id);
    if (!found) throw UserError("Account not found.");
    entry = *found;
    registry.activeId = entry.id;
    return true;
  });
  common::emitWalletChange();
  return entry;
}

void renameAccount(std::string_view id, std::string_view label) {
  std::string trimmed = checkedLabel(label).value_or("");
  if (trimmed.empty()) throw UserError("Enter a name.");
  changeRegistry([&](AccountsRegistry& registry) {
    requireWritable();
    if (AccountEntry* entry = findIn(registry, id)) entry->label = trimmed;
    return true;
  });
  common::emitWalletChange();
}

void setAccountHidden(std::string_view id, bool hidden) {
  changeRegistry([&](AccountsRegistry& registry) {
    requireWritable();
    const AccountEntry* active = activeEntryOf(registry);
    if (hidden && active && active->id == id) {
      throw UserError("Switch to another account before hiding this one.");
    }
    if (AccountEntry* entry = findIn(registry, id)) entry->hidden = hidden;
    return true;
  });
  common::emitWalletChange();
}

void moveAccount(std::string_view id, std::int64_t delta) {
  bool changed = changeRegistry([&](AccountsRegistry& registry) {
    auto& accounts = registry.accounts;
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const AccountEntry& e) { return e.id == id; });
    if (it == accounts.end()) return false;
    std::int64_t from = it - accounts.begin();
    std::int64_t to = from + delta;
    if (to < 0 || to >= static_cast<std::int64_t>(accounts.size())) return false;
    requireWritable();
    std::swap(accounts[static_cast<std::size_t>(from)], accounts[static_cast<std::size_t>(to)]);
    renumber(accounts);
    return true;
  });
  if (changed) common::emitWalletChange();
}

void removeAccount(std::string_view id) {
  bool removedAny = false;
  {
    auto& s = registryState();
    std::lock_guard lock(s.mutex);
    std::optional<std::string> switchTo;
    changeRegistry([&](AccountsRegistry& registry) {
      switchTo.reset();
      auto& accounts = registry.accounts;
      auto it = std::find_if(accounts.begin(), accounts.end(),
                             [&](const AccountEntry& e) { return e.id == id; });
      if (it == accounts.end()) return false;
      requireWritable();
      AccountEntry removed = *it;
      if (removed.kind == ACCOUNT_KIND_PQ) {
        auto pqCount = std::count_if(accounts.begin(), accounts.end(), [](const AccountEntry& e) {
          return e.kind == ACCOUNT_KIND_PQ;
        });
        if (pqCount <= 1) {
          throw UserError(
              "The wallet needs at least one Taloxen Account. Use Wallet reset to remove "
              "everything.");
        }
      }
      const AccountEntry* previousActive = activeEntryOf(registry);
      bool wasActive = previousActive && previousActive->id == removed.id;
      // Deleting a slot twice (when the save is tried again) is harmless.
      if (removed.kind == ACCOUNT_KIND_PQ && removed.slot) deleteWalletSlot(*removed.slot);
      accounts.erase(it);
      renumber(accounts);
      const AccountEntry* nextActive = nullptr;
      if (wasActive) {
        auto pq = std::find_if(accounts.begin(), accounts.end(),
                               [](const AccountEntry& e) { return e.kind == ACCOUNT_KIND_PQ; });
        if (pq != accounts.end()) {
          nextActive = &*pq;
        } else if (!accounts.empty()) {
          nextActive = &accounts.front();
        }
        registry.activeId = nextActive ? nextActive->id : "";
      }
      if (nextActive && nextActive->kind == ACCOUNT_KIND_PQ) switchTo = nextActive->slot;
      removedAny = true;
      return true;
    });
    if (switchTo) switchWalletSlot(*switchTo);
  }
  if (removedAny) common::emitWalletChange();
}

void clearAccountsRegistry() {
  auto& s = registryState();
  std::lock_guard lock(s.mutex);
  s.cached.reset();
  s.storedText.reset();
  s.adopted = false;
  s.readOnly = false;
  store::localStore().removeItem(store::ACCOUNTS_REGISTRY_KEY);
}

}  // namespace taloxen::custody
