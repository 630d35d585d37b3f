/*
 * Holds the open consent requests in one process-wide table and lets a provider thread block until
 * its request is settled. createDappRequest adds an entry and announces it, wait blocks on the
 * shared state, and resolving, rejecting or expiring removes the entry and wakes the waiters.
 * Signing first claims the request, which suspends its deadline and keeps rejections by others
 * aside until the claimant settles or releases it. One mutex guards the table and each request's
 * state, and events are published only after it is released.
 */
#include "core/dapp/dapp_requests.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/bridge/events.h"
#include "core/common/iso_time.h"
#include "core/crypto/random.h"
#include "core/dapp/dapp_sessions.h"

namespace taloxen::dapp {

// Shared by the table entry and the PendingDappRequest. Settling erases the table entry, so the
// waiter reads its outcome from here. The table's mutex guards every field.
struct PendingDappRequest::State {
  bool settled = false;
  // Signing began: only the claimant settles now.
  bool claimed = false;
  // A rejection that came while claimed, applied if the claim is released.
  std::optional<ProviderRpcError> deferredRejection;
  // Threads currently inside wait for this request.
  std::size_t waiters = 0;
  std::optional<OrderedJson> result;
  std::optional<ProviderRpcError> error;
};

namespace {

using Clock = std::chrono::steady_clock;

// Contains unsettled requests only. One condition variable serves them all, so a wake-up may
// concern another request and each waiter has to check its own state again.
struct Table {
  std::mutex mutex;
  std::condition_variable settled;
  std::map<std::string, std::pair<DappRequest, std::shared_ptr<PendingDappRequest::State>>,
           std::less<>>
      open;
};

Table& table() {
  static Table instance;
  return instance;
}

// The do-while makes 0 give "0" rather than an empty string; 36 gives "10".
std::string base36(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), digits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

std::string newRequestId() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  common::Bytes random = crypto::secureRandomBytes(8);
  std::string suffix;
  // The remainder is below 36, so each byte adds exactly one character (255 gives 3) and the
  // suffix has 8.
  for (auto byte : random) suffix += base36(byte % 36);
  return "req-" + base36(static_cast<std::uint64_t>(ms)) + "-" + suffix;
}

// The caller must have checked that the value is a string. The text is cut by bytes, which can
// split a multi-byte character, so the UTF-8 pass comes after the cut.
std::string boundedMetaText(const Json& value) {
  std::string text = value.get<std::string>();
  if (text.size() > MAX_DAPP_TEXT_LENGTH) text.resize(MAX_DAPP_TEXT_LENGTH);
  return common::validUtf8(text);
}

// Settles under the table's lock; false when the id was not open. A claimed
// request is settled only by its claimant; anyone else's rejection is kept.
bool settleLocked(Table& t, std::string_view id, std::optional<OrderedJson> result,
                  std::optional<ProviderRpcError> error, bool byClaimant = false) {
  auto it = t.open.find(id);
  if (it == t.open.end()) return false;
  // A copy of the pointer, because the entry that holds it is erased below.
  auto state = it->second.second;
  if (state->claimed && !byClaimant) {
    // Only the first rejection is kept, and a result from anyone but the claimant is not. The
    // caller gets false either way, since nothing is settled yet.
    if (!result && error && !state->deferredRejection) state->deferredRejection = error;
    return false;
  }
  state->settled = true;
  state->result = std::move(result);
  state->error = std::move(error);
  t.open.erase(it);
  return true;
}

void announceSettled(std::string_view id, const char* outcome) {
  bridge::publishEvent(DAPP_REQUEST_SETTLED_EVENT,
                       Json{{"id", std::string(id)}, {"outcome", outcome}});
}

bool settle(std::string_view id, std::optional<OrderedJson> result,
            std::optional<ProviderRpcError> error, bool byClaimant = false) {
  auto& t = table();
  // Read before the result is moved into settleLocked.
  const char* outcome = result ? "resolved" : "rejected";
  {
    std::lock_guard lock(t.mutex);
    if (!settleLocked(t, id, std::move(result), std::move(error), byClaimant)) return false;
  }
  // Waking and announcing happen after unlocking: the mutex is not recursive, so a listener that
  // called back into this table under the lock would deadlock.
  t.settled.notify_all();
  announceSettled(id, outcome);
  return true;
}

// Rejects requests whose time ran out; call with the lock held. Answers the
// ids so the caller can announce them after unlocking.
std::vector<std::string> expireLocked(Table& t) {
  std::vector<std::string> expired;
  auto now = Clock::now();
  for (const auto& [id, entry] : t.open) {
    // A claimed request is passed over, so its deadline cannot reject a transaction that is being
    // signed. Ids are collected first because settling erases entries from the map this loop
    // walks.
    if (entry.first.expiresAt <= now && !entry.second->claimed) expired.push_back(id);
  }
  for (const auto& id : expired) settleLocked(t, id, std::nullopt, userRejected());
  return expired;
}

void announceExpired(const std::vector<std::string>& expired) {
  if (expired.empty()) return;
  table().settled.notify_all();
  for (const auto& id : expired) announceSettled(id, "rejected");
}

}  // namespace

