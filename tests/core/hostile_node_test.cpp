// What a broken or hostile node (a local server on 127.0.0.1 stands in for
// one) can and cannot do to the wallet: garbled bytes, deep nesting and
// endless numbers in its answers, silence, and failures that must not read
// as answers; and that nothing signs or sends for a chain nobody registered.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/bridge/command_registry.h"
#include "core/chain/chain_format_commands.h"
#include "core/chain/explorer_links.h"
#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/chain/rpc_client.h"
#include "core/chain/smart_account.h"
#include "core/common/deadline.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/amounts.h"
#include "core/store/local_store.h"
#include "core/wallet/account_snapshot.h"
#include "core/wallet/snapshot_commands.h"
#include "core/wallet/tracked_assets.h"
#include "tests/core/local_http_server.h"
#include "tests/support/error_text.h"

namespace taloxen {
namespace {

using common::Json;
using protocol::ChainId;
using taloxen::testing::messageOf;
using test_support::LocalHttpServer;
namespace fs = std::filesystem;

// Besides being the account most tests ask about, this address without its 0x becomes the ownerOf
// answer in the collectible test, so the fake node reports each item as held by that same account.
constexpr const char* kOwner = "0x000000000000000000000000000000000000dEaD";
constexpr const char* kOther = "0x000000000000000000000000000000000000bEEF";
constexpr const char* kCollection = "0x7a10000000000000000000000000000000000003";

// Each test records into a store of its own, without a wallet or custom
// networks left by others.
void freshStores() {
  // The counter outlives the call, so two calls in one process get different files, even when one
  // test calls this at its start and its end. XDG_DATA_HOME must be set beforehand, because a path
  // cannot be built from the null that getenv returns otherwise.
  static int counter = 0;
  auto file = fs::path(std::getenv("XDG_DATA_HOME")) / "hostile-node" /
              (std::to_string(++counter) + ".sqlite3");
  fs::create_directories(file.parent_path());
  // The store is switched before the two resets, so that anything they read or write concerns the
  // new file and not the previous one.
  store::useLocalStoreFile(file);
  custody::resetTaloxenWallet();
  chain::resetChainRegistry();
}

// The argument goes in as raw JSON, unquoted and unchecked: a string result must bring its own
// quotes, so "\"0x1\"" gives "result":"0x1". This is also what lets a test send nesting that a
// JSON library might refuse to build.
std::string rpcBody(const std::string& resultJson) {
  return R"({"jsonrpc":"2.0","id":1,"result":)" + resultJson + "}";
}

// A node whose every answer comes from `answer(method, raw request body)`,
// counting the requests it was sent.
class HostileNode : public ::testing::Test {
 protected:
  using Answer = std::function<std::pair<int, std::string>(const std::string& method)>;
  // The handler keeps its own copy of `answer`, but anything that callable holds by reference must
  // outlive the requests. It runs on the server's side while the test thread waits in a client
  // call.
  void serve(Answer answer) {
    server.server().Post(
        "/rpc", [this, answer](const httplib::Request& req, httplib::Response& res) {
          // Counted before the body is looked at, so a request with an unreadable body counts as
          // well.
          ++requests;
          // With exceptions turned off, a body that is not JSON yields a discarded value. That is
          // not an object, so the method becomes an empty string and `answer` still decides the
          // reply.
          Json body = Json::parse(req.body, nullptr, false);
          std::string method = body.is_object() ? body.value("method", std::string()) : "";
          auto [status, text] = answer(method);
          res.status = status;
          res.set_content(text, "application/json");
        });
  }
  std::string url() const { return server.url("/rpc"); }
  // Pairs a registered chain id with the local address, so a call made with these options passes
  // the registration check and still reaches this fixture's server.
  chain::ChainOptions options() const { return {protocol::TALOXEN_DEVNET_CHAIN_ID, url()}; }

