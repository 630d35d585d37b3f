/*
 * Backs the send screens: it checks the form, works out quick amounts, and opens, prices, confirms
 * and closes reviews. openReview gathers simulation, fees and warnings, keeps the result in one
 * process-wide store behind a mutex and returns a reviewId; the later commands name the
 * transaction only by that id. confirmReview signs from the kept copy, so after opening the caller
 * chooses only the fee and the acknowledgement. Before sending it rebuilds the review context and
 * refuses if any of it differs. A review moves from open to confirming to confirmed, and back to
 * open when sending throws.
 */
#include "core/wallet/send_commands.h"

#include <atomic>
#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "core/chain/command_args.h"
#include "core/chain/hash_ladder_accounts.h"
#include "core/chain/rpc_client.h"
#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/common/plain_json.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/hash_ladder_wallet.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/wallet/account_snapshot.h"
#include "core/wallet/review_commands.h"
#include "core/wallet/send_flow.h"
#include "core/wallet/snapshot_commands.h"

namespace taloxen::wallet {

namespace {

using common::Json;
using common::UserError;

// Bounds the store, since a screen may go away without calling review_close. Opening one more
// drops the oldest, and confirming that one then reports it as no longer open.
constexpr std::size_t kKeptReviews = 32;
constexpr const char* kInvalidDetails = "Missing or invalid transaction details.";
constexpr const char* kBalanceUnavailable =
    "Balance is unavailable because the RPC read has not completed.";

// Absent and empty arguments look the same to callers; code that must tell them apart calls
// chain::optionalString itself.
std::string textArg(const Json& args, const char* name) {
  return chain::optionalString(args, name).value_or("");
}

// A decimal integer text, or nothing.
std::optional<BigInt> decimalArg(const Json& args, const char* name) {
  // The length cap bounds the work on hostile or broken input. The largest uint256 has 78 digits,
  // so 80 digits still let larger values through, and openReview compares with MAX_UINT256 itself.
  // Signs, spaces and points fail the digit check.
  std::string text = textArg(args, name);
  if (text.empty() || text.size() > 80) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return BigInt(text);
}

// Accepts only whole bytes behind a lower-case "0x". A bare "0x" passes as empty call data, while
// "0xabc" fails because its length of 5 is odd.
bool isEvenHex(const std::string& data) {
  if (data.size() < 2 || data[0] != '0' || data[1] != 'x' || data.size() % 2 != 0) return false;
  for (std::size_t i = 2; i < data.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(data[i]))) return false;
  }
  return true;
}

// Nothing means the native coin is being sent. A token object that is present but malformed throws
// instead, so a bad token can't silently turn into a coin transfer. A missing or unreadable
// balance is allowed and stays empty.
std::optional<SendToken> tokenArg(const Json& args) {
  if (!args.is_object() || !args.contains("token") || !args["token"].is_object()) return {};
  const Json& token = args["token"];
  SendToken out;
  out.address = textArg(token, "address");
  out.symbol = textArg(token, "symbol");
  // The range is checked on the signed 64-bit value before the cast to unsigned; otherwise -1
  // would become a huge number of decimals.
  const Json& decimals = token.value("decimals", Json());
  if (!decimals.is_number_integer() || decimals.get<long long>() < 0 ||
      decimals.get<long long>() > static_cast<long long>(protocol::kMaxAmountDecimals)) {
    throw UserError("decimals must be an integer from 0 to 255");
  }
  out.decimals = static_cast<unsigned>(decimals.get<long long>());
  out.balance = decimalArg(token, "balance");
  if (!protocol::isValidEvmAddress(out.address))
    throw UserError("Expected a valid 0x EVM address.");
  return out;
}

std::shared_ptr<AccountSnapshot> snapshotArg(const Json& args, const char* command) {
  return accountSnapshot(bridge::requireString(args, command, "snapshotId"));
}

// Adapts the arguments to checkSendForm, which does the judging. A missing nativeSymbol leaves the
// default of SendFormInput in place.
Json checkForm(const Json& args) {
  SendFormInput input;
  input.amountText = textArg(args, "amount");
  input.recipientText = textArg(args, "recipient");
  input.token = tokenArg(args);
  input.availableWei = decimalArg(args, "availableWei");
  if (auto symbol = chain::optionalString(args, "nativeSymbol")) input.nativeSymbol = *symbol;
  return common::toPlain(toJson(checkSendForm(input)));
}

