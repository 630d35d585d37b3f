#include "host/json_wire.h"

#include <cstdint>
#include <optional>

#include "core/bridge/command_registry.h"

namespace taloxen::host {

namespace {

// U+FDD0 is a noncharacter: it stands in for a lone surrogate while
// nlohmann parses. A genuine U+FDD0 is written as marker + "0"; a lone
// surrogate as marker + its four hex digits (always starting with D/d).
constexpr std::string_view kMarker = "\xEF\xB7\x90";

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

bool isHigh(unsigned u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(unsigned u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Rewrites lone surrogate escapes and genuine markers inside strings; returns
// nullopt when the text needs no change (the common case).
std::optional<std::string> protect(std::string_view text) {
  bool needed = text.find(kMarker) != std::string_view::npos;
  if (!needed) {
    for (std::size_t i = text.find("\\u"); i != std::string_view::npos;
         i = text.find("\\u", i + 2)) {
      auto u = hex4(text, i + 2);
      if (u && (isHigh(*u) || isLow(*u) || *u == 0xFDD0)) {
        needed = true;
        break;
      }
    }
  }
  if (!needed) return std::nullopt;

  std::string out;
  out.reserve(text.size() + 16);
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      ++i;
      continue;
    }
    if (text.compare(i, kMarker.size(), kMarker) == 0) {
      out += kMarker;
      out += '0';
      i += kMarker.size();
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    auto u = hex4(text, i + 2);
    if (!u) {  // malformed: let the parser report it
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (isHigh(*u)) {
      auto next = (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u')
                      ? hex4(text, i + 8)
                      : std::nullopt;
      if (next && isLow(*next)) {  // a proper pair: nlohmann handles it
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (isHigh(*u) || isLow(*u)) {
      out += kMarker;
      out.append(text.substr(i + 2, 4));
      i += 6;
      continue;
    }
    if (*u == 0xFDD0) {
      out += kMarker;
      out += '0';
      i += 6;
      continue;
    }
    out.append(text.substr(i, 6));
    i += 6;
  }
  return out;
}

std::string restoreString(const std::string& s) {
  if (s.find(kMarker) == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, kMarker.size(), kMarker) != 0) {
      out += s[i++];
      continue;
    }
    i += kMarker.size();
    if (i < s.size() && s[i] == '0') {
      out += kMarker;
      ++i;
      continue;
    }
    auto u = hex4(s, i);
    if (!u) {  // cannot happen for text we protected; keep what is there
      out += kMarker;
      continue;
    }
    out += static_cast<char>(0xE0 | (*u >> 12));
    out += static_cast<char>(0x80 | ((*u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (*u & 0x3F));
    i += 4;
  }
  return out;
}

common::Json restore(const common::Json& value) {
  if (value.is_string()) return restoreString(value.get_ref<const std::string&>());
  if (value.is_array()) {
    common::Json out = common::Json::array();
    for (const auto& item : value) out.push_back(restore(item));
    return out;
  }
  if (value.is_object()) {
    common::Json out = common::Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[restoreString(it.key())] = restore(*it);
    return out;
  }
  return value;
}

}  // namespace

common::Json parseWireJson(std::string_view text) {
  // Before anything walks the value: restore() and every copy recurse once
  // per level, so deep text from the page or a line is refused here.
  common::requireJsonDepth(text);
  auto protectedText = protect(text);
  if (!protectedText) return common::Json::parse(text);
  return restore(common::Json::parse(*protectedText));
}

std::string dumpWireJson(const common::Json& value) {
  // Numbers as JavaScript writes them; stray bytes as U+FFFD.
  return common::jsonStringify(value);
}

namespace {

std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
    ++i;
  }
  return i;
}

// The end of the string that starts at text[i] (just past its closing quote).
std::size_t skipString(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the value that starts at text[i].
std::size_t skipValue(std::string_view text, std::size_t i) {
  std::size_t depth = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      i = skipString(text, i);
      if (i == std::string_view::npos) return i;
      if (depth == 0) return i;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i;  // the end of the enclosing object
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
    ++i;
  }
  return i;
}

}  // namespace

std::optional<std::string> topLevelMemberText(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  std::size_t i = skipSpace(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  i = skipSpace(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    std::size_t keyEnd = skipString(text, i);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    std::string_view rawKey = text.substr(i, keyEnd - i);
    bool matches = rawKey.find('\\') == std::string_view::npos
                       ? rawKey.substr(1, rawKey.size() - 2) == key
                       : parseWireJson(rawKey) == common::Json(std::string(key));
    i = skipSpace(text, keyEnd);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    std::size_t start = skipSpace(text, i + 1);
    std::size_t end = skipValue(text, start);
    if (end == std::string_view::npos || end <= start) return std::nullopt;
    std::string_view value = text.substr(start, end - start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n' ||
                              value.back() == '\r')) {
      value.remove_suffix(1);
    }
    // A repeated member replaces the earlier one, as the parser does.
    if (matches) found = std::string(value);
    i = skipSpace(text, end);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  return found;
}

bool hasLoneSurrogate(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xED &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0) {
      return true;
    }
  }
  return false;
}

const std::string& wellFormedStringArgument(const common::Json& args, std::string_view command,
                                            std::string_view name) {
  const common::Json& value = bridge::requireArgument(args, command, name);
  if (!value.is_string()) throw bridge::ArgumentError(command, name, "expected a string");
  const auto& text = value.get_ref<const std::string&>();
  if (hasLoneSurrogate(text)) {
    throw bridge::ArgumentError(command, name, "lone UTF-16 surrogate in string");
  }
  return text;
}

std::string requireWellFormedString(const common::Json& args, std::string_view command,
                                    std::string_view name) {
  return wellFormedStringArgument(args, command, name);
}

}  // namespace taloxen::host
