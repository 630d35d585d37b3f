#pragma once
// The host's own commands, registered next to the core's: the vault
// commands, save_text_file, open_text_file, open_external_url and
// take_wallet_link.
#include <memory>
#include <string>

#include "core/bridge/command_registry.h"
#include "host/clipboard_text.h"
#include "host/open_text_file.h"
#include "host/save_text_file.h"

namespace taloxen::host {

// Opens an https URL (or an http URL on this computer) with the system's
// default handler; anything else is refused with a UserError.
void openExternalUrl(const std::string& url);
// true for absolute https:// URLs with a host, and http:// URLs whose host
// is a loopback address or "localhost".
bool isExternalWebUrl(const std::string& url);

// Without an open dialog (no window), open_text_file fails with
// "open_text_file needs the wallet window"; without a clipboard reader,
// read_clipboard_text fails with "read_clipboard_text needs the wallet window".
void registerHostCommands(bridge::CommandRegistry& registry, std::shared_ptr<SaveDialog> dialog,
                          std::shared_ptr<OpenDialog> openDialog = nullptr,
                          std::shared_ptr<ClipboardReader> clipboard = nullptr);

// Registers the core's and the host's commands and the desktop key vault
// into the process-wide registry (the same set in every mode).
void prepareCommands(std::shared_ptr<SaveDialog> dialog,
                     std::shared_ptr<OpenDialog> openDialog = nullptr,
                     std::shared_ptr<ClipboardReader> clipboard = nullptr);

}  // namespace taloxen::host
