#pragma once
// The local Taloxen devnet: chain state, mempool, blocks, natively modelled
// contracts, post-quantum transaction admission, and the answers of the node,
// relayer/faucet, indexer, explorer and wallet services. Every public method
// is safe to call from several server threads at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/json.h"
#include "core/protocol/encoding.h"
#include "devnet/pq_adapter.h"

namespace taloxen::devnet {

using common::Bytes;
using common::Json;
using common::OrderedJson;
using protocol::BigInt;

// Addresses and hashes are kept as "0x" + lower-case hex throughout.
using Address = std::string;
using Hash = std::string;

// A refusal answered as a JSON-RPC error (and as {ok:false} by the services).
struct RpcError : std::runtime_error {
  int code;
  Json data;
  RpcError(int c, const std::string& message, Json d = nullptr)
      : std::runtime_error(message), code(c), data(std::move(d)) {}
};

// JSON-RPC error codes used for refusals.
inline constexpr int kInvalidParams = -32602;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kParseError = -32700;
inline constexpr int kServerError = -32000;     // nonce, fee, funds, policy
inline constexpr int kSignatureError = -32001;  // signature or binding refused
inline constexpr int kExecutionReverted = 3;    // eth_call / eth_estimateGas revert
inline constexpr int kLeafReuseError = -32099;  // THL-1 safety oracle

struct Config {
  std::uint64_t chainId = 84137;
  std::uint64_t blockTimeMs = 1000;  // 0: blocks only on demand (devnet_mine, faucet, relayer)
  BigInt gasPrice = BigInt(1000000000);
  BigInt faucetAmountWei = BigInt("10000000000000000000");
  bool faucetAssets = true;        // the faucet also hands out the test tokens
  bool relayerMinesAtOnce = true;  // /pq-dev/send-raw mines a block before answering
  // Block from which THL-1 transactions are admitted; nothing = never.
  std::optional<std::uint64_t> hashLadderActivationBlock = 0;
  std::map<Address, BigInt> prefunded;
  std::string stateFile;
  std::string explorerBase;  // for links and ERC-1155 metadata; set once ports are known
  std::function<void(const std::string&)> log;  // one line each; stderr by default
};

struct Device {
  Bytes publicKey;
  bool active = true;
  std::uint32_t enrolledVersion = 0;
  bool anyTarget = true;
  std::set<Address> targets;
  BigInt valueLimit;
  std::uint64_t window = 0;
  std::uint64_t windowStart = 0;
  std::uint64_t expiry = 0;
  BigInt spent;
};

struct SmartAccount {
  int algorithm = 1;  // 1 ML-DSA-65 account, 2 hash-ladder account
  Hash salt;
  Bytes deploymentKey;
  Bytes controlKey;
  Hash controlCommitment;
  BigInt accountNonce;
  std::uint32_t policyVersion = 0;
  std::uint64_t deployedBlock = 0;
  Hash deploymentTx;
  std::map<Hash, Device> devices;  // by commitment
};

struct Erc20 {
  std::string name, symbol;
  unsigned decimals = 18;
  bool nameAsHex = false;  // name() answers "0x" + 64 hex digits of the UTF-8 name
  BigInt totalSupply;
  std::map<Address, BigInt> balances;
  std::map<Address, std::map<Address, BigInt>> allowances;
};

struct Erc721 {
  std::string name, symbol;
  std::string tokenUri;  // tokenURI of every id; empty: the built-in data: documents
  std::map<BigInt, Address> owners;
  std::map<BigInt, Address> approvals;
  std::map<Address, std::set<Address>> operators;
};

struct Erc1155 {
  std::string name, symbol;
  std::string uri;  // empty: the explorer's metadata documents
  std::map<BigInt, std::map<Address, BigInt>> balances;
  std::map<Address, std::set<Address>> operators;
  std::set<BigInt> ids;
};

// Everything a transaction can change. Small enough to copy, so a failing
// call restores the copy taken before it.
struct WorldState {
  std::map<Address, BigInt> balances;
  std::map<Address, std::uint64_t> nonces;
  std::map<Address, SmartAccount> accounts;
  std::map<Address, Erc20> erc20;
  std::map<Address, Erc721> erc721;
  std::map<Address, Erc1155> erc1155;
};

struct LogEntry {
  Address address;
  std::vector<Hash> topics;
  Bytes data;
};

struct TxRecord {
  Hash hash;
  std::string type;  // "0x54" for TaloxenPQTxV1, "0x0" for faucet grants
  Bytes raw;
  Address from;
  std::optional<Address> to;
  std::uint64_t nonce = 0;
  BigInt value, gasTipCap, gasFeeCap;
  std::uint64_t gas = 0;
  Bytes data;
  int pqAlgorithm = 0;
  std::uint32_t policyVersion = 0;
  Hash signerCommitment;
  bool signerIsDevice = false;
  std::vector<std::string> tags;  // "faucet", "deploy", "rotate", ...
  std::uint64_t receivedAtMs = 0;
  // Set once mined.
  std::optional<std::uint64_t> blockNumber;
  std::uint64_t transactionIndex = 0;
  bool success = false;
  std::uint64_t gasUsed = 0;
  BigInt effectiveGasPrice;
  std::string revertReason;
  std::vector<LogEntry> logs;
  std::optional<Address> contractAddress;
};

struct Block {
  std::uint64_t number = 0;
  Hash hash, parentHash;
  std::uint64_t timestamp = 0;
  std::uint64_t gasUsed = 0;
  BigInt baseFee;
  std::vector<Hash> transactions;
};

struct FaucetGrant {
  Address address;
  Hash hash;
  BigInt amountWei;
  std::uint64_t blockNumber = 0;
  std::uint64_t timestamp = 0;
  bool deployed = false;
  std::optional<Hash> deploymentTransactionHash;
};

// A change of the world made outside any transaction (devnet_fund): a
// reorganisation replays it before the block it preceded.
struct WorldEdit {
  std::uint64_t beforeBlock = 0;
  std::function<void(WorldState&)> apply;
};

// How many blocks back a reorganisation may reach.
inline constexpr std::uint64_t kReorgDepthLimit = 64;

struct ChainData {
  WorldState world;
  std::vector<Block> blocks;
  std::map<Hash, TxRecord> txs;
  std::vector<Hash> pending;  // mempool in arrival order
  BigInt gasPrice;
  std::uint64_t blockTimeMs = 0;
  std::optional<std::uint64_t> hashLadderActivationBlock;
  // THL-1 safety oracle: (public key, leaf) -> Keccak-256 of the signature.
  std::map<std::string, Hash> usedLeaves;
  std::uint64_t leafReuseAttempts = 0;
  std::vector<FaucetGrant> faucetGrants;
  std::map<Address, std::vector<Hash>> addressTxs;  // indexer: tx hashes touching an address
  // The world after each of the last kReorgDepthLimit blocks this process
  // mined (a loaded state file starts at its head), and the edits made
  // since the oldest of them: what a reorganisation replays from. Not
  // written to the state file.
  std::map<std::uint64_t, WorldState> blockStates;
  std::vector<WorldEdit> worldEdits;
};

struct CallResult {
  bool success = true;
  Bytes output;
  std::string revertReason;
  std::uint64_t gasUsed = 0;
};

// What the faucet/relayer, indexer, explorer and wallet services answer.
struct HttpAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

class Devnet {
 public:
  explicit Devnet(Config config);
  ~Devnet();

