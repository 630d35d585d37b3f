/*
 * Runs an in-memory chain: signed raw transactions are admitted, queued, mined into blocks and
 * indexed by address, all over one shared data_. submitRawPQ checks signature and one-time leaf,
 * admitPQ checks nonce, fees, key authority and funds and fills data_.pending, and mineFrom
 * re-checks each entry, runs it through applyTx and files it with indexTx. Signed transactions
 * carry type 0x54; those the devnet makes itself come from systemTx and skip most mining checks.
 * The timer thread and outside callers meet on mutex_, which mineLocked, mineFrom and admitPQ do
 * not take themselves.
 */
#include "devnet/devnet.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "core/crypto/keccak.h"
#include "core/protocol/addresses.h"
#include "core/protocol/thl1.h"
#include "devnet/gas.h"

namespace taloxen::devnet {

// ---- helpers -----------------------------------------------------------------

std::string hex(const Bytes& b) {
  return common::toPrefixedHex(b);
}

Hash hashHex(const crypto::Hash256& h) {
  return common::toPrefixedHex(h);
}

std::string quantity(const BigInt& v) {
  return protocol::toQuantityHex(v);
}

// Decodes the text and encodes it again, so every spelling of an address ends up as one map key.
// The length 42 is "0x" plus 40 digits, and the echoed input is cut to 64 characters to keep the
// error short.
Address normalizeAddress(const std::string& text) {
  Bytes raw;
  if (text.size() != 42 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
      !common::decodeHex(text, raw)) {
    throw RpcError(kInvalidParams, "invalid address: " + text.substr(0, 64));
  }
  return hex(raw);
}

std::string checksum(const Address& a) {
  return protocol::toChecksumAddress(a);
}

// Accepts a non-negative JSON integer, a 0x string or a plain digit string, so "0x10" gives 16 and
// "10" gives 10. A negative number, a bare "0x" or any other JSON type ends in the RpcError at the
// bottom.
BigInt parseQuantity(const Json& v, const char* name) {
  if (v.is_number_unsigned()) return BigInt(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return BigInt(v.get<std::int64_t>());
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // 66 characters are "0x" plus 64 digits, which bounds hex input to 256 bits.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && s.size() <= 66) {
      if (s.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
        return BigInt("0x" + s.substr(2));
      }
    }
    // 78 digits is the decimal length of the largest 256-bit number.
    if (!s.empty() && s.size() <= 78 && s.find_first_not_of("0123456789") == std::string::npos) {
      return BigInt(s);
    }
  }
  throw RpcError(kInvalidParams, std::string(name) + " must be a hex quantity");
}

// Only a lowercase "0x" prefix passes here, while parseQuantity and normalizeAddress also take
// "0X".
Bytes parseData(const Json& v, const char* name) {
  Bytes out;
  if (!v.is_string() || v.get_ref<const std::string&>().rfind("0x", 0) != 0 ||
      !common::decodeHex(v.get_ref<const std::string&>(), out)) {
    throw RpcError(kInvalidParams, std::string(name) + " must be even-length 0x hex");
  }
  return out;
}

