// The dapp request handler against a real local store, a real JSON-RPC server
// on 127.0.0.1 and the real pending-request table: every method's answer,
// forward, refusal or pending request, the bad-input rules, sessions and
// bookmarks, and the approvals' re-checks with a real unlocked profile.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/core_commands.h"
#include "core/bridge/command_registry.h"
#include "core/bridge/events.h"
#include "core/chain/network_registry.h"
#include "core/common/ascii_case.h"
#include "core/custody/mldsa65_profile_keys.h"
#include "core/custody/wallet_profiles.h"
#include "core/dapp/dapp_commands.h"
#include "core/dapp/dapp_requests.h"
#include "core/dapp/dapp_review.h"
#include "core/dapp/dapp_sessions.h"
#include "core/dapp/message_signing.h"
#include "core/dapp/provider.h"
#include "core/protocol/encoding.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "tests/core/local_http_server.h"
#include "tests/support/error_text.h"

namespace fs = std::filesystem;
using namespace taloxen;
using namespace taloxen::dapp;
using common::Json;
using common::OrderedJson;
using taloxen::testing::messageOf;

namespace {

// The rows spell this chain as 84137. Its neighbours appear too: 84138 as the other registered
// chain a request may target, and 84139 (0x148ab) as the chain a site switches to.
constexpr protocol::ChainId kChain = protocol::TALOXEN_DEVNET_CHAIN_ID;
const std::string kActive = "0x52908400098527886e0f7030069857d2e4169ee7";
// Plays two parts: an account that is not the active one, and the eth_call target for which the
// local node answers HTTP 502.
const std::string kOther = "0x1111111111111111111111111111111111111111";
// The recipient in transaction rows, and the eth_call target for which the local node returns a
// JSON-RPC error with code 3.
const std::string kTarget = "0x2222222222222222222222222222222222222222";
const std::string kOrigin = "https://app.example";
// Has the shape of a transaction hash, 0x and 64 hex digits. The handler checks the shape of an
// approved answer, as the row answered with "nope" shows.
const std::string kHash = "0x" + std::string(64, 'a');

OrderedJson parse(const std::string& text) {
  return OrderedJson::parse(text);
}

// What the handler did with one request.
struct Outcome {
  // Either result is set, or code and message are. Only a ProviderRpcError is turned into a code,
  // so another exception type leaves run() and fails the test.
  std::optional<OrderedJson> result;
  std::optional<std::int64_t> code;
  std::string message;
  std::vector<DappRequest> created;  // pending requests it opened
};

// How the stand-in for the review screen settles a pending request.
using Settle = std::function<void(const DappRequest&)>;

// The value is captured by copy because the returned function is called later, when the parameter
// is gone. It is passed on unchecked, which lets a row feed the handler a bad approval and see how
// it is judged.
Settle resolveWith(OrderedJson value) {
  return [value](const DappRequest& request) { resolveDappRequest(request.id, value); };
}
// The default for run(): a request that no row expected is ended at once instead of holding the
// handler until its time-out.
Settle rejectIt() {
  return [](const DappRequest& request) { rejectDappRequest(request.id); };
}

// Gives each test its own database, an empty request table and a local node whose answers depend
// on the eth_call target. Tests call run(), which plays both the dapp and the review screen on top
// of the real handler.
class DappProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so it survives from one fixture object to the next and yields dapp-1, dapp-2 and so
    // on. Tests in one process therefore never open each other's database file.
    static int counter = 0;
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "dapp";
    fs::create_directories(dir);
    store::useLocalStoreFile(dir / ("dapp-" + std::to_string(++counter) + ".sqlite3"));
    // The store file is switched first and the dapp stores are reset after it, so sessions or
    // bookmarks held in memory from an earlier test are not mixed with the new file.
    resetDappStoresForTesting();
    chain::resetChainRegistry();
    // Every call that reaches the node is recorded before it is answered, including the failing
    // ones. An empty list therefore proves that nothing was forwarded. The lock is needed because
    // the node answers outside the test body, which reads the same list.
    node.serveRpc("/rpc", [this](const std::string& method, const nlohmann::json& params) {
      std::lock_guard lock(mutex);
      forwarded.push_back(method + " " + params.dump());
      if (method == "eth_call" && params.size() > 0 && params[0].value("to", "") == kOther)
        return std::pair<int, std::string>{502, "bad gateway"};
      if (method == "eth_call" && params.size() > 0 && params[0].value("to", "") == kTarget)
        return std::pair<int, std::string>{
            200,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":3,"message":"execution reverted","data":"0x08c3"}})"};
      // The answer for every other call. The eth_blockNumber row expects this value unchanged.
      return std::pair<int, std::string>{200, test_support::LocalHttpServer::result("0xabc")};
    });
  }
  // Rejecting first releases anyone still waiting on an open request; the stores are reset
  // afterwards.
  void TearDown() override {
    rejectAllDappRequests();
    resetDappStoresForTesting();
  }

  // Builds a new context per call, so a row may change its copy freely. setChain only records the
  // id: after a switch to 84139 a further call to context() still reports kChain, and tests look
  // at the recorded list instead.
  DappWalletContext context() {
    DappWalletContext c;
    c.chainId = kChain;
    c.rpcUrl = node.url("/rpc");
    c.activeAddress = kActive;
    c.walletStatus = "unlocked";
    c.setChain = [this](protocol::ChainId id) {
      std::lock_guard lock(mutex);
      switched.push_back(id);
    };
    return c;
  }

  // The source tells a page in the built-in browser from a WalletConnect peer. The origin stays
  // the same for both, so tests can compare how sessions are treated for each.
  static DappRequestMeta meta(const std::string& source = "browser") {
    return DappRequestMeta{kOrigin, std::string("Example"), std::nullopt, source};
  }

  // Runs one request; a pending request it opens is settled by `settle`.
  Outcome run(const DappWalletContext& ctx, const std::string& method, const OrderedJson& params,
              Settle settle = rejectIt(), ProviderRequestOptions options = {},
              DappRequestMeta requester = meta()) {
    // A request that needs consent blocks the handler, so the answer has to come from the event
    // sink while the call is still running. The sink is subscribed before the call for that
    // reason; a later subscription would miss the event and the handler would wait for its
    // time-out.
    Outcome outcome;
    auto sink = bridge::subscribeEvents([&](const std::string& name, const Json& payload) {
      if (name != DAPP_REQUEST_EVENT) return;
      // The event is used for its id alone and the request is read from the table, as a review
      // screen would do it.
      auto request = getDappRequest(payload["id"].get<std::string>());
      if (!request) return;
      // Copied before it is settled, because settling closes the request and tests inspect its
      // payload and kind afterwards.
      outcome.created.push_back(*request);
      settle(*request);
    });
    try {
      outcome.result = handleProviderRequest(ctx, requester, method, params, options);
    } catch (const ProviderRpcError& error) {
      outcome.code = error.code();
      outcome.message = error.what();
    }
    return outcome;
  }

  // Writes a session for kOrigin on kChain. The list may be empty, which stores a site that is
  // known but may see no account.
  void connectSession(const std::vector<std::string>& accounts) {
    saveDappSession({kOrigin, accounts, kChain, std::string("Example"), std::nullopt});
  }

  test_support::LocalHttpServer node;
  // Guards forwarded and switched, which are filled from callbacks and not from the test body.
  std::mutex mutex;
  std::vector<std::string> forwarded;
  std::vector<protocol::ChainId> switched;
};

