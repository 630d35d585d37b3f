// Tracked tokens and collections: the stored lists (seeding, validity, one
// entry per address, no lost updates), and against the devnet's test assets
// discovery, balances, owned items with metadata and the bridge commands.
#include "core/wallet/tracked_assets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/app/core_commands.h"
#include "core/bridge/command_registry.h"
#include "core/chain/public_env.h"
#include "core/common/errors.h"
#include "core/common/wallet_change.h"
#include "core/protocol/network_profiles.h"
#include "core/store/local_store.h"
#include "tests/support/error_text.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::wallet {
namespace {

using taloxen::testing::messageOf;

using common::Json;

constexpr ChainId kTestnet = protocol::TALOXEN_TESTNET_CHAIN_ID;  // has built-in assets
constexpr ChainId kDevnet = protocol::TALOXEN_DEVNET_CHAIN_ID;    // has none

// The addresses are in lower case because they are compared with the output of lowerAddresses and,
// for kDusd, with the exact stored text of the dismissal list. The devnet tests use the first two
// as tokens, kTdc as an ERC-721 contract and kTdi as an ERC-1155 contract.
const std::string kTdt = "0x7a10000000000000000000000000000000000001";
const std::string kDusd = "0x7a10000000000000000000000000000000000002";
const std::string kTdc = "0x7a10000000000000000000000000000000000003";
const std::string kTdi = "0x7a10000000000000000000000000000000000004";

// Gives the caller an empty store by switching to a database file not used before: the process id
// keeps parallel test processes apart and the counter keeps calls within one process apart. The
// counter is a plain int, so call this from the test's main thread only.
void freshStore() {
  static int counter = 0;
  auto dir =
      std::filesystem::temp_directory_path() / ("taloxen-tracked-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  store::useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
  // Switching files does not reset what the wallet code keeps in memory. Without this, a discovery
  // made in one test could still count as recent in the next, and the indexer would not be asked.
  clearTrackedAssetCaches();
}

// Returns nothing when the key was never written, which lets a test tell an untouched list from
// one stored as empty.
std::optional<std::string> stored(const std::string& key) {
  return store::localStore().getItem(key);
}

std::string lowerText(std::string text) {
  // The cast to unsigned char comes first because std::tolower has undefined behaviour for
  // negative values, which a plain char can hold.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Works for tokens and collections alike, since both have an address field. The order is kept, so
// comparing the result also checks list positions, while checksum capitals in the listed addresses
// do not matter.
template <typename T>
std::vector<std::string> lowerAddresses(const std::vector<T>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(lowerText(entry.address));
  return out;
}

// Counts wallet-change announcements while alive.
struct ChangeCounter {
  // Declared before the subscription because members are initialised in declaration order and the
  // callback copies this pointer. It is atomic so that announcements from several threads are
  // counted correctly.
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  // The callback holds its own share of the counter instead of capturing this, so the number it
  // increments exists for as long as the callback does. The subscription is destroyed before the
  // counter member.
  common::Subscription subscription =
      common::onWalletChange([count = count] { count->fetch_add(1); });
  int value() const { return count->load(); }
};

// ---- Stored lists --------------------------------------------------------------------

TEST(TrackedAssets, SeedingWithTheBuiltInLists) {
  freshStore();
  std::vector<TrackedToken> tokens = listTrackedTokens(kTestnet);
  ASSERT_EQ(tokens.size(), 1u);
  // The built-in address in its EIP-55 checksum form.
  EXPECT_EQ(tokens[0].address, "0x411f287585f9aeACFa1a03A229662E89B2E5b6F1");
  EXPECT_EQ(tokens[0].symbol, "TTT");
  EXPECT_EQ(tokens[0].name, "Taloxen Test Token");
  EXPECT_EQ(tokens[0].decimals, 18u);
  EXPECT_EQ(tokens[0].source, "discovered");
  EXPECT_FALSE(tokens[0].hidden);
  EXPECT_EQ(tokens[0].addedAt, BUILT_IN_ASSET_ADDED_AT);
  // The seed is stored at once.
  Json seeded = Json::parse(stored("taloxen.wallet.tokens.v1.84138").value_or("null"));
  // A missing key was replaced by the text null, which parses but is not an array, so the test
  // stops here with a clear failure before it indexes the value.
  ASSERT_TRUE(seeded.is_array());
  EXPECT_EQ(seeded[0]["chainId"], 84138);

  // Collections have a storage key of their own, so reading the tokens above did not seed them;
  // this first read does.
  std::vector<TrackedCollection> collections = listTrackedCollections(kTestnet);
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0].standard, "erc721");
  EXPECT_EQ(collections[0].symbol, "TTC");
  EXPECT_TRUE(stored("taloxen.wallet.nft-collections.v1.84138"));

  // A network without built-in entries starts empty and stores nothing.
  EXPECT_TRUE(listTrackedTokens(kDevnet).empty());
  EXPECT_TRUE(listTrackedCollections(kDevnet).empty());
  EXPECT_FALSE(stored("taloxen.wallet.tokens.v1.84137"));
  EXPECT_FALSE(stored("taloxen.wallet.nft-collections.v1.84137"));

  // A list emptied by the user stays empty instead of being seeded again.
  removeTrackedToken(kTestnet, "0x411f287585f9aeacfa1a03a229662e89b2e5b6f1");
  // The removal was given the lower-case form of an address that is listed in checksum form, so
  // this also shows that matching ignores letter case.
  EXPECT_TRUE(listTrackedTokens(kTestnet).empty());
}

// Each case writes raw text under the storage key, past the list functions, and then reads it
// back. Bad content must shorten the list and never make the read throw.
TEST(TrackedAssets, ReadingSkipsInvalidEntriesAndUnreadableText) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> tokens;  // lower-case addresses read back
  };
  const std::string a = "0x00000000000000000000000000000000000000aa";
  const std::string b = "0x00000000000000000000000000000000000000bb";
  const std::vector<Case> cases = {
      {"not JSON", "{oops", {}},
      {"not a list", R"({"address":"0x00000000000000000000000000000000000000aa"})", {}},
      {"valid and invalid entries",
       R"([{"address":"0x00000000000000000000000000000000000000aa","symbol":"A","decimals":6,"chainId":84137},
           {"address":"0x00000000000000000000000000000000000000cc","symbol":"C","decimals":"6","chainId":84137},
           {"address":"0x00000000000000000000000000000000000000dd","decimals":6,"chainId":84137},
           {"address":"0x00000000000000000000000000000000000000ee","symbol":"E","decimals":6},
           {"address":"0x00000000000000000000000000000000000000ff","symbol":"F","decimals":1e300,"chainId":84137},
           7, null,
           {"address":"0x00000000000000000000000000000000000000bb","symbol":"B","decimals":0,"chainId":84137}])",
       {a, b}},
  };
  // In the third case only the first and last of eight elements survive. cc has its decimals as a
  // string, dd has no symbol, ee has no chainId, ff has decimals far beyond any integer type, and
  // 7 and null are not objects. aa shows that a missing name is accepted, and bb that 0 is a valid
  // number of decimals.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for every case keeps the text and the caches of the previous case out of the
    // result.
    freshStore();
    store::localStore().setItem(trackedTokensStorageKey(kDevnet), c.text);
    EXPECT_EQ(lowerAddresses(listTrackedTokens(kDevnet)), c.tokens);
  }

  freshStore();
  // Collections need less than tokens: an address alone is enough, without a symbol or chainId,
  // and the missing name becomes "Collection". The object without an address and the bare string
  // are dropped.
  store::localStore().setItem(trackedCollectionsStorageKey(kDevnet),
                              R"([{"address":"0x00000000000000000000000000000000000000aa"},
                                    {"name":"no address"}, "x"])");
  auto collections = listTrackedCollections(kDevnet);
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0].name, "Collection");
}

