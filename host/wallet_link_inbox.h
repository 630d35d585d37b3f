#pragma once
// Links that started the wallet or reached the running window from a second
// launch (a desktop entry's %u): the newest one waits here until the page
// takes it, so a link that arrives while the page is still loading (or
// reloading) is not lost.
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge/command_registry.h"

namespace taloxen::host {

// The event the page hears when a link arrived while it was open.
inline constexpr const char* WALLET_LINK_EVENT = "wallet-link";

// true for an argument naming a link the wallet handles (wc:, ethereum:).
bool isWalletLinkArgument(std::string_view argument);

// Keeps the link (replacing any not yet taken). Only the first few kilobytes
// are kept: anything longer is refused when read, never parsed.
void offerWalletLink(std::string_view uri);
// The waiting link, removed; nothing when none waits.
std::optional<std::string> takeWalletLink();

// The text to hand to the running window: bounded like the inbox and valid
// UTF-8 (what D-Bus carries).
std::string walletLinkForTransfer(std::string_view uri);

// take_wallet_link {} -> null | what read_wallet_link answers for the waiting
// link (a link that fails its checks fails the command with the reason).
void registerWalletLinkInboxCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::host
