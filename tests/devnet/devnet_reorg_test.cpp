// Reorganisations and a forgetful mempool on a devnet in this process:
// receipts, balances, nonces, logs, the indexer and the explorer follow the
// new chain; dropped transactions are gone; re-sent bytes are checked again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devnet/devnet.h"
#include "tests/devnet/devnet_support.h"

namespace taloxen::devnet {
namespace {

using namespace testing;

// Recipient of the plain value transfers; it starts at zero, so its balance is exactly the sum of
// the values that were mined.
const std::string kDead = "0x000000000000000000000000000000000000dead";
const std::string kTdt = "0x7a10000000000000000000000000000000000001";
// 100 * 10^18 base units as a hex quantity, the form `devnet_fund` takes.
const char* kFundAmount = "0x56bc75e2d63100000";  // 100 TLX

// One devnet per test, driven through the same JSON-RPC methods a client would call. The
// constructor wires the log capture, the small readers turn answers into comparable values, and
// `fundedAccount` followed by `valueTx` and `submit` gives a pending transaction that
// `mineBlock()` then puts in a block.
class ReorgChain {
 public:
  ReorgChain() {
    Config c;
    // The tests choose every block boundary by calling `mineBlock()`, and depend on submitted
    // transactions staying pending until then.
    c.blockTimeMs = 0;
    // The callback holds its own `shared_ptr` to the lines, so the vector lives as long as the
    // devnet may still log, whatever the order of destruction.
    c.log = [lines = logLines](const std::string& line) { lines->push_back(line); };
    c.explorerBase = "http://127.0.0.1:1";
    net = std::make_unique<Devnet>(c);
  }

  // A refused call surfaces as a thrown `RpcError`, which the refusal tests catch for its code and
  // text.
  Json rpc(const std::string& method, Json params) { return net->callMethod(method, params); }

  // Returns the transaction hash once the bytes are admitted to the mempool; nothing is executed
  // until a block is mined.
  std::string submit(const std::string& raw) {
    return rpc("taloxen_sendRawPQTransaction", Json::array({raw})).get<std::string>();
  }

  // The result is JSON null while no block on the current chain holds the transaction, which is
  // how the tests tell a dropped transaction from a mined one.
  Json receipt(const std::string& hash) {
    return rpc("eth_getTransactionReceipt", Json::array({hash}));
  }

  BigInt balance(const std::string& address) {
    return BigInt(rpc("eth_getBalance", Json::array({address, "latest"})).get<std::string>());
  }

  // The count comes back as a hex string; base 16 lets `stoull` accept the "0x" prefix. "latest"
  // counts mined transactions, while "pending" also takes the mempool into account.
  std::uint64_t nonce(const std::string& address, const char* tag = "latest") {
    return std::stoull(
        rpc("eth_getTransactionCount", Json::array({address, tag})).get<std::string>(), nullptr,
        16);
  }

  // Reads the balance by calling the contract itself, so it reflects contract storage and not the
  // indexer's view. The returned word is parsed as one number.
  BigInt tokenBalance(const std::string& token, const std::string& holder) {
    auto out =
        rpc("eth_call", Json::array({{{"to", token},
                                      {"data", callData("function balanceOf(address) view returns "
                                                        "(uint256)",
                                                        {AbiValue::address(holder)})}},
                                     "latest"}));
    return BigInt(out.get<std::string>());
  }

  // The body stays raw text so that tests can search it for a hash without relying on its layout.
  std::string indexed(const std::string& address) {
    return net->indexerService("/address/" + address).body;
  }

