#pragma once
// open_text_file: the page reads a text file the user picks in the native
// file chooser (an address-book export). The chooser sits behind OpenDialog
// so the reading rules can be exercised without a display.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/bridge/command_registry.h"

namespace taloxen::host {

// Largest file open_text_file reads.
inline constexpr std::size_t OPEN_TEXT_FILE_LIMIT = 1024 * 1024;

struct OpenDialogRequest {
  std::string title;
  bool jsonFilter = false;  // offer a "JSON" filter for *.json (and "All files")
};

class OpenDialog {
 public:
  virtual ~OpenDialog() = default;
  // Shows the chooser and waits for the user; the chosen file as a URI, or
  // nullopt when cancelled. Called on a worker thread.
  virtual std::optional<std::string> chooseFile(const OpenDialogRequest& request) = 0;
};

struct OpenedTextFile {
  std::string fileName;  // the last path segment, for the screen to name it
  std::string text;
};

// Reads a regular file of at most OPEN_TEXT_FILE_LIMIT bytes that is valid
// UTF-8. Fails with "The file is larger than 1 MiB.", "The file is not UTF-8
// text.", "Not a regular file." or the system's error text.
std::string readTextFileCapped(const std::filesystem::path& path);

// The whole command: chooser, URI -> local path, read. nullopt when cancelled.
std::optional<OpenedTextFile> openTextFile(OpenDialog& dialog, const OpenDialogRequest& request);

// Registers open_text_file using `dialog` for every call.
void registerOpenTextFileCommand(bridge::CommandRegistry& registry,
                                 std::shared_ptr<OpenDialog> dialog);

}  // namespace taloxen::host
