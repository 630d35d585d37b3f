/*
 * Exposes the tracked tokens and collections to the bridge. Each handler checks its arguments,
 * chain id first, calls the matching function of the tracked assets and turns the result into
 * plain JSON; commands that only change something answer null. Nothing is kept between calls, so a
 * caller repeats the chain and any endpoint URLs each time. Errors from the called functions pass
 * through the handlers uncaught.
 */
#include "core/wallet/tracked_asset_commands.h"

#include "core/chain/network_registry.h"
#include "core/common/plain_json.h"
#include "core/wallet/tracked_assets.h"

namespace taloxen::wallet {

namespace {

using bridge::Json;
using common::OrderedJson;

using common::toPlain;

// The element type selects the toJson overload, so a new kind of entry needs one of its own. The
// list starts as an array so that no entries yields [] and not null.
template <typename T>
Json plainList(const std::vector<T>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) list.push_back(toPlain(toJson(entry)));
  return list;
}

// A missing argument is left to requireArgument, while one that is present but unreadable is
// rejected below. The command text ends up in the error, so it must match the name the handler is
// registered under.
ChainId requireChainId(const Json& args, std::string_view command) {
  const Json& value = bridge::requireArgument(args, command, "chainId");
  auto chainId = chain::parseChainId(value);
  if (!chainId) throw bridge::ArgumentError(command, "chainId", "must be a chain id");
  return *chainId;
}

// Absent, empty and non-string values are treated alike: an rpcUrl of "" or 5 is ignored without
// an error. Use it only where falling back quietly is acceptable.
std::optional<std::string> optionalText(const Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Takes the chain id already checked by the handler, so both parts of a call refer to the same
// chain. The indexer URL is not part of these options and is passed separately by the commands
// that use it.
chain::ChainOptions endpoints(const Json& args, ChainId chainId) {
  return chain::ChainOptions{chainId, optionalText(args, "rpcUrl")};
}

}  // namespace

void registerTrackedAssetCommands(bridge::CommandRegistry& registry) {
  // ---- Tokens
  registry.add("list_tracked_tokens", [](const Json& args) {
    return plainList(listTrackedTokens(requireChainId(args, "list_tracked_tokens")));
  });
  registry.add("add_custom_token", [](const Json& args) {
    ChainId chainId = requireChainId(args, "add_custom_token");
    std::string address = bridge::requireString(args, "add_custom_token", "address");
    return toPlain(toJson(addCustomToken(chainId, address, endpoints(args, chainId))));
  });
  registry.add("discover_tokens", [](const Json& args) {
    ChainId chainId = requireChainId(args, "discover_tokens");
    std::string account = bridge::requireString(args, "discover_tokens", "account");
    // The indexer URL may be empty here, unlike the account, which is required.
    return plainList(discoverTokens(chainId, account, optionalText(args, "indexerUrl"),
                                    endpoints(args, chainId)));
  });
  registry.add("remove_tracked_token", [](const Json& args) {
    ChainId chainId = requireChainId(args, "remove_tracked_token");
    removeTrackedToken(chainId, bridge::requireString(args, "remove_tracked_token", "address"));
    return Json(nullptr);
  });
  registry.add("set_token_hidden", [](const Json& args) {
    ChainId chainId = requireChainId(args, "set_token_hidden");
    std::string address = bridge::requireString(args, "set_token_hidden", "address");
    // The wanted state is given outright instead of being toggled, so the caller has to send
    // "hidden" each time.
    setTokenHidden(chainId, address, bridge::requireBool(args, "set_token_hidden", "hidden"));
    return Json(nullptr);
  });
  // The data of the token balance list: {status, tokens, visible, error}.
  registry.add("load_token_balances", [](const Json& args) {
    // Only the chain id is required. A missing account address is passed on as an empty optional
    // and not rejected here, in contrast to discover_tokens.
    TokenBalancesRequest request;
    request.chainId = requireChainId(args, "load_token_balances");
    request.rpcUrl = optionalText(args, "rpcUrl");
    request.indexerUrl = optionalText(args, "indexerUrl");
    request.address = optionalText(args, "address");
    // Absent or null leaves the request's own default in place. Any other value goes through
    // requireBool, so it is not quietly skipped the way a mistyped URL is.
    if (args.contains("enabled") && !args["enabled"].is_null()) {
      request.enabled = bridge::requireBool(args, "load_token_balances", "enabled");
    }
    return toPlain(toJson(loadTokenBalances(request)));
  });

  // ---- Collections
  registry.add("list_tracked_collections", [](const Json& args) {
    return plainList(listTrackedCollections(requireChainId(args, "list_tracked_collections")));
  });
  registry.add("add_collection", [](const Json& args) {
    ChainId chainId = requireChainId(args, "add_collection");
    std::string address = bridge::requireString(args, "add_collection", "address");
    return toPlain(toJson(addCollection(chainId, address, endpoints(args, chainId))));
  });
  registry.add("discover_collections", [](const Json& args) {
    ChainId chainId = requireChainId(args, "discover_collections");
    std::string owner = bridge::requireString(args, "discover_collections", "owner");
    return plainList(discoverCollections(chainId, owner, optionalText(args, "indexerUrl"),
                                         endpoints(args, chainId)));
  });
  registry.add("remove_collection", [](const Json& args) {
    ChainId chainId = requireChainId(args, "remove_collection");
    // The chain id goes along with the address because the same address can hold different
    // contracts on different chains.
    removeCollection(chainId, bridge::requireString(args, "remove_collection", "address"));
    return Json(nullptr);
  });
  // The gallery: {collections, items}.
  registry.add("load_collectibles", [](const Json& args) {
    ChainId chainId = requireChainId(args, "load_collectibles");
    std::string owner = bridge::requireString(args, "load_collectibles", "owner");
    // Both lists come from this single load, so the items belong to the same reading as the
    // collections beside them.
    CollectiblesState state = loadCollectibles(chainId, owner, optionalText(args, "indexerUrl"),
                                               endpoints(args, chainId));
    return Json{{"collections", plainList(state.collections)}, {"items", plainList(state.items)}};
  });
  // One item: {collection, tokenUri, metadata}, each null when unreadable.
  registry.add("read_collectible_detail", [](const Json& args) {
    ChainId chainId = requireChainId(args, "read_collectible_detail");
    std::string collection = bridge::requireString(args, "read_collectible_detail", "collection");
    // Taken as text because a token id can be as large as 2^256 - 1, far beyond what a JSON number
    // keeps exactly in common readers.
    std::string tokenId = bridge::requireString(args, "read_collectible_detail", "tokenId");
    // A missing, empty or non-string standard is read as "erc721", so callers must name the
    // standard for other collectibles.
    std::string standard = optionalText(args, "standard").value_or("erc721");
    CollectibleDetail detail =
        readCollectibleDetail(chainId, collection, tokenId, standard, endpoints(args, chainId));
    // The three parts are tested separately, so one that could not be read becomes null without
    // hiding the others. The keys are present in either case.
    return Json{
        {"collection", detail.collection ? toPlain(toJson(*detail.collection)) : Json(nullptr)},
        {"tokenUri", detail.tokenUri ? Json(*detail.tokenUri) : Json(nullptr)},
        {"metadata", detail.metadata ? toPlain(chain::toJson(*detail.metadata)) : Json(nullptr)}};
  });
}

}  // namespace taloxen::wallet
