// The devnet WalletConnect relay's frames and auth tokens: each input is a
// run of frames (one per line) from two peers taking turns. Nothing may crash,
// every frame the relay sends must be JSON, and what it keeps must stay within
// its limits. The same bytes are also tried as an auth token.
#include <exception>
#include <string>

#include "core/common/json.h"
#include "devnet/wc_relay.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  std::string_view text = fuzz::asText(data, size);
  try {
    devnet::verifyRelayAuthToken(text, 1'700'000'000, 443);
  } catch (const std::exception&) {
  }

  devnet::RelayLimits limits;
  limits.maxMessagesPerTopic = 4;
  limits.maxTotalMessages = 8;
  limits.maxTotalBytes = 4096;
  limits.maxSubscriptionsPerConnection = 8;
  limits.maxBatch = 8;
  std::int64_t now = 1'700'000'000'000;
  devnet::RelayHub hub(limits, [&now] { return now; });
  auto sink = [](std::string frame) {
    fuzz::require(!common::parseOutsideJsonOrDiscarded(frame).is_discarded());
  };
  std::uint64_t peers[2] = {hub.connect("did:key:a", sink), hub.connect("did:key:b", sink)};
  std::size_t turn = 0;
  while (!text.empty()) {
    auto end = text.find('\n');
    hub.handleFrame(peers[turn++ % 2], text.substr(0, end));
    auto stats = hub.stats();
    fuzz::require(stats.messages <= limits.maxTotalMessages && stats.bytes <= limits.maxTotalBytes);
    now += 1000;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  hub.disconnect(peers[0]);
  hub.sweep();
  return 0;
}
