#pragma once
// The send flow's commands:
//   check_send_form      the send form read by the core (amount, recipient,
//                        cards, the prepared transfer)
//   send_quick_amount    10 / 25 / 50 % and "Max" (the coin's Max leaves the fee)
//   extract_recipient    the recipient in pasted or decoded QR text
//   simulate_with_wallet_api, read_address_code
//   review_open          gathers everything the review screen shows and keeps
//                        the review with the account, network, key and lock
//                        state it was built for
//   review_fee           the fee text for a fee choice
//   review_confirm       signs and submits the kept review once
//   review_close
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/bridge/command_registry.h"
#include "core/common/json.h"

namespace taloxen::wallet {

class AccountSnapshot;

void registerSendCommands(bridge::CommandRegistry& registry);

// What a review was built for. Confirm refuses when any of it changed.
struct ReviewContext {
  std::string accountId;  // the registry's active entry
  std::string slot;
  std::string address;
  std::string keyType;
  std::uint64_t chainId = 0;
  std::string rpcUrl;  // where the nonce is read
  std::uint64_t lockGeneration = 0;
};
ReviewContext currentReviewContext(const AccountSnapshot& snapshot);
// The refusal text for a change between `opened` and `now`, if any.
std::optional<std::string> reviewContextChange(const ReviewContext& opened,
                                               const ReviewContext& now);

// The operations behind the review commands, for tests and benchmarks that
// hold a snapshot of their own.
common::Json openReview(const std::shared_ptr<AccountSnapshot>& snapshot, const common::Json& args);
common::Json confirmReview(const common::Json& args);

}  // namespace taloxen::wallet
