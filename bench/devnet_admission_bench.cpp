// The devnet's admission of a post-quantum transaction (envelope decode,
// signing hash, the signature check, key binding, policy and mempool rules)
// beside a bare ML-DSA-65 verification of the same signatures, timed in the
// same iteration so both see the same machine load. The counters are CPU
// time per transaction (`admission_us`, `verify_us`) and their ratio
// `admission_per_verify`; everything the node adds to the signature check is
// the part above 1.
#include <benchmark/benchmark.h>

#include <time.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/mldsa65.h"
#include "devnet/devnet.h"
#include "tests/devnet/devnet_support.h"

using namespace taloxen;
using namespace taloxen::devnet;
using namespace taloxen::devnet::testing;

namespace {

// One transaction from each of `count` funded accounts, decoded once for the
// bare verification.
struct Batch {
  std::vector<std::string> accounts;
  std::vector<Bytes> raws;
  std::vector<DecodedPQTx> decoded;
  std::vector<crypto::Hash256> signingHashes;
};

const Batch& batch(std::size_t count) {
  static std::map<std::size_t, Batch> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  Batch b;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes seed(32, 0x33);
    seed[0] = static_cast<std::uint8_t>(i);
    seed[1] = static_cast<std::uint8_t>(i >> 8);
    auto key = protocol::generateMLDSA65KeyPair(protocol::BytesOrHex(common::ByteView(seed)));
    b.accounts.push_back(lower(protocol::deriveTaloxenPQAccountAddress(key.publicKey)));
    TxFields f;
    f.to = "0x000000000000000000000000000000000000dead";
    f.value = 1;
    f.gas = 100000;
    b.raws.push_back(unhex(signMldsaTx(f, key)));
    b.decoded.push_back(decodePQTransaction(b.raws.back()));
    b.signingHashes.push_back(pqSigningHash(b.decoded.back()));
  }
  return made.emplace(count, std::move(b)).first->second;
}

std::unique_ptr<Devnet> fundedDevnet(const Batch& b) {
  Config c;
  c.blockTimeMs = 0;
  c.log = [](const std::string&) {};
  auto net = std::make_unique<Devnet>(c);
  for (const auto& a : b.accounts)
    net->callMethod("devnet_fund", Json::array({a, "0xde0b6b3a7640000"}));
  return net;
}

// CPU time of the calling thread: on a shared machine wall-clock time mostly
// measures the other processes; both sides run on this one thread.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Admission of range(0) transactions into an empty mempool (all stay pending),
// one thread, beside the bare verification of the same signatures.
void BM_DevnetAdmissionMLDSA65(benchmark::State& state) {
  const Batch& b = batch(static_cast<std::size_t>(state.range(0)));
  double admitted = 0, verified = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto net = fundedDevnet(b);
    state.ResumeTiming();

    double start = threadCpuSeconds();
    for (std::size_t i = 0; i < b.decoded.size(); ++i) {
      const auto& tx = b.decoded[i];
      bool ok = crypto::mlDsa65Verify(tx.pqPublicKey, b.signingHashes[i],
                                      common::asBytes("TALOXEN_PQ_TX_V1"), tx.pqSignature);
      if (!ok) state.SkipWithError("a signature did not verify");
    }
    verified += threadCpuSeconds() - start;

    start = threadCpuSeconds();
    for (const auto& raw : b.raws) benchmark::DoNotOptimize(net->submitRawPQ(raw));
    admitted += threadCpuSeconds() - start;

    state.PauseTiming();
    net.reset();
    state.ResumeTiming();
  }
  double n = static_cast<double>(state.iterations()) * static_cast<double>(b.raws.size());
  state.counters["admission_us"] = admitted / n * 1e6;
  state.counters["verify_us"] = verified / n * 1e6;
  state.counters["admission_per_verify"] = admitted / verified;
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_DevnetAdmissionMLDSA65)
    ->Arg(16)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
