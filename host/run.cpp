#include "host/run.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

#include <gtk/gtk.h>

#include "core/common/app_paths.h"
#include "core/common/errors.h"
#include "host/host_commands.h"
#include "host/runner.h"
#include "host/wallet_link_inbox.h"
#include "host/window.h"

namespace taloxen::host {

namespace {

constexpr const char* kUsage =
    "usage: taloxen_wallet_desktop                      open the wallet window\n"
    "       taloxen_wallet_desktop --invoke NAME [JSON]  run one command, print its JSON result\n"
    "       taloxen_wallet_desktop --session             JSON requests on stdin, answers on "
    "stdout\n"
    "       taloxen_wallet_desktop --version             print the version\n"
    "       taloxen_wallet_desktop wc:URI | ethereum:URI open the link (in the open window, if "
    "any)\n";

// With --automation only: the save dialog answers a file of the suggested
// name in a directory the test chose, so WebDriver journeys can save files
// without pressing a native dialog they cannot reach. Everything after the
// dialog (the write itself) is the real code path.
class AutomationSaveDialog final : public SaveDialog {
 public:
  explicit AutomationSaveDialog(std::string directory) : directory_(std::move(directory)) {}
  std::optional<std::string> chooseLocation(const SaveDialogRequest& request) override {
    std::string name = request.suggestedName;
    // Only a bare file name: the page never picks the directory.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      throw common::UserError("The file name is not a plain file name.");
    }
    std::string path = directory_ + "/" + name;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) throw common::UserError("The automation save directory is not an absolute path.");
    std::string location(uri);
    g_free(uri);
    return location;
  }

 private:
  std::string directory_;
};

// `--automation-save-dir=DIR`, else nothing.
std::optional<std::string> automationSaveDirArgument(const char* argument) {
  constexpr std::string_view prefix = "--automation-save-dir=";
  std::string_view text(argument);
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
  return std::string(text.substr(prefix.size()));
}

bool debugRequested() {
#ifdef TALOXEN_DEBUG_BUILD
  return true;
#else
  const char* flag = std::getenv("EXPO_PUBLIC_TALOXEN_DEBUG");
  return flag && (std::strcmp(flag, "1") == 0 || std::strcmp(flag, "true") == 0);
#endif
}

// `<prefix>N` with min <= N <= max, else nothing.
std::optional<long> boundedArgument(const char* argument, std::string_view prefix, long min,
                                    long max) {
  std::string_view text(argument);
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<long> autoLockMinuteArgument(const char* argument) {
  return boundedArgument(argument, "--auto-lock-minute-ms=", 100, 60000);
}

std::optional<long> notificationPollArgument(const char* argument) {
  return boundedArgument(argument, "--notification-poll-ms=", 500, 900000);
}

// Hands a headless request to the runner beside this program, which loads
// no GUI library. Returns only when there is no runner to start.
void execRunner(char** argv) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  for (const char* name : RUNNER_NAMES) {
    std::string runner = (self.parent_path() / name).string();
    if (access(runner.c_str(), X_OK) != 0) continue;
    char* program = argv[0];
    argv[0] = runner.data();
    execv(runner.c_str(), argv);
    argv[0] = program;
    std::cerr << "taloxen_wallet_desktop: cannot start " << runner << ": " << std::strerror(errno)
              << "\n";
    return;
  }
}

}  // namespace

int run(int argc, char** argv) {
  try {
    if (isHeadlessRequest(argc, argv)) {
      execRunner(argv);
      // No runner beside this program (a copied executable): run it here.
      return runHeadless(argc, argv);
    }
    if (int status = printVersionOrHelp(argc, argv, kUsage); status >= 0) return status;

    // The application id names the window class, so desktop files match it.
    g_set_prgname(common::APP_IDENTIFIER);
    if (!gtk_init_check(&argc, &argv)) {
      const char* display = std::getenv("DISPLAY");
      throw std::runtime_error(std::string("cannot open display: ") +
                               (display && *display ? display : "(DISPLAY is not set)"));
    }
    WindowOptions options;
    options.debug = debugRequested();
    std::optional<long> minuteMs;
    std::optional<long> pollMs;
    std::optional<std::string> saveDir;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--automation") == 0) {
        options.automation = true;
      } else if (std::strcmp(argv[i], "--automation-users-rendering") == 0) {
        options.usersRendering = true;
      } else if (auto value = autoLockMinuteArgument(argv[i])) {
        minuteMs = value;
      } else if (auto poll = notificationPollArgument(argv[i])) {
        pollMs = poll;
      } else if (auto dir = automationSaveDirArgument(argv[i])) {
        saveDir = dir;
      } else if (isWalletLinkArgument(argv[i])) {
        options.link = argv[i];
      } else {
        std::cerr << "taloxen_wallet_desktop: ignoring unknown argument " << argv[i] << "\n";
      }
    }
    // Tests that watch the wallet lock itself shorten the minute; nobody else may.
    if (minuteMs && options.automation) {
      options.autoLockMinute = std::chrono::milliseconds(*minuteMs);
    } else if (minuteMs) {
      std::cerr << "taloxen_wallet_desktop: --auto-lock-minute-ms needs --automation\n";
    }
    // Tests that wait for a notification poll more often; nobody else may.
    if (pollMs && options.automation) {
      options.notificationPollInterval = std::chrono::milliseconds(*pollMs);
    } else if (pollMs) {
      std::cerr << "taloxen_wallet_desktop: --notification-poll-ms needs --automation\n";
    }
    if (options.usersRendering && !options.automation) {
      // Users get this rendering anyway; the flag only matters to tests.
      options.usersRendering = false;
      std::cerr << "taloxen_wallet_desktop: --automation-users-rendering needs --automation\n";
    }
    std::shared_ptr<SaveDialog> dialog = makeWindowSaveDialog();
    if (saveDir && options.automation) {
      dialog = std::make_shared<AutomationSaveDialog>(*saveDir);
    } else if (saveDir) {
      std::cerr << "taloxen_wallet_desktop: --automation-save-dir needs --automation\n";
    }
    prepareCommands(dialog, makeWindowOpenDialog(), makeWindowClipboardReader());
    return runWindow(argc, argv, options, dialog);
  } catch (const std::exception& e) {
    std::cerr << "error while running Taloxen Wallet desktop: " << e.what() << std::endl;
    return 101;
  }
}

}  // namespace taloxen::host
