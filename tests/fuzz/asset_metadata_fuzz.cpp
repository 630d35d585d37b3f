// Collectible links and metadata documents as a contract or its host serves
// them. Only data: links are used, so no request leaves the process.
#include <exception>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/chain/nft_metadata.h"
#include "core/chain/token_standards.h"
#include "core/common/json.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  FuzzedDataProvider input(data, size);
  std::string link = input.ConsumeRandomLengthString(256);
  std::string document = input.ConsumeRemainingBytesAsString();

  chain::resolveAssetUri(link);
  chain::decodeDataUri(link);
  try {
    chain::substituteTokenIdPlaceholder(link, protocol::BigInt(12345));
  } catch (const std::exception&) {
  }

  // The document as a percent-encoded data: link, the way a contract may
  // inline its metadata; everything read from it must serialise as JSON.
  std::string encoded = "data:application/json,";
  static const char* digits = "0123456789ABCDEF";
  for (unsigned char c : document) {
    encoded += '%';
    encoded += digits[c >> 4];
    encoded += digits[c & 15];
  }
  if (auto metadata = chain::readNftMetadata(encoded)) {
    common::jsonStringify(chain::toJson(*metadata));
  }
  return 0;
}
