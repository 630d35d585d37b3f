/*
 * Lets the interface read chain and service data through named commands. Handlers check their
 * arguments, turn the optional ones into call options, make the call on the current thread and
 * shape the result as JSON. Nothing is kept between calls here, and no queue is named, so calls
 * may overlap. The native balance and fee amounts leave as decimal text, since a JSON number read
 * as a double would lose digits.
 */
#include "core/chain/chain_service_commands.h"

#include "core/chain/command_args.h"
#include "core/chain/hash_ladder_accounts.h"
#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"

namespace taloxen::chain {

namespace {

using bridge::Json;

protocol::BigInt quantityArgument(const Json& args, const char* name) {
  // A missing argument, or arguments that are no object, become a default QuantityInput, so
  // parseQuantityArgument decides what that means.
  auto it = args.is_object() ? args.find(name) : args.end();
  return protocol::parseQuantityArgument(
      it == args.end() ? protocol::QuantityInput{} : protocol::quantityInputFromJson(*it), name);
}

}  // namespace

void registerChainServiceCommands(bridge::CommandRegistry& registry) {
  registry.add("read_account_snapshot", [](const Json& args) {
    std::string address = bridge::requireString(args, "read_account_snapshot", "address");
    return toPlain(toJson(readAccountSnapshot(address, chainOptions(args))));
  });
  registry.add("read_native_balance", [](const Json& args) {
    std::string address = bridge::requireString(args, "read_native_balance", "address");
    return Json(readNativeBalance(address, chainOptions(args)).str());
  });
  registry.add("estimate_fee_options", [](const Json& args) {
    protocol::BigInt gasLimit = DEFAULT_PQ_GAS_LIMIT;
    // Null is treated like a missing gasLimit and keeps the default; without this test it would go
    // to the quantity parser.
    if (args.is_object() && args.contains("gasLimit") && !args["gasLimit"].is_null()) {
      gasLimit = quantityArgument(args, "gasLimit");
    }
    Json list = Json::array();
    for (const auto& option : estimateTaloxenFeeOptions(chainOptions(args), gasLimit)) {
      list.push_back({{"level", option.level},
                      {"gasTipCap", option.gasTipCap.str()},
                      {"gasFeeCap", option.gasFeeCap.str()},
                      {"maxCostWei", option.maxCostWei.str()}});
    }
    return list;
  });
  registry.add("simulate_transfer", [](const Json& args) {
    TransferSimulationInput input;
    input.from = bridge::requireString(args, "simulate_transfer", "from");
    input.to = bridge::requireString(args, "simulate_transfer", "to");
    // Parsed even when absent, unlike gasLimit above: there is no default amount to fall back on
    // here.
    input.valueWei = quantityArgument(args, "valueWei");
    input.data = optionalString(args, "data");
    return toPlain(toJson(simulateTaloxenTransfer(input, chainOptions(args))));
  });
  registry.add("read_transaction_status", [](const Json& args) {
    std::string hash = bridge::requireString(args, "read_transaction_status", "hash");
    return toPlain(toJson(readTaloxenTransactionStatus(hash, chainOptions(args))));
  });
  registry.add("read_account_activity", [](const Json& args) {
    std::string address = bridge::requireString(args, "read_account_activity", "address");
    IndexerOptions options{optionalChainId(args), optionalString(args, "indexerUrl")};
    return toPlain(toJson(readTaloxenAccountActivity(address, options)));
  });
  registry.add("fetch_wallet_api_prices", [](const Json& args) {
    auto prices = fetchWalletApiPrices(supportedChainId(optionalChainId(args)));
    // Having no prices is an ordinary answer, given as null, so the caller must test for it.
    return prices ? *prices : Json(nullptr);
  });
  registry.add("is_hash_ladder_active", [](const Json& args) {
    ChainOptions options = chainOptions(args);
    HashLadderActivation activation =
        isHashLadderActive({resolveChainId(options), resolveRpcUrl(options)});
    Json json = {{"active", activation.active}};
    // The key is left out when no fork block is known, so readers must check that it is there.
    if (activation.forkBlock) json["forkBlock"] = *activation.forkBlock;
    return json;
  });
}

}  // namespace taloxen::chain
