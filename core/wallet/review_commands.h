#pragma once
#include "core/bridge/command_registry.h"

namespace taloxen::wallet {

// build_transaction_review: gathers what the review needs beyond the
// transaction (the target's code, the contacts, the recent recipients) and
// answers the review.
void registerReviewCommands(bridge::CommandRegistry& registry);
// The command's answer ({review, targetHasCode}) for its arguments.
common::Json buildTransactionReviewAnswer(const common::Json& args);

}  // namespace taloxen::wallet
