#pragma once
// JSON types and a serialiser whose compact output matches a browser's
// JSON.stringify, which stored records, envelopes and hashed payloads rely on.
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/bytes.h"

namespace taloxen::common {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// JSON that holds secrets (decrypted profiles, kits): insertion-ordered, and
// every string, array and object node lives in memory wiped on release.
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecureString, bool,
                                        std::int64_t, std::uint64_t, double, WipingAllocator>;

// Compact text as JSON.stringify writes it: no spaces, "/" and non-ASCII left
// as they are, integral numbers without a fraction.
std::string jsonStringify(const Json& value);
std::string jsonStringify(const OrderedJson& value);
SecureString jsonStringify(const SecretJson& value);
// Indented text as JSON.stringify(value, null, indent) writes it.
std::string jsonStringifyIndented(const OrderedJson& value, int indent);

}  // namespace taloxen::common
