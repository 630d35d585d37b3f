// WalletConnect decisions against a real local store and the real pending
// requests: the URI test, proposals (what is approved, what is refused and
// with which code), the scope of an approved session enforced by the request
// handler before any review opens, the client's bounded storage, the session
// summaries and the announced wallet changes.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/bridge/events.h"
#include "core/chain/network_registry.h"
#include "core/custody/accounts_registry.h"
#include "core/dapp/dapp_requests.h"
#include "core/dapp/dapp_sessions.h"
#include "core/dapp/provider.h"
#include "core/dapp/walletconnect.h"
#include "core/store/local_store.h"

namespace fs = std::filesystem;
using namespace taloxen;
using namespace taloxen::dapp;
using common::Json;
using common::OrderedJson;

namespace {

// Every fixture test runs on its own SQLite file, with dapp, WalletConnect and chain state reset
// first, because that state is process-wide. A proposal enters through openWalletConnectProposal,
// which either settles it at once or returns a request id; a second thread then plays the connect
// screen while the test thread blocks in awaitWalletConnectProposal. Requests of an approved
// session go to handleProviderRequest with an ApprovedScope, and a bridge event subscription shows
// whether a review was opened. The remaining cases feed JSON or text to the helpers and compare
// what comes back, often including its order.
constexpr protocol::ChainId kChain = protocol::TALOXEN_DEVNET_CHAIN_ID;
// Both addresses are lower-case. Expected accounts are built by joining them as text, so an
// address returned in another case would fail the comparisons.
const std::string kActive = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kOther = "0x1111111111111111111111111111111111111111";

class WalletConnect : public ::testing::Test {
 protected:
  // The store is switched before the resets and the chain selection, so these act on this test's
  // file and not on the one before. XDG_DATA_HOME must be set in the environment.
  void SetUp() override {
    static int counter = 0;
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "walletconnect";
    fs::create_directories(dir);
    // The static counter survives from test to test, giving wc-1.sqlite3, wc-2.sqlite3 and so on,
    // so two tests of one process do not share a file.
    store::useLocalStoreFile(dir / ("wc-" + std::to_string(++counter) + ".sqlite3"));
    resetDappStoresForTesting();
    resetWalletConnectForTesting();
    chain::resetChainRegistry();
    chain::setSelectedChainId(kChain);
  }
  // Some tests end with requests still waiting, such as the one that fills the proposal limit.
  // Rejecting them here keeps them from leaking into the next test's open list.
  void TearDown() override {
    rejectAllDappRequests();
    resetWalletConnectForTesting();
  }

  // Adding and activating are two steps. A second call with another address keeps the first
  // account registered and only moves the active one, which the announcement test uses as an
  // account switch.
  static void activeWatchAccount(const std::string& address) {
    custody::AccountEntry entry = custody::addWatchOnlyAccount(address);
    custody::setActiveAccount(entry.id);
  }

  // Opens a proposal and, when it waits for the connect screen, settles the
  // request with `settle` from another thread while awaiting it.
  OrderedJson propose(const Json& params, const std::function<void(const std::string&)>& settle) {
    // The proposal id is fixed at 7, so one proposal must be settled before the next call; while
    // it still waits, the same id would come back as a duplicate. A proposal settled at once
    // returns without running `settle`.
    OrderedJson opened = openWalletConnectProposal(7, params);
    if (opened["outcome"] != "pending") return opened;
    std::string requestId = opened["requestId"];
    // awaitWalletConnectProposal blocks this thread until the request is decided, so the decision
    // has to come from another one.
    std::thread screen([&] { settle(requestId); });
    OrderedJson decided = awaitWalletConnectProposal(requestId);
    // The thread refers to `requestId` and `settle` by reference, so it must end before this
    // function returns. Destroying a std::thread that was not joined would also terminate the
    // process.
    screen.join();
    return decided;
  }
};

// Both arguments are spliced in as raw JSON text and must be whole objects; "{}" stands for no
// namespaces. Malformed text makes the parse throw.
Json proposal(const std::string& required, const std::string& optional) {
  return Json::parse(
      R"({"proposer":{"metadata":{"name":"Test dapp","url":"https://Dapp.Example/path","icons":["https://dapp.example/i.png"]}},"requiredNamespaces":)" +
      required + R"(,"optionalNamespaces":)" + optional + "}");
}

}  // namespace

