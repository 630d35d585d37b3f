/*
 * Puts the WalletConnect decisions within reach of the page as named commands. A handler checks
 * its arguments, calls the decision code and hands back plain JSON; the handlers capture nothing,
 * so what lasts between calls lives in the local store, the open dapp requests and the last
 * announced wallet state. A proposal takes three steps: opening it gives a request id or a
 * refusal, the connect screen reads its review under that id, and the await command blocks until
 * there is an answer. Commands on the client's storage share one queue, and the waiting has a
 * queue of its own.
 */
#include "core/dapp/walletconnect_commands.h"

#include <algorithm>

#include "core/chain/network_registry.h"
#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/common/plain_json.h"
#include "core/custody/accounts_registry.h"
#include "core/dapp/provider.h"
#include "core/dapp/walletconnect.h"

namespace taloxen::dapp {

namespace {

using bridge::requireArgument;
using bridge::requireString;
using common::toPlain;

// Storage commands run one at a time: a write checks the limits against
// what the others wrote.
constexpr const char* kStoreQueue = "walletconnect-store";
// Waiting for a proposal's connect screen blocks; it never holds a worker.
constexpr const char* kProposalQueue = "walletconnect-proposal";

// The network's home site.
const std::string TALOXEN_HOME_URL = "https://taloxen.network";

// Wallet metadata sent to peers.
OrderedJson walletMetadata() {
  // The native redirect is the link a peer's app on the same device can open to bring the user
  // back to the wallet.
  return OrderedJson{
      {"name", "Taloxen Wallet"},
      {"description", "Post-quantum (ML-DSA-65) smart accounts on the Taloxen network."},
      {"url", TALOXEN_HOME_URL},
      {"icons", OrderedJson::array({TALOXEN_HOME_URL + "/favicon.ico"})},
      {"redirect", OrderedJson{{"native", "taloxen://"}}},
  };
}

std::uint64_t proposalIdArgument(const Json& args, const char* command) {
  const Json& id = requireArgument(args, command, "id");
  // A non-negative id may be held as a signed or an unsigned number, so both are taken. 7 passes
  // either way, while -1, 7.5 and "7" are refused; the conversion below therefore cannot wrap a
  // negative number into a huge id.
  if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0))
    throw bridge::ArgumentError(command, "id", "must be a proposal id");
  return id.get<std::uint64_t>();
}

// What the connect screen shows for an open "connect" request: the account
// (the payload's first, else the active one), its label, the chain named by
// the registry and the chains the app requires.
Json connectionReview(const std::string& requestId) {
  auto request = getDappRequest(requestId);
  // An id with no request, or with a request of another kind, is an ordinary answer and not an
  // error: the reply then holds nothing but "open".
  if (!request || request->kind != "connect") return Json{{"open", false}};
  DappWalletContext context = readDappWalletContext();
  const OrderedJson& payload = request->payload;
  std::optional<std::string> address;
  if (auto accounts = payload.find("accounts"); accounts != payload.end() && accounts->is_array() &&
                                                !accounts->empty() && (*accounts)[0].is_string())
    address = (*accounts)[0].get<std::string>();
  // The active account is put in lower case here; an address from the payload is shown as it was
  // stored.
  if (!address && context.activeAddress) address = common::asciiLowerCase(*context.activeAddress);
  protocol::ChainId chainId = context.chainId;
  // The wallet's current chain stays in place unless the payload holds an unsigned number.
  if (auto it = payload.find("chainId"); it != payload.end() && it->is_number_unsigned())
    chainId = it->get<std::uint64_t>();
  std::string label = "Taloxen Account";
  try {
    if (auto active = custody::getActiveAccount(); active && !active->label.empty())
      label = active->label;
  } catch (const std::exception&) {
    // The label is only shown; the default stands in.
  }
  // Entries that are not unsigned numbers are skipped, so one odd entry does not keep the screen
  // from opening.
  std::vector<protocol::ChainId> required;
  if (auto it = payload.find("requiredChainIds"); it != payload.end() && it->is_array())
    for (const auto& id : *it)
      if (id.is_number_unsigned()) required.push_back(id.get<std::uint64_t>());
  Json out = Json::object();
  out["open"] = true;
  out["request"] = toPlain(toJson(*request));
  out["address"] = address ? Json(*address) : Json(nullptr);
  out["accountLabel"] = label;
  out["chainName"] = walletConnectChainNames({chainId});
  // Null tells the screen that the app requires no chain, which an empty text would leave unclear.
  out["requiredChainNames"] =
      required.empty() ? Json(nullptr) : Json(walletConnectChainNames(required));
  out["watchOnly"] = context.isWatchOnly;
  return out;
}

}  // namespace