TEST(TrackedAssets, WritingKeepsOneEntryPerAddress) {
  freshStore();
  // Same contract twice in different letter cases: the first position, the last value.
  store::localStore().setItem(
      trackedTokensStorageKey(kDevnet),
      R"([{"address":"0x00000000000000000000000000000000000000aa","name":"first","symbol":"A","decimals":6,"chainId":84137},
          {"address":"0x00000000000000000000000000000000000000bb","name":"B","symbol":"B","decimals":6,"chainId":84137},
          {"address":"0x00000000000000000000000000000000000000AA","name":"last","symbol":"A","decimals":6,"chainId":84137}])");
  // Created after the raw setItem, so the count covers only the changes made through the list
  // functions.
  ChangeCounter changes;
  setTokenHidden(kDevnet, "0x00000000000000000000000000000000000000BB", true);
  EXPECT_EQ(changes.value(), 1);
  auto tokens = listTrackedTokens(kDevnet);
  ASSERT_EQ(tokens.size(), 2u);
  // Three stored entries become two: aa keeps position 0 but carries the name from its second
  // spelling, AA. The bb entry was hidden through an upper-case address and still keeps its stored
  // spelling.
  EXPECT_EQ(tokens[0].name, "last");
  EXPECT_EQ(tokens[1].address, "0x00000000000000000000000000000000000000bb");
  EXPECT_TRUE(tokens[1].hidden);
  // Hidden tokens stay on the list; the balance data leaves them out of `visible`.
  TokenBalancesState state;
  state.tokens = tokens;
  auto json = toJson(state);
  EXPECT_EQ(json["tokens"].size(), 2u);
  EXPECT_EQ(json["visible"].size(), 1u);

  removeTrackedToken(kDevnet, "0x00000000000000000000000000000000000000AA");
  // The counter is cumulative: one announcement for hiding and one for this removal.
  EXPECT_EQ(changes.value(), 2);
  EXPECT_EQ(lowerAddresses(listTrackedTokens(kDevnet)),
            std::vector<std::string>{"0x00000000000000000000000000000000000000bb"});
}

