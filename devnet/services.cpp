// HTTP services beside the node: faucet and relayer, indexer, explorer pages
// and the wallet service (prices, simulation).
#include <algorithm>

#include "core/protocol/abi.h"
#include "core/protocol/network_profiles.h"
#include "devnet/devnet.h"
#include "devnet/gas.h"
#include "devnet/test_assets.h"

namespace taloxen::devnet {

namespace {

// Turns HTTP paths and bodies into finished HttpAnswer values on top of the chain state in data_.
// Each service matches the path against its routes in turn, and the JSON services turn a thrown
// RpcError or other exception into a status code at their end. The state is shared under mutex_:
// the faucet service changes balances, mines and saves while it holds the lock, and the other
// services read. Explorer pages for transactions, addresses and proofs get their data by calling
// the indexer service, which takes the lock itself, so that call is made with the lock free.
const std::string kZeroHash = "0x" + std::string(64, '0');

HttpAnswer jsonAnswer(int status, const OrderedJson& body) {
  return HttpAnswer{status, "application/json", body.dump()};
}

HttpAnswer failure(int status, const std::string& error) {
  OrderedJson body;
  body["ok"] = false;
  body["error"] = error;
  return jsonAnswer(status, body);
}

// isoTime works in whole seconds, so its first 19 characters (date and time down to the second)
// are kept and the milliseconds are put in before the "Z". A remainder of 45 ms becomes ".045";
// the zero padding keeps the text at a fixed width, so it also sorts by time.
std::string nowIso() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::string base = isoTime(static_cast<std::uint64_t>(ms / 1000));
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms % 1000));
  return base.substr(0, 19) + frac + "Z";
}

// TLX with at most six fraction digits, cut (not rounded).
std::string tlxText(const BigInt& wei) {
  static const BigInt unit("1000000000000000000");
  BigInt whole = wei / unit;
  // Dividing the remainder by 10^12 leaves 0 to 999999, so the text has at most six digits and the
  // padding count below can't go negative. This holds for amounts of zero or more.
  BigInt micro = (wei % unit) / BigInt(1000000000000);
  std::string frac = micro.str();
  // Leading zeros must be restored before trailing ones are dropped. For 1050000000000000000 wei,
  // micro is 50000, padded to "050000" and trimmed to "05", giving "1.05"; without the padding it
  // would read "1.5". An amount of 1 wei trims to nothing and gives "0".
  frac.insert(0, 6 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? whole.str() : whole.str() + "." + frac;
}

// Both kinds of quote are replaced because link() puts its result inside a single-quoted
// attribute. The text is read once, character by character, so the "&" of an entity just written
// is not escaped again.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Json parseBody(const std::string& body) {
  // The last argument turns parse exceptions off, so malformed text comes back as a discarded
  // value and shares one error with valid JSON that is not an object, such as a list or a number.
  // Callers can then look up keys directly.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    throw RpcError(kInvalidParams, "request body must be a JSON object");
  return j;
}

// A missing key and an explicit null both give an empty string, so callers can't tell them from ""
// and treat all three as "not given". A value of another type is an error and is not converted.
std::string optionalString(const Json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return {};
  if (!j[key].is_string()) throw RpcError(kInvalidParams, std::string(key) + " must be text");
  return j[key].get<std::string>();
}

// Expects 0x and 3904 hex digits, which is 1952 bytes. The name argument only goes into the error
// text, so the caller sees which field was wrong. An empty string fails the prefix test, so a
// missing key is refused here too.
Bytes requireKey(const std::string& text, const char* name) {
  Bytes key;
  if (text.rfind("0x", 0) != 0 || !common::decodeHex(text, key)) {
    throw RpcError(kInvalidParams, std::string(name) + " must be 0x hex");
  }
  if (key.size() != 1952) throw RpcError(kInvalidParams, std::string(name) + " must be 1952 bytes");
  return key;
}

// No salt means the all-zero salt, so a request without one and a request that spells out 64 zeros
// derive the same account. Given text is decoded and encoded again, which leaves one spelling
// whatever letter case the caller used.
Hash requireSalt(const std::string& text) {
  if (text.empty()) return kZeroHash;
  Bytes salt;
  if (text.rfind("0x", 0) != 0 || !common::decodeHex(text, salt) || salt.size() != 32) {
    throw RpcError(kInvalidParams, "salt must be 32 bytes of 0x hex");
  }
  return hex(salt);
}

}  // namespace

