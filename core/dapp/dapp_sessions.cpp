/*
 * Keeps the sites connected to the wallet and the user's bookmarks, each list as one JSON text in
 * the local store with a copy in memory that is loaded on first use. A change locks the list's
 * store, edits a copy, writes it out, replaces the cached one, then unlocks and tells the
 * listeners and the page. Sessions are keyed by normalised origin and bookmarks are compared by
 * bookmarkKey, so differently written URLs of one site or page meet in one entry. Disconnecting a
 * site also rejects its open requests.
 */
#include "core/dapp/dapp_sessions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "core/bridge/events.h"
#include "core/common/ascii_case.h"
#include "core/common/iso_time.h"
#include "core/dapp/dapp_requests.h"
#include "core/protocol/encoding.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::dapp {

namespace {

using common::asciiLowerCase;

// Text from a peer, valid UTF-8 and bounded.
std::string boundedText(std::string_view text) {
  // The cut is by bytes and may split a character, so the UTF-8 repair has to come after it.
  return common::validUtf8(text.substr(0, std::min(text.size(), MAX_DAPP_TEXT_LENGTH)));
}

struct UrlParts {
  std::string scheme;     // lower-case
  std::string authority;  // host[:port], lower-case, default port dropped
  std::string path;
};

// A URL of the form scheme://authority[path][?query][#fragment].
std::optional<UrlParts> parseUrl(std::string_view text) {
  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  // Browsers read a backslash in a web URL as a slash, so an authority holding one would name a
  // different host there than here. It is refused, as are spaces and control characters.
  for (char c : authority) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return std::nullopt;
  }
  UrlParts parts{asciiLowerCase(scheme), asciiLowerCase(authority), "/"};
  // The port starts at the last colon unless a closing bracket follows: in "[::1]" that colon
  // belongs to the IPv6 address, in "[::1]:443" it starts the port. Under https, "example.com:443"
  // becomes "example.com", while "example.com:8443" keeps its port.
  if (auto portAt = parts.authority.rfind(':');
      portAt != std::string::npos && parts.authority.find(']', portAt) == std::string::npos) {
    std::string port = parts.authority.substr(portAt + 1);
    if ((parts.scheme == "https" && port == "443") || (parts.scheme == "http" && port == "80") ||
        port.empty())
      parts.authority.resize(portAt);
  }
  if (end != std::string_view::npos && rest[end] == '/') {
    std::string_view path = rest.substr(end);
    parts.path = std::string(path.substr(0, path.find_first_of("?#")));
  }
  return parts;
}

// One persisted list with its listeners, all guarded by mutex. An empty cache means the list has
// not been read yet, which differs from a list that was read and has no entries.
template <typename Record>
struct CachedStore {
  std::mutex mutex;
  std::optional<Record> cache;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> listeners;
  std::uint64_t nextListener = 1;
};

template <typename Record>
common::Subscription addListener(CachedStore<Record>& store, std::function<void()> listener) {
  std::lock_guard lock(store.mutex);
  std::uint64_t id = store.nextListener++;
  store.listeners[id] = std::make_shared<std::function<void()>>(std::move(listener));
  // The reference stays good because addListener is given the function-local static stores.
  // Unsubscribing takes the store's mutex, so it must not happen while the same thread holds it.
  return common::Subscription([&store, id] {
    std::lock_guard inner(store.mutex);
    store.listeners.erase(id);
  });
}

// Runs after a write, outside the store's lock; a failing listener is skipped.
template <typename Record>
void announce(CachedStore<Record>& store, const char* event) {
  // The mutex is not recursive, so calling listeners from this copy lets them read the store or
  // unsubscribe. The shared pointers keep a listener alive if it is removed meanwhile, and it can
  // then still be called once.
  std::vector<std::shared_ptr<std::function<void()>>> current;
  {
    std::lock_guard lock(store.mutex);
    for (const auto& [id, listener] : store.listeners) current.push_back(listener);
  }
  for (const auto& listener : current) {
    try {
      (*listener)();
    } catch (...) {
    }
  }
  bridge::publishEvent(event, Json::object());
}

// ---- Sessions ----

using SessionMap = std::map<std::string, DappSession>;

CachedStore<SessionMap>& sessionStore() {
  static CachedStore<SessionMap> store;
  return store;
}