// Twenty-four threads each change one entry of the same stored list. Each change reads the list,
// alters it and writes it back, so without mutual exclusion a thread could write an old copy that
// revives a removed token or loses a hidden flag.
TEST(TrackedAssets, ConcurrentChangesAreNotLost) {
  freshStore();
  Json list = Json::array();
  constexpr int kCount = 24;
  for (int i = 0; i < kCount; ++i) {
    // Room for "0x", 40 hex digits and the terminating zero. Numbering starts at i + 1, so i = 9
    // gives an address ending in 0a and the zero address is never used.
    char address[43];
    std::snprintf(address, sizeof address, "0x%040x", i + 1);
    list.push_back({{"address", address}, {"symbol", "T"}, {"decimals", 18}, {"chainId", kDevnet}});
  }
  store::localStore().setItem(trackedTokensStorageKey(kDevnet), list.dump());
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    // The index is copied because the loop variable changes while threads start. The list is
    // captured by reference and only read, and it outlives the threads because they are joined in
    // this function.
    threads.emplace_back([i, &list] {
      std::string address = list[i]["address"];
      if (i % 2 == 0) {
        setTokenHidden(kDevnet, address, true);
      } else {
        removeTrackedToken(kDevnet, address);
      }
    });
  }
  // Every thread must finish before the list is read, and destroying a std::thread that is still
  // joinable would end the process.
  for (auto& thread : threads) thread.join();
  auto tokens = listTrackedTokens(kDevnet);
  // The 12 odd indexes were removed and the 12 even ones hidden, so exactly half must remain, each
  // of them hidden.
  ASSERT_EQ(tokens.size(), static_cast<std::size_t>(kCount / 2));
  for (const auto& token : tokens) EXPECT_TRUE(token.hidden) << token.address;
}

TEST(TrackedAssets, AddressChecksComeBeforeAnyRead) {
  freshStore();
  // No node is expected to answer at this endpoint. If the address check came after the network
  // read, the messages below would be about the connection instead.
  chain::ChainOptions nowhere{kDevnet, "http://127.0.0.1:9/rpc"};
  EXPECT_EQ(messageOf([&] { addCustomToken(kDevnet, "0x1234", nowhere); }),
            "Enter a valid token contract address.");
  EXPECT_EQ(messageOf([&] {
              addCollection(kDevnet, "0x7a1000000000000000000000000000000000000g", nowhere);
            }),
            "Enter a valid collection contract address.");
  // The fields are chain, node URL, indexer URL, address and enabled. This request is enabled but
  // has no address; the next one has an address but is disabled. Either gap alone must give "idle"
  // without loading anything.
  TokenBalancesRequest idle{kDevnet, std::nullopt, std::nullopt, std::nullopt, true};
  EXPECT_EQ(loadTokenBalances(idle).status, "idle");
  idle.address = "0x00000000000000000000000000000000000a11ce";
  idle.enabled = false;
  EXPECT_EQ(loadTokenBalances(idle).status, "idle");
}