// Describes the account that a key and salt lead to, whether or not it exists yet, since the
// address is computed and not looked up. It reads data_ without locking, so the caller must hold
// mutex_. The salt must already have passed requireSalt, as the result of decoding it is not
// checked here.
OrderedJson Devnet::accountRecord(const Bytes& publicKey, const Hash& salt) {
  Bytes saltBytes;
  common::decodeHex(salt, saltBytes);
  // The faucet's deployment check derives the address with the same arguments. The two must stay
  // in step, or this record would show another address than the one the faucet accepts for the
  // same key and salt.
  Address account = boundAccountAddress(1, publicKey, saltBytes);
  auto it = data_.world.accounts.find(account);
  bool deployed = it != data_.world.accounts.end();
  Hash commitment = keyCommitment(publicKey);
  BigInt balance = balanceOf(account);
  OrderedJson r;
  r["ok"] = true;
  r["chainId"] = config_.chainId;
  r["accountAddress"] = checksum(account);
  r["deployed"] = deployed;
  r["nonce"] = deployed ? it->second.accountNonce.str() : "0";
  r["balanceWei"] = balance.str();
  r["balanceTlx"] = tlxText(balance);
  r["publicKey"] = hex(publicKey);
  r["publicKeyCommitment"] = commitment;
  // This counter comes from pendingNonceOf, while "nonce" and "smartAccountNonce" come from the
  // account's own accountNonce. They are separate values and may differ. "smartAccountNonce" is
  // left out until the account is deployed, whereas "nonce" then reads "0".
  r["nativeTransactionNonce"] = std::to_string(pendingNonceOf(account));
  if (deployed) r["smartAccountNonce"] = it->second.accountNonce.str();
  r["signerMode"] = "PQ Native";
  r["rawTransactionType"] = "TaloxenPQTxV1";
  r["latestBlock"] = std::to_string(headNumber());
  r["salt"] = salt;
  r["policyVersion"] = deployed ? std::to_string(it->second.policyVersion) : "0";
  r["controlKeyCommitment"] = deployed ? it->second.controlCommitment : kZeroHash;
  // Before deployment the given key counts as current. Afterwards it must match the account's
  // control commitment, so a key can still derive this address and yet be reported as no longer
  // current.
  r["keyIsCurrent"] = !deployed || it->second.controlCommitment == commitment;
  return r;
}