std::optional<std::string> optionalMember(const Json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return boundedText(it->get<std::string>());
}

// Wrongly shaped storage gives an empty map, and a record that is not an object is skipped without
// losing the others. An exception discards what was gathered so far, so callers never see half a
// map.
SessionMap readSessions() {
  SessionMap sessions;
  try {
    auto text = store::localStore().getItem(store::DAPP_SESSIONS_KEY);
    if (!text) return sessions;
    Json stored = common::parseOutsideJsonOrDiscarded(*text);
    if (!stored.is_object()) return sessions;
    for (const auto& [key, record] : stored.items()) {
      if (!record.is_object()) continue;
      DappSession session;
      // A record without an origin member takes its map key instead. Two records that normalise to
      // one origin end as a single session, the later one replacing the earlier.
      session.origin = normalizeOrigin(optionalMember(record, "origin").value_or(key));
      if (auto accounts = record.find("accounts");
          accounts != record.end() && accounts->is_array()) {
        for (const auto& account : *accounts) {
          if (account.is_string())
            session.accounts.push_back(asciiLowerCase(account.get<std::string>()));
        }
      }
      if (auto chainId = record.find("chainId");
          chainId != record.end() && chainId->is_number_unsigned())
        session.chainId = chainId->get<ChainId>();
      session.connectedAt = optionalMember(record, "connectedAt").value_or("");
      session.lastUsedAt = optionalMember(record, "lastUsedAt").value_or(session.connectedAt);
      session.name = optionalMember(record, "name");
      session.iconUrl = optionalMember(record, "iconUrl");
      sessions[session.origin] = std::move(session);
    }
  } catch (const std::exception&) {
    sessions.clear();
  }
  return sessions;
}

// The caller must hold store.mutex, also for as long as it uses the returned reference, because a
// write replaces the cache.
SessionMap& loadedSessions(CachedStore<SessionMap>& store) {
  if (!store.cache) store.cache = readSessions();
  return *store.cache;
}

// The caller holds store.mutex and passes an edited copy. The cache is replaced only after
// setItem, so if that throws, memory keeps the previous sessions.
void writeSessions(CachedStore<SessionMap>& store, SessionMap next) {
  OrderedJson record = OrderedJson::object();
  for (const auto& [origin, session] : next) record[origin] = toJson(session);
  store::localStore().setItem(store::DAPP_SESSIONS_KEY, common::jsonStringify(record));
  store.cache = std::move(next);
}

// ---- Bookmarks ----

using BookmarkList = std::vector<DappBookmark>;

CachedStore<BookmarkList>& bookmarkStore() {
  static CachedStore<BookmarkList> store;
  return store;
}

BookmarkList readBookmarks() {
  BookmarkList bookmarks;
  try {
    auto text = store::localStore().getItem(store::DAPP_BOOKMARKS_KEY);
    if (!text) return bookmarks;
    Json stored = common::parseOutsideJsonOrDiscarded(*text);
    if (!stored.is_array()) return bookmarks;
    for (const auto& entry : stored) {
      if (!entry.is_object()) continue;
      auto url = optionalMember(entry, "url");
      if (!url) continue;
      bookmarks.push_back({*url, optionalMember(entry, "title").value_or(""),
                           optionalMember(entry, "addedAt").value_or("")});
    }
  } catch (const std::exception&) {
    bookmarks.clear();
  }
  return bookmarks;
}

BookmarkList& loadedBookmarks(CachedStore<BookmarkList>& store) {
  if (!store.cache) store.cache = readBookmarks();
  return *store.cache;
}

// Follows the same order as writeSessions: storage first, then the cache. The array keeps the
// list's order, so it survives a reload.
void writeBookmarks(CachedStore<BookmarkList>& store, BookmarkList next) {
  OrderedJson list = OrderedJson::array();
  for (const auto& bookmark : next) list.push_back(toJson(bookmark));
  store::localStore().setItem(store::DAPP_BOOKMARKS_KEY, common::jsonStringify(list));
  store.cache = std::move(next);
}

}  // namespace

