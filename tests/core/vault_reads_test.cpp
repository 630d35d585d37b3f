// How often one operation goes to the secret store: on the desktop every read
// is a round trip to the platform's Secret Service, so the start-up calls read
// each entry at most once. The vault under test is the local-store one behind
// a counting wrapper (both ours), so a change that reads an entry twice shows.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "core/store/vault_read_scope.h"

namespace fs = std::filesystem;
using namespace taloxen;
using namespace taloxen::custody;
using namespace taloxen::store;

namespace {

constexpr const char* kPasscode = "correct horse";

class CountingVault final : public KeyVault {
 public:
  explicit CountingVault(std::shared_ptr<KeyVault> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> getItem(const std::string& key) override {
    {
      std::lock_guard lock(mutex_);
      ++reads_[key];
    }
    return inner_->getItem(key);
  }
  void setItem(const std::string& key, const std::string& value) override {
    inner_->setItem(key, value);
  }
  void deleteItem(const std::string& key) override { inner_->deleteItem(key); }
  std::vector<std::string> listKeys() override { return inner_->listKeys(); }

  std::map<std::string, int> takeReads() {
    std::lock_guard lock(mutex_);
    return std::exchange(reads_, {});
  }

 private:
  std::shared_ptr<KeyVault> inner_;
  std::mutex mutex_;
  std::map<std::string, int> reads_;
};

// The entries read more than once.
std::map<std::string, int> repeated(const std::map<std::string, int>& reads) {
  std::map<std::string, int> out;
  for (const auto& [key, count] : reads) {
    if (count > 1) out.emplace(key, count);
  }
  return out;
}

class VaultReads : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "vault-reads";
    fs::create_directories(dir);
    useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
    registerKeyVault(secureKeyVault());
    resetTaloxenWallet();
    clearAccountsRegistry();
    counting_ = std::make_shared<CountingVault>(secureKeyVault());
    registerKeyVault(counting_);
  }
  void TearDown() override {
    registerKeyVault(secureKeyVault());
    clearAccountsRegistry();
    resetTaloxenWallet();
  }

  // A fresh process's view: nothing cached, the wallet locked, the stored
  // account list kept.
  void asAtStartUp() {
    lockWalletProfile();
    auto stored = localStore().getItem(ACCOUNTS_REGISTRY_KEY);
    clearAccountsRegistry();
    if (stored) localStore().setItem(ACCOUNTS_REGISTRY_KEY, *stored);
    setActiveWalletSlot(PRIMARY_WALLET_SLOT);
    counting_->takeReads();
  }

  std::shared_ptr<CountingVault> counting_;
};

}  // namespace

// The two start-up calls, in every state the wallet can start in: none yet, a
// wallet of this version, a record of an older version still to be moved in,
// and a second account active.
TEST_F(VaultReads, StartUpCallsReadEachEntryOnce) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    // Reads a write in between makes necessary: moving an older record in
    // changes the slot list under its lock, from a fresh read.
    std::map<std::string, int> ensureRepeats{};
  };
  const Case cases[] = {
      {"no wallet", [] {}},
      {"one wallet", [] { createEncryptedWalletProfile(kPasscode, 84138); }},
      {"older encrypted record",
       [] {
         createEncryptedWalletProfile(kPasscode, 84138);
         std::string record = *getKeyVault()->getItem(encryptedProfileSlotKey(PRIMARY_WALLET_SLOT));
         resetTaloxenWallet();
         getKeyVault()->setItem(chainKey(LEGACY_ENCRYPTED_PROFILE_KEY_PREFIX, 84138), record);
       },
       {{WALLET_SLOTS_KEY, 2}}},
      {"two accounts",
       [] {
         createEncryptedWalletProfile(kPasscode, 84138);
         ensureAccountsRegistry();
         createWalletProfileInNewSlot(kPasscode, 84138);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetTaloxenWallet();
    clearAccountsRegistry();
    c.prepare();
    asAtStartUp();

    ensureAccountsRegistry();
    auto ensureReads = counting_->takeReads();
    EXPECT_FALSE(ensureReads.empty());
    EXPECT_EQ(repeated(ensureReads), c.ensureRepeats);

    getWalletBootStateForAnyChain(84138);
    auto bootReads = counting_->takeReads();
    EXPECT_FALSE(bootReads.empty());
    EXPECT_EQ(repeated(bootReads), (std::map<std::string, int>{}));
  }
}

// Within a scope a write is never hidden by an earlier read: the slot list
// read, changed elsewhere and read again shows the change.
TEST_F(VaultReads, AWriteInsideAScopeIsSeenByTheNextRead) {
  VaultReadScope scope;
  EXPECT_FALSE(getKeyVault()->getItem(WALLET_SLOTS_KEY));
  getKeyVault()->setItem(WALLET_SLOTS_KEY, "[\"primary\"]");
  EXPECT_EQ(getKeyVault()->getItem(WALLET_SLOTS_KEY), "[\"primary\"]");
  getKeyVault()->deleteItem(WALLET_SLOTS_KEY);
  EXPECT_FALSE(getKeyVault()->getItem(WALLET_SLOTS_KEY));
  auto reads = counting_->takeReads();
  EXPECT_EQ(reads[WALLET_SLOTS_KEY], 3);
}

// Outside a scope every read goes to the store, and a scope's reads end with it.
TEST_F(VaultReads, ReadsAreKeptOnlyWithinTheScope) {
  {
    VaultReadScope scope;
    getKeyVault()->getItem(WALLET_SLOTS_KEY);
    getKeyVault()->getItem(WALLET_SLOTS_KEY);
  }
  getKeyVault()->getItem(WALLET_SLOTS_KEY);
  getKeyVault()->getItem(WALLET_SLOTS_KEY);
  EXPECT_EQ(counting_->takeReads()[WALLET_SLOTS_KEY], 3);
}
