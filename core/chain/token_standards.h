#pragma once
// ERC-20 tokens, ERC-721 collectibles and ERC-1155 items: the contract
// interfaces the wallet calls, metadata and balance reads, standard
// detection, owned-item enumeration, transfer call data (encoding and the
// exact-shape decoders the review screen relies on), indexer discovery and
// the built-in lists of known test assets.
//
// Every chain read takes ChainOptions {chainId?, rpcUrl?}: the chain id passes
// through supportedChainId and the given RPC URL wins over the chain's own.
// Contract addresses are normalised to checksum form first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain/rpc_client.h"
#include "core/common/json.h"
#include "core/protocol/encoding.h"

namespace taloxen::chain {

// ---- Contract interfaces (human-readable ABI lines) --------------------------

extern const std::vector<std::string> ERC20_ABI;
extern const std::vector<std::string> ERC721_ABI;
extern const std::vector<std::string> ERC1155_ABI;

// Topic of Transfer(address,address,uint256), shared by ERC-20 and ERC-721.
inline constexpr std::string_view TRANSFER_EVENT_TOPIC =
    "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";
inline constexpr std::string_view ERC721_INTERFACE_ID = "0x80ac58cd";
inline constexpr std::string_view ERC721_ENUMERABLE_INTERFACE_ID = "0x780e9d63";
inline constexpr std::string_view ERC1155_INTERFACE_ID = "0xd9b67a26";

inline constexpr const char* NO_CONTRACT_MESSAGE =
    "No contract at this address on the selected network.";
inline constexpr const char* NO_DECIMALS_MESSAGE =
    "Contract does not expose decimals(); it is not an ERC-20 token.";
inline constexpr const char* NOT_NFT_MESSAGE = "Contract is neither ERC-721 nor ERC-1155.";

// ---- Call data ------------------------------------------------------------------
// Encoders return "0x" + lower-case hex. Addresses must be valid (as
// normalizeEvmAddress: "Expected a valid 0x EVM address."); amounts and ids
// must fit in uint256.

std::string encodeErc20Transfer(std::string_view to, const protocol::BigInt& amount);
std::string encodeErc20Approve(std::string_view spender, const protocol::BigInt& amount);
// The three-argument safeTransferFrom(from, to, tokenId).
std::string encodeErc721Transfer(std::string_view from, std::string_view to,
                                 const protocol::BigInt& tokenId);
// safeTransferFrom(from, to, id, amount, "0x").
std::string encodeErc1155Transfer(std::string_view from, std::string_view to,
                                  const protocol::BigInt& id, const protocol::BigInt& amount);

struct Erc20TransferCall {
  std::string to;  // checksum form
  protocol::BigInt amount;
};
struct Erc20TransferFromCall {
  std::string from;
  std::string to;
  protocol::BigInt amount;
};
struct Erc721TransferCall {
  std::string from;
  std::string to;
  protocol::BigInt tokenId;
};

// Exact shapes only: "0x", the selector and exactly the argument words (hex
// digits of either case). Anything else, extra bytes included, is nothing.
// The upper 12 bytes of an address word are not examined.
std::optional<Erc20TransferCall> decodeErc20Transfer(std::string_view data);
std::optional<Erc20TransferFromCall> decodeErc20TransferFrom(std::string_view data);
// safeTransferFrom(address,address,uint256) or transferFrom(address,address,uint256).
std::optional<Erc721TransferCall> decodeErc721Transfer(std::string_view data);

common::OrderedJson toJson(const Erc20TransferCall& call);
common::OrderedJson toJson(const Erc20TransferFromCall& call);
common::OrderedJson toJson(const Erc721TransferCall& call);

// ---- ERC-20 reads ----------------------------------------------------------------

// A token balance for a list row: formatTokenUnits at six decimals while the
// whole part has at most TOKEN_BALANCE_MAX_WHOLE_DIGITS digits; a larger one
// (any contract can mint 10^70 units to anyone) as three significant digits,
// cut rather than rounded, and a power of ten: "1.23e+45".
inline constexpr std::size_t TOKEN_BALANCE_MAX_WHOLE_DIGITS = 12;
std::string formatTokenBalance(const protocol::BigInt& amount, unsigned decimals);

struct Erc20Metadata {
  std::string address;  // checksum form
  std::string name;
  std::string symbol;
  unsigned decimals = 0;
};
common::OrderedJson toJson(const Erc20Metadata& metadata);

// Fails with NO_CONTRACT_MESSAGE or NO_DECIMALS_MESSAGE; a failing name() or
// symbol() reads as "Unknown token" / "TOKEN".
Erc20Metadata readErc20Metadata(std::string_view token, const ChainOptions& options = {});
protocol::BigInt readErc20Balance(std::string_view token, std::string_view owner,
                                  const ChainOptions& options = {});
protocol::BigInt readErc20Allowance(std::string_view token, std::string_view owner,
                                    std::string_view spender, const ChainOptions& options = {});

struct Erc20BalanceResult {
  std::string address;       // the token as given
  protocol::BigInt balance;  // 0 when the read failed
  std::optional<std::string> error;
};
// All reads run at once and each settles on its own; input order is kept.
std::vector<Erc20BalanceResult> readErc20Balances(const std::vector<std::string>& tokens,
                                                  std::string_view owner,
                                                  const ChainOptions& options = {});
// The same for token records (objects with `address`): each record comes back
// with `balance` (decimal text) and, when the read failed, `error`.
std::vector<common::OrderedJson> readErc20Balances(const std::vector<common::OrderedJson>& tokens,
                                                   std::string_view owner,
                                                   const ChainOptions& options = {});

// ---- Collectibles -----------------------------------------------------------------

inline constexpr std::size_t DEFAULT_OWNED_TOKEN_LIMIT = 50;

// "erc1155", "erc721" or nothing; fails with NO_CONTRACT_MESSAGE.
std::optional<std::string> detectNftStandard(std::string_view contract,
                                             const ChainOptions& options = {});

struct NftCollection {
  std::string address;
  std::string standard;  // "erc721" or "erc1155"
  std::string name;
  std::string symbol;
};
common::OrderedJson toJson(const NftCollection& collection);
// Fails with NO_CONTRACT_MESSAGE or NOT_NFT_MESSAGE.
NftCollection readNftCollection(std::string_view contract, const ChainOptions& options = {});

// Ids (decimal text) by tokenOfOwnerByIndex, one call at a time, at most
// `limit`; the first failure ends the list.
std::vector<std::string> readErc721OwnedTokenIds(std::string_view contract, std::string_view owner,
                                                 const ChainOptions& options = {},
                                                 std::size_t limit = DEFAULT_OWNED_TOKEN_LIMIT);

struct OwnedNft {
  std::string tokenId;      // decimal text
  protocol::BigInt amount;  // 1 for ERC-721
};
common::OrderedJson toJson(const OwnedNft& item);
// Duplicates removed (first occurrence kept). ERC-1155: one balanceOfBatch
// call (its failure propagates); ERC-721: ownerOf for every id at once, each
// settling on its own. Ids must be decimal text or "0x" quantities.
std::vector<OwnedNft> filterOwnedTokenIds(std::string_view contract, std::string_view standard,
                                          std::string_view owner,
                                          const std::vector<std::string>& tokenIds,
                                          const ChainOptions& options = {});

// The ERC-1155 "{id}" substitution: 64 lower-case hex digits, zero-padded.
std::string substituteTokenIdPlaceholder(std::string_view uri, const protocol::BigInt& id);
// uri(id) with "{id}" substituted for ERC-1155, tokenURI(id) otherwise; any
// failure is nothing.
std::optional<std::string> readTokenUri(std::string_view contract, std::string_view standard,
                                        const protocol::BigInt& tokenId,
                                        const ChainOptions& options = {});

// ---- Discovery ---------------------------------------------------------------------

struct IndexedAssets {
  std::string address;  // checksum form of the address asked about
  common::Json erc20 = common::Json::array();
  common::Json erc721 = common::Json::array();
  common::Json erc1155 = common::Json::array();
  common::Json indexedAt;
};
common::OrderedJson toJson(const IndexedAssets& assets);
// GET {indexer}/address/{checksum}/assets. A status outside 200-299 fails
// with "Indexer answered HTTP {status}"; entries without a valid `contract`
// are dropped, the others get `contract` in checksum form.
IndexedAssets discoverIndexedAssets(std::string_view address, std::string_view indexerUrl);

// ---- Known assets ---------------------------------------------------------------------

struct KnownErc20Token {
  protocol::ChainId chainId = 0;
  std::string address;
  std::string name;
  std::string symbol;
  unsigned decimals = 18;
};
struct KnownNftCollection {
  protocol::ChainId chainId = 0;
  std::string address;
  std::string name;
  std::string symbol;
  std::string standard;
};
extern const std::vector<KnownErc20Token> KNOWN_ERC20_TOKENS;
extern const std::vector<KnownNftCollection> KNOWN_NFT_COLLECTIONS;
std::vector<KnownErc20Token> knownErc20Tokens(protocol::ChainId chainId);
std::vector<KnownNftCollection> knownNftCollections(protocol::ChainId chainId);
common::OrderedJson toJson(const KnownErc20Token& token);
common::OrderedJson toJson(const KnownNftCollection& collection);

}  // namespace taloxen::chain
