#pragma once
// The ERC-20 tokens and ERC-721 / ERC-1155 collections the user tracks on
// each network: two lists per network in the local store, grown from the
// indexer's view of the account, with balances, owned items and their
// metadata read from the chain.
//
// Every read-modify-write of a tokens or collections key runs under that
// list's lock, so concurrent adds, removals and discoveries never lose an
// update. Chain and indexer reads happen outside the locks.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain/nft_metadata.h"
#include "core/chain/rpc_client.h"
#include "core/common/json.h"
#include "core/protocol/encoding.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::wallet {

using protocol::BigInt;
using protocol::ChainId;

// addedAt of the built-in entries every network starts with.
inline constexpr const char* BUILT_IN_ASSET_ADDED_AT = "2026-11-07T00:00:00.000Z";
// A token discovery for the same network and account is held back this long.
inline constexpr std::chrono::milliseconds TOKEN_DISCOVERY_INTERVAL{60000};
// Candidate ids per collection when listing owned items.
inline constexpr std::size_t OWNED_ITEMS_PER_COLLECTION = 24;

inline constexpr const char* INVALID_TOKEN_ADDRESS_MESSAGE =
    "Enter a valid token contract address.";
inline constexpr const char* INVALID_COLLECTION_ADDRESS_MESSAGE =
    "Enter a valid collection contract address.";
inline constexpr const char* TOKEN_BALANCES_UNAVAILABLE_MESSAGE = "Token balances unavailable";

// "taloxen.wallet.tokens.v1.<chainId>" and "taloxen.wallet.nft-collections.v1.<chainId>".
std::string trackedTokensStorageKey(ChainId chainId);
std::string trackedCollectionsStorageKey(ChainId chainId);
// "taloxen.wallet.tokens.dismissed.v1.<chainId>": a JSON list of the lower-case
// contracts the user removed.
std::string dismissedTokensStorageKey(ChainId chainId);

struct TrackedToken {
  std::string address;
  std::string name;
  std::string symbol;
  unsigned decimals = 18;
  ChainId chainId = 0;
  std::string source = "discovered";  // "discovered" or "custom"
  // Tokens the wallet found by itself start hidden: anyone can send any
  // token to an address, under any name.
  bool hidden = false;
  std::string addedAt;
  // Only with balances: base units (0 when the read failed) and the failure.
  std::optional<BigInt> balance;
  std::optional<std::string> error;
};

struct TrackedCollection {
  std::string address;
  std::string standard = "erc721";  // "erc721" or "erc1155"
  std::string name;
  std::string symbol;
  ChainId chainId = 0;
  // "discovered" or "custom"; "chain" for an untracked collection read only to name it.
  std::string source = "discovered";
  std::string addedAt;
};

struct OwnedCollectible {
  std::string collection;
  std::string standard;
  std::string tokenId;  // decimal text
  std::string amount;   // decimal text; 1 for ERC-721
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> image;
  std::optional<std::string> tokenUri;
};

// With `impostor` (computed, never stored): see isImpostorToken.
common::OrderedJson toJson(const TrackedToken& token);
// Whether the token's name or symbol reads as the network's own coin (its
// name or symbol, or Taloxen's "TLX"), confusables mapped: such a token is
// marked, never shown as the coin.
bool isImpostorToken(const TrackedToken& token);
common::OrderedJson toJson(const TrackedCollection& collection);
common::OrderedJson toJson(const OwnedCollectible& item);
// Nothing unless the entry is valid: text address and symbol, numeric
// decimals and chainId (for tokens); text address (for collections). Names
// and symbols are cleaned and capped as chain text (chain/chain_text.h).
std::optional<TrackedToken> trackedTokenFromJson(const common::Json& value);
std::optional<TrackedCollection> trackedCollectionFromJson(const common::Json& value);

// ---- Tokens ---------------------------------------------------------------------

