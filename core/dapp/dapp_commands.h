#pragma once
// Bridge commands of the dapp module: the provider entry point, the pending
// requests and their review models and approvals, sessions and bookmarks.
#include <cstddef>

#include "core/bridge/command_registry.h"

namespace taloxen::dapp {

using common::Json;

// Consent requests (connections, transactions, signatures) that one peer, and
// all peers together, may have open or waiting at once; more are refused at
// once with a limit error instead of waiting in memory.
inline constexpr std::size_t MAX_CONSENT_REQUESTS_PER_PEER = 8;
inline constexpr std::size_t MAX_CONSENT_REQUESTS = 24;
// Threads answering provider requests that need no consent (read-only calls
// to the node, identity and chain questions).
inline constexpr std::size_t PROVIDER_READ_THREADS = 4;

// Where a handle_provider_request call runs: a request that needs consent on
// the consent lane (each waits for its own review there, so one open review
// blocks nothing else), admitted while its peer has fewer than
// MAX_CONSENT_REQUESTS_PER_PEER (and all peers fewer than
// MAX_CONSENT_REQUESTS), else answered at once with a -32005 error; every
// other request on the read lane, never behind a review.
bridge::CommandRoute routeProviderRequest(const Json& args);

void registerDappCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::dapp