  // One JSON-RPC request (object) or batch (list); returns the answer body.
  Json handleRpc(const Json& request);
  Json callMethod(const std::string& method, const Json& params);

  // Services. Paths are the request paths on their own port.
  HttpAnswer faucetService(const std::string& method, const std::string& path,
                           const std::string& body);
  HttpAnswer indexerService(const std::string& path);
  HttpAnswer explorerService(const std::string& path);
  HttpAnswer walletApiService(const std::string& method, const std::string& path,
                              const std::string& body);

  // Injected faults per service name ("node", "gateway", "faucet", "indexer",
  // "explorer", "walletApi"): an error answer, or a stall before answering;
  // "walletConnectRelay" can only fail (see serviceFailing).
  struct Fault {
    std::string mode;  // "fail" or "stall"
    std::chrono::steady_clock::time_point until;
    std::uint64_t stallMs = 0;
  };
  // Applies a fault for the service: returns an answer to send instead, after
  // sleeping for a stall.
  std::optional<HttpAnswer> faultFor(const std::string& service);
  // Whether a "fail" fault holds for the service now (never sleeps).
  bool serviceFailing(const std::string& service) const;

  std::uint64_t chainId() const { return config_.chainId; }
  void start();  // block timer
  void stop();
  void logLine(const std::string& line) const;

  // Direct access for tests and the benchmark.
  Hash submitRawPQ(const Bytes& raw);
  void mineBlock();
  std::uint64_t leafReuseAttempts();

 private:
  Hash admitRawPQ(const Bytes& raw);  // submitRawPQ without the refusal log