// ---- Quick amounts ------------------------------------------------------------------

std::string maxNativeAmount(AccountSnapshot& snapshot, const Json& args) {
  // Balance minus the highest network fee, as text for the amount field. The fee comes from a live
  // lookup, so this call can block on the node and fails when no fee can be had.
  AccountSnapshotState s = snapshot.state();
  SnapshotEndpoints e = snapshot.endpoints();
  std::string recipient = textArg(args, "recipient");
  if (!protocol::isValidEvmAddress(protocol::jsTrim(recipient)))
    throw UserError(
        "Enter a valid recipient before using Max so the wallet can estimate a real fee.");
  if (!s.balanceWei) throw UserError(kBalanceUnavailable);
  BigInt fee;
  try {
    // These accounts take their fee ceiling directly from the node without a simulation, which is
    // why an RPC URL is required here.
    if (s.keyType == custody::KEY_TYPE_HASH_LADDER) {
      if (e.rpcUrl.empty()) throw UserError("Max needs a live gas price.");
      fee = chain::hashLadderMaxFeeWei(chain::HashLadderRpc{e.chainId, e.rpcUrl});
    } else {
      // Simulates sending 1 wei to the real recipient: the amount isn't known yet, but gas can
      // depend on who receives it, for example a contract that runs code on receipt.
      chain::TransferSimulationInput probe{
          s.activeAddress, std::string(protocol::jsTrim(recipient)), BigInt(1), {}};
      auto simulation =
          chain::simulateTaloxenTransfer(probe, chain::ChainOptions{e.chainId, e.rpcUrl});
      if (!simulation.maxFeeWei) throw UserError("Max needs a live gas price and gas estimate.");
      fee = *simulation.maxFeeWei;
    }
  } catch (const std::exception& error) {
    // The errors thrown inside the try pass through here as well and keep their text; only an
    // empty message gets the general wording.
    std::string message = error.what();
    throw UserError(message.empty() ? "Could not calculate Max from live RPC." : message);
  }
  // An exact match is refused too: a balance of 1000 wei with a fee of 1000 leaves 0, which is not
  // an amount to send.
  BigInt remainder = *s.balanceWei - fee;
  if (remainder <= 0) throw UserError("Balance is not enough to cover the network fee.");
  return protocol::formatNativeAmountInput(remainder);
}

// A token's Max is its whole balance because the network fee is paid in the native coin. Only the
// coin's Max goes through the fee lookup and needs a recipient.
Json quickAmount(const Json& args) {
  auto snapshot = snapshotArg(args, "send_quick_amount");
  std::string choice = bridge::requireString(args, "send_quick_amount", "choice");
  std::optional<SendToken> token = tokenArg(args);
  if (choice == "max" && !token) return Json{{"amount", maxNativeAmount(*snapshot, args)}};
  std::optional<BigInt> available = token ? token->balance : snapshot->state().balanceWei;
  if (!available) throw UserError(kBalanceUnavailable);
  BigInt amount = *available;
  if (choice != "max") {
    // Zero marks an unknown choice, so a future percentage has to be added to this chain and to
    // the error text.
    int percent = choice == "10" ? 10 : choice == "25" ? 25 : choice == "50" ? 50 : 0;
    if (percent == 0)
      throw bridge::ArgumentError("send_quick_amount", "choice", "must be 10, 25, 50 or max");
    // Multiplies before dividing, as integer division would turn 50 / 100 into 0. The result
    // rounds down: 25 percent of 10 units is 250 / 100 = 2, so it never exceeds the balance.
    amount = *available * percent / 100;
  }
  return Json{{"amount", token
                             ? protocol::formatTokenUnits(amount, token->decimals, token->decimals)
                             : protocol::formatNativeAmountInput(amount)}};
}

// ---- Reviews --------------------------------------------------------------------------

