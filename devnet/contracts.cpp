// Natively modelled contracts: the account factories, the ML-DSA-65 smart
// account, the hash-ladder account and the test tokens. Call data and results
// use the standard ABI; a failing call leaves the world as it was (the caller
// restores its copy).
#include <openssl/evp.h>

#include "core/protocol/abi.h"
#include "core/protocol/network_profiles.h"
#include "devnet/devnet.h"
#include "devnet/gas.h"
#include "devnet/test_assets.h"

namespace taloxen::devnet {

using protocol::AbiFunction;
using protocol::AbiValue;
using protocol::parseAbiFunction;

namespace {

// Stands for "no address": both a refused recipient in the token transfers and the sender shown in
// the log of a newly minted collectible. It is compared as text, so addresses must use this same
// 0x form.
const Address kZeroAddress = "0x0000000000000000000000000000000000000000";

// Parsed signatures that callers match against call data and then use to decode arguments and
// encode results. A selector depends on the function name and parameter types, not on parameter
// names or return types, so one entry can serve two token standards. Changing a parameter type
// here changes the selector and the argument positions the handlers index into.
struct Abi {
  AbiFunction nonce = parseAbiFunction("function nonce() view returns (uint256)");
  // Gives the bytes to sign for executePQ. The nonce comes first here but fourth in executePQ, so
  // the two handlers pick different argument indexes to build the same message. The same shift
  // applies to the other message and action pairs.
  AbiFunction executeMessage = parseAbiFunction(
      "function executeMessage(uint256 expectedNonce,address target,uint256 value,bytes data) "
      "view returns (bytes)");
  AbiFunction executePQ = parseAbiFunction(
      "function executePQ(address target,uint256 value,bytes data,uint256 expectedNonce,bytes "
      "signature) returns (bytes)");
  AbiFunction rotateMessage = parseAbiFunction(
      "function rotateMessage(uint256 expectedNonce,bytes newPQPublicKey) view returns (bytes)");
  AbiFunction rotatePQKey = parseAbiFunction(
      "function rotatePQKey(bytes newPQPublicKey,uint256 expectedNonce,bytes signature)");
  // Takes the arguments of enrollDeviceKey without the signature and with the nonce moved to the
  // front. The types and order of the remaining five must stay equal in both, or a signature made
  // over this result no longer verifies.
  AbiFunction enrollMessage = parseAbiFunction(
      "function enrollMessage(uint256 expectedNonce,bytes devicePublicKey,address[] "
      "targets,uint128 "
      "valueLimit,uint64 window,uint64 expiry) view returns (bytes)");
  AbiFunction enrollDeviceKey = parseAbiFunction(
      "function enrollDeviceKey(bytes devicePublicKey,address[] targets,uint128 valueLimit,uint64 "
      "window,uint64 expiry,uint256 expectedNonce,bytes signature)");
  AbiFunction revokeMessage = parseAbiFunction(
      "function revokeMessage(uint256 expectedNonce,bytes32 commitment) view returns (bytes)");
  AbiFunction revokeDeviceKey = parseAbiFunction(
      "function revokeDeviceKey(bytes32 commitment,uint256 expectedNonce,bytes signature)");
  // Has no nonce or signature argument, because the handler relies on the caller being the account
  // itself.
  AbiFunction executeNative = parseAbiFunction(
      "function executeNative(address target,uint256 value,bytes data) returns (bytes)");
  // The handler encodes its results by position, so the order of these eight values must match the
  // list built in callSmartAccount.
  AbiFunction deviceScopes = parseAbiFunction(
      "function deviceScopes(bytes32 commitment) view returns (bool enrolled,bool active,bool "
      "anyTarget,uint64 expiry,uint64 window,uint64 windowStart,uint128 valueLimit,uint128 spent)");
  AbiFunction deviceTargets = parseAbiFunction(
      "function deviceTargets(bytes32 commitment,address target) view returns (bool)");
  AbiFunction controlCommitment =
      parseAbiFunction("function controlCommitment() view returns (bytes32)");
  AbiFunction policyVersion = parseAbiFunction("function policyVersion() view returns (uint32)");
  // Answered just by accounts with algorithm 2; the other kind rotates through rotatePQKey with a
  // signature.
  AbiFunction rotateNative = parseAbiFunction("function rotateNative(bytes newPublicKey)");
  AbiFunction createAccount =
      parseAbiFunction("function createAccount(bytes32 salt,bytes pqPublicKey) returns (address)");
  AbiFunction getAddress = parseAbiFunction(
      "function getAddress(bytes32 salt,bytes pqPublicKey) view returns (address)");

