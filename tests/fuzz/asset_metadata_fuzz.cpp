// Collectible links and metadata documents as a contract or its host serves
// them. Only data: links are used, so no request leaves the process.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/chain/chain_text.h"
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
  fuzz::refusedOr(
      [&] { return chain::substituteTokenIdPlaceholder(link, protocol::BigInt(12345)); });

  // The document as a percent-encoded data: link, the way a contract may
  // inline its metadata. The link decodes back to exactly the document when
  // that is UTF-8 text (but for a leading byte-order mark, which a decoder
  // drops), and to nothing when it is not; a JSON object gives
  // metadata (anything else nothing), with its name and description as the
  // document has them when they are text, and what is read writes valid JSON.
  std::string encoded = "data:application/json,";
  static const char* digits = "0123456789ABCDEF";
  for (unsigned char c : document) {
    encoded += '%';
    encoded += digits[c >> 4];
    encoded += digits[c & 15];
  }
  const bool utf8 = common::isValidUtf8(document);
  std::string_view text = document;
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
  auto decoded = chain::decodeDataUri(encoded);
  fuzz::require(utf8 ? decoded.has_value() && *decoded == text : !decoded.has_value());
  common::Json parsed = utf8 ? common::parseOutsideJsonOrDiscarded(text)
                             : common::Json(common::Json::value_t::discarded);
  auto metadata = chain::readNftMetadata(encoded);
  fuzz::require(metadata.has_value() == (!parsed.is_discarded() && parsed.is_object()));
  if (metadata) {
    // Name and description are the document's texts as every chain-supplied
    // text is shown: hidden characters out, cut to their lengths.
    struct Field {
      const char* name;
      const std::optional<std::string>* value;
      std::size_t maxCharacters;
    };
    for (const Field& field :
         {Field{"name", &metadata->name, chain::NFT_NAME_MAX_CHARACTERS},
          Field{"description", &metadata->description, chain::NFT_DESCRIPTION_MAX_CHARACTERS}}) {
      auto it = parsed.find(field.name);
      bool isText = it != parsed.end() && it->is_string();
      fuzz::require(field.value->has_value() == isText);
      if (isText) {
        fuzz::require(**field.value ==
                      chain::cleanChainText(it->get<std::string>(), field.maxCharacters));
      }
    }
    fuzz::requireJsonText(common::jsonStringify(chain::toJson(*metadata)));
  }
  return 0;
}