// GET requests are answered first, and whatever is left must be a POST with a JSON object as its
// body. Input errors are thrown as RpcError from any depth and become an answer in the handlers at
// the end.
HttpAnswer Devnet::faucetService(const std::string& method, const std::string& path,
                                 const std::string& body) {
  try {
    if (method == "GET" && (path == "/" || path == "/health")) {
      return jsonAnswer(200, OrderedJson{{"ok", true}, {"chainId", config_.chainId}});
    }
    if (method == "GET" && path == "/downloads/latest.json") {
      std::lock_guard lock(mutex_);
      OrderedJson manifest;
      manifest["version"] = releaseVersion_;
      manifest["baseUrl"] = "/downloads/" + releaseVersion_ + "/";
      // The outer braces list the array's elements and the next level is one element. That element
      // becomes an object, not a list, because each of its parts is a pair that begins with a
      // string.
      manifest["files"] = OrderedJson::array(
          {{{"name", "taloxen-wallet-" + releaseVersion_ + ".tar.gz"}, {"sha256", kZeroHash}}});
      return jsonAnswer(200, manifest);
    }
    // A GET for one of the POST routes below also ends here, so it gets 404, and its body is never
    // parsed.
    if (method != "POST") return failure(404, "not found: " + method + " " + path);
    Json req = parseBody(body);
    if (path == "/faucet/request") {
      std::string addressText = optionalString(req, "address");
      if (addressText.empty()) throw RpcError(kInvalidParams, "address is required");
      Address address = normalizeAddress(addressText);
      // Only a JSON true asks for deployment. The text "true" or the number 1 counts as no,
      // without an error.
      bool deploy = req.contains("deployAccount") && req["deployAccount"].is_boolean() &&
                    req["deployAccount"].get<bool>();
      Bytes key;
      // The salt is checked even when no deployment is asked for, so a malformed one fails a plain
      // funding request as well.
      Hash salt = requireSalt(optionalString(req, "salt"));
      if (deploy) {
        std::string keyText = optionalString(req, "publicKey");
        if (keyText.empty())
          throw RpcError(kInvalidParams, "publicKey is required to deploy the account");
        key = requireKey(keyText, "publicKey");
        Bytes saltBytes;
        common::decodeHex(salt, saltBytes);
        // The factory call further down gets only the salt and key, not the wanted address, so a
        // mismatch has to be caught here. This comes before the lock and the first balance change,
        // so a refused request leaves the state as it was.
        Address bound = boundAccountAddress(1, key, saltBytes);
        if (bound != address) {
          throw RpcError(kInvalidParams, "publicKey and salt derive " + checksum(bound) + ", not " +
                                             checksum(address));
        }
      }
      // Held until the answer is built, so funding, deployment, mining and saving appear to other
      // requests as one step.
      std::lock_guard lock(mutex_);
      // Must be worked out before the new grant is appended below, or it would be false for each
      // address. Coins are given on every request, but the test assets only on the first.
      bool firstGrant = std::none_of(data_.faucetGrants.begin(), data_.faucetGrants.end(),
                                     [&](const FaucetGrant& g) { return g.address == address; });
      BigInt amount = config_.faucetAmountWei;
      data_.world.balances[kFaucetAddress] += amount;  // the faucet never runs dry
      data_.world.balances[kFaucetAddress] -= amount;
      // The two lines above cancel out, so the faucet's balance stays the same and the granted
      // amount is new to the balances as a whole.
      data_.world.balances[address] += amount;
      Hash grantHash = systemTx(kFaucetAddress, address, amount, {}, {"faucet"});
      if (config_.faucetAssets && firstGrant) {
        std::vector<LogEntry> logs;
        grantAssets(data_.world, address, &logs);
        // The logs are attached to the grant's own transaction record, which lets the indexer list
        // the asset transfers as events of that hash.
        data_.txs.at(grantHash).logs = std::move(logs);
      }
      // Stays empty when no deployment was asked for, or when the existing account has no
      // deployment transaction on record; the answer then carries null.
      std::optional<Hash> deployHash;
      if (deploy) {
        // An account that already exists is not deployed again. Repeating the same request
        // therefore still succeeds, adds coins and reports the earlier deployment hash.
        auto existing = data_.world.accounts.find(address);
        if (existing == data_.world.accounts.end()) {
          // Static, so the signature is parsed on first use only and later deployments reuse the
          // result.
          static const auto createAccount = protocol::parseAbiFunction(
              "function createAccount(bytes32 salt,bytes pqPublicKey) returns (address)");
          Bytes saltBytes;
          common::decodeHex(salt, saltBytes);
          Bytes call = createAccount.encodeCall(
              {protocol::AbiValue::bytesValue(saltBytes), protocol::AbiValue::bytesValue(key)});
          std::vector<LogEntry> logs;
          CallContext ctx;
          ctx.from = kFaucetAddress;
          ctx.to = protocol::TALOXEN_ACCOUNT_FACTORY;
          ctx.data = call;
          // execute gets a pointer to this local list. It is moved into the transaction record
          // only after the call has succeeded and systemTx has made that record.
          ctx.logs = &logs;
          ctx.timestamp = nowSeconds();
          CallResult r = execute(data_.world, ctx);
          if (!r.success) throw RpcError(kServerError, "deployment failed: " + r.revertReason);
          deployHash = systemTx(kFaucetAddress, std::string(protocol::TALOXEN_ACCOUNT_FACTORY), 0,
                                call, {"deploy"});
          data_.txs.at(*deployHash).logs = std::move(logs);
          // at() needs the factory call to have created the account at exactly this address. The
          // comparison of the bound address with the requested one, made before the lock, is what
          // prepares for that.
          data_.world.accounts.at(address).deploymentTx = *deployHash;
        } else {
          deployHash = existing->second.deploymentTx.empty()
                           ? std::nullopt
                           : std::optional<Hash>(existing->second.deploymentTx);
        }
      }
      // Mining has to come before the grant record is filled in, since the block number and
      // timestamp below are read from the newest block.
      mineLocked();
      FaucetGrant grant;
      grant.address = address;
      grant.hash = grantHash;
      grant.amountWei = amount;
      grant.blockNumber = headNumber();
      grant.timestamp = data_.blocks.back().timestamp;
      // Read from the state and not from the request, so a plain funding request for an account
      // deployed earlier also reports true.
      grant.deployed = data_.world.accounts.count(address) > 0;
      grant.deploymentTransactionHash = deployHash;
      data_.faucetGrants.push_back(grant);
      // Comes after the grant is appended, so that the saved state includes it.
      persistLocked();
      OrderedJson out;
      out["ok"] = true;
      out["chainId"] = config_.chainId;
      out["address"] = checksum(address);
      out["hash"] = grantHash;
      out["amountWei"] = amount.str();
      out["signerMode"] = "Devnet Faucet";
      out["deployed"] = grant.deployed;
      out["deploymentTransactionHash"] = deployHash ? Json(*deployHash) : Json();
      std::optional<std::uint64_t> deployBlock;
      // Looked up after mining, when a new deployment has its block number. For an account that
      // already existed this gives the block of the earlier deployment. Without a hash, a record
      // or a block number the field stays null.
      if (deployHash && data_.txs.count(*deployHash) && data_.txs.at(*deployHash).blockNumber) {
        deployBlock = *data_.txs.at(*deployHash).blockNumber;
      }
      out["deploymentBlockNumber"] = deployBlock ? Json(std::to_string(*deployBlock)) : Json();
      out["blockNumber"] = std::to_string(grant.blockNumber);
      logLine("faucet granted " + amount.str() + " wei to " + checksum(address) +
              (deploy ? " and deployed its account" : ""));
      return jsonAnswer(200, out);
    }
    if (path == "/pq-dev/account") {
      Bytes key = requireKey(optionalString(req, "publicKey"), "publicKey");
      Hash salt = requireSalt(optionalString(req, "salt"));
      // accountRecord reads the shared state and relies on this lock. The key and salt are checked
      // before it is taken.
      std::lock_guard lock(mutex_);
      return jsonAnswer(200, accountRecord(key, salt));
    }
    if (path == "/pq-dev/send-raw") {
      std::string rawText = optionalString(req, "rawTransaction");
      Bytes raw;
      if (rawText.rfind("0x", 0) != 0 || !common::decodeHex(rawText, raw)) {
        throw RpcError(kInvalidParams, "rawTransaction must be even-length 0x hex");
      }
      // Submitted before the lock is taken here, so another request may mine the transaction in
      // between. The code below therefore looks the record up again and makes no assumption about
      // its state.
      Hash hash = submitRawPQ(raw);
      std::lock_guard lock(mutex_);
      // With this setting on, the block is made before answering, so the caller can learn the
      // final result from this one request. With it off, the transaction may still be waiting and
      // is then reported as pending.
      if (config_.relayerMinesAtOnce) mineLocked();
      OrderedJson out;
      out["ok"] = true;
      out["chainId"] = config_.chainId;
      out["transactionHash"] = hash;
      auto it = data_.txs.find(hash);
      bool mined = it != data_.txs.end() && it->second.blockNumber.has_value();
      // "0" stands for "not in a block yet", so clients should go by the status field. A hash
      // without a record is also reported as pending.
      out["blockNumber"] = mined ? std::to_string(*it->second.blockNumber) : "0";
      out["status"] = !mined ? "pending" : it->second.success ? "success" : "failed";
      out["signerMode"] = "PQ Native";
      out["rawTransactionType"] = "TaloxenPQTxV1";
      if (mined && !it->second.success) out["revertReason"] = it->second.revertReason;
      return jsonAnswer(200, out);
    }
    return failure(404, "not found: " + path);
  } catch (const RpcError& e) {
    // Built by hand and not through failure(), because the numeric RPC code has to be in the body
    // as well.
    OrderedJson body;
    body["ok"] = false;
    body["error"] = e.what();
    body["code"] = e.code;
    // 409 is kept for these two codes, which include a failed deployment. Other RPC errors, such
    // as badly formed input, give 400.
    return jsonAnswer(e.code == kServerError || e.code == kLeafReuseError ? 409 : 400, body);
  } catch (const std::exception& e) {
    return failure(500, e.what());
  }
}

