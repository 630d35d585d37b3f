#include "core/chain/nft_metadata.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/chain/encoding.h"
#include "core/chain/http_transport.h"

namespace taloxen::chain {

using common::Json;
using common::OrderedJson;

const std::string DEFAULT_IPFS_GATEWAY = "https://ipfs.io/ipfs/";
const std::string ARWEAVE_GATEWAY = "https://arweave.net/";

namespace {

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
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    digits.push_back(c);
  }
  if (digits.size() % 4 == 0 && !digits.empty()) {
    if (digits.back() == '=') digits.pop_back();
    if (!digits.empty() && digits.back() == '=') digits.pop_back();
  }
  if (digits.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(digits.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : digits) {
    int value = base64Value(c);
    if (value < 0) return std::nullopt;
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
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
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
  return decodeUtf8(
      common::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::optional<std::string> resolveAssetUri(std::string_view uri, std::string_view gateway) {
  if (uri.empty()) return std::nullopt;
  if (uri.substr(0, 7) == "ipfs://") {
    std::string_view rest = uri.substr(7);
    if (rest.substr(0, 5) == "ipfs/") rest.remove_prefix(5);
    return std::string(gateway) + std::string(rest);
  }
  if (uri.substr(0, 5) == "ar://") return ARWEAVE_GATEWAY + std::string(uri.substr(5));
  return std::string(uri);
}

OrderedJson toJson(const NftMetadata& metadata) {
  OrderedJson out = OrderedJson::object();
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
  std::string_view payload =
      comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  constexpr std::string_view kBase64 = ";base64";
  std::optional<std::string> bytes;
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
    if (!startsWithIgnoringCase(*resolved, "http://") &&
        !startsWithIgnoringCase(*resolved, "https://")) {
      return std::nullopt;
    }
    // A zero time-out would mean "none" to the HTTP library; keep it bounded.
    auto timeout = std::max(options.timeoutMs.value_or(DEFAULT_NFT_METADATA_TIMEOUT),
                            std::chrono::milliseconds(1));
    HttpOptions http = HttpOptions::withTimeout(timeout);
    http.maxResponseBytes = MAX_NFT_METADATA_BYTES;
    try {
      HttpResponse response = httpGetJson(*resolved, http);
      if (!response.ok()) return std::nullopt;
      text = std::move(response.body);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  Json document = common::parseOutsideJsonOrDiscarded(text);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  NftMetadata metadata;
  if (auto it = document.find("name"); it != document.end() && it->is_string()) {
    metadata.name = it->get<std::string>();
  }
  if (auto it = document.find("description"); it != document.end() && it->is_string()) {
    metadata.description = it->get<std::string>();
  }
  if (auto it = document.find("image"); it != document.end() && it->is_string()) {
    metadata.image = resolveAssetUri(it->get<std::string>(), gateway);
  }
  if (auto it = document.find("attributes"); it != document.end() && it->is_array()) {
    metadata.attributes = *it;
  }
  return metadata;
}

}  // namespace taloxen::chain