  // Matches a fragment anywhere in a line, over everything logged since the devnet was built.
  bool logged(const std::string& text) const {
    for (const auto& line : *logLines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // An undeployed ML-DSA-65 account with 100 TLX: it sends directly at
  // policy version 0.
  std::string fundedAccount(const protocol::MLDSA65KeyPair& key) {
    std::string account = lower(protocol::deriveTaloxenPQAccountAddress(key.publicKey));
    // Funding uses no nonce of the account, so its first transaction is signed with nonce 0.
    rpc("devnet_fund", Json::array({account, kFundAmount}));
    return account;
  }

  // Only signs; the caller must submit the result and choose the nonce, counting up from 0 for
  // each account. Gas, fees and chain id are the `TxFields` defaults.
  std::string valueTx(const std::string& account, const protocol::MLDSA65KeyPair& key,
                      std::uint64_t txNonce, std::uint64_t value) {
    TxFields f;
    f.nonce = txNonce;
    f.account = account;
    f.to = kDead;
    f.value = value;
    return signMldsaTx(f, key);
  }

  // Declared before `net`, so it is already set when the constructor body copies it into the log
  // callback.
  std::shared_ptr<std::vector<std::string>> logLines = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<Devnet> net;
};

// Each search restarts one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa". The count is returned as text, hence the comparisons with "1".
std::string occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return std::to_string(count);
}

// Two blocks with one transaction each are replaced without dropping anything: block numbers,
// contents and state must stay, while the block hashes must change.
TEST(DevnetReorg, ReplacedBlocksHoldTheSameTransactionsWithNewHashes) {
  ReorgChain c;
  const auto key = mldsaKey(11);
  std::string account = c.fundedAccount(key);
  std::string first = c.submit(c.valueTx(account, key, 0, 5));
  c.net->mineBlock();
  std::string second = c.submit(c.valueTx(account, key, 1, 7));
  c.net->mineBlock();
  Json before = c.receipt(first);
  Json beforeSecond = c.receipt(second);
  // Holds 5 + 7 = 12 here. Running the transfers again without first undoing the old blocks would
  // make it 24, and the sender's balance would show the fees charged twice.
  BigInt dead = c.balance(kDead);
  BigInt own = c.balance(account);

  Json answer = c.rpc("devnet_reorg", Json::array({2}));
  EXPECT_EQ(answer["replacedBlocks"].size(), 2u);
  EXPECT_EQ(answer["dropped"], Json::array());
  EXPECT_EQ(answer["returnedToMempool"], Json::array());
  Json after = c.receipt(first);
  Json afterSecond = c.receipt(second);
  EXPECT_EQ(after["blockNumber"], before["blockNumber"]);
  EXPECT_NE(after["blockHash"], before["blockHash"]);
  EXPECT_NE(afterSecond["blockHash"], beforeSecond["blockHash"]);
  // The new hashes are listed from the lowest block up, so index 0 is the block that holds
  // `first`.
  EXPECT_EQ(after["blockHash"], answer["blocks"][0]);
  Json block = c.rpc("eth_getBlockByNumber", Json::array({after["blockNumber"], false}));
  EXPECT_EQ(block["hash"], after["blockHash"]);
  EXPECT_EQ(block["transactions"], Json::array({first}));
  Json next = c.rpc("eth_getBlockByNumber", Json::array({afterSecond["blockNumber"], false}));
  // The second replacement must be built on the first replacement, not on the block that was
  // discarded.
  EXPECT_EQ(next["parentHash"], block["hash"]);
  // The same transactions ran once each on the new chain.
  EXPECT_EQ(c.balance(kDead), dead);
  EXPECT_EQ(c.balance(account), own);
  EXPECT_EQ(c.nonce(account), 2u);
  // A count of 2 would mean the indexer kept the entry from the old block beside the new one.
  // Searching for the whole `"hash"` field leaves out other fields that may hold the same value.
  EXPECT_EQ(occurrences(c.indexed(account), "\"hash\":\"" + first + "\""), "1");
  EXPECT_TRUE(c.logged("reorganised the last 2 block(s)"));
}

// Both transactions share one block and one sender, so dropping nonce 0 also takes away what nonce
// 1 needs to run.
TEST(DevnetReorg, DroppedTransactionIsGoneAndItsBytesAreCheckedAgainWhenResent) {
  ReorgChain c;
  const auto key = mldsaKey(12);
  std::string account = c.fundedAccount(key);
  BigInt funded = c.balance(account);
  // The exact signed bytes are kept, because the end of the test sends them again instead of
  // signing anew.
  std::string raw = c.valueTx(account, key, 0, 9);
  std::string hash = c.submit(raw);
  std::string later = c.submit(c.valueTx(account, key, 1, 4));
  c.net->mineBlock();
  ASSERT_EQ(c.receipt(hash)["status"], "0x1");
  ASSERT_EQ(c.receipt(later)["status"], "0x1");
  // Establishes that the explorer knew the transaction, so the 404 after the reorganisation is a
  // real change.
  ASSERT_NE(c.net->explorerService("/tx/" + hash).status, 404);

  // Depth 1 covers the single block with both transactions. With the account back at nonce 0,
  // `later` carries nonce 1 and cannot be mined even though nobody asked to drop it.
  Json answer =
      c.rpc("devnet_reorg", Json::array({1, {{"drop", Json::array({hash})}, {"reorder", true}}}));
  EXPECT_EQ(answer["dropped"], Json::array({hash}));
  // Its successor waits for the freed nonce, in the mempool.
  EXPECT_EQ(answer["returnedToMempool"], Json::array({later}));
  EXPECT_TRUE(c.receipt(hash).is_null());
  EXPECT_TRUE(c.rpc("eth_getTransactionByHash", Json::array({hash})).is_null());
  EXPECT_TRUE(c.rpc("eth_getRawTransactionByHash", Json::array({hash})).is_null());
  EXPECT_TRUE(c.receipt(later).is_null());
  EXPECT_EQ(c.rpc("devnet_pendingTransactions", Json::array()), Json::array({later}));
  // Equality with the funded amount shows that the fees came back as well as the 9 + 4
  // transferred.
  EXPECT_EQ(c.balance(account), funded);
  EXPECT_EQ(c.balance(kDead), 0);
  EXPECT_EQ(c.nonce(account), 0u);
  EXPECT_EQ(c.indexed(account).find(hash), std::string::npos);
  EXPECT_EQ(c.net->explorerService("/tx/" + hash).status, 404);
  EXPECT_TRUE(c.logged("dropped: " + hash));

  // The same signed bytes are admitted again (after the full signature
  // check) and both transactions are mined in nonce order.
  EXPECT_EQ(c.submit(raw), hash);
  // The resent nonce 0 fills the gap, so `later` becomes minable from the mempool without being
  // submitted a second time.
  c.net->mineBlock();
  EXPECT_EQ(c.receipt(hash)["status"], "0x1");
  EXPECT_EQ(c.receipt(later)["status"], "0x1");
  // 9 from the resent transaction and 4 from its successor.
  EXPECT_EQ(c.balance(kDead), 13);
  EXPECT_EQ(occurrences(c.indexed(account), "\"hash\":\"" + hash + "\""), "1");
}

// A reorganisation frees the account's nonce but must not free the ladder leaf already used for
// signing; the record of used leaves has to outlive the block.
TEST(DevnetReorg, HashLadderLeafStaysUsedAcrossAReorganisation) {
  ReorgChain c;
  Bytes seed(32, 21);
  // Start nonce 0 together with the default transaction nonce 0 puts the first signature at leaf
  // 0.
  std::string key = thl1AccountKey(seed, 0);
  std::string account = lower(protocol::deriveTaloxenHashLadderAccountAddress(key));
  c.rpc("devnet_fund", Json::array({account, kFundAmount}));
  TxFields f;
  f.account = account;
  f.to = kDead;
  f.value = 3;
  f.gas = 400000;
  std::string raw = signThl1Tx(f, seed, key);
  std::string hash = c.submit(raw);
  c.net->mineBlock();
  c.rpc("devnet_reorg", Json::array({1, {{"drop", Json::array({hash})}}}));
  // Even the pending count is 0, so the nonce is free and the refusal below can only come from the
  // leaf record.
  EXPECT_EQ(c.nonce(account, "pending"), 0u);

  // The dropped bytes are public: a different transaction at the freed
  // nonce is a second signature at leaf 0, and is refused; the same bytes
  // again are not a reuse.
  f.value = 4;
  // Only the value differs from the first transaction, 4 instead of 3, which is enough to make
  // this a new message at the same leaf.
  try {
    c.submit(signThl1Tx(f, seed, key));
    ADD_FAILURE() << "a second signature at leaf 0 was admitted";
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code, kLeafReuseError) << e.what();
  }
  // The refused attempt is counted once; sending the original bytes again must leave the counter
  // at 1.
  EXPECT_EQ(c.net->leafReuseAttempts(), 1u);
  EXPECT_EQ(c.submit(raw), hash);
  EXPECT_EQ(c.net->leafReuseAttempts(), 1u);
  c.net->mineBlock();
  EXPECT_EQ(c.receipt(hash)["status"], "0x1");
}

// Contract storage, native balances, logs and the indexer must all forget one grant and keep the
// other, although both of their blocks are replaced.
TEST(DevnetReorg, FaucetGrantsAndFundingFollowTheNewChain) {
  ReorgChain c;
  std::string kept = "0x00000000000000000000000000000000000000a1";
  std::string lost = "0x00000000000000000000000000000000000000a2";
  // Each grant ends up in a block of its own, so after two of them depth 2 covers both. The lambda
  // returns the grant's transaction hash.
  auto grant = [&](const std::string& address) {
    auto answer =
        c.net->faucetService("POST", "/faucet/request", Json({{"address", address}}).dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body)["hash"].get<std::string>();
  };
  std::string keptGrant = grant(kept);
  std::string lostGrant = grant(lost);
  // Funding between the blocks is not a transaction: it stays.
  c.rpc("devnet_fund", Json::array({lost, "0x5"}));
  BigInt amount = c.balance(kept);
  BigInt tokens = c.tokenBalance(kTdt, kept);
  // With zero tokens the later equality for `kept` would hold even if no grant had paid out.
  ASSERT_GT(tokens, 0);

  c.rpc("devnet_reorg", Json::array({2, {{"drop", Json::array({lostGrant})}, {"reorder", true}}}));
  EXPECT_EQ(c.balance(kept), amount);
  EXPECT_EQ(c.tokenBalance(kTdt, kept), tokens);
  // The grant's coins are gone and only the separately funded 0x5 is left.
  EXPECT_EQ(c.balance(lost), 5);
  EXPECT_EQ(c.tokenBalance(kTdt, lost), 0);
  EXPECT_EQ(c.receipt(keptGrant)["status"], "0x1");
  EXPECT_TRUE(c.receipt(lostGrant).is_null());
  EXPECT_EQ(c.indexed(lost).find(lostGrant), std::string::npos);
  EXPECT_NE(c.indexed(kept).find(keptGrant), std::string::npos);
  auto assets = Json::parse(c.net->indexerService("/address/" + lost + "/assets").body);
  EXPECT_EQ(assets["erc20"], Json::array());
  // The kept grant's token transfer logs are on the new block.
  Json logs =
      c.rpc("eth_getLogs",
            Json::array({{{"fromBlock", "0x0"}, {"toBlock", "latest"}, {"address", kTdt}}}));
  // The query runs from block 0 to the head, so a log left behind by the dropped grant would be
  // found here.
  std::size_t toLost = 0;
  for (const auto& log : logs) {
    if (log["transactionHash"] == lostGrant) ++toLost;
  }
  EXPECT_EQ(toLost, 0u);
}

// Malformed or impossible requests must fail before anything changes. The chain has two blocks,
// which is where the upper bound in "depth must be 1 to 2" comes from.
TEST(DevnetReorg, RefusesWhatItCannotDo) {
  ReorgChain c;
  const auto key = mldsaKey(13);
  std::string account = c.fundedAccount(key);
  // Sits in the first of the two blocks, so a reorganisation of depth 1 does not reach it.
  std::string old = c.submit(c.valueTx(account, key, 0, 1));
  c.net->mineBlock();
  c.submit(c.valueTx(account, key, 1, 1));
  c.net->mineBlock();
  // `error` is a fragment looked for in the exception text, not the whole message.
  struct Row {
    const char* name;
    Json params;
    const char* error;
  };
  const std::string unknown = "0x" + std::string(64, 'a');
  std::vector<Row> rows = {
      {"zero depth", Json::array({0}), "depth must be 1 to 2"},
      {"deeper than the chain", Json::array({3}), "depth must be 1 to 2"},
      {"options not an object", Json::array({1, "drop"}), "options must be an object"},
      {"drop not a list", Json::array({1, {{"drop", "0x00"}}}), "drop must be a list"},
      {"reorder not a bool", Json::array({1, {{"reorder", 1}}}), "reorder must be a bool"},
      {"hash outside the blocks", Json::array({1, {{"drop", Json::array({old})}}}),
       "is not in the last 1 block(s)"},
      {"unknown hash", Json::array({2, {{"drop", Json::array({unknown})}}}),
       "is not in the last 2 block(s)"},
  };
  // Each block names its parent, so one comparison of the head hash after the loop covers both
  // blocks and all rows.
  std::string headBefore = c.rpc("eth_getBlockByNumber", Json::array({"latest", false}))["hash"];
  for (const auto& row : rows) {
    try {
      c.rpc("devnet_reorg", row.params);
      ADD_FAILURE() << row.name << ": accepted";
    } catch (const RpcError& e) {
      EXPECT_EQ(e.code, kInvalidParams) << row.name;
      EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos)
          << row.name << ": " << e.what();
    }
  }
  // Nothing moved.
  EXPECT_EQ(c.rpc("eth_getBlockByNumber", Json::array({"latest", false}))["hash"], headBefore);

