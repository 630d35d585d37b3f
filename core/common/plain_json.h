#pragma once
// Ordered records handed on as plain JSON: toPlain lives with the serialiser
// (core/common/json.h) so that its text passes the same UTF-8 repair.
#include "core/common/json.h"