// Rows fill the fields by position, so their order here must match the table below, and {} stands
// for a field left at its default. The trailing initialisers let a row stop after its last
// interesting value.
struct HandlerRow {
  std::string name;
  std::string method;
  std::string params;  // JSON text
  // Set-up before the call: the session and the context's changes.
  std::optional<std::vector<std::string>> session{};
  // Changes the context after it is built and before the call, for example to a watch-only
  // account.
  std::function<void(DappWalletContext&)> adjust{};
  ProviderRequestOptions options{};
  // Left empty, the row falls back to rejectIt().
  Settle settle{};
  // Expected: a result (JSON text), or a code with a message.
  std::optional<std::string> result{};
  // Compared only when the row has no result, together with the message.
  std::optional<std::int64_t> code{};
  std::string message{};
  // The kind of pending request opened, if any.
  std::string pendingKind{};
};

}  // namespace

TEST_F(DappProvider, EveryMethodAnswersForwardsRefusesOrWaits) {
  const std::string chainHex = chainIdToHex(kChain);
  // The flag and the status are changed together, so the context describes one consistent
  // watch-only wallet.
  auto watchOnly = [](DappWalletContext& c) {
    c.isWatchOnly = true;
    c.walletStatus = "watch-only";
  };
  auto hashLadder = [](DappWalletContext& c) { c.keyType = custody::KEY_TYPE_HASH_LADDER; };
  auto noAccount = [](DappWalletContext& c) {
    c.activeAddress.reset();
    c.walletStatus = "no-wallet";
  };
  ProviderRequestOptions implicit;
  implicit.implicitlyConnected = true;
  // Registered but not the wallet's chain, so most methods answer 4901, while eth_chainId still
  // answers because a site needs it to notice the difference. An id outside the registry, as in
  // the next options, gives 4902.
  ProviderRequestOptions otherChain;
  otherChain.requestedChainId = protocol::TALOXEN_TESTNET_CHAIN_ID;
  ProviderRequestOptions unknownTarget;
  unknownTarget.requestedChainId = 999999;
  // The handler hands the review's answer back as it is, so a short object is enough here. Real
  // signatures are checked in the approval tests.
  const std::string proof = R"({"algorithm":"ML-DSA-65","signature":"0x01"})";
  // Left without its closing brace on purpose: a row appends more members or just "}]".
  const std::string tx = "{\"to\":\"" + kTarget + "\"";
  const std::string connected = "You are connected";
  (void)connected;

  // The codes also pin the order of checks. eth_sign is refused with 4200 even when there is no
  // account, and an unconnected site gets 4100 before it can learn that the account is hash-based.
  // A "from" that is no address is ignored, while one naming another account is refused. Chain ids
  // may be hex or numbers, but zero and negative ones count as bad parameters; 0xf423f is 999999,
  // valid in form but not registered. Approving a connection for an account that was not asked for
  // ends like a rejection.
  std::vector<HandlerRow> rows = {
      {"chain id", "eth_chainId", "[]", {}, {}, {}, {}, "\"" + chainHex + "\""},
      {"net_version", "net_version", "[]", {}, {}, {}, {}, "\"84137\""},
      {"client version", "web3_clientVersion", "[]", {}, {}, {}, {}, "\"TaloxenWallet/mobile\""},
      {"accounts without a session", "eth_accounts", "[]", {}, {}, {}, {}, "[]"},
      {"accounts of a session",
       "eth_accounts",
       "[]",
       std::vector{kActive},
       {},
       {},
       {},
       "[\"" + kActive + "\"]"},
      {"a session of another account sees nothing",
       "eth_accounts",
       "[]",
       std::vector{kOther},
       {},
       {},
       {},
       "[]"},
      {"WalletConnect needs no session",
       "eth_accounts",
       "[]",
       {},
       {},
       implicit,
       {},
       "[\"" + kActive + "\"]"},
      {"coinbase without accounts", "eth_coinbase", "[]", {}, {}, {}, {}, "null"},
      {"coinbase of a session",
       "eth_coinbase",
       "[]",
       std::vector{kActive},
       {},
       {},
       {},
       "\"" + kActive + "\""},
      {"permissions without accounts", "wallet_getPermissions", "[]", {}, {}, {}, {}, "[]"},
      {"other permissions refused",
       "wallet_requestPermissions",
       R"([{"foo":{}}])",
       {},
       {},
       {},
       {},
       {},
       4200,
       "Taloxen Wallet does not support wallet_requestPermissions. Only eth_accounts can be "
       "requested."},
      {"revoke answers null",
       "wallet_revokePermissions",
       "[]",
       std::vector{kActive},
       {},
       {},
       {},
       "null"},
      {"adding chains refused",
       "wallet_addEthereumChain",
       "[{}]",
       {},
       {},
       {},
       {},
       {},
       4200,
       "Taloxen Wallet does not support wallet_addEthereumChain. Add the network yourself under "
       "Settings → Networks, then ask the site to switch to it."},
      {"eth_sign refused before any account check",
       "eth_sign",
       "[]",
       {},
       noAccount,
       {},
       {},
       {},
       4200,
       "Taloxen Wallet does not support eth_sign. Use personal_sign or eth_signTypedData_v4."},
      {"switch by hex",
       "wallet_switchEthereumChain",
       R"([{"chainId":"0x148ab"}])",
       {},
       {},
       {},
       {},
       "null"},
      {"switch by number",
       "wallet_switchEthereumChain",
       R"([{"chainId":84139}])",
       {},
       {},
       {},
       {},
       "null"},
      {"switch to zero",
       "wallet_switchEthereumChain",
       R"([{"chainId":"0x0"}])",
       {},
       {},
       {},
       {},
       {},
       -32602,
       "wallet_switchEthereumChain needs { chainId }."},
      {"switch to a negative id",
       "wallet_switchEthereumChain",
       R"([{"chainId":-1}])",
       {},
       {},
       {},
       {},
       {},
       -32602,
       "wallet_switchEthereumChain needs { chainId }."},
      {"switch without an object",
       "wallet_switchEthereumChain",
       "[]",
       {},
       {},
       {},
       {},
       {},
       -32602,
       "wallet_switchEthereumChain needs { chainId }."},
      {"switch to an unknown chain",
       "wallet_switchEthereumChain",
       R"([{"chainId":"0xf423f"}])",
       {},
       {},
       {},
       {},
       {},
       4902,
       "Chain 0xf423f is not registered in Taloxen Wallet. Add it under Settings → Networks "
       "first."},
      {"connect without a wallet",
       "eth_requestAccounts",
       "[]",
       {},
       noAccount,
       {},
       {},
       {},
       4100,
       "Create or import a Taloxen Account before connecting."},
      {"connect approved",
       "eth_requestAccounts",
       "[]",
       {},
       {},
       {},
       resolveWith(parse("{\"accounts\":[\"" + kActive + "\"]}")),
       "[\"" + kActive + "\"]",
       {},
       "",
       "connect"},
      {"connect approved for an account it never asked for",
       "eth_requestAccounts",
       "[]",
       {},
       {},
       {},
       resolveWith(parse("{\"accounts\":[\"" + kOther + "\"]}")),
       {},
       4001,
       "User rejected the request",
       "connect"},
      {"connect rejected",
       "eth_requestAccounts",
       "[]",
       {},
       {},
       {},
       rejectIt(),
       {},
       4001,
       "User rejected the request",
       "connect"},
      {"connected site asks again",
       "eth_requestAccounts",
       "[]",
       std::vector{kActive},
       {},
       {},
       {},
       "[\"" + kActive + "\"]"},
      {"transaction from an unconnected site",
       "eth_sendTransaction",
       "[" + tx + "}]",
       {},
       {},
       {},
       {},
       {},
       4100,
       "Connect this site to Taloxen Wallet before signing."},
      {"transaction from a watch-only account",
       "eth_sendTransaction",
       "[" + tx + "}]",
       std::vector{kActive},
       watchOnly,
       {},
       {},
       {},
       4100,
       "This is a watch-only account. Switch to a Taloxen Account with keys to sign."},
      {"transaction without to",
       "eth_sendTransaction",
       R"([{"value":"0x1"}])",
       std::vector{kActive},
       {},
       {},
       {},
       {},
       4200,
       "Taloxen Wallet does not support contract deployment transactions. eth_sendTransaction "
       "needs a `to` address."},
      {"transaction without payload",
       "eth_sendTransaction",
       "[]",
       std::vector{kActive},
       {},
       {},
       {},
       {},
       -32602,
       "Missing eth_sendTransaction payload."},
      {"negative value",
       "eth_sendTransaction",
       "[" + tx + ",\"value\":\"-1\"}]",
       std::vector{kActive},
       {},
       {},
       {},
       {},
       -32602,
       "Invalid transaction value."},
      {"odd data",
       "eth_sendTransaction",
       "[" + tx + ",\"data\":\"0x123\"}]",
       std::vector{kActive},
       {},
       {},
       {},
       {},
       -32602,
       "Transaction data must be even-length hex."},
      {"another from",
       "eth_sendTransaction",
       "[" + tx + ",\"from\":\"" + kOther + "\"}]",
       std::vector{kActive},
       {},
       {},
       {},
       {},
       4100,
       "This transaction is for 0x1111...1111, not your active Taloxen Account."},
      {"transaction approved",
       "eth_sendTransaction",
       "[" + tx + ",\"input\":\"0xa9059cbb\",\"from\":\"not an address\",\"value\":\"0x10\"}]",
       std::vector{kActive},
       {},
       {},
       resolveWith(kHash),
       "\"" + kHash + "\"",
       {},
       "",
       "send-transaction"},
      {"transaction answered without a hash",
       "eth_sendTransaction",
       "[" + tx + "}]",
       std::vector{kActive},
       {},
       {},
       resolveWith("nope"),
       {},
       -32603,
       "The transaction did not return a hash.",
       "send-transaction"},
      {"transaction rejected",
       "eth_sendTransaction",
       "[" + tx + "}]",
       std::vector{kActive},
       {},
       {},
       rejectIt(),
       {},
       4001,
       "User rejected the request",
       "send-transaction"},
      {"message signed",
       "personal_sign",
       "[\"0x68656c6c6f\",\"" + kActive + "\"]",
       std::vector{kActive},
       {},
       {},
       resolveWith(parse(proof)),
       proof,
       {},
       "",
       "sign-message"},
      {"unadvertised typed data opens the typed review",
       "eth_signTypedData_v3",
       "[\"" + kActive + "\",{}]",
       std::vector{kActive},
       {},
       {},
       resolveWith(parse(proof)),
       proof,
       {},
       "",
       "sign-typed-data"},
      {"signature from an unconnected site",
       "personal_sign",
       "[\"hi\"]",
       {},
       {},
       {},
       {},
       {},
       4100,
       "Connect this site to Taloxen Wallet before signing."},
      {"hash-based account, unconnected site: 4100 first",
       "personal_sign",
       "[\"hi\"]",
       {},
       hashLadder,
       {},
       {},
       {},
       4100,
       "Connect this site to Taloxen Wallet before signing."},
      {"hash-based account refuses messages",
       "taloxen_signTypedData",
       "[{}]",
       std::vector{kActive},
       hashLadder,
       {},
       {},
       {},
       4200,
       HASH_BASED_SIGNING_REFUSAL},
      {"read-only call forwarded", "eth_blockNumber", "[]", {}, {}, {}, {}, "\"0xabc\""},
      {"node HTTP failure",
       "eth_call",
       "[{\"to\":\"" + kOther + "\"}]",
       {},
       {},
       {},
       {},
       {},
       -32603,
       "RPC eth_call failed with HTTP 502."},
      {"node error passed through",
       "eth_call",
       "[{\"to\":\"" + kTarget + "\"}]",
       {},
       {},
       {},
       {},
       {},
       3,
       "execution reverted"},
      {"unknown method",
       "foo_bar",
       "[]",
       {},
       {},
       {},
       {},
       {},
       4200,
       "Taloxen Wallet does not support foo_bar."},
      {"request for an unregistered chain",
       "eth_accounts",
       "[]",
       {},
       {},
       unknownTarget,
       {},
       {},
       4902,
       "Chain 999999 is not registered in Taloxen Wallet. Add it under Settings → Networks "
       "first."},
      {"request for another registered chain",
       "eth_accounts",
       "[]",
       {},
       {},
       otherChain,
       {},
       {},
       4901,
       "Taloxen Wallet is on chain 84137, but the request targets chain 84138. Switch networks "
       "first."},
      {"chain id still answered for another chain",
       "eth_chainId",
       "[]",
       {},
       {},
       otherChain,
       {},
       "\"" + chainHex + "\""},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows share one origin, and some of them create a session themselves, so each starts by
    // removing what the previous one left.
    removeDappSession(kOrigin);
    if (row.session) connectSession(*row.session);
    DappWalletContext ctx = context();
    if (row.adjust) row.adjust(ctx);
    // The fallback keeps an unexpected request from blocking the table. It still shows up in
    // created and fails the check on pendingKind.
    Outcome outcome =
        run(ctx, row.method, parse(row.params), row.settle ? row.settle : rejectIt(), row.options);
    if (row.result) {
      // On failure this prints the code and message the handler gave, which would otherwise be
      // lost. The next line dereferences the result, so the test must stop here when there is
      // none.
      ASSERT_TRUE(outcome.result) << outcome.code.value_or(0) << " " << outcome.message;
      EXPECT_EQ(*outcome.result, parse(*row.result));
    } else {
      // The dump is evaluated only when the expectation fails, which is exactly when a result
      // exists, so the empty optional of a passing row is not dereferenced.
      EXPECT_FALSE(outcome.result) << outcome.result->dump();
      EXPECT_EQ(outcome.code, row.code);
      EXPECT_EQ(outcome.message, row.message);
    }
    if (row.pendingKind.empty()) {
      // A refusal must come before anything is put in front of the user, and a direct answer must
      // not ask at all.
      EXPECT_TRUE(outcome.created.empty());
    } else {
      ASSERT_EQ(outcome.created.size(), 1u);
      EXPECT_EQ(outcome.created[0].kind, row.pendingKind);
    }
    // Whatever happened, nothing stays open.
    EXPECT_TRUE(listOpenDappRequests().empty());
  }
}