TEST(WalletConnectText, UriTestAndChainIds) {
  struct Row {
    std::string text;
    bool uri;
  };
  // The accepted rows show that surrounding blanks and upper case do not matter. The refused ones
  // each lack one part: a hexadecimal topic, version 2, a topic at all, a query after the version,
  // or the wc scheme.
  for (const Row& row : std::vector<Row>{
           {"wc:7f6e504bfad60b485450578e05678ed3e8e8c4751d3c6160be17160d63ec90f9@2?relay-protocol="
            "irn&symKey=aa",
            true},
           {"  WC:ABCDEF@2?x=1  ", true},
           {"wc:abcdeg@2?x=1", false},  // a letter beyond f
           {"wc:abcdef@1?x=1", false},  // version 1
           {"wc:@2?x=1", false},
           {"wc:abcdef@2", false},
           {"https://example.org", false},
       })
    EXPECT_EQ(isWalletConnectUri(row.text), row.uri) << row.text;
  // The prefix matches in either case, but what follows must be plain decimal digits to the end.
  // An empty number, a hex form, a sign or a trailing account part yields no value instead of a
  // partial parse.
  EXPECT_EQ(eip155ChainId("eip155:84137"), std::optional<protocol::ChainId>(84137));
  EXPECT_EQ(eip155ChainId("EIP155:1"), std::optional<protocol::ChainId>(1));
  for (const char* bad : {"eip155:", "eip155:0x1", "solana:1", "eip155:1:0xabc", "eip155:-1"})
    EXPECT_FALSE(eip155ChainId(bad)) << bad;
  // Only scheme, host and port survive: the path and the query with its auth value are dropped,
  // and the port 18550 is kept.
  EXPECT_EQ(webSocketOrigin("ws://127.0.0.1:18550/?auth=x"),
            std::optional<std::string>("ws://127.0.0.1:18550"));
  EXPECT_EQ(webSocketOrigin("WSS://Relay.Example.org"),
            std::optional<std::string>("wss://relay.example.org"));
  // Besides other schemes, a user part, an empty host, and a blank or semicolon within the host
  // are refused.
  for (const char* bad :
       {"https://relay.example.org", "ws://user@host", "ws://", "ws://a b", "ws://x;y"})
    EXPECT_FALSE(webSocketOrigin(bad)) << bad;
}

