#pragma once
// The wallet window: GTK 3 + WebKitGTK 4.1, the taloxen:// scheme serving the
// embedded page, and the command bridge.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "host/clipboard_text.h"
#include "host/open_text_file.h"
#include "host/save_text_file.h"

namespace taloxen::host {

inline constexpr const char* PAGE_SCHEME = "taloxen";
inline constexpr const char* PAGE_HOST = "localhost";
inline constexpr const char* START_URL = "taloxen://localhost/index.html";
// Sent with every page response: only our own origin may supply anything.
// The one exception is the WalletConnect relay: `relayOrigin` (a ws:// or
// wss:// origin, when WalletConnect is configured) may be reached by
// WebSocket, and nothing else outside our origin.
inline std::string contentSecurityPolicy(const std::optional<std::string>& relayOrigin) {
  std::string connect = "connect-src 'self'";
  if (relayOrigin && !relayOrigin->empty()) connect += " " + *relayOrigin;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; font-src 'self' data:; " +
         connect +
         "; media-src 'self'; "
         "worker-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; "
         "base-uri 'self'; form-action 'none'; frame-ancestors 'none'";
}

struct WindowOptions {
  bool automation = false;  // let WebKitWebDriver drive the window (tests)
  // With automation: keep the users' rendering (no hardware acceleration),
  // so a journey sees what users see; WebDriver's own screenshots stall
  // there, so such journeys take their pictures through X.
  bool usersRendering = false;
  bool debug = false;  // developer tools and the context menu
  // One minute of the auto-lock timeout; only automated tests shorten it.
  std::chrono::milliseconds autoLockMinute = std::chrono::minutes(1);
  // A wc: or ethereum: link to open (the desktop entry's %u).
  std::optional<std::string> link;
  // Between two activity polls of the notification service; only automated
  // tests shorten it.
  std::chrono::milliseconds notificationPollInterval = std::chrono::minutes(15);
};

// true for taloxen://localhost/... only.
bool isPageOrigin(const char* uri);

// The save dialog of the window (GtkFileChooserNative on the main thread).
std::shared_ptr<SaveDialog> makeWindowSaveDialog();
// The window's file chooser for open_text_file (GtkFileChooserNative, OPEN).
std::shared_ptr<OpenDialog> makeWindowOpenDialog();
// read_clipboard_text's reader: the GTK clipboard, read on the main thread.
std::shared_ptr<ClipboardReader> makeWindowClipboardReader();

// Builds the window and runs the GTK main loop until it closes. Throws
// std::runtime_error when the window cannot be built.
int runWindow(int argc, char** argv, const WindowOptions& options,
              const std::shared_ptr<SaveDialog>& dialog);

}  // namespace taloxen::host
