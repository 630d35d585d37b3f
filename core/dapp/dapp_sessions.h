#pragma once
// The wallet's memory of dapps: the sites the user connected (which accounts
// each origin may see, on which chain, when it was last used) and the
// bookmarks. Both live in the local store as one JSON text each, are cached
// in memory after the first read, and are safe to use from several threads.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/subscription.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::dapp {

using common::OrderedJson;
using protocol::ChainId;

// Longest origin, name, icon URL or bookmark text kept; longer text from a
// peer is cut, so one site cannot grow the stored record without bound.
inline constexpr std::size_t MAX_DAPP_TEXT_LENGTH = 2048;

struct DappSession {
  std::string origin;
  std::vector<std::string> accounts;  // lower-case
  ChainId chainId = 0;
  std::string connectedAt;
  std::string lastUsedAt;
  std::optional<std::string> name;
  std::optional<std::string> iconUrl;
};
OrderedJson toJson(const DappSession& session);

struct DappBookmark {
  std::string url;
  std::string title;
  std::string addedAt;
};
OrderedJson toJson(const DappBookmark& bookmark);

// Scheme, "//" and host with a port other than the scheme's default,
// lower-cased, when the text is a URL with an authority; otherwise the whole
// text lower-cased.
std::string normalizeOrigin(std::string_view text);
// The host (with port) of a URL, or the text unchanged.
std::string hostOf(std::string_view url);
// The origin and path without one trailing "/", lower-cased (query and
// fragment ignored); the whole text lower-cased when it is not a URL.
std::string bookmarkKey(std::string_view url);

// ---- Sessions ----
std::optional<DappSession> getDappSession(std::string_view origin);
// Most recently used first.
std::vector<DappSession> listDappSessions();
struct SaveDappSessionInput {
  std::string origin;
  std::vector<std::string> accounts;
  ChainId chainId = 0;
  std::optional<std::string> name;
  std::optional<std::string> iconUrl;
};
DappSession saveDappSession(const SaveDappSessionInput& input);
// Sets lastUsedAt (and the chain, when given) of an existing session; writes
// nothing for an unknown origin.
void touchDappSession(std::string_view origin, std::optional<ChainId> chainId = std::nullopt);
// Deletes the session and rejects every open request of that origin.
void removeDappSession(std::string_view origin);
// [active address, lower-case] when the session lists it, else empty.
std::vector<std::string> sessionAccountsFor(const std::optional<DappSession>& session,
                                            const std::optional<std::string>& activeAddress);
[[nodiscard]] common::Subscription onDappSessionsChange(std::function<void()> listener);

// ---- Bookmarks ----
std::vector<DappBookmark> listBookmarks();
bool isBookmarked(std::string_view url);
void removeBookmark(std::string_view url);
DappBookmark addBookmark(std::string_view url,
                         std::optional<std::string_view> title = std::nullopt);
[[nodiscard]] common::Subscription onBookmarksChange(std::function<void()> listener);

// Drops the in-memory copies (tests that switch the local store file).
void resetDappStoresForTesting();

}  // namespace taloxen::dapp
