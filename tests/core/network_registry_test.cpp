// The chain registry, custom networks, overrides, probes and public settings,
// with a real local store and a real JSON-RPC server on 127.0.0.1.
#include "core/chain/network_registry.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bridge/command_registry.h"
#include "core/chain/network_commands.h"
#include "core/chain/public_env.h"
#include "core/common/deployment_settings.h"
#include "core/common/wallet_change.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "tests/core/local_http_server.h"
#include "tests/support/error_text.h"

using namespace taloxen;
using namespace taloxen::chain;
using common::Json;
using test_support::LocalHttpServer;

namespace {

using taloxen::testing::messageOf;

// Fills just the three basic fields and checks nothing, so tests can pass in bad values and see
// the registry's defaults for the rest.
CustomNetworkInput custom(protocol::ChainId chainId, std::string name, std::string rpcUrl) {
  CustomNetworkInput input;
  input.chainId = chainId;
  input.name = std::move(name);
  input.rpcUrl = std::move(rpcUrl);
  return input;
}

// Keeps the order of listChains, so comparisons check the sorting as well as the membership.
std::vector<protocol::ChainId> listedIds() {
  std::vector<protocol::ChainId> ids;
  for (const auto& definition : listChains()) ids.push_back(definition.chainId);
  return ids;
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  // A null value clears the variable. The old text is copied first, because the pointer from
  // getenv may stop being valid once the environment changes.
  ScopedEnv(const char* key, const char* value) : key_(key) {
    if (const char* old = std::getenv(key)) old_ = old;
    if (value) {
      setenv(key, value, 1);
    } else {
      unsetenv(key);
    }
  }
  // Objects for the same key can be nested: they are destroyed in reverse order, so each puts back
  // what it found.
  ~ScopedEnv() {
    if (old_) {
      setenv(key_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(key_.c_str());
    }
  }

 private:
  std::string key_;
  // Empty when the variable was not set, which is different from being set to an empty string.
  std::optional<std::string> old_;
};

// Fresh registry and network records for every test.
class NetworkRegistry : public ::testing::Test {
 protected:
  // resetChainRegistry clears the state in memory, including the mark that networks were loaded,
  // but leaves the stored records alone. Those are removed separately so that a load in one test
  // cannot pick up networks from another.
  void SetUp() override {
    resetChainRegistry();
    store::localStore().removeItem(store::CUSTOM_NETWORKS_KEY);
    store::localStore().removeItem(store::SELECTED_NETWORK_KEY);
  }
  // Clears the registry for tests that run later without this fixture.
  void TearDown() override { resetChainRegistry(); }
  // The raw text, so tests can check the exact stored form; nullopt means that no record was
  // written.
  std::optional<std::string> storedNetworks() {
    return store::localStore().getItem(store::CUSTOM_NETWORKS_KEY);
  }
  void storeNetworks(const std::string& text) {
    store::localStore().setItem(store::CUSTOM_NETWORKS_KEY, text);
  }
};

// A node on 127.0.0.1 that reports a chosen chain id and block number.
class NetworkRegistryWithNode : public NetworkRegistry {
 protected:
  // The base set-up comes first. The handler reads chainIdHex at each request, so a test can
  // change the reported chain simply by assigning to it, without a new route.
  void SetUp() override {
    NetworkRegistry::SetUp();
    node.serveRpc("/rpc", [this](const std::string& method, const nlohmann::json&) {
      if (method == "eth_chainId") return std::pair{200, LocalHttpServer::result(chainIdHex)};
      if (method == "eth_blockNumber") return std::pair{200, LocalHttpServer::result("0x2a")};
      // Other methods get an error object that has a message but no code.
      return std::pair{200, std::string(R"({"jsonrpc":"2.0","id":1,"error":{"message":"nope"}})")};
    });
  }
  std::string rpcUrl() { return node.url("/rpc"); }
  std::string chainIdHex = "0x5";
  // Declared after chainIdHex and so destroyed before it. The server thread that reads the string
  // has ended by the time the string goes away; keep this order.
  LocalHttpServer node;
};

}  // namespace

TEST_F(NetworkRegistry, BuiltInDefinitionsMatchTheNetworkTable) {
  // The public networks derive their URLs from the deployment settings, so the expected values are
  // built from the same origins. The development network uses fixed local ports and can be written
  // out in full.
  const std::string testnet = common::deploymentOrigin(common::DeploymentNetwork::Testnet);
  const std::string mainnet = common::deploymentOrigin(common::DeploymentNetwork::Mainnet);
  auto expected = Json::parse(R"([
    {"chainId":84137,"name":"Taloxen Devnet","rpcUrl":"http://127.0.0.1:18545/rpc",
     "nativeCurrency":{"name":"Taloxen","symbol":"TLX","decimals":18},
     "explorerUrl":"http://127.0.0.1:18547","indexerUrl":"http://127.0.0.1:18549",
     "faucetUrl":"http://127.0.0.1:18546","pqRelayerUrl":"http://127.0.0.1:18546",
     "taloxen":true,"builtIn":true,"launched":true,"testnet":true}])");
  expected.push_back(
      {{"chainId", 84138},
       {"name", "Taloxen Testnet"},
       {"rpcUrl", testnet + "/rpc"},
       {"nativeCurrency", {{"name", "Taloxen"}, {"symbol", "TLX"}, {"decimals", 18}}},
       {"explorerUrl", testnet + "/explorer"},
       {"indexerUrl", testnet + "/api/indexer"},
       {"faucetUrl", testnet},
       {"pqRelayerUrl", testnet},
       {"taloxen", true},
       {"builtIn", true},
       {"launched", true},
       {"testnet", true}});
  // The main network has no faucetUrl, and the field must be absent rather than null or empty.
  expected.push_back(
      {{"chainId", 84139},
       {"name", "Taloxen"},
       {"rpcUrl", mainnet + "/rpc"},
       {"nativeCurrency", {{"name", "Taloxen"}, {"symbol", "TLX"}, {"decimals", 18}}},
       {"explorerUrl", mainnet + "/explorer"},
       {"indexerUrl", mainnet + "/api/indexer"},
       {"pqRelayerUrl", mainnet},
       {"taloxen", true},
       {"builtIn", true},
       {"launched", true},
       {"testnet", false}});
  Json actual = Json::array();
  for (const auto& definition : builtInChainDefinitions()) {
    // Going through text turns the record into common::Json, the type of the expected value. This
    // comparison is about content; the one below is about field order.
    actual.push_back(Json::parse(toJson(definition).dump()));
  }
  EXPECT_EQ(actual, expected);
  // Field order of the record is fixed.
  EXPECT_EQ(
      toJson(builtInChainDefinitions()[2]).dump(),
      R"({"chainId":84139,"name":"Taloxen","rpcUrl":")" + mainnet +
          R"(/rpc","nativeCurrency":{"name":"Taloxen","symbol":"TLX","decimals":18},"explorerUrl":")" +
          mainnet + R"(/explorer","indexerUrl":")" + mainnet + R"(/api/indexer","pqRelayerUrl":")" +
          mainnet + R"(","taloxen":true,"builtIn":true,"launched":true,"testnet":false})");
  EXPECT_EQ(protocol::TALOXEN_TESTNET_INDEXER_URL, testnet + "/api/indexer");
  EXPECT_EQ(protocol::TALOXEN_TESTNET_SECONDARY_FAUCET_URL, protocol::TALOXEN_TESTNET_FAUCET_URL);
  EXPECT_TRUE(protocol::taloxenMainnetNetwork().faucetUrls.empty());
  // The development profile lists two RPC URLs. The second is the one
  // defaultTaloxenExecutionRpcUrl picks in the profile lookup test.
  EXPECT_EQ(protocol::taloxenDevnetNetwork().rpcUrls,
            (std::vector<std::string>{"http://127.0.0.1:18545/rpc", "http://127.0.0.1:8545"}));
}

