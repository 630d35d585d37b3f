// Chain reorganisations and a forgetful mempool: devnet_reorg replaces the
// last blocks by new ones holding the same transactions (except those the
// competing chain never saw), devnet_dropPending forgets pending
// transactions as a restarted node does.
#include <algorithm>

#include "core/crypto/keccak.h"
#include "core/protocol/network_profiles.h"
#include "devnet/devnet.h"

namespace taloxen::devnet {

namespace {

std::uint64_t nowMillis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

bool hasTag(const TxRecord& tx, const char* tag) {
  return std::find(tx.tags.begin(), tx.tags.end(), tag) != tx.tags.end();
}

// The system transactions whose effects the devnet can make again: faucet
// grants, account deployments and plain calls. Others (an admin's token
// deployment) would come back without their contract.
bool replayable(const TxRecord& tx) {
  if (tx.type == "0x54") return true;
  if (!tx.to) return false;
  return hasTag(tx, "faucet") || hasTag(tx, "deploy") || (tx.tags.empty() && !tx.data.empty());
}

std::string joined(const std::vector<Hash>& hashes) {
  std::string out;
  for (const auto& h : hashes) out += (out.empty() ? "" : ", ") + h;
  return out.empty() ? "none" : out;
}

}  // namespace

// Faucet grants and deployments change the world when they are made; on a
// new chain their effects are made again, from what the record kept.
void Devnet::replaySystemTx(TxRecord& tx) {
  WorldState& w = data_.world;
  auto& nonce = w.nonces[tx.from];
  nonce = std::max(nonce, tx.nonce + 1);
  if (hasTag(tx, "faucet")) {
    bool assets = !tx.logs.empty();
    w.balances[*tx.to] += tx.value;
    tx.logs.clear();
    if (assets) grantAssets(w, *tx.to, &tx.logs);
    return;
  }
  WorldState before = w;
  std::vector<LogEntry> logs;
  CallContext ctx;
  ctx.from = tx.from;
  ctx.to = *tx.to;
  ctx.data = tx.data;
  ctx.logs = &logs;
  ctx.timestamp = nowSeconds();
  CallResult r = execute(w, ctx);
  if (!r.success) {
    // On the new chain the call no longer goes through: it happened nowhere.
    w = std::move(before);
    w.nonces[tx.from] = std::max(w.nonces[tx.from], tx.nonce + 1);
    logLine("replayed system transaction " + tx.hash + " reverted: " + r.revertReason);
    logs.clear();
  }
  static const Hash deployedTopic = hashHex(
      crypto::keccak256(common::asBytes(std::string("AccountDeployed(address,bytes32,uint8)"))));
  for (const auto& log : logs) {
    if (log.topics.size() < 2 || log.topics[0] != deployedTopic) continue;
    auto it = w.accounts.find("0x" + log.topics[1].substr(26));
    if (it != w.accounts.end()) it->second.deploymentTx = tx.hash;
  }
  tx.logs = std::move(logs);
}

Json Devnet::reorgLocked(std::uint64_t depth, const std::set<Hash>& drop, bool reorder) {
  std::uint64_t head = headNumber();
  if (depth < 1 || depth > kReorgDepthLimit || depth > head) {
    throw RpcError(kInvalidParams, "depth must be 1 to " +
                                       std::to_string(std::min(kReorgDepthLimit, head)) +
                                       " (the chain is at block " + std::to_string(head) + ")");
  }
  std::uint64_t base = head - depth;
  auto baseState = data_.blockStates.find(base);
  if (baseState == data_.blockStates.end()) {
    throw RpcError(kInvalidParams, "block " + std::to_string(base) +
                                       " is older than what this devnet keeps to reorganise from");
  }
  // Every dropped hash must be in a replaced block: anything else would be
  // a silent no-op that a test takes for a reorganisation.
  std::vector<std::vector<Hash>> oldBlocks;
  std::set<Hash> replaced;
  std::vector<Hash> oldHashes;
  for (std::uint64_t n = base + 1; n <= head; ++n) {
    oldBlocks.push_back(data_.blocks[n].transactions);
    oldHashes.push_back(data_.blocks[n].hash);
    replaced.insert(data_.blocks[n].transactions.begin(), data_.blocks[n].transactions.end());
  }
  for (const auto& h : drop) {
    if (!replaced.count(h)) {
      throw RpcError(kInvalidParams,
                     h + " is not in the last " + std::to_string(depth) + " block(s)");
    }
  }
  for (const auto& h : replaced) {
    if (!drop.count(h) && !replayable(data_.txs.at(h))) {
      throw RpcError(kInvalidParams, "cannot reorganise over " + h +
                                         ": the devnet cannot make this system transaction "
                                         "again (drop it, or reorganise fewer blocks)");
    }
  }

  // Back to the world after the kept block.
  data_.world = baseState->second;
  data_.blocks.resize(base + 1);
  data_.blockStates.erase(data_.blockStates.upper_bound(base), data_.blockStates.end());
  for (auto& [address, hashes] : data_.addressTxs) {
    std::erase_if(hashes, [&](const Hash& h) { return replaced.count(h) > 0; });
  }
  std::erase_if(data_.addressTxs, [](const auto& entry) { return entry.second.empty(); });
  std::vector<Hash> dropped;
  for (const auto& h : drop) {
    data_.txs.erase(h);
    dropped.push_back(h);
  }
  std::erase_if(data_.faucetGrants, [&](const FaucetGrant& g) { return drop.count(g.hash) > 0; });
  for (const auto& h : replaced) {
    auto it = data_.txs.find(h);
    if (it == data_.txs.end()) continue;
    it->second.blockNumber.reset();
    it->second.transactionIndex = 0;
    if (it->second.type == "0x54") {
      it->second.logs.clear();
      it->second.success = false;
      it->second.gasUsed = 0;
      it->second.revertReason.clear();
    }
  }

  std::string fork =
      "reorg:" + std::to_string(nowMillis()) + ":" + std::to_string(++reorgSequence_);
  auto replayEdits = [&](std::uint64_t beforeBlock) {
    for (const auto& edit : data_.worldEdits) {
      if (edit.beforeBlock == beforeBlock) edit.apply(data_.world);
    }
  };
  // A transaction its block cannot take (its sender's earlier nonce was
  // dropped) waits for the next new block, and then in the mempool.
  std::vector<Hash> carried;
  std::vector<Hash> newHashes;
  for (std::size_t i = 0; i < oldBlocks.size(); ++i) {
    std::uint64_t number = base + 1 + i;
    replayEdits(number);
    std::vector<Hash> queue = carried;
    std::vector<Hash> own;
    for (const auto& h : oldBlocks[i]) {
      if (data_.txs.count(h)) own.push_back(h);
    }
    if (reorder) std::reverse(own.begin(), own.end());
    for (const auto& h : own) {
      if (data_.txs.at(h).type != "0x54") replaySystemTx(data_.txs.at(h));
      queue.push_back(h);
    }
    std::set<Hash> included = mineFrom(queue, fork);
    newHashes.push_back(data_.blocks.back().hash);
    carried.clear();
    for (const auto& h : queue) {
      if (!included.count(h)) carried.push_back(h);
    }
  }
  replayEdits(head + 1);
  data_.pending.insert(data_.pending.begin(), carried.begin(), carried.end());
  for (auto& grant : data_.faucetGrants) {
    auto it = data_.txs.find(grant.hash);
    if (it == data_.txs.end() || !it->second.blockNumber) continue;
    grant.blockNumber = *it->second.blockNumber;
    grant.timestamp = data_.blocks[grant.blockNumber].timestamp;
    grant.deployed = data_.world.accounts.count(grant.address) > 0;
  }
  logLine("reorganised the last " + std::to_string(depth) + " block(s) after block " +
          std::to_string(base) + (reorder ? ", reordered" : "") + "; dropped: " + joined(dropped) +
          "; back in the mempool: " + joined(carried));
  persistLocked();
  return {{"blockNumber", quantity(headNumber())},
          {"replacedBlocks", oldHashes},
          {"blocks", newHashes},
          {"dropped", dropped},
          {"returnedToMempool", carried}};
}

// Without hashes the whole mempool is forgotten.
Json Devnet::dropPendingLocked(const std::vector<Hash>& hashes) {
  std::vector<Hash> forgotten;
  std::vector<Hash> wanted = hashes.empty() ? data_.pending : hashes;
  for (const auto& h : wanted) {
    auto it = std::find(data_.pending.begin(), data_.pending.end(), h);
    if (it == data_.pending.end()) continue;
    data_.pending.erase(it);
    data_.txs.erase(h);
    forgotten.push_back(h);
  }
  logLine("forgot pending transaction(s): " + joined(forgotten));
  persistLocked();
  return forgotten;
}

}  // namespace taloxen::devnet
