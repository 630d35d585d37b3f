// The snapshot's actions: faucet, deployment, sending, speeding up and
// cancelling, key rotation, simulation and fee estimation.
#include <algorithm>

#include "core/chain/explorer_links.h"
#include "core/chain/network_registry.h"
#include "core/chain/smart_account.h"
#include "core/common/iso_time.h"
#include "core/custody/hash_ladder_wallet.h"
#include "core/custody/profile_smart_account.h"
#include "core/custody/recovery_kit.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/wallet/account_snapshot.h"
#include "core/wallet/account_snapshot_internal.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/pending_transactions.h"
#include "core/wallet/send_flow.h"

namespace taloxen::wallet {

namespace {

using common::Json;
using common::UserError;

// How long a rotation may take to be mined before the wallet reports it as
// not confirmed (the new key then stays pending and the old one in control).
constexpr std::chrono::milliseconds ROTATION_CONFIRMATION_TIMEOUT{90000};
// Divides the 90,000 ms rotation timeout into 180 intervals of 500 ms. Both values go to
// waitForTaloxenTransaction in rotatePQKey, which keeps its caller blocked for that wait.
constexpr std::chrono::milliseconds ROTATION_CONFIRMATION_POLL{500};

// Thrown inside the try block of sendPQTransfer, so its catch copies this text into pqTx.error and
// throws it again for the caller.
const char* const FAILED_TRANSFER =
    "The transaction was included but failed; the transfer did not happen.";
// Used when settlePendingKeyRotation reports Failed for the rotation just sent. A failing status
// in the submission's own receipt is not enough to reach this text.
const char* const ROTATION_FAILED =
    "The rotation transaction failed. The current ML-DSA key stays in control.";
const char* const ROTATION_NOT_CONFIRMED =
    "The rotation has not confirmed yet. The current ML-DSA key stays in control until it does.";
// The same refusal as for a hash-based key: a second new key must never
// replace one that may already control the account.
const char* const ROTATION_STILL_PENDING = custody::HASH_LADDER_ROTATION_PENDING_REFUSAL;

// Every caller passes a non-empty fallback, so a published error text and the UserError thrown
// with it are not blank even when the caught exception carries no message.
std::string messageOr(const std::exception& error, const char* fallback) {
  std::string message = error.what();
  return message.empty() ? std::string(fallback) : message;
}

// Goes through text because the two JSON types keep their object keys differently; the result has
// its keys in the order in which dump wrote them.
OrderedJson ordered(const Json& value) {
  return OrderedJson::parse(value.dump());
}

// Reads a field as text without throwing on an unexpected shape. Text comes back as it is and an
// integer as its digits, so 1500 gives "1500". A value that is not an object, an absent field,
// null, a boolean, a fraction such as 1.5 or a nested value gives empty text, which the callers
// treat as not provided.
std::string textOf(const Json& value, const char* name) {
  if (!value.is_object()) return {};
  auto it = value.find(name);
  if (it == value.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_unsigned() || it->is_number_integer()) return it->dump();
  return {};
}

// Keeps the first six and last four characters, so a 42-character address becomes 13 characters
// with the dots. Ten is the shortest length at which the two pieces do not overlap. The early
// return also protects the subtraction: below four characters, size() - 4 would wrap around and
// substr would throw.
std::string shortTarget(const std::string& target) {
  if (target.size() < 10) return target;
  return target.substr(0, 6) + "..." + target.substr(target.size() - 4);
}

BigInt parseValue(const std::string& text) {
  return protocol::parseQuantityArgument(protocol::QuantityInput{text}, "valueWei");
}

// The status mapping of a submission: "success", "pending" or "failed".
std::string outcomeOf(const std::string& status) {
  // An empty or unknown status counts as failed. For example, "included" becomes "failed", and
  // sendPQTransfer then records the transfer as failed and throws. The rotation code does not use
  // this mapping; it asks the chain instead.
  if (status == "success" || status == "pending") return status;
  return "failed";
}

// Stores what a later load or send can use to identify the account. The callers reach this after
// their network request has succeeded, so an exception while storing is swallowed rather than
// turning a completed faucet request or deployment into an error.
void rememberPreviewDeployment(const std::string& slot, const custody::WalletPreview& preview,
                               ChainId chainId, const std::string& accountAddress) {
  try {
    custody::DeploymentMetadata metadata;
    metadata.chainId = chainId;
    metadata.accountAddress = accountAddress;
    metadata.deploymentPublicKey = preview.deploymentPublicKey;
    metadata.deploymentSalt = preview.deploymentSalt;
    metadata.currentPublicKeyCommitment = preview.currentPublicKeyCommitment;
    custody::rememberTaloxenDevPQDeployment(slot, metadata);
  } catch (const std::exception&) {
  }
}

// Recomputes the address from the key and salt and compares it with the one given. Letter case is
// ignored because checksummed and lower-case forms name the same address. Inputs that cannot be
// derived count as a mismatch, so the caller does not store the address.
bool derivesAddress(const std::string& publicKey, const std::string& salt,
                    const std::string& address) {
  try {
    return common::equalsIgnoringAsciiCase(protocol::deriveTaloxenPQAccountAddress(publicKey, salt),
                                           address);
  } catch (const std::exception&) {
    return false;
  }
}

// The fields are filled by position, so this order must match the declaration of
// SmartAccountEndpoints. The URLs are of similar kinds, and swapping two of them might still
// compile.
chain::SmartAccountEndpoints smartEndpoints(const SnapshotEndpoints& e) {
  return {e.chainId, e.rpcUrl, e.faucetUrl, e.pqRelayerUrl};
}

// The activity record of a send, for both key types.
ActivityItem sendActivity(const TransferRequest& request, const BigInt& value,
                          const std::string& account, const std::string& hash, ChainId chainId) {
  // Fills the part of the record that is the same for a first send and for a replacement. Badge,
  // security and, for the outcome, status are left unset; each caller adds them before recording
  // the item.
  std::string symbol = snapshotNetworkNames(chainId).nativeCurrencySymbol;
  std::string amountText = protocol::formatBalanceWei(value) + " " + symbol;
  ActivityItem item;
  item.type = "send";
  // The caller's own title wins. Without one, any call data other than "0x" makes it a contract
  // call, and a plain transfer is titled with its formatted amount. This relies on empty data
  // having been normalised to "0x" earlier, as transferRequestFromJson does.
  item.title = request.title          ? *request.title
               : request.data != "0x" ? std::string("Contract call")
                                      : "Sent " + amountText;
  item.detail = request.detail ? *request.detail : "To " + shortTarget(request.target);
  item.hash = hash;
  item.explorerUrl = chain::explorerTxUrl(hash, chainId);
  item.source = "local";
  item.direction = "sent";
  item.labels = std::vector<std::string>{"Sent"};
  item.from = account;
  // Recent recipients are read from `to`: the person paid, never the token
  // contract a token or collectible transfer is sent to.
  item.to = request.recipient && protocol::isValidEvmAddress(*request.recipient)
                ? protocol::toChecksumAddress(*request.recipient)
                : transferRecipient(request.target, request.data);
  item.asset = request.asset ? *request.asset : symbol;
  item.amountLabel = request.amountLabel ? *request.amountLabel : amountText;
  item.fee = symbol + " gas";
  return item;
}

// A send from a hash-based account: one THL-1 signature, recorded as
// pending; no pending-list entry, since it can never be replaced.
OrderedJson sendFromHashLadder(const TransferRequest& request, const std::string& slot,
                               const SnapshotEndpoints& e) {
  // Parsed before the wallet is asked to sign, so an amount that cannot be parsed ends the send
  // without using a signature of the hash-based key.
  BigInt value = parseValue(request.valueWei);
  custody::HashLadderWalletSent sent = custody::sendFromHashLadderAccount(
      chain::HashLadderRpc{e.chainId, e.rpcUrl},
      custody::HashLadderSendRequest{request.target, value, request.data, slot});
  if (sent.transactionHash.empty()) {
    // A node that answers without a hash has not accepted anything: this is
    // a failure, never a send.
    throw UserError("The node did not accept the transaction. It was not sent.");
  }
  // Built by hand because the hash-based send returns a hash and a nonce but no transfer receipt.
  // At this point the node has accepted the transaction and nothing is known about a block, hence
  // the empty blockNumber and the "pending" status.
  OrderedJson receipt;
  receipt["ok"] = true;
  receipt["accountAddress"] = sent.accountAddress;
  receipt["target"] = request.target;
  receipt["valueWei"] = value.str();
  receipt["data"] = request.data;
  receipt["nonce"] = std::to_string(sent.nonce);
  receipt["transactionHash"] = sent.transactionHash;
  receipt["blockNumber"] = "";
  receipt["status"] = "pending";
  receipt["signerMode"] = "PQ Native";
  receipt["rawTransactionType"] = "TaloxenPQTxV1";
  ActivityItem item =
      sendActivity(request, value, sent.accountAddress, sent.transactionHash, e.chainId);
  item.badge = "Pending";
  item.security = "THL-1 hash-based signature";
  item.status = "pending";
  // The feed entry and the pending entry share this key of chain and account address. A different
  // key for one of them would separate the visible record from the entry that tracks it.
  WalletAccountKey key{e.chainId, sent.accountAddress};
  recordWalletActivity(key, item);
  // Tracked like any pending transaction, so the poll settles it as included,
  // failed or dropped. It is never replaced: speed-up and cancel refuse
  // hash-based accounts.
  PendingTransaction entry;
  entry.hash = sent.transactionHash;
  entry.chainId = e.chainId;
  entry.accountAddress = sent.accountAddress;
  entry.kind = "transfer";
  entry.title = item.title;
  entry.target = request.target;
  entry.valueWei = value.str();
  entry.data = request.data;
  // "0x" means that there is no separate account authorisation beside the transaction's own
  // signature. replaceTransaction tests for the same marker when it chooses how to resend an
  // entry.
  entry.signature = "0x";
  entry.nativeTransactionNonce = std::to_string(sent.nonce);
  entry.gas = std::to_string(chain::HASH_LADDER_DEFAULT_GAS);
  entry.submittedAt = common::isoTimestampNow();
  entry.state = "pending";
  if (!sent.rawTransaction.empty()) entry.rawTransaction = sent.rawTransaction;
  addPendingTransaction(key, entry);
  return receipt;
}

// A speed-up or cancel is a transaction of its own: the feed shows it beside
// the one it replaces, with what it sends (a cancel sends nothing).
void recordReplacementActivity(const WalletAccountKey& key, const PendingTransaction& old,
                               const PendingTransaction& replacement, ChainId chainId) {
  // Looks up the feed entry of the transaction being replaced by its hash. The loop does not stop
  // at a match, so if several entries carry the hash, the last one in the list is used. No match
  // leaves the original empty, and the texts are then derived from the replacement itself.
  std::optional<ActivityItem> original;
  for (const auto& item : readWalletActivity(key)) {
    if (item.hash && common::equalsIgnoringAsciiCase(*item.hash, old.hash)) original = item;
  }
  TransferRequest request;
  request.target = replacement.target;
  request.valueWei = replacement.valueWei;
  request.data = replacement.data;
  request.title = replacement.title;
  // A speed-up repeats the same call, so it takes over the original's wording; a token transfer
  // keeps its asset and amount label instead of showing the native value sent to the contract. A
  // cancel sends something else, so these texts stay unset and sendActivity builds them from the
  // account's own address and a zero amount.
  if (replacement.kind != "cancel" && original) {
    request.detail = original->detail;
    request.asset = original->asset;
    request.amountLabel = original->amountLabel;
  }
  ActivityItem item = sendActivity(request, parseValue(replacement.valueWei), old.accountAddress,
                                   replacement.hash, chainId);
  item.status = replacement.state;
  item.badge = replacement.state == "pending" ? "Pending" : "PQ Native";
  // The signature kind is copied from the original for cancels as well, since both transactions
  // come from the same account. The fixed text applies when the original entry was not found or
  // has no security text.
  item.security = original && original->security
                      ? original->security
                      : std::optional<std::string>("ML-DSA PQ signature");
  recordWalletActivity(key, item);
}

}  // namespace

// Text fields that cannot be read are left empty or unset, while fee and gas go through the
// quantity parser, whose exceptions reach the caller. The signing slot is deliberately not taken
// from the record: accepting it here would let the interface choose which wallet signs.
TransferRequest transferRequestFromJson(const Json& value) {
  TransferRequest request;
  if (!value.is_object()) return request;
  request.target = textOf(value, "target");
  request.valueWei = textOf(value, "valueWei");
  // Empty data keeps the "0x" default. Code further on compares data with "0x" to tell a plain
  // transfer from a contract call, so an empty string must not get through.
  if (std::string data = textOf(value, "data"); !data.empty()) request.data = data;
  // A fee that is not an object is ignored and leaves the choice to the sending code. Once it is
  // an object, both caps are parsed, and an absent cap is handed to the parser as null rather than
  // skipped, so the two are handled as a pair.
  if (auto it = value.find("fee"); it != value.end() && it->is_object()) {
    chain::FeeCaps caps;
    caps.gasTipCap = protocol::parseQuantityArgument(
        protocol::quantityInputFromJson(it->value("gasTipCap", Json())), "gasTipCap");
    caps.gasFeeCap = protocol::parseQuantityArgument(
        protocol::quantityInputFromJson(it->value("gasFeeCap", Json())), "gasFeeCap");
    request.fee = caps;
  }
  if (auto it = value.find("gas"); it != value.end() && !it->is_null()) {
    request.gas = protocol::parseQuantityArgument(protocol::quantityInputFromJson(*it), "gas");
  }
  // Turns empty text into an unset value. sendActivity tests whether the optional is set, not
  // whether it is empty, so an empty title passed through would replace the generated one with a
  // blank.
  auto optionalText = [&](const char* name) -> std::optional<std::string> {
    std::string text = textOf(value, name);
    if (text.empty()) return std::nullopt;
    return text;
  };
  request.title = optionalText("title");
  request.detail = optionalText("detail");
  request.asset = optionalText("asset");
  request.amountLabel = optionalText("amountLabel");
  request.recipient = optionalText("recipient");
  return request;
}

// ---- Operations without keys ---------------------------------------------------------

void AccountSnapshot::refresh() {
  reloadAndWait();
}

// Stores the selected network before the reload is requested. The override holds a chain only when
// it differs from the configured one; choosing the configured chain passes an empty override,
// which clears an earlier choice. The caller returns after the reload has finished, so state read
// next belongs to the new selection.
void AccountSnapshot::setChain(const Json& chainIdValue) {
  std::optional<ChainId> parsed = chain::parseChainId(chainIdValue);
  ChainId chainId = chain::supportedChainId(parsed);
  chain::setSelectedChainId(chainId);
  std::optional<ChainId> override;
  if (chainId != chain::configuredTaloxenChainId()) override = chainId;
  replacePendingOverride(override);
  reloadAndWait();
}

// Works from copies of the current state and endpoints and takes the sender from the shown
// address, so no wallet profile or key is read. It publishes nothing; the result and any exception
// go straight to the caller.
OrderedJson AccountSnapshot::simulateTransfer(const Json& input) {
  AccountSnapshotState s = state();
  SnapshotEndpoints e = endpoints();
  if (s.activeAddress.empty() || s.activeAddress == ZERO_ADDRESS) {
    throw UserError("No Taloxen Account is available.");
  }
  chain::TransferSimulationInput simulation;
  simulation.from = s.activeAddress;
  simulation.to = textOf(input, "to");
  std::string value = textOf(input, "valueWei");
  // An absent amount simulates a call with zero value, and absent data leaves the simulation's own
  // default in place, so a caller can provide just a target.
  simulation.valueWei = value.empty() ? BigInt(0) : parseValue(value);
  std::string data = textOf(input, "data");
  if (!data.empty()) simulation.data = data;
  return chain::toJson(
      chain::simulateTaloxenTransfer(simulation, chain::ChainOptions{e.chainId, e.rpcUrl}));
}

// The amounts are returned as text because wei values outgrow the range a double holds exactly:
// one whole coin of 18 decimals is 10^18, while exact integers end near 9 x 10^15. Without a gas
// limit the estimate uses the default for PQ transfers, and the maximum cost depends on that
// limit.
OrderedJson AccountSnapshot::estimateFees(const std::optional<BigInt>& gasLimit) {
  SnapshotEndpoints e = endpoints();
  OrderedJson list = OrderedJson::array();
  for (const auto& option :
       chain::estimateTaloxenFeeOptions(chain::ChainOptions{e.chainId, e.rpcUrl},
                                        gasLimit.value_or(chain::DEFAULT_PQ_GAS_LIMIT))) {
    OrderedJson item;
    item["level"] = option.level;
    item["gasTipCap"] = option.gasTipCap.str();
    item["gasFeeCap"] = option.gasFeeCap.str();
    item["maxCostWei"] = option.maxCostWei.str();
    list.push_back(std::move(item));
  }
  return list;
}

// ---- Faucet and deployment --------------------------------------------------------------

void AccountSnapshot::requestFaucet() {
  // Copies the endpoints once, so the request, the stored metadata and the activity entry stay on
  // one network even if the user switches chains meanwhile. The other actions do the same.
  // Outcomes are reported through the faucet part of the state, since this method does not hand
  // exceptions to its caller.
  SnapshotEndpoints e = endpoints();
  if (!chain::isTaloxenNetwork(e.chainId)) {
    update([](AccountSnapshotState& s) {
      s.faucet.status = "error";
      s.faucet.error = "Faucet is only available on Taloxen PQ-native networks.";
    });
    return;
  }
  // Published before the network call so that screens can show progress, with the error of an
  // earlier attempt removed. An earlier receipt stays until a new one replaces it.
  update([](AccountSnapshotState& s) {
    s.faucet.status = "requesting";
    s.faucet.error.reset();
  });
  try {
    // What is learnt from the network is stored in this slot, whichever is
    // active by then.
    std::string slot = custody::getActiveWalletSlot();
    std::optional<custody::WalletPreview> preview = custody::getWalletPreview(e.chainId);
    if (!preview) {
      throw UserError("Create or restore a Taloxen Account before requesting faucet funds.");
    }
    bool hashLadder = preview->keyType == custody::KEY_TYPE_HASH_LADDER;
    std::optional<chain::FaucetDeployment> deployment;
    // The deployment key and salt are sent only for accounts that have them in this form. A
    // hash-based account asks for funds by address alone, and for the same reason nothing is
    // remembered about its deployment afterwards.
    if (!hashLadder) {
      deployment =
          chain::FaucetDeployment{preview->deploymentPublicKey, preview->deploymentSalt, true};
    }
    Json receipt = chain::requestTaloxenDevnetFaucet(
        preview->accountAddress, chain::FaucetOptions{e.chainId, e.faucetUrl}, deployment);
    if (!hashLadder) {
      rememberPreviewDeployment(slot, *preview, e.chainId, preview->accountAddress);
    }

    std::string amountWei = textOf(receipt, "amountWei");
    std::string amount =
        protocol::formatBalanceWei(amountWei.empty() ? BigInt(0) : parseValue(amountWei)) + " TLX";
    std::string hash = textOf(receipt, "hash");
    std::string signerMode = textOf(receipt, "signerMode");
    ActivityItem item;
    item.type = "receive";
    item.title = "Faucet funded account";
    item.detail = amount;
    item.badge = "PQ Native";
    // A receipt without a hash still produces a feed entry, but one with no hash and no explorer
    // link, since a link built from an empty hash would lead nowhere.
    if (!hash.empty()) {
      item.hash = hash;
      item.explorerUrl = chain::explorerTxUrl(hash, e.chainId);
    }
    item.source = "local";
    item.direction = "received";
    item.labels = std::vector<std::string>{"Faucet", "Received"};
    item.to = preview->accountAddress;
    item.asset = "TLX";
    item.amountLabel = amount;
    item.security = signerMode.empty() ? "PQ Native" : signerMode;
    item.status = "success";
    recordWalletActivity(WalletAccountKey{e.chainId, preview->accountAddress}, item);

    OrderedJson receiptJson = ordered(receipt);
    // The receipt is published before the reload, so the success shows at once while the balance
    // may still be the old one. The reload that follows brings the balance up to date before the
    // caller continues.
    update([&](AccountSnapshotState& s) {
      s.faucet.status = "success";
      s.faucet.receipt = receiptJson;
    });
    reloadAndWait();
  } catch (const std::exception& error) {
    std::string message = messageOr(error, "Faucet request failed.");
    update([&](AccountSnapshotState& s) {
      s.faucet.status = "error";
      s.faucet.error = message;
    });
  }
}

void AccountSnapshot::deployPQAccount() {
  SnapshotEndpoints e = endpoints();
  if (!chain::isTaloxenNetwork(e.chainId)) {
    update([](AccountSnapshotState& s) {
      s.deploy.status = "error";
      s.deploy.error = "PQ account deployment is only available on Taloxen PQ-native networks.";
    });
    return;
  }
  update([](AccountSnapshotState& s) { s.deploy.status = "requesting"; });
  try {
    std::string slot = custody::getActiveWalletSlot();
    std::optional<custody::WalletPreview> preview = custody::getWalletPreview(e.chainId);
    if (!preview) throw UserError("Create or restore a Taloxen Account before deploying.");
    // Refused before any request is sent, with the custody module's own wording. The throw lands
    // in the catch below, so the refusal appears as the deployment error in the state.
    if (preview->keyType == custody::KEY_TYPE_HASH_LADDER) {
      throw UserError(custody::HASH_LADDER_DEPLOY_REFUSAL);
    }
    chain::PQAccountDeployment result = chain::deployTaloxenDevPQAccount(
        chain::PQAccountKey{preview->deploymentPublicKey, preview->deploymentSalt},
        smartEndpoints(e));
    // Only an address the deployment key really derives is stored.
    if (derivesAddress(preview->deploymentPublicKey, preview->deploymentSalt,
                       result.accountAddress)) {
      rememberPreviewDeployment(slot, *preview, e.chainId, result.accountAddress);
    } else {
      logSnapshotNotice("not storing deployment address " + result.accountAddress +
                        ": the deployment key and salt do not derive it");
    }
    // The feed gets an entry only when the result names a transaction. A result without one still
    // counts as a success and updates the state, but adds no deployment event to the history.
    if (result.transactionHash) {
      ActivityItem item;
      item.type = "security";
      item.title = "Taloxen Account deployed";
      item.detail = "Smart account is active onchain";
      item.badge = "PQ Native";
      item.source = "local";
      item.direction = "unknown";
      item.labels = std::vector<std::string>{"Account deployed"};
      item.security = "Account deployment";
      item.status = "success";
      recordWalletActivity(WalletAccountKey{e.chainId, preview->accountAddress}, item);
    }
    OrderedJson receipt = chain::toJson(result);
    update([&](AccountSnapshotState& s) {
      s.deploy.status = "success";
      s.deploy.receipt = receipt;
    });
    reloadAndWait();
  } catch (const std::exception& error) {
    std::string message = messageOr(error, "PQ account deployment failed.");
    update([&](AccountSnapshotState& s) {
      s.deploy.status = "error";
      s.deploy.error = message;
    });
  }
}

// ---- Sending ----------------------------------------------------------------------------------

OrderedJson AccountSnapshot::sendPQTransfer(const TransferRequest& request) {
  SnapshotEndpoints e = endpoints();
  // Publishes the error and then throws, so the code after each check can rely on the check having
  // passed. It is called before the try block; inside it, the catch would publish the same error a
  // second time.
  auto fail = [&](const std::string& message) {
    update([&](AccountSnapshotState& s) {
      s.pqTx.status = "error";
      s.pqTx.error = message;
    });
    throw UserError(message);
  };
  if (!chain::isTaloxenNetwork(e.chainId)) {
    fail("PQ transfer is only available on Taloxen PQ-native networks.");
  }
  // Tests only that both fields are present. An amount that is present but malformed is found
  // later by parseValue, inside the try block, and ends in the same pqTx error.
  if (request.target.empty() || request.valueWei.empty()) {
    fail("Recipient and amount are required before signing.");
  }
  update([](AccountSnapshotState& s) { s.pqTx.status = "requesting"; });
  try {
    // The slot is settled once and used for every later step, so a change of the active wallet
    // during the send cannot move the signing to another account. A slot given in the request
    // takes precedence over the active one.
    std::string slot = request.slot.value_or(custody::getActiveWalletSlot());
    custody::WalletProfile profile = custody::requireUnlockedWalletProfileForSlot(slot, e.chainId);
    if (custody::isHashLadderProfile(profile)) {
      OrderedJson receiptJson = sendFromHashLadder(request, slot, e);
      update([&](AccountSnapshotState& s) {
        s.pqTx.status = "success";
        s.pqTx.receipt = receiptJson;
      });
      reloadAndWait();
      return receiptJson;
    }

    // The result is dereferenced without a test, here and in rotatePQKey. Both rely on the
    // non-quiet mode either returning a record or throwing; a change that lets it return empty
    // must add a check in both places.
    std::optional<OrderedJson> record = readVerifiedAccountRecord(
        profile.deploymentPublicKey, profile.deploymentSalt, e, /*quiet=*/false);
    rememberDeploymentFromRecord(slot, profile, *record, e.chainId);
    // Read again because the previous step may have changed what is stored for this slot. Signing
    // with the earlier copy could use outdated deployment data.
    profile = custody::requireUnlockedWalletProfileForSlot(slot, e.chainId);

    BigInt value = parseValue(request.valueWei);
    custody::WalletTransferCall call;
    call.target = request.target;
    call.valueWei = value;
    call.data = request.data;
    call.fee = request.fee;
    call.gas = request.gas;
    custody::WalletPQTransferResult result =
        custody::sendTaloxenDevnetWalletPQTransfer(profile, smartEndpoints(e), call);
    // A reference into result, not a copy, so result has to stay alive and unchanged for the rest
    // of the block.
    const chain::PQTransferReceipt& receipt = result.receipt;
    std::string outcome = outcomeOf(receipt.status);

    std::string account = receipt.accountAddress.empty() ? std::string(profile.accountAddress)
                                                         : receipt.accountAddress;
    WalletAccountKey key{e.chainId, account};
    ActivityItem item = sendActivity(request, value, account, receipt.transactionHash, e.chainId);
    std::string title = item.title;
    item.badge = outcome == "pending" ? "Pending" : "PQ Native";
    item.security = receipt.signerMode.empty() ? "ML-DSA PQ signature" : receipt.signerMode;
    item.status = outcome;
    // Recorded before the outcome is judged, so a transfer that was included but failed keeps its
    // place in the history even though the method then throws.
    recordWalletActivity(key, item);

    // An entry is tracked only when the receipt gives the nonce and both fee caps.
    // replaceTransaction reuses the nonce and raises the caps, so it could not build a replacement
    // from an entry without them.
    if (!receipt.nativeTransactionNonce.empty() && !receipt.gasTipCap.empty() &&
        !receipt.gasFeeCap.empty()) {
      PendingTransaction entry;
      entry.hash = receipt.transactionHash;
      entry.chainId = e.chainId;
      entry.accountAddress = account;
      entry.kind = "transfer";
      entry.title = title;
      entry.target = receipt.target.empty() ? request.target : receipt.target;
      entry.valueWei = value.str();
      entry.data = request.data;
      // The account nonce and the authorisation signature belong together: a speed-up sends both
      // again unchanged, and a cancel compares the nonce with the chain's. This nonce is separate
      // from the native transaction nonce stored below.
      entry.accountNonce = result.authorization.nonce;
      entry.signature = result.signature;
      entry.nativeTransactionNonce = receipt.nativeTransactionNonce;
      entry.gasTipCap = receipt.gasTipCap;
      entry.gasFeeCap = receipt.gasFeeCap;
      entry.gas = receipt.gas.empty() ? std::to_string(chain::DEFAULT_PQ_GAS_LIMIT) : receipt.gas;
      entry.submittedAt = common::isoTimestampNow();
      entry.state = outcome;
      if (outcome != "pending") entry.confirmedBlock = receipt.blockNumber;
      if (!receipt.rawTransaction.empty()) entry.rawTransaction = receipt.rawTransaction;
      addPendingTransaction(key, entry);
    }

    OrderedJson receiptJson = chain::toJson(receipt);
    if (outcome == "failed") {
      // A transfer the network included but did not carry out is an error,
      // not a success: the record above already shows it as failed.
      update([&](AccountSnapshotState& s) { s.pqTx.receipt = receiptJson; });
      // Requests the reload without waiting, because the throw on the next step has to reach the
      // caller. The catch then sets the error status but leaves the receipt published just before,
      // so screens can show both.
      requestReload();
      throw UserError(FAILED_TRANSFER);
    }
    update([&](AccountSnapshotState& s) {
      s.pqTx.status = "success";
      s.pqTx.receipt = receiptJson;
    });
    reloadAndWait();
    return receiptJson;
  } catch (const std::exception& error) {
    // Any standard exception leaves as a UserError with the text that was also published, so a
    // screen reading the state and the code calling this method report the same reason.
    std::string message = messageOr(error, "PQ transfer failed.");
    update([&](AccountSnapshotState& s) {
      s.pqTx.status = "error";
      s.pqTx.error = message;
    });
    throw UserError(message);
  }
}

OrderedJson AccountSnapshot::speedUpTransaction(const std::string& hash) {
  // Dereferencing is sound because replaceTransaction has a single return, which carries a value;
  // all its refusals are exceptions.
  return *replaceTransaction(hash, /*cancel=*/false);
}

OrderedJson AccountSnapshot::cancelTransaction(const std::string& hash) {
  return *replaceTransaction(hash, /*cancel=*/true);
}

std::optional<OrderedJson> AccountSnapshot::replaceTransaction(const std::string& hash,
                                                               bool cancel) {
  // Replaces a pending transaction by sending another with the same native nonce and raised fee
  // caps, so the chain can include at most one of the two. Unlike sendPQTransfer it publishes no
  // status of its own; errors go directly to the caller, and a success becomes visible through the
  // reload at the end.
  SnapshotEndpoints e = endpoints();
  custody::WalletProfile profile = custody::requireUnlockedWalletProfile(e.chainId);
  if (custody::isHashLadderProfile(profile))
    throw UserError(custody::HASH_LADDER_REPLACEMENT_REFUSAL);

  WalletAccountKey key{e.chainId, profile.accountAddress};
  // Acts on what the chain holds now: after a reorganisation the entry may
  // be pending again, or included in another block.
  try {
    refreshPendingStatuses(key, chain::ChainOptions{e.chainId, e.rpcUrl});
  } catch (const std::exception&) {
    // An unreachable node fails the submission below with its own message.
  }
  // Read after the status refresh, so the checks below see the refreshed states. Reading the list
  // earlier would judge the transaction by what was known before.
  std::vector<PendingTransaction> entries = listPendingTransactions(key);
  auto found = std::find_if(entries.begin(), entries.end(), [&](const PendingTransaction& entry) {
    return common::equalsIgnoringAsciiCase(entry.hash, hash);
  });
  if (found == entries.end()) throw UserError("Pending transaction not found.");
  PendingTransaction old = *found;
  // This check must come before the general one to give its specific message. With state
  // "success", a cancel stops here, while a speed-up passes on and is told that the transaction is
  // no longer pending. Any other state than "pending" is caught by the general check for both.
  if (cancel && (old.state == "success" || old.state == "failed")) {
    throw UserError(
        "The original transaction was already included; it can no longer be cancelled.");
  }
  if (old.state != "pending") throw UserError("This transaction is no longer pending.");

  chain::FeeCaps caps = chain::bumpTaloxenFeeCaps(protocol::QuantityInput{old.gasTipCap},
                                                  protocol::QuantityInput{old.gasFeeCap});
  // Two keys take part. This one goes with the native transaction that carries the call, while the
  // profile's current key signs the account authorisation inside it.
  const custody::ProfileKey& outer = custody::taloxenDevnetPQNativeGasKey(profile);
  std::string salt = profile.deploymentSalt.empty() ? std::string(protocol::TALOXEN_ZERO_HASH)
                                                    : profile.deploymentSalt;
  chain::SmartAccountEndpoints endpoints{e.chainId, e.rpcUrl, std::nullopt, e.pqRelayerUrl};

  chain::PQDirectCallInput base;
  base.accountAddress = old.accountAddress;
  base.salt = salt;
  base.publicKey = outer.publicKey;
  base.privateKey = outer.privateKey;
  // Reusing the nonce is what makes this a replacement. With a fresh nonce both transactions could
  // be included, and a speed-up would then be a second submission beside the first.
  base.nativeTransactionNonce = protocol::QuantityInput{old.nativeTransactionNonce};
  base.fee = caps;
  base.gas = parseValue(old.gas);
  // A cancel is an empty call from the account to itself: it moves no value and carries no data,
  // but takes the nonce the original needs. A speed-up repeats the original target, value and data
  // exactly, which its reused signature depends on.
  if (cancel) {
    base.target = old.accountAddress;
    base.valueWei = BigInt(0);
    base.data = "0x";
  } else {
    base.target = old.target;
    base.valueWei = protocol::QuantityInput{old.valueWei};
    base.data = old.data;
  }

  std::string signature = "0x";
  chain::PQTransferReceipt receipt;
  // An entry stored with "0x" has no inner authorisation and is resent as a direct call. Because
  // the marker is copied into the new entry, replacing that entry again takes the same path.
  if (old.signature == "0x") {
    receipt = chain::sendTaloxenPQDirectCall(base, endpoints);
  } else {
    chain::PQTransferInput input;
    // Copies the shared fields through the base class in one step. The nonce and signature belong
    // to the authorised form and must be set afterwards.
    static_cast<chain::PQDirectCallInput&>(input) = base;
    if (cancel) {
      // A cancel changes the target, value and data, so the old signature does not cover it and a
      // new message has to be read and signed.
      chain::TransferAuthorization authorization = chain::readTaloxenDevPQTransferAuthorization(
          chain::TransferAuthorizationInput{old.accountAddress, old.accountAddress, BigInt(0),
                                            "0x"},
          chain::ChainOptions{e.chainId, e.rpcUrl});
      // The account nonce moving on means an authorised call has been carried out since the entry
      // was signed. If the entry holds nonce 7 and the chain now answers 8, the cancel comes too
      // late and is refused before anything is signed or sent.
      if (authorization.nonce != old.accountNonce) {
        throw UserError(
            "The original transaction was already included; it can no longer be cancelled.");
      }
      signature = protocol::signTaloxenPQAccountAuthorization(
          authorization.message, common::view(profile.currentKey.privateKey));
      input.nonce = protocol::QuantityInput{authorization.nonce};
    } else {
      signature = old.signature;
      input.nonce = protocol::QuantityInput{old.accountNonce};
    }
    input.signature = signature;
    receipt = chain::sendTaloxenDevPQTransfer(input, endpoints);
  }

  // Starts from a copy so that the account nonce, native nonce and gas carry over; with them the
  // replacement can itself be replaced later. Everything that differs for the new transaction has
  // to be overwritten or reset below.
  PendingTransaction entry = old;
  entry.hash = receipt.transactionHash;
  if (cancel) {
    entry.kind = "cancel";
    entry.title = "Cancel: " + old.title;
    entry.target = old.accountAddress;
    entry.valueWei = "0";
    entry.data = "0x";
  } else {
    entry.kind = "speed-up";
    // The suffix is added to the current title, so repeated replacements build up: "Swap" becomes
    // "Swap (sped up)", and cancelling that gives "Cancel: Swap (sped up)".
    entry.title = old.title + " (sped up)";
  }
  entry.signature = signature;
  // The caps the receipt reports are preferred, with the raised caps as a fallback. They must be
  // stored because the next replacement raises its fees from these values.
  entry.gasTipCap = receipt.gasTipCap.empty() ? caps.gasTipCap.str() : receipt.gasTipCap;
  entry.gasFeeCap = receipt.gasFeeCap.empty() ? caps.gasFeeCap.str() : receipt.gasFeeCap;
  entry.submittedAt = common::isoTimestampNow();
  entry.state = outcomeOf(receipt.status);
  // The block, rebroadcast and raw transaction data copied from the old entry describe the old
  // hash. They are cleared first, and the lines after fill in only what the new receipt provides.
  entry.confirmedBlock.reset();
  entry.confirmedBlockHash.reset();
  entry.rebroadcasts.reset();
  entry.rawTransaction.reset();
  if (!receipt.rawTransaction.empty()) entry.rawTransaction = receipt.rawTransaction;
  if (entry.state != "pending") entry.confirmedBlock = receipt.blockNumber;
  entry.replaces = old.hash;
  recordReplacementActivity(key, old, entry, e.chainId);
  addPendingTransaction(key, entry);
  reloadAndWait();
  return chain::toJson(receipt);
}

// ---- Key rotation
// --------------------------------------------------------------------------------

OrderedJson AccountSnapshot::rotatePQKey() {
  // Rotates in a fixed order: settle an earlier rotation, verify the account, create and store the
  // new key, submit, wait, then let the chain decide which key is in control. The new key must be
  // stored before submission, because once the rotation is mined the account answers to that key.
  SnapshotEndpoints e = endpoints();
  chain::ChainOptions chainOptions{e.chainId, e.rpcUrl};
  if (!chain::isTaloxenNetwork(e.chainId)) {
    std::string message = "PQ key rotation is only available on Taloxen PQ-native networks.";
    update([&](AccountSnapshotState& s) {
      s.pqRotate.status = "error";
      s.pqRotate.error = message;
    });
    throw UserError(message);
  }
  update([](AccountSnapshotState& s) { s.pqRotate.status = "requesting"; });
  try {
    // The rotation finishes in the slot it started in, whichever slot is
    // active when its transaction is mined.
    std::string slot = custody::getActiveWalletSlot();
    custody::WalletProfile profile = custody::requireUnlockedWalletProfileForSlot(slot, e.chainId);
    // Returns from inside the try block, so an exception from the hash-based path is also
    // published as a rotation error. It branches off before the claim below, which covers ML-DSA
    // rotations.
    if (custody::isHashLadderProfile(profile)) return rotateHashLadder(e);

    // Claimed before anything else, so of two rotations started together
    // only one goes on. Then an earlier rotation is finished or dropped
    // first: never draw a second new key over one that may already control
    // the account.
    RotationInProgress inProgress(slot);
    if (settlePendingKeyRotation(inProgress, chainOptions) ==
        PendingRotationOutcome::StillPending) {
      throw UserError(ROTATION_STILL_PENDING);
    }
    // Settling may have just put an earlier new key in control. The profile is read again so that
    // the authorisation below is signed with the key the account accepts now, not the one read
    // before.
    profile = custody::requireUnlockedWalletProfileForSlot(slot, e.chainId);
    std::optional<OrderedJson> record = readVerifiedAccountRecord(
        profile.deploymentPublicKey, profile.deploymentSalt, e, /*quiet=*/false);
    // Stops before a key pair is generated, so an account that is not deployed leaves no pending
    // rotation record behind.
    if (!record->value("deployed", false)) {
      throw UserError("Deploy the Taloxen Account before rotating its PQ key.");
    }
    std::string account = record->value("accountAddress", std::string());
    std::string recordSalt = record->value("salt", std::string());

    custody::GeneratedKeyPair generated = custody::generateTaloxenDevPQKey();
    PendingKeyRotation rotation;
    rotation.chainId = e.chainId;
    rotation.accountAddress = account;
    rotation.deploymentPublicKey = profile.deploymentPublicKey;
    rotation.deploymentSalt = recordSalt;
    rotation.newKey = custody::ProfileKey{generated.publicKey, generated.privateKey};

    // The authorisation names the account and the new public key, and the key currently in control
    // signs it. The new key itself signs nothing here.
    chain::RotateAuthorization authorization = chain::readTaloxenDevPQRotateAuthorization(
        chain::RotateAuthorizationInput{account, generated.publicKey}, chainOptions);
    std::string signature = protocol::signTaloxenPQAccountAuthorization(
        authorization.message, common::view(profile.currentKey.privateKey));
    // The native nonce is fixed here so the record can tell later whether
    // another transaction took it.
    BigInt nativeNonce =
        chain::createChainClient(chainOptions).getTransactionCount(account, "pending");

    // The new key is safe in the vault before anything is submitted.
    rotation.nativeTransactionNonce = nativeNonce.str();
    rotation.submittedAt = common::isoTimestampNow();
    savePendingKeyRotation(slot, rotation);

    const custody::ProfileKey& outer = custody::taloxenDevnetPQNativeGasKey(profile);
    chain::PQKeyRotationInput input;
    input.accountAddress = account;
    input.newPublicKey = generated.publicKey;
    input.salt = recordSalt;
    input.nonce = protocol::QuantityInput{authorization.nonce};
    input.signature = signature;
    input.publicKey = outer.publicKey;
    input.privateKey = outer.privateKey;
    input.nativeTransactionNonce = protocol::QuantityInput{nativeNonce.str()};
    chain::PQRotationReceipt receipt = chain::sendTaloxenDevPQKeyRotation(input, smartEndpoints(e));
    rotation.transactionHash = receipt.transactionHash;
    try {
      savePendingKeyRotation(slot, rotation);
    } catch (const std::exception&) {
      // The record without the hash still keeps the key.
    }

    std::string state = receipt.status;
    // The wait gives the network time; it does not decide the result. A timeout or an unreachable
    // node is treated as pending, and state is set again below from what settlePendingKeyRotation
    // finds.
    if (state == "pending") {
      try {
        state = chain::waitForTaloxenTransaction(receipt.transactionHash, chainOptions,
                                                 ROTATION_CONFIRMATION_TIMEOUT,
                                                 ROTATION_CONFIRMATION_POLL)
                    .state;
      } catch (const std::exception&) {
        state = "pending";
      }
    }
    // The chain decides, not the submission's answer: the new key is stored
    // once the chain shows it in control, and given up only when the chain
    // shows the rotation can never be mined. A relayer status the wallet
    // does not know, or a node that stops answering, is no such proof.
    PendingRotationOutcome outcome = PendingRotationOutcome::StillPending;
    // An exception here leaves the outcome at StillPending, so a failed lookup is reported as not
    // confirmed and does not count as a failed rotation.
    try {
      outcome = settlePendingKeyRotation(inProgress, chainOptions);
    } catch (const std::exception&) {
    }
    state = outcome == PendingRotationOutcome::Completed ? "success"
            : outcome == PendingRotationOutcome::Failed  ? "failed"
                                                         : "pending";

    ActivityItem item;
    item.type = "security";
    item.title = "PQ key rotated";
    item.badge = "PQ Native";
    item.source = "local";
    item.direction = "unknown";
    item.labels = std::vector<std::string>{"PQ key rotated"};
    item.security = receipt.signerMode.empty() ? "ML-DSA PQ rotation" : receipt.signerMode;
    WalletAccountKey key{e.chainId, account};

    // profile is still the copy read before submission, so its version is that of the old key. If
    // version 3 was in control, the text says that v3 stays in control.
    if (state == "failed") {
      item.detail = "The rotation failed; ML-DSA key v" +
                    std::to_string(static_cast<long long>(profile.keyVersion)) +
                    " stays in control";
      item.status = "failed";
      recordWalletActivity(key, item);
      throw UserError(ROTATION_FAILED);
    }
    // Recorded as pending and then thrown, so the caller gets an error although the rotation may
    // still be mined. The next call to rotatePQKey first tries to settle it before it creates
    // another key.
    if (state == "pending") {
      item.detail = "Rotation pending; the new key takes over once it confirms";
      item.status = "pending";
      recordWalletActivity(key, item);
      throw UserError(ROTATION_NOT_CONFIRMED);
    }

    // Read after settling, so this copy holds the new key and its version for the activity text
    // and the published profile.
    custody::WalletProfile rotated = custody::requireUnlockedWalletProfileForSlot(slot, e.chainId);
    item.detail = rotatedKeyDetail(rotated.keyVersion);
    item.status = "success";
    recordWalletActivity(key, item);

    OrderedJson receiptJson = chain::toJson(receipt);
    // The submission's receipt may still say "pending"; by now the chain has shown the new key in
    // control, so the returned status is corrected to match.
    receiptJson["status"] = "success";
    OrderedJson publicProfile = publicProfileJson(rotated);
    // Compared with the slot the rotation started in. If the user has switched wallets, writing
    // the profile and commitment would show one account's key under another account.
    bool stillShown = custody::getActiveWalletSlot() == slot;
    update([&](AccountSnapshotState& s) {
      s.pqRotate.status = "success";
      s.pqRotate.receipt = receiptJson;
      // Another account may be shown by now; the reload below shows it.
      if (stillShown) {
        s.pqProfile = publicProfile;
        s.pqCurrentPublicKeyCommitment = receipt.newPublicKeyCommitment;
      }
    });
    reloadAndWait();
    return receiptJson;
  } catch (const std::exception& error) {
    std::string message = messageOr(error, "PQ key rotation failed.");
    update([&](AccountSnapshotState& s) {
      s.pqRotate.status = "error";
      s.pqRotate.error = message;
    });
    // Even a failed attempt may have changed something, for instance by settling an earlier
    // rotation. The reload is requested without waiting, so the error reaches the caller at once.
    requestReload();
    throw UserError(message);
  }
}

// A hash-based key rotates through its own operation; a rotation that has
// not confirmed yet is reported as pending, and the key in control stays.
OrderedJson AccountSnapshot::rotateHashLadder(const SnapshotEndpoints& e) {
  // The rotation works on the slot active now.
  std::string slot = custody::getActiveWalletSlot();
  // The call takes no slot and works on the active wallet, so the slot is read just before it and
  // kept for clearing the backup state later.
  custody::HashLadderRotationOutcome outcome =
      custody::rotateHashLadderAccount(chain::HashLadderRpc{e.chainId, e.rpcUrl});
  bool confirmed = outcome.state == "confirmed";
  // The profile in the outcome is used only once the rotation is confirmed. In the other cases it
  // is read from the wallet, so a pending rotation shows the version and key the wallet holds at
  // that time.
  custody::WalletProfile profile = confirmed && outcome.profile
                                       ? *outcome.profile
                                       : custody::requireUnlockedWalletProfile(e.chainId);
  std::string accountKey = profile.hashLadder ? profile.hashLadder->accountKey : std::string();
  std::string commitment = accountKey.empty() ? std::string() : keyCommitment(accountKey);
  OrderedJson receipt;
  receipt["ok"] = true;
  receipt["accountAddress"] = profile.accountAddress;
  receipt["newPublicKey"] = accountKey;
  receipt["newPublicKeyCommitment"] = commitment;
  receipt["nonce"] = "";
  receipt["transactionHash"] = outcome.transactionHash;
  receipt["blockNumber"] = "";
  receipt["status"] = confirmed ? "success" : "pending";
  receipt["signerMode"] = "PQ Native";
  receipt["rawTransactionType"] = "TaloxenPQTxV1";

  ActivityItem item;
  item.type = "security";
  item.title = "Hash-based key rotated";
  item.detail =
      confirmed
          ? "Key v" + std::to_string(static_cast<long long>(profile.keyVersion)) + " active, " +
                protocol::groupThousands(std::to_string(protocol::THL1_CAPACITY)) + " signatures"
          : std::string("Rotation pending; the new key takes over once it confirms");
  item.badge = "PQ Native";
  item.source = "local";
  item.direction = "unknown";
  item.labels = std::vector<std::string>{"Hash-based key rotated"};
  item.security = "THL-1 hash-based rotation";
  item.status = confirmed ? "success" : "pending";
  recordWalletActivity(WalletAccountKey{e.chainId, profile.accountAddress}, item);
  // Kits exported before hold the replaced seed.
  if (confirmed) custody::clearKeyBackupState(e.chainId, slot);

  OrderedJson publicProfile = publicProfileJson(profile);
  // Here pqRotate.status is "success" for a pending rotation too, meaning that the request went
  // through; the receipt's own status tells pending from confirmed. The ML-DSA path differs, as it
  // throws while unconfirmed. The current commitment changes only on confirmation, because until
  // then the old key remains in control.
  update([&](AccountSnapshotState& s) {
    s.pqRotate.status = "success";
    s.pqRotate.receipt = receipt;
    s.pqProfile = publicProfile;
    if (confirmed) s.pqCurrentPublicKeyCommitment = commitment;
  });
  reloadAndWait();
  return receipt;
}

}  // namespace taloxen::wallet