TEST_F(NetworkRegistry, SupportedChainIdFallsBackToTheDevelopmentNetwork) {
  // Accepts a number or decimal text. An unknown id, no id and text that is no number all give
  // 84137 instead of an error.
  EXPECT_EQ(supportedChainId("84138"), 84138u);
  EXPECT_EQ(supportedChainId(12345), 84137u);
  EXPECT_EQ(supportedChainId(), 84137u);
  EXPECT_EQ(supportedChainId("not a number"), 84137u);
  EXPECT_EQ(supportedChainId(84139), 84139u);
  EXPECT_EQ(getChainDefinition(Json("84139"))->name, "Taloxen");
  EXPECT_FALSE(getChainDefinition(Json("abc")).has_value());
  // A fraction is not rounded down to the known id 84139; it matches no chain.
  EXPECT_FALSE(getChainDefinition(Json(84139.5)).has_value());
}

TEST_F(NetworkRegistry, ListsBuiltInsFirstThenCustomByAscendingId) {
  // Registered from high to low, so the result shows sorting and not insertion order. Built-ins
  // still come first although 5 is a smaller id than theirs.
  registerChain(custom(900, "Nine hundred", "http://127.0.0.1:1/rpc"));
  registerChain(custom(5, "Five", "http://127.0.0.1:2/rpc"));
  EXPECT_EQ(listedIds(), (std::vector<protocol::ChainId>{84137, 84138, 84139, 5, 900}));
  EXPECT_EQ(selectableChains().size(), 5u);
}

TEST_F(NetworkRegistry, RegisteringABuiltInReplacesOnlyItsRpcUrl) {
  int changes = 0;
  auto subscription = onChainRegistryChange([&] { ++changes; });
  // A copy taken before the change, used both to build the expected record and to check the way
  // back.
  const ChainDefinition original = *getChainDefinition(84139);

  // The new name is ignored: for a built-in id the RPC URL is the one field taken from the input.
  ChainDefinition changed = registerChain(custom(84139, "Renamed", "https://node.example/rpc"));
  ChainDefinition expected = original;
  expected.rpcUrl = "https://node.example/rpc";
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(*getChainDefinition(84139), expected);
  EXPECT_EQ(changes, 1);

  // For a built-in this brings back the original definition; the chain itself stays listed. It
  // counts as a change.
  unregisterChain(84139);
  EXPECT_EQ(*getChainDefinition(84139), original);
  EXPECT_EQ(changes, 2);

  unregisterChain(4242);  // not registered: nothing happens
  EXPECT_EQ(changes, 2);
  registerChain(custom(4242, "x", "http://127.0.0.1:3"));
  unregisterChain(4242);
  EXPECT_FALSE(isKnownChainId(4242));
  // Registering and unregistering 4242 each notify once, which takes the count from 2 to 4.
  EXPECT_EQ(changes, 4);

  // Ends the subscription, so the registration that follows must leave the count at 4.
  subscription.reset();
  registerChain(custom(4243, "x", "http://127.0.0.1:3"));
  EXPECT_EQ(changes, 4);
}

TEST_F(NetworkRegistry, CustomNetworkDefaults) {
  struct Case {
    const char* input;
    const char* name;
    const char* currencyName;
    const char* symbol;
    int decimals;
  };
  // A currency given just by symbol uses it as its name too, and no currency at all means Ether. A
  // blank name becomes "Chain" plus the id, and outer spaces are trimmed.
  const Case cases[] = {
      {R"({"chainId":77,"name":"Node","rpcUrl":"http://127.0.0.1:1"})", "Node", "Ether", "ETH", 18},
      {R"({"chainId":77,"name":"Node","rpcUrl":"http://127.0.0.1:1","nativeCurrency":{"symbol":"ABC"}})",
       "Node", "ABC", "ABC", 18},
      {R"({"chainId":77,"name":"  ","rpcUrl":"http://127.0.0.1:1"})", "Chain 77", "Ether", "ETH",
       18},
      {R"({"chainId":77,"name":" My node ","rpcUrl":"http://127.0.0.1:1","nativeCurrency":{"name":"Gas","symbol":"GAS","decimals":6}})",
       "My node", "Gas", "GAS", 6},
  };
  // The cases share chain id 77, so each registration also replaces the one before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ChainDefinition definition = registerChain(customNetworkInputFromJson(Json::parse(c.input)));
    EXPECT_EQ(definition.name, c.name);
    EXPECT_EQ(definition.nativeCurrency,
              (protocol::NativeCurrency{c.currencyName, c.symbol, c.decimals}));
    EXPECT_FALSE(definition.builtIn);
    EXPECT_FALSE(definition.taloxen);
    // A custom network counts as a test network unless the input says otherwise; the descriptor
    // test passes false.
    EXPECT_TRUE(definition.testnet);
    EXPECT_TRUE(definition.launched);
  }
}

