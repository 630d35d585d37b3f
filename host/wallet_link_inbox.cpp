/*
 * Holds at most one wallet link, the newest, under a mutex until the page's command takes it, and
 * recognises, bounds and repairs link text.
 */
#include "host/wallet_link_inbox.h"

#include <mutex>

#include <glib.h>

#include "core/chain/wallet_links.h"

namespace taloxen::host {

namespace {

std::mutex inboxMutex;
std::optional<std::string> waiting;

// One past the longest link the core reads, so an overlong link still reads
// as overlong.
std::string_view bounded(std::string_view uri) {
  return uri.substr(0, protocol::kMaxWalletLinkLength + 1);
}

}  // namespace

bool isWalletLinkArgument(std::string_view argument) {
  for (std::string_view scheme : {"wc:", "ethereum:"}) {
    // Length first: a string_view need not have a terminator to stop the comparison.
    if (argument.size() >= scheme.size() &&
        g_ascii_strncasecmp(argument.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

void offerWalletLink(std::string_view uri) {
  std::lock_guard lock(inboxMutex);
  waiting = std::string(bounded(uri));
}

std::optional<std::string> takeWalletLink() {
  std::lock_guard lock(inboxMutex);
  std::optional<std::string> link = std::move(waiting);
  // A moved-from optional still holds a value; without the reset the next take would return a
  // stale link.
  waiting.reset();
  return link;
}

std::string walletLinkForTransfer(std::string_view uri) {
  std::string_view text = bounded(uri);
  // The cut can split a multi-byte character; the broken bytes become U+FFFD.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

void registerWalletLinkInboxCommands(bridge::CommandRegistry& registry) {
  registry.add("take_wallet_link", [](const bridge::Json&) {
    // Removed before it is read, so a link that fails is not offered again.
    std::optional<std::string> link = takeWalletLink();
    if (!link) return bridge::Json(nullptr);
    return chain::readWalletLinkJson(*link);
  });
}

}  // namespace taloxen::host