OrderedJson toJson(const DappRequestMeta& meta) {
  OrderedJson out = OrderedJson::object();
  out["origin"] = meta.origin;
  if (meta.name) out["name"] = *meta.name;
  if (meta.iconUrl) out["iconUrl"] = *meta.iconUrl;
  out["source"] = meta.source;
  return out;
}

// Origin and source are required and throw when unusable. Name and icon are optional: missing,
// empty or not text leaves them unset.
DappRequestMeta dappRequestMetaFromJson(const Json& value) {
  if (!value.is_object()) throw invalidParams("The request has no requester.");
  DappRequestMeta meta;
  auto origin = value.find("origin");
  if (origin == value.end() || !origin->is_string() || origin->get<std::string>().empty())
    throw invalidParams("The request has no origin.");
  meta.origin = boundedMetaText(*origin);
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string() || it->get<std::string>().empty())
      return std::nullopt;
    return boundedMetaText(*it);
  };
  meta.name = text("name");
  meta.iconUrl = text("iconUrl");
  std::string source = text("source").value_or("");
  if (source != "browser" && source != "walletconnect")
    throw invalidParams("The request's source must be \"browser\" or \"walletconnect\".");
  meta.source = source;
  return meta;
}

// The expiry is left out: it is a steady-clock time, which means nothing outside this process.
OrderedJson toJson(const DappRequest& request) {
  OrderedJson out = OrderedJson::object();
  out["id"] = request.id;
  out["kind"] = request.kind;
  out["meta"] = toJson(request.meta);
  out["payload"] = request.payload;
  out["createdAt"] = request.createdAt;
  return out;
}

std::string routeForDappRequestKind(std::string_view kind) {
  if (kind == "connect") return "/dapp-connection";
  if (kind == "send-transaction") return "/transaction-review";
  // Any other kind is treated as a signature request, so a new kind needs its own line above.
  return "/message-signing-review";
}

// Blocks until the request is settled, then returns the result or throws the error. The deadline
// counts only while the request is unclaimed. If it passes, this thread expires the request
// itself, so no timer is needed.
OrderedJson PendingDappRequest::wait() const {
  auto& t = table();
  std::vector<std::string> expired;
  {
    std::unique_lock lock(t.mutex);
    ++state_->waiters;
    while (!state_->settled) {
      // Claiming sends no wake-up. A sleeping waiter notices the claim at the latest when its
      // deadline ends this wait, and then goes on waiting without one.
      t.settled.wait_until(lock, request_.expiresAt,
                           [&] { return state_->settled || state_->claimed; });
      // Signing began: its outcome is the answer, however long it takes.
      if (state_->claimed) {
        t.settled.wait(lock, [&] { return state_->settled || !state_->claimed; });
        // Back to the loop's condition. If the claim was released after the deadline, the timed
        // wait ends at once and the request expires below.
        continue;
      }
      if (state_->settled) break;
      if (Clock::now() >= request_.expiresAt) {
        // Settles every overdue request, this one included, which sets the rejection thrown
        // further down.
        expired = expireLocked(t);
        break;
      }
    }
    --state_->waiters;
  }
  // Must come after the block above has unlocked, and before the lock is taken again to read the
  // outcome.
  announceExpired(expired);
  std::lock_guard lock(t.mutex);
  if (state_->error) throw *state_->error;
  if (state_->result) return *state_->result;
  throw userRejected();
}

std::shared_ptr<PendingDappRequest> createDappRequest(std::string kind, DappRequestMeta meta,
                                                      OrderedJson payload,
                                                      std::chrono::milliseconds timeout) {
  DappRequest request;
  request.id = newRequestId();
  request.kind = std::move(kind);
  request.meta = std::move(meta);
  request.payload = std::move(payload);
  request.createdAt = common::isoTimestampNow();
  // A steady clock, so changing the system time neither shortens nor extends the wait.
  request.expiresAt = Clock::now() + timeout;
  auto state = std::make_shared<PendingDappRequest::State>();
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    // Stored before the event goes out, so a screen reacting to the event finds the request.
    t.open[request.id] = {request, state};
  }
  auto pending = std::make_shared<PendingDappRequest>(request, state);
  std::string route = routeForDappRequestKind(request.kind);
  bridge::publishEvent(DAPP_REQUEST_EVENT,
                       Json{{"id", request.id}, {"kind", request.kind}, {"route", route}});
  return pending;
}

