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
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/crypto/scrypt.h"
#include "core/custody/key_vault.h"
#include "core/custody/local_store.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/wallet_profiles.h"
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
  custody::useLocalStoreFile(std::string(data) + "/vault-bench.sqlite3");
  custody::registerKeyVault(host::desktopKeyVault());
  custody::resetTaloxenWallet();

  // Warm-up: the first call opens the connection and session.
  double firstCreate = millisOf([] { custody::createEncryptedWalletProfile(kPasscode, kChain); });

  std::vector<double> scryptForUnlock, unlock, scryptForCreate, create;
  for (int i = 0; i < rounds; ++i) {
    scryptForUnlock.push_back(millisOf(oneScrypt));
    custody::lockWalletProfile();
    unlock.push_back(millisOf([] { custody::unlockWalletProfile(kPasscode, kChain); }));

    custody::resetTaloxenWallet();
    scryptForCreate.push_back(millisOf(oneScrypt));
    create.push_back(millisOf([] { custody::createEncryptedWalletProfile(kPasscode, kChain); }));
  }
  custody::resetTaloxenWallet();

  double s1 = median(scryptForUnlock), u = median(unlock);
  double s2 = median(scryptForCreate), c = median(create);
  std::printf("rounds %d, wall-clock medians, scrypt N=32768 r=8 p=1\n", rounds);
  std::printf("first create (opens the connection): %8.1f ms\n", firstCreate);
  std::printf("scrypt                             : %8.1f ms\n", s1);
  std::printf("unlock through the Secret Service  : %8.1f ms  (%.3fx scrypt)\n", u, u / s1);
  std::printf("scrypt                             : %8.1f ms\n", s2);
  std::printf("create through the Secret Service  : %8.1f ms  (%.3fx scrypt)\n", c, c / s2);
  return 0;
}
