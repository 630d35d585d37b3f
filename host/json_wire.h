#pragma once
// JSON text exchanged with the page and the headless runner.
//
// The page serialises with JSON.stringify, which writes a lone UTF-16
// surrogate (a JavaScript string is UTF-16 and may hold one) as an escape such
// as "\ud800". nlohmann::json refuses those, so parseWireJson keeps them by
// decoding each lone surrogate to its three-byte generalised UTF-8 form (WTF-8:
// ED A0..BF 80..BF). Commands that must reject such text (a passcode) can
// find it there; everything else is ordinary UTF-8.
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace taloxen::host {

// Throws common::JsonTooDeepError for arrays or objects nested deeper than
// common::MAX_JSON_DEPTH (checked before parsing), nlohmann::json::parse_error
// on malformed text.
common::Json parseWireJson(std::string_view text);

// The exact text of the member `key` of the object in `text` (the last one
// when repeated), or nothing. For values that must come back as they were
// sent, such as a request id beyond what a double holds. `text` must already
// have parsed as JSON.
std::optional<std::string> topLevelMemberText(std::string_view text, std::string_view key);

// Compact JSON for the page; bytes that are not valid UTF-8 (including WTF-8
// surrogates) are written as U+FFFD rather than failing the answer.
std::string dumpWireJson(const common::Json& value);

// true when the text holds a WTF-8 encoded lone surrogate.
bool hasLoneSurrogate(std::string_view text);

// requireString for host commands that hand text to the system (files, the
// secret store, URLs): a lone surrogate cannot be stored and read back as
// UTF-8, so it is refused as an argument error before the body runs.
std::string requireWellFormedString(const common::Json& args, std::string_view command,
                                    std::string_view name);
// The same check, answering the text inside the arguments rather than a copy:
// for text that may be secret, which the arguments' owner wipes.
const std::string& wellFormedStringArgument(const common::Json& args, std::string_view command,
                                            std::string_view name);

}  // namespace taloxen::host
