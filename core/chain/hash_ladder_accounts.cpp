/*
 * Sends calls and key rotations for accounts whose key signs once per leaf, with one leaf for each
 * account nonce. A send starts with a fresh status read, which turns the nonce into a leaf by
 * subtracting the key's start nonce. The caller's journal then decides: bytes stored for that
 * nonce are broadcast again, a leaf marked as used is refused, and otherwise the newly signed
 * bytes are stored before they are submitted. Rotation goes through the same send path, after
 * deploying an account that has no code yet, so it can use two leaves.
 */
#include "core/chain/hash_ladder_accounts.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/chain/rpc_client.h"
#include "core/protocol/abi.h"

namespace taloxen::chain {

using common::Json;
using common::OrderedJson;

namespace {

std::string lowerCase(std::string text) {
  // std::tolower is undefined for a negative char, hence the cast to unsigned char first.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::uint64_t readUint64(const Json& value, std::string_view name) {
  return static_cast<std::uint64_t>(protocol::requireUint64(
      protocol::parseServiceQuantity(protocol::quantityInputFromJson(value), name), name));
}

// Null or an unreadable price gives nothing, and the fee code then falls back to its one gwei
// floor. Only parsing is covered here: callers run the request itself before this is entered, so a
// failed request still throws.
std::optional<protocol::BigInt> gasPriceOf(const Json& value) {
  try {
    if (value.is_null()) return std::nullopt;
    return protocol::parseServiceQuantity(protocol::quantityInputFromJson(value), "gasPrice");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string encodeCall(const char* function, const std::vector<protocol::AbiValue>& args) {
  return common::toPrefixedHex(protocol::parseAbiFunction(function).encodeCall(args));
}

protocol::AbiValue bytesArgument(std::string_view hex) {
  return protocol::AbiValue::bytesValue(protocol::hexToBytes(hex));
}

// The view points into the seed's own buffer, so the seed must outlive it and must not change
// meanwhile.
std::string_view seedView(const common::SecureString& seed) {
  return std::string_view(seed.data(), seed.size());
}

}  // namespace

OrderedJson toJson(const HashLadderStatus& status) {
  OrderedJson json;
  json["address"] = status.address;
  json["deployed"] = status.deployed;
  json["nonce"] = status.nonce;
  json["startNonce"] = status.startNonce;
  json["signaturesLeft"] = status.signaturesLeft;
  json["policyVersion"] = status.policyVersion;
  json["isControlKey"] = status.isControlKey;
  return json;
}

// The three functions share one store through a shared_ptr, so copies of the journal see the same
// entries and the store lives as long as the last of them. Entries are held in memory only; a new
// process starts with none.
HashLadderJournal memoryHashLadderJournal() {
  struct Store {
    std::mutex mutex;
    std::map<std::string, std::string> entries;
  };
  auto store = std::make_shared<Store>();
  // Lower-casing the address makes its checksum and plain forms reach the same entry. The nonce
  // comes last so that usedLeaves can match on everything before it.
  auto key = [](protocol::ChainId chainId, std::string_view address, std::uint64_t nonce) {
    return std::to_string(chainId) + ":" + lowerCase(std::string(address)) + ":" +
           std::to_string(nonce);
  };
  HashLadderJournal journal;
  journal.get = [store, key](protocol::ChainId chainId, std::string_view address,
                             std::uint64_t nonce) -> std::optional<std::string> {
    std::lock_guard lock(store->mutex);
    auto found = store->entries.find(key(chainId, address, nonce));
    if (found == store->entries.end()) return std::nullopt;
    return found->second;
  };
  journal.put = [store, key](protocol::ChainId chainId, std::string_view address,
                             std::uint64_t nonce, std::string_view raw) {
    std::lock_guard lock(store->mutex);
    store->entries[key(chainId, address, nonce)] = std::string(raw);
  };
  journal.usedLeaves = [store, key](protocol::ChainId chainId, std::string_view address,
                                    std::string_view accountKey) {
    // Builds the key for nonce 0 and cuts off that one digit: "7:0xab:0" becomes "7:0xab:", which
    // is the start of each key of this account on this chain. The final colon stays, so the
    // remainder of an entry is just its nonce.
    std::string prefix = key(chainId, address, 0);
    prefix.pop_back();
    std::uint64_t start = protocol::thl1KeyStartNonce(accountKey);
    protocol::THL1UsedLeaves used;
    std::lock_guard lock(store->mutex);
    for (const auto& [entry, raw] : store->entries) {
      if (entry.rfind(prefix, 0) != 0) continue;
      std::uint64_t nonce = std::stoull(entry.substr(prefix.size()));
      // Entries signed by an earlier or later key of the account fall outside this key's range and
      // are skipped. The lower bound is tested first because the unsigned subtraction would wrap.
      // With a start nonce of 100, an entry at nonce 103 marks leaf 3.
      if (nonce >= start && nonce - start < protocol::THL1_CAPACITY) {
        used.mark(static_cast<std::uint32_t>(nonce - start));
      }
    }
    return used;
  };
  return journal;
}

// The base class is initialised before the members, so the message tests transactionHash before it
// is moved from.
HashLadderPendingError::HashLadderPendingError(std::uint64_t nonce,
                                               std::optional<std::string> transactionHash)
    : common::UserError(
          "A transaction at nonce " + std::to_string(nonce) +
          " is still pending. A hash-based account cannot replace or cancel it, because a second "
          "signature on the same one-time key would weaken it. " +
          // Only a node that took the bytes has them: without its answer the
          // wallet sends them again on its next check.
          std::string(transactionHash
                          ? "It has been rebroadcast; wait for it to confirm."
                          : "The node did not take it again just now; the wallet rebroadcasts "
                            "it, unchanged, until it confirms. Wait for it to confirm.")),
      nonce_(nonce),
      transactionHash_(std::move(transactionHash)) {}

// Reads nonce, code and control data in parallel and combines them. The tasks use status and
// params by reference, so both are declared before the futures, whose destructors wait for their
// tasks. A nonce or code failure is thrown; a missing control answer only becomes an empty object.
HashLadderStatus readHashLadderStatus(const HashLadderRpc& rpc, std::string_view address,
                                      std::string_view accountKey) {
  HashLadderStatus status;
  status.address = protocol::requireAddressArgument(std::string(address));
  status.startNonce = protocol::thl1KeyStartNonce(accountKey);
  Json params = Json::array({status.address});
  auto nonce = std::async(std::launch::async, [&] {
    return chainRequest(rpc.rpcUrl, "eth_getTransactionCount",
                        Json::array({status.address, "pending"}));
  });
  auto code = std::async(std::launch::async, [&] {
    return chainRequest(rpc.rpcUrl, "eth_getCode", Json::array({status.address, "latest"}));
  });
  auto control = std::async(std::launch::async, [&] {
    return quietChainRequest(rpc.rpcUrl, "taloxen_getAccountControl", params)
        .value_or(Json::object());
  });
  Json nonceResult, codeResult, controlResult;
  // Holds the first error until all three results are collected; if both required reads fail, the
  // caller gets the nonce error.
  std::exception_ptr failure;
  try {
    nonceResult = nonce.get();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    codeResult = code.get();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  controlResult = control.get();
  if (failure) std::rethrow_exception(failure);
  if (!controlResult.is_object()) controlResult = Json::object();

  status.nonce = readUint64(nonceResult, "nonce");
  std::string codeText = codeResult.is_string() ? codeResult.get<std::string>() : std::string();
  // An account without code answers "0x", which counts as not deployed, as does an answer that is
  // not text.
  status.deployed = codeText != "0x" && codeText.size() > 2;
  // A nonce still below the start counts as nothing used, which also keeps the unsigned
  // subtraction from wrapping. With start 100 and nonce 103, three signatures are gone and the
  // capacity less three is left.
  std::uint64_t used = status.nonce > status.startNonce ? status.nonce - status.startNonce : 0;
  status.signaturesLeft = used >= protocol::THL1_CAPACITY ? 0 : protocol::THL1_CAPACITY - used;
  if (status.deployed && controlResult.contains("policyVersion") &&
      !controlResult["policyVersion"].is_null()) {
    status.policyVersion = readUint64(controlResult["policyVersion"], "policyVersion");
  }
  std::string commitment;
  if (controlResult.contains("commitment") && controlResult["commitment"].is_string()) {
    commitment = controlResult["commitment"].get<std::string>();
  }
  // Before deployment there is no registered key to compare with, so the given key counts as the
  // control key; the deploying call in rotateHashLadderKey depends on this. Once deployed, a
  // missing commitment compares as empty text and the key is refused.
  status.isControlKey =
      !status.deployed || lowerCase(commitment) == lowerCase(protocol::keccak256(accountKey));
  return status;
}

// Nothing is signed until each check below has passed, and the order matters: the range checks
// make the leaf number valid, and the journal is asked before new bytes exist.
HashLadderSent sendHashLadderCall(const HashLadderCall& call, const HashLadderRpc& rpc,
                                  const HashLadderJournal& journal) {
  HashLadderStatus status = readHashLadderStatus(rpc, call.address, call.key.accountKey);
  if (!status.isControlKey) {
    throw common::UserError("This key is no longer the account's control key.");
  }
  if (status.nonce < status.startNonce) {
    throw common::UserError(
        "This key is not usable yet: its startNonce is above the account nonce.");
  }
  // Lets a caller whose data was built for one nonce, as in a rotation, stop here if the account
  // has moved on.
  if (call.expectedNonce && *call.expectedNonce != status.nonce) {
    throw common::UserError("The account nonce moved from " + std::to_string(*call.expectedNonce) +
                            " to " + std::to_string(status.nonce) +
                            "; nothing was signed. Try again.");
  }
  // Cannot wrap, because a nonce below the start was refused above. Leaves count from 0, so start
  // 100 and nonce 103 give leaf 3, and the last usable leaf is the capacity less one.
  std::uint64_t leaf = status.nonce - status.startNonce;
  if (leaf >= protocol::THL1_CAPACITY) {
    throw common::UserError("This key has used all 65,536 signatures. Rotate to a new key.");
  }

  // A nonce already signed for is only re-broadcast: a second signature at
  // the same leaf would weaken the one-time key.
  if (auto journaled = journal.get(rpc.chainId, status.address, status.nonce)) {
    // Stays empty if the request throws or the answer is not text. In both cases the pending error
    // follows, and the new call's target and data are not sent.
    std::optional<std::string> hash;
    try {
      Json result = chainRequest(rpc.rpcUrl, "taloxen_sendRawPQTransaction",
                                 Json::array({*journaled}), submissionHttpOptions());
      if (result.is_string()) hash = result.get<std::string>();
    } catch (const std::exception&) {
      // The node may already have it, or be unreachable; the error below says
      // what to do either way.
    }
    throw HashLadderPendingError(status.nonce, hash);
  }
  // Not journaled any more (or never): the leaf may still have signed. A node
  // that reported a far-ahead nonce and then goes back must not obtain a
  // second signature from it.
  protocol::THL1UsedLeaves used =
      journal.usedLeaves ? journal.usedLeaves(rpc.chainId, status.address, call.key.accountKey)
                         : protocol::THL1UsedLeaves{};
  // The capacity check above keeps the leaf well within 32 bits.
  auto leafIndex = static_cast<std::uint32_t>(leaf);
  if (used.isUsed(leafIndex)) {
    throw common::UserError(
        "This key already signed a transaction at nonce " + std::to_string(status.nonce) +
        ", and the node reports that nonce again. A one-time key never signs twice, so nothing "
        "was signed. If a chain reorganisation took that transaction out, wait for the "
        "rebroadcast transaction to confirm; otherwise the node is out of step or not honest: try "
        "again later or use another node.");
  }
  // A nonce below the highest signed one is out of step, but its leaf has
  // never signed: signing it is safe, and refusing would leave an account
  // that one dishonest answer moved ahead unable to send or rotate ever again.

  std::optional<protocol::BigInt> gasPrice = gasPriceOf(chainRequest(rpc.rpcUrl, "eth_gasPrice"));
  // The tip is the node's gas price but at least one gwei, and the cap is four times the tip: a
  // price of 3 gwei gives 3 and 12, no price gives 1 and 4. hashLadderMaxFeeFromGasPrice repeats
  // this rule for the fee estimate, so change both together.
  protocol::BigInt tip =
      std::max<protocol::BigInt>(gasPrice.value_or(protocol::BigInt(0)), ONE_GWEI);
  protocol::BigInt feeCap = tip * 4;

  protocol::TaloxenPQTxInput tx;
  tx.chainId = protocol::BigInt(rpc.chainId);
  tx.nonce = protocol::BigInt(status.nonce);
  tx.gasTipCap = tip;
  tx.gasFeeCap = feeCap;
  tx.gas = protocol::BigInt(call.gas.value_or(HASH_LADDER_DEFAULT_GAS));
  tx.account = status.address;
  tx.factorySalt = call.salt.value_or(protocol::TALOXEN_ZERO_HASH);
  tx.to = protocol::requireAddressArgument(call.to, "to");
  tx.value = call.valueWei;
  tx.data = call.data.value_or("0x");
  tx.pqAlgorithm = protocol::TALOXEN_PQ_ALGORITHM_HASH_LADDER_1;
  tx.pqPublicKey = call.key.accountKey;
  tx.thl1Seed = call.key.seed;
  // Comes from the same status read as the nonce; for an account that is not deployed it keeps the
  // status default.
  tx.policyVersion = status.policyVersion;
  protocol::SignedTaloxenPQTx signed_ = protocol::signTaloxenPQTxV1(tx);

  // Journal first: if the submission fails or the process dies, the next
  // attempt at this nonce finds these bytes and sends them again.
  journal.put(rpc.chainId, status.address, status.nonce, signed_.rawTransaction);
  // An error here reaches the caller with the entry already stored, so calling again at this nonce
  // ends in HashLadderPendingError.
  Json result = chainRequest(rpc.rpcUrl, "taloxen_sendRawPQTransaction",
                             Json::array({signed_.rawTransaction}), submissionHttpOptions());
  HashLadderSent sent;
  sent.transactionHash = result.is_string() ? result.get<std::string>() : std::string();
  sent.nonce = status.nonce;
  sent.leaf = leaf;
  sent.rawTransaction = signed_.rawTransaction;
  return sent;
}

// Polls at least once, even with a zero time-out, and shortens the last sleep so that a final poll
// falls at the deadline. Leaving request time aside, 4000 ms gives polls at 0, 1500, 3000 and 4000
// ms. A receipt is returned whether the transaction succeeded or failed, so the caller must check
// its status.
std::optional<Json> waitHashLadderReceipt(const HashLadderRpc& rpc, std::string_view hash,
                                          std::chrono::milliseconds timeout) {
  // The wait is bounded by its own time-out, whatever the command had left.
  common::OperationDeadline wait(timeout, common::OperationDeadline::Mode::Fresh);
  auto deadline = wait.at();
  constexpr auto interval = std::chrono::milliseconds(1500);
  while (true) {
    // A failed poll counts as "not yet": the transaction may still be mined.
    auto receipt = quietChainRequest(rpc.rpcUrl, "eth_getTransactionReceipt",
                                     Json::array({std::string(hash)}));
    if (receipt && receipt->is_object()) return receipt;
    auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(interval, remaining));
  }
}

// Hands control to a key derived from the new seed. The result carries that seed and the account
// key; the call returns once the rotation is submitted and does not wait for its receipt.
HashLadderRotationResult rotateHashLadderKey(const HashLadderRotationInput& input,
                                             const HashLadderRpc& rpc,
                                             const HashLadderJournal& journal) {
  HashLadderStatus status = readHashLadderStatus(rpc, input.address, input.key.accountKey);
  std::string salt = input.salt.value_or(protocol::TALOXEN_ZERO_HASH);
  if (!status.deployed) {
    HashLadderCall deploy;
    deploy.key = input.key;
    deploy.address = status.address;
    deploy.to = protocol::TALOXEN_HASH_LADDER_ACCOUNT_FACTORY;
    deploy.data = encodeCall("createAccount(bytes32 salt, bytes publicKey)",
                             {protocol::AbiValue::bytesValue(protocol::hexToBytes(salt)),
                              bytesArgument(input.key.accountKey)});
    deploy.gas = HASH_LADDER_DEPLOY_GAS;
    deploy.salt = salt;
    HashLadderSent sent = sendHashLadderCall(deploy, rpc, journal);
    auto receipt = waitHashLadderReceipt(rpc, sent.transactionHash);
    // A wait that timed out and a receipt with a status other than "0x1" are treated alike: the
    // rotation stops before a new key is made.
    bool mined = receipt && receipt->contains("status") && (*receipt)["status"].is_string() &&
                 lowerCase((*receipt)["status"].get<std::string>()) == "0x1";
    if (!mined) {
      throw common::UserError(
          "The account could not be deployed; try the rotation again once it confirms.");
    }
    // The deployment used up a nonce, and the new key's start is computed from the current one.
    status = readHashLadderStatus(rpc, input.address, input.key.accountKey);
  }
  HashLadderRotationResult result;
  result.seed = input.newSeed ? *input.newSeed : protocol::randomHashLadderSeed();
  // The rotation itself takes the current nonce, signed by the old key, so the new key begins one
  // later. If the rotation goes out at nonce 9, the new key starts at 10 and its leaf 0 signs
  // there.
  result.accountKey =
      protocol::thl1AccountKey(seedView(result.seed), protocol::BigInt(status.nonce) + 1);
  HashLadderCall rotate;
  rotate.key = input.key;
  rotate.address = status.address;
  rotate.to = status.address;
  rotate.data = encodeCall("rotateNative(bytes newPublicKey)", {bytesArgument(result.accountKey)});
  rotate.gas = HASH_LADDER_DEFAULT_GAS;
  rotate.salt = salt;
  // The new key's start is tied to this nonce. If the account moves between the status read and
  // the send, the send refuses instead of registering a key with the wrong start.
  rotate.expectedNonce = status.nonce;
  result.transactionHash = sendHashLadderCall(rotate, rpc, journal).transactionHash;
  return result;
}

// Derives a candidate key for each nonce a rotation may have used, with the same "nonce plus one"
// start as rotateHashLadderKey, and returns the first that the account accepts. A failed status
// read ends the search with its error.
std::optional<HashLadderFoundKey> findRotatedHashLadderKey(const HashLadderRpc& rpc,
                                                           std::string_view address,
                                                           std::string_view seed,
                                                           std::vector<std::uint64_t> nonces) {
  // Newest first, and no more than four, as each candidate costs a full status read: 3, 9, 5, 7, 1
  // is tried as 9, 7, 5, 3.
  std::sort(nonces.begin(), nonces.end(), std::greater<>());
  if (nonces.size() > 4) nonces.resize(4);
  for (std::uint64_t nonce : nonces) {
    std::string key = protocol::thl1AccountKey(seed, protocol::BigInt(nonce) + 1);
    if (readHashLadderStatus(rpc, address, key).isControlKey) {
      return HashLadderFoundKey{common::SecureString(seed.begin(), seed.end()), key};
    }
  }
  return std::nullopt;
}

// Any failure, from the request to an unreadable fork block, gives the default activation, so
// callers need not handle errors. A flag that was already read is dropped in that case too.
HashLadderActivation isHashLadderActive(const HashLadderRpc& rpc) {
  try {
    Json info = chainRequest(rpc.rpcUrl, "taloxen_networkInfo");
    HashLadderActivation activation;
    if (!info.is_object()) return activation;
    if (info.contains("activeAtNext") && info["activeAtNext"].is_object()) {
      // The flag need not be a boolean: a non-zero number, non-empty text, an object or an array
      // counts as active, while null or a missing flag does not.
      const Json& flag = info["activeAtNext"].value("taloxenHashLadder", Json(nullptr));
      activation.active = flag.is_boolean()  ? flag.get<bool>()
                          : flag.is_number() ? flag.get<double>() != 0
                          : flag.is_string() ? !flag.get<std::string>().empty()
                                             : flag.is_object() || flag.is_array();
    }
    if (info.contains("forks") && info["forks"].is_object() &&
        info["forks"].contains("taloxenHashLadder")) {
      activation.forkBlock = readUint64(info["forks"]["taloxenHashLadder"], "forkBlock");
    }
    return activation;
  } catch (const std::exception&) {
    return HashLadderActivation{};
  }
}

// The highest gas cost a send can reach at this price, without the value it transfers. A price of
// 2 gwei and 100,000 gas give 4 * 2 * 100,000 = 800,000 gwei.
protocol::BigInt hashLadderMaxFeeFromGasPrice(const std::optional<protocol::BigInt>& gasPrice,
                                              const protocol::BigInt& gas) {
  return protocol::BigInt(4) *
         std::max<protocol::BigInt>(gasPrice.value_or(protocol::BigInt(0)), ONE_GWEI) * gas;
}

// An unreadable price falls back to the one gwei floor, but a failed request throws.
protocol::BigInt hashLadderMaxFeeWei(const HashLadderRpc& rpc, const protocol::BigInt& gas) {
  return hashLadderMaxFeeFromGasPrice(gasPriceOf(chainRequest(rpc.rpcUrl, "eth_gasPrice")), gas);
}

}  // namespace taloxen::chain
