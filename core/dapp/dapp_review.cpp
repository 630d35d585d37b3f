/*
 * Turns a pending signing request into the data a review screen shows, and carries out the user's
 * approval of it. Building the review never claims the request, so it can be repeated while the
 * request is open. Approval claims the request first, checks the account and chain afresh instead
 * of relying on what the review reported, and then signs. It leaves the claim in one of three
 * ways: rejected, resolved, or released when an exception stops the work before a proof exists.
 */
#include "core/dapp/dapp_review.h"

#include "core/chain/network_registry.h"
#include "core/common/ascii_case.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/dapp/message_signing.h"

namespace taloxen::dapp {

namespace {

using common::asciiLowerCase;

OrderedJson closed() {
  return OrderedJson{{"open", false}, {"message", REQUEST_NO_LONGER_OPEN}};
}

OrderedJson card(const char* severity, const char* title, const std::string& detail) {
  return OrderedJson{{"severity", severity}, {"title", title}, {"detail", detail}};
}

// A member that is absent or not a string reads as empty text, so callers compare or pass on an
// empty value instead of handling an exception.
std::string payloadText(const DappRequest& request, const char* name) {
  auto it = request.payload.find(name);
  return it != request.payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Falls back to the wallet's current chain when the payload holds no unsigned integer under
// chainId. Such a request therefore passes the chain comparison in approvalRefusal whatever chain
// is active.
ChainId payloadChainId(const DappRequest& request, const DappWalletContext& context) {
  auto it = request.payload.find("chainId");
  return it != request.payload.end() && it->is_number_unsigned() ? it->get<ChainId>()
                                                                 : context.chainId;
}

bool isSigningKind(const std::string& kind) {
  return kind == "sign-message" || kind == "sign-typed-data";
}

std::string accountLabel() {
  try {
    if (auto active = custody::getActiveAccount(); active && !active->label.empty())
      return active->label;
  } catch (const std::exception&) {
  }
  return "Taloxen Account";
}

}  // namespace

std::optional<ProviderRpcError> approvalRefusal(const DappRequest& request,
                                                const DappWalletContext& context) {
  if (context.isWatchOnly)
    return unauthorized(
        "This account has no keys on this device, so it cannot sign. Switch to a Taloxen "
        "Account with keys.");
  std::string account = payloadText(request, "account");
  // Only the active address is lowered here, so the stored account must already be in lower case
  // to match. Having no active address is refused just like a different one.
  if (!context.activeAddress || asciiLowerCase(*context.activeAddress) != account)
    return unauthorized(ACTIVE_ACCOUNT_CHANGED);
  // With a request for chain 1 and a wallet on chain 137, this refuses and names both chains in
  // the message.
  ChainId requestChain = payloadChainId(request, context);
  if (requestChain != context.chainId)
    return ProviderRpcError(ProviderErrorCode::chainDisconnected,
                            "Taloxen Wallet is on chain " + std::to_string(context.chainId) +
                                ", but the request was made for chain " +
                                std::to_string(requestChain) + ". Let the app ask again.");
  return std::nullopt;
}

OrderedJson dappSigningReview(std::string_view requestId, const DappWalletContext& context) {
  auto request = getDappRequest(requestId);
  if (!request || !isSigningKind(request->kind)) return closed();
  const OrderedJson& payload = request->payload;
  std::string method = payloadText(*request, "method");
  std::string account = payloadText(*request, "account");
  ChainId chainId = payloadChainId(*request, context);

  OrderedJson out = OrderedJson::object();
  out["open"] = true;
  OrderedJson summary = OrderedJson::object();
  summary["id"] = request->id;
  summary["kind"] = request->kind;
  summary["meta"] = toJson(request->meta);
  summary["method"] = method;
  summary["account"] = account;
  summary["chainId"] = chainId;
  summary["createdAt"] = request->createdAt;
  out["request"] = std::move(summary);
  out["chainName"] = chain::chainName(chainId);
  out["typedDataFamily"] = isTypedDataMethod(method);

  std::optional<std::string> payloadError;
  std::optional<OrderedJson> located;
  // A payload that cannot be read does not end the review: the error text is kept for a blocking
  // card, and the handler reads the params again with the last argument false.
  try {
    located =
        messagePayloadFromParams(method, payload.value("params", OrderedJson::array()), account);
  } catch (const std::exception& error) {
    payloadError = error.what();
    if (payloadError->empty()) payloadError = "Could not read the message.";
    // Still show what was asked, so the user sees what they are refusing.
    located = messagePayloadFromParams(method, payload.value("params", OrderedJson::array()),
                                       account, false);
  }
  DecodedMessage decoded = decodeMessageForReview(method, located, context.chainId);
  // An error from reading the params wins over the decoder's refusal, so a single card reports why
  // the message cannot be signed.
  if (!payloadError && decoded.refusal) payloadError = decoded.refusal;
  out["decoded"] = toJson(decoded);

  // The cards only inform the screen and settle nothing. Several can apply at once, for instance
  // after both the account and the network changed.
  OrderedJson blocking = OrderedJson::array();
  if (payloadError) blocking.push_back(card("critical", "Request cannot be signed", *payloadError));
  if (context.keyType == custody::KEY_TYPE_HASH_LADDER)
    blocking.push_back(card("critical", "Hash-based account", HASH_BASED_SIGNING_REFUSAL));
  if (context.isWatchOnly)
    blocking.push_back(card("critical", "Watch-only account",
                            "This account has no keys on this device, so it cannot sign. Switch "
                            "to a Taloxen Account with keys."));
  if (context.activeAddress && asciiLowerCase(*context.activeAddress) != account)
    blocking.push_back(card("warning", "Active account changed", ACTIVE_ACCOUNT_CHANGED));
  if (chainId != context.chainId)
    blocking.push_back(card("warning", "Network changed",
                            "The request was made for " + chain::chainName(chainId) +
                                ", but the wallet is now on " + chain::chainName(context.chainId) +
                                ". Reject it and let the app ask again."));
  out["blocking"] = std::move(blocking);
  // Reflects the decoder's warnings alone; a critical card in blocking does not set it.
  bool critical = false;
  for (const auto& warning : decoded.warnings)
    critical = critical || warning.severity == "critical";
  out["critical"] = critical;
  out["accountLabel"] = accountLabel();
  out["locked"] = !custody::isWalletUnlocked();
  return out;
}

OrderedJson approveDappSignature(std::string_view requestId, const DappWalletContext& context) {
  // Claimed before anything is read for signing: while it is signed, nothing
  // else can settle it, and the dapp gets the proof once it exists.
  std::optional<DappRequest> request;
  // A claim succeeds only for the matching kind, which the id alone does not tell, so both are
  // tried. The test on request keeps the second attempt from overwriting a claim already won.
  for (const char* kind : {"sign-message", "sign-typed-data"})
    if (!request) request = claimDappRequest(requestId, kind);
  if (!request) {
    if (isDappRequestClaimed(requestId))
      return OrderedJson{{"outcome", "refused"},
                         {"message", "This request is already being signed."}};
    return OrderedJson{{"outcome", "refused"}, {"message", REQUEST_NO_LONGER_OPEN}};
  }
  // Rejecting settles the claimed request, so the branches below that return through this need no
  // release.
  auto refuse = [&](const ProviderRpcError& refusal, const char* outcome = "refused") {
    rejectClaimedDappRequest(request->id, refusal);
    return OrderedJson{{"outcome", outcome}, {"message", refusal.what()}};
  };
  MessageProof proof;
  try {
    if (auto refusal = approvalRefusal(*request, context)) return refuse(*refusal);
    if (context.keyType == custody::KEY_TYPE_HASH_LADDER)
      return refuse(
          ProviderRpcError(ProviderErrorCode::unsupportedMethod, HASH_BASED_SIGNING_REFUSAL));
    ChainId chainId = payloadChainId(*request, context);
    auto profile = custody::getUnlockedWalletProfile(chainId);
    if (!profile) return refuse(unauthorized(WALLET_LOCKED_FOR_SIGNING), "locked");
    // Exactly what the dapp asked for, as stored when the request was made.
    proof = signTaloxenMessageProof(*profile, payloadText(*request, "method"),
                                    request->payload.value("params", OrderedJson::array()),
                                    payloadText(*request, "account"), chainId);
  } catch (...) {
    // No proof was made: the request is open again for another try.
    releaseDappRequestClaim(request->id);
    throw;
  }
  // Settling sits outside the try block, so once a proof exists no failure can run the release
  // above and open the request for a second signature.
  OrderedJson proofJson = toJson(proof);
  resolveClaimedDappRequest(request->id, proofJson);
  return OrderedJson{{"outcome", "signed"}, {"proof", proofJson}};
}

}  // namespace taloxen::dapp
