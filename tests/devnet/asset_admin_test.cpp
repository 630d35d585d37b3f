// The devnet's admin methods for scam-shaped assets: tokens and collections
// with chosen texts and links, and transferFrom in anyone's name, seen through
// the node and the indexer as a wallet would see them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/protocol/abi.h"
#include "devnet/devnet.h"
#include "tests/devnet/devnet_support.h"

namespace taloxen::devnet {
namespace {

using namespace testing;

// Each test creates its own in-process devnet, so balances, addresses and history start anew. The
// admin calls create or move an asset, and the result is then read back from two sides: the
// contract through eth_call, and the indexer's lists for the holder. Contract addresses are known
// only from the deploy answers, which are lower-cased before they are compared as text. Refused
// calls arrive as RpcError exceptions.
const std::string kVictim = "0x00000000000000000000000000000000000a11ce";
const std::string kAttacker = "0x00000000000000000000000000000000000ba5ed";
const std::string kPayee = "0x000000000000000000000000000000000000beef";

// Owns one devnet and offers the three ways in that the tests use: RPC methods, contract reads and
// indexer paths. Nothing is shared between instances.
class AssetChain {
 public:
  AssetChain() {
    Config c;
    c.blockTimeMs = 0;
    // Swallows the devnet's log lines, so they do not mix with the test output.
    c.log = [](const std::string&) {};
    c.explorerBase = "http://127.0.0.1:1";
    net = std::make_unique<Devnet>(c);
  }
  Json rpc(const std::string& method, Json params) { return net->callMethod(method, params); }

  // The signature drives both directions: its parameters encode `args`, and its return types
  // decode the answer. It must therefore state what the function returns, and a single result is
  // element 0. The read runs against the latest block and leaves the chain unchanged.
  std::vector<AbiValue> call(const std::string& to, const std::string& signature,
                             std::vector<AbiValue> args = {}) {
    auto fn = protocol::parseAbiFunction(signature);
    Bytes data = fn.encodeCall(args);
    Json out = rpc("eth_call", Json::array({{{"to", to}, {"data", hex(data)}}, "latest"}));
    Bytes raw;
    common::decodeHex(out.get<std::string>(), raw);
    return fn.decodeResult(raw);
  }

  // Asks the indexer by direct call, without a socket. A fatal assertion cannot be used in a
  // function that returns a value, so a bad status is only recorded and the body is parsed all the
  // same.
  Json indexer(const std::string& path) {
    HttpAnswer a = net->indexerService(path);
    EXPECT_EQ(a.status, 200) << a.body;
    return Json::parse(a.body);
  }