TEST_F(NetworkRegistry, ValidationMessagesLeaveTheRegistryUnchanged) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Ids must be JSON numbers here: the text "5" is refused, although supportedChainId takes text.
  // A missing id or RPC URL gives the same message as an invalid one.
  const Case cases[] = {
      {R"({"chainId":0,"name":"x","rpcUrl":"http://127.0.0.1"})",
       "Chain id must be a positive integer."},
      {R"({"chainId":-3,"name":"x","rpcUrl":"http://127.0.0.1"})",
       "Chain id must be a positive integer."},
      {R"({"chainId":1.5,"name":"x","rpcUrl":"http://127.0.0.1"})",
       "Chain id must be a positive integer."},
      {R"({"chainId":"5","name":"x","rpcUrl":"http://127.0.0.1"})",
       "Chain id must be a positive integer."},
      {R"({"name":"x","rpcUrl":"http://127.0.0.1"})", "Chain id must be a positive integer."},
      {R"({"chainId":5,"name":"x","rpcUrl":"ftp://127.0.0.1/rpc"})",
       "RPC URL must use http or https."},
      {R"({"chainId":5,"name":"x","rpcUrl":"not a url"})", "RPC URL must be a valid URL."},
      {R"({"chainId":5,"name":"x"})", "RPC URL must be a valid URL."},
      {R"({"chainId":5,"name":"x","rpcUrl":"http://127.0.0.1","explorerUrl":"ftp://e"})",
       "Explorer URL must use http or https."},
      {R"({"chainId":5,"name":"x","rpcUrl":"http://127.0.0.1","indexerUrl":"nope"})",
       "Indexer URL must be a valid URL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Parsing and registering share one lambda, so the test does not depend on which of the two
    // steps rejects the input.
    EXPECT_EQ(messageOf([&] { registerChain(customNetworkInputFromJson(Json::parse(c.input))); }),
              c.message);
  }
  EXPECT_EQ(listedIds(), (std::vector<protocol::ChainId>{84137, 84138, 84139}));
  // Faucet and relayer URLs are not checked.
  auto accepted = registerChain(customNetworkInputFromJson(Json::parse(
      R"({"chainId":5,"name":"x","rpcUrl":"HTTPS://node.example","faucetUrl":"ftp://f"})")));
  // The RPC URL in this input is written with an upper-case scheme, so the scheme check has to
  // ignore case.
  EXPECT_EQ(accepted.faucetUrl, "ftp://f");
}

TEST_F(NetworkRegistry, DefaultEndpoints) {
  // The main network has no faucet, so the development faucet is returned. The relayer and indexer
  // below do have values of their own.
  EXPECT_EQ(defaultTaloxenFaucetUrl(84139), "http://127.0.0.1:18546");
  EXPECT_EQ(defaultTaloxenPQRelayerUrl(84139), protocol::TALOXEN_MAINNET_PQ_RELAYER_URL);
  EXPECT_EQ(defaultTaloxenIndexerUrl(84139), protocol::TALOXEN_MAINNET_INDEXER_URL);
  EXPECT_EQ(defaultTaloxenRpcUrl(), "http://127.0.0.1:18545/rpc");
  EXPECT_EQ(defaultTaloxenRpcUrl(999), "http://127.0.0.1:18545/rpc");  // unregistered

  auto input = custom(31337, "Local", "http://127.0.0.1:9/rpc");
  input.faucetUrl = "http://127.0.0.1:9/faucet";
  registerChain(input);
  // No relayer was given, so the faucet URL of the same network is used before any development
  // default.
  EXPECT_EQ(defaultTaloxenPQRelayerUrl(31337), "http://127.0.0.1:9/faucet");
  EXPECT_EQ(defaultTaloxenRpcUrl(31337), "http://127.0.0.1:9/rpc");
  // The indexer has no such neighbour to borrow from and falls straight back to the development
  // one.
  EXPECT_EQ(defaultTaloxenIndexerUrl(31337), "http://127.0.0.1:18549");
  registerChain(custom(31338, "Bare", "http://127.0.0.1:9/rpc"));
  EXPECT_EQ(defaultTaloxenFaucetUrl(31338), "http://127.0.0.1:18546");
  // With neither relayer nor faucet the development URL is what remains.
  EXPECT_EQ(defaultTaloxenPQRelayerUrl(31338), "http://127.0.0.1:18546");
  EXPECT_EQ(chainName(31338), "Bare");
  // An id that is not registered still gets a readable name instead of an error.
  EXPECT_EQ(chainName(1), "Chain 1");
  EXPECT_TRUE(isTaloxenNetwork(84138));
  // Being registered is not enough; the definition must also carry the taloxen flag, which is off
  // by default for custom networks.
  EXPECT_FALSE(isTaloxenNetwork(31338));
  EXPECT_FALSE(isTaloxenNetwork(1));
  EXPECT_TRUE(isTaloxenDevnet(84137));
  EXPECT_FALSE(isTaloxenDevnet(84138));
}

TEST_F(NetworkRegistry, ProfilesForAnyRegisteredChain) {
  EXPECT_EQ(taloxenNetworkConfig(84139), protocol::taloxenMainnetNetwork());
  EXPECT_EQ(taloxenNetworkConfig(), protocol::taloxenDevnetNetwork());
  EXPECT_EQ(taloxenNetworkConfig(12345), protocol::taloxenDevnetNetwork());  // unregistered

  auto input = custom(777, "My Node #2 (local)", "http://127.0.0.1:9/rpc");
  input.explorerUrl = "http://127.0.0.1:9/explorer";
  // Symbol and decimals without a name; the profile below must show the symbol in both places.
  input.nativeCurrency = CustomNetworkCurrency{std::nullopt, std::string("GAS"), 9};
  registerChain(input);
  protocol::NetworkProfile profile = taloxenNetworkConfig(777);
  EXPECT_EQ(profile.name, "My Node #2 (local)");
  // Lower case, with each run of other characters turned into one dash: " #" and " (" become "-",
  // and the closing bracket leaves the dash at the end.
  EXPECT_EQ(profile.shortName, "my-node-2-local-");
  EXPECT_EQ(profile.chainId, 777u);
  EXPECT_EQ(profile.networkId, 777u);
  EXPECT_EQ(profile.rpcUrls, std::vector<std::string>{"http://127.0.0.1:9/rpc"});
  EXPECT_EQ(profile.blockExplorerUrls, std::vector<std::string>{"http://127.0.0.1:9/explorer"});
  EXPECT_TRUE(profile.faucetUrls.empty());
  EXPECT_EQ(profile.nativeCurrency, (protocol::NativeCurrency{"GAS", "GAS", 9}));
  // A custom network has no contract list of its own and takes the one of the test network.
  EXPECT_EQ(profile.contracts, protocol::taloxenTestnetNetwork().contracts);
  EXPECT_EQ(profile.gasLimit, 30'000'000u);

  auto params = protocol::walletAddEthereumChainParams(protocol::taloxenDevnetNetwork());
  // The wallet parameters carry the id as hexadecimal text: 84137 is 0x148a9.
  EXPECT_EQ(params["chainId"], "0x148a9");
  EXPECT_EQ(params["chainName"], "Taloxen Devnet");
}

TEST_F(NetworkRegistry, ProfileNameLookup) {
  // Both variables are cleared first, so settings on the machine that runs the tests cannot hide
  // the default name.
  ScopedEnv network("TALOXEN_NETWORK", nullptr);
  ScopedEnv profile("TALOXEN_NETWORK_PROFILE", nullptr);
  EXPECT_EQ(protocol::getTaloxenNetworkName(), "taloxen-devnet");
  // The name is lowered in case but not expanded: the short form stays "mainnet".
  EXPECT_EQ(protocol::getTaloxenNetworkName("MainNet"), "mainnet");
  // Compares addresses: the lookup hands out the shared profile itself, not a copy.
  EXPECT_EQ(&protocol::getConfiguredTaloxenNetwork("testnet"), &protocol::taloxenTestnetNetwork());
  {
    ScopedEnv fromProfile("TALOXEN_NETWORK_PROFILE", "taloxen-testnet");
    EXPECT_EQ(protocol::getTaloxenNetworkName(), "taloxen-testnet");
    // Set while the profile variable still holds another name, which shows that TALOXEN_NETWORK
    // takes precedence.
    ScopedEnv fromNetwork("TALOXEN_NETWORK", "mainnet");
    EXPECT_EQ(protocol::getTaloxenNetworkName(), "mainnet");
  }
  // The message quotes the name as it was given, with its capital letter, and lists the accepted
  // names.
  EXPECT_EQ(messageOf([] { protocol::getTaloxenNetworkName("Ropsten"); }),
            "unsupported network \"Ropsten\". Use taloxen-devnet, taloxen-testnet, "
            "taloxen-mainnet, devnet, testnet, mainnet.");

  // Works on a copy, since the profile functions return shared objects that other tests compare
  // against.
  protocol::NetworkProfile bare = protocol::taloxenTestnetNetwork();
  bare.rpcUrls.clear();
  EXPECT_EQ(messageOf([&] { defaultTaloxenRpcUrl(bare); }),
            "no default Taloxen RPC URL configured for Taloxen Testnet (84138); pass rpcUrl "
            "explicitly");
  EXPECT_EQ(messageOf([&] { protocol::defaultTaloxenExecutionRpcUrl(bare); }),
            "no default Taloxen execution RPC URL configured for Taloxen Testnet (84138); pass "
            "rpcUrl explicitly");
  protocol::NetworkProfile bareDevnet = protocol::taloxenDevnetNetwork();
  bareDevnet.rpcUrls.clear();
  // The development network has a built-in last resort when its list is empty, where the test
  // network above reports an error.
  EXPECT_EQ(defaultTaloxenRpcUrl(bareDevnet), "http://127.0.0.1:8545");
  EXPECT_EQ(protocol::defaultTaloxenExecutionRpcUrl(protocol::taloxenDevnetNetwork()),
            "http://127.0.0.1:8545");
  // The test network has no separate execution endpoint, so both lookups give the same URL.
  EXPECT_EQ(protocol::defaultTaloxenExecutionRpcUrl(protocol::taloxenTestnetNetwork()),
            protocol::TALOXEN_TESTNET_RPC_URL);

  // The name wins over the chain id when both are given. An unknown name is skipped without an
  // error and the id decides; an unknown id ends at the development network.
  EXPECT_EQ(protocol::resolveNetworkConfig({std::nullopt, std::string("mainnet"), 84138}),
            protocol::taloxenMainnetNetwork());
  EXPECT_EQ(protocol::resolveNetworkConfig({std::nullopt, std::string("nope"), 84138}),
            protocol::taloxenTestnetNetwork());
  EXPECT_EQ(protocol::resolveNetworkConfig({std::nullopt, std::nullopt, 5}),
            protocol::taloxenDevnetNetwork());
}

TEST_F(NetworkRegistry, ChainDescriptorsAreCachedPerIdUrlExplorerAndName) {
  auto first = chainConfig(84139);
  EXPECT_EQ(chainConfig(84139), first);  // the same object
  // An empty name is harmless for a built-in, as just the URL is taken from the input. The new URL
  // must lead to a new descriptor, or callers would go on using the old endpoint.
  registerChain(custom(84139, "", "https://other.example/rpc"));
  auto changed = chainConfig(84139);
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed->rpcUrl, "https://other.example/rpc");
  // Unlike supportedChainId, this lookup does not fall back to another network for an unknown id.
  EXPECT_EQ(messageOf([] { chainConfig(12345); }), "Unsupported chain ID 12345");

  registerChain(customNetworkInputFromJson(Json::parse(
      R"({"chainId":5,"name":"Five","rpcUrl":"http://127.0.0.1:1","explorerUrl":"http://127.0.0.1:2","testnet":false})")));
  // The single RPC URL appears under both "default" and "public". The explorer of a custom network
  // gets the plain name "Explorer", while the built-in ones carry their own.
  EXPECT_EQ(
      toJson(*chainConfig(5)).dump(),
      R"({"id":5,"name":"Five","nativeCurrency":{"name":"Ether","symbol":"ETH","decimals":18},)"
      R"("rpcUrls":{"default":{"http":["http://127.0.0.1:1"]},"public":{"http":["http://127.0.0.1:1"]}},)"
      R"("blockExplorers":{"default":{"name":"Explorer","url":"http://127.0.0.1:2"}},"testnet":false})");
  registerChain(custom(6, "Six", "http://127.0.0.1:1"));
  // Without an explorer URL the whole key is left out.
  EXPECT_FALSE(toJson(*chainConfig(6)).contains("blockExplorers"));
  EXPECT_EQ(chainConfig(84138)->blockExplorer->name, "Taloxen Explorer");
  EXPECT_EQ(protocol::taloxenMainnet.blockExplorer->name, "Taloxen Explorer");
  EXPECT_FALSE(protocol::taloxenMainnet.testnet);
  EXPECT_TRUE(protocol::taloxenDevnet.testnet);
  EXPECT_EQ(protocol::SUPPORTED_CHAINS.size(), 3u);
}

TEST_F(NetworkRegistry, SelectedCustomChainCountsOnlyAfterLoading) {
  storeNetworks(
      R"({"version":1,"custom":[{"chainId":31337,"name":"Local","rpcUrl":"http://127.0.0.1:8545"}],"rpcOverrides":{}})");
  // The choice is stored as decimal text even though the chain is not registered yet; reading it
  // is what checks the registry.
  setSelectedChainId(31337);
  EXPECT_EQ(store::localStore().getItem(store::SELECTED_NETWORK_KEY), "31337");
  EXPECT_EQ(getSelectedChainId(), std::nullopt);
  loadCustomNetworks();
  // The selection was kept all along, so loading the networks is enough and nothing has to be
  // chosen again.
  EXPECT_EQ(getSelectedChainId(), 31337u);

  store::localStore().setItem(store::SELECTED_NETWORK_KEY, "not a number");
  // Unreadable text counts as no choice and does not throw.
  EXPECT_EQ(getSelectedChainId(), std::nullopt);
  store::localStore().removeItem(store::SELECTED_NETWORK_KEY);
  EXPECT_EQ(getSelectedChainId(), std::nullopt);
}

TEST_F(NetworkRegistry, DamagedOrForeignRecordsReadAsEmpty) {
  // Another version, broken JSON, a value that is not an object and a missing version. Each makes
  // the whole record read as empty, including the valid-looking network in the first.
  for (
      const char* text :
      {R"({"version":2,"custom":[{"chainId":5,"name":"x","rpcUrl":"http://a"}],"rpcOverrides":{}})",
       "{not json", "[]", R"({"custom":[]})"}) {
    SCOPED_TRACE(text);
    storeNetworks(text);
    StoredNetworks stored = readStoredNetworks();
    // The parts keep their types, an empty array and an empty object, so callers need no special
    // case for a damaged record.
    EXPECT_EQ(stored.custom, common::OrderedJson::array());
    EXPECT_EQ(stored.rpcOverrides, common::OrderedJson::object());
  }
  // The right version with both parts missing is accepted and reads as empty too.
  storeNetworks(R"({"version":1})");
  EXPECT_TRUE(readStoredNetworks().custom.empty());
}

TEST_F(NetworkRegistry, LoadingSkipsInvalidEntriesAndRunsOnce) {
  // Mixes good entries with a bad scheme, an id given as text and an entry that is not an object.
  // The overrides cover a valid one, one for a custom chain and one with a refused scheme.
  storeNetworks(R"({"version":1,"custom":[
      {"chainId":5,"name":"Five","rpcUrl":"http://127.0.0.1:5"},
      {"chainId":6,"name":"Bad","rpcUrl":"ftp://127.0.0.1"},
      {"chainId":"7","name":"Text id","rpcUrl":"http://127.0.0.1:7"},
      "garbage",
      {"chainId":8,"name":"Eight","rpcUrl":"http://127.0.0.1:8","taloxen":true}],
    "rpcOverrides":{"84138":"http://127.0.0.1:9/rpc","5":"http://127.0.0.1:10","84139":"ftp://x"}})");
  loadCustomNetworks();
  // Chains 6 and 7 and the stray text are dropped one by one; an invalid entry does not stop those
  // after it, as chain 8 shows.
  EXPECT_EQ(listedIds(), (std::vector<protocol::ChainId>{84137, 84138, 84139, 5, 8}));
  EXPECT_EQ(getChainDefinition(84138)->rpcUrl, "http://127.0.0.1:9/rpc");
  // An override changes the URL and leaves the name of the built-in alone.
  EXPECT_EQ(getChainDefinition(84138)->name, "Taloxen Testnet");
  EXPECT_EQ(getChainDefinition(84139)->rpcUrl,
            protocol::TALOXEN_MAINNET_RPC_URL);                    // invalid override
  EXPECT_EQ(getChainDefinition(5)->rpcUrl, "http://127.0.0.1:5");  // overrides only for built-ins
  EXPECT_TRUE(getChainDefinition(8)->taloxen);

  // The record is replaced after the first load. Chain 9 must stay unknown, since a second load
  // does nothing until resetChainRegistry clears the mark.
  storeNetworks(
      R"({"version":1,"custom":[{"chainId":9,"name":"Nine","rpcUrl":"http://127.0.0.1:9"}]})");
  loadCustomNetworks();  // already loaded in this process
  EXPECT_FALSE(isKnownChainId(9));
}

TEST_F(NetworkRegistryWithNode, ProbeReadsTheChainIdOrFailsWithTheRpcText) {
  chainIdHex = "0x14839";
  // Hexadecimal text from the node becomes a number: 0x14839 is 84025. The probe reports the id
  // without needing to know the chain.
  EXPECT_EQ(probeRpcChainId(rpcUrl()), 84025u);
  NetworkProbe probe = probeNetwork(rpcUrl());
  EXPECT_EQ(probe.chainId, 84025u);
  // Zero is allowed, because a local answer can take less than a millisecond.
  EXPECT_GE(probe.latencyMs, 0);

  // The body holds a valid result, so the failure can come from the status alone. The health check
  // below is more lenient about this.
  node.server().Post("/status500", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(LocalHttpServer::result("0x1"), "application/json");
  });
  node.server().Post("/error", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found"}})",
        "application/json");
  });
  // The result must be text; a plain JSON number is not taken as a chain id.
  node.server().Post("/number", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"jsonrpc":"2.0","id":1,"result":5})", "application/json");
  });
  node.server().Post("/stall", node.stallHandler());
  struct Case {
    std::string url;
    std::string message;
  };
  // The two malformed URLs give the messages of the registry's own check, not those of the HTTP
  // transport. The other cases depend on what the node answers.
  const Case cases[] = {
      {node.url("/status500"), "RPC answered HTTP 500"},
      {node.url("/error"), "method not found"},
      {node.url("/number"), "RPC did not return a chain id"},
      {"ftp://127.0.0.1/rpc", "RPC URL must use http or https."},
      {"127.0.0.1 rpc", "RPC URL must be a valid URL."},
      {node.url("/stall"), "Request timed out after 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(messageOf([&] { probeRpcChainId(c.url, std::chrono::milliseconds(300)); }),
              c.message);
  }
}

TEST_F(NetworkRegistryWithNode, HealthCheckNeverThrows) {
  // A copy pointed at the local node, so the health check is tested without changing the registry.
  ChainDefinition definition = *getChainDefinition(84137);
  definition.rpcUrl = rpcUrl();
  NetworkHealth healthy = checkNetworkHealth(definition);
  EXPECT_TRUE(healthy.ok);
  // The node answers 0x2a, which is 42.
  EXPECT_EQ(healthy.blockNumber, 42u);
  // The latency differs from run to run, so the measured value is put into the expected text.
  EXPECT_EQ(toJson(healthy).dump(), R"({"ok":true,"blockNumber":42,"latencyMs":)" +
                                        std::to_string(healthy.latencyMs) + "}");

  node.server().Post("/502-html", [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content("<html>Bad gateway</html>", "text/html");
  });
  node.server().Post("/502-json", [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content(R"({"jsonrpc":"2.0","id":1})", "application/json");
  });
  node.server().Post("/503-result", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;  // a result counts whatever the status
    res.set_content(LocalHttpServer::result("0x10"), "application/json");
  });
  node.server().Post("/error", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"jsonrpc":"2.0","id":1,"error":{"message":"header not found"}})",
                    "application/json");
  });
  node.server().Post("/stall", node.stallHandler());

  // Runs the check against one URL with a 300 ms limit, which keeps the stalled case short and
  // fixes the number in its message.
  auto check = [&](const std::string& url) {
    ChainDefinition target = definition;
    target.rpcUrl = url;
    return checkNetworkHealth(target, std::chrono::milliseconds(300));
  };
  NetworkHealth html = check(node.url("/502-html"));
  EXPECT_FALSE(html.ok);
  // rfind with position 0 tests for a prefix. The rest of the text comes from the JSON parser and
  // is not pinned.
  EXPECT_EQ(html.error.rfind("Invalid JSON in response: ", 0), 0u) << html.error;
  // Here the body is valid JSON but has neither result nor error, so the status supplies the text.
  // A failed check leaves out the block number and the latency.
  EXPECT_EQ(toJson(check(node.url("/502-json"))).dump(), R"({"ok":false,"error":"HTTP 502"})");
  EXPECT_EQ(check(node.url("/503-result")).blockNumber, 16u);
  EXPECT_EQ(check(node.url("/error")).error, "header not found");
  EXPECT_EQ(check(node.url("/stall")).error, "Request timed out after 300 ms");
  NetworkHealth refused = check("http://127.0.0.1:1/rpc");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.error.empty());
  // The health check reports a bad scheme in the transport's words, while the probe uses the
  // registry's "RPC URL" message.
  EXPECT_EQ(check("file:///etc/passwd").error, "Only http and https URLs are allowed");
}

