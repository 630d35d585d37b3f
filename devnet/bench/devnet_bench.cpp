// Figures, not a test: accepted post-quantum transactions per second through
// the devnet's admission path (decode, signing hash, signature check, policy
// and mempool rules), for ML-DSA-65 and THL-1, on 1 and 2 submitting threads.
#include <chrono>
#include <cstdio>
#include <thread>

#include "devnet/devnet.h"
#include "tests/devnet/devnet_support.h"

using namespace taloxen::devnet;
using namespace taloxen::devnet::testing;

namespace {

double submitAll(Devnet& net, const std::vector<Bytes>& raws, unsigned threads) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> refused{0};
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < raws.size(); i = next++) {
        try {
          net.submitRawPQ(raws[i]);
        } catch (const std::exception& e) {
          if (refused++ == 0) std::fprintf(stderr, "refused: %s\n", e.what());
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (refused) std::fprintf(stderr, "%zu refused\n", refused.load());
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
    auto key = taloxen::chain::generateMLDSA65KeyPair(
        taloxen::chain::BytesOrHex(taloxen::common::ByteView(seed)));
    accounts.push_back(lower(taloxen::chain::deriveTaloxenPQAccountAddress(key.publicKey)));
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
  std::string thlAccount = lower(taloxen::chain::deriveTaloxenHashLadderAccountAddress(thlKey));
  std::vector<Bytes> thl;
  for (std::size_t i = 0; i < thlCount; ++i) {
    TxFields f;
    f.nonce = i;
    f.to = "0x000000000000000000000000000000000000dead";
    f.value = 1;
    f.gas = 100000;
    thl.push_back(unhex(signThl1Tx(f, thlSeed, thlKey)));
  }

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