// ---- Against the devnet ------------------------------------------------------------

class TrackedAssetsDevnet : public ::testing::Test {
 protected:
  static constexpr const char* kOwner = "0x00000000000000000000000000000000000b0b07";

  // One devnet serves the whole suite, so what happens on the chain carries over between tests.
  // Isolation comes from SetUp, which replaces the local store and clears injected faults.
  static void SetUpTestSuite() {
    devnet.start({"--block-time", "200", "--fund", std::string(kOwner) + "=1000000000000000000"});
  }
  static void TearDownTestSuite() { devnet.stop(); }
  void SetUp() override {
    TALOXEN_REQUIRE_DEVNET(devnet);
    // Some tests make the indexer fail, and one ends with that fault still set. Clearing it here
    // keeps it from reaching the next test. This has to follow the devnet check above, since it
    // already uses the running devnet.
    devnet->admin("devnet_clearFaults");
    freshStore();
    // The devnet's explorer serves collectible metadata on loopback: it is
    // the network's own endpoint, which collectible links may reach.
    setenv(chain::EXPO_PUBLIC_TALOXEN_EXPLORER_URL, devnet->url("explorer").c_str(), 1);
  }
  // The variable belongs to the whole process, so it is removed again to keep the devnet's address
  // out of later tests.
  void TearDown() override { unsetenv(chain::EXPO_PUBLIC_TALOXEN_EXPLORER_URL); }
  // Built on each call rather than stored, because the node's URL is known only once the devnet
  // has started.
  chain::ChainOptions endpoints() const { return {kDevnet, devnet->rpcUrl()}; }

  static inline testing::SuiteDevnet devnet;
};

// Follows one list through discovery, removal, rediscovery and adding by hand. The indexer says
// which contracts the account holds, and their names, symbols and decimals are checked here too.
// The steps depend on each other, so their order matters.
TEST_F(TrackedAssetsDevnet, DiscoveryAddsTheAccountsTokensOncePerInterval) {
  ChangeCounter changes;
  auto tokens = discoverTokens(kDevnet, kOwner, devnet->indexerUrl(), endpoints());
  ASSERT_EQ(lowerAddresses(tokens), (std::vector<std::string>{kTdt, kDusd}));
  EXPECT_EQ(tokens[0].symbol, "TDT");
  EXPECT_EQ(tokens[0].decimals, 18u);
  EXPECT_EQ(tokens[1].name, "Devnet Dollar");  // name() answers 32-byte hex text
  EXPECT_EQ(tokens[1].decimals, 6u);
  EXPECT_EQ(tokens[1].source, "discovered");
  EXPECT_FALSE(tokens[1].addedAt.empty());
  // Found, not chosen: hidden until the user shows them.
  EXPECT_TRUE(tokens[0].hidden);
  EXPECT_TRUE(tokens[1].hidden);
  // Two tokens were added but the change is announced once, for the list as a whole.
  EXPECT_EQ(changes.value(), 1);
  EXPECT_EQ(lowerAddresses(listTrackedTokens(kDevnet)), lowerAddresses(tokens));

  // Within the interval the indexer is not asked again: a removed token stays away.
  removeTrackedToken(kDevnet, kDusd);
  EXPECT_EQ(lowerAddresses(discoverTokens(kDevnet, kOwner, devnet->indexerUrl(), endpoints())),
            std::vector<std::string>{kTdt});
  // Nor once the interval is over (caches cleared): the removal is remembered,
  // and nothing new announces nothing.
  clearTrackedAssetCaches();
  // The count is taken again because the removal above is a change of its own; only announcements
  // from the next discovery matter here.
  int before = changes.value();
  EXPECT_EQ(lowerAddresses(discoverTokens(kDevnet, kOwner, devnet->indexerUrl(), endpoints())),
            std::vector<std::string>{kTdt});
  EXPECT_EQ(changes.value(), before);
  EXPECT_EQ(store::localStore().getItem(dismissedTokensStorageKey(kDevnet)), "[\"" + kDusd + "\"]");
  // Adding it by hand brings it back, visible, and ends the dismissal.
  addCustomToken(kDevnet, kDusd, endpoints());
  clearTrackedAssetCaches();
  // The caches were cleared just before, so this really asks the indexer again. The token added by
  // hand now stands last, at index 1, and discovery must not hide it again.
  auto again = discoverTokens(kDevnet, kOwner, devnet->indexerUrl(), endpoints());
  ASSERT_EQ(again.size(), 2u);
  EXPECT_FALSE(again[1].hidden);
  EXPECT_EQ(store::localStore().getItem(dismissedTokensStorageKey(kDevnet)), "[]");

  // An indexer failure finds nothing and fails nothing; no indexer URL reads the list.
  removeTrackedToken(kDevnet, kTdt);
  // Without clearing, the call below could be answered within the interval and the indexer failure
  // would never be met.
  clearTrackedAssetCaches();
  devnet->admin("devnet_failService", Json::array({"indexer", 60000}));
  // The one token left is kDusd. The same size is expected below without an indexer URL, because
  // kTdt is not on the stored list.
  EXPECT_EQ(discoverTokens(kDevnet, kOwner, devnet->indexerUrl(), endpoints()).size(), 1u);
  devnet->admin("devnet_clearFaults");
  EXPECT_EQ(discoverTokens(kDevnet, kOwner, std::nullopt, endpoints()).size(), 1u);
}