TEST_F(NetworkRegistryWithNode, AddingACustomNetworkChecksTheNodeAndStoresIt) {
  int walletChanges = 0;
  auto subscription = common::onWalletChange([&] { ++walletChanges; });

  // A built-in id is refused even when the node reports it.
  chainIdHex = "0x148aa";
  // The node reports 0x148aa, which is 84138, so the ids agree and the refusal can come just from
  // the id being built in.
  EXPECT_EQ(messageOf([&] { addCustomNetwork(custom(84138, "Mine", rpcUrl())); }),
            "Chain id 84138 is a built-in Taloxen network. Edit its RPC URL instead.");
  // The node reports another chain.
  chainIdHex = "0x1";
  EXPECT_EQ(messageOf([&] { addCustomNetwork(custom(5, "Five", rpcUrl())); }),
            "The RPC reports chain id 1, not 5.");
  // Neither failure may leave a trace: no record, not even an empty one, no registered chain and
  // no announcement.
  EXPECT_EQ(storedNetworks(), std::nullopt);
  EXPECT_FALSE(isKnownChainId(5));
  EXPECT_EQ(walletChanges, 0);

  chainIdHex = "0x5";
  auto input = customNetworkInputFromJson(
      Json::parse(R"({"chainId":5,"name":"Five","rpcUrl":")" + rpcUrl() +
                  R"(","nativeCurrency":{"symbol":"FIV"},"taloxen":true})"));
  ChainDefinition added = addCustomNetwork(input);
  EXPECT_EQ(added.name, "Five");
  EXPECT_TRUE(added.taloxen);
  EXPECT_EQ(walletChanges, 1);
  // The record keeps the input as it was given: the currency has its symbol alone, without the
  // default name and decimals, and the fields stay in a fixed order.
  EXPECT_EQ(storedNetworks(),
            R"({"version":1,"custom":[{"chainId":5,"name":"Five","rpcUrl":")" + rpcUrl() +
                R"(","nativeCurrency":{"symbol":"FIV"},"taloxen":true}],"rpcOverrides":{}})");

  // Adding the same id again replaces the stored entry.
  input.name = "Five again";
  addCustomNetwork(input);
  StoredNetworks stored = readStoredNetworks();
  // Fatal on purpose, because the next line reads the first element.
  ASSERT_EQ(stored.custom.size(), 1u);
  EXPECT_EQ(stored.custom[0]["name"], "Five again");

  EXPECT_EQ(messageOf([] { removeCustomNetwork(84137); }), "Built-in networks cannot be removed.");
  removeCustomNetwork(5);
  EXPECT_FALSE(isKnownChainId(5));
  EXPECT_TRUE(readStoredNetworks().custom.empty());
  // Adding, replacing and removing announce once each. The refused removal of a built-in adds
  // nothing.
  EXPECT_EQ(walletChanges, 3);
}

