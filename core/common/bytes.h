#pragma once
// Byte containers shared by every subsystem.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

namespace taloxen::common {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Allocator that wipes memory before handing it back, so key material does not
// linger in freed heap blocks.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Private keys, seeds and derived keys.
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
// Passcodes and decrypted profile text.
using SecureString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline Bytes toBytes(ByteView view) {
  return Bytes(view.begin(), view.end());
}
inline SecureBytes toSecureBytes(ByteView view) {
  return SecureBytes(view.begin(), view.end());
}

// Secret text seen as a plain view (no copy), and plain text copied into
// wiping memory.
inline std::string_view view(const SecureString& text) {
  return {text.data(), text.size()};
}
inline SecureString toSecureString(std::string_view text) {
  return SecureString(text.begin(), text.end());
}

// ASCII case-insensitive equality (hex digits, addresses).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Lower-case hex without prefix.
std::string toHex(ByteView bytes);
// "0x" + lower-case hex.
std::string toPrefixedHex(ByteView bytes);
// Strict hex decoding: even length, hex digits only, optional "0x"/"0X" prefix
// when allowPrefix. Returns false on malformed input.
bool decodeHex(std::string_view text, Bytes& out, bool allowPrefix = true);

}  // namespace taloxen::common
