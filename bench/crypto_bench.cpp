// Primitive figures: Keccak-256 and SHA-256 of 96 bytes, ML-DSA-65 key
// generation, signing, verification and public-key recovery, and the passcode
// scrypt. bench/run.sh sets them beside @noble's figures for the same work.
// Key generation, signing and verification run on both ML-DSA builds.
#include <benchmark/benchmark.h>

#include "bench/crypto_path.h"

#include "core/common/bytes.h"
#include "core/crypto/keccak.h"
#include "core/crypto/mldsa65.h"
#include "core/crypto/scrypt.h"
#include "core/crypto/sha256.h"

namespace {
using namespace taloxen;

// Fills the buffer by a fixed rule, so each run hashes and signs the same data. The cast keeps the
// low eight bits: from start 7 the bytes run 7, 38, 69, and index 9 gives 286, stored as 30.
common::Bytes pattern(std::size_t n, std::uint8_t start) {
  common::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + 31 * i);
  return out;
}

const common::Bytes kSeed = pattern(32, 1);
const common::Bytes kMessage = pattern(32, 7);  // a signing hash
const common::ByteView kContext = common::asBytes("TALOXEN_PQ_TX_V1");

void BM_Keccak256_96B(benchmark::State& state) {
  // Built before the loop, so the figure holds the hash alone and not the filling of the buffer.
  common::Bytes data = pattern(96, 3);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::keccak256(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 96);
}
BENCHMARK(BM_Keccak256_96B);

void BM_Sha256_96B(benchmark::State& state) {
  common::Bytes data = pattern(96, 3);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sha256(data));
}
BENCHMARK(BM_Sha256_96B);

void BM_MLDSA65KeyGen(benchmark::State& state) {
  // Has to come before the first ML-DSA call, because its constructor selects the build from the
  // benchmark argument. It lives until the function returns, when its destructor writes the label
  // and clears the preference.
  const bench::CryptoPath path(state);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::mlDsa65KeyPairFromSeed(kSeed));
}
BENCHMARK(BM_MLDSA65KeyGen)->Apply(bench::onBothPaths)->Unit(benchmark::kMicrosecond);

void BM_MLDSA65Sign(benchmark::State& state) {
  const bench::CryptoPath path(state);
  // The key pair is made outside the timed loop but after the path is chosen, so setup and signing
  // use the same selection.
  const crypto::MlDsa65KeyPair pair = crypto::mlDsa65KeyPairFromSeed(kSeed);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::mlDsa65Sign(pair.secretKey, kMessage, kContext, false));
  }
}
BENCHMARK(BM_MLDSA65Sign)->Apply(bench::onBothPaths)->Unit(benchmark::kMicrosecond);

void BM_MLDSA65Verify(benchmark::State& state) {
  const bench::CryptoPath path(state);
  const crypto::MlDsa65KeyPair pair = crypto::mlDsa65KeyPairFromSeed(kSeed);
  // Signed over the same message and context that the loop verifies; a difference in either would
  // time a rejected signature instead of an accepted one.
  const common::Bytes signature = crypto::mlDsa65Sign(pair.secretKey, kMessage, kContext, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::mlDsa65Verify(pair.publicKey, kMessage, kContext, signature));
  }
}
BENCHMARK(BM_MLDSA65Verify)->Apply(bench::onBothPaths)->Unit(benchmark::kMicrosecond);

// Registered without a path argument, so there is no range value for a CryptoPath to read here.
void BM_MLDSA65PublicKeyFromSecretKey(benchmark::State& state) {
  const crypto::MlDsa65KeyPair pair = crypto::mlDsa65KeyPairFromSeed(kSeed);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::mlDsa65PublicKeyFromSecretKey(pair.secretKey));
  }
}
BENCHMARK(BM_MLDSA65PublicKeyFromSecretKey)->Unit(benchmark::kMicrosecond);

// The work every unlock and save pays: N = 32768, r = 8, p = 1.
void BM_ScryptPasscode(benchmark::State& state) {
  const common::Bytes salt = pattern(16, 9);
  for (auto _ : state) {
    // With these parameters scrypt's main table takes 128 * N * r bytes, 128 * 32768 * 8 = 32 MiB,
    // so memory speed weighs on this figure as well as the processor.
    benchmark::DoNotOptimize(
        crypto::scrypt(common::asBytes("correct horse battery"), salt, {32768, 8, 1, 32}));
  }
}
BENCHMARK(BM_ScryptPasscode)->Unit(benchmark::kMillisecond);

}  // namespace
