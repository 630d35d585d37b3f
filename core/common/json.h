#pragma once
// JSON types and a serialiser whose compact output matches a browser's
// JSON.stringify, which stored records, envelopes and hashed payloads rely on.
#include <string>

#include <nlohmann/json.hpp>

namespace taloxen::common {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text as JSON.stringify writes it: no spaces, "/" and non-ASCII left
// as they are, integral numbers without a fraction.
std::string jsonStringify(const Json& value);
std::string jsonStringify(const OrderedJson& value);
// Indented text as JSON.stringify(value, null, indent) writes it.
std::string jsonStringifyIndented(const OrderedJson& value, int indent);

}  // namespace taloxen::common
