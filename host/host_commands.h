#pragma once
// The host's own commands, registered next to the core's: the vault
// commands, save_text_file and open_external_url.
#include <memory>
#include <string>

#include "core/bridge/command_registry.h"
#include "host/save_text_file.h"

namespace taloxen::host {

// Opens an http or https URL with the system's default handler; anything
// else is refused with a UserError.
void openExternalUrl(const std::string& url);
// true for absolute http:// and https:// URLs with a host.
bool isExternalWebUrl(const std::string& url);

void registerHostCommands(bridge::CommandRegistry& registry, std::shared_ptr<SaveDialog> dialog);

// Registers the core's and the host's commands and the desktop key vault
// into the process-wide registry (the same set in every mode).
void prepareCommands(std::shared_ptr<SaveDialog> dialog);

}  // namespace taloxen::host