TEST_F(TrackedAssetsDevnet, BalancesAndAddingTokens) {
  // An entry whose contract does not answer keeps balance 0 with its error.
  store::localStore().setItem(
      trackedTokensStorageKey(kDevnet),
      R"([{"address":"0x00000000000000000000000000000000000000aa","name":"Gone","symbol":"GONE","decimals":18,"chainId":84137,"source":"custom","hidden":false,"addedAt":"2026-01-01T00:00:00.000Z"}])");
  TokenBalancesRequest request{kDevnet, devnet->rpcUrl(), devnet->indexerUrl(), kOwner, true};
  TokenBalancesState state = loadTokenBalances(request);
  ASSERT_EQ(state.status, "ready");
  // Loading balances also runs discovery when an indexer URL is given: the stored entry stays
  // first, and kTdt and kDusd are appended after it, which fixes the indexes used below.
  ASSERT_EQ(state.tokens.size(), 3u);
  EXPECT_EQ(state.tokens[0].balance, BigInt(0));
  EXPECT_TRUE(state.tokens[0].error);
  EXPECT_EQ(state.tokens[1].balance, BigInt("100000000000000000000"));
  EXPECT_FALSE(state.tokens[1].error);
  // Balances are in the token's smallest unit: 250000000 with 6 decimals is 250 whole tokens. The
  // one before it is 100 tokens with 18 decimals.
  EXPECT_EQ(state.tokens[2].balance, BigInt("250000000"));

  // Adding a discovered token keeps its source and time, shows it and moves it last.
  setTokenHidden(kDevnet, kTdt, true);
  // Read before adding, while kTdt is still at index 1, because adding moves it to the end.
  std::string addedAt = listTrackedTokens(kDevnet)[1].addedAt;
  TrackedToken added = addCustomToken(kDevnet, kTdt, endpoints());
  EXPECT_EQ(added.source, "discovered");
  EXPECT_EQ(added.addedAt, addedAt);
  auto tokens = listTrackedTokens(kDevnet);
  EXPECT_EQ(lowerAddresses(tokens),
            (std::vector<std::string>{"0x00000000000000000000000000000000000000aa", kDusd, kTdt}));
  EXPECT_FALSE(tokens[2].hidden);

  // A token never seen before is "custom"; failures of the metadata read pass through.
  removeTrackedToken(kDevnet, kDusd);
  // The removal dropped the earlier entry along with its "discovered" source, so nothing is left
  // to preserve and the token counts as the user's own.
  EXPECT_EQ(addCustomToken(kDevnet, kDusd, endpoints()).source, "custom");
  EXPECT_EQ(messageOf([&] {
              addCustomToken(kDevnet, "0x00000000000000000000000000000000000000aa", endpoints());
            }),
            "No contract at this address on the selected network.");
  // Unlike the address above, this one has a contract, but an ERC-721 one, so the failure comes
  // from the missing decimals() and has a different message.
  EXPECT_EQ(messageOf([&] { addCustomToken(kDevnet, kTdc, endpoints()); }),
            "Contract does not expose decimals(); it is not an ERC-20 token.");

  // Without a node every balance fails on its own; the list still loads.
  request.rpcUrl = "http://127.0.0.1:9/rpc";
  // With no indexer URL the load relies on the stored list alone, so the only failures left are
  // the balance reads, each recorded on its own token.
  request.indexerUrl.reset();
  state = loadTokenBalances(request);
  EXPECT_EQ(state.status, "ready");
  for (const auto& token : state.tokens) EXPECT_TRUE(token.error) << token.address;
}

