// --state FILE: the whole chain as JSON, written after every change to a
// temporary file that is renamed over the old one, so a crash leaves either
// the previous or the new state, never half of one.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "devnet/devnet.h"

namespace taloxen::devnet {

namespace {

// Turns the chain held in data_ into one JSON document and back. persistLocked builds the
// document, worldJson supplying the accounts and tokens, and swaps it in for the old file;
// loadState parses it, checks format and chain, and rebuilds the same structures through
// worldFrom. The small helpers work in pairs, one writing and one reading: byte strings travel as
// hex and big integers as text, since a JSON number in this library holds at most 64 bits. A key
// written on one side has to be read under the same name and in the same encoding on the other.
std::string b(const Bytes& v) {
  return hex(v);
}
Bytes unb(const Json& j) {
  Bytes out;
  common::decodeHex(j.get<std::string>(), out);
  return out;
}
std::string n(const BigInt& v) {
  return v.str();
}
BigInt unn(const Json& j) {
  return BigInt(j.get<std::string>());
}

// Log entries go into an array, not an object, so their order within the transaction survives the
// round trip. Topics are stored as they are; only the data bytes need hex.
Json logsJson(const std::vector<LogEntry>& logs) {
  Json out = Json::array();
  for (const auto& l : logs)
    out.push_back({{"address", l.address}, {"topics", l.topics}, {"data", b(l.data)}});
  return out;
}

std::vector<LogEntry> logsFrom(const Json& j) {
  std::vector<LogEntry> out;
  for (const auto& l : j) {
    out.push_back(LogEntry{l["address"], l["topics"].get<std::vector<Hash>>(), unb(l["data"])});
  }
  return out;
}

// Starting from Json::object() makes an empty map come out as {} and not as null. Addresses serve
// directly as keys, and bigMapFrom reads them back with it.key().
Json bigMap(const std::map<Address, BigInt>& m) {
  Json out = Json::object();
  for (const auto& [k, v] : m) out[k] = n(v);
  return out;
}

std::map<Address, BigInt> bigMapFrom(const Json& j) {
  std::map<Address, BigInt> out;
  for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = unn(it.value());
  return out;
}

// Each group is built in a local object and attached to j once it is filled. Token contracts are
// keyed by their address, and that address is not repeated inside the entry, so worldFrom takes it
// from the key.
Json worldJson(const WorldState& w) {
  Json j;
  j["balances"] = bigMap(w.balances);
  j["nonces"] = w.nonces;
  Json accounts = Json::object();
  for (const auto& [a, acct] : w.accounts) {
    Json devices = Json::object();
    for (const auto& [c, d] : acct.devices) {
      // The running values windowStart and spent are saved next to the limits, so a restart does
      // not forget what a device has already spent.
      devices[c] = {{"publicKey", b(d.publicKey)},
                    {"active", d.active},
                    {"enrolledVersion", d.enrolledVersion},
                    {"anyTarget", d.anyTarget},
                    {"targets", d.targets},
                    {"valueLimit", n(d.valueLimit)},
                    {"window", d.window},
                    {"windowStart", d.windowStart},
                    {"expiry", d.expiry},
                    {"spent", n(d.spent)}};
    }
    accounts[a] = {{"algorithm", acct.algorithm},
                   {"salt", acct.salt},
                   {"deploymentKey", b(acct.deploymentKey)},
                   {"controlKey", b(acct.controlKey)},
                   {"controlCommitment", acct.controlCommitment},
                   {"accountNonce", n(acct.accountNonce)},
                   {"policyVersion", acct.policyVersion},
                   {"deployedBlock", acct.deployedBlock},
                   {"deploymentTx", acct.deploymentTx},
                   {"devices", devices}};
  }
  j["accounts"] = accounts;
  Json erc20 = Json::object();
  for (const auto& [a, t] : w.erc20) {
    Json allowances = Json::object();
    // Allowances are two levels deep: the outer key is the owner, and the inner object is an
    // ordinary address-to-amount map that bigMap can write.
    for (const auto& [owner, m] : t.allowances) allowances[owner] = bigMap(m);
    erc20[a] = {{"name", t.name},
                {"symbol", t.symbol},
                {"decimals", t.decimals},
                {"nameAsHex", t.nameAsHex},
                {"totalSupply", n(t.totalSupply)},
                {"balances", bigMap(t.balances)},
                {"allowances", allowances}};
  }
  j["erc20"] = erc20;
  Json erc721 = Json::object();
  for (const auto& [a, t] : w.erc721) {
    Json owners = Json::object(), approvals = Json::object(), operators = Json::object();
    // JSON keys must be strings, so the numeric token id goes through n(): id 7 becomes the key
    // "7", and worldFrom turns it back with BigInt(o.key()).
    for (const auto& [id, o] : t.owners) owners[n(id)] = o;
    for (const auto& [id, o] : t.approvals) approvals[n(id)] = o;
    // The set of operators becomes a JSON array here and is read back with
    // get<std::set<Address>>().
    for (const auto& [o, ops] : t.operators) operators[o] = ops;
    erc721[a] = {{"name", t.name},   {"symbol", t.symbol},     {"tokenUri", t.tokenUri},
                 {"owners", owners}, {"approvals", approvals}, {"operators", operators}};
  }
  j["erc721"] = erc721;
  Json erc1155 = Json::object();
  for (const auto& [a, t] : w.erc1155) {
    Json balances = Json::object(), operators = Json::object(), ids = Json::array();
    for (const auto& [id, holders] : t.balances) balances[n(id)] = bigMap(holders);
    for (const auto& [o, ops] : t.operators) operators[o] = ops;
    // The ids are stored as their own list and not derived from the keys of balances, so the two
    // are restored independently of each other.
    for (const auto& id : t.ids) ids.push_back(n(id));
    erc1155[a] = {{"name", t.name},       {"symbol", t.symbol},     {"uri", t.uri},
                  {"balances", balances}, {"operators", operators}, {"ids", ids}};
  }
  j["erc1155"] = erc1155;
  return j;
}

// Works on const Json, where operator[] cannot add a missing key, so the keys read that way must
// be present, as worldJson writes them. Only tokenUri and uri have a default for a file that lacks
// them. A new field needs a default of that kind, or a new format string, if files already on disk
// are to stay loadable.
WorldState worldFrom(const Json& j) {
  WorldState w;
  w.balances = bigMapFrom(j["balances"]);
  w.nonces = j["nonces"].get<std::map<Address, std::uint64_t>>();
  for (auto it = j["accounts"].begin(); it != j["accounts"].end(); ++it) {
    const Json& a = it.value();
    SmartAccount acct;
    acct.algorithm = a["algorithm"];
    acct.salt = a["salt"];
    acct.deploymentKey = unb(a["deploymentKey"]);
    acct.controlKey = unb(a["controlKey"]);
    acct.controlCommitment = a["controlCommitment"];
    acct.accountNonce = unn(a["accountNonce"]);
    acct.policyVersion = a["policyVersion"];
    acct.deployedBlock = a["deployedBlock"];
    acct.deploymentTx = a["deploymentTx"];
    for (auto d = a["devices"].begin(); d != a["devices"].end(); ++d) {
      const Json& v = d.value();
      Device dev;
      dev.publicKey = unb(v["publicKey"]);
      dev.active = v["active"];
      dev.enrolledVersion = v["enrolledVersion"];
      dev.anyTarget = v["anyTarget"];
      dev.targets = v["targets"].get<std::set<Address>>();
      dev.valueLimit = unn(v["valueLimit"]);
      dev.window = v["window"];
      dev.windowStart = v["windowStart"];
      dev.expiry = v["expiry"];
      dev.spent = unn(v["spent"]);
      acct.devices[d.key()] = dev;
    }
    w.accounts[it.key()] = acct;
  }
  for (auto it = j["erc20"].begin(); it != j["erc20"].end(); ++it) {
    const Json& v = it.value();
    Erc20 t;
    t.name = v["name"];
    t.symbol = v["symbol"];
    t.decimals = v["decimals"];
    t.nameAsHex = v["nameAsHex"];
    t.totalSupply = unn(v["totalSupply"]);
    t.balances = bigMapFrom(v["balances"]);
    for (auto o = v["allowances"].begin(); o != v["allowances"].end(); ++o) {
      t.allowances[o.key()] = bigMapFrom(o.value());
    }
    w.erc20[it.key()] = t;
  }
  for (auto it = j["erc721"].begin(); it != j["erc721"].end(); ++it) {
    const Json& v = it.value();
    Erc721 t;
    t.name = v["name"];
    t.symbol = v["symbol"];
    // value() with a default accepts an entry without this key and leaves the URI empty, unlike
    // the fields around it.
    t.tokenUri = v.value("tokenUri", std::string());
    for (auto o = v["owners"].begin(); o != v["owners"].end(); ++o)
      t.owners[BigInt(o.key())] = o.value();
    for (auto o = v["approvals"].begin(); o != v["approvals"].end(); ++o) {
      t.approvals[BigInt(o.key())] = o.value();
    }
    for (auto o = v["operators"].begin(); o != v["operators"].end(); ++o) {
      t.operators[o.key()] = o.value().get<std::set<Address>>();
    }
    w.erc721[it.key()] = t;
  }
  for (auto it = j["erc1155"].begin(); it != j["erc1155"].end(); ++it) {
    const Json& v = it.value();
    Erc1155 t;
    t.name = v["name"];
    t.symbol = v["symbol"];
    t.uri = v.value("uri", std::string());
    for (auto o = v["balances"].begin(); o != v["balances"].end(); ++o) {
      t.balances[BigInt(o.key())] = bigMapFrom(o.value());
    }
    for (auto o = v["operators"].begin(); o != v["operators"].end(); ++o) {
      t.operators[o.key()] = o.value().get<std::set<Address>>();
    }
    for (const auto& id : v["ids"]) t.ids.insert(unn(id));
    w.erc1155[it.key()] = t;
  }
  return w;
}

}  // namespace

// Rewrites the complete state on each call and takes no lock itself, although it reads data_ from
// start to end. A failed write is only logged: the method returns normally, the chain in memory
// keeps the change, and the file keeps the last state that was written successfully.
void Devnet::persistLocked() {
  // An empty path switches persistence off, so the chain then lives in memory only.
  if (config_.stateFile.empty()) return;
  Json j;
  // loadState compares this string exactly, so changing it here makes existing files unreadable
  // unless the check there changes too.
  j["format"] = "taloxen-devnet-state-v1";
  j["chainId"] = config_.chainId;
  j["world"] = worldJson(data_.world);
  Json blocks = Json::array();
  for (const auto& blk : data_.blocks) {
    blocks.push_back({{"number", blk.number},
                      {"hash", blk.hash},
                      {"parentHash", blk.parentHash},
                      {"timestamp", blk.timestamp},
                      {"gasUsed", blk.gasUsed},
                      {"baseFee", n(blk.baseFee)},
                      {"transactions", blk.transactions}});
  }
  j["blocks"] = blocks;
  Json txs = Json::object();
  for (const auto& [h, t] : data_.txs) {
    // The hash is the key and is not repeated in the record. An unset to or blockNumber is written
    // as null, which keeps a transaction without a block distinct from one in block 0.
    txs[h] = {{"type", t.type},
              {"raw", b(t.raw)},
              {"from", t.from},
              {"to", t.to ? Json(*t.to) : Json()},
              {"nonce", t.nonce},
              {"value", n(t.value)},
              {"gasTipCap", n(t.gasTipCap)},
              {"gasFeeCap", n(t.gasFeeCap)},
              {"gas", t.gas},
              {"data", b(t.data)},
              {"pqAlgorithm", t.pqAlgorithm},
              {"policyVersion", t.policyVersion},
              {"signerCommitment", t.signerCommitment},
              {"signerIsDevice", t.signerIsDevice},
              {"tags", t.tags},
              {"receivedAtMs", t.receivedAtMs},
              {"blockNumber", t.blockNumber ? Json(*t.blockNumber) : Json()},
              {"transactionIndex", t.transactionIndex},
              {"success", t.success},
              {"gasUsed", t.gasUsed},
              {"effectiveGasPrice", n(t.effectiveGasPrice)},
              {"revertReason", t.revertReason},
              {"logs", logsJson(t.logs)}};
  }
  j["txs"] = txs;
  j["pending"] = data_.pending;
  j["gasPrice"] = n(data_.gasPrice);
  j["blockTimeMs"] = data_.blockTimeMs;
  // Null means that no activation block is set; a plain 0 would be read back as activation at
  // block 0.
  j["hashLadderActivationBlock"] =
      data_.hashLadderActivationBlock ? Json(*data_.hashLadderActivationBlock) : Json();
  j["usedLeaves"] = data_.usedLeaves;
  j["leafReuseAttempts"] = data_.leafReuseAttempts;
  Json grants = Json::array();
  for (const auto& g : data_.faucetGrants) {
    grants.push_back({{"address", g.address},
                      {"hash", g.hash},
                      {"amountWei", n(g.amountWei)},
                      {"blockNumber", g.blockNumber},
                      {"timestamp", g.timestamp},
                      {"deployed", g.deployed},
                      {"deploymentTransactionHash",
                       g.deploymentTransactionHash ? Json(*g.deploymentTransactionHash) : Json()}});
  }
  j["faucetGrants"] = grants;
  j["addressTxs"] = data_.addressTxs;

  // The text is finished before any file is opened, so an exception while serializing leaves the
  // existing state file untouched.
  std::string text = j.dump();
  // The temporary file sits beside the target, "state.json.tmp" for "state.json", because rename
  // replaces a file atomically only within one filesystem.
  std::string tmp = config_.stateFile + ".tmp";
  // O_TRUNC discards what an interrupted earlier run may have left under this name, and mode 0600
  // lets only the owner read and write a newly created file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    logLine("could not write state file " + tmp);
    return;
  }
  std::size_t off = 0;
  bool good = true;
  while (off < text.size()) {
    // write may accept fewer bytes than asked, so off tracks progress. With 10000 bytes and a
    // first result of 4096, the next call starts at 4096 and asks for 5904. A result of zero or
    // less gives up on the whole save.
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w <= 0) {
      good = false;
      break;
    }
    off += static_cast<std::size_t>(w);
  }
  // The data must reach the disk before the rename; otherwise a power loss could leave the final
  // name pointing at incomplete contents. After a failed write the sync is skipped.
  good = good && ::fsync(fd) == 0;
  ::close(fd);
  // The rename is tried only if writing and syncing both succeeded. On either kind of failure the
  // temporary file is removed and the old state file stays in place.
  if (!good || std::rename(tmp.c_str(), config_.stateFile.c_str()) != 0) {
    logLine("could not write state file " + config_.stateFile);
    std::remove(tmp.c_str());
  }
}

