#pragma once
// Address validation, EIP-55 checksums and the shortened display form.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace taloxen::protocol {

// "0x" (lower-case x) and exactly 40 hex digits; all lower case is valid, any
// upper-case letter makes it valid only when the text equals its checksum form.
bool isValidEvmAddress(std::string_view text);
// The EIP-55 form of "0x" + 40 hex digits of any case (no checksum check);
// callers validate first.
std::string toChecksumAddress(std::string_view address);
// The EIP-55 form; an invalid address fails with "Expected a valid 0x EVM address.".
std::string normalizeEvmAddress(std::string_view text);
// Checksum form cut to its first `head` characters, "...", its last `tail`
// characters; invalid text is returned unchanged.
std::string formatAddress(std::string_view address, std::size_t head = 6, std::size_t tail = 4);
// True when both are present (non-empty) and equal ignoring case.
bool sameAddress(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace taloxen::protocol
