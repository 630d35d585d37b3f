#pragma once
// Ordered records (field order is part of their format) handed on as plain
// JSON, the form bridge commands answer with.
#include "core/common/json.h"

namespace taloxen::common {

inline Json toPlain(const OrderedJson& json) {
  return Json::parse(json.dump());
}

}  // namespace taloxen::common