  Config config_;
  mutable std::mutex mutex_;
  ChainData data_;
  std::map<std::string, ChainData> snapshots_;
  std::uint64_t nextSnapshot_ = 1;
  std::map<std::string, Fault> faults_;
  std::uint64_t failNextSubmissions_ = 0;
  // The version the release manifest (/downloads/latest.json on the faucet's
  // site) announces; devnet_setReleaseVersion changes it.
  std::string releaseVersion_ = "0.0.1";
  std::string failSubmissionMessage_;
  std::uint64_t faucetSequence_ = 0;
  std::uint64_t reorgSequence_ = 0;

  std::thread timer_;
  std::condition_variable timerWake_;
  bool stopping_ = false;

  // ---- chain (devnet.cpp) ----
  void seedGenesis();
  void mineLocked();
  // Mines one block from `queue` (arrival order, each sender's in nonce
  // order); returns what it included or dropped. `fork` tells the block
  // hash of a reorganised chain from the one it replaces.
  std::set<Hash> mineFrom(const std::vector<Hash>& queue, const std::string& fork);
  // A world change outside transactions, remembered for reorganisations.
  void editWorld(std::function<void(WorldState&)> edit);
  // devnet_reorg and devnet_dropPending (reorg.cpp).
  Json reorgLocked(std::uint64_t depth, const std::set<Hash>& drop, bool reorder);
  Json dropPendingLocked(const std::vector<Hash>& hashes);
  void replaySystemTx(TxRecord& tx);
  std::uint64_t headNumber() const { return data_.blocks.back().number; }
  std::uint64_t nowSeconds() const;
  BigInt balanceOf(const Address& a) const;
  std::uint64_t nonceOf(const Address& a) const;
  std::uint64_t pendingNonceOf(const Address& a) const;
  void indexTx(const TxRecord& tx);
  void persistLocked();
  void loadState();
  // `bound` is the key's CREATE2 address (computed for policy version 0
  // only) and `commitment` the key's commitment, both derived before locking.
  Hash admitPQ(const Bytes& raw, const DecodedPQTx& tx, const Hash& hash,
               const std::optional<Address>& bound, const Hash& commitment);
  void applyTx(TxRecord& tx, std::uint64_t blockNumber, std::uint64_t index,
               std::uint64_t timestamp);
  Hash systemTx(const Address& from, const std::optional<Address>& to, const BigInt& value,
                const Bytes& data, std::vector<std::string> tags);

  // ---- contracts (contracts.cpp) ----
  struct CallContext {
    Address from, to;
    BigInt value;
    Bytes data;
    std::uint64_t timestamp = 0;
    bool signerIsDevice = false;
    Hash signerCommitment;
    std::vector<LogEntry>* logs = nullptr;
    int depth = 0;
  };
  CallResult execute(WorldState& w, const CallContext& ctx);
  CallResult callSmartAccount(WorldState& w, const CallContext& ctx, SmartAccount& acct);
  CallResult callFactory(WorldState& w, const CallContext& ctx, int algorithm);
  CallResult callErc20(WorldState& w, const CallContext& ctx, Erc20& token);
  CallResult callErc721(WorldState& w, const CallContext& ctx, Erc721& token);
  CallResult callErc1155(WorldState& w, const CallContext& ctx, Erc1155& token);
  Address deployAccount(WorldState& w, int algorithm, const Hash& salt, const Bytes& key,
                        std::uint64_t blockNumber);
  std::string codeAt(const WorldState& w, const Address& a) const;
  Bytes accountMessage(const std::string& operation, const Address& account,
                       const BigInt& expectedNonce, const Bytes& arguments) const;
  void seedAssets(WorldState& w);
  void grantAssets(WorldState& w, const Address& to, std::vector<LogEntry>* logs);

  // ---- rpc (rpc.cpp) ----
  Json rpcLocked(const std::string& method, const Json& params);
  Json receiptJson(const TxRecord& tx) const;
  Json txJson(const TxRecord& tx) const;
  Json blockJson(const Block& b, bool full) const;
  Json accountControlJson(const Address& a) const;
  OrderedJson accountRecord(const Bytes& publicKey, const Hash& salt);
  Json adminMethod(const std::string& method, const Json& params);
  // ---- scam-shaped assets (asset_admin.cpp), under the lock ----
  std::optional<Json> assetAdminMethodLocked(const std::string& method, const Json& params);
  Address newAssetAddressLocked();

  friend class DevnetTestAccess;
};

// Helpers shared by the devnet's files.
Address normalizeAddress(const std::string& text);  // throws RpcError on bad input
std::string quantity(const BigInt& v);
BigInt parseQuantity(const Json& v, const char* name);
Bytes parseData(const Json& v, const char* name);
std::string hex(const Bytes& b);
Hash hashHex(const crypto::Hash256& h);
std::string isoTime(std::uint64_t unixSeconds);
std::string checksum(const Address& a);

}  // namespace taloxen::devnet