  LocalHttpServer server;
  // Atomic because the server's handler increments it while the test thread reads it.
  std::atomic<int> requests{0};
};

// ---- Garbled bytes -----------------------------------------------------------------

// A node that answers the chain id and then only bytes that are not UTF-8:
// the account snapshot ends in its error state with readable text, and the
// process goes on (its loader thread used to end it).
TEST_F(HostileNode, GarbledAnswersEndTheSnapshotInAnErrorStateWithValidText) {
  freshStores();
  // Read after the stores are reset, so it is the id that applies to the fresh registry; the fake
  // node then repeats it.
  ChainId chainId = chain::configuredTaloxenChainId();
  serve([chainId](const std::string& method) -> std::pair<int, std::string> {
    if (method == "eth_chainId")
      return {200, rpcBody("\"" + protocol::toQuantityHex(protocol::BigInt(chainId)) + "\"")};
    // The byte 0xff can never occur in UTF-8, so this is neither valid text nor valid JSON,
    // although the HTTP status reports success.
    return {200, "\xff\xfe"};
  });
  // The snapshot is opened without arguments and takes its account and addresses from the
  // environment, so these must be set first. They belong to the whole process, which is why they
  // are removed again at the end.
  setenv(chain::EXPO_PUBLIC_TALOXEN_ACCOUNT_ADDRESS, kOwner, 1);
  setenv(chain::EXPO_PUBLIC_TALOXEN_RPC_URL, url().c_str(), 1);
  setenv(chain::EXPO_PUBLIC_TALOXEN_INDEXER_URL, server.url("/indexer").c_str(), 1);

  std::string id = wallet::openAccountSnapshot();
  auto snapshot = wallet::accountSnapshot(id);
  // Loading happens on another thread; without this wait the state could be read before the error
  // has been recorded.
  snapshot->waitForLoad();
  wallet::AccountSnapshotState state = snapshot->state();
  EXPECT_EQ(state.status, "fallback");
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(state.error);
  EXPECT_NE(state.error->find("Invalid JSON in response"), std::string::npos) << *state.error;
  // The published form is checked separately from the state, since a raw 0xff copied from the
  // answer into the error text would make it invalid UTF-8.
  Json published = common::toPlain(snapshot->published());
  EXPECT_TRUE(common::isValidUtf8(published["error"].get<std::string>()));
  EXPECT_TRUE(wallet::closeAccountSnapshot(id));

  unsetenv(chain::EXPO_PUBLIC_TALOXEN_ACCOUNT_ADDRESS);
  unsetenv(chain::EXPO_PUBLIC_TALOXEN_RPC_URL);
  unsetenv(chain::EXPO_PUBLIC_TALOXEN_INDEXER_URL);
  freshStores();
}

// One ABI word is 32 bytes, written as 64 hex digits with the number at the right. For 32, the
// quantity "0x20" loses its prefix and 62 zeros go in front of "20".
std::string word(unsigned value) {
  std::string hex = protocol::toQuantityHex(protocol::BigInt(value)).substr(2);
  return std::string(64 - hex.size(), '0') + hex;
}

// Encodes a single string as an ABI return value: the offset of the string (32, just past the
// offset word itself), its length in bytes, then its bytes. The text may hold any bytes, because
// it is turned into hex without being read as characters.
std::string abiString(const std::string& text) {
  std::string data = protocol::bytesToHex(common::asBytes(text)).substr(2);
  // Unlike numbers, string data is padded on the right. The 9 bytes of "\xff\xfe/2.json" are 18
  // digits and get 46 zeros; the outer remainder makes the padding 0 instead of 64 when the data
  // already fills its last word.
  data.append((64 - data.size() % 64) % 64, '0');
  return "\"0x" + word(32) + word(static_cast<unsigned>(text.size())) + data + "\"";
}

// A collection with two items whose second token link is not UTF-8: both
// items load, the bad one without link and metadata, and both turn into
// bridge JSON.
TEST_F(HostileNode, ACollectibleWithALinkThatIsNotTextDoesNotHideTheOthers) {
  freshStores();
  // Registered directly instead of through serve(), because the answer depends on the call data
  // and not just on the method name. `requests` therefore stays at 0 in this test.
  server.server().Post("/rpc", [](const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body);
    std::string data = body["params"][0].value("data", std::string());
    // The selector is the first four bytes of the call data: "0x" plus 8 digits.
    std::string selector = data.substr(0, 10);
    // The last 8 digits are the low 32 bits of the final argument, which is enough for the small
    // indexes and token ids used here. For balanceOf they are the end of the owner's address,
    // which parses too but is not used.
    unsigned lastWord =
        static_cast<unsigned>(std::stoul(data.substr(data.size() - 8), nullptr, 16));
    // A selector not listed below gets empty return data, as from a contract without that
    // function.
    std::string result = "\"0x\"";
    // A balance of 2 makes the loader ask for indexes 0 and 1.
    if (selector == "0x70a08231") result = "\"0x" + word(2) + "\"";             // balanceOf
    if (selector == "0x2f745c59") result = "\"0x" + word(lastWord + 1) + "\"";  // ids 1 and 2
    if (selector == "0x6352211e") {                                             // ownerOf
      // An address is 20 bytes, so 24 zero digits fill the word in front of its 40 digits.
      result = "\"0x" + std::string(24, '0') + std::string(kOwner).substr(2) + "\"";
    }
    if (selector == "0xc87b56dd") {  // tokenURI
      // The first item's link is a data URI that carries its metadata within itself, so no further
      // server is needed for it. The second link is correctly encoded ABI whose content is not
      // text, so it is the text check that is tested and not the decoder.
      result = lastWord == 1 ? abiString("data:application/json;base64,eyJuYW1lIjoiR29vZCJ9")
                             : abiString("\xff\xfe/2.json");
    }
    res.set_content(rpcBody(result), "application/json");
  });
  wallet::TrackedCollection collection;
  collection.address = kCollection;
  collection.name = "Test";
  collection.chainId = protocol::TALOXEN_DEVNET_CHAIN_ID;