struct KeptReview {
  // Confirm looks the snapshot up again by this id instead of holding a pointer to it.
  std::string snapshotId;
  ReviewContext context;
  // Starts as true, so a record that openReview has not judged can't be confirmed.
  bool invalid = true;
  std::string target;
  std::string recipient;
  // Zero when the argument was unreadable; `invalid` is what tells that apart from a real zero.
  BigInt valueWei;
  std::string data = "0x";
  std::string amountLabel;
  std::string asset;
  std::optional<std::string> tokenSymbol;
  std::optional<std::string> requestId;
  std::optional<std::string> appLabel;
  std::string action;
  // These two flags come from the simulation and make confirm refuse outright, with no way to
  // acknowledge them.
  bool reverts = false;
  bool insufficient = false;
  // Confirm goes on only when the caller also passes `acknowledged`.
  bool needsAcknowledgement = false;
  bool hashLadder = false;
  // The fee levels as they were when the review opened. review_fee and confirm both pick from this
  // list, so the caps that are signed match the caps that were shown.
  std::vector<chain::FeeOption> feeOptions;
  std::optional<BigInt> gasEstimate;
  std::optional<BigInt> simulationMaxFeeWei;
  std::optional<BigInt> hashLadderMaxFeeWei;
  std::string symbol;
  // "open", "confirming" (a confirm is running) or "confirmed".
  std::string state = "open";
};

// The mutex guards both containers and the state inside each review. `order` holds the ids oldest
// first for eviction, because the map sorts them as text and would put "review-10" before
// "review-2".
struct KeptReviews {
  std::mutex mutex;
  std::map<std::string, KeptReview> byId;
  std::deque<std::string> order;
};

KeptReviews& keptReviews() {
  static KeptReviews reviews;
  return reviews;
}

// Takes the review by value and hands out an id that is not reused while the process runs, so an
// old screen can't reach a newer review by its id.
std::string keepReview(KeptReview review) {
  static std::atomic<std::uint64_t> counter{0};
  std::string id = "review-" + std::to_string(++counter);
  auto& kept = keptReviews();
  std::lock_guard lock(kept.mutex);
  kept.byId.emplace(id, std::move(review));
  kept.order.push_back(id);
  // Evicts by age alone. An id that review_close already removed is still in the queue; erasing it
  // from the map again does nothing.
  while (kept.order.size() > kKeptReviews) {
    kept.byId.erase(kept.order.front());
    kept.order.pop_front();
  }
  return id;
}

// Returns a copy, so callers work without the lock and never hold a reference that a close or an
// eviction could invalidate.
KeptReview keptReview(const std::string& id) {
  auto& kept = keptReviews();
  std::lock_guard lock(kept.mutex);
  auto it = kept.byId.find(id);
  if (it == kept.byId.end())
    throw UserError("This review is no longer open. Go back and review the transaction again.");
  return it->second;
}

// Keeps 6 leading and 4 trailing characters, so a 42-character address becomes 13 characters such
// as "0x1234...cdef". Below 10 characters the two pieces would overlap, so the text stays whole.
std::string shortForDetail(const std::string& address) {
  if (address.size() < 10) return address;
  return address.substr(0, 6) + "..." + address.substr(address.size() - 4);
}

// Wei travels as decimal text because a JSON number read as a double loses exactness above 2^53,
// which is far less than one coin of 10^18 wei.
Json optionalWei(const std::optional<BigInt>& value) {
  return value ? Json(value->str()) : Json(nullptr);
}

// Shared by review_open and review_fee, so the first fee text and the later ones follow the same
// rules. It reads only the kept review and makes no lookup.
Json feeAnswer(const KeptReview& review, const std::string& choice, const std::string& gwei) {
  std::optional<chain::FeeCaps> caps = selectedFeeCaps(choice, gwei, review.feeOptions);
  FeeTextInput fee;
  fee.hashLadder = review.hashLadder;
  fee.hashLadderMaxFeeWei = review.hashLadderMaxFeeWei;
  fee.selected = caps;
  fee.gasEstimate = review.gasEstimate;
  fee.simulationMaxFeeWei = review.simulationMaxFeeWei;
  fee.symbol = review.symbol;
  Json out;
  out["feeText"] = networkFeeText(fee);
  // Only a custom choice can be invalid. A named level that isn't in the list is still valid and
  // shows as "node estimate", matching confirm, which then sends without caps.
  out["customValid"] = choice != "custom" || caps.has_value();
  out["feeCaps"] =
      review.hashLadder ? Json("set by the wallet core (no bump)")
      : caps ? Json("tip " + caps->gasTipCap.str() + " / cap " + caps->gasFeeCap.str() + " wei")
             : Json("node estimate");
  return out;
}

}  // namespace