// The milliseconds are a fixed ".000" because the input has whole seconds. gmtime_r fills a local
// tm, so threads can format times at once.
std::string isoTime(std::uint64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

namespace {

std::uint64_t nowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

Hash keccakText(const std::string& text) {
  return hashHex(crypto::keccak256(common::asBytes(text)));
}

// The key is the 64 key bytes without the start nonce. The same key presented with start nonce 0
// at nonce 3, or with start nonce 2 at nonce 5, therefore meets the same entry for leaf 3.
std::string leafKey(const Bytes& publicKey64, std::uint64_t leaf) {
  return hex(publicKey64) + ":" + std::to_string(leaf);
}

}  // namespace

// ---- life cycle --------------------------------------------------------------

Devnet::Devnet(Config config) : config_(std::move(config)) {
  // logLine calls config_.log without a check, so a default must be in place before loadState or
  // seedGenesis can log.
  if (!config_.log) {
    config_.log = [](const std::string& line) { std::cerr << line << std::endl; };
  }
  // The configured values go in first, so that loadState runs after them and not the other way
  // round.
  data_.gasPrice = config_.gasPrice;
  data_.blockTimeMs = config_.blockTimeMs;
  data_.hashLadderActivationBlock = config_.hashLadderActivationBlock;
  if (!config_.stateFile.empty()) loadState();
  // Genesis is made only when no blocks were loaded. Seeding over a loaded chain would credit the
  // prefunded balances a second time.
  if (data_.blocks.empty()) seedGenesis();
  // Gives the head block a state snapshot from the start; mineFrom adds one for each block it
  // mines.
  data_.blockStates[headNumber()] = data_.world;
}

Devnet::~Devnet() {
  // Destroying a std::thread that is still joinable ends the program, so the timer must be joined
  // first.
  stop();
}

void Devnet::logLine(const std::string& line) const {
  // Many callers hold mutex_ here, so a log function should not call back into methods that lock
  // it. submitRawPQ logs without the lock, so calls from several threads can overlap.
  config_.log(line);
}

std::uint64_t Devnet::nowSeconds() const {
  return nowMs() / 1000;
}

void Devnet::seedGenesis() {
  Block genesis;
  genesis.number = 0;
  genesis.timestamp = nowSeconds();
  genesis.parentHash = hashHex(crypto::Hash256{});
  genesis.baseFee = data_.gasPrice;
  // The hash depends on the chain id alone, not on the timestamp, so two devnets with the same
  // chain id share a genesis hash.
  genesis.hash = keccakText("taloxen-devnet-genesis:" + std::to_string(config_.chainId));
  data_.blocks.push_back(genesis);
  // Adds to the balance instead of setting it, so an amount already there is kept.
  for (const auto& [address, amount] : config_.prefunded) data_.world.balances[address] += amount;
  seedAssets(data_.world);
}

// Runs the block timer on its own thread. The thread holds mutex_ except while wait_for sleeps,
// which is why it calls mineLocked and not mineBlock, which would lock again.
void Devnet::start() {
  timer_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // The block time is read anew each round, so a change takes effect after the current wait.
      // At 0 the timer mines nothing and only looks again every 500 ms.
      auto wait = data_.blockTimeMs == 0 ? std::chrono::milliseconds(500)
                                         : std::chrono::milliseconds(data_.blockTimeMs);
      timerWake_.wait_for(lock, wait);
      if (stopping_) break;
      // Empty blocks are not mined by the timer; mineBlock does mine them.
      if (data_.blockTimeMs > 0 && !data_.pending.empty()) mineLocked();
    }
  });
}

