#include "core/common/json.h"

#include <cmath>
#include <limits>

namespace taloxen::common {

namespace {
// JavaScript has one number type: 2.0 prints as "2". nlohmann keeps doubles
// as doubles and would print "2.0", so integral doubles become integers first.
template <typename J>
J normaliseNumbers(const J& value) {
  if (value.is_number_float()) {
    double d = value.template get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
      return J(static_cast<std::int64_t>(d));
    }
    if (!std::isfinite(d)) return J(nullptr);  // JSON.stringify(NaN) === "null"
    return value;
  }
  if (value.is_array()) {
    J out = J::array();
    for (const auto& item : value) out.push_back(normaliseNumbers(item));
    return out;
  }
  if (value.is_object()) {
    J out = J::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = normaliseNumbers(*it);
    return out;
  }
  return value;
}

template <typename J>
typename J::string_t stringify(const J& value, int indent) {
  return normaliseNumbers(value).dump(indent, ' ', false, J::error_handler_t::strict);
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

}  // namespace taloxen::common
