#include "core/crypto/keccak.h"

#include <cstring>

#include <nettle/sha3.h>

namespace taloxen::crypto {

namespace {
constexpr std::size_t kRate = 136;  // 1088-bit rate of Keccak-256

void xorByte(std::uint64_t* lanes, std::size_t position, std::uint8_t byte) {
  lanes[position / 8] ^= static_cast<std::uint64_t>(byte) << (8 * (position % 8));
}
}  // namespace

void keccakPermute(std::uint64_t lanes[25]) {
  // nettle's state is exactly 25 lanes; permuting in place leaves no copy of
  // (possibly secret) chain values behind on the stack.
  static_assert(sizeof(sha3_state) == 25 * sizeof(std::uint64_t));
  static_assert(alignof(sha3_state) == alignof(std::uint64_t));
  sha3_permute(reinterpret_cast<sha3_state*>(lanes));
}

Keccak256::Keccak256() { std::memset(lanes_, 0, sizeof(lanes_)); }

Keccak256& Keccak256::update(common::ByteView data) {
  std::size_t i = 0;
  // Whole aligned lanes when possible; byte by byte at the edges.
  while (i < data.size()) {
    if (offset_ % 8 == 0 && data.size() - i >= 8 && offset_ + 8 <= kRate) {
      std::uint64_t lane = 0;
      for (int b = 7; b >= 0; --b) lane = (lane << 8) | data[i + b];
      lanes_[offset_ / 8] ^= lane;
      offset_ += 8;
      i += 8;
    } else {
      xorByte(lanes_, offset_, data[i]);
      ++offset_;
      ++i;
    }
    if (offset_ == kRate) {
      keccakPermute(lanes_);
      offset_ = 0;
    }
  }
  return *this;
}

Hash256 Keccak256::finish() {
  xorByte(lanes_, offset_, 0x01);
  xorByte(lanes_, kRate - 1, 0x80);
  keccakPermute(lanes_);
  Hash256 out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(lanes_[i / 8] >> (8 * (i % 8)));
  }
  std::memset(lanes_, 0, sizeof(lanes_));
  offset_ = 0;
  return out;
}

Hash256 keccak256(common::ByteView data) { return Keccak256().update(data).finish(); }

common::Bytes keccak256Bytes(common::ByteView data) {
  Hash256 h = keccak256(data);
  return common::Bytes(h.begin(), h.end());
}

}  // namespace taloxen::crypto
