#pragma once
// The send flow's rules: reading the send form (amount, recipient, the
// prepared transfer), reading a pasted or scanned recipient, the fee a user
// picked on the review screen and the texts that show it. Pure functions; the
// commands in send_commands.h gather the facts and answer the screens.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain/rpc_client.h"
#include "core/common/json.h"
#include "core/protocol/encoding.h"
#include "core/wallet/transaction_review.h"

namespace taloxen::wallet {

using protocol::BigInt;

// 2^256 - 1: nothing larger fits a transaction's value or a token amount.
inline const BigInt& MAX_UINT256 = UNLIMITED_APPROVAL_WEI;
inline constexpr const char* RECIPIENT_NOT_FOUND = "Enter or paste a valid 0x address.";

struct SendToken {
  std::string address;
  std::string symbol;
  unsigned decimals = 18;
  std::optional<BigInt> balance;
};

struct SendFormInput {
  std::string amountText;
  std::string recipientText;
  std::optional<SendToken> token;      // the native coin without one
  std::optional<BigInt> availableWei;  // the native balance (the token's comes with it)
  unsigned nativeDecimals = 18;
  std::string nativeSymbol = "TLX";
};

struct PreparedTransfer {
  std::string target;
  BigInt valueWei;
  std::string data;
  std::string recipient;  // checksum form
};

struct SendFormCard {
  std::string severity;
  std::string title;
  std::string detail;
};

struct SendFormResult {
  std::optional<BigInt> amount;  // base units; set only for a positive amount
  bool amountInvalid = false;
  bool insufficient = false;
  std::optional<std::string> recipient;  // checksum form of a valid recipient
  bool recipientInvalid = false;
  std::optional<PreparedTransfer> prepared;
  std::vector<SendFormCard> cards;  // "Invalid amount", "Insufficient funds", "Invalid recipient"
};

// Reads the form: a native amount with at most 18 decimals (a comma only as a
// thousands separator), a token amount with at most the token's decimals, both
// positive and at most 2^256 - 1; a recipient in "0x" + 40 hex digits whose
// mixed case matches its checksum. The prepared transfer exists once both are
// valid: the coin goes to the recipient, a token's `transfer` goes to its
// contract.
SendFormResult checkSendForm(const SendFormInput& input);
common::OrderedJson toJson(const SendFormResult& result);

// The recipient in pasted or decoded text: the whole trimmed text when it is
// an address; an EIP-681 "ethereum:" link (its `address` parameter for a
// token `transfer`, else its target); else the one "0x" + 40 hex digits that
// stands alone (not part of a longer run of letters or digits, so a
// transaction hash or key never yields an address). Mixed case must match
// the checksum. Fails with RECIPIENT_NOT_FOUND.
std::string extractRecipient(std::string_view text);

// Who receives a transfer: the holder named in an ERC-20 transfer or a
// collectible transfer's call data, else the target itself.
std::string transferRecipient(std::string_view target, std::string_view data);

// "slow" | "normal" | "fast" take that option's caps (none without options);
// "custom" parses the gwei text at 9 decimals, both caps set to a positive
// result, else none.
std::optional<chain::FeeCaps> selectedFeeCaps(std::string_view choice, std::string_view customGwei,
                                              const std::vector<chain::FeeOption>& options);

struct FeeTextInput {
  bool hashLadder = false;
  std::optional<BigInt> hashLadderMaxFeeWei;
  std::optional<chain::FeeCaps> selected;
  std::optional<BigInt> gasEstimate;
  std::optional<BigInt> simulationMaxFeeWei;
  std::string symbol;
};
// "≤ {max fee} {symbol}" (hash-ladder, or a selected fee with a gas estimate),
// "~{max fee} {symbol}" from the simulation, else "{symbol} gas".
std::string networkFeeText(const FeeTextInput& input);
// A fee button's subtitle: fee cap × gas estimate (× 1 without one), six decimals.
std::string feeOptionSubtitle(const chain::FeeOption& option,
                              const std::optional<BigInt>& gasEstimate);

}  // namespace taloxen::wallet
