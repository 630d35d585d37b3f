/*
 * Checks and opens web links, and fills the command registry with the host's commands.
 * prepareCommands adds the core's commands, then the host's, then registers the key vault and the
 * notification service. A link must pass isExternalWebUrl before the system's default handler sees
 * it. Where no open dialog or clipboard reader is given, a substitute is registered whose call
 * throws a UserError.
 */
#include "host/host_commands.h"

#include <gio/gio.h>

#include "core/app/core_commands.h"
#include "core/common/errors.h"
#include "core/store/key_vault.h"
#include "host/desktop_notifications.h"
#include "host/json_wire.h"
#include "host/vault.h"
#include "host/wallet_link_inbox.h"

namespace taloxen::host {

namespace {

// 127.0.0.0/8, ::1 or "localhost": a service on this computer (the
// development network), the only place a plain http link may go.
bool isLoopbackHost(const char* host) {
  if (g_ascii_strcasecmp(host, "localhost") == 0) return true;
  GInetAddress* address = g_inet_address_new_from_string(host);
  if (!address) return false;
  bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

}  // namespace

bool isExternalWebUrl(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool ok = false;
  if (scheme && host && *host) {
    // A link leaves the wallet encrypted; plain http only to this computer.
    ok = g_ascii_strcasecmp(scheme, "https") == 0 ||
         (g_ascii_strcasecmp(scheme, "http") == 0 && isLoopbackHost(host));
  }
  g_uri_unref(uri);
  return ok;
}

void openExternalUrl(const std::string& url) {
  if (!isExternalWebUrl(url)) {
    throw common::UserError("Only https links (or http on this computer) can be opened: " + url);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The text is copied before g_clear_error frees it.
    std::string message = error ? error->message : "no application opens this link";
    g_clear_error(&error);
    throw common::UserError("Couldn't open " + url + ": " + message);
  }
}

namespace {

// Without a window there is no chooser to show.
class NoWindowOpenDialog final : public OpenDialog {
 public:
  // Throws instead of returning nullopt, which openTextFile takes to mean that no file was chosen
  // and the command answers with null.
  std::optional<std::string> chooseFile(const OpenDialogRequest&) override {
    throw common::UserError("open_text_file needs the wallet window");
  }
};

class NoWindowClipboardReader final : public ClipboardReader {
 public:
  std::optional<std::string> readText() override {
    throw common::UserError("read_clipboard_text needs the wallet window");
  }
};

}  // namespace

void registerHostCommands(bridge::CommandRegistry& registry, std::shared_ptr<SaveDialog> dialog,
                          std::shared_ptr<OpenDialog> openDialog,
                          std::shared_ptr<ClipboardReader> clipboard) {
  registerVaultCommands(registry);
  registerWalletLinkInboxCommands(registry);
  registerSaveTextFileCommand(registry, std::move(dialog));
  registerOpenTextFileCommand(
      registry, openDialog ? std::move(openDialog) : std::make_shared<NoWindowOpenDialog>());
  registerReadClipboardTextCommand(
      registry, clipboard ? std::move(clipboard) : std::make_shared<NoWindowClipboardReader>());
  registry.add("open_external_url", [](const bridge::Json& args) {
    // A value that is not a string, or that holds a lone surrogate, throws ArgumentError here,
    // before the link is checked.
    openExternalUrl(requireWellFormedString(args, "open_external_url", "url"));
    return bridge::Json(nullptr);
  });
}

void prepareCommands(std::shared_ptr<SaveDialog> dialog, std::shared_ptr<OpenDialog> openDialog,
                     std::shared_ptr<ClipboardReader> clipboard) {
  auto& registry = bridge::commandRegistry();
  app::registerCoreCommands(registry);
  registerHostCommands(registry, std::move(dialog), std::move(openDialog), std::move(clipboard));
  store::registerKeyVault(desktopKeyVault());
  wallet::setNotificationService(desktopNotificationService());
}

}  // namespace taloxen::host
