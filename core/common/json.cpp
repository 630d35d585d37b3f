#include "core/common/json.h"

#include <cmath>
#include <limits>

namespace taloxen::common {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the byte
// there does not begin one.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

template <typename S>
bool needsRepair(const S& text) {
  return !isValidUtf8(std::string_view(text.data(), text.size()));
}

// Appends text with each byte that does not begin a well-formed sequence
// replaced by U+FFFD. Generic so secret text stays in its wiped string type.
template <typename S>
void appendRepaired(S& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = sequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.data() + i, length);
      i += length;
    }
  }
}

template <typename S>
S repaired(const S& text) {
  S out;
  out.reserve(text.size() + 8);
  appendRepaired(out, std::string_view(text.data(), text.size()));
  return out;
}

// Prepares a value for printing, as JavaScript would see it:
// - one number type: 2.0 prints as "2" (nlohmann keeps doubles as doubles
//   and would print "2.0"), NaN and infinities print as null;
// - strings and keys are valid UTF-8.
template <typename J>
J normalise(const J& value) {
  using String = typename J::string_t;
  if (value.is_number_float()) {
    double d = value.template get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
      return J(static_cast<std::int64_t>(d));
    }
    if (!std::isfinite(d)) return J(nullptr);  // JSON.stringify(NaN) === "null"
    return value;
  }
  if (value.is_string()) {
    const String& text = value.template get_ref<const String&>();
    return needsRepair(text) ? J(repaired(text)) : value;
  }
  if (value.is_array()) {
    J out = J::array();
    for (const auto& item : value) out.push_back(normalise(item));
    return out;
  }
  if (value.is_object()) {
    J out = J::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      const String& key = it.key();
      out[needsRepair(key) ? repaired(key) : key] = normalise(*it);
    }
    return out;
  }
  return value;
}

template <typename J>
typename J::string_t stringify(const J& value, int indent) {
  return normalise(value).dump(indent, ' ', false, J::error_handler_t::strict);
}

}  // namespace

std::string jsonStringify(const Json& value) {
  return stringify(value, -1);
}
std::string jsonStringify(const OrderedJson& value) {
  return stringify(value, -1);
}
SecureString jsonStringify(const SecretJson& value) {
  return stringify(value, -1);
}
std::string jsonStringifyIndented(const OrderedJson& value, int indent) {
  return stringify(value, indent);
}

Json toPlain(const OrderedJson& json) {
  return Json::parse(jsonStringify(json));
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = sequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string validUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  appendRepaired(out, text);
  return out;
}

JsonTooDeepError::JsonTooDeepError()
    : UserError("JSON is nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels.") {}

void requireJsonDepth(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) throw JsonTooDeepError();
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

Json parseOutsideJson(std::string_view text) {
  requireJsonDepth(text);
  return Json::parse(text);
}

Json parseOutsideJsonOrDiscarded(std::string_view text) {
  try {
    requireJsonDepth(text);
  } catch (const JsonTooDeepError&) {
    return Json(Json::value_t::discarded);
  }
  return Json::parse(text, nullptr, false);
}

}  // namespace taloxen::common