TEST_F(NetworkRegistryWithNode, BuiltInRpcOverrides) {
  int walletChanges = 0;
  auto subscription = common::onWalletChange([&] { ++walletChanges; });

  // The node reports chain 5 by default, so the ids would match; the call fails because 5 is not a
  // built-in network.
  EXPECT_EQ(messageOf([&] { setBuiltInRpcOverride(5, rpcUrl()); }),
            "Only built-in networks take an RPC override.");
  chainIdHex = "0x1";
  EXPECT_EQ(messageOf([&] { setBuiltInRpcOverride(84138, rpcUrl()); }),
            "The RPC reports chain id 1, not 84138.");
  // A node on the wrong chain must not be stored, or the built-in network would talk to another
  // chain after the next load.
  EXPECT_EQ(storedNetworks(), std::nullopt);
  EXPECT_EQ(walletChanges, 0);

  chainIdHex = "0x148aa";
  ChainDefinition overridden = setBuiltInRpcOverride(84138, rpcUrl());
  EXPECT_EQ(overridden.rpcUrl, rpcUrl());
  EXPECT_EQ(overridden.name, "Taloxen Testnet");
  EXPECT_TRUE(overridden.builtIn);
  EXPECT_EQ(builtInRpcOverride(84138), rpcUrl());
  // Overrides are keyed by the chain id as decimal text, as JSON object keys have to be strings.
  EXPECT_EQ(readStoredNetworks().rpcOverrides, common::OrderedJson({{"84138", rpcUrl()}}));
  EXPECT_EQ(walletChanges, 1);

  // The override survives a restart of the process.
  resetChainRegistry();
  // The reset forgets the memory state and the loaded mark but not the stored record, so this load
  // has to bring the override back from there.
  loadCustomNetworks();
  EXPECT_EQ(getChainDefinition(84138)->rpcUrl, rpcUrl());

  // Called without a URL it removes the override and returns the original endpoint, which counts
  // as one more announced change.
  ChainDefinition restored = setBuiltInRpcOverride(84138);
  EXPECT_EQ(restored.rpcUrl, protocol::TALOXEN_TESTNET_RPC_URL);
  EXPECT_EQ(builtInRpcOverride(84138), std::nullopt);
  EXPECT_EQ(walletChanges, 2);
}