TEST_F(DappProvider, PendingPayloadsHoldWhatIsSignedAndSessionsFollowTheirRules) {
  connectSession({kActive});
  Outcome tx = run(context(), "eth_sendTransaction",
                   parse("[{\"to\":\"" + kTarget +
                         "\",\"input\":\"0xA9059CBB\",\"value\":\"0x10\",\"gas\":\"0x1\"}]"),
                   resolveWith(kHash));
  ASSERT_EQ(tx.created.size(), 1u);
  // The stored payload is a normalised copy and not the dapp's object: the hex value 0x10 becomes
  // the decimal string "16", "input" is kept as "data" in lower case, and "gas" is dropped. Chain
  // and account are taken from the context at this moment, so that the approval has something to
  // compare with later.
  EXPECT_EQ(tx.created[0].payload, parse("{\"target\":\"" + kTarget +
                                         "\",\"valueWei\":\"16\",\"data\":\"0xa9059cbb\","
                                         "\"chainId\":84137,\"account\":\"" +
                                         kActive + "\"}"));

  OrderedJson signParams = parse("[\"" + kActive + "\",{\"b\":1,\"a\":2}]");
  // The null answer is enough, since this part looks only at what was stored while the request was
  // open.
  Outcome sign = run(context(), "eth_signTypedData_v4", signParams, resolveWith(nullptr));
  ASSERT_EQ(sign.created.size(), 1u);
  EXPECT_EQ(sign.created[0].payload["params"], signParams);
  // Compared as text to pin the member order. "b" stands before "a", as the dapp wrote it, and a
  // sorted copy would give a different hash to sign.
  EXPECT_EQ(common::jsonStringify(sign.created[0].payload["params"]),
            "[\"" + kActive + "\",{\"b\":1,\"a\":2}]");

  // A browser connect stores the union of earlier and granted accounts, and
  // eth_accounts still shows only the active one.
  removeDappSession(kOrigin);
  // Starts from a session for another account. The approval is an empty object that names no
  // accounts, and it still grants the active one, which is added after the earlier entry.
  connectSession({kOther});
  Outcome connect = run(context(), "eth_requestAccounts", OrderedJson::array(),
                        resolveWith(OrderedJson::object()));
  ASSERT_EQ(connect.created.size(), 1u);
  auto session = getDappSession(kOrigin);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->accounts, (std::vector<std::string>{kOther, kActive}));
  EXPECT_EQ(*run(context(), "eth_accounts", OrderedJson::array()).result,
            OrderedJson::array({kActive}));
  // Over WalletConnect no session is written and revoking changes nothing.
  removeDappSession(kOrigin);
  ProviderRequestOptions implicit;
  implicit.implicitlyConnected = true;
  run(context(), "wallet_revokePermissions", OrderedJson::array(), rejectIt(), implicit,
      meta("walletconnect"));
  EXPECT_FALSE(getDappSession(kOrigin));
  // A switch asked by a connected site records the chain in its session.
  connectSession({kActive});
  run(context(), "wallet_switchEthereumChain", parse(R"([{"chainId":"0x148ab"}])"));
  // The list has one entry for the whole test, so no other call here switched the chain.
  EXPECT_EQ(switched, (std::vector<protocol::ChainId>{84139}));
  EXPECT_EQ(getDappSession(kOrigin)->chainId, 84139u);
}