  auto items =
      wallet::loadOwnedItems(protocol::TALOXEN_DEVNET_CHAIN_ID, kOwner, {collection}, options());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].tokenId, "1");
  EXPECT_EQ(items[0].name, "Good");
  EXPECT_EQ(items[1].tokenId, "2");
  // The bad link is dropped rather than repaired. Without metadata, the name is made from the
  // collection's name and the token id, hence "Test #2".
  EXPECT_FALSE(items[1].tokenUri);
  EXPECT_EQ(items[1].name, "Test #2");
  for (const auto& item : items) {
    Json plain = common::toPlain(wallet::toJson(item));
    EXPECT_TRUE(common::isValidUtf8(common::jsonStringify(plain)));
  }
  freshStores();
}

// ---- Deep nesting and endless numbers ------------------------------------------------

TEST_F(HostileNode, DeepNestingAndOverlongNumbersAreRefusedWhereTheyArrive) {
  // The brackets are balanced, so this is well-formed JSON and depth is the only reason to refuse
  // it.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  std::string longHex = "\"0x" + std::string(100000, 'f') + "\"";
  // 65 digits, which is 2^256, the first value that no longer fits 256 bits. `largest` below is
  // one less, so the two mark both sides of the limit.
  std::string justTooLong = "\"0x1" + std::string(64, '0') + "\"";
  std::string largest = "\"0x" + std::string(64, 'f') + "\"";
  std::string answer;
  // Held by reference, so assigning `answer` changes what the node says next without registering
  // another handler. The reads block until they are done, so the assignments fall between
  // requests.
  serve([&answer](const std::string&) -> std::pair<int, std::string> {
    return {200, rpcBody(answer)};
  });
  chain::TaloxenClientOptions clientOptions;
  clientOptions.rpcUrl = url();
  chain::TaloxenClient client(clientOptions);

  const std::string tooDeep = "Invalid JSON in response: JSON is nested deeper than 256 levels.";
  // Taken from the exception itself, so the test checks which error arrives without repeating its
  // wording.
  const std::string tooLong = protocol::QuantityTooLongError().what();
  struct Case {
    std::string name;
    std::string answer;
    std::function<void()> read;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"balance, deep", deep, [&] { chain::readNativeBalance(kOwner, options()); }, tooDeep},
      {"client, deep", deep, [&] { client.getBlockNumber(); }, tooDeep},
      {"balance, long", longHex, [&] { chain::readNativeBalance(kOwner, options()); }, tooLong},
      {"client balance, long", longHex, [&] { client.getBalance(kOwner); }, tooLong},
      {"fees, long", longHex, [&] { chain::estimateTaloxenFeeOptions(options()); }, tooLong},
      {"one digit over", justTooLong, [&] { chain::readNativeBalance(kOwner, options()); },
       tooLong},
      {"status, long", R"({"blockNumber":)" + longHex + "}",
       [&] { chain::readTaloxenTransactionStatus("0x" + std::string(64, '1'), options()); },
       tooLong},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    EXPECT_EQ(messageOf(c.read), c.expected) << c.name;
  }
  answer = largest;
  EXPECT_EQ(chain::readNativeBalance(kOwner, options()), (protocol::BigInt(1) << 256) - 1);
  // A service's deep answer reads as no answer.
  answer = deep;
  EXPECT_TRUE(chain::relayerRequest(chain::RelayerOptions{protocol::TALOXEN_DEVNET_CHAIN_ID, url(),
                                                          server.url("/rpc")},
                                    "", Json::object())
                  .is_null());
}