TEST(PublicEnv, BuildTableFirstThenProcessEnvironment) {
  // The default build carries the chain id and the wallet version.
  std::optional<std::string> built;
  for (const auto& [key, value] : common::buildTimePublicEnv()) {
    if (key == EXPO_PUBLIC_TALOXEN_CHAIN_ID) built = value;
  }
  // Fatal, because the comparison below would mean nothing if the build carried no chain id.
  ASSERT_TRUE(built.has_value());
  {
    ScopedEnv env(EXPO_PUBLIC_TALOXEN_CHAIN_ID, "84137");
    EXPECT_EQ(readPublicEnv(EXPO_PUBLIC_TALOXEN_CHAIN_ID), built);
  }
  // A key the build leaves unset comes from the environment; empty is unset.
  for (const auto& [key, value] : common::buildTimePublicEnv()) {
    // Ends the test early in builds that set this key, since the build's value would hide the
    // environment. The chain id checks above have already run by then.
    if (key == EXPO_PUBLIC_TALOXEN_RPC_URL) GTEST_SKIP() << "build sets the RPC URL";
  }
  {
    ScopedEnv env(EXPO_PUBLIC_TALOXEN_RPC_URL, "http://127.0.0.1:18545/rpc");
    EXPECT_EQ(readPublicEnv(EXPO_PUBLIC_TALOXEN_RPC_URL), "http://127.0.0.1:18545/rpc");
  }
  {
    ScopedEnv env(EXPO_PUBLIC_TALOXEN_RPC_URL, "");
    EXPECT_EQ(readPublicEnv(EXPO_PUBLIC_TALOXEN_RPC_URL), std::nullopt);
  }
  ScopedEnv env(EXPO_PUBLIC_TALOXEN_RPC_URL, nullptr);
  EXPECT_EQ(readPublicEnv(EXPO_PUBLIC_TALOXEN_RPC_URL), std::nullopt);
}