// Two threads ask to connect for the same origin. They must end up waiting on one request, so the
// user sees one prompt, and one decision must answer both.
TEST_F(DappProvider, ConnectFlowsOfOneOriginShareOneRequest) {
  std::atomic<int> events{0};
  // The callback can run on either caller's thread, so the list of ids needs its own lock.
  std::mutex idsMutex;
  std::vector<std::string> ids;
  auto sink = bridge::subscribeEvents([&](const std::string& name, const Json& payload) {
    if (name != DAPP_REQUEST_EVENT) return;
    std::lock_guard lock(idsMutex);
    ids.push_back(payload["id"].get<std::string>());
    ++events;
  });
  // Each thread writes only its own slot, and the slots are read after both joins, so no lock is
  // needed.
  std::vector<OrderedJson> answers(2);
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back(
        [&, i] { answers[i] = handleProviderRequest(context(), meta(), "eth_requestAccounts"); });
  }
  // Settle only once both calls wait on the one open request.
  for (int i = 0; i < 2000; ++i) {
    auto open = listOpenDappRequests();
    // Settling as soon as the request appears could finish the first call before the second
    // arrives, and sharing would not be tested. The loop gives up after 2000 rounds of 5 ms, about
    // ten seconds, and the assertions after it then report what is missing.
    if (open.size() == 1 && waitersOfDappRequest(open[0].id) == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(listOpenDappRequests().size(), 1u);
  ASSERT_EQ(waitersOfDappRequest(listOpenDappRequests()[0].id), 2u);
  resolveDappRequest(listOpenDappRequests()[0].id, OrderedJson::object());
  for (auto& caller : callers) caller.join();
  // One event for two calls: the second caller joined the open request without announcing another.
  EXPECT_EQ(events.load(), 1);
  EXPECT_EQ(answers[0], OrderedJson::array({kActive}));
  EXPECT_EQ(answers[1], answers[0]);
}

TEST_F(DappProvider, OpenRequestsEndByTimeOutOrWithTheirSession) {
  connectSession({kActive});
  ProviderRequestOptions brief;
  // Short enough to expire within the test. The settle function passed below does nothing, so the
  // time-out is the only thing that can end the wait.
  brief.requestTimeout = std::chrono::milliseconds(50);
  // Nobody answers: the dapp gets the user-rejection error and nothing stays.
  Outcome expired = run(
      context(), "personal_sign", parse("[\"hi\"]"), [](const DappRequest&) {}, brief);
  // A time-out looks to the dapp just like a rejection by the user.
  EXPECT_EQ(expired.code, 4001);
  EXPECT_EQ(expired.message, USER_REJECTED_MESSAGE);
  ASSERT_EQ(expired.created.size(), 1u);
  EXPECT_FALSE(isDappRequestOpen(expired.created[0].id));

  // Deleting the session rejects what the site still waits for.
  std::optional<std::int64_t> code;
  // The call blocks until its request is settled, so it needs its own thread. The code it stores
  // is read only after the join.
  std::thread waiting([&] {
    try {
      handleProviderRequest(context(), meta(), "personal_sign", parse("[\"hi\"]"));
    } catch (const ProviderRpcError& error) {
      code = error.code();
    }
  });
  // Waits until the request is really open. Removing the session earlier would make the handler
  // refuse the call at its session check, and the rejection of a waiting request would go
  // untested.
  for (int i = 0; i < 2000 && listOpenDappRequests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(listOpenDappRequests().size(), 1u);
  removeDappSession("HTTPS://APP.EXAMPLE/some/path");
  waiting.join();
  // The code is 4100, not authorised, and not the 4001 of a user's rejection: the site lost its
  // permission while it waited.
  EXPECT_EQ(code, 4100);
  EXPECT_TRUE(listOpenDappRequests().empty());

  // Settling twice does nothing the second time.
  auto pending = createDappRequest("sign-message", meta(), OrderedJson::object());
  // The return value says whether this call settled the request. The first one wins, and wait()
  // called after it still returns the stored answer instead of blocking.
  EXPECT_TRUE(resolveDappRequest(pending->request().id, "first"));
  EXPECT_FALSE(rejectDappRequest(pending->request().id));
  EXPECT_EQ(pending->wait(), "first");
  EXPECT_FALSE(getDappRequest(""));
}

// Each text must produce a JSON-RPC error answer and not an exception, and must leave no trace: no
// event, no open request, no change in the stored sessions and no call to the node.
TEST_F(DappProvider, BadRequestsGetStandardErrorsAndStoreNothing) {
  // Well-formed JSON apart from its depth: 10,000 opening brackets and as many closing ones. The
  // refusal is therefore about nesting, and the answer carries a null id although the text has id
  // 1.
  std::string deep = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"eth_call\",\"params\":" +
                     std::string(10000, '[') + std::string(10000, ']') + "}";
  // The payload alone is 5 * 1024 * 1024 = 5,242,880 characters. As with the deep text, the id in
  // it is not echoed, so the row expects null and not 7.
  std::string huge = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"personal_sign\",\"params\":[\"" +
                     std::string(5 * 1024 * 1024, 'a') + "\"]}";
  struct Row {
    std::string name;
    std::string text;
    std::int64_t code;
    std::string id;  // JSON of the answer's id
  };
  // A usable id is echoed even when another member is wrong, so the dapp can match the error to
  // its call: id 2 comes back although the method is a number. Without a valid id, or when the
  // text cannot be read, the answer's id is null. Text that is not JSON gives -32700, a bad
  // envelope -32600 and bad params -32602.
  std::vector<Row> rows = {
      {"not JSON", "{\"id\":1,", -32700, "null"},
      {"empty text", "", -32700, "null"},
      {"not an object", "[1,2]", -32600, "null"},
      {"missing id", R"({"jsonrpc":"2.0","method":"eth_chainId"})", -32600, "null"},
      {"id of the wrong type", R"({"jsonrpc":"2.0","id":{},"method":"eth_chainId"})", -32600,
       "null"},
      {"method of the wrong type", R"({"jsonrpc":"2.0","id":2,"method":5})", -32600, "2"},
      {"missing method", R"({"jsonrpc":"2.0","id":"x"})", -32600, "\"x\""},
      {"another JSON-RPC version", R"({"jsonrpc":"1.0","id":3,"method":"eth_chainId"})", -32600,
       "3"},
      {"params not a list", R"({"jsonrpc":"2.0","id":4,"method":"eth_call","params":5})", -32602,
       "4"},
      {"unknown method", R"({"jsonrpc":"2.0","id":5,"method":"wallet_doAnything"})", 4200, "5"},
      {"wrong parameter types", R"({"jsonrpc":"2.0","id":6,"method":"personal_sign","params":[1]})",
       4100, "6"},
      {"nested 10,000 deep", deep, -32600, "null"},
      {"5 MB message", huge, -32600, "null"},
  };
  // The session lists no accounts, so the personal_sign row fails with 4100 before its parameter
  // matters. It also puts something in the store for the comparison at the end.
  connectSession({});
  // Taken after the session is saved, so a later difference can only come from the bad requests.
  std::string sessionsBefore = store::localStore().getItem(store::DAPP_SESSIONS_KEY).value_or("");
  std::atomic<int> created{0};
  auto sink = bridge::subscribeEvents([&](const std::string& name, const Json&) {
    if (name == DAPP_REQUEST_EVENT) ++created;
  });
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OrderedJson answer = answerProviderRequest(row.text, meta(), context());
    EXPECT_EQ(answer["jsonrpc"], "2.0");
    EXPECT_EQ(answer["id"], parse(row.id));
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], row.code);
    EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
    EXPECT_FALSE(answer.contains("result"));
  }
  EXPECT_EQ(created.load(), 0);
  EXPECT_TRUE(listOpenDappRequests().empty());
  EXPECT_EQ(store::localStore().getItem(store::DAPP_SESSIONS_KEY).value_or(""), sessionsBefore);
  std::lock_guard lock(mutex);
  // Two rows name eth_call, a method that is normally forwarded; neither of them may reach the
  // node.
  EXPECT_TRUE(forwarded.empty());
}