// Callers hand numbers in as text too; the same bounds apply before any
// conversion, in every rule that reads quantities and amounts.
TEST(NumberText, QuantitiesAndAmountsLongerThan256BitsNeedAreRefused) {
  const std::string tooLong = protocol::QuantityTooLongError().what();
  // 2^256 is one more than the largest 256-bit value, yet it is accepted below as decimal text:
  // the decimal limit counts digits and lets 78 through. The same value in hex has 65 digits and
  // is refused.
  const std::string maxDecimal = (protocol::BigInt(1) << 256).str();  // 78 digits
  const std::string hex64 = "0x" + std::string(64, 'f');
  const std::string hex65 = "0x1" + std::string(64, '0');
  const std::string digits79(79, '9');
  const std::string huge(100000, '7');
  using protocol::QuantityInput;
  struct Case {
    std::string name;
    std::function<void()> parse;
    bool refused;
  };
  // For amounts with decimals, both parts are bounded: 78 whole digits with 18 decimals pass,
  // while "0." with 100000 decimals is refused although its whole part is tiny.
  std::vector<Case> cases = {
      {"quantity hex 64", [&] { protocol::quantityToBigInt(QuantityInput{hex64}); }, false},
      {"quantity hex 65", [&] { protocol::quantityToBigInt(QuantityInput{hex65}); }, true},
      {"quantity decimal 78", [&] { protocol::quantityToBigInt(QuantityInput{maxDecimal}); },
       false},
      {"quantity decimal 79", [&] { protocol::quantityToBigInt(QuantityInput{digits79}); }, true},
      {"argument", [&] { protocol::parseQuantityArgument(QuantityInput{huge}, "value"); }, true},
      {"service quantity", [&] { protocol::parseServiceQuantity(QuantityInput{huge}, "nonce"); },
       true},
      {"call quantity", [&] { chain::callQuantity(QuantityInput{huge}); }, true},
      {"units 78.18", [&] { protocol::parseUnits(maxDecimal + "." + std::string(18, '1'), 18); },
       false},
      {"units 79", [&] { protocol::parseUnits(digits79, 18); }, true},
      {"units huge", [&] { protocol::parseUnits(huge, 18); }, true},
      {"units long fraction", [&] { protocol::parseUnits("0." + huge, 18); }, true},
      {"native amount", [&] { protocol::parseNativeAmountToWei(huge); }, true},
      {"TLX amount", [&] { protocol::parseTlxToWei(huge); }, true},
      {"token amount", [&] { protocol::parseTokenAmount(huge, 6); }, true},
      {"wei argument",
       [&] {
         // Goes through the command registry to show that the refusal reaches a caller of the
         // command with its text unchanged.
         bridge::CommandRegistry registry;
         chain::registerChainFormatCommands(registry);
         registry.invoke("format_balance_wei", Json{{"wei", huge}});
       },
       true},
  };
  for (const auto& c : cases) {
    std::string message = messageOf(c.parse);
    if (c.refused) {
      EXPECT_EQ(message, tooLong) << c.name;
    } else {
      // messageOf gives this fixed text when nothing was thrown, so an accepted input that fails
      // for some other reason still shows up here.
      EXPECT_EQ(message, taloxen::testing::NO_ERROR_TEXT) << c.name;
    }
  }
}

// ---- Silence and failures --------------------------------------------------------------

