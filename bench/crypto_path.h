#pragma once
// Benchmarks that take both crypto paths in one run: argument "vector" 0 is
// the portable code (what every build ran before the vector code), 1 the
// AVX2/BMI2 code, which falls back to the portable code where the CPU lacks
// those instructions. The label records which one actually ran.
#include <benchmark/benchmark.h>

#include "core/crypto/vector_dispatch.h"

namespace taloxen::bench {

class CryptoPath {
 public:
  explicit CryptoPath(benchmark::State& state) : state_(state) {
    crypto::preferPortableCrypto(state.range(0) == 0);
  }
  ~CryptoPath() {
    // A label, not a counter: counters are aggregated, and the spread of a
    // constant 0 is written as NaN, which is not JSON.
    state_.SetLabel(crypto::vectorCryptoAllowed() ? "ran: vector" : "ran: portable");
    crypto::preferPortableCrypto(false);
  }
  CryptoPath(const CryptoPath&) = delete;
  CryptoPath& operator=(const CryptoPath&) = delete;

 private:
  benchmark::State& state_;
};

// Registers a benchmark once per path.
inline void onBothPaths(benchmark::internal::Benchmark* b) {
  b->ArgName("vector")->Arg(0)->Arg(1);
}

}  // namespace taloxen::bench
