// End to end over HTTP: the taloxen-devnet program on free loopback ports,
// transactions signed by the core, submitted through the relayer and the node,
// mined, and read back from the receipt, the indexer and the explorer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "core/common/json.h"
#include "tests/devnet/devnet_support.h"
#include "tests/support/devnet_process.h"

namespace taloxen::devnet {
namespace {

using namespace testing;
using common::Json;

// The shared devnet process (started by its own PID, stopped with SIGTERM),
// mining on demand, with raw HTTP helpers for the services under test.
class DevnetProcess : public taloxen::testing::DevnetProcess {
 public:
  explicit DevnetProcess(std::vector<std::string> extraArgs = {})
      : taloxen::testing::DevnetProcess(withBlockTime(std::move(extraArgs))) {
    std::cout << "taloxen-devnet ready after " << startMs << " ms" << std::endl;
  }

  int port(const char* service) const { return ready["ports"][service].get<int>(); }

  Json rpc(const std::string& method, Json params, const char* service = "gateway") {
    httplib::Client client("127.0.0.1", port(service));
    Json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    auto res = client.Post(std::string(service) == "gateway" ? "/rpc" : "/", body.dump(),
                           "application/json");
    if (!res) throw std::runtime_error("no answer from " + std::string(service));
    return Json::parse(res->body);
  }

  Json result(const std::string& method, Json params, const char* service = "gateway") {
    Json answer = rpc(method, std::move(params), service);
    if (answer.contains("error")) throw std::runtime_error(answer["error"].dump());
    return answer["result"];
  }

  std::pair<int, Json> post(const char* service, const std::string& path, const Json& body) {
    httplib::Client client("127.0.0.1", port(service));
    auto res = client.Post(path, body.dump(), "application/json");
    if (!res) throw std::runtime_error("no answer from " + std::string(service));
    return {res->status, Json::parse(res->body, nullptr, false)};
  }

  std::pair<int, std::string> get(const char* service, const std::string& path) {
    httplib::Client client("127.0.0.1", port(service));
    auto res = client.Get(path);
    if (!res) throw std::runtime_error("no answer from " + std::string(service));
    return {res->status, res->body};
  }

  long long startMs = elapsedSinceStartMs();

 private:
  static std::vector<std::string> withBlockTime(std::vector<std::string> extraArgs) {
    extraArgs.insert(extraArgs.begin(), {"--block-time", "0"});
    startedAt() = std::chrono::steady_clock::now();
    return extraArgs;
  }
  static std::chrono::steady_clock::time_point& startedAt() {
    static std::chrono::steady_clock::time_point at;
    return at;
  }
  static long long elapsedSinceStartMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 startedAt())
        .count();
  }
};

const char* kExecuteMessage =
    "function executeMessage(uint256 expectedNonce,address target,uint256 value,bytes data) view "
    "returns (bytes)";
const char* kExecutePQ =
    "function executePQ(address target,uint256 value,bytes data,uint256 expectedNonce,bytes "
    "signature) returns (bytes)";
const std::string kToken = "0x7a10000000000000000000000000000000000001";
const std::string kDead = "0x000000000000000000000000000000000000dEaD";