// The stored list; a network never stored is seeded with its built-in tokens
// (stored at once when there are any). Invalid entries are skipped.
std::vector<TrackedToken> listTrackedTokens(ChainId chainId);
// Fails with INVALID_TOKEN_ADDRESS_MESSAGE or the metadata read's message.
// Keeps the source and addedAt of an entry for the same contract, shows the
// token and moves it to the end. Announces a wallet change.
TrackedToken addCustomToken(ChainId chainId, std::string_view address,
                            const chain::ChainOptions& endpoints);
// Adds the ERC-20 contracts the indexer reports for the account, hidden,
// except those the user removed (at most one indexer request per network and
// account per TOKEN_DISCOVERY_INTERVAL); indexer and metadata failures find
// nothing.
std::vector<TrackedToken> discoverTokens(ChainId chainId, std::string_view account,
                                         const std::optional<std::string>& indexerUrl,
                                         const chain::ChainOptions& endpoints);
// Each token with its balance for the account; each read settles on its own.
std::vector<TrackedToken> readTrackedTokenBalances(const std::vector<TrackedToken>& tokens,
                                                   std::string_view account,
                                                   const chain::ChainOptions& endpoints);
// Removes the token and remembers the dismissal: discovery never adds it
// again; only adding it by hand does.
void removeTrackedToken(ChainId chainId, std::string_view address);
void setTokenHidden(ChainId chainId, std::string_view address, bool hidden);

// What the token list, token detail, home and send screens show.
struct TokenBalancesRequest {
  ChainId chainId = 0;
  std::optional<std::string> rpcUrl;
  std::optional<std::string> indexerUrl;
  std::optional<std::string> address;
  bool enabled = true;
};
struct TokenBalancesState {
  std::string status = "idle";  // "idle", "loading", "ready", "error"
  std::vector<TrackedToken> tokens;
  std::optional<std::string> error;
};
common::OrderedJson toJson(const TokenBalancesState& state);  // with `visible`
TokenBalancesState loadTokenBalances(const TokenBalancesRequest& request);

// ---- Collections ------------------------------------------------------------------

std::vector<TrackedCollection> listTrackedCollections(ChainId chainId);
// Fails with INVALID_COLLECTION_ADDRESS_MESSAGE or the collection read's
// message. Stored as "custom", replacing any entry for the contract, at the
// end. Announces a wallet change.
TrackedCollection addCollection(ChainId chainId, std::string_view address,
                                const chain::ChainOptions& endpoints);
// Remembers the token ids the indexer reports per collection and adds the
// collections not yet tracked; indexer and read failures find nothing.
std::vector<TrackedCollection> discoverCollections(ChainId chainId, std::string_view owner,
                                                   const std::optional<std::string>& indexerUrl,
                                                   const chain::ChainOptions& endpoints);
// Items the owner holds, collection by collection, at most
// OWNED_ITEMS_PER_COLLECTION candidates each, with their metadata.
std::vector<OwnedCollectible> loadOwnedItems(ChainId chainId, std::string_view owner,
                                             const std::vector<TrackedCollection>& collections,
                                             const chain::ChainOptions& endpoints,
                                             const chain::NftMetadataOptions& metadata = {});
void removeCollection(ChainId chainId, std::string_view address);

// The gallery: discovery (else the tracked list), then the owned items.
struct CollectiblesState {
  std::vector<TrackedCollection> collections;
  std::vector<OwnedCollectible> items;
};
CollectiblesState loadCollectibles(ChainId chainId, std::string_view owner,
                                   const std::optional<std::string>& indexerUrl,
                                   const chain::ChainOptions& endpoints);

// One item's detail: the tracked collection record, its token link and the
// metadata document; each is absent when it cannot be read.
struct CollectibleDetail {
  std::optional<TrackedCollection> collection;
  std::optional<std::string> tokenUri;
  std::optional<chain::NftMetadata> metadata;
};
CollectibleDetail readCollectibleDetail(ChainId chainId, std::string_view collection,
                                        std::string_view tokenId, std::string_view standard,
                                        const chain::ChainOptions& endpoints);

// Forgets the discovery times and the indexer's token ids (tests, sign-out).
void clearTrackedAssetCaches();

}  // namespace taloxen::wallet
