#pragma once
// Keccak-256 with the original Keccak padding (0x01 ... 0x80) used by
// Ethereum-style chains, built on nettle's Keccak-f[1600] permutation.
#include <array>
#include <cstdint>

#include "core/common/bytes.h"

namespace taloxen::crypto {

using Hash256 = std::array<std::uint8_t, 32>;

// Incremental sponge: absorb any number of pieces, then finish once.
class Keccak256 {
 public:
  Keccak256();
  Keccak256& update(common::ByteView data);
  Hash256 finish();

 private:
  std::uint64_t lanes_[25];
  std::size_t offset_ = 0;  // bytes absorbed into the current block
};

Hash256 keccak256(common::ByteView data);
common::Bytes keccak256Bytes(common::ByteView data);

// One Keccak-f[1600] permutation of 25 little-endian lanes (for code that
// drives the permutation directly, such as the hash-ladder tree builder).
void keccakPermute(std::uint64_t lanes[25]);

}  // namespace taloxen::crypto