OrderedJson toJson(const DappSession& session) {
  OrderedJson out = OrderedJson::object();
  out["origin"] = session.origin;
  out["accounts"] = session.accounts;
  out["chainId"] = session.chainId;
  out["connectedAt"] = session.connectedAt;
  out["lastUsedAt"] = session.lastUsedAt;
  if (session.name) out["name"] = *session.name;
  if (session.iconUrl) out["iconUrl"] = *session.iconUrl;
  return out;
}

OrderedJson toJson(const DappBookmark& bookmark) {
  return OrderedJson{
      {"url", bookmark.url}, {"title", bookmark.title}, {"addedAt", bookmark.addedAt}};
}

// Keeps scheme and authority only, so "/swap" and "/pool" on one site share a session, while http
// and https, or two different ports, do not. Text that does not parse as a URL is lowered whole
// and still gives a key.
std::string normalizeOrigin(std::string_view text) {
  std::string_view bounded = text.substr(0, std::min(text.size(), MAX_DAPP_TEXT_LENGTH));
  if (auto url = parseUrl(bounded)) return url->scheme + "://" + url->authority;
  return asciiLowerCase(common::validUtf8(bounded));
}

std::string hostOf(std::string_view url) {
  if (auto parts = parseUrl(url)) return parts->authority;
  return std::string(url);
}

// Query and fragment are ignored, one trailing slash is dropped and case is folded: on one host,
// "/Docs/?x=1" and "/docs" give the same key.
std::string bookmarkKey(std::string_view url) {
  auto parts = parseUrl(url);
  if (!parts) return asciiLowerCase(url);
  std::string path = parts->path;
  if (!path.empty() && path.back() == '/') path.pop_back();
  return asciiLowerCase(parts->scheme + "://" + parts->authority + path);
}

std::optional<DappSession> getDappSession(std::string_view origin) {
  std::string key = normalizeOrigin(origin);
  auto& store = sessionStore();
  std::lock_guard lock(store.mutex);
  auto& sessions = loadedSessions(store);
  auto it = sessions.find(key);
  if (it == sessions.end()) return std::nullopt;
  return it->second;
}

std::vector<DappSession> listDappSessions() {
  std::vector<DappSession> out;
  {
    auto& store = sessionStore();
    std::lock_guard lock(store.mutex);
    for (const auto& [origin, session] : loadedSessions(store)) out.push_back(session);
  }
  // ISO timestamps of one format sort as text in time order, so the latest used comes first. Equal
  // times keep the map's origin order, and an empty time goes last.
  std::stable_sort(out.begin(), out.end(), [](const DappSession& a, const DappSession& b) {
    return a.lastUsedAt > b.lastUsedAt;
  });
  return out;
}

DappSession saveDappSession(const SaveDappSessionInput& input) {
  DappSession saved;
  auto& store = sessionStore();
  {
    std::lock_guard lock(store.mutex);
    SessionMap next = loadedSessions(store);
    std::string origin = normalizeOrigin(input.origin);
    std::string now = common::isoTimestampNow();
    std::optional<DappSession> previous;
    if (auto it = next.find(origin); it != next.end()) previous = it->second;
    saved.origin = origin;
    // The given accounts replace the earlier list and are not merged with it. Lowering before the
    // search makes "0xAB" and "0xab" one entry, and the first-seen order is kept.
    for (const auto& account : input.accounts) {
      std::string lower = asciiLowerCase(account);
      if (std::find(saved.accounts.begin(), saved.accounts.end(), lower) == saved.accounts.end())
        saved.accounts.push_back(lower);
    }
    saved.chainId = input.chainId;
    // Reconnecting keeps the first connection time, and a name or icon missing from the input is
    // carried over from the previous session.
    saved.connectedAt = previous ? previous->connectedAt : now;
    saved.lastUsedAt = now;
    saved.name = input.name ? std::optional(boundedText(*input.name))
                            : (previous ? previous->name : std::nullopt);
    saved.iconUrl = input.iconUrl ? std::optional(boundedText(*input.iconUrl))
                                  : (previous ? previous->iconUrl : std::nullopt);
    next[origin] = saved;
    writeSessions(store, std::move(next));
  }
  announce(store, "dapp-sessions-change");
  return saved;
}