// Used both when a review opens and when it is confirmed, so the two contexts are read the same
// way. With no active account the id stays empty.
ReviewContext currentReviewContext(const AccountSnapshot& snapshot) {
  ReviewContext context;
  if (auto active = custody::getActiveAccount()) context.accountId = active->id;
  context.slot = custody::getActiveWalletSlot();
  AccountSnapshotState s = snapshot.state();
  SnapshotEndpoints e = snapshot.endpoints();
  context.address = s.activeAddress;
  context.keyType = s.keyType;
  context.chainId = e.chainId;
  context.rpcUrl = e.rpcUrl;
  context.lockGeneration = custody::walletLockGeneration();
  return context;
}

// Compares every field of ReviewContext, so a field added there needs a check here too. The order
// decides the wording: switching to an account with another key type is reported as an account
// change, not as a key change.
std::optional<std::string> reviewContextChange(const ReviewContext& opened,
                                               const ReviewContext& now) {
  // Case is ignored because the same address may be written in checksum or in lower case.
  if (opened.accountId != now.accountId || opened.slot != now.slot ||
      !common::equalsIgnoringAsciiCase(opened.address, now.address)) {
    return "The active account changed while this review was open. Nothing was signed: go back "
           "and review the transaction again.";
  }
  if (opened.chainId != now.chainId) {
    return "The network changed while this review was open. Nothing was signed: go back and "
           "review the transaction again.";
  }
  // Comparing generations instead of a locked flag also catches a wallet that locked and was
  // unlocked again before confirm.
  if (opened.lockGeneration != now.lockGeneration) {
    return "The wallet locked while this review was open. Nothing was signed: unlock and review "
           "the transaction again.";
  }
  if (opened.keyType != now.keyType || opened.rpcUrl != now.rpcUrl) {
    return "The account's key or node changed while this review was open. Nothing was signed: "
           "go back and review the transaction again.";
  }
  return std::nullopt;
}

