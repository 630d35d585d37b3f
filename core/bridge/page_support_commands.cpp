/*
 * Answers two questions the interface asks of the core: which length limits apply to its text
 * fields, and whether a hash-ladder account may be created on the chosen network, where a refusal
 * travels as an exception.
 */
#include "core/bridge/page_support_commands.h"

#include "core/chain/encoding.h"
#include "core/chain/hash_ladder_accounts.h"
#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/common/errors.h"
#include "core/custody/hash_ladder_wallet.h"
#include "core/custody/passcode_envelope.h"
#include "core/wallet/address_book.h"

namespace taloxen::bridge {

void registerPageSupportCommands(CommandRegistry& registry) {
  registry.add("page_rules", [](const Json&) {
    return Json{{"minPasscodeLength", custody::MIN_PASSCODE_LENGTH},
                {"accountLabelMaxLength", ACCOUNT_LABEL_MAX_LENGTH},
                {"contactLabelMaxLength", wallet::CONTACT_LABEL_MAX_LENGTH}};
  });
  // Account creation asks the network first: a hash-based key on a network
  // that cannot deploy it would hold funds nobody can move.
  registry.add("check_hash_ladder_creation", [](const Json& args) {
    chain::ChainOptions options;
    // A missing or null chainId leaves the option unset, so resolveChainId picks the network.
    if (auto it = args.find("chainId"); it != args.end() && !it->is_null()) {
      options.chainId = chain::parseChainId(*it);
    }
    chain::HashLadderActivation activation =
        chain::isHashLadderActive({chain::resolveChainId(options), chain::resolveRpcUrl(options)});
    if (!activation.active) {
      std::string message = custody::HASH_LADDER_NETWORK_REFUSAL;
      // The fork block is optional: the refusal names it only when the check found one.
      if (activation.forkBlock) {
        message += " Available from block " +
                   chain::groupThousands(std::to_string(*activation.forkBlock)) + ".";
      }
      throw common::UserError(message);
    }
    // Reaching this line is the approval; null carries no further data.
    return Json(nullptr);
  });
}

}  // namespace taloxen::bridge
