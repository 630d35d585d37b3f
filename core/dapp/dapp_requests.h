#pragma once
// The pending dapp requests: everything a dapp asked for that needs the
// user's consent (connecting, a transaction, a signature) waits here until a
// review screen resolves or rejects it, or its time runs out. In memory only;
// nothing survives a restart.
//
// Creating a request publishes the "dapp-request" event ({id, kind, route})
// so the page opens the review screen; settling it publishes
// "dapp-request-settled" ({id, outcome}). Safe to use from several threads;
// settling is idempotent, so a screen's button and its leave handler cannot
// both settle one request.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/dapp/provider_errors.h"

namespace taloxen::dapp {

// How long a request waits for the user before it is rejected as a user
// rejection, so a dapp never waits on a review nobody opens.
inline constexpr std::chrono::milliseconds DAPP_REQUEST_TIMEOUT{std::chrono::minutes(5)};

inline constexpr const char* DAPP_REQUEST_EVENT = "dapp-request";
inline constexpr const char* DAPP_REQUEST_SETTLED_EVENT = "dapp-request-settled";

struct DappRequestMeta {
  std::string origin;
  std::optional<std::string> name;
  std::optional<std::string> iconUrl;
  std::string source = "walletconnect";  // or "browser"
};
OrderedJson toJson(const DappRequestMeta& meta);
// Reads {origin, name?, iconUrl?, source}; texts are made valid UTF-8 and
// bounded. Throws ProviderRpcError (-32602) for a missing origin or a source
// other than "browser" / "walletconnect".
DappRequestMeta dappRequestMetaFromJson(const Json& value);

struct DappRequest {
  std::string id;
  std::string kind;  // "connect", "send-transaction", "sign-message", "sign-typed-data"
  DappRequestMeta meta;
  OrderedJson payload;
  std::string createdAt;
  std::chrono::steady_clock::time_point expiresAt;
};
OrderedJson toJson(const DappRequest& request);

// The review screen of a kind.
std::string routeForDappRequestKind(std::string_view kind);

// One request's outcome, for the code that waits on it.
class PendingDappRequest {
 public:
  const DappRequest& request() const { return request_; }
  // Blocks until the request is settled or expires; answers the resolved
  // value, or throws the rejection (a user rejection after expiry).
  OrderedJson wait() const;

  struct State;
  PendingDappRequest(DappRequest request, std::shared_ptr<State> state)
      : request_(std::move(request)), state_(std::move(state)) {}

 private:
  DappRequest request_;
  std::shared_ptr<State> state_;
};

std::shared_ptr<PendingDappRequest> createDappRequest(
    std::string kind, DappRequestMeta meta, OrderedJson payload,
    std::chrono::milliseconds timeout = DAPP_REQUEST_TIMEOUT);
// The open request of an id (nothing for an empty, unknown, settled or
// expired id; an expired one is rejected on the way).
std::optional<DappRequest> getDappRequest(std::string_view id);
bool isDappRequestOpen(std::string_view id);
// False when the id was not open (nothing happens then) or is claimed (a
// rejection is then kept for the claim's release; see claimDappRequest).
bool resolveDappRequest(std::string_view id, OrderedJson result);
bool rejectDappRequest(std::string_view id, const ProviderRpcError& error = userRejected());
// Signing for a request begins by claiming it, in one step with the check
// that it is open: a claimed request is "signing" and nothing but its
// claimant can settle it. A rejection that arrives meanwhile (the user
// leaving the screen, a lost relay, the window closing) is kept and applied
// only if the claim is released without anything having left the wallet;
// the time-out does not run out while it is claimed. Nothing when the id is
// not open, is of another kind, or is already claimed.
std::optional<DappRequest> claimDappRequest(std::string_view id, std::string_view kind);
bool isDappRequestClaimed(std::string_view id);
// The claimant settles: the result goes to the dapp whatever was asked of
// the request meanwhile.
bool resolveClaimedDappRequest(std::string_view id, OrderedJson result);
bool rejectClaimedDappRequest(std::string_view id, const ProviderRpcError& error);
// Nothing was signed after all: the request is open again, unless a
// rejection or the time-out came meanwhile, which then settles it.
void releaseDappRequestClaim(std::string_view id);
// Rejects every open request whose requester is this (normalised) origin.
void rejectDappRequestsOfOrigin(std::string_view origin, const ProviderRpcError& error);
std::vector<DappRequest> listOpenDappRequests();
// How many callers wait on an open request (0 when it is not open).
std::size_t waitersOfDappRequest(std::string_view id);
// Rejects every open request (tests; the window closing).
void rejectAllDappRequests(const ProviderRpcError& error = userRejected());

}  // namespace taloxen::dapp
