// Answers from a node as the wallet's chain reads receive them. A real HTTP
// server on 127.0.0.1 answers every request with the input, either as the
// whole body or as the `result` of a well-formed JSON-RPC reply. The reads may
// refuse with a clear error but must never crash or hang; what they accept
// writes valid JSON (the answers the page gets), a balance is never negative
// and the fee options keep their order and arithmetic. The first byte chooses
// the wrapping and which read runs, so one execution costs one read's round
// trips, not five.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "core/chain/rpc_client.h"
#include "core/common/json.h"
#include "tests/core/local_http_server.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Node {
  taloxen::test_support::LocalHttpServer server;
  std::mutex mutex;
  std::string body;

  Node() {
    server.server().Post("/", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // With a charset the server does not compress the answer: compressing
      // every tiny body cost more than the read it feeds, and decompression
      // is libcurl's, not ours.
      res.set_content(body, "application/json; charset=utf-8");
    });
  }
};

Node& node() {
  static Node* instance = new Node();  // lives for the whole run
  return *instance;
}

constexpr const char* kAddress = "0x1111111111111111111111111111111111111111";
constexpr const char* kHash = "0x2222222222222222222222222222222222222222222222222222222222222222";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  fuzz::useThrowawayDataDirectory();
  if (size == 0) return 0;
  std::string_view text = fuzz::asText(data + 1, size - 1);
  {
    std::lock_guard lock(node().mutex);
    node().body = (data[0] & 1) ? std::string(text)
                                : R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(text) + "}";
  }
  chain::ChainOptions options;
  options.rpcUrl = node().server.url("/");

  // The read may refuse the answer with an exception; what it accepted is
  // checked outside that catch, so a failed property stops the run.
  switch ((data[0] >> 1) % 5) {
    case 0:
      if (auto balance =
              fuzz::refusedOr([&] { return chain::readNativeBalance(kAddress, options); })) {
        fuzz::require(*balance >= 0);
      }
      break;
    case 1:
      if (auto snapshot =
              fuzz::refusedOr([&] { return chain::readAccountSnapshot(kAddress, options); })) {
        fuzz::requireJsonText(common::jsonStringify(chain::toJson(*snapshot)));
      }
      break;
    case 2:
      if (auto fees = fuzz::refusedOr([&] { return chain::estimateTaloxenFeeOptions(options); })) {
        // Slow, normal, fast: each tip at least 1 gwei and within its cap,
        // caps never falling, the cost the cap times the gas limit.
        fuzz::require(fees->size() == 3);
        const char* levels[] = {"slow", "normal", "fast"};
        for (std::size_t i = 0; i < fees->size(); ++i) {
          const auto& fee = (*fees)[i];
          fuzz::require(fee.level == levels[i]);
          fuzz::require(fee.gasTipCap >= chain::ONE_GWEI && fee.gasTipCap <= fee.gasFeeCap);
          fuzz::require(fee.maxCostWei == fee.gasFeeCap * chain::DEFAULT_PQ_GAS_LIMIT);
          if (i > 0) fuzz::require(fee.gasFeeCap >= (*fees)[i - 1].gasFeeCap);
        }
      }
      break;
    case 3:
      if (auto status = fuzz::refusedOr(
              [&] { return chain::readTaloxenTransactionStatus(kHash, options); })) {
        fuzz::requireJsonText(common::jsonStringify(chain::toJson(*status)));
      }
      break;
    default: {
      chain::TransferSimulationInput input{kAddress, kAddress, protocol::BigInt(1), std::nullopt};
      if (auto simulation =
              fuzz::refusedOr([&] { return chain::simulateTaloxenTransfer(input, options); })) {
        fuzz::requireJsonText(common::jsonStringify(chain::toJson(*simulation)));
      }
      break;
    }
  }
  return 0;
}
