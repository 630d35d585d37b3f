#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL.
#include <array>
#include <cstdint>

#include "core/common/bytes.h"

namespace taloxen::crypto {

std::array<std::uint8_t, 32> sha256(common::ByteView data);

}  // namespace taloxen::crypto