// A node that cannot be asked is an error, never an answer: not a predicted
// revert, not a dropped transaction, not an empty balance.
TEST_F(HostileNode, FailuresToAskTheNodeAreErrorsNotAnswers) {
  serve([](const std::string&) -> std::pair<int, std::string> {
    return {502, "<html>bad gateway</html>"};
  });
  chain::TransferSimulationInput transfer{kOwner, kOther, protocol::BigInt(1), std::nullopt};
  const std::string hash = "0x" + std::string(64, '1');
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { chain::simulateTaloxenTransfer(transfer, options()); },
           [&] { chain::readTaloxenTransactionStatus(hash, options()); }}) {
    // rfind from position 0 tests for a prefix, since what follows it depends on the body that
    // failed to parse. The read runs again for the failure text.
    EXPECT_EQ(messageOf(read).rfind("Invalid JSON in response", 0), 0u) << messageOf(read);
  }
}

TEST_F(HostileNode, ANodeRefusalIsStillARevertAndAnUnknownHashIsDropped) {
  serve([](const std::string& method) -> std::pair<int, std::string> {
    // An error object in a well-formed reply is the node's own verdict on the transfer, so it
    // becomes a failed simulation and not an exception. The 502 page in the test above carries no
    // such verdict.
    if (method == "eth_estimateGas") {
      return {200, R"({"jsonrpc":"2.0","id":1,"error":{"code":3,"message":"execution reverted"}})"};
    }
    if (method == "eth_getBalance") return {200, rpcBody("\"0x10\"")};
    // Null is a real answer too: the node does not know the hash, which is what makes the state
    // "dropped" below.
    return {200, rpcBody("null")};
  });
  chain::TransferSimulationInput transfer{kOwner, kOther, protocol::BigInt(1), std::nullopt};
  chain::TransferSimulation simulation = chain::simulateTaloxenTransfer(transfer, options());
  EXPECT_FALSE(simulation.willSucceed);
  EXPECT_EQ(simulation.revertReason, "execution reverted");
  EXPECT_EQ(simulation.senderBalanceBeforeWei, protocol::BigInt(16));
  EXPECT_EQ(chain::readTaloxenTransactionStatus("0x" + std::string(64, '1'), options()).state,
            "dropped");
}

// A silent node: the requests of one operation share its deadline, and what
// runs out is a time-out error.
TEST_F(HostileNode, ASilentNodeRunsTheOperationsDeadlineOutAsAnError) {
  server.server().Post("/rpc", server.stallHandler());
  chain::TransferSimulationInput transfer{kOwner, kOther, protocol::BigInt(1), std::nullopt};
  const std::string hash = "0x" + std::string(64, '1');
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { chain::simulateTaloxenTransfer(transfer, options()); },
           [&] { chain::readTaloxenTransactionStatus(hash, options()); }}) {
    // Created inside the loop, so each operation gets 300 ms of its own; the deadline ends with
    // the iteration.
    common::OperationDeadline deadline(std::chrono::milliseconds(300));
    try {
      read();
      // Reached only if the read returns. Another exception type would leave the loop and fail the
      // test, so nothing but a transport error can pass.
      ADD_FAILURE() << "a silent node gave an answer";
    } catch (const chain::HttpTransportError& error) {
      EXPECT_EQ(error.kind(), chain::HttpTransportError::Kind::Timeout) << error.what();
    }
  }
  // Lets the stalled handlers return, so that none is still waiting when the fixture takes the
  // server down.
  server.releaseStalls();
}

TEST_F(HostileNode, EveryCommandCarriesOneDeadlineItsRequestsShare) {
  serve([](const std::string&) -> std::pair<int, std::string> {
    return {200, rpcBody("\"0x1\"")};
  });
  bridge::CommandRegistry registry;
  registry.add("probe_deadline", [](const Json&) {
    auto deadline = common::currentDeadline();
    // Null differs from the object expected below, so a missing deadline fails the comparison.
    if (!deadline) return Json(nullptr);
    // Options made inside the command carry the deadline to helper threads.
    chain::HttpOptions http;
    return Json{
        {"sameInOptions", http.deadline == deadline},
        {"withinCommandLimit", *deadline - common::Clock::now() <= bridge::COMMAND_DEADLINE}};
  });
  EXPECT_EQ(registry.invoke("probe_deadline", Json::object()),
            (Json{{"sameInOptions", true}, {"withinCommandLimit", true}}));
  EXPECT_FALSE(common::currentDeadline());  // closed with the command

  // After the deadline no request goes out; it fails as a time-out at once.
  {
    // Zero milliseconds means the deadline has already passed when the request is attempted, so
    // the error does not depend on how fast the server is.
    common::OperationDeadline spent(std::chrono::milliseconds(0));
    chain::TaloxenClientOptions clientOptions;
    clientOptions.rpcUrl = url();
    EXPECT_EQ(messageOf([&] { chain::TaloxenClient(clientOptions).getBlockNumber(); }),
              "Request timed out: the operation ran out of time before it");
    // A wait for mining has a deadline of its own within the operation.
    common::OperationDeadline wait(std::chrono::seconds(5), common::OperationDeadline::Mode::Fresh);
    EXPECT_EQ(chain::TaloxenClient(clientOptions).getBlockNumber(), protocol::BigInt(1));
  }
  // The one request is the block number read under the fresh deadline; the attempt under the spent
  // one never reached the node.
  EXPECT_EQ(requests.load(), 1);
}