HttpAnswer Devnet::indexerService(const std::string& path) {
  try {
    // Held for the whole request, so the parts of one answer describe the same state. The txEntry
    // lambda below reads data_.blocks and depends on it too.
    std::lock_guard lock(mutex_);
    std::string indexedAt = nowIso();
    auto txEntry = [&](const TxRecord& tx) {
      OrderedJson t;
      t["hash"] = tx.hash;
      t["from"] = checksum(tx.from);
      t["to"] = tx.to ? Json(checksum(*tx.to)) : Json();
      t["value"] = tx.value.str();
      t["status"] = !tx.blockNumber ? "pending" : tx.success ? "success" : "failed";
      t["blockNumber"] = tx.blockNumber ? Json(*tx.blockNumber) : Json();
      // Blocks are found by position, so block n must sit at index n. A pending transaction has no
      // block and shows the time it was received, cut from milliseconds to seconds.
      t["timestamp"] = tx.blockNumber ? isoTime(data_.blocks[*tx.blockNumber].timestamp)
                                      : isoTime(tx.receivedAtMs / 1000);
      t["nonce"] = tx.nonce;
      t["type"] = tx.type == "0x54" ? "TaloxenPQTxV1" : "system";
      // Works on a copy, so the stored record keeps its own tags. Tags found in the logs follow
      // the stored ones, and a tag already present is not added twice.
      auto tags = tx.tags;
      for (const auto& tag : tagsForLogs(tx.logs)) {
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
      }
      t["tags"] = tags;
      if (tx.blockNumber) t["gasUsed"] = std::to_string(tx.gasUsed);
      return t;
    };
    if (path == "/" || path == "/health") {
      return jsonAnswer(200, OrderedJson{{"ok", true}, {"latestBlock", headNumber()}});
    }
    if (path.rfind("/address/", 0) == 0) {
      std::string rest = path.substr(9);
      bool assets = false;
      // "/assets" is seven characters, and the test for more than seven leaves at least one
      // character as the address. "/address/0xabc/assets" leaves "0xabc" with assets set; the
      // address is checked only after the suffix has been cut off.
      if (rest.size() > 7 && rest.compare(rest.size() - 7, 7, "/assets") == 0) {
        assets = true;
        rest = rest.substr(0, rest.size() - 7);
      }
      Address a = normalizeAddress(rest);
      if (assets) {
        OrderedJson out;
        out["address"] = checksum(a);
        Json erc20 = Json::array(), erc721 = Json::array(), erc1155 = Json::array();
        for (const auto& [addr, t] : data_.world.erc20) {
          auto it = t.balances.find(a);
          // A balance that fell to zero can remain in the map, so it is treated like a missing one
          // and the contract is not listed.
          if (it == t.balances.end() || it->second == 0) continue;
          erc20.push_back({{"contract", checksum(addr)},
                           {"name", t.name},
                           {"symbol", t.symbol},
                           {"decimals", t.decimals},
                           {"balance", it->second.str()}});
        }
        for (const auto& [addr, t] : data_.world.erc721) {
          Json ids = Json::array();
          // Ownership is stored by token id, so finding what one address holds means going through
          // all ids of the contract. Ids are sent as text because they can be larger than a JSON
          // reader's number type.
          for (const auto& [id, owner] : t.owners) {
            if (owner == a) ids.push_back(id.str());
          }
          if (ids.empty()) continue;
          erc721.push_back({{"contract", checksum(addr)},
                            {"name", t.name},
                            {"symbol", t.symbol},
                            {"standard", "erc721"},
                            {"tokenIds", ids}});
        }
        for (const auto& [addr, t] : data_.world.erc1155) {
          Json ids = Json::array();
          // Keyed by the same id text as the list beside it, so a client can take an id from
          // "tokenIds" and look up how many are held.
          Json balances = Json::object();
          for (const auto& [id, holders] : t.balances) {
            auto it = holders.find(a);
            if (it == holders.end() || it->second == 0) continue;
            ids.push_back(id.str());
            balances[id.str()] = it->second.str();
          }
          if (ids.empty()) continue;
          erc1155.push_back({{"contract", checksum(addr)},
                             {"name", t.name},
                             {"symbol", t.symbol},
                             {"standard", "erc1155"},
                             {"tokenIds", ids},
                             {"balances", balances}});
        }
        out["erc20"] = erc20;
        out["erc721"] = erc721;
        out["erc1155"] = erc1155;
        out["indexedAt"] = indexedAt;
        return jsonAnswer(200, out);
      }
      OrderedJson transactions = OrderedJson::array(), events = OrderedJson::array(),
                  hashes = OrderedJson::array(), eventIds = OrderedJson::array();
      // A set drops repeats and gives the tags in sorted order. Only the mined transactions below
      // add to it; tags of pending ones appear in their own entries but not in this summary.
      std::set<std::string> allTags;
      // Pending first, then mined, newest first.
      for (auto it = data_.pending.rbegin(); it != data_.pending.rend(); ++it) {
        // at() throws when the hash is unknown, so each pending hash must have a record in txs.
        // The mined list below is more lenient and skips hashes without one.
        const auto& tx = data_.txs.at(*it);
        // tx.to is optional, and an empty one is unequal to any address. A transaction without a
        // recipient is therefore matched by its sender alone.
        if (tx.from != a && tx.to != a) continue;
        transactions.push_back(txEntry(tx));
        hashes.push_back(tx.hash);
      }
      auto found = data_.addressTxs.find(a);
      if (found != data_.addressTxs.end()) {
        for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
          auto txIt = data_.txs.find(*it);
          if (txIt == data_.txs.end()) continue;
          const auto& tx = txIt->second;
          OrderedJson entry = txEntry(tx);
          for (const auto& tag : entry["tags"]) allTags.insert(tag.get<std::string>());
          transactions.push_back(entry);
          hashes.push_back(tx.hash);
          std::size_t logIndex = 0;
          for (const auto& log : tx.logs) {
            // The position is counted before the filter, so an event keeps the same id whichever
            // address is asked about. If only the third log of a transaction touches this address,
            // its id ends in "-2", not "-0".
            std::size_t index = logIndex++;
            bool touches = log.address == a;
            // Topic 0 normally holds the event signature, so the search starts at 1. An address in
            // a topic is padded on the left to 32 bytes: 24 zeros and its 40 digits make 64. The
            // comparison is on text, so both sides must use the same letter case.
            for (std::size_t i = 1; i < log.topics.size(); ++i) {
              if (log.topics[i] == "0x" + std::string(24, '0') + a.substr(2)) touches = true;
            }
            if (!touches) continue;
            OrderedJson ev;
            ev["id"] = tx.hash + "-" + std::to_string(index);
            ev["type"] = eventTypeOf(log);
            ev["transactionHash"] = tx.hash;
            // Read without a check, so the hashes listed in addressTxs must belong to mined
            // transactions.
            ev["blockNumber"] = *tx.blockNumber;
            ev["timestamp"] = isoTime(data_.blocks[*tx.blockNumber].timestamp);
            ev["contract"] = checksum(log.address);
            ev["topics"] = log.topics;
            ev["data"] = hex(log.data);
            // Passing a list with just this log gives the tags of the single event, not those of
            // the whole transaction.
            ev["tags"] = tagsForLogs({log});
            eventIds.push_back(ev["id"]);
            events.push_back(ev);
          }
        }
      }
      OrderedJson out;
      out["address"] = checksum(a);
      out["indexedAt"] = indexedAt;
      out["transactions"] = transactions;
      out["events"] = events;
      out["transactionHashes"] = hashes;
      out["eventIds"] = eventIds;
      out["tags"] = Json(std::vector<std::string>(allTags.begin(), allTags.end()));
      return jsonAnswer(200, out);
    }
    if (path.rfind("/tx/", 0) == 0) {
      Bytes h;
      std::string text = path.substr(4);
      if (text.rfind("0x", 0) != 0 || !common::decodeHex(text, h) || h.size() != 32) {
        return failure(400, "transaction hash must be 32 bytes of 0x hex");
      }
      // The decoded bytes are encoded again for the lookup, so a hash typed in capitals finds the
      // same record.
      auto it = data_.txs.find(hex(h));
      if (it == data_.txs.end()) return failure(404, "transaction not found: " + hex(h));
      OrderedJson out;
      out["ok"] = true;
      out["indexedAt"] = indexedAt;
      out["transaction"] = txEntry(it->second);
      out["raw"] = txJson(it->second);
      // A pending transaction has no receipt; the null tells the explorer page to leave out the
      // gas and log rows.
      out["receipt"] = it->second.blockNumber ? receiptJson(it->second) : Json();
      return jsonAnswer(200, out);
    }
    if (path.rfind("/proofs/faucet/", 0) == 0) {
      std::string q = path.substr(15);
      // The query may be an address or a grant's transaction hash, and is compared with both as
      // lower-case text. It is not checked for form, so nonsense gives 404, not 400.
      std::transform(q.begin(), q.end(), q.begin(), ::tolower);
      Json grants = Json::array();
      for (const auto& g : data_.faucetGrants) {
        if (g.address != q && g.hash != q) continue;
        grants.push_back(
            {{"address", checksum(g.address)},
             {"transactionHash", g.hash},
             {"amountWei", g.amountWei.str()},
             {"blockNumber", std::to_string(g.blockNumber)},
             {"timestamp", isoTime(g.timestamp)},
             {"deployed", g.deployed},
             {"deploymentTransactionHash",
              g.deploymentTransactionHash ? Json(*g.deploymentTransactionHash) : Json()}});
      }
      if (grants.empty()) return failure(404, "no faucet grant found for " + q);
      OrderedJson out;
      out["ok"] = true;
      out["query"] = q;
      out["grants"] = grants;
      out["indexedAt"] = indexedAt;
      return jsonAnswer(200, out);
    }
    if (path.rfind("/proofs/pq-accounts/", 0) == 0) {
      Address a = normalizeAddress(path.substr(20));
      auto it = data_.world.accounts.find(a);
      OrderedJson out;
      out["ok"] = true;
      out["address"] = checksum(a);
      // An address without an account is still a valid question: it gets a 200 answer with
      // "deployed" false and none of the account fields.
      out["deployed"] = it != data_.world.accounts.end();
      if (it != data_.world.accounts.end()) {
        const auto& acct = it->second;
        out["accountType"] = acct.algorithm == 2 ? "HashLadderAccount" : "TaloxenAccount";
        out["salt"] = acct.salt;
        // Computed from the stored deployment key, while the control commitment on the next line
        // is read from the account itself, so the two can differ.
        out["deploymentKeyCommitment"] = keyCommitment(acct.deploymentKey);
        out["controlKeyCommitment"] = acct.controlCommitment;
        out["policyVersion"] = std::to_string(acct.policyVersion);
        out["accountNonce"] = acct.accountNonce.str();
        out["deployedBlock"] = std::to_string(acct.deployedBlock);
        out["deploymentTransactionHash"] =
            acct.deploymentTx.empty() ? Json() : Json(acct.deploymentTx);
        Json devices = Json::array();
        for (const auto& [c, d] : acct.devices) {
          Json targets = Json::array();
          for (const auto& t : d.targets) targets.push_back(checksum(t));
          devices.push_back({{"commitment", c},
                             {"active", d.active},
                             {"enrolledVersion", d.enrolledVersion},
                             {"targets", targets},
                             {"valueLimitWei", d.valueLimit.str()},
                             {"windowSeconds", std::to_string(d.window)},
                             {"expiry", std::to_string(d.expiry)},
                             {"spentWei", d.spent.str()}});
        }
        out["deviceKeys"] = devices;
      }
      out["indexedAt"] = indexedAt;
      return jsonAnswer(200, out);
    }
    return failure(404, "not found: " + path);
  } catch (const RpcError& e) {
    return failure(400, e.what());
  } catch (const std::exception& e) {
    return failure(500, e.what());
  }
}