  std::unique_ptr<Devnet> net;
};

TEST(DevnetAssetAdmin, Erc20WithChosenTextsIsAirdroppedAndIndexed) {
  AssetChain c;
  // A symbol with a zero-width space and a Cyrillic look-alike name: the
  // devnet stores exactly what it was given.
  const std::string symbol = "TLX\u200b";
  const std::string name = "\u0422aloxen";
  // The supply counts the token's smallest units: 0x3e8 is 1000 and is not scaled by the 6
  // decimals, so the balance read below is exactly 1000.
  std::string token = c.rpc("devnet_deployErc20", Json::array({{{"name", name},
                                                                {"symbol", symbol},
                                                                {"decimals", 6},
                                                                {"holder", kVictim},
                                                                {"supply", "0x3e8"}}}));
  // The contract and the indexer may write the address in different case, so it is brought to one
  // form before it serves as the reference.
  token = lower(token);
  EXPECT_EQ(c.call(token, "function name() view returns (string)")[0].text(), name);
  EXPECT_EQ(c.call(token, "function symbol() view returns (string)")[0].text(), symbol);
  EXPECT_EQ(c.call(token, "function decimals() view returns (uint8)")[0].integer, BigInt(6));
  EXPECT_EQ(c.call(token, "function balanceOf(address) view returns (uint256)",
                   {AbiValue::address(kVictim)})[0]
                .integer,
            BigInt(1000));
  // The holder never sent anything, yet the token has to appear among its assets, as an airdrop
  // does.
  Json assets = c.indexer("/address/" + kVictim + "/assets");
  ASSERT_EQ(assets["erc20"].size(), 1u) << assets.dump();
  EXPECT_EQ(lower(assets["erc20"][0]["contract"]), token);
  EXPECT_EQ(assets["erc20"][0]["symbol"], symbol);
  // The mint is a transaction touching the holder, with its Transfer event.
  Json history = c.indexer("/address/" + kVictim);
  // Fatal, because the lines below index the first event.
  ASSERT_FALSE(history["events"].empty()) << history.dump();
  EXPECT_EQ(history["events"][0]["type"], "Transfer");
  EXPECT_EQ(lower(history["events"][0]["contract"]), token);

  // A second token never lands on the first one's address.
  std::string other = c.rpc("devnet_deployErc20", Json::array({{{"name", "B"}, {"symbol", "B"}}}));
  // This deployment leaves out decimals, holder and supply, which shows they are optional. Equal
  // addresses would let the second token replace the first.
  EXPECT_NE(lower(other), token);
}

TEST(DevnetAssetAdmin, CollectionsAnswerTheirChosenLinks) {
  AssetChain c;
  // The {id} part is ordinary text to the devnet. Asking for token 9 returns the link with {id}
  // still in it, so filling it in is left to the reader of the link.
  const std::string link721 = "https://collectibles.invalid/meta/{id}.json";
  std::string nft =
      lower(c.rpc("devnet_deployCollection", Json::array({{{"standard", "erc721"},
                                                           {"name", "Taloxen Devnet Collectible"},
                                                           {"symbol", "TDC"},
                                                           {"uri", link721},
                                                           {"holder", kVictim},
                                                           {"ids", Json::array({"0x7", "0x9"})}}}))
                .get<std::string>());
  EXPECT_EQ(c.call(nft, "function tokenURI(uint256) view returns (string)",
                   {AbiValue::integerValue(BigInt(9))})[0]
                .text(),
            link721);
  // Each id given at deployment is minted to the holder. Token 7 is checked here and token 9
  // through its link above, so both are known to the contract.
  EXPECT_EQ(lower(c.call(nft, "function ownerOf(uint256) view returns (address)",
                         {AbiValue::integerValue(BigInt(7))})[0]
                      .addressHex()),
            kVictim);

  const std::string link1155 = "ipfs://bafy-scam/{id}.json";
  std::string items = lower(c.rpc("devnet_deployCollection", Json::array({{{"standard", "erc1155"},
                                                                           {"name", "Items"},
                                                                           {"uri", link1155},
                                                                           {"holder", kVictim}}}))
                                .get<std::string>());
  // No ids were given for this collection, and uri still answers for id 1 with the one shared
  // link.
  EXPECT_EQ(c.call(items, "function uri(uint256) view returns (string)",
                   {AbiValue::integerValue(BigInt(1))})[0]
                .text(),
            link1155);
  Json assets = c.indexer("/address/" + kVictim + "/assets");
  ASSERT_EQ(assets["erc721"].size(), 1u) << assets.dump();
  // Ids go in as hexadecimal text and come out of the indexer as decimal text, so "0x7" and "0x9"
  // are compared as "7" and "9".
  EXPECT_EQ(assets["erc721"][0]["tokenIds"], Json::array({"7", "9"}));
  EXPECT_EQ(assets["erc1155"].size(), 1u) << assets.dump();
}

TEST(DevnetAssetAdmin, ZeroValueTransferFromInTheVictimsNameNeedsNoAllowance) {
  AssetChain c;
  // No supply is named, so the holder receives the default one. The transfer below therefore moves
  // zero by request and not because the balance is empty.
  std::string token =
      lower(c.rpc("devnet_deployErc20",
                  Json::array({{{"name", "Real"}, {"symbol", "REAL"}, {"holder", kVictim}}}))
                .get<std::string>());
  // The amount is left out and defaults to zero. A token contract checks the allowance against the
  // amount, and an allowance of zero covers a transfer of zero.
  std::string hash =
      c.rpc("devnet_transferFrom",
            Json::array(
                {{{"token", token}, {"caller", kAttacker}, {"from", kVictim}, {"to", kAttacker}}}));
  Json receipt = c.rpc("eth_getTransactionReceipt", Json::array({hash}));
  EXPECT_EQ(receipt["status"], "0x1");
  // The sender of the transaction is the caller, while the `from` of the transfer is the holder.
  // The history must keep the two apart.
  EXPECT_EQ(lower(receipt["from"]), kAttacker);

  // The victim's history lists the attacker's transaction and its event.
  Json history = c.indexer("/address/" + kVictim);
  bool listed = false;
  for (const auto& tx : history["transactions"]) {
    // The holder's history also contains the mint, so the entry is looked up by hash and not by
    // position.
    if (tx["hash"] == hash) {
      listed = true;
      EXPECT_EQ(lower(tx["from"]), kAttacker);
      EXPECT_EQ(lower(tx["to"]), token);
    }
  }
  EXPECT_TRUE(listed) << history.dump();
  bool event = false;
  for (const auto& ev : history["events"]) {
    if (ev["transactionHash"] != hash) continue;
    event = true;
    // An indexed address fills a 32-byte topic: 24 zero digits and the 40 digits of the address
    // make 64. Topic 0 holds the event signature, so sender and recipient are topics 1 and 2.
    EXPECT_EQ(ev["topics"][1], "0x" + std::string(24, '0') + kVictim.substr(2));
    EXPECT_EQ(ev["topics"][2], "0x" + std::string(24, '0') + kAttacker.substr(2));
    // The amount is not indexed and sits in the data as one 32-byte word, here 64 zero digits.
    EXPECT_EQ(ev["data"], "0x" + std::string(64, '0'));
  }
  EXPECT_TRUE(event) << history.dump();
}

// Each row breaks one rule and expects the words that name it. After all of them the holder's
// balance must still be the default supply of 10 to the 21st units, so no refusal left a partial
// transfer behind.
TEST(DevnetAssetAdmin, RefusesWhatTheTokenOrTheRequestDoesNotAllow) {
  AssetChain c;
  std::string token =
      c.rpc("devnet_deployErc20",
            Json::array({{{"name", "Real"}, {"symbol", "REAL"}, {"holder", kVictim}}}));
  struct Row {
    const char* name;
    std::string method;
    Json spec;
    // Searched for within the error message, so the text around it may change without breaking the
    // row.
    const char* expected;
  } rows[] = {
      {"a non-zero amount without allowance", "devnet_transferFrom",
       Json{{"token", token},
            {"caller", kAttacker},
            {"from", kVictim},
            {"to", kPayee},
            {"amount", "0x1"}},
       "ERC20: insufficient allowance"},
      {"transferFrom on a plain address", "devnet_transferFrom",
       Json{{"token", kPayee}, {"caller", kAttacker}, {"from", kVictim}, {"to", kPayee}},
       "not an ERC-20 or ERC-721 contract"},
      {"decimals above 255", "devnet_deployErc20",
       Json{{"name", "X"}, {"symbol", "X"}, {"decimals", 256}}, "at most 255"},
      {"no symbol", "devnet_deployErc20", Json{{"name", "X"}}, "symbol is required"},
      {"a text over 4096 bytes", "devnet_deployErc20",
       Json{{"name", std::string(4097, 'a')}, {"symbol", "X"}}, "longer than 4096 bytes"},
      {"an unknown standard", "devnet_deployCollection",
       Json{{"standard", "erc20"}, {"name", "X"}, {"uri", "x"}}, "erc721 or erc1155"},
      {"a collection without a link", "devnet_deployCollection",
       Json{{"standard", "erc721"}, {"name", "X"}}, "uri is required"},
  };
  // The devnet is shared by all rows, so a refusal has to leave it usable for the next one.
  for (const auto& row : rows) {
    try {
      c.rpc(row.method, Json::array({row.spec}));
      ADD_FAILURE() << row.name << ": accepted";
    } catch (const RpcError& e) {
      // Checking the words as well as the exception keeps a row from passing on an unrelated
      // error, such as the amount 0x1 failing for anything but the missing allowance.
      EXPECT_NE(std::string(e.what()).find(row.expected), std::string::npos)
          << row.name << ": " << e.what();
    }
  }
  // The refused transferFrom changed nothing.
  EXPECT_EQ(c.call(lower(token), "function balanceOf(address) view returns (uint256)",
                   {AbiValue::address(kVictim)})[0]
                .integer,
            BigInt("1000000000000000000000"));
}

}  // namespace
}  // namespace taloxen::devnet
