/*
 * Runs Keccak-f[1600] on four interleaved states, with vector code when it is built in and allowed
 * at run time, otherwise one state after another.
 */
#include "core/crypto/keccak4x.h"

#include <openssl/crypto.h>

#include "core/crypto/keccak.h"
#include "core/crypto/vector_dispatch.h"

#ifdef TALOXEN_HAVE_KECCAK4X
extern "C" {
#include "KeccakP-1600-times4-SnP.h"
}
#endif

namespace taloxen::crypto {

namespace {

// Gathers each instance into contiguous lanes for keccakPermute and scatters it back; instance 2
// occupies lanes 2, 6, 10 up to 98.
void permute4Portable(KeccakStates4& states) {
  std::uint64_t one[25];
  for (unsigned j = 0; j < 4; ++j) {
    for (unsigned i = 0; i < 25; ++i) one[i] = states.at(i, j);
    keccakPermute(one);
    for (unsigned i = 0; i < 25; ++i) states.at(i, j) = one[i];
  }
  OPENSSL_cleanse(one, sizeof(one));  // the states may hold secret chain values
}

}  // namespace

bool keccakVectorPathActive() {
#ifdef TALOXEN_HAVE_KECCAK4X
  return vectorCryptoAllowed();
#else
  return false;
#endif
}

void keccakPermute4(KeccakStates4& states) {
#ifdef TALOXEN_HAVE_KECCAK4X
  // The vector code works directly on the lanes array, so size and alignment must match its own
  // state.
  static_assert(sizeof(KeccakStates4) == KeccakP1600times4_statesSizeInBytes);
  static_assert(alignof(KeccakStates4) >= KeccakP1600times4_statesAlignment);
  if (vectorCryptoAllowed()) {
    KeccakP1600times4_PermuteAll_24rounds(states.lanes);
    return;
  }
#endif
  permute4Portable(states);
}

}  // namespace taloxen::crypto