// Throws little by design: bad details still produce a full answer with `invalid` set, so the
// screen can show what is wrong. Confirm refuses such a review.
Json openReview(const std::shared_ptr<AccountSnapshot>& snapshot, const Json& args) {
  KeptReview kept;
  // Confirm finds the snapshot through this argument, so a direct caller that wants to confirm
  // later must pass the id even though it already holds the snapshot.
  kept.snapshotId = textArg(args, "snapshotId");
  // Taken before the state and the lookups. If the account or network switches while they run, the
  // older context is kept and confirm sees the difference.
  kept.context = currentReviewContext(*snapshot);
  AccountSnapshotState s = snapshot->state();
  SnapshotEndpoints e = snapshot->endpoints();
  kept.symbol = s.nativeCurrencySymbol;
  kept.hashLadder = s.keyType == custody::KEY_TYPE_HASH_LADDER;

  // The transaction as the review reads it: an invalid target is none,
  // malformed call data is "0x", an unreadable value is none.
  std::string target = textArg(args, "target");
  bool hasTarget = protocol::isValidEvmAddress(target);
  if (hasTarget) kept.target = protocol::toChecksumAddress(target);
  std::string data = textArg(args, "data");
  kept.data = isEvenHex(data) ? data : "0x";
  std::optional<BigInt> value = decimalArg(args, "valueWei");
  // A value that does not fit 256 bits counts as unreadable, which also makes the review invalid.
  if (value && *value > MAX_UINT256) value.reset();
  kept.valueWei = value.value_or(BigInt(0));
  // Zero value is fine with call data, as in a token transfer, but with "0x" it would move nothing
  // and is refused.
  kept.invalid = !hasTarget || !value || (*value <= 0 && kept.data == "0x");
  std::string recipientArg = textArg(args, "recipient");
  // Without a usable recipient argument, the recipient is read from the transaction: the holder
  // named in a token transfer's call data, otherwise the target itself.
  kept.recipient = protocol::isValidEvmAddress(recipientArg)
                       ? protocol::toChecksumAddress(recipientArg)
                   : hasTarget ? transferRecipient(kept.target, kept.data)
                               : std::string();

  std::optional<std::string> tokenSymbol = chain::optionalString(args, "tokenSymbol");
  std::optional<BigInt> tokenDecimals = decimalArg(args, "tokenDecimals");
  // Symbol and decimals are needed together; with only one of them the review is labelled as a
  // coin or `asset` transfer.
  bool token = tokenSymbol && tokenDecimals && *tokenDecimals <= protocol::kMaxAmountDecimals;
  if (token) kept.tokenSymbol = tokenSymbol;
  std::string amount = textArg(args, "amount");
  // The caller's amount text wins over tokenUnits, so "2" with symbol TKN reads "2 TKN" whatever
  // the units say. These labels are for display and history; what is signed comes from valueWei
  // and data.
  if (token) {
    std::optional<BigInt> units = decimalArg(args, "tokenUnits");
    std::string shown =
        !amount.empty() ? amount
        : units         ? protocol::formatTokenUnits(*units, static_cast<unsigned>(*tokenDecimals))
                        : std::string("\u2014");
    kept.amountLabel = shown + " " + *tokenSymbol;
  } else if (!amount.empty() && value) {
    kept.amountLabel = amount + " " + chain::optionalString(args, "asset").value_or(kept.symbol);
  } else if (value) {
    kept.amountLabel = protocol::formatBalanceWei(*value) + " " + kept.symbol;
  } else {
    kept.amountLabel = "\u2014 " + kept.symbol;
  }
  kept.asset = token ? *tokenSymbol : chain::optionalString(args, "asset").value_or(kept.symbol);
  kept.requestId = chain::optionalString(args, "requestId");
  auto appName = chain::optionalString(args, "appName");
  auto origin = chain::optionalString(args, "origin");
  // An app label exists only for a request with an id; name or origin without a requestId is
  // ignored here.
  if (kept.requestId) kept.appLabel = appName ? appName : origin;

  // The lookups run side by side; each failure leaves its part open.
  chain::ChainOptions options{e.chainId, e.rpcUrl};
  bool addressKnown = s.accountReady && s.activeAddress != ZERO_ADDRESS;
  std::optional<chain::TransferSimulation> simulation;
  std::optional<std::string> simulationError;
  // The tasks capture locals by reference. That holds because a future from std::async waits for
  // its task when destroyed, and everything captured is declared earlier and so outlives it.
  // Fields the tasks read, such as target, value, data and hashLadder, must not change until the
  // tasks finish.
  auto simulated =
      std::async(std::launch::async, [&]() -> std::optional<chain::TransferSimulation> {
        if (kept.invalid) return std::nullopt;
        return chain::simulateTaloxenTransfer(
            chain::TransferSimulationInput{s.activeAddress, kept.target, kept.valueWei, kept.data},
            options);
      });
  // Needs a known sender as well as valid details. A failure here is dropped further down and only
  // leaves `walletApi` null.
  auto walletApi = std::async(std::launch::async, [&]() -> std::optional<Json> {
    if (kept.invalid || !addressKnown) return std::nullopt;
    return chain::simulateWithWalletApi(
        e.chainId,
        chain::WalletApiSimulationInput{s.activeAddress, kept.target, kept.valueWei, kept.data});
  });
  // This task and the ladder one turn ordinary errors into an empty result themselves, so their
  // get() calls below stand outside any try.
  auto fees = std::async(std::launch::async, [&] {
    try {
      return chain::estimateTaloxenFeeOptions(options);
    } catch (const std::exception&) {
      return std::vector<chain::FeeOption>{};
    }
  });
  auto ladderFee = std::async(std::launch::async, [&]() -> std::optional<BigInt> {
    if (!kept.hashLadder || e.rpcUrl.empty()) return std::nullopt;
    try {
      return chain::hashLadderMaxFeeWei(chain::HashLadderRpc{e.chainId, e.rpcUrl});
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
  // Survives the get() below, because the simulation task returns nothing, without throwing, for
  // an invalid review.
  if (kept.invalid) simulationError = kInvalidDetails;
  try {
    simulation = simulated.get();
  } catch (const std::exception& error) {
    std::string message = error.what();
    simulationError = message.empty() ? "Simulation unavailable" : message;
  }
  std::optional<Json> walletApiAnswer;
  try {
    walletApiAnswer = walletApi.get();
  } catch (const std::exception&) {
    walletApiAnswer.reset();
  }
  kept.feeOptions = fees.get();
  kept.hashLadderMaxFeeWei = ladderFee.get();
  // After a failed simulation the flags stay false and the estimates empty; the failure reaches
  // the review model and the screen as simulationError.
  if (simulation) {
    kept.gasEstimate = simulation->gasEstimate;
    kept.simulationMaxFeeWei = simulation->maxFeeWei;
    kept.reverts = !simulation->willSucceed;
    kept.insufficient = simulation->insufficientFunds;
  }

  // The review model, with the contacts, recent recipients and code lookup.
  Json reviewArgs;
  reviewArgs["target"] = hasTarget ? Json(kept.target) : Json(nullptr);
  reviewArgs["valueWei"] = kept.valueWei.str();
  reviewArgs["data"] = kept.data;
  reviewArgs["nativeSymbol"] = kept.symbol;
  if (simulation) {
    reviewArgs["simulation"] =
        Json{{"willSucceed", simulation->willSucceed},
             {"revertReason", simulation->revertReason ? Json(*simulation->revertReason) : Json()},
             {"maxFeeWei", optionalWei(simulation->maxFeeWei)},
             {"senderBalanceBeforeWei", simulation->senderBalanceBeforeWei.str()}};
  }
  if (simulationError) reviewArgs["simulationError"] = *simulationError;
  reviewArgs["chainId"] = e.chainId;
  if (!e.rpcUrl.empty()) reviewArgs["rpcUrl"] = e.rpcUrl;
  if (!e.indexerUrl.empty()) reviewArgs["indexerUrl"] = e.indexerUrl;
  if (addressKnown) reviewArgs["account"] = s.activeAddress;
  if (token) {
    reviewArgs["token"] = Json{{"symbol", *tokenSymbol},
                               {"decimals", static_cast<unsigned>(*tokenDecimals)},
                               {"address", textArg(args, "tokenAddress")}};
  }
  // Name and origin are whatever the arguments carried, so the review model is told that the app
  // is not verified.
  if (kept.requestId) {
    reviewArgs["requestingApp"] = Json{{"name", kept.appLabel.value_or("")},
                                       {"origin", origin ? Json(*origin) : Json()},
                                       {"verified", false}};
  }
  Json built = buildTransactionReviewAnswer(reviewArgs);
  const Json& review = built["review"];
  kept.action = review.value("action", std::string());
  // A predicted revert is left out because confirm refuses it through `reverts`; ticking a box
  // could not get past it.
  for (const auto& warning : review.value("warnings", Json::array())) {
    if (warning.value("severity", "") == "critical" &&
        warning.value("id", "") != "simulation-reverts")
      kept.needsAcknowledgement = true;
  }

  Json out;
  out["invalid"] = kept.invalid;
  out["target"] = hasTarget ? Json(kept.target) : Json(nullptr);
  out["recipient"] = kept.recipient.empty() ? Json(nullptr) : Json(kept.recipient);
  out["recipientShort"] =
      kept.recipient.empty() ? Json(nullptr) : Json(protocol::formatAddress(kept.recipient));
  out["targetShort"] = hasTarget ? Json(protocol::formatAddress(kept.target)) : Json(nullptr);
  // Null for an unreadable value, where the kept review and the review model carry 0.
  out["valueWei"] = value ? Json(value->str()) : Json(nullptr);
  out["data"] = kept.data;
  out["amountLabel"] = kept.amountLabel;
  out["token"] = token ? Json{{"symbol", *tokenSymbol},
                              {"decimals", static_cast<unsigned>(*tokenDecimals)},
                              {"address", textArg(args, "tokenAddress")}}
                       : Json(nullptr);
  out["review"] = review;
  out["targetHasCode"] = built["targetHasCode"];
  out["simulation"] = simulation ? common::toPlain(chain::toJson(*simulation)) : Json(nullptr);
  out["simulationError"] = simulationError ? Json(*simulationError) : Json(nullptr);
  out["walletApi"] = walletApiAnswer ? *walletApiAnswer : Json(nullptr);
  out["reverts"] = kept.reverts;
  out["insufficient"] = kept.insufficient;
  // Built whether or not funds are short, with a balance of 0 when there was no simulation, so it
  // has meaning only together with `insufficient`.
  out["insufficientDetail"] =
      "Balance " +
      protocol::formatBalanceWei(simulation ? simulation->senderBalanceBeforeWei : BigInt(0)) +
      " " + kept.symbol + " can't cover value + fee.";
  out["needsAcknowledgement"] = kept.needsAcknowledgement;
  out["hashLadder"] = kept.hashLadder;
  out["hashLadderMaxFeeWei"] = optionalWei(kept.hashLadderMaxFeeWei);
  // Only the remaining count is copied over, with 0 when the stored status lacks it. A snapshot
  // without any status passes on an empty optional instead.
  std::optional<chain::HashLadderStatus> ladderStatus;
  if (s.hashLadderStatus) {
    chain::HashLadderStatus status;
    status.signaturesLeft = s.hashLadderStatus->value("signaturesLeft", std::uint64_t{0});
    ladderStatus = status;
  }
  out["signaturesLeft"] = custody::formatSignaturesLeft(ladderStatus);
  out["gasEstimate"] = optionalWei(kept.gasEstimate);
  out["totalOutLabel"] =
      simulation ? protocol::formatBalanceWei(simulation->totalOutWei) + " " + kept.symbol
                 : "\u2014";
  Json feeList = Json::array();
  for (const auto& option : kept.feeOptions) {
    feeList.push_back(Json{{"level", option.level},
                           {"gasTipCap", option.gasTipCap.str()},
                           {"gasFeeCap", option.gasFeeCap.str()},
                           {"subtitle", feeOptionSubtitle(option, kept.gasEstimate)}});
  }
  out["feeOptions"] = kept.feeOptions.empty() ? Json(nullptr) : feeList;
  out["fee"] = feeAnswer(kept, "normal", "");
  out["requestId"] = kept.requestId ? Json(*kept.requestId) : Json(nullptr);
  // Has to stay last: it moves `kept` away, so every field of the answer must be read before it.
  // Until this point no review exists for other commands to find.
  out["reviewId"] = keepReview(std::move(kept));
  return out;
}

// Works in three steps: claim the review under the lock, check that its context still holds, then
// send without the lock. Signing can take long, and other review commands stay usable meanwhile.
Json confirmReview(const Json& args) {
  std::string id = bridge::requireString(args, "review_confirm", "reviewId");
  std::string choice = textArg(args, "fee");
  if (choice.empty()) choice = "normal";
  std::string gwei = textArg(args, "customGwei");
  bool acknowledged = args.is_object() && args.value("acknowledged", false);

  KeptReview review;
  {
    // Claimed in one step: a second Confirm (a double click, Enter) finds the
    // review taken and signs nothing.
    auto& kept = keptReviews();
    std::lock_guard lock(kept.mutex);
    auto it = kept.byId.find(id);
    if (it == kept.byId.end())
      throw UserError("This review is no longer open. Go back and review the transaction again.");
    if (it->second.state == "confirmed")
      throw UserError("This transaction was already sent. Nothing more was signed.");
    if (it->second.state == "confirming")
      throw UserError("This transaction is already being signed. Nothing more was signed.");
    // Copied out so that signing uses these values even if the stored entry is closed or evicted
    // meanwhile.
    review = it->second;
    // Each refusal here comes before the state changes, so the review stays open and can be
    // confirmed again, for example once the box is ticked.
    if (review.invalid) throw UserError(kInvalidDetails);
    if (review.reverts)
      throw UserError("The simulation says this transaction would revert. Nothing was signed.");
    if (review.insufficient)
      throw UserError("The balance can't cover value + fee. Nothing was signed.");
    if (review.needsAcknowledgement && !acknowledged)
      throw UserError(
          "Tick \"I checked the recipient and accept the risk\" before confirming. Nothing was "
          "signed.");
    // Must be set under the same lock as the checks above; with a gap between them two calls could
    // both see "open" and both sign.
    it->second.state = "confirming";
  }
  // Searches by id again because review_close or an eviction may have removed the entry while the
  // lock was free. Then there is no state left to set.
  auto release = [&](const char* state) {
    auto& kept = keptReviews();
    std::lock_guard lock(kept.mutex);
    if (auto it = kept.byId.find(id); it != kept.byId.end()) it->second.state = state;
  };
  try {
    std::shared_ptr<AccountSnapshot> snapshot = accountSnapshot(review.snapshotId);
    // Stands inside the try, so a refusal puts the review back to "open", and before the request
    // is built, so nothing is signed for a changed account or network.
    if (auto change = reviewContextChange(review.context, currentReviewContext(*snapshot)))
      throw UserError(*change);

    TransferRequest request;
    request.target = review.target;
    request.valueWei = review.valueWei.str();
    request.data = review.data;
    // The wallet core sets the fee for hash ladder accounts, so the fee choice is ignored for
    // them, even an invalid custom one.
    if (!review.hashLadder) {
      request.fee = selectedFeeCaps(choice, gwei, review.feeOptions);
      // Only a custom choice insists on caps. A named level without a match, as when the fee
      // lookup failed, leaves the request without caps.
      if (choice == "custom" && !request.fee)
        throw UserError("Enter a valid max fee per gas in gwei. Nothing was signed.");
    }
    bool callData = review.data != "0x";
    // The first match wins: token, then app request, then call data. A token transfer asked for by
    // an app is therefore titled "Sent 2 TKN", while an app's other calls read like "Shop: " plus
    // the action.
    request.title = review.tokenSymbol ? "Sent " + review.amountLabel
                    : review.requestId ? review.appLabel.value_or("App") + ": " + review.action
                    : callData         ? review.action
                                       : "Sent " + review.amountLabel;
    if (!review.recipient.empty()) request.detail = "To " + shortForDetail(review.recipient);
    request.asset = review.asset;
    request.amountLabel = review.amountLabel;
    request.recipient = review.recipient;
    // Names the slot the review was opened for, which the context check has just matched with the
    // active one.
    request.slot = review.context.slot;
    Json receipt = common::toPlain(snapshot->sendPQTransfer(request));
    release("confirmed");
    return receipt;
  } catch (...) {
    // Nothing was sent: the user may try again from the same screen.
    release("open");
    throw;
  }
}

void registerSendCommands(bridge::CommandRegistry& registry) {
  registry.add("check_send_form", checkForm);
  registry.add("send_quick_amount", quickAmount);
  // Text without a recipient reaches the caller as the error that extractRecipient throws, not as
  // an empty address.
  registry.add("extract_recipient", [](const Json& args) {
    return Json{
        {"address", extractRecipient(bridge::requireString(args, "extract_recipient", "text"))}};
  });
  registry.add("simulate_with_wallet_api", [](const Json& args) {
    std::optional<ChainId> chainId = chain::optionalChainId(args);
    if (!chainId) throw bridge::ArgumentError("simulate_with_wallet_api", "chainId", "is required");
    chain::WalletApiSimulationInput input;
    input.from = protocol::normalizeEvmAddress(textArg(args, "from"));
    input.to = protocol::normalizeEvmAddress(textArg(args, "to"));
    input.valueWei = decimalArg(args, "valueWei");
    // Call data that isn't whole hex bytes is left out of the input, where openReview would
    // replace it with "0x".
    if (std::string data = textArg(args, "data"); isEvenHex(data)) input.data = data;
    auto answer = chain::simulateWithWalletApi(*chainId, input);
    return answer ? *answer : Json(nullptr);
  });
  registry.add("read_address_code", [](const Json& args) {
    std::string address = protocol::normalizeEvmAddress(textArg(args, "address"));
    std::string code = chain::readAccountDeployment(address, chain::chainOptions(args)).code;
    // Both an empty answer and "0x" mean that no code is deployed at the address.
    return Json{{"code", code}, {"contract", !code.empty() && code != "0x"}};
  });
  registry.add("review_open",
               [](const Json& args) { return openReview(snapshotArg(args, "review_open"), args); });
  // Only prices a choice and stores nothing, so review_confirm has to be given the same `fee` and
  // `customGwei` again.
  registry.add("review_fee", [](const Json& args) {
    KeptReview review = keptReview(bridge::requireString(args, "review_fee", "reviewId"));
    std::string choice = textArg(args, "fee");
    return feeAnswer(review, choice.empty() ? "normal" : choice, textArg(args, "customGwei"));
  });
  registry.add("review_confirm", confirmReview);
  // Closing an unknown, evicted or already closed review succeeds as well, so a screen may call
  // this without checking first.
  registry.add("review_close", [](const Json& args) {
    std::string id = bridge::requireString(args, "review_close", "reviewId");
    auto& kept = keptReviews();
    std::lock_guard lock(kept.mutex);
    kept.byId.erase(id);
    return Json(nullptr);
  });
}

}  // namespace taloxen::wallet