std::optional<DappRequest> getDappRequest(std::string_view id) {
  if (id.empty()) return std::nullopt;
  auto& t = table();
  std::vector<std::string> expired;
  std::optional<DappRequest> found;
  {
    std::lock_guard lock(t.mutex);
    // Overdue requests are removed before the lookup, so the caller never gets one that has
    // already run out. The answer is a copy and can be used without the lock.
    expired = expireLocked(t);
    if (auto it = t.open.find(id); it != t.open.end()) found = it->second.first;
  }
  announceExpired(expired);
  return found;
}

bool isDappRequestOpen(std::string_view id) {
  return getDappRequest(id).has_value();
}

bool resolveDappRequest(std::string_view id, OrderedJson result) {
  return settle(id, std::move(result), std::nullopt);
}

bool rejectDappRequest(std::string_view id, const ProviderRpcError& error) {
  return settle(id, std::nullopt, error);
}

// The check and the mark happen under one lock, so of two concurrent claims only one gets the
// request. The winner must end with resolveClaimedDappRequest, rejectClaimedDappRequest or
// releaseDappRequestClaim.
std::optional<DappRequest> claimDappRequest(std::string_view id, std::string_view kind) {
  if (id.empty()) return std::nullopt;
  auto& t = table();
  std::vector<std::string> expired;
  std::optional<DappRequest> claimed;
  {
    std::lock_guard lock(t.mutex);
    expired = expireLocked(t);
    auto it = t.open.find(id);
    if (it != t.open.end() && it->second.first.kind == kind && !it->second.second->claimed) {
      it->second.second->claimed = true;
      claimed = it->second.first;
    }
  }
  announceExpired(expired);
  return claimed;
}

bool isDappRequestClaimed(std::string_view id) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.open.find(id);
  return it != t.open.end() && it->second.second->claimed;
}

bool resolveClaimedDappRequest(std::string_view id, OrderedJson result) {
  return settle(id, std::move(result), std::nullopt, true);
}

bool rejectClaimedDappRequest(std::string_view id, const ProviderRpcError& error) {
  return settle(id, std::nullopt, error, true);
}

// Does nothing when the request is already settled or unclaimed, so a cleanup path may call it
// without checking first.
void releaseDappRequestClaim(std::string_view id) {
  auto& t = table();
  std::optional<ProviderRpcError> deferred;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.open.find(id);
    if (it == t.open.end() || !it->second.second->claimed) return;
    it->second.second->claimed = false;
    deferred = std::move(it->second.second->deferredRejection);
    it->second.second->deferredRejection.reset();
  }
  // Waiters look again: the time may have run out meanwhile.
  t.settled.notify_all();
  // Applied after unlocking, because settling takes the same mutex. The request is unclaimed by
  // now, so the ordinary rejection works.
  if (deferred) rejectDappRequest(id, *deferred);
}

// Both origins are normalized, so different spellings of one origin match. Rejects from a copied
// list, since each rejection locks the table and removes an entry; a claimed request only keeps
// the rejection for later.
void rejectDappRequestsOfOrigin(std::string_view origin, const ProviderRpcError& error) {
  std::string key = normalizeOrigin(origin);
  for (const auto& request : listOpenDappRequests()) {
    if (normalizeOrigin(request.meta.origin) == key) rejectDappRequest(request.id, error);
  }
}

std::vector<DappRequest> listOpenDappRequests() {
  std::vector<DappRequest> out;
  auto& t = table();
  std::vector<std::string> expired;
  {
    std::lock_guard lock(t.mutex);
    expired = expireLocked(t);
    for (const auto& [id, entry] : t.open) out.push_back(entry.first);
  }
  announceExpired(expired);
  return out;
}

std::size_t waitersOfDappRequest(std::string_view id) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.open.find(id);
  // Zero can mean that nobody waits or that the request is no longer open.
  return it == t.open.end() ? 0 : it->second.second->waiters;
}

// Requests added after the list was copied are not affected, and claimed ones keep the rejection
// until they are released.
void rejectAllDappRequests(const ProviderRpcError& error) {
  for (const auto& request : listOpenDappRequests()) rejectDappRequest(request.id, error);
}

}  // namespace taloxen::dapp
