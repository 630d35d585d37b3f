// Answers from a node as the wallet's chain reads receive them. A real HTTP
// server on 127.0.0.1 answers every request with the input, either as the
// whole body or as the `result` of a well-formed JSON-RPC reply; the reads may
// fail with a clear error but must never crash, hang or answer with text that
// is not valid JSON. The first byte chooses the wrapping and which read runs,
// so one execution costs one read's round trips, not five.
#include <atomic>
#include <exception>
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

template <typename F>
void refusedOrDone(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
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

  switch ((data[0] >> 1) % 5) {
    case 0:
      refusedOrDone([&] { chain::readNativeBalance(kAddress, options); });
      break;
    case 1:
      refusedOrDone([&] {
        common::jsonStringify(chain::toJson(chain::readAccountSnapshot(kAddress, options)));
      });
      break;
    case 2:
      refusedOrDone([&] { chain::estimateTaloxenFeeOptions(options); });
      break;
    case 3:
      refusedOrDone([&] {
        common::jsonStringify(chain::toJson(chain::readTaloxenTransactionStatus(kHash, options)));
      });
      break;
    default:
      refusedOrDone([&] {
        chain::TransferSimulationInput input{kAddress, kAddress, protocol::BigInt(1), std::nullopt};
        common::jsonStringify(chain::toJson(chain::simulateTaloxenTransfer(input, options)));
      });
      break;
  }
  return 0;
}