  // Tokens.
  AbiFunction name = parseAbiFunction("function name() view returns (string)");
  AbiFunction symbol = parseAbiFunction("function symbol() view returns (string)");
  AbiFunction decimals = parseAbiFunction("function decimals() view returns (uint8)");
  AbiFunction totalSupply = parseAbiFunction("function totalSupply() view returns (uint256)");
  // Serves ERC-20 and ERC-721 alike, as both take a single address; the result is an amount in one
  // and a count of tokens in the other.
  AbiFunction balanceOf =
      parseAbiFunction("function balanceOf(address owner) view returns (uint256)");
  AbiFunction allowance =
      parseAbiFunction("function allowance(address owner, address spender) view returns (uint256)");
  AbiFunction transfer =
      parseAbiFunction("function transfer(address to, uint256 amount) returns (bool)");
  // Shared with ERC-721, where the second argument is a token id rather than an amount. The
  // ERC-721 handler returns empty output instead of the bool declared here.
  AbiFunction approve =
      parseAbiFunction("function approve(address spender, uint256 amount) returns (bool)");
  // Shared with ERC-721 in the same way as approve: the third argument is then a token id and the
  // output is empty.
  AbiFunction transferFrom = parseAbiFunction(
      "function transferFrom(address from, address to, uint256 amount) returns (bool)");
  AbiFunction ownerOf =
      parseAbiFunction("function ownerOf(uint256 tokenId) view returns (address)");
  AbiFunction tokenURI =
      parseAbiFunction("function tokenURI(uint256 tokenId) view returns (string)");
  AbiFunction tokenOfOwnerByIndex = parseAbiFunction(
      "function tokenOfOwnerByIndex(address owner, uint256 index) view returns (uint256)");
  AbiFunction tokenByIndex =
      parseAbiFunction("function tokenByIndex(uint256 index) view returns (uint256)");
  AbiFunction supportsInterface =
      parseAbiFunction("function supportsInterface(bytes4 interfaceId) view returns (bool)");
  // The overloads of safeTransferFrom need separate entries because their parameter types give
  // them different selectors. In both ERC-721 forms the first three arguments are from, to and id,
  // which lets one code path handle them.
  AbiFunction safeTransferFrom721 =
      parseAbiFunction("function safeTransferFrom(address from, address to, uint256 tokenId)");
  AbiFunction safeTransferFrom721Data = parseAbiFunction(
      "function safeTransferFrom(address from, address to, uint256 tokenId, bytes data)");
  AbiFunction getApproved =
      parseAbiFunction("function getApproved(uint256 tokenId) view returns (address)");
  AbiFunction setApprovalForAll =
      parseAbiFunction("function setApprovalForAll(address operator, bool approved)");
  AbiFunction isApprovedForAll = parseAbiFunction(
      "function isApprovedForAll(address owner, address operator) view returns (bool)");
  // Takes an id as well as an account, so its selector differs from that of the one-argument
  // balanceOf above.
  AbiFunction balanceOf1155 =
      parseAbiFunction("function balanceOf(address account, uint256 id) view returns (uint256)");
  AbiFunction balanceOfBatch = parseAbiFunction(
      "function balanceOfBatch(address[] accounts, uint256[] ids) view returns (uint256[])");
  AbiFunction uri = parseAbiFunction("function uri(uint256 id) view returns (string)");
  AbiFunction safeTransferFrom1155 = parseAbiFunction(
      "function safeTransferFrom(address from, address to, uint256 id, uint256 amount, bytes "
      "data)");
  AbiFunction safeBatchTransferFrom = parseAbiFunction(
      "function safeBatchTransferFrom(address from, address to, uint256[] ids, uint256[] "
      "amounts, bytes data)");
};

// Parses the signatures once, on the first call, and hands out the same object afterwards. A local
// static also avoids depending on the order in which global objects are constructed.
const Abi& abi() {
  static const Abi instance;
  return instance;
}

// Compares the first four bytes of the call data with the function's selector. The size check must
// come first: shorter data matches nothing, and without the check the comparison would read past
// its end.
bool is(const AbiFunction& fn, const Bytes& data) {
  auto sel = fn.selector();
  return data.size() >= 4 && std::equal(sel.begin(), sel.end(), data.begin());
}

// A revert carrying Error(string), as Solidity's require produces it.
struct Revert : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds the result of a call that did not fail. Failures do not pass through here; they are
// thrown and turned into a CallResult by Devnet::execute.
CallResult ok(Bytes output, std::uint64_t gas) {
  CallResult r;
  r.output = std::move(output);
  r.gasUsed = gas;
  return r;
}

AbiValue addr(const Address& a) {
  return AbiValue::address(a);
}
AbiValue uint(const BigInt& v) {
  return AbiValue::integerValue(v);
}
// Turns a hex hash back into raw bytes for a bytes32 argument. The decode result is not checked,
// so the input must be a well-formed 32-byte hash.
AbiValue word32(const Hash& h) {
  Bytes b;
  common::decodeHex(h, b);
  return AbiValue::bytesValue(b);
}

// Hashes an event signature into its first log topic. The text must be in canonical form, without
// spaces or parameter names, because a different spelling gives a different topic and the lookups
// by topic would miss it.
Hash topicOf(const std::string& signature) {
  auto t = protocol::eventTopic(signature);
  return common::toPrefixedHex(t);
}

// Left-pads an address to a 32-byte topic: substr(2) drops the 0x, and 24 zeros plus the 40
// address digits make 64 hex digits.
Hash addressTopic(const Address& a) {
  return "0x" + std::string(24, '0') + a.substr(2);
}

// ABI encoding of a single uint256 is exactly one 32-byte big-endian word, which is also the form
// a topic needs.
Hash uintTopic(const BigInt& v) {
  Bytes b = protocol::abiEncode({protocol::parseAbiType("uint256")}, {uint(v)});
  return common::toPrefixedHex(b);
}

// Appends one event. A null log list means the events are not wanted, as when the initial assets
// are seeded, and the call then does nothing.
void emit(std::vector<LogEntry>* logs, const Address& at, std::vector<Hash> topics, Bytes data) {
  if (logs) logs->push_back(LogEntry{at, std::move(topics), std::move(data)});
}

// Moves native value between two balances, or throws without changing either amount. Zero returns
// early, so it adds no balance entries for unknown addresses. With from equal to to, the amount is
// taken off and put back, but the balance must still cover it.
void moveValue(WorldState& w, const Address& from, const Address& to, const BigInt& value) {
  if (value == 0) return;
  if (w.balances[from] < value) throw Revert("insufficient balance for value transfer");
  w.balances[from] -= value;
  w.balances[to] += value;
}

std::string base64(const std::string& text) {
  // Base64 writes four characters for each started group of three bytes, and EVP_EncodeBlock adds
  // a terminating NUL, hence the extra byte. For 4 input bytes this reserves 4 * 2 + 1 = 9
  // characters.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // The returned length leaves out the NUL, so this trims it. In the 4-byte case the string
  // shrinks from 9 characters to 8.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// Event signatures the indexer reads back.
const std::string kTransferEvent = "Transfer(address,address,uint256)";
const std::string kApprovalEvent = "Approval(address,address,uint256)";
// The operator, sender and recipient go into topics, while the id and amount go into the data.
// Batch transfers emit this event once per entry as well.
const std::string kTransferSingleEvent = "TransferSingle(address,address,address,uint256,uint256)";
// The account address is the second topic; the data holds the key commitment and the algorithm
// number.
const std::string kAccountDeployedEvent = "AccountDeployed(address,bytes32,uint8)";
// The data holds the old commitment, the new commitment and the policy version after its increase.
// Both account kinds emit it in this layout.
const std::string kKeyRotatedEvent = "KeyRotated(bytes32,bytes32,uint32)";
// The commitment is a topic, so enrolment and revocation of one key can be matched by it; the data
// holds the policy version.
const std::string kDeviceEnrolledEvent = "DeviceKeyEnrolled(bytes32,uint32)";
const std::string kDeviceRevokedEvent = "DeviceKeyRevoked(bytes32)";

// Maps the first topic of each log to a tag and returns the distinct tags in order of first
// appearance. Logs of Transfer, TransferSingle and AccountDeployed, in that order, give
// "token-transfer" and then "deploy". Approvals and unknown events add no tag.
std::vector<std::string> tagsForLogs(const std::vector<LogEntry>& logs) {
  static const std::map<Hash, std::string> tags = {
      {topicOf(kTransferEvent), "token-transfer"},
      {topicOf(kTransferSingleEvent), "token-transfer"},
      {topicOf(kAccountDeployedEvent), "deploy"},
      {topicOf(kKeyRotatedEvent), "rotate"},
      {topicOf(kDeviceEnrolledEvent), "device-enrolled"},
      {topicOf(kDeviceRevokedEvent), "device-revoked"},
  };
  std::vector<std::string> out;
  for (const auto& log : logs) {
    if (log.topics.empty()) continue;
    auto it = tags.find(log.topics[0]);
    if (it != tags.end() && std::find(out.begin(), out.end(), it->second) == out.end()) {
      out.push_back(it->second);
    }
  }
  return out;
}

// Names the event of a single log by its first topic. It falls back to "Log" when there are no
// topics or the topic is not in the table, so callers do not have to handle a missing name.
std::string eventTypeOf(const LogEntry& log) {
  static const std::map<Hash, std::string> types = {
      {topicOf(kTransferEvent), "Transfer"},
      {topicOf(kApprovalEvent), "Approval"},
      {topicOf(kTransferSingleEvent), "TransferSingle"},
      {topicOf(kAccountDeployedEvent), "AccountDeployed"},
      {topicOf(kKeyRotatedEvent), "KeyRotated"},
      {topicOf(kDeviceEnrolledEvent), "DeviceKeyEnrolled"},
      {topicOf(kDeviceRevokedEvent), "DeviceKeyRevoked"},
  };
  if (log.topics.empty()) return "Log";
  auto it = types.find(log.topics[0]);
  return it == types.end() ? "Log" : it->second;
}

// Looks the address up among the fixed protocol addresses first, then the deployed accounts, then
// the tokens, and returns "0x" if none match. An account's answer depends on its algorithm, so it
// changes from "0x" to a marker once the account is deployed.
std::string Devnet::codeAt(const WorldState& w, const Address& a) const {
  // There is no bytecode; each modelled contract answers a short marker
  // (INVALID opcode followed by its kind) so code checks see a contract.
  auto marker = [](const std::string& kind) {
    // hex supplies the 0x prefix with the first byte, so the rest must be appended through toHex,
    // which adds none.
    return hex(Bytes{0xfe}) + common::toHex(common::asBytes("TaloxenDevnet:" + kind));
  };
  if (a == protocol::TALOXEN_ACCOUNT_FACTORY) return marker("TaloxenAccountFactory");
  if (a == protocol::TALOXEN_HASH_LADDER_ACCOUNT_FACTORY) return marker("HashLadderAccountFactory");
  if (a == protocol::TALOXEN_ACCOUNT_CONTROL_REGISTRY) return marker("AccountControlRegistry");
  if (a == protocol::TALOXEN_SECURITY_MODE_REGISTRY) return marker("SecurityModeRegistry");
  if (a == protocol::TALOXEN_ACCOUNT_READINESS_REGISTRY) return marker("AccountReadinessRegistry");
  if (auto it = w.accounts.find(a); it != w.accounts.end()) {
    return marker(it->second.algorithm == 2 ? "HashLadderAccount" : "TaloxenAccount");
  }
  if (w.erc20.count(a)) return marker("ERC20");
  if (w.erc721.count(a)) return marker("ERC721");
  if (w.erc1155.count(a)) return marker("ERC1155");
  return "0x";
}

// Encodes the bytes that the control key signs. Chain id, account address and nonce tie a
// signature to one chain, one account and one use, and the operation name keeps a signature for
// "rotate" from passing as one for "enroll". The message views and the signature check both come
// through here, so they cannot drift apart; a change to the layout invalidates signatures made
// before it.
Bytes Devnet::accountMessage(const std::string& operation, const Address& account,
                             const BigInt& expectedNonce, const Bytes& arguments) const {
  static const std::vector<protocol::AbiType> layout = {
      protocol::parseAbiType("string"), protocol::parseAbiType("uint256"),
      protocol::parseAbiType("address"), protocol::parseAbiType("uint256"),
      protocol::parseAbiType("bytes")};
  return protocol::abiEncode(layout, {AbiValue::stringValue("TALOXEN_ACCOUNT_V1:" + operation),
                                      uint(BigInt(config_.chainId)), addr(account),
                                      uint(expectedNonce), AbiValue::bytesValue(arguments)});
}

// Creates the account at the address derived from algorithm, key and salt. If one is there
// already, it returns the address and leaves the stored account untouched, so repeating a
// deployment does not reset a rotated key or a nonce.
Address Devnet::deployAccount(WorldState& w, int algorithm, const Hash& salt, const Bytes& key,
                              std::uint64_t blockNumber) {
  Bytes saltBytes;
  common::decodeHex(salt, saltBytes);
  Address account = boundAccountAddress(algorithm, key, saltBytes);
  if (w.accounts.count(account)) return account;
  SmartAccount acct;
  acct.algorithm = algorithm;
  acct.salt = salt;
  // The deployment key and the control key start out equal. Rotation replaces just the control
  // key, so the deployment key still matches the one that the address was derived from.
  acct.deploymentKey = key;
  acct.controlKey = key;
  acct.controlCommitment = keyCommitment(key);
  acct.deployedBlock = blockNumber;
  w.accounts.emplace(account, std::move(acct));
  return account;
}

// Routes a call to the model that owns the target address and turns exceptions into a failed
// result with a reason. It does not undo changes made before the throw, so handlers may write
// state first and fail later only because the caller restores the world. Smart accounts call back
// into it for their inner calls.
CallResult Devnet::execute(WorldState& w, const CallContext& ctx) {
  // The outermost call has depth 0, so depths 0 to 8 run and a call at depth 9 fails. This bounds
  // the recursion when accounts call themselves or each other.
  if (ctx.depth > 8) return CallResult{false, {}, "call depth exceeded", 0};
  try {
    if (ctx.to == protocol::TALOXEN_ACCOUNT_FACTORY) return callFactory(w, ctx, 1);
    if (ctx.to == protocol::TALOXEN_HASH_LADDER_ACCOUNT_FACTORY) return callFactory(w, ctx, 2);
    // The handler gets a reference into the world's account map, not a copy, so its changes take
    // effect directly.
    if (auto it = w.accounts.find(ctx.to); it != w.accounts.end()) {
      return callSmartAccount(w, ctx, it->second);
    }
    if (auto it = w.erc20.find(ctx.to); it != w.erc20.end()) return callErc20(w, ctx, it->second);
    if (auto it = w.erc721.find(ctx.to); it != w.erc721.end()) {
      return callErc721(w, ctx, it->second);
    }
    if (auto it = w.erc1155.find(ctx.to); it != w.erc1155.end()) {
      return callErc1155(w, ctx, it->second);
    }
    // An address without a modelled contract: a plain value transfer.
    moveValue(w, ctx.from, ctx.to, ctx.value);
    // Call data sent to such an address is ignored and the output is empty. A call that moves no
    // value reports zero gas here.
    return ok({}, ctx.value > 0 ? kValueTransferGas : 0);
  } catch (const Revert& e) {
    return CallResult{false, {}, e.what(), 0};
  } catch (const protocol::AbiDecodeError& e) {
    return CallResult{false, {}, std::string("malformed call data: ") + e.what(), 0};
  } catch (const std::invalid_argument& e) {
    return CallResult{false, {}, e.what(), 0};
  }
}

// Handles createAccount and getAddress for both factories; algorithm says which one was called.
// The checks on key size and activation come before the split, so getAddress refuses the same keys
// as createAccount.
CallResult Devnet::callFactory(WorldState& w, const CallContext& ctx, int algorithm) {
  const auto& a = abi();
  if (ctx.value != 0) throw Revert("factory is not payable");
  bool create = is(a.createAccount, ctx.data);
  if (!create && !is(a.getAddress, ctx.data)) throw Revert("unknown factory function");
  // Both functions take the salt at index 0 and the key at index 1, so the code below need not
  // know which of them was called.
  auto args = create ? a.createAccount.decodeCall(ctx.data) : a.getAddress.decodeCall(ctx.data);
  const Bytes& key = args[1].bytes;
  // The type of key is told by its length alone: 1952 bytes for algorithm 1, 72 for algorithm 2.
  // The last 8 of the 72 bytes hold the start nonce, which rotateNative reads.
  if (key.size() != (algorithm == 1 ? 1952u : 72u)) {
    throw Revert(algorithm == 1 ? "pqPublicKey must be 1952 bytes" : "publicKey must be 72 bytes");
  }
  if (algorithm == 2) {
    auto active = data_.hashLadderActivationBlock;
    // headNumber() + 1 is the block this call would go into. With activation at block 10, a head
    // of 9 passes, since 10 < 10 is false, and a head of 8 is refused. An unset activation block
    // means the scheme is never active.
    if (!active || headNumber() + 1 < *active) throw Revert("taloxenHashLadder is not active");
  }
  Hash salt = hex(args[0].bytes);
  if (!create) {
    return ok(a.getAddress.encodeResult({addr(boundAccountAddress(algorithm, key, args[0].bytes))}),
              kViewGas);
  }
  // Must be read before deployAccount, which returns the same address whether or not it created
  // anything. The flag keeps a repeated call from emitting a second deployment event and charges
  // it as a view.
  bool existed = w.accounts.count(boundAccountAddress(algorithm, key, args[0].bytes)) > 0;
  Address account = deployAccount(w, algorithm, salt, key, headNumber() + 1);
  if (!existed) {
    emit(ctx.logs, ctx.to, {topicOf(kAccountDeployedEvent), addressTopic(account)},
         protocol::abiEncode({protocol::parseAbiType("bytes32"), protocol::parseAbiType("uint8")},
                             {word32(keyCommitment(key)), uint(algorithm)}));
  }
  return ok(a.createAccount.encodeResult({addr(account)}), existed ? kViewGas : kCreateAccountGas);
}

// Handles calls to a deployed account in stages: plain value, three reads shared by both
// algorithms, the value transfer, then the hash-ladder branch, which ends the call for algorithm
// 2. What follows is for algorithm 1: message views, device reads, operations signed by the
// control key, and executeNative for calls by the account itself.
CallResult Devnet::callSmartAccount(WorldState& w, const CallContext& ctx, SmartAccount& acct) {
  const auto& a = abi();
  const Address& self = ctx.to;
  // Plain value into the account.
  if (ctx.data.empty()) {
    moveValue(w, ctx.from, self, ctx.value);
    return ok({}, ctx.value > 0 ? kValueTransferGas : 0);
  }
  // This read and the next two return before the value transfer below, so they move no funds, and
  // they stand before the algorithm split so that both kinds of account answer them.
  if (is(a.nonce, ctx.data)) return ok(a.nonce.encodeResult({uint(acct.accountNonce)}), kViewGas);
  if (is(a.controlCommitment, ctx.data)) {
    return ok(a.controlCommitment.encodeResult({word32(acct.controlCommitment)}), kViewGas);
  }
  if (is(a.policyVersion, ctx.data)) {
    return ok(a.policyVersion.encodeResult({uint(acct.policyVersion)}), kViewGas);
  }
  bool fromSelf = ctx.from == self;
  // The value is credited before the function runs, so an inner call made by that function can
  // already spend it. If the function then reverts, the transfer is undone with the rest of the
  // call.
  moveValue(w, ctx.from, self, ctx.value);

  // Each path in this branch returns or throws, so a hash-ladder account does not reach the signed
  // operations and device keys below.
  if (acct.algorithm == 2) {
    if (!is(a.rotateNative, ctx.data)) throw Revert("unknown hash-ladder account function");
    if (!fromSelf) throw Revert("rotateNative: only the account itself");
    auto args = a.rotateNative.decodeCall(ctx.data);
    const Bytes& key = args[0].bytes;
    if (key.size() != 72) throw Revert("rotateNative: newPublicKey must be 72 bytes");
    std::uint64_t start = 0;
    // Reads the last 8 bytes of the key as a big-endian number. If they end in 01 2c with zeros
    // before, the loop reaches 1 and then (1 << 8) | 0x2c = 300.
    for (std::size_t i = 64; i < 72; ++i) start = (start << 8) | key[i];
    // The start nonce may equal the account's next transaction nonce but not lie below it. With a
    // stored nonce of 12, a start of 12 is accepted and 11 is refused.
    if (start < w.nonces[self])
      throw Revert("rotateNative: the new key's startNonce is already used");
    // Saved before the key is replaced, because the event reports the old and the new commitment
    // together.
    Hash old = acct.controlCommitment;
    acct.controlKey = key;
    acct.controlCommitment = keyCommitment(key);
    ++acct.policyVersion;
    emit(ctx.logs, self, {topicOf(kKeyRotatedEvent)},
         protocol::abiEncode(
             {protocol::parseAbiType("bytes32"), protocol::parseAbiType("bytes32"),
              protocol::parseAbiType("uint32")},
             {word32(old), word32(acct.controlCommitment), uint(acct.policyVersion)}));
    return ok({}, kRotateGas);
  }

  // Checks an authorisation signed by the control key and advances the nonce.
  auto authorise = [&](const std::string& operation, const BigInt& expectedNonce,
                       const Bytes& arguments, const Bytes& signature) {
    // Just the current nonce is accepted, neither older nor later ones, so signed operations run
    // strictly in order. Checking it before the signature also gives a clear reason when a
    // signature is merely out of date.
    if (expectedNonce != acct.accountNonce) {
      throw Revert("stale account nonce: expected " + acct.accountNonce.str() + ", got " +
                   expectedNonce.str());
    }
    Bytes message = accountMessage(operation, self, expectedNonce, arguments);
    // The message is rebuilt from the arguments of this call, so a signature over other arguments
    // fails. The context string is part of ML-DSA verification, so a signature by the same key
    // under a different context fails too.
    if (!verifyMlDsa65(acct.controlKey, message, "TALOXEN_ACCOUNT_V1", signature)) {
      throw Revert("invalid authorisation: not signed by the control key under TALOXEN_ACCOUNT_V1");
    }
    // Advanced as soon as the signature is accepted and before the operation runs. An inner call
    // that comes back with the same signature therefore finds its nonce stale.
    ++acct.accountNonce;
  };
  // Runs a call in the name of the account: the sender becomes the account, while the timestamp
  // and log list carry over, so inner events land in the same list. A failed inner call is thrown
  // on with its reason, which makes the outer call fail as well.
  auto innerCall = [&](const Address& target, const BigInt& value, const Bytes& data) {
    CallContext inner;
    inner.from = self;
    inner.to = target;
    inner.value = value;
    inner.data = data;
    inner.timestamp = ctx.timestamp;
    inner.logs = ctx.logs;
    inner.depth = ctx.depth + 1;
    // The account object may move when the inner call deploys another
    // account; nothing below touches `acct` after this call.
    CallResult r = execute(w, inner);
    if (!r.success) throw Revert(r.revertReason);
    return r;
  };
  // These four layouts are used by the message view and by the matching signed operation. Keeping
  // a single definition of each ensures that the bytes a client is given to sign are the bytes
  // that get verified.
  static const auto executeArgs = std::vector<protocol::AbiType>{protocol::parseAbiType("address"),
                                                                 protocol::parseAbiType("uint256"),
                                                                 protocol::parseAbiType("bytes")};
  static const auto rotateArgs = std::vector<protocol::AbiType>{protocol::parseAbiType("bytes")};
  static const auto enrollArgs = std::vector<protocol::AbiType>{
      protocol::parseAbiType("bytes"), protocol::parseAbiType("address[]"),
      protocol::parseAbiType("uint128"), protocol::parseAbiType("uint64"),
      protocol::parseAbiType("uint64")};
  static const auto revokeArgs = std::vector<protocol::AbiType>{protocol::parseAbiType("bytes32")};

  if (is(a.executeMessage, ctx.data)) {
    auto args = a.executeMessage.decodeCall(ctx.data);
    // The nonce is taken from the request and not compared with the stored one, so a message can
    // also be prepared for a later nonce.
    Bytes m = accountMessage("execute", self, args[0].integer,
                             protocol::abiEncode(executeArgs, {args[1], args[2], args[3]}));
    return ok(a.executeMessage.encodeResult({AbiValue::bytesValue(m)}), kViewGas);
  }
  if (is(a.rotateMessage, ctx.data)) {
    auto args = a.rotateMessage.decodeCall(ctx.data);
    Bytes m =
        accountMessage("rotate", self, args[0].integer, protocol::abiEncode(rotateArgs, {args[1]}));
    return ok(a.rotateMessage.encodeResult({AbiValue::bytesValue(m)}), kViewGas);
  }
  if (is(a.enrollMessage, ctx.data)) {
    auto args = a.enrollMessage.decodeCall(ctx.data);
    Bytes m = accountMessage(
        "enroll", self, args[0].integer,
        protocol::abiEncode(enrollArgs, {args[1], args[2], args[3], args[4], args[5]}));
    return ok(a.enrollMessage.encodeResult({AbiValue::bytesValue(m)}), kViewGas);
  }
  if (is(a.revokeMessage, ctx.data)) {
    auto args = a.revokeMessage.decodeCall(ctx.data);
    Bytes m =
        accountMessage("revoke", self, args[0].integer, protocol::abiEncode(revokeArgs, {args[1]}));
    return ok(a.revokeMessage.encodeResult({AbiValue::bytesValue(m)}), kViewGas);
  }
  if (is(a.deviceScopes, ctx.data)) {
    auto args = a.deviceScopes.decodeCall(ctx.data);
    auto it = acct.devices.find(hex(args[0].bytes));
    // Supplies default field values for an unknown commitment, so the read answers with enrolled =
    // false instead of reverting.
    Device none;
    const Device& d = it == acct.devices.end() ? none : it->second;
    // Means that the entry exists, not that the key is usable: a revoked key still reports
    // enrolled = true, with active = false.
    bool enrolled = it != acct.devices.end();
    return ok(a.deviceScopes.encodeResult(
                  {AbiValue::boolValue(enrolled), AbiValue::boolValue(enrolled && d.active),
                   AbiValue::boolValue(enrolled && d.anyTarget), uint(d.expiry), uint(d.window),
                   uint(d.windowStart), uint(d.valueLimit), uint(d.spent)}),
              kViewGas);
  }
  if (is(a.deviceTargets, ctx.data)) {
    auto args = a.deviceTargets.decodeCall(ctx.data);
    auto it = acct.devices.find(hex(args[0].bytes));
    // Reports just the explicit target list. For a key that may call any target the list is empty,
    // so this is false for each address, and callers need anyTarget from deviceScopes as well.
    bool allowed = it != acct.devices.end() && it->second.targets.count(args[1].addressHex()) > 0;
    return ok(a.deviceTargets.encodeResult({AbiValue::boolValue(allowed)}), kViewGas);
  }
  if (is(a.executePQ, ctx.data)) {
    auto args = a.executePQ.decodeCall(ctx.data);
    // The signed arguments are target, value and data; the nonce goes into the message separately
    // and the signature is left out. Authorisation has to come before the inner call, since that
    // call may change the account or move it in memory.
    authorise("execute", args[3].integer,
              protocol::abiEncode(executeArgs, {args[0], args[1], args[2]}), args[4].bytes);
    CallResult r = innerCall(args[0].addressHex(), args[1].integer, args[2].bytes);
    // Passes the target's output back as bytes and adds the gas of the inner call to the fixed
    // cost of the signed call.
    return ok(a.executePQ.encodeResult({AbiValue::bytesValue(r.output)}),
              kExecutePQGas + r.gasUsed);
  }
  if (is(a.rotatePQKey, ctx.data)) {
    auto args = a.rotatePQKey.decodeCall(ctx.data);
    if (args[0].bytes.size() != 1952)
      throw Revert("rotatePQKey: newPQPublicKey must be 1952 bytes");
    authorise("rotate", args[1].integer, protocol::abiEncode(rotateArgs, {args[0]}), args[2].bytes);
    Hash old = acct.controlCommitment;
    Hash next = keyCommitment(args[0].bytes);
    // Keeps the control key and the device keys apart. Revoked entries stay in the map, so a key
    // that was once a device key cannot become the control key either. The nonce has been advanced
    // by now, which is undone when the failed call is rolled back.
    if (acct.devices.count(next))
      throw Revert("rotatePQKey: the new key is an enrolled device key");
    acct.controlKey = args[0].bytes;
    acct.controlCommitment = next;
    ++acct.policyVersion;
    emit(ctx.logs, self, {topicOf(kKeyRotatedEvent)},
         protocol::abiEncode({protocol::parseAbiType("bytes32"), protocol::parseAbiType("bytes32"),
                              protocol::parseAbiType("uint32")},
                             {word32(old), word32(next), uint(acct.policyVersion)}));
    return ok({}, kRotateGas);
  }
  if (is(a.enrollDeviceKey, ctx.data)) {
    auto args = a.enrollDeviceKey.decodeCall(ctx.data);
    const Bytes& key = args[0].bytes;
    if (key.size() != 1952) throw Revert("enrollDeviceKey: devicePublicKey must be 1952 bytes");
    // The signature covers the key together with its targets, limit, window and expiry, so none of
    // these can be altered after signing.
    authorise("enroll", args[5].integer,
              protocol::abiEncode(enrollArgs, {args[0], args[1], args[2], args[3], args[4]}),
              args[6].bytes);
    Hash commitment = keyCommitment(key);
    // The other half of the separation checked in rotatePQKey: the current control key cannot also
    // be a device key.
    if (commitment == acct.controlCommitment)
      throw Revert("enrollDeviceKey: that is the control key");
    // A revoked entry blocks enrolment just as an active one does, with its own reason. This
    // depends on revocation keeping the entry instead of erasing it.
    if (auto it = acct.devices.find(commitment); it != acct.devices.end()) {
      throw Revert(it->second.active
                       ? "enrollDeviceKey: the key is already enrolled"
                       : "enrollDeviceKey: a revoked device key cannot be enrolled again");
    }
    // Raised before it is stored, so enrolledVersion and the event carry the version that this
    // enrolment created. A change from 4 to 5 records 5.
    ++acct.policyVersion;
    Device d;
    d.publicKey = key;
    d.enrolledVersion = acct.policyVersion;
    for (const auto& t : args[1].items) d.targets.insert(t.addressHex());
    // An empty target list means no restriction, not that nothing is allowed. Repeated targets in
    // the request collapse into one entry.
    d.anyTarget = d.targets.empty();
    d.valueLimit = args[2].integer;
    d.window = args[3].toUint64();
    d.expiry = args[4].toUint64();
    // The first window starts at enrolment, so spending is counted from then and not from the
    // key's first use.
    d.windowStart = ctx.timestamp;
    acct.devices.emplace(commitment, std::move(d));
    emit(ctx.logs, self, {topicOf(kDeviceEnrolledEvent), commitment},
         protocol::abiEncode({protocol::parseAbiType("uint32")}, {uint(acct.policyVersion)}));
    return ok({}, kEnrollGas);
  }
  if (is(a.revokeDeviceKey, ctx.data)) {
    auto args = a.revokeDeviceKey.decodeCall(ctx.data);
    authorise("revoke", args[1].integer, protocol::abiEncode(revokeArgs, {args[0]}), args[2].bytes);
    auto it = acct.devices.find(hex(args[0].bytes));
    if (it == acct.devices.end()) throw Revert("revokeDeviceKey: no such device key");
    if (!it->second.active) throw Revert("revokeDeviceKey: the key is already revoked");
    // The entry is kept and just marked inactive. Erasing it would let the same key be enrolled
    // again and would make deviceScopes report it as unknown.
    it->second.active = false;
    emit(ctx.logs, self, {topicOf(kDeviceRevokedEvent), hex(args[0].bytes)}, {});
    return ok({}, kRevokeGas);
  }
  if (is(a.executeNative, ctx.data)) {
    // Authority here comes from the account being the sender. A call from another address is
    // refused, whatever its arguments.
    if (!fromSelf) throw Revert("executeNative: only the account itself");
    auto args = a.executeNative.decodeCall(ctx.data);
    Address target = args[0].addressHex();
    const BigInt& value = args[1].integer;
    if (ctx.signerIsDevice && ctx.depth == 0) {
      // The signer's commitment selects the entry whose limits apply. A missing key and a revoked
      // one are refused with the same reason.
      auto it = acct.devices.find(ctx.signerCommitment);
      if (it == acct.devices.end() || !it->second.active) {
        throw Revert("executeNative: device key is not active");
      }
      Device& d = it->second;
      // An expiry of 0 means the key does not expire. Otherwise the expiry time itself is already
      // too late: with expiry 5000, timestamp 4999 passes and 5000 fails.
      if (d.expiry != 0 && ctx.timestamp >= d.expiry) {
        throw Revert("executeNative: device key expired");
      }
      if (!d.anyTarget && !d.targets.count(target)) {
        throw Revert("executeNative: target not allowed for this device key");
      }
      // Windows are not aligned to a fixed grid; a new one begins with the first call after the
      // old one has ended. With windowStart 1000 and window 3600, a call at 4599 still counts
      // towards the old window, while one at 4600 sets windowStart to 4600 and clears spent. A
      // window of 0 is never reset, so the limit covers the key's whole lifetime.
      if (d.window != 0 && ctx.timestamp >= d.windowStart + d.window) {
        d.windowStart = ctx.timestamp;
        d.spent = 0;
      }
      // The limit itself may be used up in full. With a limit of 100 and 60 spent, a value of 40
      // passes and 41 is refused. The reset above must run first, or spending from an ended window
      // would still count.
      if (d.spent + value > d.valueLimit) {
        throw Revert(d.window == 0 ? "executeNative: value exceeds the device key's total limit"
                                   : "executeNative: value exceeds the device key's limit for "
                                     "this window");
      }
      // Recorded before the inner call, both so that a nested call sees the reduced allowance and
      // because the reference may no longer be valid afterwards.
      d.spent += value;
    }
    CallResult r = innerCall(target, value, args[2].bytes);
    return ok(a.executeNative.encodeResult({AbiValue::bytesValue(r.output)}),
              kExecuteNativeGas + r.gasUsed);
  }
  throw Revert("unknown account function");
}

// Answers ERC-20 calls on the token's own state. Reads return early, and transfer and transferFrom
// share one helper, so their balance checks and events stay the same. Native value is refused up
// front because the token has no way to pay it out.
CallResult Devnet::callErc20(WorldState& w, const CallContext& ctx, Erc20& t) {
  (void)w;
  const auto& a = abi();
  if (ctx.value != 0) throw Revert("token is not payable");
  const Bytes& d = ctx.data;
  if (is(a.name, d)) {
    std::string name = t.name;
    // Returns the name as hex text of a 32-byte zero-padded field. "Devnet Dollar" is 13 bytes, so
    // 19 zero bytes follow, and the string is 0x plus 64 digits beginning with 4465766e6574. A
    // name longer than 32 bytes would be cut.
    if (t.nameAsHex) {
      Bytes padded(name.begin(), name.end());
      padded.resize(32, 0);
      name = hex(padded);
    }
    return ok(a.name.encodeResult({AbiValue::stringValue(name)}), kViewGas);
  }
  if (is(a.symbol, d))
    return ok(a.symbol.encodeResult({AbiValue::stringValue(t.symbol)}), kViewGas);
  if (is(a.decimals, d)) return ok(a.decimals.encodeResult({uint(t.decimals)}), kViewGas);
  if (is(a.totalSupply, d)) return ok(a.totalSupply.encodeResult({uint(t.totalSupply)}), kViewGas);
  if (is(a.balanceOf, d)) {
    auto args = a.balanceOf.decodeCall(d);
    // Looking up an unknown owner with [] yields zero and adds a zero entry to the map, so this
    // read needs the token to be mutable.
    return ok(a.balanceOf.encodeResult({uint(t.balances[args[0].addressHex()])}), kViewGas);
  }
  if (is(a.allowance, d)) {
    auto args = a.allowance.decodeCall(d);
    return ok(
        a.allowance.encodeResult({uint(t.allowances[args[0].addressHex()][args[1].addressHex()])}),
        kViewGas);
  }
  // Takes from one balance exactly what it adds to the other and refuses the zero address, so the
  // sum of balances stays equal to totalSupply. Both checks come before the first change to an
  // amount.
  auto move = [&](const Address& from, const Address& to, const BigInt& amount) {
    if (to == kZeroAddress) throw Revert("ERC20: transfer to the zero address");
    if (t.balances[from] < amount) throw Revert("ERC20: transfer amount exceeds balance");
    t.balances[from] -= amount;
    t.balances[to] += amount;
    emit(ctx.logs, ctx.to, {topicOf(kTransferEvent), addressTopic(from), addressTopic(to)},
         protocol::abiEncode({protocol::parseAbiType("uint256")}, {uint(amount)}));
  };
  if (is(a.transfer, d)) {
    auto args = a.transfer.decodeCall(d);
    move(ctx.from, args[0].addressHex(), args[1].integer);
    return ok(a.transfer.encodeResult({AbiValue::boolValue(true)}), kTokenTransferGas);
  }
  if (is(a.approve, d)) {
    auto args = a.approve.decodeCall(d);
    // Replaces the earlier allowance instead of adding to it: approving 50 after 30 leaves 50.
    t.allowances[ctx.from][args[0].addressHex()] = args[1].integer;
    emit(ctx.logs, ctx.to,
         {topicOf(kApprovalEvent), addressTopic(ctx.from), addressTopic(args[0].addressHex())},
         protocol::abiEncode({protocol::parseAbiType("uint256")}, {uint(args[1].integer)}));
    return ok(a.approve.encodeResult({AbiValue::boolValue(true)}), kTokenApproveGas);
  }
  if (is(a.transferFrom, d)) {
    auto args = a.transferFrom.decodeCall(d);
    Address from = args[0].addressHex();
    // An owner moving their own tokens needs no allowance. For others the map is indexed by owner
    // first and spender second, and the allowance is reduced even if it was set to the largest
    // value.
    if (from != ctx.from) {
      BigInt& allowed = t.allowances[from][ctx.from];
      if (allowed < args[2].integer) throw Revert("ERC20: insufficient allowance");
      // Reduced before the balance is checked in move. If the transfer then reverts, the rollback
      // of the call brings the allowance back.
      allowed -= args[2].integer;
    }
    move(from, args[1].addressHex(), args[2].integer);
    return ok(a.transferFrom.encodeResult({AbiValue::boolValue(true)}), kTokenTransferGas);
  }
  throw Revert("unknown ERC20 function");
}

// Answers ERC-721 calls. Ownership lives in a single map from id to owner, from which balances,
// total supply and both index lookups are computed, so there are no separate counters to keep in
// step. The three transfer functions meet in one path at the end.
CallResult Devnet::callErc721(WorldState& w, const CallContext& ctx, Erc721& t) {
  (void)w;
  const auto& a = abi();
  if (ctx.value != 0) throw Revert("collection is not payable");
  const Bytes& d = ctx.data;
  // Throws for an id that was not minted, so handlers also call it just to check existence and
  // ignore the result.
  auto ownerOf = [&](const BigInt& id) -> Address {
    auto it = t.owners.find(id);
    if (it == t.owners.end()) throw Revert("ERC721: invalid token ID");
    return it->second;
  };
  // Scans the whole collection and returns the owner's ids in map order, which is ascending. The
  // cost grows with the number of tokens, not with what the owner holds.
  auto ownedBy = [&](const Address& owner) {
    std::vector<BigInt> ids;
    for (const auto& [id, o] : t.owners) {
      if (o == owner) ids.push_back(id);
    }
    return ids;
  };
  if (is(a.name, d)) return ok(a.name.encodeResult({AbiValue::stringValue(t.name)}), kViewGas);
  if (is(a.symbol, d))
    return ok(a.symbol.encodeResult({AbiValue::stringValue(t.symbol)}), kViewGas);
  if (is(a.supportsInterface, d)) {
    auto args = a.supportsInterface.decodeCall(d);
    std::string id = hex(args[0].bytes);
    // The comparison is on text, so it depends on hex giving lower-case digits with a 0x prefix,
    // like the literals.
    bool yes = id == "0x01ffc9a7" || id == "0x80ac58cd" || id == "0x780e9d63" || id == "0x5b5e139f";
    return ok(a.supportsInterface.encodeResult({AbiValue::boolValue(yes)}), kViewGas);
  }
  if (is(a.ownerOf, d)) {
    auto args = a.ownerOf.decodeCall(d);
    return ok(a.ownerOf.encodeResult({addr(ownerOf(args[0].integer))}), kViewGas);
  }
  if (is(a.balanceOf, d)) {
    auto args = a.balanceOf.decodeCall(d);
    return ok(a.balanceOf.encodeResult({uint(ownedBy(args[0].addressHex()).size())}), kViewGas);
  }
  if (is(a.totalSupply, d))
    return ok(a.totalSupply.encodeResult({uint(t.owners.size())}), kViewGas);
  if (is(a.tokenByIndex, d)) {
    auto args = a.tokenByIndex.decodeCall(d);
    // The bound must be checked before the cast below, because the index is a uint256 that may not
    // fit a long. It also keeps the iterator from moving past the end.
    if (args[0].integer >= t.owners.size())
      throw Revert("ERC721Enumerable: global index out of bounds");
    auto it = t.owners.begin();
    std::advance(it, static_cast<long>(args[0].integer));
    return ok(a.tokenByIndex.encodeResult({uint(it->first)}), kViewGas);
  }
  if (is(a.tokenOfOwnerByIndex, d)) {
    auto args = a.tokenOfOwnerByIndex.decodeCall(d);
    auto ids = ownedBy(args[0].addressHex());
    // The index counts positions in the ascending id list of this owner. If ids 1 and 3 belong to
    // an address and 2 does not, index 0 gives 1, index 1 gives 3 and index 2 reverts.
    if (args[1].integer >= ids.size()) throw Revert("ERC721Enumerable: owner index out of bounds");
    return ok(
        a.tokenOfOwnerByIndex.encodeResult({uint(ids[static_cast<std::size_t>(args[1].integer)])}),
        kViewGas);
  }
  if (is(a.tokenURI, d)) {
    auto args = a.tokenURI.decodeCall(d);
    ownerOf(args[0].integer);
    // A URI set on the collection is returned for each of its tokens; without one, the metadata is
    // generated from the id.
    return ok(a.tokenURI.encodeResult({AbiValue::stringValue(
                  t.tokenUri.empty() ? collectibleTokenUri(args[0].integer) : t.tokenUri)}),
              kViewGas);
  }
  if (is(a.getApproved, d)) {
    auto args = a.getApproved.decodeCall(d);
    ownerOf(args[0].integer);
    auto it = t.approvals.find(args[0].integer);
    // An existing token without an approval answers the zero address, while an unknown id has
    // already reverted above.
    return ok(
        a.getApproved.encodeResult({addr(it == t.approvals.end() ? kZeroAddress : it->second)}),
        kViewGas);
  }
  if (is(a.isApprovedForAll, d)) {
    auto args = a.isApprovedForAll.decodeCall(d);
    bool yes = t.operators[args[0].addressHex()].count(args[1].addressHex()) > 0;
    return ok(a.isApprovedForAll.encodeResult({AbiValue::boolValue(yes)}), kViewGas);
  }
  if (is(a.setApprovalForAll, d)) {
    auto args = a.setApprovalForAll.decodeCall(d);
    if (args[1].boolean) {
      t.operators[ctx.from].insert(args[0].addressHex());
    } else {
      t.operators[ctx.from].erase(args[0].addressHex());
    }
    return ok({}, kTokenApproveGas);
  }
  if (is(a.approve, d)) {
    auto args = a.approve.decodeCall(d);
    Address owner = ownerOf(args[1].integer);
    // The owner or an operator of the owner may approve. An address approved just for this one
    // token may not pass that approval on.
    if (owner != ctx.from && !t.operators[owner].count(ctx.from)) {
      throw Revert("ERC721: approve caller is not token owner or approved for all");
    }
    // Stores one approved address per token, so a new approval replaces the last one. Approving
    // the zero address leaves nobody approved, as getApproved then reports.
    t.approvals[args[1].integer] = args[0].addressHex();
    return ok({}, kTokenApproveGas);
  }
  std::vector<AbiValue> args;
  if (is(a.safeTransferFrom721, d)) {
    args = a.safeTransferFrom721.decodeCall(d);
  } else if (is(a.safeTransferFrom721Data, d)) {
    args = a.safeTransferFrom721Data.decodeCall(d);
  } else if (is(a.transferFrom, d)) {
    args = a.transferFrom.decodeCall(d);
  } else {
    throw Revert("unknown ERC721 function");
  }
  Address from = args[0].addressHex();
  Address to = args[1].addressHex();
  BigInt id = args[2].integer;
  Address owner = ownerOf(id);
  // The sender named in the call must be the real owner, even if the caller is entitled to move
  // the token. This catches requests based on an outdated owner.
  if (owner != from) throw Revert("ERC721: transfer from incorrect owner");
  auto approved = t.approvals.find(id);
  // Three ways to be allowed: being the owner, being an operator for all of the owner's tokens, or
  // holding the approval for this id.
  bool allowed = ctx.from == owner || t.operators[owner].count(ctx.from) ||
                 (approved != t.approvals.end() && approved->second == ctx.from);
  if (!allowed) throw Revert("ERC721: caller is not token owner or approved");
  if (to == kZeroAddress) throw Revert("ERC721: transfer to the zero address");
  t.owners[id] = to;
  // A single-token approval was granted by the previous owner and must not outlive the transfer,
  // or the approved address could take the token from its new owner. Operator rights belong to an
  // owner, not to a token, and stay as they are.
  t.approvals.erase(id);
  // The id is a fourth topic and the data is empty. ERC-20 uses the same event signature with
  // three topics and the amount in the data, so readers can tell the two apart by the number of
  // topics.
  emit(ctx.logs, ctx.to,
       {topicOf(kTransferEvent), addressTopic(from), addressTopic(to), uintTopic(id)}, {});
  return ok({}, kNftTransferGas);
}

// Answers ERC-1155 calls. Balances are stored by id first and owner second, the reverse of the
// argument order in balanceOf, and single and batch transfers run through the same helper.
CallResult Devnet::callErc1155(WorldState& w, const CallContext& ctx, Erc1155& t) {
  (void)w;
  const auto& a = abi();
  if (ctx.value != 0) throw Revert("collection is not payable");
  const Bytes& d = ctx.data;
  if (is(a.name, d)) return ok(a.name.encodeResult({AbiValue::stringValue(t.name)}), kViewGas);
  if (is(a.symbol, d))
    return ok(a.symbol.encodeResult({AbiValue::stringValue(t.symbol)}), kViewGas);
  if (is(a.supportsInterface, d)) {
    auto args = a.supportsInterface.decodeCall(d);
    std::string id = hex(args[0].bytes);
    bool yes = id == "0x01ffc9a7" || id == "0xd9b67a26" || id == "0x0e89341c";
    return ok(a.supportsInterface.encodeResult({AbiValue::boolValue(yes)}), kViewGas);
  }
  if (is(a.balanceOf1155, d)) {
    auto args = a.balanceOf1155.decodeCall(d);
    return ok(
        a.balanceOf1155.encodeResult({uint(t.balances[args[1].integer][args[0].addressHex()])}),
        kViewGas);
  }
  if (is(a.balanceOfBatch, d)) {
    auto args = a.balanceOfBatch.decodeCall(d);
    // Accounts and ids are paired by position, so the lengths must match. Accounts A, B with ids
    // 1, 2 ask for A's balance of 1 and B's balance of 2. Two empty lists give an empty result.
    if (args[0].items.size() != args[1].items.size()) {
      throw Revert("ERC1155: accounts and ids length mismatch");
    }
    std::vector<AbiValue> out;
    for (std::size_t i = 0; i < args[0].items.size(); ++i) {
      out.push_back(uint(t.balances[args[1].items[i].integer][args[0].items[i].addressHex()]));
    }
    return ok(a.balanceOfBatch.encodeResult({AbiValue::list(out)}), kViewGas);
  }
  if (is(a.uri, d)) {
    // The default is a template containing the literal text {id}, which ERC-1155 clients replace
    // themselves. The requested id is therefore not decoded, and the answer is the same for each
    // id.
    return ok(a.uri.encodeResult({AbiValue::stringValue(
                  t.uri.empty() ? config_.explorerBase + "/metadata/erc1155/{id}.json" : t.uri)}),
              kViewGas);
  }
  if (is(a.isApprovedForAll, d)) {
    auto args = a.isApprovedForAll.decodeCall(d);
    bool yes = t.operators[args[0].addressHex()].count(args[1].addressHex()) > 0;
    return ok(a.isApprovedForAll.encodeResult({AbiValue::boolValue(yes)}), kViewGas);
  }
  if (is(a.setApprovalForAll, d)) {
    auto args = a.setApprovalForAll.decodeCall(d);
    if (args[1].boolean) {
      t.operators[ctx.from].insert(args[0].addressHex());
    } else {
      t.operators[ctx.from].erase(args[0].addressHex());
    }
    return ok({}, kTokenApproveGas);
  }
  // Moves one id after checking recipient, rights and balance. Since the amount is subtracted
  // before it is added, a transfer to oneself leaves the balance as it was.
  auto transferOne = [&](const Address& from, const Address& to, const BigInt& id,
                         const BigInt& amount) {
    if (to == kZeroAddress) throw Revert("ERC1155: transfer to the zero address");
    if (from != ctx.from && !t.operators[from].count(ctx.from)) {
      throw Revert("ERC1155: caller is not token owner or approved");
    }
    BigInt& have = t.balances[id][from];
    if (have < amount) throw Revert("ERC1155: insufficient balance for transfer");
    have -= amount;
    t.balances[id][to] += amount;
    emit(ctx.logs, ctx.to,
         {topicOf(kTransferSingleEvent), addressTopic(ctx.from), addressTopic(from),
          addressTopic(to)},
         protocol::abiEncode({protocol::parseAbiType("uint256"), protocol::parseAbiType("uint256")},
                             {uint(id), uint(amount)}));
  };
  if (is(a.safeTransferFrom1155, d)) {
    auto args = a.safeTransferFrom1155.decodeCall(d);
    transferOne(args[0].addressHex(), args[1].addressHex(), args[2].integer, args[3].integer);
    return ok({}, kNftTransferGas);
  }
  if (is(a.safeBatchTransferFrom, d)) {
    auto args = a.safeBatchTransferFrom.decodeCall(d);
    // Checked before the loop, which indexes both lists with the same counter.
    if (args[2].items.size() != args[3].items.size()) {
      throw Revert("ERC1155: ids and amounts length mismatch");
    }
    // Entries are applied one after another, so a repeated id sees the effect of the earlier
    // entry. With a balance of 10, two entries of 6 fail: the first leaves 4 and the second needs
    // 6. The whole batch then reverts, including the entries already moved.
    for (std::size_t i = 0; i < args[2].items.size(); ++i) {
      transferOne(args[0].addressHex(), args[1].addressHex(), args[2].items[i].integer,
                  args[3].items[i].integer);
    }
    // Charges one transfer per entry but at least one in total, so an empty batch succeeds and
    // costs the same as a single transfer.
    return ok({}, kNftTransferGas * std::max<std::size_t>(1, args[2].items.size()));
  }
  throw Revert("unknown ERC1155 function");
}

// ---- test assets ---------------------------------------------------------------

void Devnet::seedAssets(WorldState& w) {
  Erc20 tdt;
  tdt.name = "Taloxen Devnet Token";
  tdt.symbol = "TDT";
  tdt.decimals = 18;
  // In base units: with 18 decimals this is one billion tokens. The faucet holds the full supply,
  // so the balances add up to it from the start.
  tdt.totalSupply = BigInt("1000000000000000000000000000");
  tdt.balances[kFaucetAddress] = tdt.totalSupply;
  w.erc20[kDevnetTokenAddress] = tdt;

  Erc20 usd;
  usd.name = "Devnet Dollar";
  usd.symbol = "dUSD";
  usd.decimals = 6;
  // Makes this token answer name() with padded hex text, so clients also meet a token whose name
  // is not plain.
  usd.nameAsHex = true;
  usd.totalSupply = BigInt("1000000000000000");
  usd.balances[kFaucetAddress] = usd.totalSupply;
  w.erc20[kDevnetDollarAddress] = usd;

  Erc721 nft;
  nft.name = "Taloxen Devnet Collectible";
  nft.symbol = "TDC";
  w.erc721[kDevnetCollectibleAddress] = nft;

  Erc1155 items;
  items.name = "Taloxen Devnet Items";
  items.symbol = "TDI";
  // Ids 1 to 3 start with a million units each at the faucet. Grants hand out ids 1 and 2, so id 3
  // stays there until the faucet transfers it.
  for (int id = 1; id <= 3; ++id) {
    items.ids.insert(id);
    items.balances[id][kFaucetAddress] = BigInt(1000000);
  }
  w.erc1155[kDevnetItemsAddress] = items;

  // The collection starts empty, so the first address here receives collectible 1, the next one 2,
  // and so on in the order of the configuration. The null log list means these grants leave no
  // events.
  for (const auto& [address, amount] : config_.prefunded) {
    (void)amount;
    grantAssets(w, address, nullptr);
  }
}

// Gives an address a starter set: two ERC-20 amounts, one newly minted collectible and a few
// items. It changes token state directly instead of going through execute, so it must emit the
// matching events itself for the transfers to show up in the logs.
void Devnet::grantAssets(WorldState& w, const Address& to, std::vector<LogEntry>* logs) {
  auto moveErc20 = [&](const Address& token, const BigInt& amount) {
    auto& t = w.erc20.at(token);
    // A faucet that has run low skips this token quietly and the rest of the grant goes on;
    // nothing is thrown.
    if (t.balances[kFaucetAddress] < amount) return;
    t.balances[kFaucetAddress] -= amount;
    t.balances[to] += amount;
    emit(logs, token, {topicOf(kTransferEvent), addressTopic(kFaucetAddress), addressTopic(to)},
         protocol::abiEncode({protocol::parseAbiType("uint256")}, {uint(amount)}));
  };
  // In whole units the grants are 100 TDT (18 decimals) and 250 dUSD (6 decimals).
  moveErc20(kDevnetTokenAddress, BigInt("100000000000000000000"));
  moveErc20(kDevnetDollarAddress, BigInt(250000000));
  auto& nft = w.erc721.at(kDevnetCollectibleAddress);
  // Takes the highest id plus one, which works because the owner map is sorted by id. An empty
  // collection gives 1, and after ids 1 and 2 comes 3. Transfers keep the entry of an id, so ids
  // are not handed out twice.
  BigInt id = nft.owners.empty() ? BigInt(1) : nft.owners.rbegin()->first + 1;
  nft.owners[id] = to;
  // A Transfer from the zero address is how ERC-721 marks a newly minted token.
  emit(logs, kDevnetCollectibleAddress,
       {topicOf(kTransferEvent), addressTopic(kZeroAddress), addressTopic(to), uintTopic(id)}, {});
  auto& items = w.erc1155.at(kDevnetItemsAddress);
  // The pairs are item id and amount: five of item 1 and one of item 2. The first pair spells out
  // its type so that the list's element type can be deduced.
  for (auto [itemId, amount] : {std::pair<int, int>{1, 5}, {2, 1}}) {
    BigInt& have = items.balances[itemId][kFaucetAddress];
    // Each item is checked on its own, so running out of one does not hold back the other.
    if (have < amount) continue;
    have -= amount;
    items.balances[itemId][to] += amount;
    // The faucet appears twice because it is both the operator and the sender of this transfer.
    emit(logs, kDevnetItemsAddress,
         {topicOf(kTransferSingleEvent), addressTopic(kFaucetAddress), addressTopic(kFaucetAddress),
          addressTopic(to)},
         protocol::abiEncode({protocol::parseAbiType("uint256"), protocol::parseAbiType("uint256")},
                             {uint(itemId), uint(amount)}));
  }
}

// Builds a self-contained token URI without a web server: the picture is base64 inside the JSON,
// and the JSON is base64 again inside the returned URI. The encoding also spares the SVG's quotes
// and # signs from needing URL escapes.
std::string collectibleTokenUri(const BigInt& id) {
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='256' height='256'><rect width='256' "
      "height='256' fill='#0f3d3e'/><text x='128' y='140' font-size='48' text-anchor='middle' "
      "fill='#e2f0cb'>TDC #" +
      id.str() + "</text></svg>";
  OrderedJson meta;
  meta["name"] = "Taloxen Devnet Collectible #" + id.str();
  meta["description"] = "A test collectible of the local Taloxen devnet.";
  meta["image"] = "data:image/svg+xml;base64," + base64(svg);
  // The serial is stored as text, because a uint256 can be larger than the numbers many JSON
  // readers keep exactly.
  meta["attributes"] = Json::array({{{"trait_type", "Serial"}, {"value", id.str()}}});
  return "data:application/json;base64," + base64(meta.dump());
}

namespace {
// Names items 1 to 3 and gives other ids a generic name: 2 yields "Devnet Key" and 7 yields
// "Devnet Item".
std::string itemName(const BigInt& id) {
  // The unused first slot lets the id serve directly as the index. A new name also needs the upper
  // bound in the next statement raised.
  static const char* names[] = {"", "Devnet Gem", "Devnet Key", "Devnet Map"};
  // The range is tested on the big integer before the cast, so a huge id cannot wrap round to a
  // valid index.
  return id >= 1 && id <= 3 ? names[static_cast<int>(id)] : "Devnet Item";
}
}  // namespace

// Draws the item's name on a circle. The name comes from a fixed list without characters special
// to XML, so it is inserted unescaped; names with & or < would need escaping.
std::string itemPictureSvg(const BigInt& id) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='256' height='256'><circle cx='128' "
         "cy='128' r='100' fill='#3e5c76'/><text x='128' y='140' font-size='28' "
         "text-anchor='middle' fill='#ffffff'>" +
         itemName(id) + "</text></svg>";
}

// Builds the metadata for any id, including ids that were not seeded, which get the generic name.
// For id 2 the image link ends in /images/item/2.svg, with the id in decimal.
std::string itemMetadataJson(const BigInt& id, const std::string& explorerBase) {
  OrderedJson meta;
  meta["name"] = itemName(id);
  meta["description"] = "A test item of the local Taloxen devnet (ERC-1155 id " + id.str() + ").";
  // A web link, unlike the ERC-721 collection's inline pictures, so wallets
  // meet both kinds of picture on the devnet.
  meta["image"] = explorerBase + "/images/item/" + id.str() + ".svg";
  meta["attributes"] = Json::array({{{"trait_type", "Id"}, {"value", id.str()}}});
  return meta.dump();
}

}  // namespace taloxen::devnet
