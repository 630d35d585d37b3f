#pragma once
// The network side of hash-ladder accounts: key status, sending a call signed
// with a one-time THL-1 leaf, waiting for it, rotating (and on the way
// deploying) the account, and finding a rotated key again from its seed.
//
// A THL-1 leaf must never sign two different transactions. Every signed
// transaction is journaled by (chain, account, nonce) before it is submitted,
// and a nonce the journal already holds is only ever re-broadcast, never
// signed again. The leaves a key has used are also kept apart from the
// journal, so a leaf whose entry was pruned is refused too, whatever nonce a
// node reports.
// Callers run sends and rotations of one account one at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/errors.h"
#include "core/common/json.h"
#include "core/protocol/encoding.h"
#include "core/protocol/hash_ladder_keys.h"
#include "core/protocol/network_profiles.h"
#include "core/protocol/pq_transaction.h"
#include "core/protocol/thl1.h"

namespace taloxen::chain {

// The network endpoint of every call here.
struct HashLadderRpc {
  protocol::ChainId chainId = protocol::TALOXEN_DEVNET_CHAIN_ID;
  std::string rpcUrl;
};

inline constexpr std::uint64_t HASH_LADDER_DEFAULT_GAS = 400'000;
inline constexpr std::uint64_t HASH_LADDER_DEPLOY_GAS = 3'000'000;

struct HashLadderStatus {
  std::string address;  // checksum form
  bool deployed = false;
  std::uint64_t nonce = 0;
  std::uint64_t startNonce = 0;
  std::uint64_t signaturesLeft = 0;
  std::uint64_t policyVersion = 0;
  bool isControlKey = false;
};
common::OrderedJson toJson(const HashLadderStatus& status);

// Signed raw transactions by (chain id, account, nonce), and the leaves of a
// key that have signed. A journal may forget old transactions, but never that
// a leaf signed.
struct HashLadderJournal {
  std::function<std::optional<std::string>(protocol::ChainId, std::string_view, std::uint64_t)> get;
  std::function<void(protocol::ChainId, std::string_view, std::uint64_t, std::string_view)> put;
  // (chain id, account, account key) -> the key's signed leaves.
  std::function<protocol::THL1UsedLeaves(protocol::ChainId, std::string_view, std::string_view)>
      usedLeaves;
};
// An in-memory journal keyed "{chainId}:{address in lower case}:{nonce}"; it
// forgets nothing.
HashLadderJournal memoryHashLadderJournal();

class HashLadderPendingError : public common::UserError {
 public:
  HashLadderPendingError(std::uint64_t nonce, std::optional<std::string> transactionHash);
  std::uint64_t nonce() const { return nonce_; }
  const std::optional<std::string>& transactionHash() const { return transactionHash_; }

 private:
  std::uint64_t nonce_;
  std::optional<std::string> transactionHash_;
};

struct HashLadderKey {
  common::SecureString seed;
  std::string accountKey;
};

struct HashLadderCall {
  HashLadderKey key;
  std::string address;
  std::string to;
  protocol::BigInt valueWei = 0;
  std::optional<std::string> data;
  std::optional<std::uint64_t> gas;
  std::optional<std::string> salt;
  std::optional<std::uint64_t> expectedNonce;
};

struct HashLadderSent {
  std::string transactionHash;
  std::uint64_t nonce = 0;
  std::uint64_t leaf = 0;
  std::string rawTransaction;  // the journaled bytes
};

struct HashLadderActivation {
  bool active = false;
  std::optional<std::uint64_t> forkBlock;
};

struct HashLadderRotationInput {
  HashLadderKey key;
  std::string address;
  std::optional<std::string> salt;
  std::optional<common::SecureString> newSeed;
};

struct HashLadderRotationResult {
  common::SecureString seed;
  std::string accountKey;
  std::string transactionHash;
};

struct HashLadderFoundKey {
  common::SecureString seed;
  std::string accountKey;
};

HashLadderStatus readHashLadderStatus(const HashLadderRpc& rpc, std::string_view address,
                                      std::string_view accountKey);
HashLadderSent sendHashLadderCall(const HashLadderCall& call, const HashLadderRpc& rpc,
                                  const HashLadderJournal& journal);
// The receipt, or nothing once the time-out has passed.
std::optional<common::Json> waitHashLadderReceipt(
    const HashLadderRpc& rpc, std::string_view hash,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(120000));
HashLadderRotationResult rotateHashLadderKey(const HashLadderRotationInput& input,
                                             const HashLadderRpc& rpc,
                                             const HashLadderJournal& journal);
std::optional<HashLadderFoundKey> findRotatedHashLadderKey(const HashLadderRpc& rpc,
                                                           std::string_view address,
                                                           std::string_view seed,
                                                           std::vector<std::uint64_t> nonces);
HashLadderActivation isHashLadderActive(const HashLadderRpc& rpc);
protocol::BigInt hashLadderMaxFeeWei(
    const HashLadderRpc& rpc,
    const protocol::BigInt& gas = protocol::BigInt(HASH_LADDER_DEFAULT_GAS));
// 4 x max(gasPrice, 1 gwei) x gas.
protocol::BigInt hashLadderMaxFeeFromGasPrice(const std::optional<protocol::BigInt>& gasPrice,
                                              const protocol::BigInt& gas);

}  // namespace taloxen::chain