// Covers the keys the two stores use. Different spellings of one origin or page must lead to a
// single entry, and damaged stored text must not stop the wallet from reading its sessions.
TEST_F(DappProvider, SessionAndBookmarkStores) {
  DappSession first = saveDappSession({"HTTPS://App.Example.COM:8443/path?q=1",
                                       {"0xABCDEF0000000000000000000000000000000001"},
                                       kChain,
                                       std::string("App"),
                                       std::string("https://app.example.com/icon.png")});
  // The path and query are dropped and the host is put in lower case, while the unusual port stays
  // because it is part of the origin. Account addresses are stored in lower case as well.
  EXPECT_EQ(first.origin, "https://app.example.com:8443");
  EXPECT_EQ(first.accounts[0], "0xabcdef0000000000000000000000000000000001");
  DappSession second = saveDappSession(
      {"https://app.example.com:8443", {kActive}, 84138, std::nullopt, std::nullopt});
  // Saving again for the same origin updates the session but keeps its first connection time. A
  // name that is not given falls back to the stored one.
  EXPECT_EQ(second.connectedAt, first.connectedAt);
  EXPECT_EQ(second.name, "App");
  // 443 is the default port for https, so it is dropped and both spellings name one origin. User
  // and password are removed too, and text that is not a URL passes through unchanged.
  EXPECT_EQ(normalizeOrigin("https://example.com:443/"), "https://example.com");
  EXPECT_EQ(normalizeOrigin("walletconnect"), "walletconnect");
  EXPECT_EQ(normalizeOrigin("https://user:pw@Example.com"), "https://example.com");

  // Touching an unknown origin writes nothing; a damaged record reads as empty.
  std::string stored = store::localStore().getItem(store::DAPP_SESSIONS_KEY).value_or("");
  touchDappSession("https://unknown.example");
  EXPECT_EQ(store::localStore().getItem(store::DAPP_SESSIONS_KEY).value_or(""), stored);
  store::localStore().setItem(store::DAPP_SESSIONS_KEY, "[1,2");
  // The damaged text was written behind the stores' back. The reset makes the next listing read it
  // from the database and not from a copy in memory.
  resetDappStoresForTesting();
  EXPECT_TRUE(listDappSessions().empty());

  EXPECT_TRUE(
      sessionAccountsFor(DappSession{"o", {kOther}, kChain, "", "", {}, {}}, kActive).empty());
  // The active account is shown only if the session lists it. The match ignores case, and the
  // result uses the lower-case form.
  EXPECT_EQ(sessionAccountsFor(DappSession{"o", {kActive}, kChain, "", "", {}, {}},
                               std::string("0x52908400098527886E0F7030069857D2E4169EE7")),
            std::vector<std::string>{kActive});

  DappBookmark added = addBookmark("https://Dapp.Example/swap/?x=1#top", std::string("  "));
  // The title given was only spaces, so the host takes its place.
  EXPECT_EQ(added.title, "dapp.example");
  // The page was added with a trailing slash, a query and a fragment, and is found without them.
  // Lookup, adding and removal all treat such spellings as the same page.
  EXPECT_TRUE(isBookmarked("https://dapp.example/swap"));
  // Adding a known page again is no new entry: the first time stamp stays and the list still holds
  // one bookmark.
  EXPECT_EQ(addBookmark("HTTPS://DAPP.example/swap", std::string("Other")).addedAt, added.addedAt);
  EXPECT_EQ(listBookmarks().size(), 1u);
  addBookmark("https://second.example", std::string("Second"));
  // The newest bookmark comes first.
  EXPECT_EQ(listBookmarks()[0].title, "Second");
  removeBookmark("https://dapp.example/swap#again");
  EXPECT_EQ(listBookmarks().size(), 1u);
  EXPECT_EQ(hostOf("not a url"), "not a url");
}

