/*
 * Exercises the key-value store on real files, then the lock time-out and the key vault that build
 * on it, and last the wallet change listeners. The store tests open their own LocalStore objects.
 * The time-out and vault tests instead point the process-wide store at a new file with
 * useLocalStoreFile, which has to happen before their first read. The registered vault and the
 * listener list are process-wide too, so the tests that change them put them back or drop their
 * subscriptions.
 */
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/wallet_change.h"
#include "core/custody/lock_timeout.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace fs = std::filesystem;
using namespace taloxen;

namespace {
// Needs XDG_DATA_HOME to be set. SQLite keeps recent writes in the -wal and -shm files beside the
// database, so they are removed with it; otherwise remains of an earlier run could meet the new
// file.
fs::path freshFile(const std::string& name) {
  fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "store-tests";
  fs::create_directories(dir);
  fs::path file = dir / name;
  fs::remove(file);
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  return file;
}
}  // namespace

TEST(LocalStore, PersistsAcrossReopen) {
  fs::path file = freshFile("persist.sqlite3");
  {
    // The inner block closes this store before the file is opened again, so the values checked
    // below come from disk.
    store::LocalStore store(file);
    store.setItem("a", "1");
    store.setItem("b", "ünïcödé ✓");
    store.setItem("a", "2");
    store.setItem("gone", "x");
    store.removeItem("gone");
    store.removeItem("never-written");
  }
  store::LocalStore reopened(file);
  EXPECT_EQ(reopened.getItem("a"), "2");
  EXPECT_EQ(reopened.getItem("b"), "ünïcödé ✓");
  EXPECT_EQ(reopened.getItem("gone"), std::nullopt);
  EXPECT_EQ(reopened.getAllKeys(), (std::vector<std::string>{"a", "b"}));
  // A key that does not exist is no obstacle to removing the others.
  reopened.multiRemove({"a", "b", "missing"});
  EXPECT_TRUE(reopened.getAllKeys().empty());
}

TEST(LocalStore, ConcurrentWritersLoseNothing) {
  store::LocalStore store(freshFile("concurrent.sqlite3"));
  constexpr int kThreads = 4, kWrites = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Keys never repeat across threads, so 4 times 200 writes must leave 800 keys and a lost
        // write shows in the count.
        store.setItem("k." + std::to_string(t) + "." + std::to_string(i), std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.getAllKeys().size(), static_cast<std::size_t>(kThreads * kWrites));
  EXPECT_EQ(store.getItem("k.3.199"), "199");
}

// Two connections stand for two processes sharing one data directory.
TEST(LocalStore, CompareAndSetWritesOnlyOverTheTextItRead) {
  fs::path file = freshFile("compare-and-set.sqlite3");
  store::LocalStore mine(file);
  store::LocalStore other(file);
  EXPECT_FALSE(mine.compareAndSetItem("k", std::string("v0"), "v1")) << "absent is not v0";
  // An expected value of nullopt means the key must not exist yet.
  EXPECT_TRUE(mine.compareAndSetItem("k", std::nullopt, "v1"));
  EXPECT_FALSE(mine.compareAndSetItem("k", std::nullopt, "v2")) << "present is not absent";
  std::optional<std::string> read = mine.getItem("k");
  // Changes the value after mine has read "v1". The next write still expects "v1" and must fail
  // without touching the new text.
  other.setItem("k", "theirs");
  EXPECT_FALSE(mine.compareAndSetItem("k", read, "stale"));
  EXPECT_EQ(other.getItem("k"), "theirs");
  EXPECT_TRUE(mine.compareAndSetItem("k", std::string("theirs"), "mine"));
  EXPECT_EQ(other.getItem("k"), "mine");
}

TEST(LocalStore, UnwritableLocationIsAnError) {
  // The proc file system does not let even root create directories, so this fails whatever rights
  // the tests run with.
  EXPECT_THROW(store::LocalStore(fs::path("/proc/taloxen/store.sqlite3")), store::LocalStoreError);
}

