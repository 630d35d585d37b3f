#pragma once
// Four independent Keccak-f[1600] permutations in one call: the pinned pqclean
// package's 4-way AVX2 permutation where vectorCryptoAllowed(), else four
// scalar permutations. Both give the same bytes.
#include <cstdint>

namespace taloxen::crypto {

// Lane i of instance j sits at lanes[4 * i + j]: the interleaved layout the
// vector code works in, so nothing is shuffled around each call.
struct alignas(32) KeccakStates4 {
  std::uint64_t lanes[100];
  std::uint64_t& at(unsigned lane, unsigned instance) { return lanes[4 * lane + instance]; }
  std::uint64_t at(unsigned lane, unsigned instance) const { return lanes[4 * lane + instance]; }
};

void keccakPermute4(KeccakStates4& states);

// True when keccakPermute4 runs the vector code. Callers with a faster scalar
// shape of their own (the hash-ladder tree builder) use it when this is false.
bool keccakVectorPathActive();

}  // namespace taloxen::crypto
