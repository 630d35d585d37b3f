/*
 * Registers the bridge commands through which a dapp's requests enter the wallet and the wallet's
 * screens review and answer them. A provider request first passes routeProviderRequest, which
 * picks its lane and counts consent requests, and then handleProviderRequestCommand, which turns
 * provider errors into JSON-RPC answers. The screen commands look the pending request up by id and
 * settle it, which wakes the provider command blocked on it. A transaction takes two steps in a
 * fixed order: opening a review records its id for the request, and confirming accepts only that
 * id. The admission counters and the review map are process-wide, each behind its own mutex.
 */
#include "core/dapp/dapp_commands.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/chain/command_args.h"
#include "core/common/plain_json.h"
#include "core/dapp/dapp_review.h"
#include "core/dapp/dapp_sessions.h"
#include "core/dapp/message_signing.h"
#include "core/dapp/provider.h"
#include "core/dapp/walletconnect.h"
#include "core/wallet/account_snapshot.h"
#include "core/wallet/send_commands.h"
#include "core/wallet/snapshot_commands.h"

namespace taloxen::dapp {

namespace {

using bridge::requireString;
using common::toPlain;

// A consent request blocks its command until the user decides, so provider
// requests run on lanes of their own: they never hold the workers the review
// screens need to answer, and a review waiting for the user never delays a
// read-only answer.
constexpr const char* kProviderQueue = "dapp-provider";
constexpr const char* kConsentQueue = "dapp-consent";
// The session and bookmark commands share this lane, so they take no thread from the two provider
// lanes.
constexpr const char* kStoreQueue = "dapp-store";

std::string requestIdArgument(const Json& args, const char* command) {
  return requireString(args, command, "requestId");
}

// A request that has ended is an ordinary answer here, not an exception, so a screen can check
// "open" and show the message. The approving commands answer the same case with an "outcome" of
// "refused" instead.
Json closedAnswer() {
  return toPlain(OrderedJson{{"open", false}, {"message", REQUEST_NO_LONGER_OPEN}});
}

// Reports failures in two ways. A malformed bridge argument throws ArgumentError to the caller of
// the command, while a ProviderRpcError is caught and returned as a JSON-RPC error that the dapp
// can read. Other exceptions pass through to the bridge.
Json handleProviderRequestCommand(const Json& args) {
  const char* name = "handle_provider_request";
  const Json& request = bridge::requireArgument(args, name, "request");
  const Json& metaArg = bridge::requireArgument(args, name, "meta");
  ProviderRequestOptions options;
  // A value that is not a boolean is ignored and the default stays.
  if (auto it = args.find("implicitlyConnected"); it != args.end() && it->is_boolean())
    options.implicitlyConnected = it->get<bool>();
  // Null counts as absent, but a value that is present and does not parse is refused rather than
  // dropped, so the request never runs against a chain the caller did not mean.
  if (auto it = args.find("requestedChainId"); it != args.end() && !it->is_null()) {
    options.requestedChainId = chain::parseChainId(*it);
    if (!options.requestedChainId)
      throw bridge::ArgumentError(name, "requestedChainId", "must be a chain id");
  }
  // WalletConnect: the namespaces the session was approved with.
  std::optional<ApprovedScope> scope;
  if (auto it = args.find("sessionNamespaces"); it != args.end() && !it->is_null()) {
    if (!it->is_object())
      throw bridge::ArgumentError(name, "sessionNamespaces", "must be the session's namespaces");
    scope = walletConnectScope(*it);
    // The options hold only a pointer, so the scope is declared outside this block and stays alive
    // until answerProviderRequest returns.
    options.approvedScope = &*scope;
  }
  // Only the request's own text keeps its members in the order the dapp
  // wrote them (typed data is hashed in that order): an object has already
  // lost that order in the bridge, so it is refused rather than re-ordered.
  if (!request.is_string())
    throw bridge::ArgumentError(name, "request", "must be the JSON-RPC request as text");
  const std::string& text = request.get_ref<const std::string&>();
  OrderedJson answer;
  try {
    // Parsed inside the try, so that missing or bad requester details reach the dapp as a JSON-RPC
    // error like the other provider errors.
    DappRequestMeta meta = dappRequestMetaFromJson(metaArg);
    answer = answerProviderRequest(text, meta, readDappWalletContext(), options);
  } catch (const ProviderRpcError& error) {
    // The id is read again from the request text, because the failure may have come before any
    // answer was built; without it the dapp could not match the error to its call.
    answer = OrderedJson{
        {"jsonrpc", "2.0"}, {"id", providerRequestIdOf(text)}, {"error", error.toJson()}};
  }
  return toPlain(answer);
}

// Must name the methods that wait for the user. One left out would be routed to the read lane and
// hold a thread there until the user decides; with PROVIDER_READ_THREADS at 4, four such requests
// would stop every read-only answer.
bool needsConsent(std::string_view method) {
  return method == "eth_requestAccounts" || method == "wallet_requestPermissions" ||
         method == "eth_sendTransaction" || isMessageSigningMethod(method);
}

// Consent requests admitted and not yet finished, per peer and in all.
struct ConsentAdmissions {
  // Guards both counters. The router takes it to admit a request and the finished callback takes
  // it to give the place back.
  std::mutex mutex;
  // Keyed by peerKey. The finished callback drops an entry when its count reaches 0, so origins
  // with nothing waiting do not pile up.
  std::map<std::string, std::size_t, std::less<>> perPeer;
  std::size_t total = 0;
};
// Built on first use and shared by every caller; the language makes that first construction
// thread-safe.
ConsentAdmissions& consentAdmissions() {
  static ConsentAdmissions instance;
  return instance;
}

// Cuts and normalizes the origin before using it as a key, so different spellings that normalize
// alike share one allowance. Requests without a readable origin all count under the empty key,
// which keeps them limited too.
std::string peerKey(const Json& args) {
  auto meta = args.find("meta");
  if (meta == args.end() || !meta->is_object()) return {};
  auto origin = meta->find("origin");
  if (origin == meta->end() || !origin->is_string()) return {};
  std::string text = origin->get<std::string>();
  if (text.size() > MAX_DAPP_TEXT_LENGTH) text.resize(MAX_DAPP_TEXT_LENGTH);
  return normalizeOrigin(common::validUtf8(text));
}

}  // namespace

// Runs before the handler and decides three things: the lane with its thread count, an immediate
// answer if the request is refused for the limits, and the callback that returns the place of an
// admitted request. It decodes the request only to learn the method; the handler later works from
// the same text.
bridge::CommandRoute routeProviderRequest(const Json& args) {
  bridge::CommandRoute read{kProviderQueue, PROVIDER_READ_THREADS, std::nullopt, {}};
  auto request = args.find("request");
  // Anything the handler refuses (no text, not a request) is refused on the
  // read lane: it waits for nobody.
  if (request == args.end() || !request->is_string()) return read;
  const std::string& text = request->get_ref<const std::string&>();
  std::string method;
  try {
    // Text that cannot be decoded goes to the read lane, where the handler meets the same text and
    // produces the error.
    method = decodeProviderRequest(text).method;
  } catch (const std::exception&) {
    return read;
  }
  if (!needsConsent(method)) return read;
  std::string peer = peerKey(args);
  auto& admissions = consentAdmissions();
  {
    // Checking and counting happen under one lock; otherwise two calls could both see the last
    // free place and both take it.
    std::lock_guard lock(admissions.mutex);
    std::size_t& count = admissions.perPeer[peer];
    // With limits of 8 and 24, a peer with 8 requests waiting is refused its ninth, and once three
    // peers hold 8 each, a fourth peer is refused its first.
    if (count >= MAX_CONSENT_REQUESTS_PER_PEER || admissions.total >= MAX_CONSENT_REQUESTS) {
      if (count == 0) admissions.perPeer.erase(peer);
      std::string message =
          count >= MAX_CONSENT_REQUESTS_PER_PEER
              ? "This app already has " + std::to_string(MAX_CONSENT_REQUESTS_PER_PEER) +
                    " requests waiting for your review. Answer or reject those first, then ask "
                    "again."
              : "Too many apps have requests waiting for your review. Answer or reject those "
                "first, then ask again.";
      OrderedJson answer = OrderedJson::object();
      answer["jsonrpc"] = "2.0";
      answer["id"] = providerRequestIdOf(text);
      answer["error"] = ProviderRpcError(ProviderErrorCode::limitExceeded, message).toJson();
      // The answer travels in the route itself, so no handler has to run. There is no finished
      // callback, because nothing was counted for this request.
      return bridge::CommandRoute{{}, 1, toPlain(answer), {}};
    }
    ++count;
    ++admissions.total;
  }
  // Gives back the place taken above. It has to run once for each admitted request, also when the
  // handler fails, or the peer's allowance shrinks for good. The key is captured by value because
  // the arguments may be gone by then.
  auto finished = [peer] {
    auto& table = consentAdmissions();
    std::lock_guard lock(table.mutex);
    // The decrement is part of the condition: a count of 3 becomes 2 and stays, a count of 1
    // becomes 0 and the entry is erased.
    if (auto it = table.perPeer.find(peer); it != table.perPeer.end() && --it->second == 0)
      table.perPeer.erase(it);
    --table.total;
  };
  // The lane gets as many threads as requests can be admitted in all, so each admitted request can
  // wait for its own review without queueing behind another.
  return bridge::CommandRoute{kConsentQueue, MAX_CONSENT_REQUESTS, std::nullopt, finished};
}

namespace {

// Gives the screens the stored payload under "transaction" and a name to show, which is the origin
// when the dapp gave no name.
Json transactionSummary(const DappRequest& request) {
  OrderedJson out = OrderedJson::object();
  out["id"] = request.id;
  out["meta"] = toJson(request.meta);
  out["transaction"] = request.payload;
  out["appName"] = request.meta.name.value_or(request.meta.origin);
  out["createdAt"] = request.createdAt;
  return toPlain(out);
}

// The review model of an open transaction request: the transaction comes
// from the stored request; the screen adds only what it measured (the
// simulation, the native symbol, its endpoints).
Json transactionReviewCommand(const Json& args) {
  std::string id = requestIdArgument(args, "get_dapp_transaction_review");
  auto request = getDappRequest(id);
  // An id of another kind is answered like a closed request, so a connection or signature request
  // cannot be shown as a transaction.
  if (!request || request->kind != "send-transaction") return closedAnswer();
  Json reviewArgs = Json::object();
  for (const char* name :
       {"simulation", "simulationError", "nativeSymbol", "rpcUrl", "indexerUrl"}) {
    // Names outside this list are dropped, so a target, value or data sent by the screen does not
    // reach the builder.
    if (auto it = args.find(name); it != args.end()) reviewArgs[name] = *it;
  }
  const OrderedJson& payload = request->payload;
  // The defaults apply only when a member is missing: an empty target, a value of "0" and data of
  // "0x". A member of the wrong type makes value() throw instead.
  reviewArgs["target"] = payload.value("target", "");
  reviewArgs["valueWei"] = payload.value("valueWei", "0");
  reviewArgs["data"] = payload.value("data", "0x");
  // Copied only when stored as an unsigned number; text or a signed number leaves the review
  // without a chain id.
  if (auto chainId = payload.find("chainId");
      chainId != payload.end() && chainId->is_number_unsigned())
    reviewArgs["chainId"] = chainId->get<std::uint64_t>();
  reviewArgs["account"] = payload.value("account", "");
  std::string appName = request->meta.name.value_or(request->meta.origin);
  // A name from the screen replaces only the displayed name. The origin passed along below still
  // comes from the stored request.
  if (auto it = args.find("appName");
      it != args.end() && it->is_string() && !it->get<std::string>().empty())
    appName = it->get<std::string>();
  reviewArgs["requestingApp"] =
      Json{{"name", appName}, {"origin", request->meta.origin}, {"verified", false}};
  // Found by name in the registry and called directly, so it runs on this thread and not through
  // the other command's lane. The lookup gives null when that command is not registered.
  const bridge::Command* build = bridge::commandRegistry().find("build_transaction_review");
  if (build == nullptr) throw common::UserError("The transaction review is not available.");
  Json built = build->handler(reviewArgs);
  Json out = Json::object();
  out["open"] = true;
  out["request"] = transactionSummary(*request);
  // Missing members become null, so the answer has the same keys whatever the builder returned.
  out["review"] = built.value("review", Json(nullptr));
  out["targetHasCode"] = built.value("targetHasCode", Json(nullptr));
  return out;
}

// The kept review the core opened for each transaction request: a request is
// signed only through the review built from its stored payload, never from
// values a screen passed along.
struct RequestReviews {
  std::mutex mutex;
  // One review per request: opening another replaces the id kept here.
  std::map<std::string, std::string, std::less<>> byRequest;  // request id -> review id
};
RequestReviews& requestReviews() {
  static RequestReviews instance;
  return instance;
}

// The send flow's review (simulation, fees, warnings, kept context) of an
// open transaction request, built from the stored transaction.
Json openTransactionReviewCommand(const Json& args) {
  const char* name = "open_dapp_transaction_review";
  std::string id = requestIdArgument(args, name);
  std::string snapshotId = requireString(args, name, "snapshotId");
  auto request = getDappRequest(id);
  if (!request || request->kind != "send-transaction") return closedAnswer();
  const OrderedJson& payload = request->payload;
  Json reviewArgs = {{"snapshotId", snapshotId},
                     {"target", payload.value("target", "")},
                     {"valueWei", payload.value("valueWei", "0")},
                     {"data", payload.value("data", "0x")},
                     {"requestId", id},
                     {"origin", request->meta.origin},
                     {"appName", request->meta.name.value_or(request->meta.origin)}};
  // Runs before the map's lock is taken, so building a review does not hold up other requests that
  // open or confirm theirs.
  Json answer = wallet::openReview(wallet::accountSnapshot(snapshotId), reviewArgs);
  {
    auto& reviews = requestReviews();
    std::lock_guard lock(reviews.mutex);
    // If review A is opened and then review B for the same request, only B is kept, and confirming
    // A is refused. This ties the confirmation to the review opened last.
    reviews.byRequest[id] = answer.at("reviewId").get<std::string>();
  }
  answer["open"] = true;
  answer["request"] = transactionSummary(*request);
  return answer;
}

// Confirms the review opened for the request (once: the review itself refuses
// a second confirm) after the request and account checks, and answers the
// dapp with the hash. The request is claimed before anything else, so no
// rejection, time-out or lost relay can settle it while it is being signed:
// once a transaction left the wallet, the dapp gets its hash.
Json confirmTransactionReviewCommand(const Json& args) {
  const char* name = "confirm_dapp_transaction_review";
  std::string id = requestIdArgument(args, name);
  std::string reviewId = requireString(args, name, "reviewId");
  std::string snapshotId = requireString(args, name, "snapshotId");
  // Empty when the request is gone, expired, of another kind or already claimed. The check below
  // tells the last case apart, so a second confirm is told that signing is under way rather than
  // that the request is closed.
  auto request = claimDappRequest(id, "send-transaction");
  if (!request) {
    if (isDappRequestClaimed(id))
      throw common::UserError("This transaction is already being signed. Nothing more was signed.");
    return Json{{"outcome", "refused"}, {"message", REQUEST_NO_LONGER_OPEN}};
  }
  Json receipt;
  // From here on each way out must settle or release the claim. A claimed request no longer
  // expires and its waiter has no deadline, so a claim left behind would block the dapp's call
  // indefinitely.
  try {
    {
      auto& reviews = requestReviews();
      std::lock_guard lock(reviews.mutex);
      auto it = reviews.byRequest.find(id);
      // A missing entry means no review was opened for this request. Checked before anything is
      // signed, since the review id comes from the screen.
      if (it == reviews.byRequest.end() || it->second != reviewId)
        throw common::UserError("This review was not opened for this request. Nothing was signed.");
    }
    DappWalletContext context = readDappWalletContext();
    wallet::AccountSnapshotState state = wallet::accountSnapshot(snapshotId)->state();
    // The chain, address and watch-only flag of the published context are replaced by those of the
    // snapshot being confirmed, so the refusal check judges that account even if the published
    // context differs.
    context.chainId = wallet::accountSnapshot(snapshotId)->endpoints().chainId;
    context.activeAddress = state.activeAddress;
    context.isWatchOnly = state.walletStatus == "watch-only";
    if (auto refusal = approvalRefusal(*request, context)) {
      // Settled as the claimant, because a plain rejection of a claimed request would only be kept
      // for later. Settling also removes the request, so no release is needed before returning.
      rejectClaimedDappRequest(id, *refusal);
      return Json{{"outcome", "refused"}, {"message", refusal->what()}};
    }
    receipt = wallet::confirmReview(args);
  } catch (...) {
    // Nothing left the wallet: the request is open again (or takes the
    // rejection that came meanwhile).
    releaseDappRequestClaim(id);
    throw;
  }
  std::string hash = receipt.value("transactionHash", "");
  if (hash.empty()) {
    releaseDappRequestClaim(id);
    throw common::UserError("The transaction did not return a hash.");
  }
  // Hands the hash to the waiting provider command. A rejection that arrived during signing is
  // dropped here, since the claimant's outcome wins.
  resolveClaimedDappRequest(id, hash);
  {
    auto& reviews = requestReviews();
    std::lock_guard lock(reviews.mutex);
    // Dropped only now: if confirming threw, the entry stays and the same review id still matches
    // on another try.
    reviews.byRequest.erase(id);
  }
  return Json{{"outcome", "sent"}, {"hash", hash}, {"receipt", receipt}};
}

}  // namespace

// Only handle_provider_request has a router, because its lane depends on the method inside the
// request. The session and bookmark commands name a fixed lane, and the rest use the registry's
// default.
void registerDappCommands(bridge::CommandRegistry& registry) {
  registry.add("handle_provider_request", handleProviderRequestCommand,
               bridge::CommandRouter(routeProviderRequest));
  registry.add("dapp_wallet_methods", [](const Json&) {
    return Json{{"methods", WALLET_METHODS}, {"events", WALLET_EVENTS}};
  });

  // ---- Pending requests ----
  registry.add("get_dapp_request", [](const Json& args) {
    auto request = getDappRequest(requestIdArgument(args, "get_dapp_request"));
    // A request being signed is still in the table and so still counts as open here.
    if (!request) return closedAnswer();
    return Json{{"open", true}, {"request", toPlain(toJson(*request))}};
  });
  registry.add("list_dapp_requests", [](const Json&) {
    Json list = Json::array();
    for (const auto& request : listOpenDappRequests()) list.push_back(toPlain(toJson(request)));
    return list;
  });
  registry.add("reject_dapp_request", [](const Json& args) {
    // False when the request is no longer open, and also when it is being signed; in that case the
    // rejection is kept and applied if signing is given up.
    return Json{{"rejected", rejectDappRequest(requestIdArgument(args, "reject_dapp_request"))}};
  });
  registry.add("approve_dapp_connection", [](const Json& args) {
    std::string id = requestIdArgument(args, "approve_dapp_connection");
    auto request = getDappRequest(id);
    if (!request || request->kind != "connect")
      return Json{{"outcome", "refused"}, {"message", REQUEST_NO_LONGER_OPEN}};
    DappWalletContext context = readDappWalletContext();
    OrderedJson asked = request->payload.value("accounts", OrderedJson::array());
    OrderedJson granted = OrderedJson::array();
    for (const auto& account : asked) {
      // Only the active account is granted, even if the request lists more. Case is ignored
      // because the same address can be written with different letter case, and the request's own
      // spelling is what goes back to the dapp.
      if (context.activeAddress && account.is_string() &&
          common::equalsIgnoringAsciiCase(account.get<std::string>(), *context.activeAddress))
        granted.push_back(account);
    }
    // Happens when the wallet has no active account or it changed after the request was made. The
    // request is rejected rather than left open, so the dapp's blocked call ends now and not at
    // its time-out.
    if (granted.empty()) {
      ProviderRpcError refusal = unauthorized(ACTIVE_ACCOUNT_CHANGED);
      rejectDappRequest(id, refusal);
      return Json{{"outcome", "refused"}, {"message", refusal.what()}};
    }
    // Wakes the provider command that is waiting on this request.
    resolveDappRequest(id, OrderedJson{{"accounts", granted}});
    return Json{{"outcome", "connected"}, {"accounts", toPlain(granted)}};
  });
  registry.add("get_dapp_signing_review", [](const Json& args) {
    return toPlain(dappSigningReview(requestIdArgument(args, "get_dapp_signing_review"),
                                     readDappWalletContext()));
  });
  // Reads the wallet context afresh instead of reusing the one the review was built with, so the
  // approval is given the wallet as it is at that moment.
  registry.add("approve_dapp_signature", [](const Json& args) {
    return toPlain(approveDappSignature(requestIdArgument(args, "approve_dapp_signature"),
                                        readDappWalletContext()));
  });
  // This command only builds the review model. The open command below also records a review id,
  // which the confirm command requires.
  registry.add("get_dapp_transaction_review", transactionReviewCommand);
  registry.add("open_dapp_transaction_review", openTransactionReviewCommand);
  registry.add("confirm_dapp_transaction_review", confirmTransactionReviewCommand);

  // ---- The published wallet context ----
  registry.add("publish_dapp_wallet_context", [](const Json& args) {
    publishDappWalletContext(requireString(args, "publish_dapp_wallet_context", "snapshotId"));
    return Json(nullptr);
  });
  registry.add("clear_dapp_wallet_context", [](const Json& args) {
    clearPublishedDappWalletContext(requireString(args, "clear_dapp_wallet_context", "snapshotId"));
    return Json(nullptr);
  });

  // ---- Sessions and bookmarks ----
  registry.add(
      "list_dapp_sessions",
      [](const Json&) {
        Json list = Json::array();
        for (const auto& session : listDappSessions()) list.push_back(toPlain(toJson(session)));
        return list;
      },
      kStoreQueue);
  registry.add(
      "get_dapp_session",
      [](const Json& args) {
        auto session = getDappSession(requireString(args, "get_dapp_session", "origin"));
        // An unknown origin answers null, not an error.
        return session ? toPlain(toJson(*session)) : Json(nullptr);
      },
      kStoreQueue);
  registry.add(
      "remove_dapp_session",
      [](const Json& args) {
        removeDappSession(requireString(args, "remove_dapp_session", "origin"));
        return Json(nullptr);
      },
      kStoreQueue);
  registry.add(
      "list_dapp_bookmarks",
      [](const Json&) {
        Json list = Json::array();
        for (const auto& bookmark : listBookmarks()) list.push_back(toPlain(toJson(bookmark)));
        return list;
      },
      kStoreQueue);
  registry.add(
      "add_dapp_bookmark",
      [](const Json& args) {
        std::string url = requireString(args, "add_dapp_bookmark", "url");
        auto title = chain::optionalString(args, "title");
        // The view points into title, which lives until addBookmark returns; without a title the
        // argument stays empty.
        return toPlain(toJson(
            addBookmark(url, title ? std::optional<std::string_view>(*title) : std::nullopt)));
      },
      kStoreQueue);
  registry.add(
      "remove_dapp_bookmark",
      [](const Json& args) {
        removeBookmark(requireString(args, "remove_dapp_bookmark", "url"));
        return Json(nullptr);
      },
      kStoreQueue);
  registry.add(
      "is_dapp_bookmarked",
      [](const Json& args) {
        return Json(isBookmarked(requireString(args, "is_dapp_bookmarked", "url")));
      },
      kStoreQueue);
}

}  // namespace taloxen::dapp