// ---- Approvals with a real unlocked profile ----

class DappApproval : public DappProvider {
 protected:
  // The base set-up has to run first, because it selects the fresh database before the wallet
  // profile is created. The wallet is reset before that, so no profile of an earlier test is still
  // active.
  void SetUp() override {
    DappProvider::SetUp();
    store::registerKeyVault(store::secureKeyVault());
    custody::resetTaloxenWallet();
    // Creating the profile also leaves it unlocked: the approvals below sign without entering the
    // passphrase again.
    profile = custody::createEncryptedWalletProfile("correct horse", kChain);
  }
  // Undone in reverse order, with the wallet dropped before the base class clears the dapp state.
  void TearDown() override {
    custody::resetTaloxenWallet();
    DappProvider::TearDown();
  }
  // The base context with the address of the real profile, so that the account under review and
  // the signing key belong together.
  DappWalletContext signerContext() {
    DappWalletContext c = context();
    c.activeAddress = profile.accountAddress;
    return c;
  }
  // Sessions and proofs carry the address in lower case, so comparisons use this form and not the
  // profile's own spelling.
  std::string account() const { return common::asciiLowerCase(profile.accountAddress); }

  custody::WalletProfile profile;
};

// Shows that approval goes by the wallet's state at the moment of approving and not by what held
// when the dapp asked. The same message is signed once, then refused after a change of account, of
// chain and to watch-only, and finally after the wallet is locked.
TEST_F(DappApproval, ApprovalSignsTheStoredPayloadAfterReCheckingAccountAndChain) {
  saveDappSession({kOrigin, {account()}, kChain, std::nullopt, std::nullopt});
  OrderedJson params = parse("[\"0x68656c6c6f\",\"" + account() + "\"]");

  // Approving from the "screen" while the handler waits.
  std::optional<OrderedJson> reviewSeen;
  std::optional<OrderedJson> approval;
  Outcome signed_ = run(signerContext(), "personal_sign", params, [&](const DappRequest& request) {
    // The review is read before approving, because the approval settles the request and a closed
    // id has no review left. The callback does not resolve anything itself: approveDappSignature
    // delivers the proof to the waiting handler.
    reviewSeen = dappSigningReview(request.id, signerContext());
    approval = approveDappSignature(request.id, signerContext());
  });
  ASSERT_TRUE(signed_.result) << signed_.message;
  ASSERT_TRUE(approval);
  EXPECT_EQ((*approval)["outcome"], "signed");
  // The dapp receives the very proof that the screen was given.
  EXPECT_EQ(*signed_.result, (*approval)["proof"]);
  EXPECT_EQ((*reviewSeen)["decoded"]["display"], "hello");
  EXPECT_TRUE((*reviewSeen)["blocking"].empty());
  const OrderedJson& proof = *signed_.result;
  EXPECT_EQ(proof["address"], account());
  EXPECT_EQ(proof["chainId"], kChain);
  // The hash covers the five bytes of "hello" that the hex spells, not the characters of the hex
  // string.
  EXPECT_EQ(proof["messageHash"], protocol::keccak256("0x68656c6c6f"));
  // A hash of the public key, which ties the proof to the key that is used for the verification
  // below.
  EXPECT_EQ(proof["publicKeyCommitment"], protocol::keccak256(profile.currentKey.publicKey));
  EXPECT_TRUE(custody::verifyMLDSA65(
      proof["signature"].get<std::string>(), proof["messageHash"].get<std::string>(),
      profile.currentKey.publicKey, {.context = std::string(TALOXEN_MESSAGE_CONTEXT)}));

  // The active account or chain changed meanwhile: refused, and the dapp
  // gets the standard error instead of a proof.
  struct Change {
    std::string name;
    std::function<void(DappWalletContext&)> apply;
    std::int64_t code;
  };
  // 4901 tells the dapp that the chain is wrong, and 4100 that the account may not sign. Both
  // match what the handler gives when the same state holds at the start of a request.
  std::vector<Change> changes = {
      {"account", [](DappWalletContext& c) { c.activeAddress = kOther; }, 4100},
      {"chain", [](DappWalletContext& c) { c.chainId = protocol::TALOXEN_TESTNET_CHAIN_ID; }, 4901},
      {"watch-only", [](DappWalletContext& c) { c.isWatchOnly = true; }, 4100},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    std::optional<OrderedJson> refused;
    Outcome outcome =
        run(signerContext(), "personal_sign", params, [&](const DappRequest& request) {
          // The handler ran with the unchanged context and accepted the request. Only the approval
          // sees the changed copy, so the refusal must come from its own check.
          DappWalletContext now = signerContext();
          change.apply(now);
          refused = approveDappSignature(request.id, now);
        });
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["outcome"], "refused");
    EXPECT_EQ(outcome.code, change.code);
  }

  // A closed or unknown id signs nothing.
  EXPECT_EQ(approveDappSignature("req-unknown", signerContext())["message"],
            REQUEST_NO_LONGER_OPEN);
  // An unknown id gives a closed review and not an exception, so a screen opened too late can show
  // an empty state.
  EXPECT_EQ(dappSigningReview("req-unknown", signerContext())["open"], false);

  // A locked wallet ends the request with 4100.
  custody::lockWalletProfile();
  // The context still says "unlocked". The outcome must therefore come from the custody layer,
  // which was locked just before, and not from the status the caller passes in.
  std::optional<OrderedJson> locked;
  Outcome lockedOutcome =
      run(signerContext(), "personal_sign", params, [&](const DappRequest& request) {
        locked = approveDappSignature(request.id, signerContext());
      });
  EXPECT_EQ((*locked)["outcome"], "locked");
  EXPECT_EQ(lockedOutcome.code, 4100);
  EXPECT_EQ(lockedOutcome.message, WALLET_LOCKED_FOR_SIGNING);
}

TEST_F(DappApproval, MalformedTypedDataIsRefusedAndTheRequestStaysOpen) {
  saveDappSession({kOrigin, {account()}, kChain, std::nullopt, std::nullopt});
  // "types" is a record here but an empty one, and it fails the same check as a missing one. The
  // list in "message" is wrong too, yet the earlier check is the one reported.
  OrderedJson params = parse("[\"" + account() + "\",{\"types\":{},\"message\":[]}]");
  std::string failure;
  std::optional<OrderedJson> review;
  bool stillOpen = false;
  Outcome outcome =
      run(signerContext(), "eth_signTypedData_v4", params, [&](const DappRequest& request) {
        review = dappSigningReview(request.id, signerContext());
        // Malformed data makes the approval throw instead of returning an outcome. The text is
        // kept so it can be compared after the handler has returned.
        try {
          approveDappSignature(request.id, signerContext());
        } catch (const std::exception& error) {
          failure = error.what();
        }
        // Read before the explicit rejection that follows, which would close the request in any
        // case. That rejection is needed because a failed approval settles nothing and the handler
        // would go on waiting.
        stillOpen = isDappRequestOpen(request.id);
        rejectDappRequest(request.id);
      });
  EXPECT_EQ(failure, "Malformed typed data: \"types\" must be a record of field lists.");
  EXPECT_TRUE(stillOpen);
  // The code comes from the rejection in the callback; the failed approval itself sends nothing to
  // the dapp.
  EXPECT_EQ(outcome.code, 4001);
  ASSERT_TRUE(review);
  // The review states the same problem twice, as a blocker that prevents signing and as a warning
  // on the decoded message.
  EXPECT_EQ((*review)["blocking"][0]["title"], "Request cannot be signed");
  EXPECT_EQ((*review)["decoded"]["warnings"][0]["title"], "Unreadable typed data");
}

