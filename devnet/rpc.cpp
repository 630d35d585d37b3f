// JSON-RPC methods of the node and the gateway, and the devnet_ admin methods.
#include <algorithm>

#include "core/crypto/keccak.h"
#include "core/protocol/abi.h"
#include "devnet/devnet.h"
#include "devnet/gas.h"
#include "devnet/test_assets.h"

namespace taloxen::devnet {

namespace {

const std::string kZeroHash = "0x" + std::string(64, '0');
// 512 hex digits are the 256 bytes of an Ethereum logs bloom.
const std::string kEmptyBloom = "0x" + std::string(512, '0');

// A missing position, or params that are not an array, reads as null, so callers treat "left out"
// and "null" alike. The null is static because a reference to it is returned.
const Json& param(const Json& params, std::size_t i) {
  static const Json null;
  if (!params.is_array() || i >= params.size()) return null;
  return params[i];
}

std::string requireString(const Json& v, const char* name) {
  if (!v.is_string()) throw RpcError(kInvalidParams, std::string(name) + " is required");
  return v.get<std::string>();
}

// The bytes are parsed and written out again with hex, so the result has one spelling and can be
// used as a key into data_.txs or compared with block hashes.
Hash requireHash(const Json& v, const char* name) {
  Bytes b = parseData(v, name);
  if (b.size() != 32) throw RpcError(kInvalidParams, std::string(name) + " must be 32 bytes");
  return hex(b);
}

std::uint64_t toU64(const BigInt& v, const char* name) {
  if (v > std::numeric_limits<std::uint64_t>::max()) {
    throw RpcError(kInvalidParams, std::string(name) + " is too large");
  }
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// Answers one request or a batch; a batch gives an array of answers in the order of its requests.
// Failures become error members, so one bad entry does not stop the others. A request without an
// id is still answered, with a null id.
Json Devnet::handleRpc(const Json& request) {
  auto one = [this](const Json& req) -> Json {
    Json answer = {{"jsonrpc", "2.0"},
                   {"id", req.is_object() && req.contains("id") ? req["id"] : Json()}};
    if (!req.is_object() || !req.contains("method") || !req["method"].is_string()) {
      answer["error"] = {{"code", kInvalidRequest}, {"message", "invalid JSON-RPC request"}};
      return answer;
    }
    // Missing and null params both become an empty array, so the methods meet one form of "no
    // arguments".
    Json params = req.contains("params") ? req["params"] : Json::array();
    if (params.is_null()) params = Json::array();
    try {
      answer["result"] = callMethod(req["method"].get<std::string>(), params);
    } catch (const RpcError& e) {
      // An RpcError keeps its own code and optional data, such as the encoded revert reason of
      // eth_call. Any other exception becomes kServerError with only its message.
      answer["error"] = {{"code", e.code}, {"message", e.what()}};
      if (!e.data.is_null()) answer["error"]["data"] = e.data;
    } catch (const std::exception& e) {
      answer["error"] = {{"code", kServerError}, {"message", e.what()}};
    }
    return answer;
  };
  if (request.is_array()) {
    if (request.empty()) {
      return {{"jsonrpc", "2.0"},
              {"id", nullptr},
              {"error", {{"code", kInvalidRequest}, {"message", "empty batch"}}}};
    }
    Json out = Json::array();
    for (const auto& r : request) out.push_back(one(r));
    return out;
  }
  return one(request);
}

// Decides who takes the lock: raw submissions and devnet_ methods leave before mutex_ is locked
// here, and adminMethod locks it itself. Everything else runs in rpcLocked under the lock taken
// below.
Json Devnet::callMethod(const std::string& method, const Json& params) {
  if (method == "taloxen_sendRawPQTransaction" || method == "eth_sendRawTransaction") {
    Bytes raw = parseData(param(params, 0), "rawTransaction");
    // The Ethereum method name also gets used by ordinary wallets, so other envelope types are
    // refused here with a clear message. The taloxen_ name passes its bytes straight on to
    // submitRawPQ.
    if (method == "eth_sendRawTransaction" && (raw.empty() || raw[0] != 0x54)) {
      throw RpcError(kInvalidParams,
                     "only TaloxenPQTxV1 (type 0x54) transactions are accepted on this network");
    }
    return submitRawPQ(raw);
  }
  if (method.rfind("devnet_", 0) == 0) return adminMethod(method, params);
  std::lock_guard lock(mutex_);
  return rpcLocked(method, params);
}

// The caller must hold mutex_, since data_ is read throughout without further locking. Methods are
// matched by name one after another, and a name that matches none ends in kMethodNotFound.
Json Devnet::rpcLocked(const std::string& method, const Json& params) {
  // Reads the address at position i, not a block tag, and throws when it is missing or not a
  // string.
  auto tagAddress = [&](std::size_t i) {
    return normalizeAddress(requireString(param(params, i), "address"));
  };

  if (method == "eth_chainId") return quantity(config_.chainId);
  if (method == "net_version") return std::to_string(config_.chainId);
  if (method == "eth_blockNumber") return quantity(headNumber());
  if (method == "eth_gasPrice") return quantity(data_.gasPrice);
  if (method == "eth_maxPriorityFeePerGas") return quantity(BigInt(1000000000));
  if (method == "eth_syncing") return false;
  if (method == "eth_protocolVersion") return "0x41";
  if (method == "eth_accounts") return Json::array();
  if (method == "net_listening") return true;
  if (method == "net_peerCount") return "0x0";
  if (method == "eth_mining") return true;
  if (method == "web3_clientVersion") return "taloxen-devnet/0.1";
  if (method == "web3_sha3") {
    Bytes d = parseData(param(params, 0), "data");
    return hashHex(crypto::keccak256(d));
  }
  if (method == "eth_getBalance") return quantity(balanceOf(tagAddress(0)));
  if (method == "eth_getTransactionCount") {
    Address a = tagAddress(0);
    const Json& tag = param(params, 1);
    // Only the exact tag "pending" selects the nonce that counts waiting transactions; a missing
    // tag or another one gives nonceOf.
    return quantity(tag.is_string() && tag.get<std::string>() == "pending" ? pendingNonceOf(a)
                                                                           : nonceOf(a));
  }
  if (method == "eth_getCode") return codeAt(data_.world, tagAddress(0));
  if (method == "eth_getStorageAt") {
    // Both results are thrown away: the calls are here for their checks, so a bad address or
    // position is an error instead of a zero slot.
    tagAddress(0);
    parseQuantity(param(params, 1), "position");
    // Modelled contracts keep no EVM storage slots.
    return kZeroHash;
  }
  if (method == "eth_call" || method == "eth_estimateGas") {
    const Json& call = param(params, 0);
    if (!call.is_object()) throw RpcError(kInvalidParams, "call object is required");
    CallContext ctx;
    ctx.from = call.contains("from") && !call["from"].is_null()
                   ? normalizeAddress(requireString(call["from"], "from"))
                   : "0x0000000000000000000000000000000000000000";
    if (!call.contains("to") || call["to"].is_null()) {
      throw RpcError(kInvalidParams, "contract creation is not supported on the devnet");
    }
    ctx.to = normalizeAddress(requireString(call["to"], "to"));
    if (call.contains("value") && !call["value"].is_null())
      ctx.value = parseQuantity(call["value"], "value");
    // "data" wins when both names are present, and "input" is read only if "data" is missing or
    // null. With {"data": null, "input": "0x01"} the call therefore carries 0x01.
    const char* dataKey = call.contains("data") && !call["data"].is_null() ? "data" : "input";
    if (call.contains(dataKey) && !call[dataKey].is_null())
      ctx.data = parseData(call[dataKey], "data");
    // Block time can be ahead of the wall clock, so the later of the two is used and a call never
    // runs at a time before the latest block.
    ctx.timestamp = std::max(nowSeconds(), data_.blocks.back().timestamp);
    std::vector<LogEntry> logs;
    ctx.logs = &logs;
    // The call runs on a copy of the world and writes its logs to a local list, so neither a call
    // nor an estimate changes the chain. The copy covers the whole world, which makes this one of
    // the dearer methods.
    WorldState scratch = data_.world;
    CallResult r = execute(scratch, ctx);
    if (!r.success) {
      // The reason is sent twice, as text in the message and ABI-encoded in the data member, where
      // client libraries look for it. A failing estimate is reported the same way as a failing
      // call.
      throw RpcError(kExecutionReverted, "execution reverted: " + r.revertReason,
                     hex(protocol::encodeRevertReason(r.revertReason)));
    }
    if (method == "eth_call") return hex(r.output);
    // Estimates include the ML-DSA-65 check every transaction pays.
    return quantity(intrinsicGas(ctx.data, 1) + r.gasUsed);
  }
  if (method == "eth_getTransactionReceipt") {
    auto it = data_.txs.find(requireHash(param(params, 0), "transactionHash"));
    // A pending transaction has a record but no block number, and receiptJson dereferences that
    // number. Returning null here is also how clients learn that they must keep polling.
    if (it == data_.txs.end() || !it->second.blockNumber) return nullptr;
    return receiptJson(it->second);
  }
  if (method == "eth_getTransactionByHash") {
    auto it = data_.txs.find(requireHash(param(params, 0), "transactionHash"));
    // Unlike the receipt, a pending transaction is returned, with its block fields null.
    if (it == data_.txs.end()) return nullptr;
    return txJson(it->second);
  }
  if (method == "eth_getRawTransactionByHash") {
    auto it = data_.txs.find(requireHash(param(params, 0), "transactionHash"));
    // System transactions (faucet grants, faucet deployments) have no
    // envelope: nobody signed them, so there are no bytes to hand out.
    if (it == data_.txs.end() || it->second.raw.empty()) return nullptr;
    return hex(it->second.raw);
  }
  if (method == "eth_getBlockByNumber" || method == "eth_getBlockByHash") {
    // Anything but a literal true, including a missing argument, gives hashes only.
    bool full = param(params, 1).is_boolean() && param(params, 1).get<bool>();
    if (method == "eth_getBlockByHash") {
      Hash h = requireHash(param(params, 0), "blockHash");
      for (const auto& b : data_.blocks) {
        if (b.hash == h) return blockJson(b, full);
      }
      return nullptr;
    }
    const Json& tag = param(params, 0);
    std::uint64_t n = headNumber();
    if (tag.is_string() && tag.get<std::string>() == "earliest") {
      n = 0;
    } else if (tag.is_string() &&
               (tag.get<std::string>() == "latest" || tag.get<std::string>() == "pending" ||
                tag.get<std::string>() == "safe" || tag.get<std::string>() == "finalized")) {
      // The four tags all mean the head, as the devnet tracks no separate safe or finalized block.
      n = headNumber();
    } else {
      n = toU64(parseQuantity(tag, "blockNumber"), "blockNumber");
      // A block beyond the head is answered with null, not an error. The check also guards the
      // index below, where the position in data_.blocks serves as the block number.
      if (n > headNumber()) return nullptr;
    }
    return blockJson(data_.blocks[n], full);
  }
  if (method == "eth_getBlockTransactionCountByNumber") {
    return quantity(data_.blocks.back().transactions.size());
  }
  if (method == "eth_feeHistory") {
    std::uint64_t count = toU64(parseQuantity(param(params, 0), "blockCount"), "blockCount");
    count = std::clamp<std::uint64_t>(count, 1, 1024);
    std::uint64_t newest = headNumber();
    const Json& tag = param(params, 1);
    // Only a "0x" string can move the newest block, and only downwards; tags such as "latest"
    // leave it at the head.
    if (tag.is_string() && tag.get<std::string>().rfind("0x", 0) == 0) {
      newest = std::min(newest, toU64(parseQuantity(tag, "newestBlock"), "newestBlock"));
    }
    // Cutting count to the blocks that exist keeps the unsigned subtraction below from wrapping.
    // With newest 5, a count of 10 becomes 6 and oldest is 0; a count of 3 stays and gives blocks
    // 3 to 5.
    count = std::min(count, newest + 1);
    std::uint64_t oldest = newest + 1 - count;
    Json baseFees = Json::array(), ratios = Json::array(), rewards = Json::array();
    const Json& percentiles = param(params, 2);
    for (std::uint64_t n = oldest; n <= newest; ++n) {
      const Block& b = data_.blocks[n];
      baseFees.push_back(quantity(b.baseFee));
      ratios.push_back(static_cast<double>(b.gasUsed) / static_cast<double>(kBlockGasLimit));
      // Each requested percentile gets the same fixed tip that eth_maxPriorityFeePerGas returns,
      // so a client reading either sees one suggestion. Without a percentile array the reward
      // member is left out.
      if (percentiles.is_array()) {
        Json row = Json::array();
        for (std::size_t i = 0; i < percentiles.size(); ++i)
          row.push_back(quantity(BigInt(1000000000)));
        rewards.push_back(row);
      }
    }
    // The base fee list has one entry more than there are blocks; the extra one is the gas price
    // now in force, for the block to come.
    baseFees.push_back(quantity(data_.gasPrice));
    Json out = {
        {"oldestBlock", quantity(oldest)}, {"baseFeePerGas", baseFees}, {"gasUsedRatio", ratios}};
    if (percentiles.is_array()) out["reward"] = rewards;
    return out;
  }
  if (method == "eth_getLogs") {
    const Json& f = param(params, 0);
    if (!f.is_object()) throw RpcError(kInvalidParams, "filter object is required");
    std::uint64_t from = headNumber(), to = headNumber();
    // Missing and null bounds fall back to the given default. Every return must have the type
    // std::uint64_t, because the lambda's return type is deduced from them; that is why the zero
    // below is spelled out.
    auto blockOf = [&](const char* key, std::uint64_t fallback) {
      if (!f.contains(key) || f[key].is_null()) return fallback;
      const auto& v = f[key];
      if (v.is_string() && (v == "latest" || v == "pending" || v == "safe" || v == "finalized"))
        return headNumber();
      if (v.is_string() && v == "earliest") return std::uint64_t{0};
      return toU64(parseQuantity(v, key), key);
    };
    from = blockOf("fromBlock", headNumber());
    // The upper end is cut to the head, but the lower end is not: a fromBlock beyond the head
    // makes the loop run zero times and the answer empty.
    to = std::min(blockOf("toBlock", headNumber()), headNumber());
    // A block hash overrides fromBlock and toBlock, and an unknown one gives an empty list.
    if (f.contains("blockHash") && f["blockHash"].is_string()) {
      Hash h = requireHash(f["blockHash"], "blockHash");
      bool found = false;
      for (const auto& b : data_.blocks) {
        if (b.hash == h) {
          from = to = b.number;
          found = true;
        }
      }
      if (!found) return Json::array();
    }
    // The order test comes first because the subtraction is unsigned: from 10 to 5 would wrap to a
    // huge number and be refused as too large, where it should simply find nothing.
    if (to >= from && to - from > 100000) throw RpcError(kServerError, "block range too large");
    std::set<Address> addresses;
    if (f.contains("address") && f["address"].is_string())
      addresses.insert(normalizeAddress(f["address"]));
    if (f.contains("address") && f["address"].is_array()) {
      for (const auto& a : f["address"])
        addresses.insert(normalizeAddress(requireString(a, "address")));
    }
    Json topics = f.contains("topics") && f["topics"].is_array() ? f["topics"] : Json::array();
    Json out = Json::array();
    std::uint64_t logIndex = 0;
    // The lock is held for the whole scan, so the range limit above also bounds how long other
    // requests wait.
    for (std::uint64_t n = from; n <= to && n <= headNumber(); ++n) {
      logIndex = 0;
      for (const auto& h : data_.blocks[n].transactions) {
        // Each hash in a block must have a record in data_.txs, or at throws. Code that removes a
        // record must therefore take its hash out of the blocks first, as reorgLocked does by
        // cutting the chain before it erases dropped transactions.
        const auto& tx = data_.txs.at(h);
        for (const auto& log : tx.logs) {
          // Counted before the filters, so skipped logs still use up an index and the number
          // agrees with receiptJson. If only the third log of a block matches, it is reported with
          // index 2.
          std::uint64_t index = logIndex++;
          if (!addresses.empty() && !addresses.count(log.address)) continue;
          bool match = true;
          // Positions are joined by "and", the entries of a nested array by "or". A null accepts
          // whatever stands there, and because it is skipped before the length test it also
          // accepts a log with fewer topics.
          for (std::size_t i = 0; i < topics.size() && match; ++i) {
            const Json& want = topics[i];
            if (want.is_null()) continue;
            if (i >= log.topics.size()) {
              match = false;
              break;
            }
            std::string have = log.topics[i];
            if (want.is_string()) {
              std::string w = want.get<std::string>();
              // Only the wanted topic is lowered; the stored one is compared as it stands, so logs
              // must be recorded with lower-case topics to be found.
              std::transform(w.begin(), w.end(), w.begin(), ::tolower);
              match = w == have;
            } else if (want.is_array()) {
              match = false;
              for (const auto& alt : want) {
                if (!alt.is_string()) continue;
                std::string w = alt.get<std::string>();
                std::transform(w.begin(), w.end(), w.begin(), ::tolower);
                if (w == have) match = true;
              }
            }
          }
          if (!match) continue;
          out.push_back({{"address", checksum(log.address)},
                         {"topics", log.topics},
                         {"data", hex(log.data)},
                         {"blockNumber", quantity(n)},
                         {"blockHash", data_.blocks[n].hash},
                         {"transactionHash", tx.hash},
                         {"transactionIndex", quantity(tx.transactionIndex)},
                         {"logIndex", quantity(index)},
                         {"removed", false}});
        }
      }
    }
    return out;
  }
  if (method == "taloxen_getAccountControl") return accountControlJson(tagAddress(0));
  if (method == "taloxen_getDeviceKey") {
    Address a = tagAddress(0);
    Hash c = requireHash(param(params, 1), "commitment");
    // An unknown account and an unknown commitment get this same answer, so a policyVersion of 0
    // here does not mean that the account is at version 0.
    Json out = {{"exists", false}, {"active", false}, {"enrolledVersion", 0}, {"policyVersion", 0}};
    auto it = data_.world.accounts.find(a);
    if (it != data_.world.accounts.end()) {
      auto d = it->second.devices.find(c);
      if (d != it->second.devices.end()) {
        out = {{"exists", true},
               {"active", d->second.active},
               {"enrolledVersion", d->second.enrolledVersion},
               {"policyVersion", it->second.policyVersion}};
      }
    }
    return out;
  }
  if (method == "taloxen_getAccountSecurityMode") {
    Address a = tagAddress(0);
    auto it = data_.world.accounts.find(a);
    // The mode says only whether the devnet's world holds an account record at this address.
    std::string mode = it != data_.world.accounts.end() ? "PQ Native" : "Legacy";
    return {{"address", checksum(a)}, {"mode", mode}};
  }
  if (method == "taloxen_getAccountReadiness") {
    Address a = tagAddress(0);
    auto it = data_.world.accounts.find(a);
    bool deployed = it != data_.world.accounts.end();
    Json readiness = {
        {"pqPublicKeyCommitment", deployed ? it->second.controlCommitment : kZeroHash},
        {"deployed", deployed},
        {"policyVersion", deployed ? it->second.policyVersion : 0},
        {"pqAlgorithm", deployed ? it->second.algorithm : 0}};
    // The count of active devices is added only for a deployed account, so an absent member
    // differs from a count of zero. Deactivated devices stay in the map but are not counted.
    if (deployed) {
      int active = 0;
      for (const auto& [c, d] : it->second.devices) active += d.active ? 1 : 0;
      readiness["activeDeviceKeys"] = active;
    }
    return {{"address", checksum(a)},
            {"securityMode", deployed ? "PQ Native" : "Legacy"},
            {"readiness", readiness}};
  }
  if (method == "taloxen_getSmartAccountDeploymentState") {
    Address a = tagAddress(0);
    auto it = data_.world.accounts.find(a);
    Json out = {{"address", checksum(a)}, {"deployed", it != data_.world.accounts.end()}};
    if (it != data_.world.accounts.end()) {
      out["blockNumber"] = quantity(it->second.deployedBlock);
      out["accountType"] = it->second.algorithm == 2 ? "HashLadderAccount" : "TaloxenAccount";
      // Left out when no transaction was recorded, so clients must not expect it on each deployed
      // account. After a reorganisation replaySystemTx writes it again for deployments it replays.
      if (!it->second.deploymentTx.empty()) out["transactionHash"] = it->second.deploymentTx;
    }
    return out;
  }
  if (method == "taloxen_networkInfo") {
    Json forks = Json::object();
    auto active = data_.hashLadderActivationBlock;
    if (active) forks["taloxenHashLadder"] = quantity(*active);
    // Asks about the next block, since that is where a transaction sent now could land at the
    // earliest. With activation at block 10 the answer turns true at head 9; with no activation
    // block set it stays false and forks is empty.
    return {{"chainId", quantity(config_.chainId)},
            {"forks", forks},
            {"activeAtNext", {{"taloxenHashLadder", active && headNumber() + 1 >= *active}}}};
  }
  if (method == "taloxen_getMiningStatus") {
    return {{"mining", true},
            {"blockTimeMs", data_.blockTimeMs},
            {"pendingTransactions", data_.pending.size()},
            {"latestBlock", quantity(headNumber())}};
  }
  if (method == "taloxen_getDifficulty" || method == "taloxen_getHashrate") return "0x0";
  throw RpcError(kMethodNotFound, "the method " + method + " does not exist/is not available");
}

// An address without an account is an ordinary answer with zero values, not an error, so clients
// can ask before deployment. Needs mutex_ held, like the other JSON builders below.
Json Devnet::accountControlJson(const Address& a) const {
  auto it = data_.world.accounts.find(a);
  if (it == data_.world.accounts.end()) {
    return {
        {"deployed", false}, {"exists", false}, {"commitment", kZeroHash}, {"policyVersion", 0}};
  }
  return {{"deployed", true},
          {"exists", true},
          {"commitment", it->second.controlCommitment},
          {"policyVersion", it->second.policyVersion}};
}

// Call only for a mined transaction: blockNumber is dereferenced without a check.
Json Devnet::receiptJson(const TxRecord& tx) const {
  const Block& b = data_.blocks[*tx.blockNumber];
  Json logs = Json::array();
  std::uint64_t index = 0;
  // Log indices count across the block.
  for (const auto& h : b.transactions) {
    // Adds up the logs of the transactions before this one, then goes on counting in its own.
    // After two transactions with 2 and 1 logs, the first log here has index 3, the same number
    // eth_getLogs gives.
    if (h == tx.hash) break;
    index += data_.txs.at(h).logs.size();
  }
  for (const auto& log : tx.logs) {
    logs.push_back({{"address", checksum(log.address)},
                    {"topics", log.topics},
                    {"data", hex(log.data)},
                    {"blockNumber", quantity(b.number)},
                    {"blockHash", b.hash},
                    {"transactionHash", tx.hash},
                    {"transactionIndex", quantity(tx.transactionIndex)},
                    {"logIndex", quantity(index++)},
                    {"removed", false}});
  }
  std::uint64_t cumulative = 0;
  for (const auto& h : b.transactions) {
    // Added before the test, so the transaction's own gas is included. With 21000 and 50000 gas
    // used, the second receipt shows 71000.
    cumulative += data_.txs.at(h).gasUsed;
    if (h == tx.hash) break;
  }
  Json r = {{"transactionHash", tx.hash},
            {"transactionIndex", quantity(tx.transactionIndex)},
            {"blockHash", b.hash},
            {"blockNumber", quantity(b.number)},
            {"from", checksum(tx.from)},
            {"to", tx.to ? Json(checksum(*tx.to)) : Json()},
            {"cumulativeGasUsed", quantity(cumulative)},
            {"gasUsed", quantity(tx.gasUsed)},
            {"effectiveGasPrice", quantity(tx.effectiveGasPrice)},
            {"contractAddress", nullptr},
            {"logs", logs},
            {"logsBloom", kEmptyBloom},
            {"status", tx.success ? "0x1" : "0x0"},
            {"type", tx.type}};
  // An extra member beside the standard receipt, present only when a failed transaction left a
  // reason.
  if (!tx.success && !tx.revertReason.empty()) r["revertReason"] = tx.revertReason;
  return r;
}

Json Devnet::txJson(const TxRecord& tx) const {
  // The block fields start as null and are filled in at the end, so a pending transaction has the
  // same members as a mined one.
  Json t = {{"hash", tx.hash},
            {"type", tx.type},
            {"chainId", quantity(config_.chainId)},
            {"nonce", quantity(tx.nonce)},
            {"from", checksum(tx.from)},
            {"to", tx.to ? Json(checksum(*tx.to)) : Json()},
            {"value", quantity(tx.value)},
            {"gas", quantity(tx.gas)},
            {"input", hex(tx.data)},
            {"accessList", Json::array()},
            {"blockHash", nullptr},
            {"blockNumber", nullptr},
            {"transactionIndex", nullptr}};
  if (tx.type == "0x54") {
    t["maxFeePerGas"] = quantity(tx.gasFeeCap);
    t["maxPriorityFeePerGas"] = quantity(tx.gasTipCap);
    // Until a block sets the price actually paid, the fee cap stands in as the most it can cost
    // per gas.
    t["gasPrice"] = quantity(tx.blockNumber ? tx.effectiveGasPrice : tx.gasFeeCap);
    t["account"] = checksum(tx.from);
    t["pqAlgorithm"] = quantity(tx.pqAlgorithm);
    t["policyVersion"] = quantity(tx.policyVersion);
    t["signerCommitment"] = tx.signerCommitment;
  } else {
    // Other types are the devnet's own system transactions, which nobody signed and which carry no
    // fee fields.
    t["gasPrice"] = "0x0";
  }
  if (tx.blockNumber) {
    t["blockHash"] = data_.blocks[*tx.blockNumber].hash;
    t["blockNumber"] = quantity(*tx.blockNumber);
    t["transactionIndex"] = quantity(tx.transactionIndex);
  }
  return t;
}

// With full set, transactions are whole objects, otherwise hashes; the order is that of the block
// in both cases.
Json Devnet::blockJson(const Block& b, bool full) const {
  Json txs = Json::array();
  for (const auto& h : b.transactions) {
    if (full) {
      txs.push_back(txJson(data_.txs.at(h)));
    } else {
      txs.push_back(h);
    }
  }
  // The roots and mixHash are fixed zeros, so nothing can be proven against this header. The size
  // is a formula, not a measured length: a block with 3 transactions reports 1300.
  return {{"number", quantity(b.number)},
          {"hash", b.hash},
          {"parentHash", b.parentHash},
          {"timestamp", quantity(b.timestamp)},
          {"gasLimit", quantity(kBlockGasLimit)},
          {"gasUsed", quantity(b.gasUsed)},
          {"baseFeePerGas", quantity(b.baseFee)},
          {"miner", "0x0000000000000000000000000000000000000000"},
          {"difficulty", "0x0"},
          {"totalDifficulty", "0x0"},
          {"extraData", "0x"},
          {"nonce", "0x0000000000000000"},
          {"sha3Uncles", kZeroHash},
          {"stateRoot", kZeroHash},
          {"transactionsRoot", kZeroHash},
          {"receiptsRoot", kZeroHash},
          {"mixHash", kZeroHash},
          {"logsBloom", kEmptyBloom},
          {"size", quantity(BigInt(1000 + 100 * b.transactions.size()))},
          {"uncles", Json::array()},
          {"transactions", txs}};
}

// Takes mutex_ for the whole call, so the methods used from here must be the Locked kind or expect
// the lock to be held.
Json Devnet::adminMethod(const std::string& method, const Json& params) {
  std::unique_lock lock(mutex_);
  // The test asset methods get the first look; an empty result means the name is not one of theirs
  // and the search goes on here.
  if (auto answer = assetAdminMethodLocked(method, params)) return *answer;
  if (method == "devnet_mine") {
    std::uint64_t count = 1;
    if (!param(params, 0).is_null())
      count = toU64(parseQuantity(param(params, 0), "count"), "count");
    // Zero still mines one block. The upper bound matters because all blocks are mined under one
    // hold of the lock, so other requests wait and never see a half-finished run.
    count = std::clamp<std::uint64_t>(count, 1, 10000);
    for (std::uint64_t i = 0; i < count; ++i) mineLocked();
    return {{"blockNumber", quantity(headNumber())}};
  }
  if (method == "devnet_setBlockTime") {
    data_.blockTimeMs = toU64(parseQuantity(param(params, 0), "blockTimeMs"), "blockTimeMs");
    // Wakes whoever waits on the timer, so the new block time can be taken up without first
    // sitting out the old one.
    timerWake_.notify_all();
    return true;
  }
  if (method == "devnet_setGasPrice") {
    data_.gasPrice = parseQuantity(param(params, 0), "gasPrice");
    return true;
  }
  if (method == "devnet_fund") {
    Address a = normalizeAddress(requireString(param(params, 0), "address"));
    BigInt amount = parseQuantity(param(params, 1), "amountWei");
    // The balance goes through editWorld because reorgLocked goes back to an older world and
    // applies data_.worldEdits again; a direct write would be lost there. Address and amount are
    // captured by value, since such an edit runs long after this call has returned.
    editWorld([a, amount](WorldState& w) { w.balances[a] += amount; });
    persistLocked();
    return quantity(balanceOf(a));
  }
  if (method == "devnet_dropTransaction") {
    Hash h = requireHash(param(params, 0), "transactionHash");
    // Only the mempool is searched, so a mined or unknown hash answers false and nothing changes.
    // On a hit the record goes too, and later lookups by hash return null.
    auto it = std::find(data_.pending.begin(), data_.pending.end(), h);
    if (it == data_.pending.end()) return false;
    data_.pending.erase(it);
    data_.txs.erase(h);
    logLine("dropped " + h + " on request");
    return true;
  }
  if (method == "devnet_reorg") {
    std::uint64_t depth = toU64(parseQuantity(param(params, 0), "depth"), "depth");
    const Json& options = param(params, 1);
    if (!options.is_null() && !options.is_object()) {
      throw RpcError(kInvalidParams, "options must be an object {drop, reorder}");
    }
    // A set, so a hash listed twice counts once. All options are checked before reorgLocked
    // starts, which itself checks the depth and that each dropped hash lies in a replaced block.
    std::set<Hash> drop;
    bool reorder = false;
    if (options.is_object()) {
      if (options.contains("drop")) {
        const Json& list = options["drop"];
        if (!list.is_array() || list.size() > 1024) {
          throw RpcError(kInvalidParams, "drop must be a list of at most 1024 hashes");
        }
        for (const auto& h : list) drop.insert(requireHash(h, "drop"));
      }
      if (options.contains("reorder")) {
        if (!options["reorder"].is_boolean())
          throw RpcError(kInvalidParams, "reorder must be a bool");
        reorder = options["reorder"].get<bool>();
      }
    }
    return reorgLocked(depth, drop, reorder);
  }
  // The hashes are the params themselves, not a nested list. With no params the list stays empty,
  // and dropPendingLocked takes that as the whole mempool.
  if (method == "devnet_dropPending") {
    std::vector<Hash> hashes;
    if (params.is_array() && params.size() > 1024) {
      throw RpcError(kInvalidParams, "at most 1024 hashes");
    }
    if (params.is_array()) {
      // A malformed hash throws here, before anything has been forgotten.
      for (const auto& h : params) hashes.push_back(requireHash(h, "transactionHash"));
    }
    return dropPendingLocked(hashes);
  }
  if (method == "devnet_failNextSubmissions") {
    // Overwrites what is left of an earlier count instead of adding to it, so 0 switches the
    // failures off. The optional second argument sets the message.
    failNextSubmissions_ = toU64(parseQuantity(param(params, 0), "count"), "count");
    failSubmissionMessage_ = param(params, 1).is_string() ? param(params, 1).get<std::string>()
                                                          : "transaction underpriced";
    return true;
  }
  if (method == "devnet_failService" || method == "devnet_stallService") {
    std::string service = requireString(param(params, 0), "service");
    static const std::set<std::string> known = {
        "node", "gateway", "faucet", "indexer", "explorer", "walletApi", "walletConnectRelay"};
    if (!known.count(service)) throw RpcError(kInvalidParams, "unknown service " + service);
    if (service == "walletConnectRelay" && method == "devnet_stallService") {
      // A stalled relay would hold up every peer's socket thread; it can only go down.
      throw RpcError(kInvalidParams, "the walletConnectRelay can only fail");
    }
    std::uint64_t ms = toU64(parseQuantity(param(params, 1), "durationMs"), "durationMs");
    Fault f;
    f.mode = method == "devnet_failService" ? "fail" : "stall";
    // The steady clock keeps the fault's length right when the system time is changed;
    // serviceFailing and faultFor must compare with the same clock.
    f.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    f.stallMs = std::min<std::uint64_t>(ms, 120000);
    // There is one fault per service, so a new one replaces the old, whatever its mode or
    // remaining time.
    faults_[service] = f;
    return true;
  }
  if (method == "devnet_setReleaseVersion") {
    std::string version = requireString(param(params, 0), "version");
    if (version.empty() || version.size() > 64) {
      throw RpcError(kInvalidParams, "version must be 1 to 64 characters");
    }
    releaseVersion_ = version;
    return true;
  }
  if (method == "devnet_clearFaults") {
    // Requests already asleep in faultFor worked out their wait beforehand and sleep it out; only
    // later ones see the cleared map.
    faults_.clear();
    failNextSubmissions_ = 0;
    return true;
  }
  if (method == "devnet_snapshot") {
    std::string id = quantity(nextSnapshot_++);
    // Copies all of data_, chain, world and mempool alike. Faults, the release version and the
    // submission failure count live outside it, so a revert leaves them as they are.
    snapshots_[id] = data_;
    return id;
  }
  if (method == "devnet_revert") {
    std::string id = requireString(param(params, 0), "snapshotId");
    auto it = snapshots_.find(id);
    if (it == snapshots_.end()) return false;
    // The copy must be made before the erase below, which destroys the entry it reads from. That
    // entry goes as well, so an id works once and a second revert to it answers false.
    data_ = it->second;
    // Later snapshots describe a future that no longer exists.
    snapshots_.erase(it, snapshots_.end());
    persistLocked();
    return true;
  }
  if (method == "devnet_leafReuseAttempts") return data_.leafReuseAttempts;
  if (method == "devnet_setHashLadderActivation") {
    const Json& v = param(params, 0);
    // A missing argument reads as null, so a call without params switches the activation off just
    // as "never" does.
    if (v.is_null() || (v.is_string() && v == "never")) {
      data_.hashLadderActivationBlock.reset();
    } else {
      data_.hashLadderActivationBlock = toU64(parseQuantity(v, "block"), "block");
    }
    return true;
  }
  if (method == "devnet_pendingTransactions") return data_.pending;
  throw RpcError(kMethodNotFound, "the method " + method + " does not exist/is not available");
}

// A question only: unlike faultFor it neither waits nor removes an expired entry, and a stall
// counts as not failing. It locks mutex_ itself, so do not call it with the lock held.
bool Devnet::serviceFailing(const std::string& service) const {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(service);
  return it != faults_.end() && it->second.mode == "fail" &&
         std::chrono::steady_clock::now() < it->second.until;
}

// Callers answer with the result if there is one and otherwise carry on as usual. A failing
// service gives a 503 at once, while a stalled one holds the request back and then returns
// nothing, so it is served late but normally.
std::optional<HttpAnswer> Devnet::faultFor(const std::string& service) {
  std::uint64_t stall = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(service);
    if (it == faults_.end()) return std::nullopt;
    if (std::chrono::steady_clock::now() >= it->second.until) {
      // Expired faults are cleared away by the first request that meets them; no timer does it.
      faults_.erase(it);
      return std::nullopt;
    }
    if (it->second.mode == "fail") {
      OrderedJson body = {{"ok", false}, {"error", service + " unavailable (injected fault)"}};
      return HttpAnswer{503, "application/json", body.dump()};
    }
    // The wait is the time left, not the full duration: 2000 ms into a stall of 5000 ms, a request
    // waits about 3000 ms, so all held requests are released at about the same moment.
    stall = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.until -
                                                                  std::chrono::steady_clock::now())
                .count();
  }
  // Sleeps after the inner scope has released mutex_; with the lock held, one stalled service
  // would freeze all the others.
  std::this_thread::sleep_for(std::chrono::milliseconds(stall));
  return std::nullopt;
}

}  // namespace taloxen::devnet
