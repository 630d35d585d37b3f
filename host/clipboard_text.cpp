/*
 * Hands the clipboard's text from a ClipboardReader to the page, with the size limit and the UTF-8
 * repair applied on the way.
 */
#include "host/clipboard_text.h"

#include "core/common/errors.h"
#include "core/common/json.h"

namespace taloxen::host {

std::optional<std::string> readClipboardText(ClipboardReader& reader) {
  std::optional<std::string> text = reader.readText();
  if (!text) return std::nullopt;
  // Counts the raw bytes, before validUtf8 can change the length; exactly 65536 still pass.
  if (text->size() > CLIPBOARD_TEXT_LIMIT) {
    throw common::UserError("The clipboard holds more than 64 KiB of text.");
  }
  return common::validUtf8(*text);
}

void registerReadClipboardTextCommand(bridge::CommandRegistry& registry,
                                      std::shared_ptr<ClipboardReader> reader) {
  registry.add("read_clipboard_text", [reader](const bridge::Json&) {
    auto text = readClipboardText(*reader);
    return text ? bridge::Json(*text) : bridge::Json(nullptr);
  });
}

}  // namespace taloxen::host