TEST(DevnetEndToEnd, SignSubmitMineAndIndex) {
  DevnetProcess devnet;
  EXPECT_EQ(devnet.ready["chainId"], 84137);
  for (const char* s : {"gateway", "node", "faucet", "explorer", "indexer", "walletApi"}) {
    EXPECT_GT(devnet.port(s), 0) << s;
  }
  EXPECT_EQ(devnet.result("eth_chainId", Json::array()), "0x148a9");
  EXPECT_EQ(devnet.result("eth_chainId", Json::array(), "node"), "0x148a9");
  EXPECT_EQ(devnet.rpc("eth_nothing", Json::array())["error"]["code"], -32601);

  // Fund and deploy through the faucet.
  auto key = mldsaKey(7);
  std::string account = protocol::deriveTaloxenPQAccountAddress(key.publicKey);
  auto [status, grant] =
      devnet.post("faucet", "/faucet/request",
                  {{"address", account}, {"publicKey", key.publicKey}, {"deployAccount", true}});
  ASSERT_EQ(status, 200) << grant.dump();
  EXPECT_EQ(grant["deployed"], true);
  EXPECT_EQ(grant["amountWei"], "10000000000000000000");
  ASSERT_TRUE(grant["deploymentTransactionHash"].is_string());
  EXPECT_NE(devnet.result("eth_getCode", Json::array({account, "latest"})), "0x");

  // Authorised native transfer through the relayer.
  auto authorise = [&](const std::string& target, const BigInt& value, const std::string& data) {
    auto nonceHex = devnet.result(
        "eth_call",
        Json::array(
            {{{"to", account}, {"data", callData("function nonce() view returns (uint256)", {})}},
             "latest"}));
    BigInt n(nonceHex.get<std::string>());
    auto msgHex = devnet.result(
        "eth_call",
        Json::array({{{"to", account},
                      {"data", callData(kExecuteMessage,
                                        {AbiValue::integerValue(n), AbiValue::address(target),
                                         AbiValue::integerValue(value), bytesArg(data)})}},
                     "latest"}));
    auto message = protocol::parseAbiFunction(kExecuteMessage).decodeResult(unhex(msgHex));
    auto sig = protocol::signTaloxenPQAccountAuthorization(
        protocol::BytesOrHex(common::ByteView(message[0].bytes)), key.privateKey);
    return callData(kExecutePQ, {AbiValue::address(target), AbiValue::integerValue(value),
                                 bytesArg(data), AbiValue::integerValue(n), bytesArg(sig)});
  };
  auto outer = [&](const std::string& data) {
    TxFields f;
    f.nonce =
        std::stoull(devnet.result("eth_getTransactionCount", Json::array({account, "pending"}))
                        .get<std::string>(),
                    nullptr, 16);
    f.to = account;
    f.data = data;
    return signMldsaTx(f, key);
  };
  auto [sendStatus, sent] =
      devnet.post("faucet", "/pq-dev/send-raw",
                  {{"rawTransaction", outer(authorise(kDead, BigInt(12345), "0x"))}});
  ASSERT_EQ(sendStatus, 200) << sent.dump();
  EXPECT_EQ(sent["status"], "success");
  EXPECT_EQ(sent["signerMode"], "PQ Native");
  EXPECT_EQ(sent["rawTransactionType"], "TaloxenPQTxV1");
  EXPECT_EQ(devnet.result("eth_getBalance", Json::array({kDead, "latest"})), "0x3039");

  // An ERC-20 transfer through the node, mined on demand.
  std::string transfer = callData("function transfer(address to, uint256 amount) returns (bool)",
                                  {AbiValue::address(kDead), AbiValue::integerValue(5)});
  std::string tokenRaw = outer(authorise(kToken, 0, transfer));
  auto hash = devnet.result("taloxen_sendRawPQTransaction", Json::array({tokenRaw}), "node");
  EXPECT_TRUE(devnet.result("eth_getTransactionReceipt", Json::array({hash})).is_null());
  devnet.result("devnet_mine", Json::array());
  // The exact admitted bytes; none for a system transaction or an unknown hash.
  EXPECT_EQ(devnet.result("eth_getRawTransactionByHash", Json::array({hash})), tokenRaw);
  EXPECT_TRUE(devnet.result("eth_getRawTransactionByHash", Json::array({grant["hash"]})).is_null());
  EXPECT_TRUE(
      devnet.result("eth_getRawTransactionByHash", Json::array({"0x" + std::string(64, 'c')}))
          .is_null());
  auto receipt = devnet.result("eth_getTransactionReceipt", Json::array({hash}));
  ASSERT_TRUE(receipt.is_object());
  EXPECT_EQ(receipt["status"], "0x1");
  ASSERT_EQ(receipt["logs"].size(), 1u);
  EXPECT_EQ(receipt["logs"][0]["topics"][0],
            "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef");

  // A forged transaction is refused over HTTP with a JSON-RPC error and by the
  // relayer with {ok: false}.
  std::string forged = outer(authorise(kDead, 1, "0x"));
  forged[forged.size() - 1] = forged.back() == '0' ? '1' : '0';
  auto refused = devnet.rpc("taloxen_sendRawPQTransaction", Json::array({forged}));
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("invalid ML-DSA-65 signature"),
            std::string::npos);
  auto [refusedStatus, refusedBody] =
      devnet.post("faucet", "/pq-dev/send-raw", {{"rawTransaction", forged}});
  EXPECT_GE(refusedStatus, 400);
  EXPECT_EQ(refusedBody["ok"], false);

  // The indexer sees the faucet grant, the deployment and both transfers.
  auto [idxStatus, idxBody] = devnet.get("indexer", "/address/" + account);
  ASSERT_EQ(idxStatus, 200);
  Json history = Json::parse(idxBody);
  std::set<std::string> hashes;
  std::set<std::string> tags;
  for (const auto& t : history["transactions"]) {
    hashes.insert(t["hash"].get<std::string>());
    for (const auto& tag : t["tags"]) tags.insert(tag.get<std::string>());
  }
  EXPECT_TRUE(hashes.count(hash.get<std::string>()));
  EXPECT_TRUE(hashes.count(sent["transactionHash"].get<std::string>()));
  EXPECT_TRUE(tags.count("faucet"));
  EXPECT_TRUE(tags.count("deploy"));
  EXPECT_TRUE(tags.count("token-transfer"));
  EXPECT_TRUE(history["indexedAt"].is_string());
  EXPECT_FALSE(history["events"].empty());

  auto [assetStatus, assetBody] = devnet.get("indexer", "/address/" + account + "/assets");
  ASSERT_EQ(assetStatus, 200);
  Json assets = Json::parse(assetBody);
  ASSERT_FALSE(assets["erc20"].empty());
  EXPECT_FALSE(assets["erc721"].empty());
  EXPECT_FALSE(assets["erc721"][0]["tokenIds"].empty());
  EXPECT_FALSE(assets["erc1155"].empty());

  auto [proofStatus, proofBody] = devnet.get("indexer", "/proofs/faucet/" + account);
  EXPECT_EQ(proofStatus, 200) << proofBody;
  auto [pageStatus, page] = devnet.get("explorer", "/tx/" + hash.get<std::string>());
  EXPECT_EQ(pageStatus, 200);
  EXPECT_NE(page.find(hash.get<std::string>()), std::string::npos);
  auto [priceStatus, prices] = devnet.get("walletApi", "/v1/prices");
  EXPECT_EQ(priceStatus, 200);
  EXPECT_TRUE(Json::parse(prices)["prices"]["TLX"]["usd"].is_number());

  // Injected faults: the faucet fails for a while with {ok: false}.
  devnet.result("devnet_failService", Json::array({"faucet", 60000}));
  auto [faultStatus, faultBody] = devnet.post("faucet", "/faucet/request", {{"address", kDead}});
  EXPECT_EQ(faultStatus, 503);
  EXPECT_EQ(faultBody["ok"], false);
}

