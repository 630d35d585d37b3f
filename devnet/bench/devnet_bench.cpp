// Figures, not a test: accepted post-quantum transactions per second through
// the devnet's admission path (decode, signing hash, signature check, policy
// and mempool rules), for ML-DSA-65 and THL-1, on 1 and 2 submitting threads.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "devnet/devnet.h"
#include "tests/devnet/devnet_support.h"

using namespace taloxen::devnet;
using namespace taloxen::devnet::testing;

namespace {

// CPU time of the calling thread: the machine is often shared, so wall-clock
// rates alone say little; CPU time per transaction says what two idle cores do.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Average CPU microseconds of one admission stage over every transaction.
double stageMicros(const std::vector<Bytes>& raws, const std::function<void(const Bytes&)>& stage) {
  double start = threadCpuSeconds();
  for (const auto& raw : raws) stage(raw);
  return (threadCpuSeconds() - start) * 1e6 / static_cast<double>(raws.size());
}

void printStageBreakdown(const std::vector<Bytes>& raws) {
  std::vector<DecodedPQTx> decoded;
  for (const auto& raw : raws) decoded.push_back(decodePQTransaction(raw));
  std::size_t i = 0;
  auto next = [&]() -> const DecodedPQTx& { return decoded[i++ % decoded.size()]; };
  std::printf("ML-DSA-65 admission stages, CPU time per transaction:\n");
  std::printf("  decode envelope:   %7.1f us\n",
              stageMicros(raws, [](const Bytes& raw) { (void)decodePQTransaction(raw); }));
  std::printf("  signing hash:      %7.1f us\n",
              stageMicros(raws, [&](const Bytes&) { (void)pqSigningHash(next()); }));
  std::printf("  ML-DSA-65 verify:  %7.1f us\n", stageMicros(raws, [&](const Bytes&) {
                const auto& tx = next();
                (void)verifyMlDsa65(tx.pqPublicKey, pqSigningHash(tx), "TALOXEN_PQ_TX_V1",
                                    tx.pqSignature);
              }));
  std::printf("  address binding:   %7.1f us\n", stageMicros(raws, [&](const Bytes&) {
                const auto& tx = next();
                (void)boundAccountAddress(1, tx.pqPublicKey, tx.factorySalt);
              }));
  std::printf("  key commitment:    %7.1f us\n",
              stageMicros(raws, [&](const Bytes&) { (void)keyCommitment(next().pqPublicKey); }));
}

double submitAll(Devnet& net, const std::vector<Bytes>& raws, unsigned threads) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> refused{0};
  std::mutex cpuMutex;
  double cpu = 0;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      double started = threadCpuSeconds();
      for (std::size_t i = next++; i < raws.size(); i = next++) {
        try {
          net.submitRawPQ(raws[i]);
        } catch (const std::exception& e) {
          if (refused++ == 0) std::fprintf(stderr, "refused: %s\n", e.what());
        }
      }
      std::lock_guard lock(cpuMutex);
      cpu += threadCpuSeconds() - started;
    });
  }
  for (auto& t : pool) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (refused) std::fprintf(stderr, "%zu refused\n", refused.load());
  double perTx = cpu / static_cast<double>(raws.size());
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("  CPU per accepted transaction: %.1f us -> %.0f tx/s on %u idle core(s)\n",
              perTx * 1e6, cores / perTx, cores);
  return seconds;
}

std::unique_ptr<Devnet> freshDevnet() {
  Config c;
  c.blockTimeMs = 0;
  c.log = [](const std::string&) {};
  return std::make_unique<Devnet>(c);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = argc > 1 ? std::stoul(argv[1]) : 400;
  // ML-DSA-65: one transaction from each of `count` accounts.
  std::vector<Bytes> mldsa;
  std::vector<std::string> accounts;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes seed(32, 0);
    seed[0] = static_cast<std::uint8_t>(i);
    seed[1] = static_cast<std::uint8_t>(i >> 8);
    auto key = taloxen::protocol::generateMLDSA65KeyPair(
        taloxen::protocol::BytesOrHex(taloxen::common::ByteView(seed)));
    accounts.push_back(lower(taloxen::protocol::deriveTaloxenPQAccountAddress(key.publicKey)));
    TxFields f;
    f.to = "0x000000000000000000000000000000000000dead";
    f.value = 1;
    f.gas = 100000;
    mldsa.push_back(unhex(signMldsaTx(f, key)));
  }
  // THL-1: consecutive nonces of one key, all in its first bottom tree.
  std::size_t thlCount = std::min<std::size_t>(count, 256);
  Bytes thlSeed(32, 0x42);
  std::string thlKey = thl1AccountKey(thlSeed, 0);
  std::string thlAccount = lower(taloxen::protocol::deriveTaloxenHashLadderAccountAddress(thlKey));
  std::vector<Bytes> thl;
  for (std::size_t i = 0; i < thlCount; ++i) {
    TxFields f;
    f.nonce = i;
    f.to = "0x000000000000000000000000000000000000dead";
    f.value = 1;
    f.gas = 100000;
    thl.push_back(unhex(signThl1Tx(f, thlSeed, thlKey)));
  }

  printStageBreakdown(mldsa);
  for (unsigned threads : {1u, 2u}) {
    auto net = freshDevnet();
    for (const auto& a : accounts)
      net->callMethod("devnet_fund", Json::array({a, "0xde0b6b3a7640000"}));
    double s = submitAll(*net, mldsa, threads);
    std::printf("ML-DSA-65: %zu transactions accepted in %.1f ms on %u thread(s): %.0f tx/s\n",
                mldsa.size(), s * 1000, threads, mldsa.size() / s);
    auto start = std::chrono::steady_clock::now();
    net->mineBlock();
    double m = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  mining them into one block: %.1f ms\n", m * 1000);
    if (threads != 1) continue;
    // Every block keeps a copy of the world (the last 64) so that a
    // reorganisation can replay from it: an empty block is little more than
    // that copy, beside the block of transactions above.
    constexpr int kEmpty = 63;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEmpty; ++i) net->mineBlock();
    double e = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  an empty block with %zu funded accounts: %.0f us\n", accounts.size(),
                e * 1e6 / kEmpty);
    start = std::chrono::steady_clock::now();
    net->callMethod("devnet_reorg", Json::array({kEmpty + 1}));
    double r = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  devnet_reorg of the last %d blocks (the full one among them): %.1f ms\n",
                kEmpty + 1, r * 1000);
  }
  {
    // Nonce order matters for THL-1 here only through the mempool; one thread.
    auto net = freshDevnet();
    net->callMethod("devnet_fund", Json::array({thlAccount, "0xde0b6b3a7640000"}));
    double s = submitAll(*net, thl, 1);
    std::printf("THL-1: %zu transactions accepted in %.1f ms on 1 thread: %.0f tx/s\n", thl.size(),
                s * 1000, thl.size() / s);
  }
  return 0;
}