TEST(WalletConnectText, PeerMetaAndSummaries) {
  // The origin is built from the URL by lower-casing scheme and host, keeping port 8443 and
  // cutting off path and query. Of several icons the first is taken.
  DappRequestMeta meta = walletConnectPeerMeta(Json::parse(
      R"({"name":"App","url":"HTTPS://App.Example:8443/x?y","icons":["a.png","b.png"]})"));
  EXPECT_EQ(meta.origin, "https://app.example:8443");
  EXPECT_EQ(meta.name, std::optional<std::string>("App"));
  EXPECT_EQ(meta.iconUrl, std::optional<std::string>("a.png"));
  EXPECT_EQ(meta.source, "walletconnect");
  // An empty name counts as no name, and a URL that gives no web origin falls back to the fixed
  // text "walletconnect".
  DappRequestMeta bare = walletConnectPeerMeta(Json::parse(R"({"name":"","url":"app://x"})"));
  EXPECT_EQ(bare.origin, "walletconnect");
  EXPECT_FALSE(bare.name);

  OrderedJson summary = walletConnectSessionSummary(Json::parse(
      R"({"topic":"t1","expiry":123,"peer":{"metadata":{"url":"https://a.example"}},
          "namespaces":{"eip155":{"accounts":["eip155:84137:0xAbc","eip155:1:0xAbc","eip155:1:"]}}})"));
  // The peer has no name here, so the summary supplies one. The address occurs under two chains
  // but is listed once, and the entry "eip155:1:" with nothing after its colon adds no account.
  EXPECT_EQ(summary["name"], "Unknown app");
  EXPECT_EQ(summary["accounts"], OrderedJson::parse(R"(["0xAbc"])"));
  // The namespace has no chains list, so these ids come from the account entries: the part before
  // the address, each once, in order of appearance.
  EXPECT_EQ(summary["chainIds"], OrderedJson::parse(R"(["eip155:84137","eip155:1"])"));
  EXPECT_EQ(summary["expiry"], 123);
}

TEST_F(WalletConnect, ProposalsAreRefusedOrApprovedWithTheWalletsNamespace) {
  activeWatchAccount(kActive);
  // Answers the connect request as a user would who picks the active account alone, so each
  // approved chain should carry exactly one account.
  auto approve = [](const std::string& id) {
    resolveDappRequest(id, OrderedJson{{"accounts", OrderedJson::array({kActive})}});
  };
  struct Row {
    std::string name;
    std::string required;
    std::string optional;
    std::int64_t rejectCode = 0;  // 0: approved
    // Compared as a JSON array, so the order counts as well as the contents.
    std::vector<std::string> chains{};
  };
  // Required and optional chains are treated differently: eip155:999999 refuses the whole proposal
  // when required, but is merely dropped when optional, leaving eip155:84137. In the last row the
  // dapp asks for 84138 alone, and the wallet's selected chain 84137 is added in front of it.
  std::vector<Row> rows = {
      {"a namespace besides eip155 is refused",
       R"({"solana":{"chains":["solana:1"],"methods":[],"events":[]}})", "{}",
       WC_UNSUPPORTED_CHAINS},
      {"a required unknown chain is refused",
       R"({"eip155":{"chains":["eip155:999999"],"methods":[],"events":[]}})", "{}",
       WC_UNSUPPORTED_CHAINS},
      {"an optional unknown chain is left out",
       "{}",
       R"({"eip155":{"chains":["eip155:999999","eip155:84137"],"methods":["personal_sign"],"events":[]}})",
       0,
       {"eip155:84137"}},
      {"the wallet's chain comes first",
       R"({"eip155":{"chains":["eip155:84138"],"methods":["eth_sendTransaction"],"events":["chainChanged"]}})",
       "{}",
       0,
       {"eip155:84137", "eip155:84138"}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> created;
    // The callback writes to `created` by reference. The handle is declared after the vector, so
    // it is destroyed first at the end of each row.
    auto sink = bridge::subscribeEvents([&](const std::string& name, const Json& payload) {
      if (name == DAPP_REQUEST_EVENT) created.push_back(payload["id"]);
    });
    OrderedJson decided = propose(proposal(row.required, row.optional), approve);
    if (row.rejectCode != 0) {
      EXPECT_EQ(decided["outcome"], "reject") << row.name;
      EXPECT_EQ(decided["reason"]["code"], row.rejectCode) << row.name;
      // A refusal must be decided while the proposal is opened. An event here would mean the user
      // was shown something that could not be approved.
      EXPECT_TRUE(created.empty()) << row.name << ": no screen opens";
      continue;
    }
    ASSERT_EQ(decided["outcome"], "approve") << row.name;
    const OrderedJson& ns = decided["namespaces"]["eip155"];
    EXPECT_EQ(ns["chains"], OrderedJson(row.chains)) << row.name;
    std::vector<std::string> accounts;
    // Entries have the form chain, colon, address. One account on two chains therefore gives two
    // entries, eip155:84137:0x5290... followed by eip155:84138:0x5290...
    for (const auto& chainText : row.chains) accounts.push_back(chainText + ":" + kActive);
    EXPECT_EQ(ns["accounts"], OrderedJson(accounts))
        << row.name << ": every account once per chain";
    // The dapp's methods come first, then every method the wallet offers.
    EXPECT_EQ(ns["methods"][0], row.name == "the wallet's chain comes first" ? "eth_sendTransaction"
                                                                             : "personal_sign");
    // No row asks for eth_chainId or accountsChanged, so finding them proves that the wallet adds
    // its own methods and events to what the dapp listed.
    EXPECT_NE(std::find(ns["methods"].begin(), ns["methods"].end(), "eth_chainId"),
              ns["methods"].end());
    EXPECT_NE(std::find(ns["events"].begin(), ns["events"].end(), "accountsChanged"),
              ns["events"].end());
    EXPECT_EQ(created.size(), 1u) << row.name;
  }

  // The user rejects; the proposal expires while its screen is open.
  OrderedJson rejected =
      propose(proposal("{}", "{}"), [](const std::string& id) { rejectDappRequest(id); });
  // The whole object is compared, so the message sent to the peer is fixed along with its code.
  EXPECT_EQ(rejected["reason"], OrderedJson::parse(R"({"code":5000,"message":"User rejected."})"));
  // expireWalletConnectProposal returns false when it finds no waiting request for the id, so the
  // thread retries until the call takes effect. That also releases the await in the main thread.
  OrderedJson expired = propose(proposal("{}", "{}"), [](const std::string&) {
    while (!expireWalletConnectProposal(7)) std::this_thread::yield();
  });
  // An expired proposal reaches the peer with the same code as one the user turned down.
  EXPECT_EQ(expired["reason"]["code"], WC_USER_REJECTED);
  EXPECT_FALSE(expireWalletConnectProposal(7)) << "the mapping is forgotten once settled";
}

TEST_F(WalletConnect, AProposalWithoutAnAccountIsRefused) {
  // Emptying the registry makes the precondition explicit. The proposal is then refused within the
  // open call, with no request queued and nothing to await.
  custody::clearAccountsRegistry();
  OrderedJson opened = openWalletConnectProposal(1, proposal("{}", "{}"));
  EXPECT_EQ(opened["outcome"], "reject");
  EXPECT_EQ(opened["reason"],
            OrderedJson::parse(R"({"code":5000,"message":"No Taloxen Account is available."})"));
  EXPECT_TRUE(listOpenDappRequests().empty());
}

TEST_F(WalletConnect, RequestsOutsideTheSessionsScopeAreRefusedBeforeAnyReview) {
  // The wallet is unlocked and has an active account, leaving the session's scope as the
  // difference between the refused rows and the accepted one.
  DappWalletContext context;
  context.chainId = kChain;
  context.activeAddress = kActive;
  context.walletStatus = "unlocked";
  DappRequestMeta meta{"https://app.example", std::string("App"), std::nullopt, "walletconnect"};
  std::vector<std::shared_ptr<ApprovedScope>> scopes;  // outlive the calls
  // Builds options for a session approved for the given accounts and chains. The third scope
  // member stays empty, so these rows exercise accounts and chains and not the method list.
  auto scoped = [&](std::vector<std::string> accounts, std::vector<protocol::ChainId> chains) {
    ProviderRequestOptions options;
    options.implicitlyConnected = true;
    options.requestedChainId = kChain;
    scopes.push_back(std::make_shared<ApprovedScope>(
        ApprovedScope{std::move(accounts), std::move(chains), std::nullopt}));
    // The options hold a raw pointer. Keeping each scope behind its own shared_ptr means its
    // address stays valid when `scopes` grows and moves its elements.
    options.approvedScope = scopes.back().get();
    // Nobody answers the review in the last row, so this short limit ends the wait; the timeout
    // surfaces as userRejected.
    options.requestTimeout = std::chrono::milliseconds(200);
    return options;
  };
  const std::string hexMessage = "0x68656c6c6f";
  struct Row {
    std::string name;
    std::string method;
    OrderedJson params;
    ProviderRequestOptions options;
    std::int64_t code;
    bool opensReview;
  };
  // The chain is checked even for a plain read such as eth_chainId. For accounts, being in the
  // session is not enough: kOther is approved in the third and fourth rows, yet signing or sending
  // as it is refused because kActive is the active account.
  std::vector<Row> rows = {
      {"a chain the session was not approved for", "eth_chainId", OrderedJson::array(),
       scoped({kActive}, {protocol::TALOXEN_TESTNET_CHAIN_ID}),
       ProviderErrorCode::chainDisconnected, false},
      {"an active account outside the session", "personal_sign",
       OrderedJson::array({hexMessage, kActive}), scoped({kOther}, {kChain}),
       ProviderErrorCode::unauthorized, false},
      {"a signature for another account", "personal_sign", OrderedJson::array({hexMessage, kOther}),
       scoped({kActive, kOther}, {kChain}), ProviderErrorCode::unauthorized, false},
      {"a transaction from another account", "eth_sendTransaction",
       OrderedJson::parse(R"([{"from":")" + kOther + R"(","to":")" + kActive + R"("}])"),
       scoped({kActive, kOther}, {kChain}), ProviderErrorCode::unauthorized, false},
      {"in scope, the review opens (and times out here)", "personal_sign",
       OrderedJson::array({hexMessage, kActive}), scoped({kActive}, {kChain}),
       ProviderErrorCode::userRejected, true},
  };
  for (const Row& row : rows) {
    // Starts false for each row, so a review opened by one row cannot count for another.
    bool opened = false;
    auto sink = bridge::subscribeEvents([&](const std::string& name, const Json&) {
      if (name == DAPP_REQUEST_EVENT) opened = true;
    });
    // No row may return normally. Even the one in scope ends in an exception, by its timeout, and
    // differs from the others by code and by the opened review.
    try {
      handleProviderRequest(context, meta, row.method, row.params, row.options);
      ADD_FAILURE() << row.name << ": answered";
    } catch (const ProviderRpcError& error) {
      EXPECT_EQ(error.code(), row.code) << row.name << ": " << error.what();
    }
    EXPECT_EQ(opened, row.opensReview) << row.name;
  }
  // eth_accounts of a session without the active account is empty.
  EXPECT_EQ(handleProviderRequest(context, meta, "eth_accounts", OrderedJson::array(),
                                  scoped({kOther}, {kChain})),
            OrderedJson::array());
}

TEST_F(WalletConnect, StorageKeepsItsRecordsUnderItsPrefixWithinBounds) {
  walletConnectStorageSet("wc@2:core:0.3:keychain", R"({"a":"b"})");
  walletConnectStorageSet("wc@2:client:0.3//session", R"([{"topic":"t"}])");
  // Reading the local store directly shows the prefix that the storage functions add. The key
  // listing below strips it again, and returns the names sorted and not in order of insertion.
  EXPECT_EQ(store::localStore().getItem("walletconnect:wc@2:core:0.3:keychain"),
            std::optional<std::string>(R"({"a":"b"})"));
  EXPECT_EQ(walletConnectStorageKeys(),
            (std::vector<std::string>{"wc@2:client:0.3//session", "wc@2:core:0.3:keychain"}));
  // The answer depends on the session record's content and not on its presence: an empty list
  // counts as no session, and a stored proposal does not count either.
  EXPECT_TRUE(hasStoredWalletConnectSessions());
  walletConnectStorageSet("wc@2:client:0.3//session", "[]");
  EXPECT_FALSE(hasStoredWalletConnectSessions());
  walletConnectStorageSet("wc@2:client:0.3//proposal", R"([{"id":1}])");
  EXPECT_FALSE(hasStoredWalletConnectSessions());

  // One byte over each limit is enough to be refused. A key that contains a blank is refused as
  // well, however short.
  EXPECT_THROW(walletConnectStorageSet(std::string(WALLETCONNECT_MAX_KEY_BYTES + 1, 'k'), "1"),
               common::UserError);
  EXPECT_THROW(walletConnectStorageSet("bad key", "1"), common::UserError);
  EXPECT_THROW(walletConnectStorageSet("big", std::string(WALLETCONNECT_MAX_VALUE_BYTES + 1, 'x')),
               common::UserError);
  // The total stays bounded; replacing a record counts it once.
  std::string chunk(WALLETCONNECT_MAX_VALUE_BYTES, 'x');
  // Three values of the greatest allowed size fit together with the small records already stored,
  // which also shows that the value limit itself is inclusive.
  for (int i = 0; i < 3; ++i) walletConnectStorageSet("chunk" + std::to_string(i), chunk);
  // Were the old chunk0 still counted, this write would weigh as much as a fourth chunk and be
  // refused like the next one.
  walletConnectStorageSet("chunk0", chunk);
  EXPECT_THROW(walletConnectStorageSet("chunk3", chunk), common::UserError);
  // Frees the space again, so that the following writes can fail on the number of records and not
  // on the total size.
  for (int i = 0; i < 3; ++i) walletConnectStorageRemove("chunk" + std::to_string(i));
  // And so does the number of records.
  std::size_t kept = walletConnectStorageKeys().size();
  // Starts at the present count, so exactly enough new names are added to reach the limit. With
  // three records kept, for example, the first new one would be k3.
  for (std::size_t i = kept; i < WALLETCONNECT_MAX_KEYS; ++i)
    walletConnectStorageSet("k" + std::to_string(i), "1");
  EXPECT_THROW(walletConnectStorageSet("one-more", "1"), common::UserError);
  // Overwriting a record adds none, so it must still work when the store is full.
  EXPECT_NO_THROW(walletConnectStorageSet("k" + std::to_string(kept), "2"));
}

TEST_F(WalletConnect, AccountAndChainChangesAreAnnouncedOnce) {
  activeWatchAccount(kActive);
  // Passing true records the present account and chain as the baseline and reports no change,
  // although nothing was announced before. Later calls compare against what was last announced.
  auto start = announceWalletConnectState(true);
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->chainChanged || start->accountsChanged);
  EXPECT_FALSE(announceWalletConnectState(false)->accountsChanged);

  activeWatchAccount(kOther);
  auto switched = announceWalletConnectState(false);
  EXPECT_TRUE(switched->accountsChanged);
  EXPECT_FALSE(switched->chainChanged);
  EXPECT_EQ(switched->address, std::optional<std::string>(kOther));
  // The call before has already moved the baseline to kOther, so the same switch is not reported
  // again.
  EXPECT_FALSE(announceWalletConnectState(false)->accountsChanged) << "told once";

  chain::setSelectedChainId(protocol::TALOXEN_TESTNET_CHAIN_ID);
  auto moved = announceWalletConnectState(false);
  EXPECT_TRUE(moved->chainChanged);
  EXPECT_EQ(moved->chainId, protocol::TALOXEN_TESTNET_CHAIN_ID);

  // The account joins every chain of a session that lacks it.
  Json namespaces =
      Json::parse(R"({"eip155":{"chains":["eip155:84137","eip155:84138"],
      "accounts":["eip155:84137:)" +
                  kActive + R"(","eip155:84138:)" + kActive + R"("],"methods":[],"events":[]}})");
  auto widened = namespacesWithAccount(namespaces, kOther);
  ASSERT_TRUE(widened);
  // Two accounts were listed, one per chain, and kOther is added to both chains, which makes four.
  EXPECT_EQ((*widened)["eip155"]["accounts"].size(), 4u);
  // The scope names each address once, in order of first appearance, so the four entries shrink to
  // two.
  EXPECT_EQ(walletConnectScope(Json::parse(widened->dump())).accounts,
            (std::vector<std::string>{kActive, kOther}));
  // An empty result means there is nothing to update, which lets a caller skip sending a session
  // update.
  EXPECT_FALSE(namespacesWithAccount(namespaces, kActive)) << "already there";
}

TEST_F(WalletConnect, AnAccountSwitchIsToldOnlyToSessionsApprovedForTheNewAccount) {
  // Builds the part of a session that the event selection reads. All sessions sit on eip155:84137
  // and differ only in topic and accounts.
  auto session = [](const std::string& topic, const std::vector<std::string>& accounts) {
    Json list = Json::array();
    for (const auto& account : accounts) list.push_back("eip155:84137:" + account);
    return Json{{"topic", topic},
                {"namespaces", Json{{"eip155", Json{{"chains", Json::array({"eip155:84137"})},
                                                    {"accounts", list},
                                                    {"methods", Json::array()},
                                                    {"events", Json::array()}}}}}};
  };
  Json sessions = Json::array({session("both", {kActive, kOther}), session("first", {kActive}),
                               session("second", {kOther})});
  // Flattens each event into one line of topic, name, data and chain. Comparing the lists then
  // checks the recipients, the payload and the order together.
  auto described = [](const OrderedJson& events) {
    std::vector<std::string> out;
    for (const auto& event : events)
      out.push_back(event["topic"].get<std::string>() + " " + event["name"].get<std::string>() +
                    " " + event["data"].dump() + " " + event["chainId"].get<std::string>());
    return out;
  };
  struct Row {
    std::string name;
    // The initializers below give, in order, the chain id, the active address if there is one,
    // whether the chain changed and whether the account changed.
    WalletConnectAnnouncement announcement;
    std::vector<std::string> events;
  };
  // A session is skipped only when a new active account exists and is not among its own: "first"
  // hears nothing of kOther. With no active account all three receive an empty list. A chain
  // change goes to all three as well, even though 84138 is not in their chains.
  std::vector<Row> rows = {
      {"a switch to the second account",
       {84137, kOther, false, true},
       {"both accountsChanged [\"" + kOther + "\"] eip155:84137",
        "second accountsChanged [\"" + kOther + "\"] eip155:84137"}},
      {"a switch to the first account",
       {84137, kActive, false, true},
       {"both accountsChanged [\"" + kActive + "\"] eip155:84137",
        "first accountsChanged [\"" + kActive + "\"] eip155:84137"}},
      {"no account is active any more",
       {84137, std::nullopt, false, true},
       {"both accountsChanged [] eip155:84137", "first accountsChanged [] eip155:84137",
        "second accountsChanged [] eip155:84137"}},
      {"a network switch is told to every session",
       {84138, kActive, true, false},
       {"both chainChanged 84138 eip155:84138", "first chainChanged 84138 eip155:84138",
        "second chainChanged 84138 eip155:84138"}},
      {"nothing changed", {84137, kActive, false, false}, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(described(walletConnectSessionEvents(row.announcement, sessions)), row.events)
        << row.name;
  }
}

TEST_F(WalletConnect, APeerSwitchesOnlyAmongItsSessionsChains) {
  DappWalletContext context;
  context.chainId = kChain;
  context.activeAddress = kActive;
  context.walletStatus = "unlocked";
  std::vector<protocol::ChainId> switched;
  // Only records the id, so the test can tell whether the handler got as far as switching without
  // changing the selected chain.
  context.setChain = [&](protocol::ChainId id) { switched.push_back(id); };
  DappRequestMeta meta{"https://app.example", std::string("App"), std::nullopt, "walletconnect"};
  ApprovedScope scope{{kActive}, {kChain, protocol::TALOXEN_TESTNET_CHAIN_ID}, std::nullopt};
  ProviderRequestOptions options;
  options.implicitlyConnected = true;
  options.requestedChainId = kChain;
  options.approvedScope = &scope;
  // The parameter carries the chain id as hexadecimal text, in the form wallet_switchEthereumChain
  // expects.
  auto switchTo = [&](protocol::ChainId id) {
    return handleProviderRequest(context, meta, "wallet_switchEthereumChain",
                                 OrderedJson::parse(R"([{"chainId":")" + chainIdToHex(id) + "\"}]"),
                                 options);
  };
  // A launched, registered chain that the session was not approved for.
  protocol::ChainId outside = 0;
  // The chain has to be registered and launched; otherwise the refusal could come from the wallet
  // not knowing it and would say nothing about the session. Zero remains if none qualifies, which
  // the assertion below catches.
  for (const auto& definition : chain::listChains())
    if (definition.launched && definition.chainId != kChain &&
        definition.chainId != protocol::TALOXEN_TESTNET_CHAIN_ID)
      outside = definition.chainId;
  ASSERT_NE(outside, 0u);
  try {
    switchTo(outside);
    ADD_FAILURE() << "switched outside the session";
  } catch (const ProviderRpcError& error) {
    EXPECT_EQ(error.code(), ProviderErrorCode::unknownChain) << error.what();
    // The code alone would also fit a chain the wallet does not know. The message is what shows
    // that the session's scope was the reason.
    EXPECT_EQ(std::string(error.what()), "This WalletConnect session was not approved for chain " +
                                             std::to_string(outside) +
                                             ". Connect the app again to add it.");
  }
  EXPECT_TRUE(switched.empty());
  // Inside the session the switch goes on as before.
  EXPECT_EQ(switchTo(protocol::TALOXEN_TESTNET_CHAIN_ID), OrderedJson(nullptr));
  EXPECT_EQ(switched, std::vector<protocol::ChainId>{protocol::TALOXEN_TESTNET_CHAIN_ID});
}

TEST_F(WalletConnect, ProposalsAreBoundedAndApproveOnlyWhatTheWalletImplements) {
  activeWatchAccount(kActive);
  // A peer that lists hundreds of methods and events of its own.
  Json methods = Json::array({"personal_sign", "eth_signTypedData_v3", "eth_sign"});
  Json events = Json::array({"chainChanged", "message"});
  // Each made-up method name is over 800 bytes long, so the list comes to more than 700 KB. None
  // of it may reach the approved namespace.
  for (int i = 0; i < 900; ++i) {
    methods.push_back("peer_method_" + std::to_string(i) + std::string(800, 'm'));
    events.push_back("peer_event_" + std::to_string(i));
  }
  Json optional = Json{
      {"eip155",
       Json{{"chains", Json::array({"eip155:84137"})}, {"methods", methods}, {"events", events}}}};
  OrderedJson decided = propose(proposal("{}", optional.dump()), [](const std::string& id) {
    resolveDappRequest(id, OrderedJson{{"accounts", OrderedJson::array({kActive})}});
  });
  ASSERT_EQ(decided["outcome"], "approve");
  const OrderedJson& ns = decided["namespaces"]["eip155"];
  // The dapp's order is kept for what the wallet implements, while eth_sign and the invented names
  // drop out. The wallet's own methods follow, without repeating personal_sign.
  std::vector<std::string> expectedMethods = {"personal_sign", "eth_signTypedData_v3"};
  for (const auto& method : WALLET_METHODS)
    if (method != "personal_sign") expectedMethods.push_back(method);
  EXPECT_EQ(ns["methods"], OrderedJson(expectedMethods));
  EXPECT_EQ(ns["events"], OrderedJson(std::vector<std::string>{"chainChanged", "accountsChanged",
                                                               "connect", "disconnect"}));

  // Only a few proposals may wait for their screen at once.
  std::vector<std::string> waiting;
  // The ids start at 100 and are distinct, since a repeated id would not take up another place.
  for (std::size_t i = 0; i < WALLETCONNECT_MAX_OPEN_PROPOSALS; ++i) {
    OrderedJson opened = openWalletConnectProposal(100 + i, proposal("{}", "{}"));
    ASSERT_EQ(opened["outcome"], "pending");
    waiting.push_back(opened["requestId"]);
  }
  // The same proposal again opens nothing new.
  OrderedJson again = openWalletConnectProposal(100, proposal("{}", "{}"));
  // The limit is already reached here, so a known proposal must be recognised before the limit is
  // applied; otherwise a repeated delivery would be refused.
  EXPECT_EQ(again["outcome"], "duplicate");
  EXPECT_EQ(again["requestId"], waiting[0]);
  OrderedJson refused = openWalletConnectProposal(200, proposal("{}", "{}"));
  EXPECT_EQ(refused["outcome"], "reject");
  EXPECT_EQ(refused["reason"]["message"], WC_TOO_MANY_PROPOSALS_MESSAGE);
  EXPECT_EQ(listOpenDappRequests().size(), WALLETCONNECT_MAX_OPEN_PROPOSALS);
  // One answered makes room again.
  rejectDappRequest(waiting[0]);
  // The rejection came first, so the await has to hand back a decision already made.
  EXPECT_EQ(awaitWalletConnectProposal(waiting[0])["outcome"], "reject");
  EXPECT_EQ(openWalletConnectProposal(201, proposal("{}", "{}"))["outcome"], "pending");
}

TEST_F(WalletConnect, AMethodOutsideTheSessionIsRefusedBeforeAnyReview) {
  DappWalletContext context;
  context.chainId = kChain;
  context.activeAddress = kActive;
  context.walletStatus = "unlocked";
  DappRequestMeta meta{"https://app.example", std::string("App"), std::nullopt, "walletconnect"};
  Json namespaces =
      Json::parse(R"({"eip155":{"chains":["eip155:84137"],"accounts":["eip155:84137:)" + kActive +
                  R"("],"methods":["personal_sign","eth_chainId"],"events":[]}})");
  // The scope is derived from the namespaces as a session stores them, so the approved methods are
  // carried over along with accounts and chains.
  ApprovedScope scope = walletConnectScope(namespaces);
  ASSERT_TRUE(scope.methods);
  ProviderRequestOptions options;
  options.implicitlyConnected = true;
  options.requestedChainId = kChain;
  options.approvedScope = &scope;
  options.requestTimeout = std::chrono::milliseconds(200);
  bool opened = false;
  auto sink = bridge::subscribeEvents([&](const std::string& name, const Json&) {
    if (name == DAPP_REQUEST_EVENT) opened = true;
  });
  try {
    // The wallet implements this method and approves it when a proposal asks for it. Its absence
    // from this session's list is therefore what refuses it.
    handleProviderRequest(context, meta, "eth_signTypedData_v3",
                          OrderedJson::parse(R"([")" + kActive + R"(",{"types":{},"message":{}}])"),
                          options);
    ADD_FAILURE() << "answered";
  } catch (const ProviderRpcError& error) {
    EXPECT_EQ(error.code(), ProviderErrorCode::unsupportedMethod);
    EXPECT_EQ(std::string(error.what()),
              "Taloxen Wallet does not support eth_signTypedData_v3. This WalletConnect session "
              "was not approved for it.");
  }
  EXPECT_FALSE(opened);
  // The same options let a listed method through, so the refusal above concerned the method and
  // not the account or the chain.
  EXPECT_EQ(handleProviderRequest(context, meta, "eth_chainId", OrderedJson::array(), options),
            chainIdToHex(kChain));
}