TEST(PublicEnv, ConfiguredChainIdFollowsTheBuild) {
  resetChainRegistry();
  // Clears the environment variable so that the result depends on the build setting alone.
  ScopedEnv unset(EXPO_PUBLIC_TALOXEN_CHAIN_ID, nullptr);
  // The chain id setting this build was configured with (CMake passes it to
  // the test) and the network the wallet must take for it: one of the three
  // networks as is, no setting the main network, anything else the
  // development network.
  const std::string setting = TALOXEN_TEST_BUILD_CHAIN_ID;
  // Starts from the development network, which stays in place for any setting not recognised
  // below.
  protocol::ChainId expected = 84137;
  if (setting == "84137" || setting == "84138" || setting == "84139") {
    // Reached for the three known ids alone, so the conversion cannot meet other text.
    expected = std::stoull(setting);
  } else if (setting.empty()) {
    expected = 84139;
  }
  EXPECT_EQ(configuredTaloxenChainId(), expected) << "chain id setting \"" << setting << '"';
}

TEST(PublicEnv, SwitchesAreOnOnlyForExactlyOneFromTheEnvironment) {
  struct Case {
    const char* value;
    bool on;
  };
  // The comparison is exact: no trimming, no ignoring of case and no other words for yes. The null
  // case leaves the variable unset through ScopedEnv.
  for (const Case& c : {Case{"1", true}, Case{"true", false}, Case{"TRUE", false}, Case{"0", false},
                        Case{" 1", false}, Case{"", false}, Case{nullptr, false}}) {
    // The null case needs its own label, as a null pointer must not be turned into a string.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv debug(EXPO_PUBLIC_TALOXEN_DEBUG, c.value);
    ScopedEnv biometric(EXPO_PUBLIC_TALOXEN_REQUIRE_BIOMETRIC, c.value);
    EXPECT_EQ(isDebugMode(), c.on);
    EXPECT_EQ(isBiometricUnlockRequired(), c.on);
  }
}