// Drives the review through the command bridge, the way the screen does. The request is looked up
// by id, so extra arguments have no effect, and a confirmation needs the review that was opened
// for this very request.
TEST_F(DappProvider, TransactionReviewAndConfirmUseOnlyTheStoredRequest) {
  app::registerCoreCommands(bridge::commandRegistry());
  auto& registry = bridge::commandRegistry();
  // Has the form the provider stores for a transaction, so the request can be created directly
  // without a waiting handler.
  OrderedJson payload = parse("{\"target\":\"" + kTarget +
                              "\",\"valueWei\":\"16\",\"data\":\"0x\",\"chainId\":84137,"
                              "\"account\":\"" +
                              kActive + "\"}");
  auto pending = createDappRequest("send-transaction", meta(), payload);
  const std::string id = pending->request().id;

  // What the screen passes besides the id cannot change the transaction.
  Json review = registry.invoke("get_dapp_transaction_review", Json{{"requestId", id},
                                                                    {"rpcUrl", node.url("/rpc")},
                                                                    {"target", kOther},
                                                                    {"valueWei", "999"}});
  EXPECT_EQ(review["open"], true);
  // The invocation also passed kOther and a value of 999; the stored target and the stored 16 wei
  // must win.
  EXPECT_EQ(review["request"]["transaction"]["target"], kTarget);
  EXPECT_EQ(review["request"]["transaction"]["valueWei"], "16");
  EXPECT_EQ(review["request"]["appName"], "Example");
  EXPECT_NE(review["review"]["requestingApp"].get<std::string>().find("Example"),
            std::string::npos);
  // Searched in the whole dump, because only the presence of the mark matters and not its place in
  // the review.
  EXPECT_NE(review["review"].dump().find("unverified-app"), std::string::npos);

  // Only the review opened for this request can confirm it: anything else
  // signs nothing and leaves the request open.
  EXPECT_EQ(
      messageOf([&] {
        registry.invoke(
            "confirm_dapp_transaction_review",
            Json{{"requestId", id}, {"reviewId", "review-none"}, {"snapshotId", "snapshot-none"}});
      }),
      "This review was not opened for this request. Nothing was signed.");
  EXPECT_TRUE(isDappRequestOpen(id));
  // The failed confirmation left the request open, so the rejection can still settle it and
  // reports that it did.
  EXPECT_EQ(registry.invoke("reject_dapp_request", Json{{"requestId", id}})["rejected"], true);
  EXPECT_EQ(messageOf([&] { pending->wait(); }), USER_REJECTED_MESSAGE);

  // A closed id gives the empty state and signs nothing.
  EXPECT_EQ(registry.invoke("get_dapp_transaction_review", Json{{"requestId", id}})["open"], false);
  // For a closed id the confirmation returns a message instead of throwing, unlike the wrong
  // review on an open request above.
  EXPECT_EQ(registry.invoke("confirm_dapp_transaction_review",
                            Json{{"requestId", id},
                                 {"reviewId", "review-none"},
                                 {"snapshotId", "snapshot-none"}})["message"],
            REQUEST_NO_LONGER_OPEN);
  // The provider entry point answers JSON-RPC through the bridge too.
  Json answer =
      registry.invoke("handle_provider_request",
                      Json{{"request", R"({"jsonrpc":"2.0","id":9,"method":"net_version"})"},
                           {"meta", Json{{"origin", kOrigin}, {"source", "walletconnect"}}}});
  EXPECT_EQ(answer["id"], 9);
  EXPECT_FALSE(answer.contains("error"));
  // The error names the command and the missing argument. It is raised before the request text is
  // looked at, since "{}" would be a bad request as well.
  EXPECT_EQ(messageOf([&] {
              registry.invoke("handle_provider_request", Json{{"request", "{}"}});
            }),
            "invalid args `meta` for command `handle_provider_request`: command "
            "handle_provider_request missing required key meta");
}

// ---- A request being signed cannot be settled by anyone else ----

TEST_F(DappProvider, AClaimedRequestIsSettledOnlyByItsClaimant) {
  OrderedJson payload = parse("{\"target\":\"" + kTarget + "\",\"account\":\"" + kActive + "\"}");
  // Waits on a thread of its own and turns both endings into text, so one comparison covers them.
  // An answer is dumped as JSON, which is why the hash is expected in quotes. The async policy
  // matters: a deferred task would not start waiting until get(). The shared pointer is copied, so
  // the request outlives the reassignments of pending below.
  auto waitOn = [](std::shared_ptr<PendingDappRequest> pending) {
    return std::async(std::launch::async, [pending]() -> std::string {
      try {
        return pending->wait().dump();
      } catch (const std::exception& error) {
        return std::string("rejected: ") + error.what();
      }
    });
  };
  using namespace std::chrono_literals;

  // Signing began: the leave handler's rejection, a lost relay's and the
  // time-out all come while it is claimed; the dapp still gets the hash.
  auto pending = createDappRequest("send-transaction", meta("walletconnect"), payload, 300ms);
  const std::string id = pending->request().id;
  auto answer = waitOn(pending);
  EXPECT_FALSE(claimDappRequest(id, "sign-message")) << "another kind is not claimed";
  // From here until resolve or release, only the claim's own calls can settle the request. The
  // kind must match and a second claim fails, so two approvals cannot sign the same request.
  ASSERT_TRUE(claimDappRequest(id, "send-transaction"));
  EXPECT_FALSE(claimDappRequest(id, "send-transaction")) << "claimed once";
  // Returns false because nothing is settled now. The three rejections cover a single id, a whole
  // origin and all requests.
  EXPECT_FALSE(rejectDappRequest(id));
  rejectDappRequestsOfOrigin(kOrigin, unauthorized("gone"));
  rejectAllDappRequests(ProviderRpcError(ProviderErrorCode::disconnected, "relay lost"));
  // The request was opened with a 300 ms time-out, so after 500 ms it would have expired if the
  // claim did not hold it.
  std::this_thread::sleep_for(500ms);  // past the time-out
  EXPECT_TRUE(isDappRequestOpen(id));
  // A zero wait only asks for the state: timeout means the thread is still blocked in wait().
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "nobody was answered yet";
  // The claimant's own way to answer. The plain rejections that came earlier must not replace the
  // hash.
  EXPECT_TRUE(resolveClaimedDappRequest(id, OrderedJson(kHash)));
  EXPECT_EQ(answer.get(), "\"" + kHash + "\"");

  // Released without anything signed: the rejection that came meanwhile
  // settles it then.
  pending = createDappRequest("sign-message", meta("walletconnect"), payload);
  auto rejected = waitOn(pending);
  ASSERT_TRUE(claimDappRequest(pending->request().id, "sign-message"));
  // The call reports that it settled nothing, but the error is remembered. Releasing the claim
  // then ends the wait with "relay lost" and not with the general rejection text.
  EXPECT_FALSE(rejectDappRequest(pending->request().id,
                                 ProviderRpcError(ProviderErrorCode::disconnected, "relay lost")));
  releaseDappRequestClaim(pending->request().id);
  EXPECT_EQ(rejected.get(), "rejected: relay lost");

  // Released with nothing pending: open again, and the time-out runs again.
  pending = createDappRequest("sign-message", meta("walletconnect"), payload, 300ms);
  auto expired = waitOn(pending);
  ASSERT_TRUE(claimDappRequest(pending->request().id, "sign-message"));
  // Longer than the 300 ms time-out, so the request is overdue when the claim is released. It must
  // stay open until then and expire afterwards.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(isDappRequestOpen(pending->request().id));
  releaseDappRequestClaim(pending->request().id);
  EXPECT_EQ(expired.get(), std::string("rejected: ") + USER_REJECTED_MESSAGE);
}

