#include "core/bridge/page_support_commands.h"

#include "core/chain/encoding.h"
#include "core/chain/hash_ladder_accounts.h"
#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/common/errors.h"
#include "core/custody/passcode_envelope.h"

namespace taloxen::bridge {

namespace {

std::optional<std::uint64_t> optionalForkBlock(const Json& args) {
  auto it = args.find("forkBlock");
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (!text.empty() && text.size() <= 19 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
      return std::stoull(text);
    }
  }
  throw ArgumentError("hash_ladder_option_detail", "forkBlock", "expected a block number");
}

bool optionalFlag(const Json& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string hashLadderOptionDetail(bool checking, bool active,
                                   std::optional<std::uint64_t> forkBlock) {
  if (checking) return "Checking whether this network accepts hash-based accounts…";
  if (active) {
    return "Security rests on keccak256 alone. Signs transactions only, 65,536 per key, then you "
           "rotate. One device per key.";
  }
  if (forkBlock) {
    return "Available on this network from block " +
           chain::groupThousands(std::to_string(*forkBlock)) + ".";
  }
  return "Not available on this network yet: it needs the hash-ladder network upgrade.";
}

void registerPageSupportCommands(CommandRegistry& registry) {
  registry.add("page_rules", [](const Json&) {
    return Json{{"minPasscodeLength", custody::MIN_PASSCODE_LENGTH},
                {"accountLabelMaxLength", ACCOUNT_LABEL_MAX_LENGTH}};
  });
  registry.add("hash_ladder_option_detail", [](const Json& args) {
    return Json(hashLadderOptionDetail(optionalFlag(args, "checking"), optionalFlag(args, "active"),
                                       optionalForkBlock(args)));
  });
  // Account creation asks the network first: a hash-based key on a network
  // that cannot deploy it would hold funds nobody can move.
  registry.add("check_hash_ladder_creation", [](const Json& args) {
    chain::ChainOptions options;
    if (auto it = args.find("chainId"); it != args.end() && !it->is_null()) {
      options.chainId = chain::parseChainId(*it);
    }
    chain::HashLadderActivation activation =
        chain::isHashLadderActive({chain::resolveChainId(options), chain::resolveRpcUrl(options)});
    if (!activation.active) {
      std::string message = HASH_LADDER_NETWORK_REFUSAL;
      if (activation.forkBlock) {
        message += " Available from block " +
                   chain::groupThousands(std::to_string(*activation.forkBlock)) + ".";
      }
      throw common::UserError(message);
    }
    return Json(nullptr);
  });
}

}  // namespace taloxen::bridge
