#include "host/run.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "core/common/app_paths.h"
#include "core/common/errors.h"
#include "host/headless.h"
#include "host/host_commands.h"
#include "host/window.h"

namespace taloxen::host {

namespace {

constexpr const char* kUsage =
    "usage: taloxen_wallet_desktop                      open the wallet window\n"
    "       taloxen_wallet_desktop --invoke NAME [JSON]  run one command, print its JSON result\n"
    "       taloxen_wallet_desktop --session             JSON requests on stdin, answers on "
    "stdout\n";

// Without a window there is no dialog to show.
class NoWindowSaveDialog final : public SaveDialog {
 public:
  std::optional<std::string> chooseLocation(const SaveDialogRequest&) override {
    throw common::UserError("save_text_file needs the wallet window");
  }
};

bool debugRequested() {
#ifdef TALOXEN_DEBUG_BUILD
  return true;
#else
  const char* flag = std::getenv("EXPO_PUBLIC_TALOXEN_DEBUG");
  return flag && (std::strcmp(flag, "1") == 0 || std::strcmp(flag, "true") == 0);
#endif
}

// `--auto-lock-minute-ms=N` with 100 <= N <= 60000, else nothing.
std::optional<long> autoLockMinuteArgument(const char* argument) {
  constexpr std::string_view prefix = "--auto-lock-minute-ms=";
  std::string_view text(argument);
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 100 || value > 60000) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

int run(int argc, char** argv) {
  try {
    if (argc >= 2 && std::strcmp(argv[1], "--invoke") == 0) {
      if (argc < 3 || argc > 4) {
        std::cerr << kUsage;
        return 2;
      }
      prepareCommands(std::make_shared<NoWindowSaveDialog>());
      return runInvoke(argv[2], argc == 4 ? argv[3] : "", std::cout, std::cerr);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--session") == 0) {
      prepareCommands(std::make_shared<NoWindowSaveDialog>());
      return runSession(std::cin, std::cout);
    }
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      std::cout << kUsage;
      return 0;
    }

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
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--automation") == 0) {
        options.automation = true;
      } else if (auto value = autoLockMinuteArgument(argv[i])) {
        minuteMs = value;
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
    auto dialog = makeWindowSaveDialog();
    prepareCommands(dialog, makeWindowOpenDialog());
    return runWindow(argc, argv, options, dialog);
  } catch (const std::exception& e) {
    std::cerr << "error while running Taloxen Wallet desktop: " << e.what() << std::endl;
    return 101;
  }
}

}  // namespace taloxen::host
