/*
 * Turns a token's metadata or picture link into displayable data: resolveAssetUri rewrites ipfs
 * and ar links to web gateways, then the link is either decoded in place as a data URI or fetched
 * over HTTP with a size limit, a time-out and an address filter. readNftMetadata yields cleaned
 * text fields and a resolved image link, and that link is in a form readCollectibleImage accepts
 * to produce a data URI. Bad links, failed requests and unusable content give nothing instead of
 * an exception. Fetched pictures share one process-wide cache guarded by a mutex.
 */
#include "core/chain/nft_metadata.h"

#include <expat.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>

#include "core/chain/chain_text.h"
#include "core/chain/http_transport.h"
#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/protocol/encoding.h"

namespace taloxen::chain {

using common::Json;
using common::OrderedJson;

// Gateways are joined to the rest of the link by plain concatenation, so the trailing slash is
// needed here and in any gateway passed through the options.
const std::string DEFAULT_IPFS_GATEWAY = "https://ipfs.io/ipfs/";
const std::string ARWEAVE_GATEWAY = "https://arweave.net/";

namespace {

// The casts to unsigned char matter: std::tolower is undefined for negative values, which bytes
// above 0x7F would give where char is signed.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 as a browser's atob reads it: ASCII white space ignored, padding
// optional, anything else malformed.
std::optional<std::string> decodeBase64(std::string_view text) {
  // Worked example: "TWE=" loses its padding and leaves T=19, W=22, E=4, which is 18 bits. Two
  // bytes come out, "Ma", and the last two bits are dropped.
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    digits.push_back(c);
  }
  // Padding is removed only from a length that is a multiple of four, and at most two signs. Any
  // other '=' stays in and fails the digit lookup below.
  if (digits.size() % 4 == 0 && !digits.empty()) {
    if (digits.back() == '=') digits.pop_back();
    if (!digits.empty() && digits.back() == '=') digits.pop_back();
  }
  // One leftover digit carries just six bits, too few for a byte, so such a length is malformed.
  // Remainders of two and three give one and two bytes.
  if (digits.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(digits.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : digits) {
    int value = base64Value(c);
    if (value < 0) return std::nullopt;
    // Bits already written out shift off the top of the unsigned buffer harmlessly, because fewer
    // than eight pending bits are ever carried into the next round.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Percent-decoding as decodeURIComponent does it: a malformed escape or a
// result that is not UTF-8 is refused.
std::optional<std::string> decodePercent(std::string_view text) {
  // Only malformed escapes are refused in this loop; decodeDataUri applies the UTF-8 half of the
  // rule afterwards through asUtf8.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both hex digits must exist: "%41" passes with i = 0 and size 3 and gives 'A', while "%4" is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::optional<std::string> asUtf8(const std::string& bytes) {
  return protocol::decodeUtf8(
      common::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Zero and negative values both become one millisecond.
std::chrono::milliseconds boundedTimeout(const NftMetadataOptions& options) {
  // A zero time-out would mean "none" to the HTTP library; keep it bounded.
  return std::max(options.timeoutMs.value_or(DEFAULT_NFT_METADATA_TIMEOUT),
                  std::chrono::milliseconds(1));
}

// The gate both readers apply before any request, so a link that resolveAssetUri passed through
// with another scheme stops here.
bool isWebLink(std::string_view link) {
  return startsWithIgnoringCase(link, "http://") || startsWithIgnoringCase(link, "https://");
}

std::string encodeBase64(std::string_view bytes) {
  // Four characters for every started group of three bytes: 5 bytes give 4 * (7 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

// Pictures already fetched, newest first, bounded by their total size so a
// long scroll through many collections cannot grow the process without end.
class ImageCache {
 public:
  static constexpr std::size_t MAX_TOTAL_CHARS = 24u * 1024u * 1024u;

  std::optional<std::string> find(const std::string& link) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(link);
    if (it == index_.end()) return std::nullopt;
    // Moving the hit to the front makes eviction least recently used. Splicing relinks the node
    // without copying, so the iterators held in index_ stay valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
  }

  void keep(const std::string& link, const std::string& dataUri) {
    std::lock_guard lock(mutex_);
    // A link already present keeps its first value, which covers two threads fetching the same
    // picture at once. An oversized picture is turned away here, since it would otherwise push out
    // every entry, itself included.
    if (index_.count(link) || dataUri.size() > MAX_TOTAL_CHARS) return;
    entries_.emplace_front(link, dataUri);
    index_[link] = entries_.begin();
    total_ += dataUri.size();
    // Evicts from the back, the entry unused for longest. The new entry fits the limit by itself,
    // so the loop ends before reaching it. The size and the key are read before pop_back destroys
    // them.
    while (total_ > MAX_TOTAL_CHARS) {
      total_ -= entries_.back().second.size();
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, std::string>> entries_;
  // Maps each link to its node in entries_; both must change together under mutex_.
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index_;
  // Sum of the data URI lengths in entries_; the links themselves are not counted. Base64 adds a
  // third, so the limit holds about 18 MiB of picture bytes.
  std::size_t total_ = 0;
};

// Whether the text is a well-formed XML document whose root element is svg
// (in any namespace prefix). Expat expands no external entity and refuses
// entity expansion that amplifies without bound.
bool isSvgDocument(std::string_view text) {
  // XML_Parse takes its length as an int, so a longer text is refused before the cast could cut
  // it.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) return false;
  struct Root {
    bool seen = false;
    bool svg = false;
  } root;
  XML_SetUserData(parser, &root);
  XML_SetStartElementHandler(parser, [](void* user, const XML_Char* name, const XML_Char**) {
    auto* r = static_cast<Root*>(user);
    // The first start tag is the root; later elements leave the verdict alone, so an svg nested
    // inside html does not count.
    if (r->seen) return;
    r->seen = true;
    std::string_view element(name);
    auto colon = element.rfind(':');
    // This parser does not process namespaces, so the prefix is still in the name: "svg:svg" is
    // cut after the colon to "svg".
    r->svg = (colon == std::string_view::npos ? element : element.substr(colon + 1)) == "svg";
  });
  // XML_TRUE marks the text as the final piece, so unclosed elements and empty input count as
  // errors.
  bool wellFormed =
      XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return wellFormed && root.svg;
}

// The selected network's own service URLs: collectible links may reach them
// even where they live on this machine (a devnet's explorer serves its
// pictures on loopback), and nothing else there.
std::vector<std::string> selectedNetworkServiceUrls() {
  std::vector<std::string> urls;
  protocol::ChainId chainId = configuredTaloxenChainId();
  try {
    if (auto selected = getSelectedChainId()) chainId = *selected;
  } catch (const std::exception&) {
    // The configured network stands in.
  }
  // An id that is not registered becomes the development network's, so the lookup below has a
  // definition to find.
  chainId = supportedChainId(chainId);
  if (auto definition = getChainDefinition(chainId)) {
    urls.push_back(definition->rpcUrl);
    for (const auto& url : {definition->explorerUrl, definition->indexerUrl, definition->faucetUrl,
                            definition->pqRelayerUrl})
      if (url) urls.push_back(*url);
  }
  // The build-time URLs belong to the configured network, so they are added only while that
  // network is the one in use; selecting another one leaves them out.
  if (chainId == configuredTaloxenChainId()) {
    for (const char* name : {EXPO_PUBLIC_TALOXEN_RPC_URL, EXPO_PUBLIC_TALOXEN_FAUCET_URL,
                             EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL, EXPO_PUBLIC_TALOXEN_INDEXER_URL,
                             EXPO_PUBLIC_TALOXEN_EXPLORER_URL})
      if (auto url = readPublicEnv(name)) urls.push_back(*url);
  }
  return urls;
}

// The endpoints a fetch of a chain-supplied link may reach although they are
// not public: the caller's, and the selected network's own services.
std::vector<std::pair<std::string, int>> allowedEndpointsOf(const NftMetadataOptions& options) {
  // The registry's endpoints are added to the caller's, never in place of them.
  std::vector<std::pair<std::string, int>> allowed = options.allowedEndpoints;
  try {
    for (auto& endpoint : endpointsOfUrls(selectedNetworkServiceUrls()))
      allowed.push_back(std::move(endpoint));
  } catch (const std::exception&) {
    // Without a readable registry only the caller's endpoints stand.
  }
  return allowed;
}

ImageCache& imageCache() {
  // Built on first use, with initialization that C++ makes thread-safe, and shared by all callers
  // until the process ends.
  static ImageCache cache;
  return cache;
}

}  // namespace

// Judges by leading bytes, not by what a server or file name claims. WEBP sits at offset 8, after
// RIFF and a four-byte size; the ftyp marks sit at 4, after the box length.
std::optional<std::string> sniffImageMediaType(std::string_view bytes) {
  auto startsWith = [&](std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
  };
  if (startsWith("\x89PNG\r\n\x1a\n")) return "image/png";
  if (startsWith("\xff\xd8\xff")) return "image/jpeg";
  if (startsWith("GIF87a") || startsWith("GIF89a")) return "image/gif";
  if (startsWith("RIFF") && startsWith("WEBP", 8)) return "image/webp";
  if (startsWith("ftypavif", 4) || startsWith("ftypavis", 4)) return "image/avif";
  // SVG is XML whose root element is <svg>: the whole document must parse
  // (an HTML page that merely mentions <svg somewhere is no picture). An
  // <img> draws it without running any script it carries.
  if (asUtf8(std::string(bytes)) && isSvgDocument(bytes)) return "image/svg+xml";
  return std::nullopt;
}

std::optional<std::string> readCollectibleImage(std::string_view uri,
                                                const NftMetadataOptions& options) {
  auto resolved = resolveAssetUri(uri, options.ipfsGateway.value_or(DEFAULT_IPFS_GATEWAY));
  if (!resolved) return std::nullopt;
  // An inline picture needs no request and is returned as given, within the length limit. A data
  // URI of another type fails the web link test below.
  if (startsWithIgnoringCase(*resolved, "data:image/")) {
    if (resolved->size() > MAX_NFT_IMAGE_DATA_URI_CHARS) return std::nullopt;
    return resolved;
  }
  if (!isWebLink(*resolved)) return std::nullopt;
  // The key is the resolved link, so an ipfs link and its gateway address share one entry. A hit
  // returns before the options for a request are even built.
  if (auto cached = imageCache().find(*resolved)) return cached;

  HttpOptions http = HttpOptions::withTimeout(boundedTimeout(options));
  http.maxResponseBytes = MAX_NFT_IMAGE_BYTES;
  http.publicAddressesOnly = true;
  http.allowedEndpoints = allowedEndpointsOf(options);
  HttpRequest request;
  request.url = *resolved;
  // The header is only a wish; the type used in the data URI comes from sniffing the body.
  request.headers.emplace_back("accept", "image/*");
  std::string body;
  try {
    HttpResponse response = httpRequest(request, http);
    if (!response.ok()) return std::nullopt;
    body = std::move(response.body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto mediaType = sniffImageMediaType(body);
  if (!mediaType) return std::nullopt;
  std::string dataUri = "data:" + *mediaType + ";base64," + encodeBase64(body);
  // Only successes are stored, so a link that failed is tried again on the next call.
  imageCache().keep(*resolved, dataUri);
  return dataUri;
}

std::optional<std::string> resolveAssetUri(std::string_view uri, std::string_view gateway) {
  if (uri.empty()) return std::nullopt;
  if (uri.substr(0, 7) == "ipfs://") {
    std::string_view rest = uri.substr(7);
    if (rest.substr(0, 5) == "ipfs/") rest.remove_prefix(5);
    return std::string(gateway) + std::string(rest);
  }
  if (uri.substr(0, 5) == "ar://") return ARWEAVE_GATEWAY + std::string(uri.substr(5));
  // Other schemes pass through unchanged, so callers must check the scheme before fetching.
  return std::string(uri);
}

OrderedJson toJson(const NftMetadata& metadata) {
  OrderedJson out = OrderedJson::object();
  // Absent fields are left out, not written as null.
  if (metadata.name) out["name"] = *metadata.name;
  if (metadata.description) out["description"] = *metadata.description;
  if (metadata.image) out["image"] = *metadata.image;
  if (metadata.attributes) out["attributes"] = *metadata.attributes;
  return out;
}

std::optional<std::string> decodeDataUri(std::string_view uri) {
  if (uri.substr(0, 5) != "data:") return std::nullopt;
  std::string_view rest = uri.substr(5);
  std::size_t comma = rest.find(',');
  std::string_view mediaType = rest.substr(0, comma);
  // Without a comma the payload is empty, which decodes to an empty text, not to a failure.
  std::string_view payload =
      comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  constexpr std::string_view kBase64 = ";base64";
  std::optional<std::string> bytes;
  // Only a closing ";base64" selects base64; other parameters are ignored.
  // "data:application/json;base64,e30=" decodes to "{}".
  if (mediaType.size() >= kBase64.size() &&
      mediaType.substr(mediaType.size() - kBase64.size()) == kBase64) {
    bytes = decodeBase64(payload);
  } else {
    bytes = decodePercent(payload);
  }
  if (!bytes) return std::nullopt;
  return asUtf8(*bytes);
}

std::optional<NftMetadata> readNftMetadata(std::string_view uri,
                                           const NftMetadataOptions& options) {
  std::string gateway = options.ipfsGateway.value_or(DEFAULT_IPFS_GATEWAY);
  auto resolved = resolveAssetUri(uri, gateway);
  if (!resolved) return std::nullopt;

  std::string text;
  if (resolved->substr(0, 5) == "data:") {
    auto decoded = decodeDataUri(*resolved);
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else {
    // Only web links are fetched; file:, ftp:, gopher: and the like never are.
    if (!isWebLink(*resolved)) return std::nullopt;
    HttpOptions http = HttpOptions::withTimeout(boundedTimeout(options));
    http.maxResponseBytes = MAX_NFT_METADATA_BYTES;
    http.publicAddressesOnly = true;
    http.allowedEndpoints = allowedEndpointsOf(options);
    try {
      HttpResponse response = httpGetJson(*resolved, http);
      if (!response.ok()) return std::nullopt;
      text = std::move(response.body);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Unparsable text and valid JSON that is not an object, such as a list, both give nothing. An
  // object with no usable member still gives a result with all fields absent.
  Json document = common::parseOutsideJsonOrDiscarded(text);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  // The creator's words: no hidden or direction-changing characters, and
  // bounded lengths, like every chain-supplied text.
  NftMetadata metadata;
  if (auto it = document.find("name"); it != document.end() && it->is_string()) {
    metadata.name = cleanChainText(it->get<std::string>(), NFT_NAME_MAX_CHARACTERS);
  }
  if (auto it = document.find("description"); it != document.end() && it->is_string()) {
    metadata.description = cleanChainText(it->get<std::string>(), NFT_DESCRIPTION_MAX_CHARACTERS);
  }
  if (auto it = document.find("image"); it != document.end() && it->is_string()) {
    // The image link gets the same gateway as the metadata link but is not fetched here. An empty
    // string leaves the field absent.
    metadata.image = resolveAssetUri(it->get<std::string>(), gateway);
  }
  if (auto it = document.find("attributes"); it != document.end() && it->is_array()) {
    Json attributes = Json::array();
    // Each attribute is taken as a copy, so it can be cleaned and moved while the parsed document
    // stays as it was.
    for (Json attribute : *it) {
      if (attribute.is_object()) {
        for (const char* key : {"trait_type", "value"}) {
          auto text = attribute.find(key);
          // Only strings are rewritten, so a numeric value such as 7 stays a number. Entries that
          // are not objects are kept as they are.
          if (text != attribute.end() && text->is_string()) {
            *text = cleanChainText(text->get<std::string>(), CHAIN_TEXT_MAX_CHARACTERS);
          }
        }
      }
      attributes.push_back(std::move(attribute));
    }
    metadata.attributes = std::move(attributes);
  }
  return metadata;
}

}  // namespace taloxen::chain