// ---- Unregistered chains ------------------------------------------------------------------

TEST_F(HostileNode, NothingSignsOrSendsForAChainThatIsNotRegistered) {
  freshStores();
  // The node answers each request with a valid value, so a refusal below must come from the wallet
  // and cannot be a side effect of a failing server.
  serve([](const std::string&) -> std::pair<int, std::string> {
    return {200, rpcBody("\"0x1\"")};
  });
  constexpr ChainId kUnregistered = 12345;
  const std::string refused = "Chain ID 12345 is not a registered network.";
  chain::SmartAccountEndpoints endpoints{kUnregistered, url(), url(), url()};
  chain::ServiceConfig service;
  service.chainId = kUnregistered;
  service.rpcUrl = url();
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  // Several cases pass empty, otherwise unusable inputs. That they still end in the registration
  // error shows that the chain id is checked before those inputs are.
  std::vector<Case> cases = {
      {"chain client",
       [&] {
         chain::createChainClient({kUnregistered, url()});
       }},
      {"service client", [&] { chain::createServiceClient(service); }},
      {"backend",
       [&] {
         chain::createTaloxenWalletBackend({kUnregistered, url(), {}, {}, {}});
       }},
      {"rotation",
       [&] { chain::sendTaloxenDevPQKeyRotation(chain::PQKeyRotationInput{}, endpoints); }},
      {"direct call",
       [&] { chain::sendTaloxenPQDirectCall(chain::PQDirectCallInput{}, endpoints); }},
      {"raw submission",
       [&] {
         chain::submitTaloxenDevPQRawTransaction("0x00",
                                                 chain::RelayerOptions{kUnregistered, url(), {}});
       }},
      {"relayer default",
       [&] {
         // No relayer address is given here, so this covers the path where one would have to be
         // chosen for the chain; an unknown id must not end up at another network's relayer.
         chain::relayerRequest(chain::RelayerOptions{kUnregistered, url(), {}}, "/pq-dev/send-raw",
                               Json::object());
       }},
  };
  for (const auto& c : cases) EXPECT_EQ(messageOf(c.run), refused) << c.name;
  // The error text alone would not show that the check came first; a count of 0 shows that nothing
  // was sent before the refusal.
  EXPECT_EQ(requests.load(), 0);

  // Registered ids, custom ones included, and no id at all still resolve.
  chain::CustomNetworkInput custom;
  custom.chainId = kUnregistered;
  custom.name = "Local Test";
  custom.rpcUrl = url();
  // The same id and address that were refused above now succeed, so registration alone makes the
  // difference.
  chain::registerChain(custom);
  EXPECT_EQ(chain::createChainClient({kUnregistered, url()}).network().chainId, kUnregistered);
  EXPECT_EQ(chain::requireRegisteredChainId(std::nullopt), protocol::TALOXEN_DEVNET_CHAIN_ID);
  // Removed before the next checks, because the fallback they look for applies to an id the
  // registry does not know.
  chain::unregisterChain(kUnregistered);
  // What is only shown keeps its fallback.
  EXPECT_EQ(chain::supportedChainId(kUnregistered), protocol::TALOXEN_DEVNET_CHAIN_ID);
  EXPECT_FALSE(chain::explorerTxUrl("0x01", kUnregistered).empty());
  freshStores();
}

}  // namespace
}  // namespace taloxen