// The names given here are the ones the page calls, so renaming one means changing its callers
// too. A command whose handler touches the client's storage must name the store queue, or its
// reads and writes could fall between those of another.
void registerWalletConnectCommands(bridge::CommandRegistry& registry) {
  registry.add("walletconnect_config", [](const Json&) {
    WalletConnectConfig config = walletConnectConfig();
    OrderedJson out = OrderedJson::object();
    // The reply has the same shape without a project id: "configured" is false and "projectId" is
    // null. "relayError" differs, as it is present only when the relay setting was refused.
    out["configured"] = config.projectId.has_value();
    out["projectId"] = config.projectId ? OrderedJson(*config.projectId) : OrderedJson(nullptr);
    out["relayUrl"] = config.relayUrl;
    if (config.relayError) out["relayError"] = *config.relayError;
    out["metadata"] = walletMetadata();
    // The page gets the reject codes and texts from here, so it needs no list of its own that
    // could drift from the wallet's.
    out["errors"] = walletConnectErrors();
    out["noAccountMessage"] = WC_NO_ACCOUNT_MESSAGE;
    return toPlain(out);
  });
  registry.add(
      "walletconnect_has_sessions",
      [](const Json&) { return Json(hasStoredWalletConnectSessions()); }, kStoreQueue);
  registry.add(
      "walletconnect_storage_keys", [](const Json&) { return Json(walletConnectStorageKeys()); },
      kStoreQueue);
  registry.add(
      "walletconnect_storage_entries",
      [](const Json&) {
        // Reads the keys and their values in one command on the store queue, so no other storage
        // command can change the store between the listing and the reads. The result is a list of
        // [key, value] pairs; a key that yields no value is left out.
        Json entries = Json::array();
        for (const auto& key : walletConnectStorageKeys())
          if (auto value = walletConnectStorageGet(key))
            entries.push_back(Json::array({key, *value}));
        return entries;
      },
      kStoreQueue);
  registry.add(
      "walletconnect_storage_get",
      [](const Json& args) {
        auto value =
            walletConnectStorageGet(requireString(args, "walletconnect_storage_get", "key"));
        // Null means there is no such key; a stored empty text comes back as an empty text.
        return value ? Json(*value) : Json(nullptr);
      },
      kStoreQueue);
  registry.add(
      "walletconnect_storage_set",
      [](const Json& args) {
        // Both arguments are read before the write, so a call lacking one of them changes nothing.
        // A passed size or count limit throws, and the null reply is then not reached.
        std::string key = requireString(args, "walletconnect_storage_set", "key");
        std::string value = requireString(args, "walletconnect_storage_set", "value");
        walletConnectStorageSet(key, value);
        return Json(nullptr);
      },
      kStoreQueue);
  registry.add(
      "walletconnect_storage_remove",
      [](const Json& args) {
        walletConnectStorageRemove(requireString(args, "walletconnect_storage_remove", "key"));
        return Json(nullptr);
      },
      kStoreQueue);
  registry.add("is_walletconnect_uri", [](const Json& args) {
    return Json(isWalletConnectUri(requireString(args, "is_walletconnect_uri", "text")));
  });
  registry.add("walletconnect_chain_names", [](const Json& args) {
    const Json& ids = requireArgument(args, "walletconnect_chain_names", "chainIds");
    if (!ids.is_array())
      throw bridge::ArgumentError("walletconnect_chain_names", "chainIds", "must be a list");
    std::vector<protocol::ChainId> chainIds;
    for (const auto& id : ids) {
      // The registry's own reading is tried first, then the "eip155:{decimal}" form that sessions
      // use, so "eip155:1" gives chain 1. An entry neither accepts is dropped, and the text may
      // then name fewer chains than were passed.
      auto parsed = chain::parseChainId(id);
      if (!parsed && id.is_string()) parsed = eip155ChainId(id.get<std::string>());
      if (parsed) chainIds.push_back(*parsed);
    }
    return Json(walletConnectChainNames(chainIds));
  });
  registry.add("walletconnect_peer_meta", [](const Json& args) {
    auto it = args.find("metadata");
    // Missing metadata is treated as an empty object, so a peer that sent none still gets a
    // request meta.
    return toPlain(toJson(walletConnectPeerMeta(it == args.end() ? Json::object() : *it)));
  });
  registry.add("walletconnect_session_summaries", [](const Json& args) {
    const Json& sessions = requireArgument(args, "walletconnect_session_summaries", "sessions");
    Json out = Json::array();
    // A value that is not a list gives an empty list of summaries, not an error.
    if (!sessions.is_array()) return out;
    // Whether each session was approved for the active account: the apps tab
    // offers to connect it, at the user's choice, where it was not.
    std::optional<std::string> active;
    // Read once before the loop so that every summary is compared with the same account. It is
    // lower-cased because the accounts of a scope are lower case and the search below compares
    // exact text.
    try {
      if (auto address = readDappWalletContext().activeAddress)
        active = common::asciiLowerCase(*address);
    } catch (const std::exception&) {
      // The summaries are still useful when the wallet cannot be read; they then carry a null
      // account and no approval.
      active.reset();
    }
    for (const auto& session : sessions) {
      Json summary = toPlain(walletConnectSessionSummary(session));
      // A session that is not an object, or has no namespaces, is given an empty object to read
      // the scope from.
      WalletConnectScope scope = walletConnectScope(
          session.is_object() ? session.value("namespaces", Json::object()) : Json::object());
      summary["activeAccount"] = active ? Json(*active) : Json(nullptr);
      // Without an active account the search is skipped and the flag is false.
      summary["activeAccountApproved"] =
          active &&
          std::find(scope.accounts.begin(), scope.accounts.end(), *active) != scope.accounts.end();
      out.push_back(std::move(summary));
    }
    return out;
  });
  registry.add("walletconnect_open_proposal", [](const Json& args) {
    // Opening does not wait for the user. The page passes the request id from a pending reply to
    // the await command.
    std::uint64_t id = proposalIdArgument(args, "walletconnect_open_proposal");
    const Json& params = requireArgument(args, "walletconnect_open_proposal", "params");
    return toPlain(openWalletConnectProposal(id, params));
  });
  registry.add(
      "walletconnect_await_proposal",
      [](const Json& args) {
        return toPlain(awaitWalletConnectProposal(
            requireString(args, "walletconnect_await_proposal", "requestId")));
      },
      kProposalQueue);
  // Takes the proposal id of the client, not the request id that the review and await commands
  // use.
  registry.add("walletconnect_expire_proposal", [](const Json& args) {
    return Json(
        expireWalletConnectProposal(proposalIdArgument(args, "walletconnect_expire_proposal")));
  });
  // Shown on the apps tab while there are no bookmarks.
  registry.add("dapp_suggested_links", [](const Json&) {
    const std::string& mainnet = protocol::TALOXEN_MAINNET_ORIGIN;
    auto link = [](const std::string& url, const char* title, const char* detail) {
      return Json{{"url", url}, {"title", title}, {"detail", detail}};
    };
    return Json::array({
        link(TALOXEN_HOME_URL, "Taloxen", "Network home and documentation"),
        link(mainnet, "Taloxen mainnet", "Explorer, bridge and network facts"),
        link(mainnet + "/bridge", "Taloxen Bridge", "Move TLX from Robinhood Chain"),
        link(protocol::TALOXEN_TESTNET_ORIGIN, "Taloxen Testnet",
             "Explorer, faucet and testnet tools"),
    });
  });
  registry.add("get_dapp_connection_review", [](const Json& args) {
    return connectionReview(requireString(args, "get_dapp_connection_review", "requestId"));
  });
  // The relay connection was lost: open WalletConnect requests can no longer
  // be answered, so none of them may be signed; each is refused instead.
  registry.add("reject_walletconnect_requests", [](const Json&) {
    int count = 0;
    for (const auto& request : listOpenDappRequests()) {
      // Requests from other sources do not depend on the relay and stay open.
      if (request.meta.source != "walletconnect") continue;
      // Only requests this call really rejected are counted.
      if (rejectDappRequest(
              request.id, ProviderRpcError(ProviderErrorCode::disconnected, WC_RELAY_LOST_MESSAGE)))
        ++count;
    }
    return Json(count);
  });
  registry.add("walletconnect_announce", [](const Json& args) {
    // Anything but a boolean counts as false, which is an ordinary check for changes and not the
    // first recording.
    bool start = false;
    if (auto it = args.find("start"); it != args.end() && it->is_boolean()) start = it->get<bool>();
    // The wallet is compared with what peers were last told, so the page has to send the events of
    // this reply: a later call measures from the newly recorded state.
    auto announcement = announceWalletConnectState(start);
    if (!announcement) return Json(nullptr);
    Json out = Json::object();
    out["chainId"] = announcement->chainId;
    out["address"] = announcement->address ? Json(*announcement->address) : Json(nullptr);
    out["chainChanged"] = announcement->chainChanged;
    out["accountsChanged"] = announcement->accountsChanged;
    // Which session hears what: a session learns only accounts approved for it.
    auto sessions = args.find("sessions");
    // Without a list of sessions there are no events, while the two change flags above are still
    // reported.
    out["events"] = toPlain(walletConnectSessionEvents(
        *announcement, sessions == args.end() ? Json::array() : *sessions));
    return out;
  });
  // The user connects the active account to a session from the apps tab.
  registry.add("walletconnect_session_with_active_account", [](const Json& args) {
    const Json& namespaces =
        requireArgument(args, "walletconnect_session_with_active_account", "namespaces");
    // The account is read from the wallet and not taken from the page, so only the one active at
    // this moment can be added.
    auto active = readDappWalletContext().activeAddress;
    if (!active) throw common::UserError("No active account is available.");
    std::string address = common::asciiLowerCase(*active);
    auto updated = namespacesWithAccount(namespaces, address);
    // Null namespaces mean the session already holds the address and needs no update; the address
    // is returned in both cases.
    return Json{{"address", address}, {"namespaces", updated ? toPlain(*updated) : Json(nullptr)}};
  });
  registry.add("walletconnect_namespaces_with_account", [](const Json& args) {
    const Json& namespaces =
        requireArgument(args, "walletconnect_namespaces_with_account", "namespaces");
    // Here the caller names the account, and the active one plays no part.
    std::string address = requireString(args, "walletconnect_namespaces_with_account", "address");
    auto updated = namespacesWithAccount(namespaces, address);
    return updated ? toPlain(*updated) : Json(nullptr);
  });
}

}  // namespace taloxen::dapp