HttpAnswer Devnet::explorerService(const std::string& path) {
  if (path.rfind("/metadata/erc1155/", 0) == 0) {
    std::string id = path.substr(18);
    if (id.size() > 5 && id.compare(id.size() - 5, 5, ".json") == 0) id.resize(id.size() - 5);
    // Checked before BigInt is built, so it gets nothing but hex digits. 64 digits is the full
    // width of a 256-bit id, and shorter ids are accepted too.
    if (id.empty() || id.size() > 64 ||
        id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return failure(404, "unknown item");
    }
    // The ERC-1155 metadata rule writes the id as 64 hex digits.
    return HttpAnswer{200, "application/json",
                      itemMetadataJson(BigInt("0x" + id), config_.explorerBase)};
  }
  if (path.rfind("/images/item/", 0) == 0) {
    std::string id = path.substr(13);
    if (id.size() > 4 && id.compare(id.size() - 4, 4, ".svg") == 0) id.resize(id.size() - 4);
    // Ids are decimal here but hexadecimal in the metadata route: item 255 is "255.svg" here and
    // "ff.json" there. 78 digits is the length of the largest 256-bit number.
    if (id.empty() || id.size() > 78 || id.find_first_not_of("0123456789") != std::string::npos) {
      return failure(404, "unknown item");
    }
    return HttpAnswer{200, "image/svg+xml", itemPictureSvg(BigInt(id))};
  }
  // The title is escaped here, but bodyHtml goes in as it stands, so callers must escape any data
  // they put into it.
  auto page = [&](const std::string& title, const std::string& bodyHtml) {
    std::string html =
        "<!doctype html><html><head><meta charset='utf-8'><title>" + htmlEscape(title) +
        " · Taloxen Devnet Explorer</title><style>body{font-family:sans-serif;margin:2em;"
        "background:#0b1d26;color:#e8f1f2}a{color:#7fd1b9}table{border-collapse:collapse}"
        "td,th{border:1px solid #345;padding:4px 8px;text-align:left;font-family:monospace;"
        "word-break:break-all}</style></head><body><p><a href='/'>Taloxen Devnet Explorer</a> · "
        "chain " +
        std::to_string(config_.chainId) + "</p><h1>" + htmlEscape(title) + "</h1>" + bodyHtml +
        "</body></html>";
    return HttpAnswer{200, "text/html; charset=utf-8", html};
  };
  // Only the label is escaped. The value is taken as HTML so that it can hold a link, which leaves
  // escaping plain text to the caller.
  auto row = [](const std::string& k, const std::string& v) {
    return "<tr><th>" + htmlEscape(k) + "</th><td>" + v + "</td></tr>";
  };
  // Escapes both parts, so its result can go straight into row() or page().
  auto link = [](const std::string& href, const std::string& text) {
    return "<a href='" + htmlEscape(href) + "'>" + htmlEscape(text) + "</a>";
  };
  // Calls the indexer directly, without HTTP, and reads its JSON back, so pages show the same data
  // as the indexer's own answers. Call it only while mutex_ is not held, since the indexer locks
  // it. Text that can't be parsed gives a discarded value and no exception.
  auto fromIndexer = [&](const std::string& p) {
    HttpAnswer a = indexerService(p);
    Json j = Json::parse(a.body, nullptr, false);
    return std::make_pair(a.status, j);
  };
  if (path == "/" || path.empty()) {
    std::lock_guard lock(mutex_);
    std::string rows;
    std::uint64_t shown = 0;
    // Walks back from the newest block and stops after 20, or earlier on a shorter chain.
    for (auto it = data_.blocks.rbegin(); it != data_.blocks.rend() && shown < 20; ++it, ++shown) {
      std::string txs;
      for (const auto& h : it->transactions) txs += link("/tx/" + h, h) + "<br>";
      rows += "<tr><td>" + std::to_string(it->number) + "</td><td>" + isoTime(it->timestamp) +
              "</td><td>" + txs + "</td></tr>";
    }
    return page(
        "Latest blocks",
        "<table><tr><th>Block</th><th>Time</th><th>Transactions</th></tr>" + rows + "</table>");
  }
  if (path.rfind("/tx/", 0) == 0) {
    auto [status, j] = fromIndexer(path);
    if (status != 200)
      return HttpAnswer{status, "text/html; charset=utf-8",
                        "<!doctype html><p>Transaction not found.</p>"};
    const auto& t = j["transaction"];
    // Text fields are escaped because row() inserts its value as HTML. The block number is a JSON
    // number, so dump() gives bare digits; for the tags list, dump() gives JSON text with quotes,
    // which does need escaping.
    std::string rows =
        row("Hash", htmlEscape(t["hash"].get<std::string>())) +
        row("Status", htmlEscape(t["status"].get<std::string>())) +
        row("Block", t["blockNumber"].is_null() ? "pending" : t["blockNumber"].dump()) +
        row("Time", htmlEscape(t["timestamp"].get<std::string>())) +
        row("From", link("/address/" + t["from"].get<std::string>(), t["from"])) +
        row("To",
            t["to"].is_null() ? "—" : link("/address/" + t["to"].get<std::string>(), t["to"])) +
        row("Value (wei)", htmlEscape(t["value"].get<std::string>())) +
        row("Type", htmlEscape(t["type"].get<std::string>())) +
        row("Tags", htmlEscape(t["tags"].dump()));
    // The receipt is an object only once the transaction is mined, so a pending one has a page
    // without these rows.
    if (j["receipt"].is_object()) {
      rows += row("Gas used", htmlEscape(j["receipt"]["gasUsed"].get<std::string>()));
      rows += row("Logs", std::to_string(j["receipt"]["logs"].size()));
      if (j["receipt"].contains("revertReason")) {
        rows += row("Revert reason", htmlEscape(j["receipt"]["revertReason"].get<std::string>()));
      }
    }
    return page("Transaction", "<table>" + rows + "</table>");
  }
  if (path.rfind("/address/", 0) == 0) {
    auto [status, j] = fromIndexer(path);
    if (status != 200)
      return HttpAnswer{status, "text/html; charset=utf-8",
                        "<!doctype html><p>Invalid address.</p>"};
    std::string address = j["address"].get<std::string>();
    Address lower;
    std::string summary;
    {
      // The indexer has released the lock by now, so it is taken again for the balance, count and
      // code. These may come from a slightly newer state than the transaction list. The indexer's
      // checksum spelling is normalized back before the lookups.
      std::lock_guard lock(mutex_);
      lower = normalizeAddress(address);
      // codeAt gives "0x" for an address without code, and that is what decides between "none" and
      // "contract".
      summary = row("Balance (wei)", balanceOf(lower).str()) +
                row("Transaction count", std::to_string(nonceOf(lower))) +
                row("Code", htmlEscape(codeAt(data_.world, lower) == "0x" ? "none" : "contract"));
    }
    std::string rows;
    for (const auto& t : j["transactions"]) {
      rows += "<tr><td>" + link("/tx/" + t["hash"].get<std::string>(), t["hash"]) + "</td><td>" +
              htmlEscape(t["status"].get<std::string>()) + "</td><td>" +
              htmlEscape(t["value"].get<std::string>()) + "</td><td>" +
              htmlEscape(t["tags"].dump()) + "</td></tr>";
    }
    return page("Address " + address,
                "<table>" + summary +
                    row("Proofs", link("/proofs/pq-accounts/" + address, "PQ account") + " · " +
                                      link("/proofs/faucet/" + address, "faucet")) +
                    "</table><h2>Transactions</h2><table><tr><th>Hash</th><th>Status</th>"
                    "<th>Value (wei)</th><th>Tags</th></tr>" +
                    rows + "</table>");
  }
  if (path.rfind("/proofs/", 0) == 0) {
    auto [status, j] = fromIndexer(path);
    // Error bodies from the indexer are shown as well, indented by two spaces. The title tells the
    // two cases apart, as page() answers 200 for both.
    std::string text = j.is_discarded() ? "{}" : j.dump(2);
    return page(status == 200 ? "Proof" : "No proof found", "<pre>" + htmlEscape(text) + "</pre>");
  }
  return HttpAnswer{404, "text/html; charset=utf-8", "<!doctype html><p>Not found.</p>"};
}