void touchDappSession(std::string_view origin, std::optional<ChainId> chainId) {
  auto& store = sessionStore();
  {
    std::lock_guard lock(store.mutex);
    SessionMap next = loadedSessions(store);
    auto it = next.find(normalizeOrigin(origin));
    // An unknown origin is not created here; nothing is written or announced.
    if (it == next.end()) return;
    it->second.lastUsedAt = common::isoTimestampNow();
    if (chainId) it->second.chainId = *chainId;
    writeSessions(store, std::move(next));
  }
  announce(store, "dapp-sessions-change");
}

void removeDappSession(std::string_view origin) {
  std::string key = normalizeOrigin(origin);
  auto& store = sessionStore();
  {
    std::lock_guard lock(store.mutex);
    SessionMap next = loadedSessions(store);
    if (next.erase(key) == 0) return;
    writeSessions(store, std::move(next));
  }
  // A site that is no longer connected gets no answer from a review it asked for.
  rejectDappRequestsOfOrigin(key, unauthorized("This site was disconnected from Taloxen Wallet."));
  announce(store, "dapp-sessions-change");
}

// Gives at most one account: the active one, if the session holds it. With "0xaa" and "0xbb" in
// the session and "0xBB" active, the result is just "0xbb"; with "0xcc" active it is empty.
std::vector<std::string> sessionAccountsFor(const std::optional<DappSession>& session,
                                            const std::optional<std::string>& activeAddress) {
  if (!session || !activeAddress) return {};
  std::string active = asciiLowerCase(*activeAddress);
  if (std::find(session->accounts.begin(), session->accounts.end(), active) ==
      session->accounts.end())
    return {};
  return {active};
}

common::Subscription onDappSessionsChange(std::function<void()> listener) {
  return addListener(sessionStore(), std::move(listener));
}

std::vector<DappBookmark> listBookmarks() {
  auto& store = bookmarkStore();
  std::lock_guard lock(store.mutex);
  return loadedBookmarks(store);
}

bool isBookmarked(std::string_view url) {
  std::string key = bookmarkKey(url);
  auto& store = bookmarkStore();
  std::lock_guard lock(store.mutex);
  for (const auto& bookmark : loadedBookmarks(store)) {
    if (bookmarkKey(bookmark.url) == key) return true;
  }
  return false;
}

void removeBookmark(std::string_view url) {
  std::string key = bookmarkKey(url);
  auto& store = bookmarkStore();
  {
    std::lock_guard lock(store.mutex);
    BookmarkList next = loadedBookmarks(store);
    // Erases every entry with this key, not just the first.
    std::erase_if(next, [&](const DappBookmark& b) { return bookmarkKey(b.url) == key; });
    writeBookmarks(store, std::move(next));
  }
  announce(store, "dapp-bookmarks-change");
}

DappBookmark addBookmark(std::string_view url, std::optional<std::string_view> title) {
  std::string bounded = boundedText(url);
  std::string key = bookmarkKey(bounded);
  DappBookmark added;
  auto& store = bookmarkStore();
  {
    std::lock_guard lock(store.mutex);
    BookmarkList next = loadedBookmarks(store);
    for (const auto& bookmark : next) {
      // An existing bookmark is returned as it is: the new title is ignored, and nothing is
      // written or announced.
      if (bookmarkKey(bookmark.url) == key) return bookmark;
    }
    // Trimmed before the cut, so leading blanks do not use up the length limit. A blank or missing
    // title falls back to the host.
    std::string trimmed = title ? boundedText(protocol::jsTrim(*title)) : std::string();
    added = {bounded, trimmed.empty() ? hostOf(bounded) : trimmed, common::isoTimestampNow()};
    next.insert(next.begin(), added);
    writeBookmarks(store, std::move(next));
  }
  announce(store, "dapp-bookmarks-change");
  return added;
}

common::Subscription onBookmarksChange(std::function<void()> listener) {
  return addListener(bookmarkStore(), std::move(listener));
}

// Drops only the cached copies: the next access reads the local store again, and listeners stay
// registered. The inner block ends the first lock, so the two mutexes are never held together
// here.
void resetDappStoresForTesting() {
  {
    std::lock_guard lock(sessionStore().mutex);
    sessionStore().cache.reset();
  }
  std::lock_guard lock(bookmarkStore().mutex);
  bookmarkStore().cache.reset();
}

}  // namespace taloxen::dapp
