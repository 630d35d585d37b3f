/*
 * Runs a wallet command without a window, either one named on the command line or a session fed
 * through stdin. Version and help requests are answered first, then the arguments are checked, and
 * only then is the data folder locked and the commands registered. The lock has to come before the
 * commands, and it stays held until the chosen mode returns.
 */
#include "host/runner.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/common/app_paths.h"
#include "core/common/errors.h"
#include "host/headless.h"
#include "host/host_commands.h"
#include "host/instance_lock.h"

namespace taloxen::host {

namespace {

constexpr const char* kUsage =
    "usage: taloxen-wallet-runner --invoke NAME [JSON]  run one command, print its JSON result\n"
    "       taloxen-wallet-runner --session             JSON requests on stdin, answers on "
    "stdout\n"
    "       taloxen-wallet-runner --version             print the version\n";

// Without a window there is no dialog to show.
class NoWindowSaveDialog final : public SaveDialog {
 public:
  std::optional<std::string> chooseLocation(const SaveDialogRequest&) override {
    // Thrown when a save asks for a location, not at registration, so the commands can still be
    // registered without a window.
    throw common::UserError("save_text_file needs the wallet window");
  }
};

// Exit status of a runner refused because the window owns the data folder.
constexpr int kDataFolderBusy = 3;

// Headless runners share the data folder with each other, never with a
// window; a window that is closing gets a moment to let go.
std::unique_ptr<InstanceLock> runnerLock() {
  return acquireInstanceLock(common::appDataDirectory(), InstanceRole::Runner,
                             std::chrono::seconds(3));
}

}  // namespace

int printVersionOrHelp(int argc, char** argv, const char* usage) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << common::PRODUCT_NAME << " " << common::APP_VERSION << "\n";
    return 0;
  }
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << usage;
    return 0;
  }
  // -1 means not handled; callers test for status >= 0 and carry on.
  return -1;
}

bool isHeadlessRequest(int argc, char** argv) {
  return argc >= 2 &&
         (std::strcmp(argv[1], "--invoke") == 0 || std::strcmp(argv[1], "--session") == 0);
}

int runHeadless(int argc, char** argv) {
  try {
    if (int status = printVersionOrHelp(argc, argv, kUsage); status >= 0) return status;
    const bool invoke = argc >= 2 && std::strcmp(argv[1], "--invoke") == 0;
    // `--invoke NAME JSON` makes argc 4 and passes; a bare `--invoke` makes argc 2 and exits with
    // 2.
    if (!isHeadlessRequest(argc, argv) || (invoke && (argc < 3 || argc > 4))) {
      std::cerr << kUsage;
      return 2;
    }
    // Declared outside the inner try so the lock outlives it and covers the whole run.
    std::unique_ptr<InstanceLock> lock;
    try {
      lock = runnerLock();
    } catch (const common::UserError& e) {
      // Only a UserError becomes the busy status; other exceptions reach the outer handler and
      // give 101.
      std::cerr << "taloxen_wallet_desktop: " << e.what() << "\n";
      return kDataFolderBusy;
    }
    prepareCommands(std::make_shared<NoWindowSaveDialog>());
    return invoke ? runInvoke(argv[2], argc == 4 ? argv[3] : "", std::cout, std::cerr)
                  : runSession(std::cin, std::cout);
  } catch (const std::exception& e) {
    std::cerr << "error while running Taloxen Wallet desktop: " << e.what() << std::endl;
    return 101;
  }
}

}  // namespace taloxen::host