// Throws when the file exists but cannot be used, so a wrong file is not taken for a first start
// and then overwritten by the next save.
void Devnet::loadState() {
  std::ifstream in(config_.stateFile);
  if (!in) return;  // first start: the file is created on the first change
  std::stringstream ss;
  ss << in.rdbuf();
  // The last argument turns parse exceptions off; malformed text yields a discarded value, which
  // the next check catches.
  Json j = Json::parse(ss.str(), nullptr, false);
  // is_discarded() has to come first, because value() throws on anything that is not an object. A
  // missing format reads as "" and is refused like a wrong one.
  if (j.is_discarded() || j.value("format", "") != "taloxen-devnet-state-v1") {
    throw std::runtime_error("state file " + config_.stateFile + " is not a devnet state file");
  }
  // A file saved for chain 5 and opened with chain 7 configured stops here, and the message names
  // 5, the chain the file belongs to.
  if (j["chainId"].get<std::uint64_t>() != config_.chainId) {
    throw std::runtime_error("state file " + config_.stateFile + " belongs to chain " +
                             std::to_string(j["chainId"].get<std::uint64_t>()));
  }
  // Everything is read into a local copy, so an exception halfway through leaves data_ as it was.
  ChainData d;
  d.world = worldFrom(j["world"]);
  for (const auto& blk : j["blocks"]) {
    Block x;
    x.number = blk["number"];
    x.hash = blk["hash"];
    x.parentHash = blk["parentHash"];
    x.timestamp = blk["timestamp"];
    x.gasUsed = blk["gasUsed"];
    x.baseFee = unn(blk["baseFee"]);
    x.transactions = blk["transactions"].get<std::vector<Hash>>();
    d.blocks.push_back(x);
  }
  for (auto it = j["txs"].begin(); it != j["txs"].end(); ++it) {
    const Json& v = it.value();
    TxRecord t;
    t.hash = it.key();
    t.type = v["type"];
    t.raw = unb(v["raw"]);
    t.from = v["from"];
    // Null leaves the optional unset, mirroring how persistLocked writes it; blockNumber below
    // follows the same rule.
    if (!v["to"].is_null()) t.to = v["to"].get<std::string>();
    t.nonce = v["nonce"];
    t.value = unn(v["value"]);
    t.gasTipCap = unn(v["gasTipCap"]);
    t.gasFeeCap = unn(v["gasFeeCap"]);
    t.gas = v["gas"];
    t.data = unb(v["data"]);
    t.pqAlgorithm = v["pqAlgorithm"];
    t.policyVersion = v["policyVersion"];
    t.signerCommitment = v["signerCommitment"];
    t.signerIsDevice = v["signerIsDevice"];
    t.tags = v["tags"].get<std::vector<std::string>>();
    t.receivedAtMs = v["receivedAtMs"];
    if (!v["blockNumber"].is_null()) t.blockNumber = v["blockNumber"].get<std::uint64_t>();
    t.transactionIndex = v["transactionIndex"];
    t.success = v["success"];
    t.gasUsed = v["gasUsed"];
    t.effectiveGasPrice = unn(v["effectiveGasPrice"]);
    t.revertReason = v["revertReason"];
    t.logs = logsFrom(v["logs"]);
    d.txs[t.hash] = t;
  }
  d.pending = j["pending"].get<std::vector<Hash>>();
  d.gasPrice = unn(j["gasPrice"]);
  d.blockTimeMs = j["blockTimeMs"];
  if (!j["hashLadderActivationBlock"].is_null()) {
    d.hashLadderActivationBlock = j["hashLadderActivationBlock"].get<std::uint64_t>();
  }
  // The used leaves come back together with the count of reuse attempts, so a restart does not
  // make a spent leaf look fresh.
  d.usedLeaves = j["usedLeaves"].get<std::map<std::string, Hash>>();
  d.leafReuseAttempts = j["leafReuseAttempts"];
  for (const auto& g : j["faucetGrants"]) {
    FaucetGrant x;
    x.address = g["address"];
    x.hash = g["hash"];
    x.amountWei = unn(g["amountWei"]);
    x.blockNumber = g["blockNumber"];
    x.timestamp = g["timestamp"];
    x.deployed = g["deployed"];
    if (!g["deploymentTransactionHash"].is_null()) {
      x.deploymentTransactionHash = g["deploymentTransactionHash"].get<std::string>();
    }
    d.faucetGrants.push_back(x);
  }
  d.addressTxs = j["addressTxs"].get<std::map<Address, std::vector<Hash>>>();
  // The loaded state replaces the current one in a single step, after the last field has been
  // read. The log line follows because data_ does not hold the loaded blocks before this point.
  data_ = std::move(d);
  logLine("loaded state from " + config_.stateFile + " at block " + std::to_string(headNumber()));
}

}  // namespace taloxen::devnet
