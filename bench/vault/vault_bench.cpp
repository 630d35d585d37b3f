// Figures, not a test: unlocking and creating a wallet through the platform
// Secret Service beside one scrypt of the same parameters (the cost every
// unlock and save cannot avoid). Runs alternate (scrypt, unlock, scrypt,
// create, ...) so a shared machine's load falls on both sides alike; the
// medians and their ratios are printed. Needs a Secret Service on the session
// bus: bench/secret_service_bench.sh runs it inside a private session with
// gnome-keyring.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/bytes.h"
#include "core/crypto/scrypt.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/wallet_profiles.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "host/vault.h"

using namespace taloxen;

namespace {

constexpr const char* kPasscode = "correct horse battery";
constexpr std::uint64_t kChain = 84138;

double millisOf(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The platform vault with the time spent in it and the number of calls
// counted, to show how much of an operation is round trips to the daemon.
class TimedVault final : public store::KeyVault {
 public:
  explicit TimedVault(std::shared_ptr<store::KeyVault> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> getItem(const std::string& key) override {
    std::optional<std::string> out;
    add([&] { out = inner_->getItem(key); });
    return out;
  }
  void setItem(const std::string& key, const std::string& value) override {
    add([&] { inner_->setItem(key, value); });
  }
  void deleteItem(const std::string& key) override {
    add([&] { inner_->deleteItem(key); });
  }
  std::vector<std::string> listKeys() override {
    std::vector<std::string> out;
    add([&] { out = inner_->listKeys(); });
    return out;
  }
  // Milliseconds and calls since the last take.
  std::pair<double, int> take() { return {std::exchange(millis_, 0), std::exchange(calls_, 0)}; }

 private:
  void add(const std::function<void()>& call) {
    millis_ += millisOf(call);
    ++calls_;
  }
  std::shared_ptr<store::KeyVault> inner_;
  double millis_ = 0;
  int calls_ = 0;
};

void oneScrypt() {
  common::Bytes salt(16, 0x5a);
  (void)crypto::scrypt(common::asBytes(kPasscode), salt, custody::DEFAULT_PASSCODE_SCRYPT_PARAMS);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (rounds < 1) rounds = 1;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data) {
    std::fprintf(stderr, "set XDG_DATA_HOME to a throwaway directory\n");
    return 2;
  }
  store::useLocalStoreFile(std::string(data) + "/vault-bench.sqlite3");
  auto timed = std::make_shared<TimedVault>(host::desktopKeyVault());
  store::registerKeyVault(timed);
  custody::resetTaloxenWallet();

  // Warm-up: the first call opens the connection and session.
  double firstCreate = millisOf([] { custody::createEncryptedWalletProfile(kPasscode, kChain); });

  std::vector<double> scryptForUnlock, unlock, scryptForCreate, create, unlockVault, createVault;
  int unlockCalls = 0, createCalls = 0;
  for (int i = 0; i < rounds; ++i) {
    scryptForUnlock.push_back(millisOf(oneScrypt));
    custody::lockWalletProfile();
    timed->take();
    unlock.push_back(millisOf([] { custody::unlockWalletProfile(kPasscode, kChain); }));
    auto [unlockMillis, unlockCount] = timed->take();
    unlockVault.push_back(unlockMillis);
    unlockCalls = unlockCount;

    custody::resetTaloxenWallet();
    scryptForCreate.push_back(millisOf(oneScrypt));
    timed->take();
    create.push_back(millisOf([] { custody::createEncryptedWalletProfile(kPasscode, kChain); }));
    auto [createMillis, createCount] = timed->take();
    createVault.push_back(createMillis);
    createCalls = createCount;
  }
  custody::resetTaloxenWallet();

  double s1 = median(scryptForUnlock), u = median(unlock);
  double s2 = median(scryptForCreate), c = median(create);
  std::printf("rounds %d, wall-clock medians, scrypt N=32768 r=8 p=1\n", rounds);
  std::printf("first create (opens the connection): %8.1f ms\n", firstCreate);
  std::printf("scrypt                             : %8.1f ms\n", s1);
  std::printf("unlock through the Secret Service  : %8.1f ms  (%.3fx scrypt)\n", u, u / s1);
  std::printf("  of which in the vault            : %8.1f ms  (%d calls)\n", median(unlockVault),
              unlockCalls);
  std::printf("scrypt                             : %8.1f ms\n", s2);
  std::printf("create through the Secret Service  : %8.1f ms  (%.3fx scrypt)\n", c, c / s2);
  std::printf("  of which in the vault            : %8.1f ms  (%d calls)\n", median(createVault),
              createCalls);
  return 0;
}
