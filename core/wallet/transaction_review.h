#pragma once
// The review shown before the wallet signs a transaction: a one-line action,
// the balance changes, the simulation verdict and the warnings. Building it is
// a pure function of its inputs; whoever shows it gathers the facts (code
// lookup, contacts, recent recipients) first.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/protocol/encoding.h"

namespace taloxen::wallet {

using protocol::BigInt;

inline constexpr const char* ERC20_TRANSFER_SELECTOR = "0xa9059cbb";
inline constexpr const char* ERC20_APPROVE_SELECTOR = "0x095ea7b3";
// 2^256 - 1, the amount wallets and dapps use for "no limit".
inline const BigInt UNLIMITED_APPROVAL_WEI = (BigInt(1) << 256) - 1;
inline constexpr const char* TRANSACTION_REVIEW_DISCLAIMER =
    "Simulation is not a guarantee: the chain state when the transaction is included can differ "
    "from the preview.";

struct SystemAddress {
  const char* address;
  const char* label;
};
// The network's system contracts and precompiles; they hold no user funds.
inline constexpr std::array<SystemAddress, 7> TALOXEN_SYSTEM_ADDRESSES = {{
    {"0x0000000000000000000000000000000000005400", "ML-DSA-65 precompile"},
    {"0x0000000000000000000000000000000000005401", "TALOXEN_TX_CONTEXT precompile"},
    {"0x0000000000000000000000000000000000000201", "SecurityModeRegistry"},
    {"0x0000000000000000000000000000000000000202", "AccountReadinessRegistry"},
    {"0x0000000000000000000000000000000000000203", "TaloxenAccountFactory"},
    {"0x0000000000000000000000000000000000000204", "AccountControlRegistry"},
    {"0x0000000000000000000000000000000000000205", "TaloxenMigrationReserve"},
}};

// The facts of a node simulation the review reads.
struct ReviewSimulation {
  bool willSucceed = true;
  std::optional<std::string> revertReason;
  std::optional<BigInt> maxFeeWei;
  std::optional<BigInt> senderBalanceBeforeWei;
};

struct ReviewContact {
  std::string label;
  std::string address;
};

struct ReviewToken {
  std::string symbol;
  unsigned decimals = 18;
};

struct RequestingApp {
  std::string name;
  std::optional<std::string> origin;
  bool verified = false;
};

struct TransactionReviewInput {
  std::optional<std::string> target;
  BigInt valueWei;
  std::optional<std::string> data;
  std::string nativeSymbol;
  std::optional<ReviewSimulation> simulation;
  std::optional<std::string> simulationError;
  std::optional<bool> targetHasCode;
  std::vector<std::string> knownAddresses;
  std::optional<std::string> senderAddress;
  std::vector<ReviewContact> contacts;
  std::vector<std::string> recentRecipients;
  std::optional<ReviewToken> token;
  std::optional<RequestingApp> requestingApp;
};

struct DecodedCall {
  std::string name;
  std::string summary;
  bool known = false;
};

struct BalanceChange {
  std::string asset;
  std::string kind;  // "value", "token", "nft", "fee"
  BigInt deltaWei;   // always negative: what leaves the account
  std::optional<unsigned> decimals;
  std::string label;
};

struct ReviewApproval {
  std::string spender;
  BigInt amountWei;
  bool unlimited = false;
};

struct ReviewWarning {
  std::string id;
  std::string severity;  // "critical", "warning", "review"
  std::string title;
  std::string detail;
};

struct SimulationVerdict {
  std::string state;  // "ok", "reverts", "unavailable", "skipped"
  std::string label;
  std::optional<std::string> detail;
};

struct TransactionReview {
  std::string action;
  std::optional<DecodedCall> call;
  std::vector<BalanceChange> balanceChanges;
  std::optional<ReviewApproval> approval;
  bool contractCall = false;
  bool unknownContract = false;
  std::string requestingApp;
  SimulationVerdict simulation;
  std::vector<ReviewWarning> warnings;
  std::string disclaimer;
};

struct RecipientRiskInput {
  std::string recipient;
  std::optional<std::string> sender;
  std::vector<ReviewContact> contacts;
  std::vector<std::string> recentRecipients;
  std::optional<bool> hasCode;
  std::optional<BigInt> valueWei;
  std::optional<std::string> data;
};

// Fails with "Expected a valid 0x EVM address." for an invalid target.
TransactionReview buildTransactionReview(const TransactionReviewInput& input);
std::vector<ReviewWarning> assessRecipientRisk(const RecipientRiskInput& input);
std::optional<DecodedCall> decodeKnownCall(std::string_view data);
// The holder an ERC-20 transfer or a collectible transfer in `data` names
// (checksum form), read from the call's exact shape; nothing otherwise.
std::optional<std::string> decodedTransferRecipient(std::string_view data);

common::OrderedJson toJson(const ReviewWarning& warning);
common::OrderedJson toJson(const TransactionReview& review);
// The input as the interface sends it: amounts as decimal text, "0x"
// quantities or safe integers; absent or null members stay absent.
TransactionReviewInput transactionReviewInputFromJson(const common::Json& json);

}  // namespace taloxen::wallet
