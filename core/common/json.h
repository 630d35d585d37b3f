#pragma once
// JSON types and a serialiser whose compact output matches a browser's
// JSON.stringify, which stored records, envelopes and hashed payloads rely on.
//
// Every JSON text the wallet writes goes through jsonStringify (directly or
// through toPlain), which is where text is made valid UTF-8: a byte that does
// not begin a well-formed sequence becomes U+FFFD, so no answer, event or
// record can fail on text a node, a file or the page handed in.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/bytes.h"
#include "core/common/errors.h"

namespace taloxen::common {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// JSON that holds secrets (decrypted profiles, kits): insertion-ordered, and
// every string, array and object node lives in memory wiped on release.
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecureString, bool,
                                        std::int64_t, std::uint64_t, double, WipingAllocator>;

// Compact text as JSON.stringify writes it: no spaces, "/" and non-ASCII left
// as they are, integral numbers without a fraction. Never throws for text:
// bytes that are not UTF-8 are written as U+FFFD.
std::string jsonStringify(const Json& value);
std::string jsonStringify(const OrderedJson& value);
SecureString jsonStringify(const SecretJson& value);
// Indented text as JSON.stringify(value, null, indent) writes it.
std::string jsonStringifyIndented(const OrderedJson& value, int indent);

// Ordered records (field order is part of their format) handed on as plain
// JSON, the form bridge commands answer with; text is made valid UTF-8.
Json toPlain(const OrderedJson& json);

// The text with every byte that does not begin a well-formed UTF-8 sequence
// (overlong forms, surrogates and values above U+10FFFF included) replaced by
// U+FFFD; valid text comes back unchanged.
std::string validUtf8(std::string_view text);
bool isValidUtf8(std::string_view text);

// Arrays and objects nested deeper than this in text from outside (the page,
// a session line, a node or service) are refused before anything walks them:
// copying, comparing and printing JSON recurse once per level.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

class JsonTooDeepError : public UserError {
 public:
  JsonTooDeepError();
};

// Throws JsonTooDeepError when an array or object in the text nests deeper
// than MAX_JSON_DEPTH. A linear scan that skips strings; it does not check
// anything else (the parser does).
void requireJsonDepth(std::string_view text);
// requireJsonDepth, then Json::parse (which throws Json::parse_error).
Json parseOutsideJson(std::string_view text);
// The parsed value, or a discarded value when the text is malformed or too deep.
Json parseOutsideJsonOrDiscarded(std::string_view text);

}  // namespace taloxen::common