TEST_F(NetworkRegistryWithNode, BridgeCommands) {
  // A registry of its own for the test; the commands still work on the process-wide chain registry
  // and store.
  bridge::CommandRegistry commands;
  registerNetworkCommands(commands);

  Json chains = commands.invoke("list_chains", Json::object());
  ASSERT_EQ(chains.size(), 3u);
  EXPECT_EQ(chains[0]["chainId"], 84137);
  EXPECT_EQ(chains[2].contains("faucetUrl"), false);

  // The bridge applies the same clean-up as a direct call: the name is trimmed, and the currency
  // name and decimals are filled in from the symbol and the default.
  Json added = commands.invoke("add_custom_network", {{"chainId", 5},
                                                      {"name", " Five "},
                                                      {"rpcUrl", rpcUrl()},
                                                      {"nativeCurrency", {{"symbol", "FIV"}}}});
  EXPECT_EQ(added["name"], "Five");
  EXPECT_EQ(added["nativeCurrency"], Json({{"name", "FIV"}, {"symbol", "FIV"}, {"decimals", 18}}));

  // The id may come as text, but it is read back as a number.
  commands.invoke("set_selected_chain_id", {{"chainId", "5"}});
  EXPECT_EQ(commands.invoke("get_selected_chain_id", Json::object()), 5);
  EXPECT_EQ(commands.invoke("probe_network", {{"url", rpcUrl()}})["chainId"], 5);
  EXPECT_EQ(commands.invoke("probe_rpc_chain_id", {{"url", rpcUrl()}, {"timeoutMs", 2000}}), 5);
  EXPECT_EQ(commands.invoke("check_network_health", {{"chainId", 5}})["blockNumber"], 42);
  // An unknown chain is reported as a failed health result rather than as a failed command, so the
  // caller handles one shape.
  EXPECT_EQ(commands.invoke("check_network_health", {{"chainId", 6}}),
            Json({{"ok", false}, {"error", "Unsupported chain ID 6"}}));
  EXPECT_EQ(commands.invoke("supported_chain_id", {{"chainId", "84138"}}), 84138);
  EXPECT_EQ(commands.invoke("supported_chain_id", Json::object()), 84137);
  // Same fallback as in the endpoint test: the main network has no faucet, so the development one
  // is named.
  EXPECT_EQ(commands.invoke("default_endpoints", {{"chainId", 84139}})["faucetUrl"],
            "http://127.0.0.1:18546");
  EXPECT_EQ(commands.invoke("chain_config", {{"chainId", 5}})["rpcUrls"]["default"]["http"][0],
            rpcUrl());
  EXPECT_EQ(commands.invoke("system_addresses", Json::object())[1],
            Json({{"address", "0x0000000000000000000000000000000000005401"},
                  {"label", "TALOXEN_TX_CONTEXT precompile"}}));

  // Failures carry the user-facing text.
  EXPECT_EQ(messageOf([&] {
              commands.invoke("remove_custom_network", {{"chainId", 84139}});
            }),
            "Built-in networks cannot be removed.");
  EXPECT_EQ(messageOf([&] {
              commands.invoke("add_custom_network", {{"chainId", 0}, {"rpcUrl", rpcUrl()}});
            }),
            "Chain id must be a positive integer.");
  commands.invoke("remove_custom_network", {{"chainId", 5}});
  // Chain 5 was the selected one. Once it is no longer registered, the selection reads as null
  // instead of an id nobody knows.
  EXPECT_EQ(commands.invoke("get_selected_chain_id", Json::object()), nullptr);

  // Only public settings are readable through the bridge.
  EXPECT_THROW(commands.invoke("read_public_env", {{"key", "HOME"}}), bridge::ArgumentError);
  EXPECT_TRUE(
      commands.invoke("read_public_env", {{"key", "EXPO_PUBLIC_TALOXEN_CHAIN_ID"}}).is_string());
  // Checks just that the switch is reported, since its value depends on the environment.
  EXPECT_TRUE(commands.invoke("runtime_switches", Json::object()).contains("debugMode"));
}

// Choosing a network announces it, so open snapshots and lists move to it;
// choosing the network already chosen announces nothing.
TEST_F(NetworkRegistry, ChoosingANetworkAnnouncesTheChange) {
  bridge::CommandRegistry commands;
  registerNetworkCommands(commands);
  int announced = 0;
  // Kept in a variable for the whole test, because the subscription has to last for the count to
  // go on.
  common::Subscription listening = common::onWalletChange([&] { ++announced; });
  struct Step {
    int chainId;
    int announcedAfter;
  };
  // The first step chooses 84138 with nothing selected before, giving 1. Repeating it leaves the
  // count at 1, and the moves to 84137 and 84139 bring it to 2 and 3.
  for (const Step& step : {Step{84138, 1}, Step{84138, 1}, Step{84137, 2}, Step{84139, 3}}) {
    commands.invoke("set_selected_chain_id", {{"chainId", step.chainId}});
    EXPECT_EQ(commands.invoke("get_selected_chain_id", Json::object()), step.chainId);
    EXPECT_EQ(announced, step.announcedAfter) << step.chainId;
  }
}
