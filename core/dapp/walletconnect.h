#pragma once
// What the wallet decides for WalletConnect peers. The WalletConnect client
// itself (relay, pairing, encryption) runs in the page and only carries
// messages; every decision is taken here: the configuration, the storage the
// client keeps in the local store, proposals (which namespaces to approve or
// why to reject), the scope of an approved session, the session summaries and
// the chain or account changes to announce.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/dapp/dapp_requests.h"
#include "core/dapp/provider.h"
#include "core/dapp/provider_errors.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::dapp {

inline constexpr const char* EXPO_PUBLIC_WALLETCONNECT_RELAY_URL =
    "EXPO_PUBLIC_WALLETCONNECT_RELAY_URL";
// The client library's own relay, used when the build and environment name none.
inline constexpr const char* WALLETCONNECT_DEFAULT_RELAY_URL = "wss://relay.walletconnect.org";

struct WalletConnectConfig {
  std::optional<std::string> projectId;   // trimmed; nothing when unset or blank
  std::string relayUrl;                   // ws:// or wss://
  std::string relayOrigin;                // scheme, host and port of relayUrl
  std::optional<std::string> relayError;  // a relay setting that is not a WebSocket URL
};
WalletConnectConfig walletConnectConfig();
// The scheme://host[:port] of a ws:// or wss:// URL; nothing for anything
// else (other schemes, user info, no host, characters a policy cannot hold).
std::optional<std::string> webSocketOrigin(std::string_view url);

// ---- Storage of the client, in the local store ----
//
// Keys live under WALLETCONNECT_STORAGE_PREFIX, so wiping the local store
// removes them with everything else. Sizes are bounded: a peer can make the
// client store records (messages, metadata), and none of that may grow the
// store without limit.
inline constexpr const char* WALLETCONNECT_STORAGE_PREFIX = "walletconnect:";
inline constexpr std::size_t WALLETCONNECT_MAX_KEY_BYTES = 256;
inline constexpr std::size_t WALLETCONNECT_MAX_VALUE_BYTES = 2 * 1024 * 1024;
inline constexpr std::size_t WALLETCONNECT_MAX_KEYS = 128;
inline constexpr std::size_t WALLETCONNECT_MAX_TOTAL_BYTES = 8 * 1024 * 1024;

std::optional<std::string> walletConnectStorageGet(const std::string& key);
// Throws common::UserError when a bound would be passed.
void walletConnectStorageSet(const std::string& key, const std::string& value);
void walletConnectStorageRemove(const std::string& key);
std::vector<std::string> walletConnectStorageKeys();
bool hasStoredWalletConnectSessions();

// ---- Text checks and names ----

bool isWalletConnectUri(std::string_view text);
// The registry names of the ids joined by ", " ("Chain {id}" for unknown ones).
std::string walletConnectChainNames(const std::vector<protocol::ChainId>& chainIds);
// "eip155:{decimal}" → the id; nothing for anything else.
std::optional<protocol::ChainId> eip155ChainId(std::string_view text);

// The request meta of a peer from its metadata.
DappRequestMeta walletConnectPeerMeta(const Json& metadata);

// The session summary shown on the apps tab: {topic, name, url, iconUrl?,
// accounts, chainIds, expiry}.
OrderedJson walletConnectSessionSummary(const Json& session);

// ---- Proposals ----

inline constexpr std::int64_t WC_USER_REJECTED = 5000;
inline constexpr std::int64_t WC_UNSUPPORTED_CHAINS = 5100;
inline constexpr std::int64_t WC_UNSUPPORTED_METHODS = 5101;
inline constexpr std::int64_t WC_USER_DISCONNECTED = 6000;
inline constexpr std::int64_t WC_SESSION_SETTLEMENT_FAILED = 7000;
inline constexpr const char* WC_NO_ACCOUNT_MESSAGE = "No Taloxen Account is available.";
// Why open WalletConnect requests end when the relay connection drops.
inline constexpr const char* WC_RELAY_LOST_MESSAGE =
    "The connection to the WalletConnect relay was lost, so this request was cancelled and "
    "nothing was signed. Send it again once the app is reconnected.";
// {key: {code, message}} for every reason the wallet may send.
OrderedJson walletConnectErrors();

// Proposals whose connect screen may wait at once; more are refused.
inline constexpr std::size_t WALLETCONNECT_MAX_OPEN_PROPOSALS = 4;
// Chains read from one proposal's namespaces; entries beyond are ignored.
inline constexpr std::size_t WALLETCONNECT_MAX_PROPOSAL_CHAINS = 32;
inline constexpr const char* WC_TOO_MANY_PROPOSALS_MESSAGE =
    "Too many connection requests are waiting. Answer those first.";
// The methods a session is approved for: those the wallet answers (the
// advertised ones and the few it also answers), never a peer's own names.
bool isImplementedWalletMethod(std::string_view method);

// Opens the connect request of a proposal, or tells why it is refused:
// {outcome: "pending", requestId} or {outcome: "reject", reason: {code,
// message}}; {outcome: "duplicate", requestId} for a proposal whose connect
// request is already open (nothing new is opened).
OrderedJson openWalletConnectProposal(std::uint64_t proposalId, const Json& params);
// Waits for the connect request of a proposal and answers
// {outcome: "approve", namespaces} or {outcome: "reject", reason}.
OrderedJson awaitWalletConnectProposal(const std::string& requestId);
// A proposal that expired: its connect request is rejected; false when
// there was none open.
bool expireWalletConnectProposal(std::uint64_t proposalId);

// ---- An approved session ----

// What a session was approved for: the lower-case addresses and the chain
// ids of its eip155 namespace.
using WalletConnectScope = ApprovedScope;
WalletConnectScope walletConnectScope(const Json& namespaces);
// The namespaces with the address added on every approved chain, or nothing
// when it is already there. Only for the user's own choice of connecting an
// account to a session: a wallet change never widens a session.
std::optional<OrderedJson> namespacesWithAccount(const Json& namespaces,
                                                 const std::string& address);

// ---- Announcing wallet changes ----

struct WalletConnectAnnouncement {
  protocol::ChainId chainId = 0;
  std::optional<std::string> address;  // lower case
  bool chainChanged = false;
  bool accountsChanged = false;
};
// Reads the wallet and compares it with what peers were last told; `start`
// records it without reporting a change. Nothing when the wallet cannot be read.
std::optional<WalletConnectAnnouncement> announceWalletConnectState(bool start);

// The events a wallet change sends, per session ({topic, namespaces} each):
// chainChanged to every session; accountsChanged with the new account only to
// the sessions the user approved for that account (a session approved for
// other accounts learns nothing of it), and with an empty list to every
// session when no account is active. Each event is {topic, name, data,
// chainId: "eip155:{id}"}.
OrderedJson walletConnectSessionEvents(const WalletConnectAnnouncement& announcement,
                                       const Json& sessions);

void resetWalletConnectForTesting();

}  // namespace taloxen::dapp
