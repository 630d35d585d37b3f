// Dapp requests as a peer sends them: JSON-RPC text through the decoder and
// the handler. Whatever arrives, the answer is one JSON-RPC object with a
// result or a standard error, its text is valid UTF-8, and no request is
// left open (consent requests expire at once here, nothing leaves the host).
#include <cstdint>
#include <string>

#include "core/common/json.h"
#include "core/dapp/dapp_requests.h"
#include "core/dapp/provider.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  fuzz::useThrowawayDataDirectory();
  std::string_view text = fuzz::asText(data, size);

  dapp::DappWalletContext context;
  context.chainId = 84137;
  context.activeAddress = "0x52908400098527886e0f7030069857d2e4169ee7";
  context.walletStatus = "unlocked";
  context.setChain = [](dapp::ChainId) {};
  dapp::ProviderRequestOptions options;
  options.implicitlyConnected = size % 2 == 0;
  options.requestTimeout = std::chrono::milliseconds(0);
  dapp::DappRequestMeta meta{"https://fuzz.example", std::nullopt, std::nullopt,
                             size % 3 == 0 ? "browser" : "walletconnect"};

  common::OrderedJson answer = dapp::answerProviderRequest(text, meta, context, options);
  if (!answer.is_object() || answer["jsonrpc"] != "2.0" ||
      answer.contains("result") == answer.contains("error"))
    __builtin_trap();
  if (answer.contains("error") && !answer["error"]["code"].is_number_integer()) __builtin_trap();
  std::string out = common::jsonStringify(answer);
  if (!common::isValidUtf8(out)) __builtin_trap();
  if (!dapp::listOpenDappRequests().empty()) __builtin_trap();
  return 0;
}
