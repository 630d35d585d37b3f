/*
 * Connects command names to the token and collectible functions of the chain layer.
 * registerTokenCommands adds one handler for each name; a handler checks its JSON arguments, calls
 * the matching function and turns the answer back into plain JSON. The handlers capture nothing
 * and share no state, so they can be called in any order. A wrong argument ends in an
 * ArgumentError that carries the command and argument names, while exceptions from the called
 * functions pass through uncaught. Balances, amounts and token ids leave as decimal text, and an
 * absent optional answer leaves as null.
 */
#include "core/chain/token_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/chain/command_args.h"
#include "core/chain/network_registry.h"
#include "core/chain/nft_metadata.h"
#include "core/chain/token_standards.h"
#include "core/protocol/amounts.h"

namespace taloxen::chain {

namespace {

using bridge::Json;

// An amount or id: decimal text, "0x" quantity or a safe integer number.
protocol::BigInt integerArgument(const Json& args, std::string_view command, const char* name) {
  const Json& value = bridge::requireArgument(args, command, name);
  if (!value.is_string() && !value.is_number()) {
    throw bridge::ArgumentError(command, name, "must be decimal text or a number");
  }
  // The JSON value is first brought to a quantity input and then parsed, so 1000, "1000" and
  // "0x3e8" all stand for the same amount.
  return protocol::parseQuantityArgument(protocol::quantityInputFromJson(value), name);
}

// Reads a required list of ids as texts. The first entry of another kind refuses the whole list,
// so a caller gets either every entry in its order or an error. An empty list is accepted.
std::vector<std::string> stringList(const Json& args, std::string_view command, const char* name) {
  const Json& value = bridge::requireArgument(args, command, name);
  if (!value.is_array()) throw bridge::ArgumentError(command, name, "must be a list");
  std::vector<std::string> out;
  for (const auto& entry : value) {
    if (entry.is_string()) {
      out.push_back(entry.get<std::string>());
    } else if (entry.is_number_unsigned()) {
      // A parsed whole number such as 7 is held as unsigned and becomes "7". Values such as -1,
      // 1.5 or a number past 64 bits are not held that way and reach the error below, so larger
      // ids must be given as text.
      out.push_back(std::to_string(entry.get<std::uint64_t>()));
    } else {
      throw bridge::ArgumentError(command, name, "must list texts");
    }
  }
  return out;
}

// The fallback is both default and ceiling. With a fallback of 50, no limit gives 50, a limit of
// 10 gives 10 and a limit of 200 gives 50, so a caller can shorten the walk over an owner's ids
// but never lengthen it.
std::size_t limitArgument(const Json& args, std::size_t fallback) {
  // Null counts as absent. The contains test has to come before the lookup, because operator[] on
  // a const JSON object must not be given a missing key.
  if (!args.is_object() || !args.contains("limit") || args["limit"].is_null()) return fallback;
  const Json& limit = args["limit"];
  // Checked as a double, so 10 and 10.0 both pass while 2.5 is refused because its floor differs.
  if (!limit.is_number() || limit.get<double>() < 0 ||
      std::floor(limit.get<double>()) != limit.get<double>()) {
    throw bridge::ArgumentError("read_erc721_owned_token_ids", "limit",
                                "must be a non-negative integer");
  }
  return std::min<std::size_t>(static_cast<std::size_t>(limit.get<double>()), fallback);
}

// Null keeps "no answer" apart from an answer that is an empty text.
Json optionalJson(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json ownedList(const std::vector<OwnedNft>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(toPlain(toJson(item)));
  return list;
}

// Options for metadata and picture fetches. A timeoutMs that is missing or not a number is passed
// over, which leaves the default of NftMetadataOptions in place.
NftMetadataOptions metadataOptions(const Json& args) {
  NftMetadataOptions options;
  options.ipfsGateway = optionalString(args, "ipfsGateway");
  if (args.contains("timeoutMs") && args["timeoutMs"].is_number()) {
    // Bounded either way: a page cannot ask for an endless fetch.
    double ms = std::clamp(args["timeoutMs"].get<double>(), 0.0, 60000.0);
    // The cast drops the fraction after clamping: 1500.9 becomes 1500 ms, -5 becomes 0 and 90000
    // becomes 60000.
    options.timeoutMs = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  }
  return options;
}

}  // namespace

// Each handler repeats its command name in its argument checks, so a renamed command must be
// changed in both places or its errors will carry the old name.
void registerTokenCommands(bridge::CommandRegistry& registry) {
  // A balance as token lists show it: {amount, decimals} -> text.
  registry.add("format_token_balance", [](const Json& args) {
    constexpr auto c = "format_token_balance";
    std::string text = bridge::requireString(args, c, "amount");
    // A uint256 balance in decimal: at most 78 digits.
    if (text.empty() || text.size() > 78 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      throw bridge::ArgumentError(c, "amount", "must be a decimal balance");
    protocol::BigInt amount(text);
    double decimals = bridge::requireNumber(args, c, "decimals");
    // These tests must come before the cast to unsigned, which would quietly turn 6.5 into 6 and
    // has no defined result for -1.
    if (decimals < 0 || decimals > protocol::kMaxAmountDecimals || decimals != std::floor(decimals))
      throw bridge::ArgumentError(c, "decimals", "must be 0 to 255");
    return Json(formatTokenBalance(amount, static_cast<unsigned>(decimals)));
  });
  // ---- ERC-20 ----
  registry.add("read_erc20_metadata", [](const Json& args) {
    std::string token = bridge::requireString(args, "read_erc20_metadata", "token");
    return toPlain(toJson(readErc20Metadata(token, chainOptions(args))));
  });
  // The balance is sent as text because a uint256 can be far above 2^53, up to which a double
  // holds every whole number. A failed read throws here, whereas read_erc20_balances notes it in
  // the record.
  registry.add("read_erc20_balance", [](const Json& args) {
    std::string token = bridge::requireString(args, "read_erc20_balance", "token");
    std::string owner = bridge::requireString(args, "read_erc20_balance", "owner");
    return Json(readErc20Balance(token, owner, chainOptions(args)).str());
  });
  // tokens: token records (objects with `address`) or address texts.
  registry.add("read_erc20_balances", [](const Json& args) {
    constexpr std::string_view command = "read_erc20_balances";
    const Json& tokens = bridge::requireArgument(args, command, "tokens");
    if (!tokens.is_array()) throw bridge::ArgumentError(command, "tokens", "must be a list");
    std::string owner = bridge::requireString(args, command, "owner");
    // Texts and records are brought to one form, so a list may mix them. The answer keeps the
    // order of the input.
    std::vector<common::OrderedJson> records;
    for (const auto& token : tokens) {
      if (token.is_string()) {
        records.push_back(common::OrderedJson{{"address", token.get<std::string>()}});
      } else if (token.is_object()) {
        // Dumping and parsing again moves the record from one JSON type to the other. Its other
        // fields stay in it and come back in the answer next to the balance.
        records.push_back(common::OrderedJson::parse(token.dump()));
      } else {
        throw bridge::ArgumentError(command, "tokens", "must list token records or addresses");
      }
    }
    Json list = Json::array();
    for (const auto& record : readErc20Balances(records, owner, chainOptions(args))) {
      list.push_back(toPlain(record));
    }
    return list;
  });
  registry.add("read_erc20_allowance", [](const Json& args) {
    std::string token = bridge::requireString(args, "read_erc20_allowance", "token");
    std::string owner = bridge::requireString(args, "read_erc20_allowance", "owner");
    std::string spender = bridge::requireString(args, "read_erc20_allowance", "spender");
    return Json(readErc20Allowance(token, owner, spender, chainOptions(args)).str());
  });

  // ---- Call data ----
  registry.add("encode_erc20_transfer", [](const Json& args) {
    // The encode commands only build call data; no node is asked and nothing is sent.
    std::string to = bridge::requireString(args, "encode_erc20_transfer", "to");
    return Json(encodeErc20Transfer(to, integerArgument(args, "encode_erc20_transfer", "amount")));
  });
  registry.add("encode_erc20_approve", [](const Json& args) {
    std::string spender = bridge::requireString(args, "encode_erc20_approve", "spender");
    return Json(
        encodeErc20Approve(spender, integerArgument(args, "encode_erc20_approve", "amount")));
  });
  registry.add("encode_erc721_transfer", [](const Json& args) {
    constexpr std::string_view command = "encode_erc721_transfer";
    std::string from = bridge::requireString(args, command, "from");
    std::string to = bridge::requireString(args, command, "to");
    return Json(encodeErc721Transfer(from, to, integerArgument(args, command, "tokenId")));
  });
  registry.add("encode_erc1155_transfer", [](const Json& args) {
    constexpr std::string_view command = "encode_erc1155_transfer";
    std::string from = bridge::requireString(args, command, "from");
    std::string to = bridge::requireString(args, command, "to");
    return Json(encodeErc1155Transfer(from, to, integerArgument(args, command, "id"),
                                      integerArgument(args, command, "amount")));
  });
  registry.add("decode_erc20_transfer", [](const Json& args) {
    // Data of any other shape gives null and not an error, so a caller can try the decode commands
    // one after another.
    auto call = decodeErc20Transfer(bridge::requireString(args, "decode_erc20_transfer", "data"));
    return call ? toPlain(toJson(*call)) : Json(nullptr);
  });
  registry.add("decode_erc20_transfer_from", [](const Json& args) {
    auto call =
        decodeErc20TransferFrom(bridge::requireString(args, "decode_erc20_transfer_from", "data"));
    return call ? toPlain(toJson(*call)) : Json(nullptr);
  });
  // A transferFrom call is accepted both here and by decode_erc20_transfer_from, with the last
  // word read as a token id here and as an amount there. The caller has to choose by the kind of
  // contract.
  registry.add("decode_erc721_transfer", [](const Json& args) {
    auto call = decodeErc721Transfer(bridge::requireString(args, "decode_erc721_transfer", "data"));
    return call ? toPlain(toJson(*call)) : Json(nullptr);
  });

  // ---- Collectibles ----
  registry.add("detect_nft_standard", [](const Json& args) {
    std::string contract = bridge::requireString(args, "detect_nft_standard", "contract");
    // Null means that the contract was not recognised as either collectible standard.
    return optionalJson(detectNftStandard(contract, chainOptions(args)));
  });
  registry.add("read_nft_collection", [](const Json& args) {
    std::string contract = bridge::requireString(args, "read_nft_collection", "contract");
    return toPlain(toJson(readNftCollection(contract, chainOptions(args))));
  });
  registry.add("read_erc721_owned_token_ids", [](const Json& args) {
    constexpr std::string_view command = "read_erc721_owned_token_ids";
    std::string contract = bridge::requireString(args, command, "contract");
    std::string owner = bridge::requireString(args, command, "owner");
    return Json(readErc721OwnedTokenIds(contract, owner, chainOptions(args),
                                        limitArgument(args, DEFAULT_OWNED_TOKEN_LIMIT)));
  });
  registry.add("filter_owned_token_ids", [](const Json& args) {
    constexpr std::string_view command = "filter_owned_token_ids";
    std::string contract = bridge::requireString(args, command, "contract");
    std::string standard = bridge::requireString(args, command, "standard");
    std::string owner = bridge::requireString(args, command, "owner");
    // The tokenIds list is required here, while read_owned_nfts also works without it.
    return ownedList(filterOwnedTokenIds(
        contract, standard, owner, stringList(args, command, "tokenIds"), chainOptions(args)));
  });
  // The items an owner holds in one collection: for ERC-721 the ids listed
  // on chain (limit, default 50) followed by any given `tokenIds`, for
  // ERC-1155 the given ids; then kept only when really held.
  registry.add("read_owned_nfts", [](const Json& args) {
    constexpr std::string_view command = "read_owned_nfts";
    std::string contract = bridge::requireString(args, command, "contract");
    std::string standard = bridge::requireString(args, command, "standard");
    std::string owner = bridge::requireString(args, command, "owner");
    // Both reads below share these options, so ids are listed and checked on the same chain.
    ChainOptions options = chainOptions(args);
    std::vector<std::string> candidates;
    // ERC-1155 has no function that lists an owner's ids, so only the given ids are candidates
    // there. With none given, the answer is an empty list.
    if (standard != "erc1155") {
      candidates = readErc721OwnedTokenIds(contract, owner, options,
                                           limitArgument(args, DEFAULT_OWNED_TOKEN_LIMIT));
    }
    if (args.is_object() && args.contains("tokenIds") && !args["tokenIds"].is_null()) {
      // An id that was already listed may be added again here; filterOwnedTokenIds drops repeated
      // texts.
      for (auto& id : stringList(args, command, "tokenIds")) candidates.push_back(std::move(id));
    }
    return ownedList(filterOwnedTokenIds(contract, standard, owner, candidates, options));
  });
  registry.add("read_token_uri", [](const Json& args) {
    constexpr std::string_view command = "read_token_uri";
    std::string contract = bridge::requireString(args, command, "contract");
    std::string standard = bridge::requireString(args, command, "standard");
    // A tokenId of the wrong JSON type raises an error, while a contract read that fails gives
    // null.
    return optionalJson(readTokenUri(contract, standard, integerArgument(args, command, "tokenId"),
                                     chainOptions(args)));
  });
  registry.add("resolve_asset_uri", [](const Json& args) {
    std::string uri = bridge::requireString(args, "resolve_asset_uri", "uri");
    auto gateway = optionalString(args, "gateway");
    return optionalJson(resolveAssetUri(uri, gateway ? *gateway : DEFAULT_IPFS_GATEWAY));
  });
  registry.add("read_nft_metadata", [](const Json& args) {
    std::string uri = bridge::requireString(args, "read_nft_metadata", "uri");
    auto metadata = readNftMetadata(uri, metadataOptions(args));
    return metadata ? toPlain(toJson(*metadata)) : Json(nullptr);
  });
  // The picture as an inline data: link, so the page never loads collectible
  // pictures from the network itself.
  registry.add("read_collectible_image", [](const Json& args) {
    std::string uri = bridge::requireString(args, "read_collectible_image", "uri");
    return optionalJson(readCollectibleImage(uri, metadataOptions(args)));
  });

  // ---- Discovery and known assets ----
  registry.add("discover_indexed_assets", [](const Json& args) {
    std::string address = bridge::requireString(args, "discover_indexed_assets", "address");
    auto indexerUrl = optionalString(args, "indexerUrl");
    // A given indexerUrl is used as it stands, and chainId is then not looked at. Only the default
    // depends on the chain.
    std::string base = indexerUrl
                           ? *indexerUrl
                           : defaultTaloxenIndexerUrl(supportedChainId(optionalChainId(args)));
    return toPlain(toJson(discoverIndexedAssets(address, base)));
  });
  // Answers from the fixed tables in token_standards.cpp. A chain without entries there gives two
  // empty lists.
  registry.add("known_assets", [](const Json& args) {
    protocol::ChainId chainId = supportedChainId(optionalChainId(args));
    Json tokens = Json::array();
    for (const auto& token : knownErc20Tokens(chainId)) tokens.push_back(toPlain(toJson(token)));
    Json collections = Json::array();
    for (const auto& collection : knownNftCollections(chainId)) {
      collections.push_back(toPlain(toJson(collection)));
    }
    return Json{{"chainId", chainId}, {"tokens", tokens}, {"collections", collections}};
  });
}

}  // namespace taloxen::chain
