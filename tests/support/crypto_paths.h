#pragma once
// For tests that compare the portable crypto code with the vector code in one
// process: runs a piece of work on the chosen path and always leaves the
// process on the vector path again (the default where the CPU has it).
#include <utility>

#include "core/crypto/vector_dispatch.h"

namespace taloxen::testing {

template <typename Work>
auto onCryptoPath(bool portable, Work&& work) {
  struct Restore {
    ~Restore() { crypto::preferPortableCrypto(false); }
  } restore;
  crypto::preferPortableCrypto(portable);
  return std::forward<Work>(work)();
}

}  // namespace taloxen::testing