TEST_F(TrackedAssetsDevnet, CollectionsDiscoveryOwnedItemsAndMetadata) {
  // Before any collection is tracked, an item's detail still names its
  // collection from the contract, and marks it as not tracked.
  CollectibleDetail untracked = readCollectibleDetail(kDevnet, kTdi, "1", "erc1155", endpoints());
  ASSERT_TRUE(untracked.collection);
  EXPECT_EQ(untracked.collection->symbol, "TDI");
  EXPECT_EQ(untracked.collection->name, "Taloxen Devnet Items");
  EXPECT_EQ(untracked.collection->source, "chain");
  // Reading an item's detail is a pure read: it must not put the collection on the tracked list.
  EXPECT_TRUE(listTrackedCollections(kDevnet).empty());

  ChangeCounter changes;
  auto collections = discoverCollections(kDevnet, kOwner, devnet->indexerUrl(), endpoints());
  ASSERT_EQ(lowerAddresses(collections), (std::vector<std::string>{kTdc, kTdi}));
  EXPECT_EQ(collections[0].standard, "erc721");
  EXPECT_EQ(collections[0].name, "Taloxen Devnet Collectible");
  EXPECT_EQ(collections[1].standard, "erc1155");
  EXPECT_EQ(collections[1].source, "discovered");
  EXPECT_EQ(changes.value(), 1);

  auto items = loadOwnedItems(kDevnet, kOwner, collections, endpoints());
  // One ERC-721 item and the two ERC-1155 ids, in the order of the collections passed in.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(lowerText(items[0].collection), kTdc);
  EXPECT_EQ(items[0].amount, "1");
  ASSERT_TRUE(items[0].tokenUri);
  // Calling rfind with position 0 tests only the start of the text, so a result of 0 means it
  // begins with the prefix.
  EXPECT_EQ(items[0].tokenUri->rfind("data:", 0), 0u);
  ASSERT_TRUE(items[0].image);
  EXPECT_EQ(items[0].image->rfind("data:image/svg+xml", 0), 0u);
  // ERC-1155 items: ids the indexer reported, held amounts, metadata over HTTP.
  EXPECT_EQ(items[1].standard, "erc1155");
  EXPECT_EQ(items[1].tokenId, "1");
  EXPECT_EQ(items[1].amount, "5");
  EXPECT_EQ(items[2].tokenId, "2");
  EXPECT_EQ(items[2].amount, "1");
  ASSERT_TRUE(items[1].tokenUri);
  // The metadata link points to the devnet's explorer on loopback, which is accepted because SetUp
  // names that explorer as the network's own. The name check below then depends on the document
  // having been fetched.
  EXPECT_EQ(items[1].tokenUri->rfind(devnet->url("explorer") + "/metadata/erc1155/", 0), 0u);
  EXPECT_NE(items[1].name, "Taloxen Devnet Items #1");  // the document's own name
  EXPECT_FALSE(items[1].name.empty());

  // Another owner holds none of them.
  EXPECT_TRUE(loadOwnedItems(kDevnet, "0x00000000000000000000000000000000000c0ffe", collections,
                             endpoints())
                  .empty());

  CollectibleDetail detail = readCollectibleDetail(kDevnet, kTdi, "2", "erc1155", endpoints());
  ASSERT_TRUE(detail.collection);
  EXPECT_EQ(detail.collection->symbol, "TDI");
  ASSERT_TRUE(detail.metadata);
  // The detail is read separately from the owned items, and both must give the same name for the
  // same token id.
  EXPECT_EQ(detail.metadata->name, items[2].name);
  CollectibleDetail missing = readCollectibleDetail(kDevnet, kTdc, "999", "erc721", endpoints());
  // An id without metadata leaves the field empty; the read itself does not throw.
  EXPECT_FALSE(missing.metadata);

  // Adding: a custom entry replaces the discovered one at the end; refusals pass through.
  TrackedCollection added = addCollection(kDevnet, kTdc, endpoints());
  // This differs from tokens: adding a discovered token by hand keeps "discovered", while a
  // collection added by hand becomes "custom".
  EXPECT_EQ(added.source, "custom");
  EXPECT_EQ(lowerAddresses(listTrackedCollections(kDevnet)),
            (std::vector<std::string>{kTdi, kTdc}));
  EXPECT_EQ(messageOf([&] { addCollection(kDevnet, kTdt, endpoints()); }),
            "Contract is neither ERC-721 nor ERC-1155.");
  removeCollection(kDevnet, kTdi);
  EXPECT_EQ(listTrackedCollections(kDevnet).size(), 1u);

  // The gallery falls back to the tracked list when the indexer fails.
  devnet->admin("devnet_failService", Json::array({"indexer", 60000}));
  // Only kTdc is still tracked, and its single item is found without the indexer. The removed kTdi
  // does not come back.
  CollectiblesState gallery = loadCollectibles(kDevnet, kOwner, devnet->indexerUrl(), endpoints());
  EXPECT_EQ(gallery.collections.size(), 1u);
  EXPECT_EQ(gallery.items.size(), 1u);
}

