/*
 * Lets the screens send from the active hash-ladder account, rotate its key, finish an interrupted
 * rotation and fetch the matching texts, all through the command registry. Each handler turns its
 * JSON arguments into typed values, calls the wallet operation and shapes the reply; locking and
 * signing happen inside those operations. The handlers keep no state between calls. Malformed
 * optional arguments are refused before the wallet operation starts, so such a refusal comes
 * before anything is signed.
 */
#include "core/custody/hash_ladder_wallet_commands.h"

#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/common/plain_json.h"
#include "core/custody/hash_ladder_wallet.h"

namespace taloxen::custody {

namespace {

using bridge::Json;

// Missing, null and non-object arguments all count as absent. The pointer refers into `args`, so
// it is valid only while `args` lives.
const Json* optionalArgument(const Json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> optionalString(const Json& args, std::string_view command,
                                          const char* name) {
  const Json* value = optionalArgument(args, name);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw bridge::ArgumentError(command, name, "expected a string");
  return value->get<std::string>();
}

bool optionalBool(const Json& args, std::string_view command, const char* name) {
  const Json* value = optionalArgument(args, name);
  if (!value) return false;
  if (!value->is_boolean()) throw bridge::ArgumentError(command, name, "expected true or false");
  return value->get<bool>();
}

// Takes the value itself, not the argument object; `name` serves the error text only. A
// non-negative integer passes even when held as signed, while -1, 2.5 and "7" are refused.
std::optional<std::uint64_t> optionalCount(const Json& value, std::string_view command,
                                           const char* name) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number_unsigned() &&
      !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    throw bridge::ArgumentError(command, name, "expected a whole number");
  }
  return value.get<std::uint64_t>();
}

// The network endpoint: the given chain and RPC URL, else the selected
// chain and its RPC URL.
chain::HashLadderRpc rpcArgument(const Json& args, std::string_view command) {
  chain::ChainOptions options;
  if (const Json* chainId = optionalArgument(args, "chainId")) {
    options.chainId = chain::parseChainId(*chainId);
    // An unreadable chain id is an error instead of falling back to the selected chain, which
    // would sign on a network the caller did not name.
    if (!options.chainId) {
      throw bridge::ArgumentError(command, "chainId", "expected a positive whole number");
    }
  }
  options.rpcUrl = optionalString(args, command, "rpcUrl");
  return chain::HashLadderRpc{chain::resolveChainId(options), chain::resolveRpcUrl(options)};
}

}  // namespace

void registerHashLadderWalletCommands(bridge::CommandRegistry& registry) {
  registry.add("send_from_hash_ladder_account", [](const Json& args) {
    constexpr const char* name = "send_from_hash_ladder_account";
    chain::HashLadderRpc rpc = rpcArgument(args, name);
    HashLadderSendRequest request;
    request.to = bridge::requireString(args, name, "to");
    // Without this argument the request keeps its default of 0 wei. `slot` is never filled here,
    // so the signing slot is the one active when the operation runs.
    if (const Json* value = optionalArgument(args, "valueWei")) {
      request.valueWei =
          protocol::parseQuantityArgument(protocol::quantityInputFromJson(*value), "valueWei");
    }
    request.data = optionalString(args, name, "data");
    return common::toPlain(toJson(sendFromHashLadderAccount(rpc, request)));
  });
  // A confirmed rotation answers the new preview, not the profile: the
  // profile holds the new seed.
  registry.add("rotate_hash_ladder_account", [](const Json& args) {
    // No timeout is passed, so the call can wait up to the default 90 seconds for a receipt before
    // it answers "pending".
    HashLadderRotationOutcome outcome =
        rotateHashLadderAccount(rpcArgument(args, "rotate_hash_ladder_account"));
    Json reply = {{"state", outcome.state}, {"transactionHash", outcome.transactionHash}};
    if (outcome.profile) {
      reply["preview"] = common::toPlain(walletPreviewToJson(buildWalletPreview(*outcome.profile)));
    }
    return reply;
  });
  // False does not mean the rotation failed: it also covers no pending rotation, one still
  // unresolved and a pending seed just forgotten.
  registry.add("resume_hash_ladder_rotation", [](const Json& args) {
    return Json(resumeHashLadderRotation(rpcArgument(args, "resume_hash_ladder_rotation")));
  });
  registry.add("format_signatures_left", [](const Json& args) {
    constexpr const char* name = "format_signatures_left";
    std::optional<chain::HashLadderStatus> status;
    if (const Json* given = optionalArgument(args, "status")) {
      if (!given->is_object()) throw bridge::ArgumentError(name, "status", "expected an object");
      auto left = optionalCount(given->value("signaturesLeft", Json(nullptr)), name,
                                "status.signaturesLeft");
      // Tests presence, not size: 0 gives "0 of 65,536", while a missing count leaves `status`
      // empty and gives the dash.
      if (left) {
        status.emplace();
        status->signaturesLeft = *left;
      }
    }
    return Json(formatSignaturesLeft(status));
  });
  registry.add("hash_ladder_option_detail", [](const Json& args) {
    constexpr const char* name = "hash_ladder_option_detail";
    HashLadderOptionState state;
    // The flags may be set together: `checking` wins over `active`, and `active` over `forkBlock`.
    state.checking = optionalBool(args, name, "checking");
    state.active = optionalBool(args, name, "active");
    if (const Json* forkBlock = optionalArgument(args, "forkBlock")) {
      state.forkBlock = optionalCount(*forkBlock, name, "forkBlock");
    }
    return Json(hashLadderOptionDetail(state));
  });
  registry.add("hash_ladder_texts", [](const Json&) {
    return Json{
        {"HASH_LADDER_MESSAGE_SIGNING_REFUSAL", HASH_LADDER_MESSAGE_SIGNING_REFUSAL},
        {"HASH_LADDER_NO_REPLACEMENT_TEXT", HASH_LADDER_NO_REPLACEMENT_TEXT},
        {"HASH_LADDER_NETWORK_REFUSAL", HASH_LADDER_NETWORK_REFUSAL},
        {"HASH_LADDER_DEPLOY_REFUSAL", HASH_LADDER_DEPLOY_REFUSAL},
        {"HASH_LADDER_DEVICE_KEYS_REFUSAL", HASH_LADDER_DEVICE_KEYS_REFUSAL},
        {"HASH_LADDER_REPLACEMENT_REFUSAL", HASH_LADDER_REPLACEMENT_REFUSAL},
    };
  });
}

}  // namespace taloxen::custody
