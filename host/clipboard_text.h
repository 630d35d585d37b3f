#pragma once
// read_clipboard_text: the page reads the system clipboard's text when the
// user presses a Paste button. The web view gives its content no way to read
// the clipboard without a prompt of its own, so the host reads it (on the
// GTK main thread) and hands the text over. The reading sits behind
// ClipboardReader so the limits can be exercised without a display.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/bridge/command_registry.h"

namespace taloxen::host {

// Most text read_clipboard_text hands to the page; a longer text is refused
// rather than cut, so a half address or link is never pasted.
inline constexpr std::size_t CLIPBOARD_TEXT_LIMIT = 64 * 1024;

class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // The clipboard's text, or nullopt when it holds none. A reader may stop
  // copying after CLIPBOARD_TEXT_LIMIT + 1 bytes. Called on a worker thread;
  // throws common::UserError when the clipboard does not answer.
  virtual std::optional<std::string> readText() = 0;
};

// The text for the page: nullopt when the clipboard holds no text; fails
// with "The clipboard holds more than 64 KiB of text." Bytes that are not
// UTF-8 are replaced, so the answer is always valid JSON text.
std::optional<std::string> readClipboardText(ClipboardReader& reader);

// Registers read_clipboard_text (no arguments; a string, or null) using
// `reader` for every call.
void registerReadClipboardTextCommand(bridge::CommandRegistry& registry,
                                      std::shared_ptr<ClipboardReader> reader);

}  // namespace taloxen::host