TEST(LockTimeout, ReadsStoredTextLikeANumberConversion) {
  store::useLocalStoreFile(freshFile("timeout.sqlite3"));
  EXPECT_EQ(custody::getWalletLockTimeoutMinutes(), 5);  // absent
  struct Case {
    const char* stored;
    double expected;
  };
  // Text that is empty, negative, infinite or not a number gives the default 5, while "0" is kept
  // as a real value. Surrounding spaces, exponents and hexadecimal are understood, so "0x10" reads
  // as 16.
  for (const Case& c : {Case{"abc", 5}, Case{"-3", 5}, Case{"", 5}, Case{"0", 0}, Case{"2.5", 2.5},
                        Case{" 7 ", 7}, Case{"Infinity", 5}, Case{"1e1", 10}, Case{"0x10", 16}}) {
    store::localStore().setItem(store::LOCK_TIMEOUT_KEY, c.stored);
    EXPECT_EQ(custody::getWalletLockTimeoutMinutes(), c.expected) << "stored: '" << c.stored << "'";
  }
  struct SetCase {
    double minutes;
    const char* stored;
  };
  // Fractions are cut, so 7.9 is stored as "7"; negative and non-finite input is stored as the
  // default. Near 1e21 neighbouring doubles lie 131072 apart, so adding 0.5 changes nothing.
  for (const SetCase& c :
       {SetCase{7.9, "7"}, SetCase{-1, "5"}, SetCase{0, "0"},
        SetCase{std::numeric_limits<double>::quiet_NaN(), "5"},
        SetCase{std::numeric_limits<double>::infinity(), "5"},
        // Huge values keep their size: no fixed-width text cuts them.
        SetCase{1e70, "1e+70"}, SetCase{1e21 + 0.5, "1e+21"}, SetCase{1e300, "1e+300"}}) {
    custody::setWalletLockTimeoutMinutes(c.minutes);
    EXPECT_EQ(store::localStore().getItem(store::LOCK_TIMEOUT_KEY), c.stored);
    // Input replaced by the default is left out, as its floor is not what was stored.
    if (c.minutes >= 0 && std::isfinite(c.minutes)) {
      EXPECT_EQ(custody::getWalletLockTimeoutMinutes(), std::floor(c.minutes)) << c.stored;
    }
  }
}

namespace {
// Answers "memory" for any key, which tells the test which vault is in use.
struct MemoryVault : store::KeyVault {
  std::optional<std::string> getItem(const std::string&) override { return "memory"; }
  void setItem(const std::string&, const std::string&) override {}
  void deleteItem(const std::string&) override {}
  std::vector<std::string> listKeys() override { return {}; }
};
}  // namespace

TEST(KeyVault, FallbackUntilRegisteredThenLatestRegistrationWins) {
  store::useLocalStoreFile(freshFile("vault.sqlite3"));
  EXPECT_EQ(store::getKeyVault()->getItem("never-written"), std::nullopt);
  store::getKeyVault()->setItem("k", "v");
  EXPECT_EQ(store::getKeyVault()->getItem("k"), "v");
  store::getKeyVault()->deleteItem("k");
  store::getKeyVault()->deleteItem("k");  // deleting a missing key succeeds
  EXPECT_EQ(store::getKeyVault()->getItem("k"), std::nullopt);

  store::registerKeyVault(std::make_shared<MemoryVault>());
  EXPECT_EQ(store::getKeyVault()->getItem("k"), "memory");
  // Also takes MemoryVault out of use for later tests. "k" was deleted above, so the secure vault
  // finds nothing.
  store::registerKeyVault(store::secureKeyVault());
  EXPECT_EQ(store::getKeyVault()->getItem("k"), std::nullopt);
}

namespace {
// A plain function cannot capture, so plainListener finds its list here. It must be set before a
// change is emitted.
std::vector<std::string>* gCalls = nullptr;
void plainListener() {
  gCalls->push_back("plain");
}
}  // namespace

TEST(WalletChange, OrderedSetThatSurvivesAThrowingListener) {
  std::vector<std::string> calls;
  gCalls = &calls;
  auto first = common::onWalletChange([&] { calls.push_back("first"); });
  // Its exception must neither reach the emitter nor keep "last" from being called.
  auto thrower = common::onWalletChange([] { throw std::runtime_error("boom"); });
  auto plain = common::onWalletChange(plainListener);
  auto plainAgain = common::onWalletChange(plainListener);  // same function: one registration
  auto last = common::onWalletChange([&] { calls.push_back("last"); });
  common::emitWalletChange();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "plain", "last"}));

  calls.clear();
  first.reset();
  plainAgain.reset();  // removes the shared registration
  common::emitWalletChange();
  EXPECT_EQ(calls, (std::vector<std::string>{"last"}));
  // calls is about to go out of scope, so the pointer is cleared with it.
  gCalls = nullptr;
}