TEST_F(DappProvider, APeerSendsItsRequestAsTextAndAnObjectIsRefused) {
  // Commands must be registered before they can be invoked, and a test may run alone, so it does
  // this itself.
  app::registerCoreCommands(bridge::commandRegistry());
  auto& registry = bridge::commandRegistry();
  // An object has lost the dapp's member order on its way through the bridge.
  EXPECT_EQ(messageOf([&] {
              registry.invoke(
                  "handle_provider_request",
                  Json{{"request", Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "eth_chainId"}}},
                       {"meta", Json{{"origin", kOrigin}, {"source", "walletconnect"}}},
                       {"implicitlyConnected", true}});
            }),
            "invalid args `request` for command `handle_provider_request`: must be the JSON-RPC "
            "request as text");
}

TEST_F(DappApproval, TypedDataIsSignedInTheDappsMemberOrderUnderItsOwnContext) {
  // The bridge reads the wallet from stored state: the profile's network.
  chain::setSelectedChainId(kChain);
  // The request goes in as text through the bridge, and the hash at the end must equal that of the
  // text the dapp sent. A step that re-sorted members along the way would change the hash and fail
  // the test.
  app::registerCoreCommands(bridge::commandRegistry());
  auto& registry = bridge::commandRegistry();
  // Members deliberately out of alphabetical order at every level.
  const std::string typedText =
      R"({"types":{"Mail":[{"name":"to","type":"address"},{"name":"body","type":"string"}],)"
      R"("EIP712Domain":[{"name":"name","type":"string"}]},"primaryType":"Mail",)"
      R"("message":{"to":")" +
      kTarget + R"(","body":"zebra before apple"},"domain":{"name":"Order"}})";
  // The typed data is inserted character for character and without added spaces, so the text
  // signed can be compared with typedText itself.
  const std::string requestText =
      R"({"jsonrpc":"2.0","id":7,"method":"eth_signTypedData_v4","params":[")" + account() +
      R"(",)" + typedText + "]}";
  std::optional<OrderedJson> approval;
  // Stands in for the screen: it approves while the command is still waiting for its answer. The
  // result is kept so that a refusal can be printed below.
  auto sink = bridge::subscribeEvents([&](const std::string& name, const Json& payload) {
    if (name == DAPP_REQUEST_EVENT)
      approval = approveDappSignature(payload["id"].get<std::string>(), signerContext());
  });
  Json answer =
      registry.invoke("handle_provider_request",
                      Json{{"request", requestText},
                           {"meta", Json{{"origin", kOrigin}, {"source", "walletconnect"}}},
                           {"implicitlyConnected", true}});
  ASSERT_TRUE(approval);
  ASSERT_EQ((*approval)["outcome"], "signed") << approval->dump();
  // Read from the bridge's JSON type. Its member order does not matter here, because the proof's
  // fields are looked up by name.
  const Json& proof = answer["result"];
  // Keccak-256 of the dapp's own compact text, not of a re-sorted copy.
  EXPECT_EQ(proof["messageHash"],
            protocol::bytesToHex(protocol::keccak256Bytes(common::asBytes(typedText))));
  EXPECT_EQ(proof["context"], TALOXEN_TYPED_DATA_CONTEXT);
  EXPECT_TRUE(custody::verifyMLDSA65(
      proof["signature"].get<std::string>(), proof["messageHash"].get<std::string>(),
      profile.currentKey.publicKey, {.context = std::string(TALOXEN_TYPED_DATA_CONTEXT)}));
}

// Routing decides, before a request runs, which queue it joins and whether it is answered at once.
// Requests that need consent are counted per peer until their finished callback is called, while
// read-only calls go to another queue and are not counted.
TEST_F(DappProvider, ConsentRequestsAreBoundedPerPeerAndReadOnlyCallsNeverWaitBehindThem) {
  // Builds the arguments as the bridge receives them, with the request as text. The id is a
  // parameter, so a direct answer can be matched to its call.
  auto args = [](const std::string& origin, const std::string& method, int id) {
    return Json{{"request", R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                                method + R"(","params":[]})"},
                {"meta", Json{{"origin", origin}, {"source", "walletconnect"}}}};
  };
  // The routes are kept because each holds the callback that gives its place back.
  std::vector<bridge::CommandRoute> admitted;
  for (int i = 0; i < static_cast<int>(MAX_CONSENT_REQUESTS_PER_PEER); ++i) {
    bridge::CommandRoute route = routeProviderRequest(args(kOrigin, "personal_sign", i));
    EXPECT_EQ(route.queue, "dapp-consent");
    // No immediate answer means the request was admitted and will run in its queue.
    EXPECT_FALSE(route.answer);
    admitted.push_back(route);
  }
  // One more from the same peer is answered at once with the limit error.
  bridge::CommandRoute refused = routeProviderRequest(args(kOrigin, "eth_sendTransaction", 99));
  // A transaction is refused after eight signature requests, so the limit covers consent methods
  // together and not each method by itself.
  ASSERT_TRUE(refused.answer);
  EXPECT_EQ((*refused.answer)["id"], 99);
  EXPECT_EQ((*refused.answer)["error"]["code"], -32005);
  EXPECT_EQ((*refused.answer)["error"]["message"],
            "This app already has 8 requests waiting for your review. Answer or reject those "
            "first, then ask again.");
  // The same peer's read-only calls and another peer's requests go on.
  for (const char* method : {"eth_chainId", "eth_call", "eth_accounts"}) {
    bridge::CommandRoute read = routeProviderRequest(args(kOrigin, method, 1));
    // The peer is still at its limit here, which shows that read-only calls neither count towards
    // it nor wait for the user.
    EXPECT_EQ(read.queue, "dapp-provider") << method;
    EXPECT_FALSE(read.answer) << method;
  }
  bridge::CommandRoute other =
      routeProviderRequest(args("https://other.example", "personal_sign", 1));
  EXPECT_FALSE(other.answer);
  // Gives back the place taken by the other peer, whose count is separate from that of kOrigin.
  other.finished();
  // One finished request makes room for the next.
  admitted.back().finished();
  // Removed from the list so the loop at the end does not finish it a second time.
  admitted.pop_back();
  bridge::CommandRoute again = routeProviderRequest(args(kOrigin, "personal_sign", 100));
  EXPECT_FALSE(again.answer);
  again.finished();
  // Returns the seven places still held. The counts are kept outside the fixture, so leaving them
  // taken could make a later test hit the limit early.
  for (auto& route : admitted) route.finished();
}
