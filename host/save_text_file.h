#pragma once
// save_text_file: the page saves a text file (a recovery kit) through the
// native save dialog. The dialog sits behind SaveDialog so the write rules
// can be exercised without a display.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/bridge/command_registry.h"

namespace taloxen::host {

// Longest dialog title save_text_file accepts, in bytes of UTF-8.
inline constexpr std::size_t SAVE_DIALOG_TITLE_LIMIT = 120;

struct SaveDialogRequest {
  std::string suggestedName;
  bool jsonFilter = false;  // offer one filter "JSON" for *.json
  std::string title;        // what the file is for ("Save Recovery Kit"); empty: the system's
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog and waits for the user; the chosen location as a URI,
  // or nullopt when cancelled. Called on a worker thread.
  virtual std::optional<std::string> chooseLocation(const SaveDialogRequest& request) = 0;
};

// The "JSON" filter is offered when the name is at least five characters
// long and ends in ".json" (case-sensitive).
bool offersJsonFilter(const std::string& fileName);

// Replaces the file's content with `contents`: a temporary file in the same
// directory is written and fsynced, then renamed over the target, so a
// failed write leaves an existing file as it was. A new file gets mode 0600,
// an existing one keeps its mode. Throws with the system's error text.
void writeTextFileReplacing(const std::filesystem::path& path, const std::string& contents);

// The local path of a file:// URI a dialog answered; fails with GLib's text
// (or "not a local file").
std::filesystem::path localPathFromUri(const std::string& uri);

// The folder a save dialog starts in: `documents` (the user's documents
// folder) when it names an existing directory, otherwise `home`.
std::string saveDialogStartFolder(const char* documents, const std::string& home);

// The whole command: dialog, location -> local path, write. true when
// written, false when cancelled.
bool saveTextFile(SaveDialog& dialog, const std::string& fileName, const std::string& contents,
                  const std::string& title = {});

// Registers save_text_file using `dialog` for every call.
void registerSaveTextFileCommand(bridge::CommandRegistry& registry,
                                 std::shared_ptr<SaveDialog> dialog);

}  // namespace taloxen::host