// Can be called repeatedly: the first call sets stopping_ and joins, later ones return at once.
// The flag is not cleared here, so a timer started afterwards would end immediately.
void Devnet::stop() {
  {
    // The lock ends with this inner block. Joining while holding it would deadlock, since the
    // timer thread needs mutex_ to leave its wait.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  timerWake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

// ---- accounts ----------------------------------------------------------------

BigInt Devnet::balanceOf(const Address& a) const {
  // Uses find because operator[] would insert an entry; an unknown address simply has balance 0.
  auto it = data_.world.balances.find(a);
  return it == data_.world.balances.end() ? BigInt(0) : it->second;
}

std::uint64_t Devnet::nonceOf(const Address& a) const {
  auto it = data_.world.nonces.find(a);
  return it == data_.world.nonces.end() ? 0 : it->second;
}

// Finds the first nonce neither mined nor queued. With next nonce 5 and 5, 6 and 8 queued the
// answer is 7, so a gap is filled before anything is placed behind it.
std::uint64_t Devnet::pendingNonceOf(const Address& a) const {
  std::uint64_t next = nonceOf(a);
  std::set<std::uint64_t> queued;
  for (const auto& h : data_.pending) {
    const auto& tx = data_.txs.at(h);
    if (tx.from == a) queued.insert(tx.nonce);
  }
  while (queued.count(next)) ++next;
  return next;
}

std::uint64_t Devnet::leafReuseAttempts() {
  std::lock_guard lock(mutex_);
  return data_.leafReuseAttempts;
}

// ---- admission ---------------------------------------------------------------

// Every refusal is logged with its reason, so a test that sees an error can
// read why in the devnet's log.
Hash Devnet::submitRawPQ(const Bytes& raw) {
  // admitRawPQ has released mutex_ by the time an RpcError arrives here, so this logs unlocked and
  // then passes the same error on. Other exception types go through unlogged.
  try {
    return admitRawPQ(raw);
  } catch (const RpcError& e) {
    logLine("refused " + hashHex(crypto::keccak256(raw)) + " (code " + std::to_string(e.code) +
            "): " + e.what());
    throw;
  }
}

// Decodes, verifies the signature without the lock, then takes the lock for the leaf record and
// the chain checks of admitPQ. The hash of the raw bytes is the transaction's identity throughout.
Hash Devnet::admitRawPQ(const Bytes& raw) {
  DecodedPQTx tx;
  try {
    tx = decodePQTransaction(raw);
  } catch (const std::exception& e) {
    throw RpcError(kInvalidParams, std::string("invalid TaloxenPQTxV1: ") + e.what());
  }
  Hash hash = hashHex(crypto::keccak256(raw));
  {
    std::lock_guard lock(mutex_);
    // Makes the next submissions fail on purpose, one count each. Bytes that do not decode were
    // refused earlier and use up no count, while a rebroadcast of a known transaction does.
    if (failNextSubmissions_ > 0) {
      --failNextSubmissions_;
      throw RpcError(kServerError, failSubmissionMessage_);
    }
    // A rebroadcast of bytes the node already holds is answered with their hash.
    if (data_.txs.count(hash)) return hash;
  }

  // Signature verification runs outside the chain lock so several server
  // threads verify in parallel; so do the key-derived values. The bound
  // account is derived once, for the signing hash's binding rule and for the
  // policy check below.
  std::optional<Address> bound;
  // For any other policy version bound stays empty, and admitPQ reads it only after proving that
  // the version is 0.
  if (tx.policyVersion == 0) {
    try {
      bound = boundAccountAddress(tx.pqAlgorithm, tx.pqPublicKey, tx.factorySalt);
    } catch (const std::exception& e) {
      throw RpcError(kSignatureError, std::string("invalid TaloxenPQTxV1: ") + e.what());
    }
  }
  crypto::Hash256 signingHash;
  try {
    signingHash = pqSigningHash(tx, bound);
  } catch (const std::exception& e) {
    throw RpcError(kSignatureError, std::string("invalid TaloxenPQTxV1: ") + e.what());
  }
  Bytes thl1Key;
  std::uint64_t leaf = 0;
  if (tx.pqAlgorithm == 1) {
    if (!verifyMlDsa65(tx.pqPublicKey, signingHash, "TALOXEN_PQ_TX_V1", tx.pqSignature)) {
      throw RpcError(kSignatureError,
                     "invalid ML-DSA-65 signature: it does not verify for pqPublicKey under "
                     "TALOXEN_PQ_TX_V1");
    }
  } else {
    thl1Key.assign(tx.pqPublicKey.begin(), tx.pqPublicKey.begin() + 64);
    std::uint64_t startNonce = 0;
    // The public key field is 64 key bytes followed by the start nonce as 8 big-endian bytes. Last
    // bytes 01 00 after six zeros give 256.
    for (std::size_t i = 64; i < 72; ++i) startNonce = (startNonce << 8) | tx.pqPublicKey[i];
    // Must come before the subtraction below, which would wrap around for a smaller nonce.
    if (tx.nonce < startNonce) {
      throw RpcError(kSignatureError, "THL-1 key not usable: nonce " + std::to_string(tx.nonce) +
                                          " is below the key's startNonce " +
                                          std::to_string(startNonce));
    }
    // Each nonce owns exactly one leaf: start nonce 256 and nonce 259 give leaf 3. Valid leaves
    // run from 0 to THL1_CAPACITY - 1.
    leaf = tx.nonce - startNonce;
    if (leaf >= protocol::THL1_CAPACITY) {
      throw RpcError(kSignatureError, "THL-1 key exhausted: leaf " + std::to_string(leaf) +
                                          " exceeds " +
                                          std::to_string(protocol::THL1_CAPACITY - 1));
    }
    // The signature opens with its leaf in 4 big-endian bytes, so 00 00 01 02 means 258. Comparing
    // it first gives a clearer error than a failed verification would.
    std::uint64_t signedLeaf = (std::uint64_t{tx.pqSignature[0]} << 24) |
                               (std::uint64_t{tx.pqSignature[1]} << 16) |
                               (std::uint64_t{tx.pqSignature[2]} << 8) | tx.pqSignature[3];
    if (signedLeaf != leaf) {
      throw RpcError(kSignatureError, "invalid THL-1 signature: signed at leaf " +
                                          std::to_string(signedLeaf) + ", the nonce needs leaf " +
                                          std::to_string(leaf));
    }
    if (!verifyThl1(thl1Key, signingHash, "TALOXEN_PQ_TX_V1", tx.pqSignature)) {
      throw RpcError(kSignatureError,
                     "invalid THL-1 signature: it does not verify for pqPublicKey under "
                     "TALOXEN_PQ_TX_V1");
    }
  }

  // Covers the whole public key field, so for THL-1 the start nonce is part of the key's identity,
  // unlike in leafKey.
  Hash commitment = keyCommitment(tx.pqPublicKey);

  std::lock_guard lock(mutex_);
  if (tx.pqAlgorithm == 2) {
    // Safety oracle: a genuine signature at a leaf that already signed
    // something else means a one-time key was used twice.
    Hash sigHash = hashHex(crypto::keccak256(tx.pqSignature));
    // Only signatures that verified reach this point, so a forged one cannot mark a leaf as used.
    // An identical signature passes, which lets the same transaction be sent again.
    auto key = leafKey(thl1Key, leaf);
    auto it = data_.usedLeaves.find(key);
    if (it != data_.usedLeaves.end() && it->second != sigHash) {
      ++data_.leafReuseAttempts;
      logLine("!!!!!!!! THL-1 LEAF REUSE: key " + hex(thl1Key).substr(0, 18) + "... leaf " +
              std::to_string(leaf) + " signed a second, different transaction " + hash +
              " (refused; one-time key weakened) !!!!!!!!");
      throw RpcError(kLeafReuseError,
                     "THL-1 leaf reuse refused: leaf " + std::to_string(leaf) +
                         " of this key already signed a different transaction",
                     Json{{"leaf", leaf}, {"previousSignatureHash", it->second}});
    }
    // Recorded before the chain id, nonce, fee and funds checks: the signature is already out, so
    // the leaf is spent even if the transaction is refused below.
    data_.usedLeaves.emplace(key, sigHash);
  }
  // Checked after the oracle so a leaf spent on another chain's transaction
  // still counts as used.
  if (tx.chainId != config_.chainId) {
    throw RpcError(kSignatureError, "invalid chain id: expected " +
                                        std::to_string(config_.chainId) + ", got " +
                                        std::to_string(tx.chainId));
  }
  // Asked again because the lock was released during verification and another thread may have
  // admitted the same bytes meanwhile.
  if (data_.txs.count(hash)) return hash;
  return admitPQ(raw, tx, hash, bound, commitment);
}

// Takes a transaction whose signature has been verified and decides whether the account may send
// it now. Runs under the caller's mutex_. Every refusal throws before the queue is touched, so a
// refused transaction never displaces a queued one.
Hash Devnet::admitPQ(const Bytes& raw, const DecodedPQTx& tx, const Hash& hash,
                     const std::optional<Address>& bound, const Hash& commitment) {
  Address account = hex(tx.account);
  if (tx.pqAlgorithm == 2) {
    // Judged for the next block, the earliest that could hold the transaction. With activation at
    // block 10 it is admitted once the head is 9. An unset activation block means never.
    auto active = data_.hashLadderActivationBlock;
    if (!active || headNumber() + 1 < *active) {
      throw RpcError(
          kServerError,
          "THL-1 transactions are not active on this network (taloxenHashLadder fork " +
              (active ? "at block " + std::to_string(*active) : std::string("not scheduled")) +
              ")");
    }
  }
  // Nonce.
  std::uint64_t current = nonceOf(account);
  if (tx.nonce < current) {
    throw RpcError(kServerError, "nonce too low: next nonce " + std::to_string(current) +
                                     ", transaction nonce " + std::to_string(tx.nonce));
  }
  // A gap is allowed, and the transaction waits in the queue until it closes. With next nonce 5
  // the highest accepted is 1029.
  if (tx.nonce > current + 1024) {
    throw RpcError(kServerError, "nonce too high: next nonce " + std::to_string(current));
  }
  // Fees and gas.
  if (tx.gasTipCap > tx.gasFeeCap) {
    throw RpcError(kServerError, "max priority fee per gas higher than max fee per gas");
  }
  if (tx.gasFeeCap < data_.gasPrice) {
    throw RpcError(kServerError, "transaction underpriced: gasFeeCap " + tx.gasFeeCap.str() +
                                     " is below the gas price " + data_.gasPrice.str());
  }
  std::uint64_t intrinsic = intrinsicGas(tx.data, tx.pqAlgorithm);
  if (tx.gas < intrinsic) {
    throw RpcError(kServerError, "intrinsic gas too low: need " + std::to_string(intrinsic) +
                                     ", gas " + std::to_string(tx.gas));
  }
  if (tx.gas > kBlockGasLimit) throw RpcError(kServerError, "exceeds block gas limit");

  // Authorisation: the key must speak for the account at its current policy version.
  auto acctIt = data_.world.accounts.find(account);
  const SmartAccount* acct = acctIt == data_.world.accounts.end() ? nullptr : &acctIt->second;
  // An account with no record counts as version 0, so a key can send before its account is
  // deployed. Any later version implies that acct is not null.
  std::uint32_t currentVersion = acct ? acct->policyVersion : 0;
  bool isDevice = false;
  if (tx.policyVersion < currentVersion) {
    throw RpcError(kSignatureError, "policy version lapsed: signed under policy version " +
                                        std::to_string(tx.policyVersion) + ", the account is at " +
                                        std::to_string(currentVersion));
  }
  // With both comparisons passed the two versions are equal, which the uses of bound and acct
  // below rely on.
  if (tx.policyVersion > currentVersion) {
    throw RpcError(kSignatureError, "unknown policy version " + std::to_string(tx.policyVersion) +
                                        ": the account is at " + std::to_string(currentVersion));
  }
  if (currentVersion == 0) {
    // bound has a value here: the transaction's version is 0, the case in which admitRawPQ derives
    // it.
    if (*bound != account) {
      throw RpcError(kSignatureError,
                     "account does not match the pqPublicKey/factorySalt binding at policy "
                     "version 0: the key derives " +
                         checksum(*bound));
    }
    if (acct && acct->controlCommitment != commitment) {
      throw RpcError(kSignatureError, "signing key is not the control key of " + checksum(account));
    }
  } else if (acct->controlCommitment != commitment) {
    // Not the control key, so it must be an enrolled device. Revoked devices stay in the map with
    // active false, which allows a more precise error.
    auto dev = acct->devices.find(commitment);
    if (dev == acct->devices.end()) {
      throw RpcError(kSignatureError,
                     "signing key is not the control key or an enrolled device "
                     "key of " +
                         checksum(account));
    }
    if (!dev->second.active) {
      throw RpcError(kSignatureError,
                     "signing key is a revoked device key of " + checksum(account));
    }
    isDevice = true;
  }
  if (isDevice) {
    static const Bytes executeNative = [] {
      auto s = functionSelectorBytes("executeNative(address,uint256,bytes)");
      return s;
    }();
    // The size test has to precede std::equal, which would otherwise read past the end of short
    // call data.
    if (!tx.to || hex(*tx.to) != account || tx.value != 0 || tx.data.size() < 4 ||
        !std::equal(executeNative.begin(), executeNative.end(), tx.data.begin())) {
      throw RpcError(kSignatureError,
                     "a device key may only call executeNative on its own account");
    }
  }
  // Funds for the worst case.
  BigInt worst = BigInt(tx.gas) * tx.gasFeeCap + tx.value;
  if (balanceOf(account) < worst) {
    throw RpcError(kServerError, "insufficient funds for gas * price + value: balance " +
                                     balanceOf(account).str() + ", need " + worst.str());
  }
  // Replacement by nonce.
  for (auto it = data_.pending.begin(); it != data_.pending.end(); ++it) {
    auto& old = data_.txs.at(*it);
    if (old.from != account || old.nonce != tx.nonce) continue;
    // Both caps must rise by a tenth, compared in whole numbers: from 100, 110 passes (1100
    // against 1100) and 109 fails (1090). A THL-1 key cannot replace its own transaction this way,
    // because the same nonce means the same leaf and the reuse check refuses it.
    if (tx.gasTipCap * 10 < old.gasTipCap * 11 || tx.gasFeeCap * 10 < old.gasFeeCap * 11) {
      throw RpcError(kServerError,
                     "replacement transaction underpriced: raise both fee caps by at least 10%");
    }
    logLine("replaced " + old.hash + " by " + hash + " at nonce " + std::to_string(tx.nonce));
    // old refers into data_.txs and dies with this erase, so it is logged first. Erasing from
    // data_.pending invalidates the iterator, hence the break.
    data_.txs.erase(*it);
    data_.pending.erase(it);
    break;
  }

  TxRecord rec;
  rec.hash = hash;
  rec.type = "0x54";
  rec.raw = raw;
  rec.from = account;
  if (tx.to) rec.to = hex(*tx.to);
  rec.nonce = tx.nonce;
  rec.value = tx.value;
  rec.gasTipCap = tx.gasTipCap;
  rec.gasFeeCap = tx.gasFeeCap;
  rec.gas = tx.gas;
  rec.data = tx.data;
  rec.pqAlgorithm = tx.pqAlgorithm;
  rec.policyVersion = tx.policyVersion;
  rec.signerCommitment = commitment;
  rec.signerIsDevice = isDevice;
  rec.receivedAtMs = nowMs();
  data_.txs.emplace(hash, std::move(rec));
  // New transactions go to the back, which gives mineFrom its arrival order.
  data_.pending.push_back(hash);
  logLine("admitted " + hash + " from " + checksum(account) + " nonce " + std::to_string(tx.nonce) +
          (tx.pqAlgorithm == 2 ? " (THL-1)" : " (ML-DSA-65)"));
  persistLocked();
  return hash;
}

// ---- blocks ------------------------------------------------------------------

void Devnet::mineBlock() {
  std::lock_guard lock(mutex_);
  mineLocked();
}

// Expects mutex_ to be held. mineFrom reports what it mined and what it dropped, and both leave
// the queue; the rest keep their order for the next block.
void Devnet::mineLocked() {
  // mineFrom walks data_.pending by reference, so the queue may be rebuilt only after it returns.
  std::set<Hash> included = mineFrom(data_.pending, "");
  std::vector<Hash> keep;
  for (const auto& h : data_.pending) {
    if (!included.count(h)) keep.push_back(h);
  }
  data_.pending = std::move(keep);
  persistLocked();
}

// Builds one block on the current head from queue and returns the hashes the caller must remove.
// The queue itself is left alone. A non-empty fork text goes into the block hash, so a rebuilt
// block differs from the one it stands in for.
std::set<Hash> Devnet::mineFrom(const std::vector<Hash>& queue, const std::string& fork) {
  Block block;
  // Refers into data_.blocks, so it is used only before the new block is pushed.
  const Block& parent = data_.blocks.back();
  block.number = parent.number + 1;
  block.parentHash = parent.hash;
  // The wall clock can step back, but block timestamps never fall below the parent's.
  block.timestamp = std::max(nowSeconds(), parent.timestamp);
  block.baseFee = data_.gasPrice;

  std::uint64_t index = 0;
  // Transactions in arrival order, each sender's in nonce order; a nonce gap
  // waits for the missing transaction.
  bool progress = true;
  std::set<Hash> included;
  // Repeats until a full pass mines nothing. If nonce 6 arrived before nonce 5 and 5 is next, the
  // first pass mines 5 and the second mines 6.
  while (progress) {
    progress = false;
    for (const auto& h : queue) {
      // Also guards the lookup below: a dropped transaction is gone from data_.txs, and at() would
      // throw for it on the next pass.
      if (included.count(h)) continue;
      auto& tx = data_.txs.at(h);
      if (tx.type == "0x54") {
        // Only signed transactions are tested. systemTx has already advanced its sender's nonce,
        // so its own would never match.
        if (tx.nonce != nonceOf(tx.from)) continue;
        // The gas price may have risen since admission; the transaction then stays queued until
        // the price falls to its cap.
        if (tx.gasFeeCap < data_.gasPrice) continue;
      }
      // Counts the full gas limit, as real use is not known yet. With 90 of 100 used, a
      // transaction with limit 20 waits even if it would use 5, while a smaller one behind it can
      // still enter.
      if (block.gasUsed + tx.gas > kBlockGasLimit) continue;
      // The key must still be authorised: a rotation or enrolment mined
      // earlier lapses transactions signed under the old policy version.
      if (tx.type == "0x54") {
        auto acct = data_.world.accounts.find(tx.from);
        std::uint32_t version = acct == data_.world.accounts.end() ? 0 : acct->second.policyVersion;
        bool authorised = tx.policyVersion == version;
        if (authorised && acct != data_.world.accounts.end()) {
          const auto& a = acct->second;
          if (tx.signerIsDevice) {
            auto d = a.devices.find(tx.signerCommitment);
            authorised = d != a.devices.end() && d->second.active;
          } else {
            authorised = a.controlCommitment == tx.signerCommitment;
          }
        }
        if (!authorised) {
          logLine("dropped " + h + ": its policy version lapsed before it was mined");
          included.insert(h);  // removed by the caller
          // The account's nonce has not moved, so its later transactions wait until a new one
          // takes this nonce.
          data_.txs.erase(h);
          continue;
        }
      }
      // Changes data_.world at once, so the nonce, balance and authority checks of the next
      // transaction see this one's effects.
      applyTx(tx, block.number, index++, block.timestamp);
      block.gasUsed += tx.gasUsed;
      block.transactions.push_back(h);
      included.insert(h);
      progress = true;
    }
  }
  // The parent hash, number, time and ordered transaction hashes all feed the block hash, so it
  // can be formed only after the selection is complete.
  std::string seed =
      parent.hash + ":" + std::to_string(block.number) + ":" + std::to_string(block.timestamp);
  if (!fork.empty()) seed += ":" + fork;
  for (const auto& h : block.transactions) seed += h;
  block.hash = keccakText(seed);
  data_.blocks.push_back(block);
  for (const auto& h : block.transactions) indexTx(data_.txs.at(h));
  // A copy of the whole world after this block, filed under the block's number.
  data_.blockStates[block.number] = data_.world;
  if (block.number > kReorgDepthLimit) {
    // With a limit of 64, block 100 keeps states 36 to 100. Edits marked for block 36 or earlier
    // go too, since state 36 already contains them.
    std::uint64_t oldest = block.number - kReorgDepthLimit;
    data_.blockStates.erase(data_.blockStates.begin(), data_.blockStates.lower_bound(oldest));
    std::erase_if(data_.worldEdits,
                  [oldest](const WorldEdit& e) { return e.beforeBlock <= oldest; });
  }
  logLine("mined block " + std::to_string(block.number) + " with " +
          std::to_string(block.transactions.size()) + " transaction(s)" +
          (fork.empty() ? "" : " (reorganised chain)"));
  return included;
}

// Applies a change made outside any transaction and notes the block it precedes. The function
// object is stored beyond this call, so it must not capture references to short-lived values.
void Devnet::editWorld(std::function<void(WorldState&)> edit) {
  edit(data_.world);
  data_.worldEdits.push_back(WorldEdit{headNumber() + 1, std::move(edit)});
}

// Executes one transaction on data_.world and writes the outcome into its record. The gas limit is
// charged up front and the unused part returned at the end. A failed call keeps its nonce and fee
// but loses every other effect.
void Devnet::applyTx(TxRecord& tx, std::uint64_t blockNumber, std::uint64_t index,
                     std::uint64_t timestamp) {
  tx.blockNumber = blockNumber;
  tx.transactionIndex = index;
  WorldState& w = data_.world;
  if (tx.type != "0x54") {
    // Faucet grants and system deployments were executed when created.
    return;
  }
  // The sender pays the gas price plus the tip, but never above the cap. With price 20 and tip 5,
  // a cap of 30 gives 25 and a cap of 22 gives 22.
  BigInt price = std::min<BigInt>(tx.gasFeeCap, data_.gasPrice + tx.gasTipCap);
  tx.effectiveGasPrice = price;
  BigInt maxFee = BigInt(tx.gas) * price;
  // Advanced before anything can fail, so a failed transaction still uses up its nonce and the
  // sender's next one can proceed.
  w.nonces[tx.from] = tx.nonce + 1;
  if (w.balances[tx.from] < maxFee + tx.value) {
    // Funds fell after admission: the transaction fails and pays what it can.
    tx.success = false;
    tx.revertReason = "insufficient funds for gas * price + value";
    tx.gasUsed = intrinsicGas(tx.data, tx.pqAlgorithm);
    // The fee is held to what the account has, so the balance stops at 0 instead of going
    // negative.
    BigInt fee = std::min(w.balances[tx.from], BigInt(tx.gasUsed) * price);
    w.balances[tx.from] -= fee;
    return;
  }
  w.balances[tx.from] -= maxFee;
  std::uint64_t intrinsic = intrinsicGas(tx.data, tx.pqAlgorithm);
  // Copied after the nonce and the fee were taken and before the call runs, so restoring it undoes
  // the call alone.
  WorldState before = w;
  std::vector<LogEntry> logs;
  CallContext ctx;
  ctx.from = tx.from;
  ctx.to = tx.to.value_or("");
  ctx.value = tx.value;
  ctx.data = tx.data;
  ctx.timestamp = timestamp;
  ctx.signerIsDevice = tx.signerIsDevice;
  ctx.signerCommitment = tx.signerCommitment;
  ctx.logs = &logs;
  CallResult r;
  if (!tx.to) {
    r.success = false;
    r.revertReason = "contract creation is not supported on the devnet; use a factory";
  } else {
    r = execute(w, ctx);
  }
  std::uint64_t used = intrinsic + r.gasUsed;
  // The call runs first and its gas is compared with the limit afterwards; exceeding it turns a
  // success into a failure that the next block rolls back.
  if (r.success && used > tx.gas) {
    r.success = false;
    r.revertReason = "out of gas";
  }
  if (!r.success) {
    w = std::move(before);
    // Capped at the limit so that the refund below cannot wrap around its unsigned subtraction.
    used = std::min<std::uint64_t>(used, tx.gas);
    logs.clear();
  }
  tx.success = r.success;
  tx.revertReason = r.revertReason;
  tx.gasUsed = used;
  // Moved only after the failure branch has cleared the logs, so a failed transaction records
  // none.
  tx.logs = std::move(logs);
  // Accounts deployed by this transaction remember it for the deployment state.
  static const Hash deployedTopic = hashHex(
      crypto::keccak256(common::asBytes(std::string("AccountDeployed(address,bytes32,uint8)"))));
  for (const auto& log : tx.logs) {
    if (log.topics.size() < 2 || log.topics[0] != deployedTopic) continue;
    // The topic is "0x", 24 padding digits and 40 address digits, so the address starts at
    // position 26.
    auto it = w.accounts.find("0x" + log.topics[1].substr(26));
    // Only an empty field is filled, so the first deploying transaction is the one kept.
    if (it != w.accounts.end() && it->second.deploymentTx.empty())
      it->second.deploymentTx = tx.hash;
  }
  // Refund the unused part of the gas.
  w.balances[tx.from] += BigInt(tx.gas - used) * price;
  if (!tx.success) {
    logLine("transaction " + tx.hash + " failed: " + tx.revertReason);
  }
}

// A transaction the devnet makes itself (faucet grants and deployments):
// executed at once and mined into the next block.
Hash Devnet::systemTx(const Address& from, const std::optional<Address>& to, const BigInt& value,
                      const Bytes& data, std::vector<std::string> tags) {
  TxRecord rec;
  rec.type = "0x0";
  rec.from = from;
  rec.to = to;
  rec.value = value;
  rec.data = data;
  rec.nonce = nonceOf(from);
  // The nonce is the only part of the world changed here. It moves now, not at mining, so two
  // system transactions made before the next block get different nonces.
  data_.world.nonces[from] = rec.nonce + 1;
  rec.tags = std::move(tags);
  rec.receivedAtMs = nowMs();
  // The sequence number keeps hashes apart even for grants made within the same millisecond.
  rec.hash = keccakText("taloxen-devnet-system:" + std::to_string(config_.chainId) + ":" + from +
                        ":" + std::to_string(rec.nonce) + ":" + std::to_string(++faucetSequence_) +
                        ":" + std::to_string(rec.receivedAtMs));
  rec.gasUsed = 21000 + (data.empty() ? 0 : kCreateAccountGas);
  rec.gas = rec.gasUsed;
  // System transactions cost their sender nothing, though their gas still counts towards the
  // block.
  rec.effectiveGasPrice = 0;
  rec.success = true;
  data_.txs.emplace(rec.hash, rec);
  // Placed at the front so that mining meets it before the signed transactions already waiting.
  data_.pending.insert(data_.pending.begin(), rec.hash);
  return rec.hash;
}

// Files the transaction under its sender, recipient, created contract, log emitters and any
// address found in log topics. Runs once the block is complete, when the logs are final.
void Devnet::indexTx(const TxRecord& tx) {
  // A set, so an address that appears in several roles lists the transaction once.
  std::set<Address> touched{tx.from};
  if (tx.to) touched.insert(*tx.to);
  if (tx.contractAddress) touched.insert(*tx.contractAddress);
  for (const auto& log : tx.logs) {
    touched.insert(log.address);
    // Starts at 1 because topic 0 names the event and is not an argument.
    for (std::size_t i = 1; i < log.topics.size(); ++i) {
      // Indexed address arguments: 12 zero bytes then 20 address bytes.
      const auto& t = log.topics[i];
      // Matches on shape alone: 66 characters with 24 zeros after "0x". The last 40 digits then
      // become the address key.
      if (t.size() == 66 && t.compare(2, 24, std::string(24, '0')) == 0) {
        touched.insert("0x" + t.substr(26));
      }
    }
  }
  for (const auto& a : touched) data_.addressTxs[a].push_back(tx.hash);
}

}  // namespace taloxen::devnet