HttpAnswer Devnet::walletApiService(const std::string& method, const std::string& pathIn,
                                    const std::string& body) {
  std::string path = pathIn;
  // The prefix is 11 characters long, so "/api/wallet/v1/prices" becomes "/v1/prices" and both
  // forms reach the same route. pathIn stays unchanged for the error text at the end.
  if (path.rfind("/api/wallet", 0) == 0) path = path.substr(11);
  try {
    if (method == "GET" && path == "/v1/prices") {
      OrderedJson out;
      out["prices"]["TLX"]["usd"] = 1.25;
      out["prices"]["TLX"]["change24hPct"] = 0;
      return jsonAnswer(200, out);
    }
    if (method == "POST" && path == "/v1/simulate") {
      Json req = parseBody(body);
      // Copies just these four fields, so anything else in the request has no effect on the
      // estimate. Defaults apply only to missing keys; a field of the wrong type makes the library
      // throw, which ends in the 500 handler.
      Json call = {{"from", req.value("from", "0x0000000000000000000000000000000000000000")},
                   {"to", req.value("to", "")},
                   {"value", req.value("value", "0x0")},
                   {"data", req.value("data", "0x")}};
      // Addresses and value are parsed before the trial call, so malformed input gives 400, while
      // a call that merely fails gives 200 with "success" false.
      Address from = normalizeAddress(call["from"].get<std::string>());
      Address to = normalizeAddress(call["to"].get<std::string>());
      BigInt value = parseQuantity(call["value"], "value");
      OrderedJson out;
      Json risk = Json::array();
      std::string revert;
      bool success = true;
      try {
        // The gas estimate serves as a trial run: its number is thrown away and only whether it
        // throws matters. It is made before the lock below is taken. Errors other than RpcError go
        // on to the outer handlers.
        callMethod("eth_estimateGas", Json::array({call}));
      } catch (const RpcError& e) {
        success = false;
        revert = e.what();
      }
      {
        std::lock_guard lock(mutex_);
        // Data of "0x" means no call data, so a plain transfer to an address without code gives no
        // warning.
        if (codeAt(data_.world, to) == "0x" && call["data"] != "0x") {
          risk.push_back({{"id", "no-code"},
                          {"severity", "warning"},
                          {"title", "No contract at target"},
                          {"detail", "Call data is sent to an address without code."}});
        }
        // Compares 0x and the first 36 of 40 digits, so any target whose value fits in the last
        // four digits, from 0x0 to 0xffff, counts as a system address.
        if (to.compare(0, 38, "0x000000000000000000000000000000000000") == 0) {
          risk.push_back({{"id", "system-address"},
                          {"severity", "danger"},
                          {"title", "System address"},
                          {"detail", "The target is a network system address."}});
        }
        // Compares the balance with the value alone; gas is not part of this check. It doesn't
        // depend on the trial call, so one request can collect several of these risks.
        if (balanceOf(from) < value) {
          risk.push_back({{"id", "insufficient-funds"},
                          {"severity", "danger"},
                          {"title", "Insufficient funds"},
                          {"detail", "The sender's balance is below the value."}});
        }
      }
      out["success"] = success;
      if (!success) out["revert"] = revert;
      out["risk"] = risk;
      Json changes = Json::array();
      // Worked out from the value field alone: a value of 5 gives "-5" for the sender and "5" for
      // the target. With a value of zero the list stays empty.
      if (value > 0) {
        changes.push_back(
            {{"address", checksum(from)}, {"asset", "TLX"}, {"deltaWei", "-" + value.str()}});
        changes.push_back({{"address", checksum(to)}, {"asset", "TLX"}, {"deltaWei", value.str()}});
      }
      out["balanceChanges"] = changes;
      return jsonAnswer(200, out);
    }
    return failure(404, "not found: " + pathIn);
  } catch (const RpcError& e) {
    return failure(400, e.what());
  } catch (const std::exception& e) {
    return failure(500, e.what());
  }
}

}  // namespace taloxen::devnet
