#pragma once
// Decoding of named hex arguments (keys, seeds, salts, nonces, signatures,
// messages). Failures name the argument so the user sees which one is wrong.
#include <cstddef>
#include <string_view>
#include <variant>

#include "core/common/bytes.h"
#include "core/common/errors.h"

namespace taloxen::crypto {

// Requires "0x" (lower-case x), an even number of digits and hex digits only:
// "<name> must start with 0x", "<name> must have an even number of hex
// characters", "<name> contains non-hex characters" (common::UserError).
common::Bytes decodeHexArgument(std::string_view text, std::string_view name);
common::SecureBytes decodeSecretHexArgument(std::string_view text, std::string_view name);

// "<name> must be <expected> bytes, got <actual>" unless bytes.size() == expected.
void requireByteLength(common::ByteView bytes, std::size_t expected, std::string_view name);

// An argument given either as bytes or as "0x" hex text.
using BytesOrHex = std::variant<common::ByteView, std::string_view>;

// Copies the argument into a wiping buffer, decoding hex under `name`.
common::SecureBytes resolveBytes(const BytesOrHex& value, std::string_view name);

}  // namespace taloxen::crypto
