/*
 * Turns an indexed transaction that an account sent to itself into what its inner call did. The
 * call data comes from the node, or from a process-wide cache by transaction hash, and is decoded
 * as one of two execute calls. The result then rewrites the entry's title, recipient, asset and
 * amount. Failures along the way leave the entry as it was.
 */
#include "core/wallet/activity_decode.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/chain/smart_account.h"
#include "core/chain/token_standards.h"
#include "core/common/ascii_case.h"
#include "core/common/bytes.h"
#include "core/protocol/abi.h"
#include "core/protocol/addresses.h"
#include "core/protocol/amounts.h"

namespace taloxen::wallet {

namespace {

// Keeps the first 6 and last 4 characters, so a 42-character address shows as "0x1234...abcd".
// Shorter text than 10 characters comes back whole.
std::string shortParty(const std::string& address) {
  if (address.size() < 10) return address;
  return address.substr(0, 6) + "..." + address.substr(address.size() - 4);
}

// Gives nothing for a different selector, too few arguments or malformed data, so callers can try
// one signature after another. The length test must precede the comparison, which reads 4 bytes.
std::optional<InnerCall> decodeWith(const char* abiLine, const common::Bytes& bytes) {
  try {
    protocol::AbiFunction function = protocol::parseAbiFunction(abiLine);
    if (bytes.size() < 4) return std::nullopt;
    auto selector = function.selector();
    if (!std::equal(selector.begin(), selector.end(), bytes.begin())) return std::nullopt;
    std::vector<protocol::AbiValue> args = function.decodeCall(common::ByteView(bytes));
    if (args.size() < 3) return std::nullopt;
    InnerCall call;
    call.target = args[0].addressHex();
    call.value = args[1].integer;
    call.data = protocol::bytesToHex(common::ByteView(args[2].bytes));
    return call;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A mined transaction's call data never changes: each hash is read once per
// process (its decoded inner call, or nothing when it holds none).
struct DecodedCache {
  std::mutex mutex;
  // A key with an empty value means the transaction was read and holds no inner call, which
  // differs from a key that is absent.
  std::map<std::string, std::optional<InnerCall>> calls;
};
DecodedCache& decodedCache() {
  static DecodedCache cache;
  return cache;
}

}  // namespace

std::optional<InnerCall> decodeAccountCall(std::string_view input) {
  common::Bytes bytes;
  try {
    bytes = protocol::hexToBytes(input);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (auto call = decodeWith(chain::SMART_ACCOUNT_EXECUTE_PQ_ABI, bytes)) return call;
  return decodeWith(chain::SMART_ACCOUNT_EXECUTE_NATIVE_ABI, bytes);
}

void describeInnerCall(ActivityItem& item, const InnerCall& call, const std::string& nativeSymbol,
                       const TokenLookup& tokens) {
  std::string recipient = protocol::toChecksumAddress(call.target);
  std::string amount = protocol::formatBalanceWei(call.value) + " " + nativeSymbol;
  std::string asset = nativeSymbol;
  // A call without data just moves coin. With data it stays a contract call unless it is an ERC-20
  // transfer of a token the lookup knows, because symbol and decimals are needed to state the
  // amount.
  bool transfer = call.data == "0x";
  if (!transfer) {
    if (auto erc20 = chain::decodeErc20Transfer(call.data)) {
      if (auto face = tokens ? tokens(call.target) : std::nullopt) {
        amount = protocol::formatTokenUnits(erc20->amount, face->decimals) + " " + face->symbol;
        asset = face->symbol;
        recipient = erc20->to;
        transfer = true;
      }
    }
  }
  item.type = "send";
  item.direction = "sent";
  item.to = recipient;
  item.asset = asset;
  item.amountLabel = amount;
  item.title = transfer ? "Sent " + amount : "Contract call";
  // A failed entry keeps its detail, so the failure text is not replaced by a recipient.
  if (item.status != "failed") item.detail = "To " + shortParty(recipient);
  std::vector<std::string> labels = item.labels.value_or(std::vector<std::string>{});
  if (std::find(labels.begin(), labels.end(), "Sent") == labels.end()) labels.push_back("Sent");
  item.labels = labels;
  if (item.badge == "Indexed") item.badge = "Sent";
}

void decodeIndexedAccountCalls(std::vector<ActivityItem>& indexed, const std::string& account,
                               const chain::ChainOptions& node, const std::string& nativeSymbol,
                               const TokenLookup& tokens, std::size_t limit) {
  std::string rpcUrl;
  try {
    rpcUrl = chain::resolveRpcUrl(node);
  } catch (const std::exception&) {
    return;
  }
  // Counts node requests, not entries: cache hits cost nothing, but once the limit is reached the
  // loop ends, even for entries the cache could answer.
  std::size_t read = 0;
  for (auto& item : indexed) {
    if (read >= limit) break;
    if (item.direction != "self" || !item.hash || item.type == "security") continue;
    if (!item.to || !common::equalsIgnoringAsciiCase(*item.to, account)) continue;
    std::string key = common::asciiLowerCase(*item.hash);
    std::optional<InnerCall> call;
    bool known = false;
    {
      // The lock covers just the lookup, so a slow node request does not hold up other threads.
      // Two threads may then read the same hash, with the same result.
      auto& cache = decodedCache();
      std::lock_guard lock(cache.mutex);
      if (auto it = cache.calls.find(key); it != cache.calls.end()) {
        call = it->second;
        known = true;
      }
    }
    if (!known) {
      ++read;
      auto transaction = chain::quietChainRequest(rpcUrl, "eth_getTransactionByHash",
                                                  common::Json::array({*item.hash}));
      // Failed or incomplete answers leave the loop before the cache is written, so a later load
      // asks again.
      if (!transaction || !transaction->is_object()) continue;
      auto input = transaction->find("input");
      if (input == transaction->end() || !input->is_string()) continue;
      call = decodeAccountCall(input->get<std::string>());
      auto& cache = decodedCache();
      std::lock_guard lock(cache.mutex);
      cache.calls[key] = call;
    }
    if (call) describeInnerCall(item, *call, nativeSymbol, tokens);
  }
}

}  // namespace taloxen::wallet
