// Admin methods that put scam-shaped assets on the devnet: ERC-20 tokens with
// a chosen name, symbol and decimals, collections with chosen metadata links,
// and transferFrom calls made in any account's name. Each lands as a system
// transaction with its logs, so the node, the indexer and the explorer see
// them as they would see a contract doing the same on a real network.
#include <algorithm>
#include <limits>

#include "core/crypto/keccak.h"
#include "core/protocol/abi.h"
#include "devnet/devnet.h"
#include "devnet/test_assets.h"

namespace taloxen::devnet {

namespace {

const Address kZeroAddress = "0x0000000000000000000000000000000000000000";
// Chain-supplied texts are what these methods exist to vary, but a request
// still cannot make the devnet hold megabytes of them.
constexpr std::size_t kMaxTextBytes = 4096;

const Json& field(const Json& params, const char* name) {
  static const Json null;
  const Json& spec = params.is_array() && !params.empty() ? params[0] : params;
  if (!spec.is_object()) throw RpcError(kInvalidParams, "params must be [object]");
  auto it = spec.find(name);
  return it == spec.end() ? null : *it;
}

std::string text(const Json& params, const char* name, bool required = true) {
  const Json& v = field(params, name);
  if (v.is_null() && !required) return {};
  if (!v.is_string()) throw RpcError(kInvalidParams, std::string(name) + " is required");
  std::string s = v.get<std::string>();
  if (s.size() > kMaxTextBytes) {
    throw RpcError(kInvalidParams, std::string(name) + " is longer than 4096 bytes");
  }
  return s;
}

Address address(const Json& params, const char* name) {
  return normalizeAddress(text(params, name));
}

std::optional<Address> optionalAddress(const Json& params, const char* name) {
  if (field(params, name).is_null()) return std::nullopt;
  return address(params, name);
}

BigInt amount(const Json& params, const char* name, const BigInt& fallback) {
  const Json& v = field(params, name);
  if (v.is_null()) return fallback;
  return parseQuantity(v, name);
}

Hash topic(const std::string& signature) {
  return hashHex(crypto::keccak256(common::asBytes(signature)));
}
Hash addressTopic(const Address& a) {
  return "0x" + std::string(24, '0') + a.substr(2);
}

Bytes uintWords(const std::vector<BigInt>& values) {
  std::vector<protocol::AbiType> types;
  std::vector<protocol::AbiValue> words;
  for (const auto& v : values) {
    types.push_back(protocol::parseAbiType("uint256"));
    words.push_back(protocol::AbiValue::integerValue(v));
  }
  return protocol::abiEncode(types, words);
}

}  // namespace

Address Devnet::newAssetAddressLocked() {
  const WorldState& w = data_.world;
  std::size_t n = w.erc20.size() + w.erc721.size() + w.erc1155.size();
  for (;; ++n) {
    Hash h = hashHex(crypto::keccak256(common::asBytes(
        "taloxen-devnet-asset:" + std::to_string(config_.chainId) + ":" + std::to_string(n))));
    Address a = "0x" + h.substr(26);
    if (!w.erc20.count(a) && !w.erc721.count(a) && !w.erc1155.count(a) && !w.accounts.count(a))
      return a;
  }
}

std::optional<Json> Devnet::assetAdminMethodLocked(const std::string& method, const Json& params) {
  static const Hash transferTopic = topic("Transfer(address,address,uint256)");
  static const Hash transferSingleTopic =
      topic("TransferSingle(address,address,address,uint256,uint256)");

  // [{name, symbol, decimals?, holder?, supply?, deployer?}] -> address.
  // The whole supply is minted to the holder (an airdrop when the holder is
  // someone else's account).
  if (method == "devnet_deployErc20") {
    Erc20 token;
    token.name = text(params, "name");
    token.symbol = text(params, "symbol");
    BigInt decimals = amount(params, "decimals", BigInt(18));
    if (decimals > 255) throw RpcError(kInvalidParams, "decimals must be at most 255");
    token.decimals = static_cast<unsigned>(decimals);
    token.totalSupply = amount(params, "supply", BigInt("1000000000000000000000"));
    Address holder = optionalAddress(params, "holder").value_or(kFaucetAddress);
    Address deployer = optionalAddress(params, "deployer").value_or(kFaucetAddress);
    Address at = newAssetAddressLocked();
    token.balances[holder] = token.totalSupply;
    data_.world.erc20[at] = token;
    Hash h = systemTx(deployer, at, 0, {}, {"deploy-token"});
    data_.txs.at(h).logs.push_back(
        LogEntry{at,
                 {transferTopic, addressTopic(kZeroAddress), addressTopic(holder)},
                 uintWords({token.totalSupply})});
    data_.txs.at(h).contractAddress = at;
    mineLocked();
    logLine("deployed ERC-20 " + checksum(at));
    return checksum(at);
  }

  // [{standard: "erc721"|"erc1155", name, symbol?, uri, holder?, ids?, deployer?}]
  // -> address. `uri` is answered by tokenURI (ERC-721) or uri (ERC-1155) for
  // every id, "{id}" and all; each id (default [1]) goes to the holder.
  if (method == "devnet_deployCollection") {
    std::string standard = text(params, "standard");
    if (standard != "erc721" && standard != "erc1155") {
      throw RpcError(kInvalidParams, "standard must be erc721 or erc1155");
    }
    std::string name = text(params, "name");
    std::string symbol = text(params, "symbol", false);
    std::string uri = text(params, "uri");
    if (uri.empty()) throw RpcError(kInvalidParams, "uri is required");
    Address holder = optionalAddress(params, "holder").value_or(kFaucetAddress);
    Address deployer = optionalAddress(params, "deployer").value_or(kFaucetAddress);
    std::vector<BigInt> ids;
    const Json& idList = field(params, "ids");
    if (idList.is_null()) {
      ids.push_back(BigInt(1));
    } else {
      if (!idList.is_array() || idList.empty() || idList.size() > 64) {
        throw RpcError(kInvalidParams, "ids must be a list of 1 to 64 ids");
      }
      for (const auto& id : idList) ids.push_back(parseQuantity(id, "ids"));
    }
    Address at = newAssetAddressLocked();
    Hash h = systemTx(deployer, at, 0, {}, {"deploy-collection"});
    auto& logs = data_.txs.at(h).logs;
    if (standard == "erc721") {
      Erc721 c;
      c.name = name;
      c.symbol = symbol;
      c.tokenUri = uri;
      for (const auto& id : ids) {
        c.owners[id] = holder;
        logs.push_back(LogEntry{
            at,
            {transferTopic, addressTopic(kZeroAddress), addressTopic(holder), hex(uintWords({id}))},
            {}});
      }
      data_.world.erc721[at] = c;
    } else {
      Erc1155 c;
      c.name = name;
      c.symbol = symbol;
      c.uri = uri;
      for (const auto& id : ids) {
        c.ids.insert(id);
        c.balances[id][holder] += 1;
        logs.push_back(LogEntry{at,
                                {transferSingleTopic, addressTopic(deployer),
                                 addressTopic(kZeroAddress), addressTopic(holder)},
                                uintWords({id, BigInt(1)})});
      }
      data_.world.erc1155[at] = c;
    }
    data_.txs.at(h).contractAddress = at;
    mineLocked();
    logLine("deployed " + standard + " collection " + checksum(at));
    return checksum(at);
  }

  // [{token, caller, from, to, amount?}] -> transaction hash. The caller
  // calls token.transferFrom(from, to, amount) without signing anything: the
  // token's own rules decide (a zero amount needs no allowance), and a call
  // the token refuses is refused here.
  if (method == "devnet_transferFrom") {
    Address token = address(params, "token");
    Address caller = address(params, "caller");
    Address from = address(params, "from");
    Address to = address(params, "to");
    BigInt value = amount(params, "amount", BigInt(0));
    if (!data_.world.erc20.count(token) && !data_.world.erc721.count(token)) {
      throw RpcError(kInvalidParams, "token is not an ERC-20 or ERC-721 contract");
    }
    static const auto transferFrom = protocol::parseAbiFunction(
        "function transferFrom(address from, address to, uint256 amount) returns (bool)");
    Bytes call =
        transferFrom.encodeCall({protocol::AbiValue::address(from), protocol::AbiValue::address(to),
                                 protocol::AbiValue::integerValue(value)});
    WorldState before = data_.world;
    std::vector<LogEntry> logs;
    CallContext ctx;
    ctx.from = caller;
    ctx.to = token;
    ctx.data = call;
    ctx.logs = &logs;
    ctx.timestamp = nowSeconds();
    CallResult r = execute(data_.world, ctx);
    if (!r.success) {
      data_.world = std::move(before);
      throw RpcError(kExecutionReverted, "execution reverted: " + r.revertReason);
    }
    Hash h = systemTx(caller, token, 0, call, {});
    data_.txs.at(h).logs = std::move(logs);
    mineLocked();
    return h;
  }
  return std::nullopt;
}

}  // namespace taloxen::devnet
