/*
 * Gives the interface two answers that rest on wallet and network rules: the length limits for its
 * forms, and whether a hash-based account may be created on a chain. The limits come straight from
 * constants, while the second command resolves a network, queries its activation state and either
 * returns null or throws.
 */
#include "core/app/page_support_commands.h"

#include "core/chain/hash_ladder_accounts.h"
#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/common/errors.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/hash_ladder_wallet.h"
#include "core/custody/passcode_envelope.h"
#include "core/protocol/encoding.h"
#include "core/wallet/address_book.h"

namespace taloxen::app {

void registerPageSupportCommands(bridge::CommandRegistry& registry) {
  registry.add("page_rules", [](const bridge::Json&) {
    return bridge::Json{{"minPasscodeLength", custody::MIN_PASSCODE_LENGTH},
                        {"accountLabelMaxLength", custody::ACCOUNT_LABEL_MAX_LENGTH},
                        {"contactLabelMaxLength", wallet::CONTACT_LABEL_MAX_LENGTH}};
  });
  // Account creation asks the network first: a hash-based key on a network
  // that cannot deploy it would hold funds nobody can move.
  registry.add("check_hash_ladder_creation", [](const bridge::Json& args) {
    chain::ChainOptions options;
    // A missing or null chain id leaves the options empty, and the resolvers below then settle the
    // network.
    if (auto it = args.find("chainId"); it != args.end() && !it->is_null()) {
      options.chainId = chain::parseChainId(*it);
    }
    // Chain id and RPC URL are resolved from the same options, so the check concerns one network.
    chain::HashLadderActivation activation =
        chain::isHashLadderActive({chain::resolveChainId(options), chain::resolveRpcUrl(options)});
    if (!activation.active) {
      std::string message = custody::HASH_LADDER_NETWORK_REFUSAL;
      // The block is added only when one is known; otherwise the refusal stands alone.
      if (activation.forkBlock) {
        message += " Available from block " +
                   protocol::groupThousands(std::to_string(*activation.forkBlock)) + ".";
      }
      throw common::UserError(message);
    }
    return bridge::Json(nullptr);
  });
}

}  // namespace taloxen::app
