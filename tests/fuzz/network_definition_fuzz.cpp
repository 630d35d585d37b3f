// Custom network definitions as the interface or the local store hands them
// in: reading the record never crashes, and an accepted record survives a
// round trip through its stored form.
#include "core/chain/network_registry.h"
#include "core/common/json.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  common::Json json = common::Json::parse(fuzz::asText(data, size), nullptr, false);
  if (json.is_discarded()) return 0;
  // Only reading the record may refuse it; once accepted, its stored form
  // must read back, outside any catch.
  if (auto input = fuzz::refusedOr([&] { return chain::customNetworkInputFromJson(json); })) {
    common::Json stored = common::Json::parse(common::jsonStringify(chain::toJson(*input)));
    chain::CustomNetworkInput again = chain::customNetworkInputFromJson(stored);
    fuzz::require(again.chainId == input->chainId && again.rpcUrl == input->rpcUrl &&
                  again.name == input->name);
  }
  chain::parseChainId(json);
  return 0;
}