  // A token deployed by the admin cannot be made again on a new chain: a
  // reorganisation over it is refused untouched, unless it is dropped.
  std::string token =
      c.rpc("devnet_deployErc20", Json::array({{{"name", "Lookalike"}, {"symbol", "LKL"}}}));
  // The deployment has already been mined when the call returns, so the head block holds it as its
  // first transaction.
  Json deployBlock = c.rpc("eth_getBlockByNumber", Json::array({"latest", false}));
  std::string deployTx = deployBlock["transactions"][0];
  try {
    c.rpc("devnet_reorg", Json::array({1}));
    ADD_FAILURE() << "a reorganisation over a token deployment was accepted";
  } catch (const RpcError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot reorganise over " + deployTx), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(c.rpc("eth_getBlockByNumber", Json::array({"latest", false}))["hash"],
            deployBlock["hash"]);
  // The code is still there after the refusal; once the deployment is dropped, the same query
  // gives "0x", meaning no code at that address.
  EXPECT_NE(c.rpc("eth_getCode", Json::array({token, "latest"})), "0x");
  c.rpc("devnet_reorg", Json::array({1, {{"drop", Json::array({deployTx})}}}));
  EXPECT_EQ(c.rpc("eth_getCode", Json::array({token, "latest"})), "0x");
}

// Dropping from the mempool must free the nonce and leave nothing behind that would block the same
// bytes later.
TEST(DevnetDropPending, ForgetsPendingTransactionsAsARestartedNodeDoes) {
  ReorgChain c;
  const auto key = mldsaKey(14);
  std::string account = c.fundedAccount(key);
  std::string raw = c.valueTx(account, key, 0, 2);
  std::string hash = c.submit(raw);
  const auto otherKey = mldsaKey(15);
  // A second account keeps this transaction independent of the first one's nonce, so it must
  // survive the selective drop.
  std::string other = c.submit(c.valueTx(c.fundedAccount(otherKey), otherKey, 0, 2));

  EXPECT_EQ(c.rpc("devnet_dropPending", Json::array({hash})), Json::array({hash}));
  EXPECT_TRUE(c.rpc("eth_getTransactionByHash", Json::array({hash})).is_null());
  EXPECT_EQ(c.nonce(account, "pending"), 0u);
  EXPECT_EQ(c.rpc("devnet_pendingTransactions", Json::array()), Json::array({other}));
  EXPECT_TRUE(c.logged("forgot pending transaction(s): " + hash));
  // An unknown or already forgotten hash is not in the answer.
  EXPECT_EQ(c.rpc("devnet_dropPending", Json::array({hash})), Json::array());
  // Without hashes the whole mempool goes.
  EXPECT_EQ(c.rpc("devnet_dropPending", Json::array()), Json::array({other}));
  EXPECT_EQ(c.rpc("devnet_pendingTransactions", Json::array()), Json::array());

  EXPECT_EQ(c.submit(raw), hash);
  c.net->mineBlock();
  EXPECT_EQ(c.receipt(hash)["status"], "0x1");
}

}  // namespace
}  // namespace taloxen::devnet
