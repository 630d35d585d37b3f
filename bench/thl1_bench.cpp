// THL-1 figures: one tree build against the bare Keccak-f[1600] permutations it
// needs (measured in the same run), key generation and signing with a cold
// cache, signing with a warm cache, and verification. Tree builds and cold
// figures are taken on both Keccak paths (bench/crypto_path.h).
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/crypto_path.h"

#include "core/common/bytes.h"
#include "core/crypto/keccak.h"
#include "core/crypto/keccak4x.h"
#include "core/protocol/thl1.h"

namespace {

using namespace taloxen;
using Clock = std::chrono::steady_clock;

const std::string kSeed = "0x5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";
const std::string kMessage = "0x8f3c7a1b9d2e4f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the whole process (all threads), in seconds.
double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The floor for one tree: thl1TreePermutationCount() bare permutations on one
// core, no hashing logic around them (a quarter as many 4-way calls on the
// vector path). Returns wall seconds; adds CPU seconds.
double permutationBoundSeconds(double& cpuTotal) {
  std::uint64_t lanes[25] = {1};
  crypto::KeccakStates4 states{};
  const bool vector = crypto::keccakVectorPathActive();
  const double cpuStart = processCpuSeconds();
  const auto start = Clock::now();
  if (vector) {
    for (std::uint64_t i = 0; i < protocol::thl1TreePermutationCount(); i += 4) {
      crypto::keccakPermute4(states);
    }
  } else {
    for (std::uint64_t i = 0; i < protocol::thl1TreePermutationCount(); ++i) {
      crypto::keccakPermute(lanes);
    }
  }
  benchmark::DoNotOptimize(lanes);
  benchmark::DoNotOptimize(states.lanes);
  const double wall = secondsSince(start);
  cpuTotal += processCpuSeconds() - cpuStart;
  return wall;
}

// Each iteration times the bare permutations and then one tree build (the
// reported time), so the ratio compares figures taken under the same load.
// The CPU figures (all threads) show the work itself, which a machine shared
// with other jobs does not inflate the way it inflates wall time.
void BM_THL1TreeVsPermutationBound(benchmark::State& state) {
  const bench::CryptoPath path(state);
  const auto threads = static_cast<unsigned>(state.range(1));
  const common::Bytes skSeed(32, 0x11);
  const common::Bytes pkSeed(32, 0x22);
  double boundTotal = 0;
  double boundCpu = 0;
  double treeTotal = 0;
  double treeCpu = 0;
  std::uint32_t tree = 0;
  for (auto _ : state) {
    boundTotal += permutationBoundSeconds(boundCpu);
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    auto nodes = protocol::buildTHL1Tree(skSeed, pkSeed, 0, tree++ % 256, threads);
    benchmark::DoNotOptimize(nodes.data());
    const double seconds = secondsSince(start);
    treeCpu += processCpuSeconds() - cpuStart;
    treeTotal += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["permutations"] = static_cast<double>(protocol::thl1TreePermutationCount());
  state.counters["threads"] = threads;
  state.counters["bound_ms"] = 1e3 * boundTotal / n;
  state.counters["tree_ms"] = 1e3 * treeTotal / n;
  state.counters["tree_per_bound"] = treeTotal / boundTotal;
  state.counters["bound_cpu_ms"] = 1e3 * boundCpu / n;
  state.counters["tree_cpu_ms"] = 1e3 * treeCpu / n;
}
BENCHMARK(BM_THL1TreeVsPermutationBound)
    ->ArgNames({"vector", "threads"})
    ->ArgsProduct({{0, 1},
                   {1, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_THL1KeyGenerationCold(benchmark::State& state) {
  const bench::CryptoPath path(state);
  for (auto _ : state) {
    protocol::clearTHL1TreeCache();
    benchmark::DoNotOptimize(protocol::generateTHL1KeyPair(kSeed));
  }
}
BENCHMARK(BM_THL1KeyGenerationCold)->Apply(bench::onBothPaths)->Unit(benchmark::kMillisecond);

// Cold: neither the top nor the bottom tree is cached (two tree builds), as
// for the first signature after unlocking.
void BM_THL1SignCold(benchmark::State& state) {
  const bench::CryptoPath path(state);
  const double cpuStart = processCpuSeconds();
  for (auto _ : state) {
    protocol::clearTHL1TreeCache();
    benchmark::DoNotOptimize(protocol::signTHL1(kMessage, kSeed, 300));
  }
  // All threads: the leaves are built on worker threads too.
  state.counters["process_cpu_ms"] =
      1e3 * (processCpuSeconds() - cpuStart) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_THL1SignCold)->Apply(bench::onBothPaths)->Unit(benchmark::kMillisecond);

// Warm: consecutive leaves of one bottom tree, both trees cached.
void BM_THL1SignWarm(benchmark::State& state) {
  protocol::clearTHL1TreeCache();
  protocol::signTHL1(kMessage, kSeed, 256);
  double leaf = 256;
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol::signTHL1(kMessage, kSeed, leaf));
    leaf = leaf == 511 ? 256 : leaf + 1;
  }
}
BENCHMARK(BM_THL1SignWarm)->Unit(benchmark::kMicrosecond);

void BM_THL1Verify(benchmark::State& state) {
  const std::string publicKey = protocol::generateTHL1KeyPair(kSeed).publicKey;
  const std::string signature = protocol::signTHL1(kMessage, kSeed, 300);
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol::verifyTHL1(signature, kMessage, publicKey));
  }
}
BENCHMARK(BM_THL1Verify)->Unit(benchmark::kMicrosecond);

}  // namespace
