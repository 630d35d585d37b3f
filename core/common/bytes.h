#pragma once
// Byte containers shared by every subsystem.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

namespace taloxen::common {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Sees every block the wiping allocator releases, just before it is wiped.
// Only tests set one, to check that secrets really pass through the wipe.
using WipeObserver = void (*)(const void* block, std::size_t bytes);
inline std::atomic<WipeObserver> wipeObserver{nullptr};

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
    if (WipeObserver observer = wipeObserver.load(std::memory_order_relaxed)) {
      observer(p, n * sizeof(T));
    }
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
using SecureStringBase = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Passcodes, seeds and decrypted profile text. A standard string keeps short
// text (up to 15 bytes here) inside the object itself, which may sit on the
// stack or in memory no allocator wipes; so this string always holds a heap
// buffer from the wiping allocator, whatever its length, and never gives it
// back for the small buffer: every constructor reserves first, moves swap
// buffers, and shrinking is refused.
class SecureString : public SecureStringBase {
 public:
  using Base = SecureStringBase;
  // Above the small-string buffer of the standard libraries we build with.
  static constexpr size_type MIN_CAPACITY = 32;

  SecureString() { Base::reserve(MIN_CAPACITY); }
  SecureString(const char* text) : SecureString() { append(text); }
  SecureString(const char* text, size_type count) : SecureString() { append(text, count); }
  SecureString(size_type count, char c) : SecureString() { append(count, c); }
  SecureString(std::initializer_list<char> chars) : SecureString() { append(chars); }
  template <typename Iterator,
            typename = typename std::iterator_traits<Iterator>::iterator_category>
  SecureString(Iterator first, Iterator last) : SecureString() {
    append(first, last);
  }
  explicit SecureString(std::string_view text) : SecureString() { append(text); }
  explicit SecureString(const Base& text) : SecureString() { append(text); }
  SecureString(const SecureString& other) : SecureString() { append(other); }
  // Takes the other buffer and leaves it a fresh empty one, so neither side
  // falls back to the small buffer.
  SecureString(SecureString&& other) : SecureString() { Base::swap(other); }
  ~SecureString() {
    // Only reached with text when a library call moved it into the object.
    if (capacity() < MIN_CAPACITY) OPENSSL_cleanse(data(), capacity());
  }

  SecureString& operator=(const SecureString& other) {
    if (this != &other) assign(other);
    return *this;
  }
  // The old text goes with the other string and is wiped when it is released.
  SecureString& operator=(SecureString&& other) noexcept {
    Base::swap(other);
    return *this;
  }
  SecureString& operator=(const char* text) {
    assign(text);
    return *this;
  }
  SecureString& operator=(std::string_view text) {
    assign(text.data(), text.size());
    return *this;
  }
  SecureString& operator=(char c) {
    assign(1, c);
    return *this;
  }

  void swap(SecureString& other) noexcept { Base::swap(other); }
  // Shrinking could move short text into the object; the buffer stays.
  void shrink_to_fit() noexcept {}
  void reserve(size_type count) { Base::reserve(count); }
  SecureString substr(size_type position = 0, size_type count = npos) const {
    if (position > size()) throw std::out_of_range("SecureString::substr");
    return SecureString(data() + position, std::min(count, size() - position));
  }
};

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
