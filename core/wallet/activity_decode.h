#pragma once
// What a transaction into the account itself really did. A deployed smart
// account sends through a call to itself (executePQ, or executeNative from a
// device key): the outer transaction moves no value and names no recipient,
// so an indexer entry for it reads "Transaction 0.0000 TLX". The inner call
// is decoded and described instead.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain/rpc_client.h"
#include "core/protocol/encoding.h"
#include "core/wallet/activity_log.h"

namespace taloxen::wallet {

struct InnerCall {
  std::string target;  // "0x" + 40 lower-case hex digits
  protocol::BigInt value;
  std::string data;  // "0x" + hex
};

// The inner call of executePQ or executeNative call data; nothing for any
// other call data.
std::optional<InnerCall> decodeAccountCall(std::string_view input);

struct TokenFace {
  std::string symbol;
  unsigned decimals = 18;
};
// The symbol and decimals of a token contract the wallet knows, if any.
using TokenLookup = std::function<std::optional<TokenFace>(const std::string& contract)>;

// Rewrites an indexed entry from its inner call: a coin transfer (its value
// and recipient), a transfer of a known ERC-20 token (its amount, symbol and
// recipient), else a contract call with its value.
void describeInnerCall(ActivityItem& item, const InnerCall& call, const std::string& nativeSymbol,
                       const TokenLookup& tokens);

// For the indexed entries the account sent to itself, at most `limit` of
// them, reads each transaction's call data from the node and describes the
// inner call. A failed read leaves the entry as the indexer gave it.
void decodeIndexedAccountCalls(std::vector<ActivityItem>& indexed, const std::string& account,
                               const chain::ChainOptions& node, const std::string& nativeSymbol,
                               const TokenLookup& tokens, std::size_t limit = 10);

}  // namespace taloxen::wallet