// Runs the same operations through the command registry, with arguments and results as JSON, to
// check the names, argument forms and result fields that callers of the bridge rely on.
TEST_F(TrackedAssetsDevnet, BridgeCommands) {
  auto& registry = bridge::commandRegistry();
  // Commands are looked up by name, so they must be registered before the first invoke.
  app::registerCoreCommands(registry);
  Json state = registry.invoke("load_token_balances", {{"chainId", kDevnet},
                                                       {"rpcUrl", devnet->rpcUrl()},
                                                       {"indexerUrl", devnet->indexerUrl()},
                                                       {"address", kOwner}});
  EXPECT_EQ(state["status"], "ready");
  ASSERT_EQ(state["tokens"].size(), 2u);
  // Balances cross the bridge as decimal strings. A JSON number read as a double is exact only up
  // to 2^53, and 100 tokens with 18 decimals are far above that.
  EXPECT_EQ(state["tokens"][1]["balance"], "250000000");
  EXPECT_TRUE(state["error"].is_null());

  // Discovered tokens start hidden; showing one puts it in `visible`.
  EXPECT_EQ(state["visible"].size(), 0u);
  registry.invoke("set_token_hidden", {{"chainId", kDevnet}, {"address", kTdt}, {"hidden", false}});
  // The indexer URL is left out this time: it is optional, and the tokens come from the list
  // stored by the first call.
  state =
      registry.invoke("load_token_balances",
                      {{"chainId", kDevnet}, {"rpcUrl", devnet->rpcUrl()}, {"address", kOwner}});
  EXPECT_EQ(state["visible"].size(), 1u);
  EXPECT_EQ(state["visible"][0]["impostor"], false);
  // The chain id may also arrive as a numeric string. The listing returns both tokens, including
  // the one still hidden.
  EXPECT_EQ(registry.invoke("list_tracked_tokens", {{"chainId", "84137"}}).size(), 2u);

  Json gallery = registry.invoke("load_collectibles", {{"chainId", kDevnet},
                                                       {"rpcUrl", devnet->rpcUrl()},
                                                       {"indexerUrl", devnet->indexerUrl()},
                                                       {"owner", kOwner}});
  EXPECT_EQ(gallery["collections"].size(), 2u);
  EXPECT_EQ(gallery["items"].size(), 3u);
  Json detail = registry.invoke("read_collectible_detail", {{"chainId", kDevnet},
                                                            {"rpcUrl", devnet->rpcUrl()},
                                                            {"collection", kTdi},
                                                            {"tokenId", "1"},
                                                            {"standard", "erc1155"}});
  EXPECT_TRUE(detail["metadata"].is_object());
  // Zero is refused as a chain id with an argument error, rather than being answered with an empty
  // list.
  EXPECT_THROW(registry.invoke("list_tracked_tokens", {{"chainId", 0}}), bridge::ArgumentError);
}

}  // namespace
}  // namespace taloxen::wallet
