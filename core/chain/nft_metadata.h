#pragma once
// Collectible metadata documents: IPFS and Arweave link resolution, in-memory
// data: links, and bounded HTTP(S) fetches of the JSON document.
//
// Token links come from contracts anyone can deploy, so they are outside
// input: only http and https links are fetched (never file: or any other
// scheme the HTTP library knows), redirects stay on http/https, the body is
// capped and every fetch has a time-out. data: links never touch the network.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/json.h"

namespace taloxen::chain {

extern const std::string DEFAULT_IPFS_GATEWAY;
// HTTPS base that "ar://" links resolve against.
extern const std::string ARWEAVE_GATEWAY;

inline constexpr std::chrono::milliseconds DEFAULT_NFT_METADATA_TIMEOUT{10000};
inline constexpr std::size_t MAX_NFT_METADATA_BYTES = 1024u * 1024u;

// Nothing for an empty link; "ipfs://" (one inner "ipfs/" dropped) onto the
// gateway, "ar://" onto the Arweave gateway; any other link unchanged.
std::optional<std::string> resolveAssetUri(std::string_view uri,
                                           std::string_view gateway = DEFAULT_IPFS_GATEWAY);

struct NftMetadata {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> image;  // resolved link
  std::optional<common::Json> attributes;
};
common::OrderedJson toJson(const NftMetadata& metadata);

struct NftMetadataOptions {
  std::optional<std::string> ipfsGateway;
  std::optional<std::chrono::milliseconds> timeoutMs;
  // Links come from the chain: they never reach a loopback or private
  // address, except these endpoints (the selected network's own services,
  // which may live on this machine).
  std::vector<std::pair<std::string, int>> allowedEndpoints;
};

// Decodes a "data:" link's payload (base64 when the media type ends in
// ";base64", else percent-encoded). Nothing when the payload is malformed.
std::optional<std::string> decodeDataUri(std::string_view uri);

// The item's metadata document or nothing: unresolvable links, links that are
// neither data: nor http(s), failed or slow fetches, statuses outside
// 200-299, bodies over MAX_NFT_METADATA_BYTES and text that is not a JSON
// object all give nothing.
std::optional<NftMetadata> readNftMetadata(std::string_view uri,
                                           const NftMetadataOptions& options = {});

// A collectible's picture as an inline "data:image/…;base64," link the page
// can draw without reaching the network itself. data:image links are handed
// back as they are (when no longer than MAX_NFT_IMAGE_DATA_URI_CHARS);
// http(s) links are fetched with the same limits as metadata documents plus
// MAX_NFT_IMAGE_BYTES, and the media type comes from the bytes (PNG, JPEG,
// GIF, WebP, AVIF or SVG), never from the server's header, so a page
// can never be handed anything but a picture. Answers are cached in memory
// (bounded by total size) for the process's lifetime. Nothing for any
// other link, failed or slow fetch, or body that is not a known picture.
inline constexpr std::size_t MAX_NFT_IMAGE_BYTES = 2u * 1024u * 1024u;
inline constexpr std::size_t MAX_NFT_IMAGE_DATA_URI_CHARS = 3u * 1024u * 1024u;
std::optional<std::string> readCollectibleImage(std::string_view uri,
                                                const NftMetadataOptions& options = {});

// The picture format of `bytes` by their signature ("image/png", …), or
// nothing when they are not one the page draws.
std::optional<std::string> sniffImageMediaType(std::string_view bytes);

}  // namespace taloxen::chain
