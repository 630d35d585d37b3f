/*
 * Drives the stored account list through its public calls and checks both what they return and the
 * JSON text left under ACCOUNTS_REGISTRY_KEY. The fixture gives each test its own store file,
 * registers a vault, clears wallet and registry and counts change notifications, so a test starts
 * without a wallet and with a count of zero. Tests then create an encrypted profile, let the
 * registry pick up the primary slot and add, move, hide or remove entries. Clearing the registry
 * and writing text straight into the store plays the part of a restart on damaged, incomplete or
 * newer data. Store, vault and wallet session are process-wide, so the tests rely on the fixture's
 * order of resets.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/json.h"
#include "core/common/wallet_change.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/recovery_kit.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/addresses.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "tests/support/error_text.h"

namespace fs = std::filesystem;
using namespace taloxen;
using namespace taloxen::custody;
using namespace taloxen::store;

namespace {

using taloxen::testing::messageOf;

// Every wallet and slot in these tests is sealed with this one passcode, so the held passcode and
// an explicitly given one open the same records. The recovery kit uses a different one.
constexpr const char* kPasscode = "correct horse";

// Keeps the order and any repeated labels, so one comparison checks names and positions together.
std::vector<std::string> labelsOf(const std::vector<AccountEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.label);
  return out;
}

// Ids stay distinct where labels may repeat, so membership and order of the list are checked
// through them.
std::vector<std::string> idsOf(const std::vector<AccountEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// A fresh store and vault per test, a locked wallet on the primary slot, no
// cached registry, and a count of wallet-change notifications.
class AccountsRegistryTest : public ::testing::Test {
 protected:
  // The static counter makes the file name unique within the process: store-1.sqlite3, then
  // store-2.sqlite3. XDG_DATA_HOME has to be set before the run, because getenv returns null
  // otherwise and a path cannot be built from null.
  void SetUp() override {
    static int counter = 0;
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "accounts";
    fs::create_directories(dir);
    useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
    registerKeyVault(secureKeyVault());
    // Store and vault are chosen first, so that these two calls clear the ones this test is going
    // to use.
    resetTaloxenWallet();
    clearAccountsRegistry();
    // Subscribed last, so notifications raised by the resets above are not counted.
    subscription_ = common::onWalletChange([this] { ++changes_; });
  }
  void TearDown() override {
    // The callback writes to this fixture, so it is detached before the resets can trigger it
    // again.
    subscription_.reset();
    clearAccountsRegistry();
    resetTaloxenWallet();
  }

  // Reads the saved text past the registry's own calls, so a test can tell what reached the store
  // from what is only in memory. A missing record reads as an empty string.
  static std::string storedRegistry() {
    return localStore().getItem(ACCOUNTS_REGISTRY_KEY).value_or("");
  }

  // Atomic because one test changes the registry from four threads and the callback may run on
  // several of them.
  std::atomic<int> changes_{0};
  common::Subscription subscription_;
};

// Two distinct watch-only addresses in checksum form.
const std::string kWatchA =
    protocol::toChecksumAddress("0x52908400098527886e0f7030069857d2e4169ee7");
const std::string kWatchB =
    protocol::toChecksumAddress("0xde709f2102306220921060314715629080e2fb77");

}  // namespace

// Loading without a wallet already saves an empty list. The next load, after a profile exists, has
// to notice the new primary slot instead of answering with that empty list.
TEST_F(AccountsRegistryTest, EmptyUntilTheFirstWalletThenPrimaryAccount) {
  AccountsRegistry empty = ensureAccountsRegistry();
  EXPECT_TRUE(empty.accounts.empty());
  EXPECT_EQ(empty.activeId, "");
  EXPECT_EQ(storedRegistry(), R"({"version":1,"accounts":[],"activeId":""})");
  EXPECT_FALSE(getActiveAccount());

  createEncryptedWalletProfile(kPasscode, 84138);
  AccountsRegistry registry = ensureAccountsRegistry();
  ASSERT_EQ(registry.accounts.size(), 1u);
  const AccountEntry& primary = registry.accounts[0];
  EXPECT_EQ(primary.id, "primary");
  EXPECT_EQ(primary.label, "Account 1");
  EXPECT_EQ(primary.slot, PRIMARY_WALLET_SLOT);
  // The creation time comes from the slot's record, not from the moment the registry is built.
  EXPECT_EQ(primary.createdAt, readWalletSlotPreview(PRIMARY_WALLET_SLOT)->updatedAt);
  EXPECT_EQ(registry.activeId, "primary");
  // The whole text is compared, so this pins field names and their order. Only createdAt varies
  // and is spliced in.
  EXPECT_EQ(storedRegistry(),
            R"({"version":1,"accounts":[{"id":"primary","kind":"pq","label":"Account 1",)"
            R"("slot":"primary","hidden":false,"order":0,"createdAt":")" +
                primary.createdAt + R"("}],"activeId":"primary"})");
  // Building the registry is not a change anyone needs to hear about.
  EXPECT_EQ(changes_, 0);

  // The stored entry above holds no address, so the lookup has to go through the slot.
  EXPECT_EQ(accountAddress(primary), readWalletSlotPreview(PRIMARY_WALLET_SLOT)->accountAddress);
  EXPECT_EQ(accountKeyType(primary), "mldsa65");
}

// Given labels are trimmed, blank ones fall back to a numbered default, and adding an account
// leaves the active one as it was.
TEST_F(AccountsRegistryTest, CreatedAccountsGetFreeDefaultLabelsAndStayInactive) {
  EXPECT_EQ(messageOf([] { createAccount(); }), "Unlock the wallet before adding an account.");

  createEncryptedWalletProfile(kPasscode, 84138);
  ensureAccountsRegistry();
  AccountEntry named = createAccount({.label = "  Account 3  "});
  EXPECT_EQ(named.label, "Account 3");
  EXPECT_EQ(named.kind, "pq");
  ASSERT_TRUE(named.slot);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(named.slot->rfind("acct-", 0), 0u);
  EXPECT_NE(named.id.find('-'), std::string::npos);
  EXPECT_EQ(named.order, 1);
  EXPECT_EQ(changes_, 1);

  // Two "pq" entries exist, so the count starts at 3; that label is taken.
  AccountEntry unnamed = createAccount({.label = "   "});
  EXPECT_EQ(unnamed.label, "Account 4");
  EXPECT_EQ(labelsOf(listAccounts()),
            (std::vector<std::string>{"Account 1", "Account 3", "Account 4"}));
  EXPECT_EQ(getActiveAccount()->id, "primary");
  EXPECT_EQ(getActiveWalletSlot(), PRIMARY_WALLET_SLOT);
  EXPECT_EQ(listWalletSlots(),
            (std::vector<std::string>{PRIMARY_WALLET_SLOT, *named.slot, *unnamed.slot}));

  // With an explicit passcode a locked wallet can still add an account.
  lockWalletProfile();
  AccountEntry withPasscode = createAccount({.passcode = kPasscode, .keyType = "mldsa65"});
  // Three "pq" entries exist by now, so counting starts at 4; "Account 4" is taken and 5 is free.
  EXPECT_EQ(withPasscode.label, "Account 5");
}

// An address is trimmed, checked and stored in checksum form, and the duplicate check ignores
// letter case.
TEST_F(AccountsRegistryTest, WatchOnlyAddressesAreCheckedLabelledAndDeduplicated) {
  createEncryptedWalletProfile(kPasscode, 84138);
  ensureAccountsRegistry();
  std::string own = readWalletSlotPreview(PRIMARY_WALLET_SLOT)->accountAddress;

  // In turn: empty, too short, without the 0x prefix, and one character too long.
  for (const char* bad : {"", "0x1234", "52908400098527886e0f7030069857d2e4169ee7",
                          "0x52908400098527886E0F7030069857D2E4169EE7x"}) {
    EXPECT_EQ(messageOf([&] { addWatchOnlyAccount(bad); }), "Enter a valid 0x address.") << bad;
  }
  // The primary account keeps its address in its slot, so the duplicate check has to cover
  // slot-backed accounts as well as stored watch addresses.
  std::string lowerOwn = own;
  std::transform(lowerOwn.begin(), lowerOwn.end(), lowerOwn.begin(), ::tolower);
  EXPECT_EQ(messageOf([&] { addWatchOnlyAccount(lowerOwn); }),
            "This address is already in the wallet.");

  std::string lowerA = kWatchA;
  std::transform(lowerA.begin(), lowerA.end(), lowerA.begin(), ::tolower);
  AccountEntry watch = addWatchOnlyAccount("  " + lowerA + " ");
  EXPECT_EQ(watch.kind, "watch");
  EXPECT_EQ(watch.address, kWatchA);
  // The default label joins the first 6 characters and the last 4 of the 42: position 38 to the
  // end. Here that gives "Watch 0x5290…9EE7".
  EXPECT_EQ(watch.label, "Watch " + kWatchA.substr(0, 6) + "\u2026" + kWatchA.substr(38));
  EXPECT_EQ(watch.order, 1);
  EXPECT_EQ(accountAddress(watch), kWatchA);
  // A watch-only entry has no slot to ask, yet it still answers with a key type.
  EXPECT_EQ(accountKeyType(watch), "mldsa65");
  EXPECT_EQ(messageOf([&] { addWatchOnlyAccount(kWatchA); }),
            "This address is already in the wallet.");
  EXPECT_EQ(addWatchOnlyAccount(kWatchB, " Cold ").label, "Cold");
  EXPECT_EQ(getActiveAccount()->id, "primary");
  // Two additions succeeded, kWatchA and kWatchB. The refused ones must not notify anybody.
  EXPECT_EQ(changes_, 2);

  // The stored entry carries the address, not a slot.
  auto stored = common::Json::parse(storedRegistry());
  // Both sides go through the same parse and dump, so the comparison is about content and not
  // about formatting.
  EXPECT_EQ(stored["accounts"][1].dump(),
            common::Json::parse(common::jsonStringify(accountEntryToJson(watch))).dump());
  EXPECT_FALSE(stored["accounts"][1].contains("slot"));
}

TEST_F(AccountsRegistryTest, ActivateRenameAndHide) {
  createEncryptedWalletProfile(kPasscode, 84138);
  ensureAccountsRegistry();
  AccountEntry second = createAccount();
  AccountEntry watch = addWatchOnlyAccount(kWatchA);
  // Restarts the count, so the two additions above stay out of the checks below.
  changes_ = 0;

  EXPECT_EQ(messageOf([] { setActiveAccount("nope"); }), "Account not found.");
  // Selecting a slot-backed account switches the wallet slot, unlocking it
  // with the passcode already held.
  setActiveAccount(second.id, 84138);
  EXPECT_EQ(getActiveWalletSlot(), *second.slot);
  EXPECT_TRUE(isWalletUnlocked());
  EXPECT_EQ(getActiveAccount()->id, second.id);
  // Loading the registry selects the active entry's wallet slot again.
  setActiveWalletSlot(PRIMARY_WALLET_SLOT);
  EXPECT_EQ(ensureAccountsRegistry().activeId, second.id);
  EXPECT_EQ(getActiveWalletSlot(), *second.slot);
  setActiveAccount(watch.id);
  EXPECT_EQ(getActiveAccount()->id, watch.id);
  // A watch-only account has no slot of its own, so the wallet stays on the slot chosen before.
  EXPECT_EQ(getActiveWalletSlot(), *second.slot);
  // The total matches the two successful selections; the unknown id, the direct slot switch and
  // the reload add nothing.
  EXPECT_EQ(changes_, 2);

  // Hiding the active account would leave the visible list without its active entry, so it is
  // refused.
  EXPECT_EQ(messageOf([&] { setAccountHidden(watch.id, true); }),
            "Switch to another account before hiding this one.");
  setAccountHidden("primary", true);
  EXPECT_EQ(idsOf(listAccounts()), (std::vector<std::string>{second.id, watch.id}));
  // Passing true includes hidden entries, and the hidden one keeps its place in the order.
  EXPECT_EQ(idsOf(listAccounts(true)), (std::vector<std::string>{"primary", second.id, watch.id}));
  setAccountHidden("primary", false);
  EXPECT_EQ(listAccounts().size(), 3u);

  EXPECT_EQ(messageOf([] { renameAccount("primary", " \t "); }), "Enter a name.");
  // The no-break space and the ideographic space must go too, so trimming cannot stop at ASCII
  // white space.
  renameAccount("primary", "\u00a0 Main\u3000\n");
  EXPECT_EQ(findAccount("primary")->label, "Main");
  int before = changes_;
  renameAccount("nope", "Other");  // nothing changes, but it still saves and notifies
  EXPECT_EQ(changes_, before + 1);
  EXPECT_EQ(labelsOf(listAccounts()), (std::vector<std::string>{"Main", "Account 2", watch.label}));
}

// A move swaps an entry with the one at its index plus the offset, and the order values are then
// written again from 0.
TEST_F(AccountsRegistryTest, MoveSwapsWithinTheListAndRenumbers) {
  createEncryptedWalletProfile(kPasscode, 84138);
  ensureAccountsRegistry();
  AccountEntry a = addWatchOnlyAccount(kWatchA);
  AccountEntry b = addWatchOnlyAccount(kWatchB);
  changes_ = 0;
  std::string before = storedRegistry();

  // Four moves without effect: up from the top, down from the end, an unknown id, and index 0 + 3
  // past the last index 2. None of them may save or notify.
  moveAccount("primary", -1);
  moveAccount(b.id, 1);
  moveAccount("nope", 1);
  moveAccount("primary", 3);
  EXPECT_EQ(storedRegistry(), before);
  EXPECT_EQ(changes_, 0);

  moveAccount("primary", 1);
  std::vector<AccountEntry> list = listAccounts();
  EXPECT_EQ(idsOf(list), (std::vector<std::string>{a.id, "primary", b.id}));
  EXPECT_EQ(list[0].order, 0);
  EXPECT_EQ(list[1].order, 1);
  EXPECT_EQ(list[2].order, 2);
  EXPECT_EQ(changes_, 1);

  // From a, primary, b the entry at index 2 trades places with index 0 and the middle one stays.
  // Shifting instead of swapping would give b, a, primary.
  moveAccount(b.id, -2);
  EXPECT_EQ(idsOf(listAccounts()), (std::vector<std::string>{b.id, "primary", a.id}));
}

TEST_F(AccountsRegistryTest, RemoveKeepsOneSlotAccountAndMovesTheActiveOne) {
  createEncryptedWalletProfile(kPasscode, 84138);
  ensureAccountsRegistry();
  AccountEntry watch = addWatchOnlyAccount(kWatchA);
  AccountEntry second = createAccount();

  // An unknown id is ignored without an error.
  removeAccount("nope");
  EXPECT_EQ(listAccounts().size(), 3u);

  // The active slot-backed account goes: the first remaining one takes over.
  setActiveAccount(second.id);
  // Removing a slot-backed account deletes its slot and the record in it, so both the active
  // account and the active wallet slot have to move elsewhere.
  removeAccount(second.id);
  EXPECT_EQ(getActiveAccount()->id, "primary");
  EXPECT_EQ(getActiveWalletSlot(), PRIMARY_WALLET_SLOT);
  EXPECT_EQ(listWalletSlots(), std::vector<std::string>{PRIMARY_WALLET_SLOT});
  EXPECT_FALSE(readWalletSlotPreview(*second.slot));
  std::vector<AccountEntry> list = listAccounts();
  EXPECT_EQ(idsOf(list), (std::vector<std::string>{"primary", watch.id}));
  EXPECT_EQ(list[1].order, 1);

  // The only slot-backed account stays, even with watch-only entries around.
  EXPECT_EQ(messageOf([] { removeAccount("primary"); }),
            "The wallet needs at least one Taloxen Account. Use Wallet reset to remove "
            "everything.");
  removeAccount(watch.id);
  EXPECT_EQ(idsOf(listAccounts()), std::vector<std::string>{"primary"});
}

TEST_F(AccountsRegistryTest, UnreadableRecordIsRebuiltFromEverySlot) {
  createEncryptedWalletProfile(kPasscode, 84138);
  // These slots are made without going through the registry, so no list entry exists for them yet.
  NewSlotResult second = createWalletProfileInNewSlot(kPasscode, 84138);
  NewSlotResult third = createWalletProfileInNewSlot(kPasscode, 84138);

  // Four unusable lists: text that is not JSON, an object without accounts, version 0, and an
  // array where an object belongs.
  for (const char* broken :
       {"{not json", R"({"version":1})", R"({"version":0,"accounts":[]})", R"([1,2])"}) {
    // Clearing drops the list from the previous round, which could otherwise answer from memory.
    // It has to come before setItem, since clearing also removes the stored record.
    clearAccountsRegistry();
    localStore().setItem(ACCOUNTS_REGISTRY_KEY, broken);
    AccountsRegistry rebuilt = ensureAccountsRegistry();
    ASSERT_EQ(rebuilt.accounts.size(), 3u) << broken;
    EXPECT_EQ(rebuilt.accounts[0].id, "primary");
    EXPECT_EQ(rebuilt.accounts[1].slot, second.slot);
    EXPECT_EQ(rebuilt.accounts[2].slot, third.slot);
    EXPECT_EQ(labelsOf(rebuilt.accounts),
              (std::vector<std::string>{"Account 1", "Account 2", "Account 3"}));
    EXPECT_EQ(rebuilt.accounts[2].order, 2);
    EXPECT_EQ(rebuilt.activeId, "primary");
    // The rebuilt list has replaced the broken text in the store.
    EXPECT_EQ(common::Json::parse(storedRegistry())["accounts"].size(), 3u);
  }
}

TEST_F(AccountsRegistryTest, RebuildKeepsUnreadableSlotsAndThePrimary) {
  createEncryptedWalletProfile(kPasscode, 84138);
  NewSlotResult second = createWalletProfileInNewSlot(kPasscode, 84138);
  NewSlotResult third = createWalletProfileInNewSlot(kPasscode, 84138);
  // Records that cannot be read now (damaged, or written by a newer build)
  // may still be the only copy of someone's keys.
  getKeyVault()->setItem(encryptedProfileSlotKey(PRIMARY_WALLET_SLOT), "{damaged");
  getKeyVault()->setItem(encryptedProfileSlotKey(third.slot), R"({"format":"future"})");
  clearAccountsRegistry();

  AccountsRegistry rebuilt = ensureAccountsRegistry();
  ASSERT_EQ(rebuilt.accounts.size(), 3u);
  EXPECT_EQ(rebuilt.accounts[0].id, "primary");
  EXPECT_EQ(rebuilt.accounts[0].slot, PRIMARY_WALLET_SLOT);
  EXPECT_EQ(rebuilt.accounts[1].slot, second.slot);
  EXPECT_EQ(rebuilt.accounts[2].slot, third.slot);
  // Unreadable slots count in the numbering, so the readable one in the middle is still "Account
  // 2".
  EXPECT_EQ(labelsOf(rebuilt.accounts),
            (std::vector<std::string>{"Account 1", "Account 2", "Account 3"}));
  std::vector<bool> marks;
  for (const auto& entry : rebuilt.accounts) marks.push_back(entry.unreadable);
  EXPECT_EQ(marks, (std::vector<bool>{true, false, true}));
  // The primary stays active even though its record cannot be read.
  EXPECT_EQ(rebuilt.activeId, "primary");
  // The mark is stored (and answered) only where it is set.
  common::Json stored = common::Json::parse(storedRegistry());
  EXPECT_EQ(stored["accounts"][0]["unreadable"], true);
  EXPECT_FALSE(stored["accounts"][1].contains("unreadable"));
}

TEST_F(AccountsRegistryTest, StoredRegistryAdoptsSlotsWithoutEntries) {
  createEncryptedWalletProfile(kPasscode, 84138);
  ensureAccountsRegistry();
  AccountEntry listed = createAccount({.label = "Listed"});
  // Slots whose entries were lost (a crash between creating a slot and
  // saving the list, a list restored from elsewhere).
  NewSlotResult orphan = createWalletProfileInNewSlot(kPasscode, 84138);
  // A list that knows one of the three slots: the primary and the orphan have no entry in it.
  const std::string onlyListed =
      R"({"version":1,"accounts":[{"id":")" + listed.id +
      R"(","kind":"pq","label":"Listed","slot":")" + *listed.slot +
      R"(","hidden":false,"order":0,"createdAt":"2026-01-01T00:00:00.000Z"}],"activeId":")" +
      listed.id + R"("})";
  clearAccountsRegistry();
  localStore().setItem(ACCOUNTS_REGISTRY_KEY, onlyListed);
  changes_ = 0;

  AccountsRegistry registry = ensureAccountsRegistry();
  ASSERT_EQ(registry.accounts.size(), 3u);
  EXPECT_EQ(registry.accounts[0].id, listed.id);
  EXPECT_EQ(registry.accounts[1].id, "primary");
  EXPECT_EQ(registry.accounts[1].slot, PRIMARY_WALLET_SLOT);
  EXPECT_EQ(registry.accounts[2].slot, orphan.slot);
  // Adopted slots follow the stored entry, and their labels go on from the number of "pq" entries:
  // one is listed, so the primary becomes "Account 2" and the orphan "Account 3".
  EXPECT_EQ(labelsOf(registry.accounts),
            (std::vector<std::string>{"Listed", "Account 2", "Account 3"}));
  EXPECT_EQ(registry.activeId, listed.id);
  EXPECT_EQ(common::Json::parse(storedRegistry())["accounts"].size(), 3u);
  // Adoption is saved but, like building the list, raises no notification.
  EXPECT_EQ(changes_, 0);
  // Adopted once: later reads and creations add no second entry for a slot.
  createAccount();
  clearAccountsRegistry();
  localStore().setItem(ACCOUNTS_REGISTRY_KEY, onlyListed);
  std::vector<std::string> slots;
  for (const auto& entry : ensureAccountsRegistry().accounts) slots.push_back(*entry.slot);
  std::sort(slots.begin(), slots.end());
  // Sorting puts equal slots side by side, so finding no equal neighbours means no slot has two
  // entries. With the matching count below, each slot has exactly one.
  EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end());
  EXPECT_EQ(slots.size(), listWalletSlots().size());
}

// The limit is 32 UTF-16 units, counted after trimming, and it has to hold in all three calls that
// take a label here.
TEST_F(AccountsRegistryTest, LabelsAreLimitedAsTheInterfaceAnnounces) {
  createEncryptedWalletProfile(kPasscode, 84138);
  ensureAccountsRegistry();
  const std::string tooLong = "Use at most 32 characters for the name.";
  const std::string emoji = "\xF0\x9F\x94\x91";  // two UTF-16 units
  auto emojis = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += emoji;
    return out;
  };
  struct Case {
    std::string label;
    bool accepted;
    std::string stored;  // when accepted
  };
  // Sixteen emojis are 64 bytes but 32 units and pass; a "d" in front makes 33 and fails. The 10
  // MiB label has to be refused with the same message as one that is a single unit too long.
  const std::vector<Case> cases = {
      {std::string(32, 'a'), true, std::string(32, 'a')},
      {"  " + std::string(32, 'b') + "  ", true, std::string(32, 'b')},  // trimmed first
      {std::string(33, 'c'), false, ""},
      {emojis(16), true, emojis(16)},
      {"d" + emojis(16), false, ""},
      {std::string(10 * 1024 * 1024, 'e'), false, ""},
  };
  for (const Case& c : cases) {
    // Cut to 40 bytes, so a failure in the 10 MiB case does not print the whole label.
    SCOPED_TRACE(c.label.substr(0, 40));
    // Taken before the three calls, because a refused label must leave the stored text unchanged
    // and createAccount must not leave a new slot behind.
    std::string stored = storedRegistry();
    std::size_t slots = listWalletSlots().size();
    std::string renamed = messageOf([&] { renameAccount("primary", c.label); });
    std::string watched = messageOf([&] { addWatchOnlyAccount(kWatchB, c.label); });
    std::string created = messageOf([&] { createAccount({.label = c.label}); });
    if (c.accepted) {
      EXPECT_EQ(renamed, taloxen::testing::NO_ERROR_TEXT);
      EXPECT_EQ(watched, taloxen::testing::NO_ERROR_TEXT);
      EXPECT_EQ(created, taloxen::testing::NO_ERROR_TEXT);
      EXPECT_EQ(findAccount("primary")->label, c.stored);
      std::vector<std::string> labels = labelsOf(listAccounts());
      // The primary, the watch entry and the new account all carry the label: default names avoid
      // taken ones, but a given name may repeat.
      EXPECT_EQ(std::count(labels.begin(), labels.end(), c.stored), 3);
      // Leave the address free for the next case.
      for (const auto& entry : listAccounts()) {
        if (entry.address && *entry.address == kWatchB) removeAccount(entry.id);
      }
      renameAccount("primary", "Account 1");
    } else {
      EXPECT_EQ(renamed, tooLong);
      EXPECT_EQ(watched, tooLong);
      EXPECT_EQ(created, tooLong);
      EXPECT_EQ(storedRegistry(), stored);
      EXPECT_EQ(listWalletSlots().size(), slots);
    }
  }
}

// The real vault, with a lock landing while the record of a new slot is
// being written, the last step before the slot is held unlocked.
class LockWhileSealingVault : public KeyVault {
 public:
  explicit LockWhileSealingVault(std::shared_ptr<KeyVault> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> getItem(const std::string& key) override {
    return inner_->getItem(key);
  }
  void setItem(const std::string& key, const std::string& value) override {
    // The key is tested first, so writes for the primary slot leave the trap armed. exchange
    // clears the flag in the same step, so the lock happens once per arming.
    if (key.rfind(encryptedProfileSlotKey("acct-"), 0) == 0 && armed.exchange(false)) {
      lockWalletProfile();
    }
    // The write still goes ahead after the lock, because the slot has to be saved even though it
    // must not be held unlocked.
    inner_->setItem(key, value);
  }
  void deleteItem(const std::string& key) override { inner_->deleteItem(key); }
  std::vector<std::string> listKeys() override { return inner_->listKeys(); }
  // Set by the test before each addition. Finding it false afterwards proves that the lock really
  // landed during the write.
  std::atomic<bool> armed{false};

 private:
  std::shared_ptr<KeyVault> inner_;
};

TEST_F(AccountsRegistryTest, ALockWhileANewSlotIsSealedLeavesItLocked) {
  // A kit of a wallet that is not in this one.
  createEncryptedWalletProfile(kPasscode, 84138);
  const std::string kit = exportTaloxenDevPQEncryptedBackup("kit passcode", 84138);
  resetTaloxenWallet();
  // Registered before the new wallet is made, so its records pass through the wrapper into the
  // real vault.
  auto vault = std::make_shared<LockWhileSealingVault>(secureKeyVault());
  registerKeyVault(vault);
  createEncryptedWalletProfile(kPasscode, 84138);
  ensureAccountsRegistry();

  struct Case {
    const char* what;
    std::function<AccountEntry()> add;
  };
  const std::vector<Case> cases = {
      {"create_account with the held passcode", [] { return createAccount(); }},
      {"create_account with a given passcode",
       [] { return createAccount({.passcode = kPasscode}); }},
      {"import_account_from_kit with the held passcode",
       [&] { return importAccountFromKit({.encoded = kit, .kitPasscode = "kit passcode"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two of the cases need the held passcode, and the lock needs an unlocked wallet to close, so
    // each round starts unlocked.
    unlockWalletProfile(kPasscode, 84138);
    vault->armed = true;
    AccountEntry added = c.add();
    EXPECT_FALSE(vault->armed);
    // The slot is saved, and stays locked with everything else.
    EXPECT_FALSE(getUnlockedWalletProfileForSlot(*added.slot));
    EXPECT_FALSE(isWalletUnlocked());
    EXPECT_FALSE(getUnlockedWalletPasscode());
    // The slot can be selected but is not opened by that. Unlocking it with the passcode then
    // shows that its record was written whole.
    EXPECT_EQ(switchWalletSlot(*added.slot, 84138).status, "read-only-ready");
    EXPECT_EQ(messageOf([] { unlockWalletProfile(kPasscode, 84138); }),
              taloxen::testing::NO_ERROR_TEXT);
    lockWalletProfile();
    switchWalletSlot(PRIMARY_WALLET_SLOT, 84138);
  }
  // TearDown resets the wallet, which should run on the plain vault again.
  registerKeyVault(secureKeyVault());
}

// A list with a higher version is read but never saved, since saving could drop fields this build
// does not know, such as "color" and "groups" below.
TEST_F(AccountsRegistryTest, NewerVersionRecordIsUsedButNeverOverwritten) {
  createEncryptedWalletProfile(kPasscode, 84138);
  NewSlotResult second = createWalletProfileInNewSlot(kPasscode, 84138);
  const std::string newer =
      R"({"version":2,"accounts":[)"
      R"({"id":"primary","kind":"pq","label":"Main","slot":"primary","hidden":false,"order":0,)"
      R"("createdAt":"2026-01-01T00:00:00.000Z","color":"blue"},)"
      R"({"id":"x-1","kind":"pq","label":"Spare","slot":")" +
      second.slot +
      R"(","hidden":false,"order":1,"createdAt":"2026-01-02T00:00:00.000Z"}],)"
      R"("activeId":"primary","groups":[]})";
  localStore().setItem(ACCOUNTS_REGISTRY_KEY, newer);

  AccountsRegistry registry = ensureAccountsRegistry();
  EXPECT_EQ(labelsOf(registry.accounts), (std::vector<std::string>{"Main", "Spare"}));

  const std::string refused =
      "This account list was saved by a newer version of Taloxen Wallet. Update the app to "
      "change it.";
  EXPECT_EQ(messageOf([] { renameAccount("primary", "Other"); }), refused);
  EXPECT_EQ(messageOf([] { addWatchOnlyAccount(kWatchA); }), refused);
  EXPECT_EQ(messageOf([] { moveAccount("primary", 1); }), refused);
  EXPECT_EQ(messageOf([] { removeAccount("x-1"); }), refused);
  // Refused before a slot is made for it.
  EXPECT_EQ(messageOf([] { createAccount(); }), refused);
  EXPECT_EQ(listWalletSlots().size(), 2u);

  // Choosing an account still works, in memory only.
  setActiveAccount("x-1");
  EXPECT_EQ(getActiveAccount()->id, "x-1");
  EXPECT_EQ(getActiveWalletSlot(), second.slot);
  EXPECT_EQ(storedRegistry(), newer);

  // Only an explicit wipe removes it.
  clearAccountsRegistry();
  EXPECT_FALSE(localStore().getItem(ACCOUNTS_REGISTRY_KEY));
}

TEST_F(AccountsRegistryTest, ConcurrentChangesLoseNothing) {
  createEncryptedWalletProfile(kPasscode, 84138);
  ensureAccountsRegistry();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kPerThread; ++i) {
        char hex[41];
        // Forty digits and the terminator fill the 41 bytes exactly. Each thread has its own
        // range, so thread 2 uses 201 to 205 (0xc9 to 0xcd), and the + 1 keeps thread 0 off the
        // zero address.
        std::snprintf(hex, sizeof(hex), "%040x", t * 100 + i + 1);
        try {
          AccountEntry entry = addWatchOnlyAccount(std::string("0x") + hex);
          renameAccount(entry.id, "w" + std::to_string(t) + "-" + std::to_string(i));
        } catch (...) {
          // An exception leaving a thread's function would end the whole process, so failures are
          // counted here and checked after the join.
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  // Every addition and every rename reached the stored record.
  auto stored = common::Json::parse(storedRegistry());
  ASSERT_EQ(stored["accounts"].size(), 1u + kThreads * kPerThread);
  std::vector<std::int64_t> orders;
  for (const auto& entry : stored["accounts"]) {
    orders.push_back(entry["order"].get<std::int64_t>());
    if (entry["kind"] == "watch") {
      // Default labels begin with "Watch" and the new names with a small w, so a capital W here
      // would mean a lost rename.
      EXPECT_EQ(entry["label"].get<std::string>()[0], 'w');
    }
  }
  std::sort(orders.begin(), orders.end());
  // Two equal order values would mean that two threads added an entry to the same copy of the
  // list.
  EXPECT_EQ(std::adjacent_find(orders.begin(), orders.end()), orders.end());
}

// A second program on the same data directory (a headless runner) saves the
// list between this process's reads; neither side's changes may be lost.
TEST_F(AccountsRegistryTest, AListSavedByAnotherProcessIsNeverOverwritten) {
  createEncryptedWalletProfile(kPasscode, 84138);
  AccountEntry first = addWatchOnlyAccount(kWatchA, "Mine");
  // A second store object on the same file writes without the registry's in-memory list hearing of
  // it, just as another process would.
  LocalStore otherProcess(localStore().file());
  auto addFromOtherProcess = [&](const std::string& id, const std::string& address) {
    auto stored = common::Json::parse(otherProcess.getItem(ACCOUNTS_REGISTRY_KEY).value());
    stored["accounts"].push_back({{"id", id},
                                  {"kind", "watch"},
                                  {"label", "Theirs " + id},
                                  {"address", address},
                                  {"hidden", false},
                                  {"order", 50 + stored["accounts"].size()},
                                  {"createdAt", "2026-01-01T00:00:00.000Z"}});
    otherProcess.setItem(ACCOUNTS_REGISTRY_KEY, stored.dump());
  };

  addFromOtherProcess("other-1",
                      protocol::toChecksumAddress("0x00000000000000000000000000000000000000aa"));
  // This has to read the stored list again before saving; writing back the copy held in memory
  // would erase other-1.
  AccountEntry second = addWatchOnlyAccount(kWatchB);
  renameAccount(first.id, "Renamed");
  addFromOtherProcess("other-2",
                      protocol::toChecksumAddress("0x00000000000000000000000000000000000000bb"));
  setAccountHidden(second.id, true);

  std::vector<std::string> ids = idsOf(listAccounts(true));
  // Generated ids have no fixed sort order and only membership matters here, so both lists are
  // sorted.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected{"other-1", "other-2", "primary", first.id, second.id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  auto stored = common::Json::parse(otherProcess.getItem(ACCOUNTS_REGISTRY_KEY).value());
  EXPECT_EQ(stored["accounts"].size(), 5u);
  EXPECT_EQ(findAccount(first.id)->label, "Renamed");
  EXPECT_TRUE(findAccount(second.id)->hidden);
}