TEST(DevnetEndToEnd, StateFileSurvivesARestart) {
  auto dir =
      std::filesystem::temp_directory_path() / ("taloxen-devnet-state-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string state = (dir / "chain.json").string();
  std::string address = "0x00000000000000000000000000000000000a11ce";
  {
    DevnetProcess devnet({"--state", state});
    devnet.result("devnet_fund", Json::array({address, "0x2a"}));
    devnet.result("devnet_mine", Json::array());
  }
  {
    DevnetProcess devnet({"--state", state});
    EXPECT_EQ(devnet.result("eth_getBalance", Json::array({address, "latest"})), "0x2a");
    EXPECT_EQ(devnet.result("eth_blockNumber", Json::array()), "0x1");
  }
  std::filesystem::remove_all(dir);
}

// A signal right after the ready line must still stop every server: a stop
// that came before a server's accept loop ran used to leave that loop running
// and the program waiting on it for ever.
TEST(DevnetEndToEnd, StopsWhenSignalledRightAfterItsReadyLine) {
  // The race shows when the server threads start late, as on a busy machine:
  // keep every core busy meanwhile.
  std::atomic<bool> busy{true};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
    load.emplace_back([&busy] {
      while (busy.load(std::memory_order_relaxed)) {
      }
    });
  }
  struct StopLoad {
    std::atomic<bool>& busy;
    std::vector<std::thread>& load;
    ~StopLoad() {
      busy = false;
      for (auto& thread : load) thread.join();
    }
  } stopLoad{busy, load};
  for (int round = 0; round < 30; ++round) {
    DevnetProcess devnet;
    ASSERT_TRUE(devnet.stopWithin(std::chrono::seconds(10)))
        << "round " << round << ": still running 10 s after SIGTERM\n"
        << devnet.logTail();
  }
}

TEST(DevnetEndToEnd, ActsAsAnotherChain) {
  DevnetProcess devnet({"--chain-id", "84139"});
  EXPECT_EQ(devnet.ready["chainId"], 84139);
  EXPECT_EQ(devnet.result("net_version", Json::array()), "84139");
}

}  // namespace
}  // namespace taloxen::devnet
