/*
 * Turns a plain `TxFields` record into signed raw bytes ready to submit. `txInput` copies the
 * fields both signature schemes share; `signMldsaTx` or `signThl1Tx` then adds the algorithm
 * number and the secret and hands the result to the core. Nothing here keeps state, so nonces and
 * seeds are the caller's to manage.
 */
#pragma once
// Signing helpers for devnet tests: keys from fixed seeds, transactions signed
// by the core's own TaloxenPQTxV1 module, ABI call data.
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/protocol/abi.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/protocol/thl1.h"

namespace taloxen::devnet::testing {

using common::Bytes;
using protocol::AbiValue;
using protocol::BigInt;

// The seed is one byte repeated 32 times: the same byte gives the same key and account, so
// accounts that must differ need different bytes.
inline protocol::MLDSA65KeyPair mldsaKey(std::uint8_t seedByte) {
  Bytes seed(32, seedByte);
  return protocol::generateMLDSA65KeyPair(protocol::BytesOrHex(common::ByteView(seed)));
}

// The cast to `unsigned char` matters because `tolower` is undefined for negative values.
inline std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct TxFields {
  std::uint64_t chainId = 84137;
  std::uint64_t nonce = 0;
  BigInt tip = BigInt(1000000000);
  BigInt feeCap = BigInt(2000000000);
  // At the default fee cap the gas can cost at most 1500000 * 2000000000 = 3 * 10^15 base units,
  // tiny beside a funding of 100 * 10^18.
  std::uint64_t gas = 1500000;
  std::string account;  // empty: the bound address
  std::string to;
  BigInt value = 0;
  std::string data = "0x";
  std::uint32_t policyVersion = 0;
};

// Empty `account` and `to` are left unset rather than passed on as empty strings. The caller still
// has to set the algorithm and the secret.
inline protocol::TaloxenPQTxInput txInput(const TxFields& f, const std::string& publicKey) {
  protocol::TaloxenPQTxInput in;
  in.chainId = BigInt(f.chainId);
  in.nonce = BigInt(f.nonce);
  in.gasTipCap = f.tip;
  in.gasFeeCap = f.feeCap;
  in.gas = BigInt(f.gas);
  if (!f.account.empty()) in.account = f.account;
  if (!f.to.empty()) in.to = f.to;
  in.value = f.value;
  in.data = f.data;
  in.pqPublicKey = publicKey;
  in.policyVersion = f.policyVersion;
  return in;
}

// An ML-DSA-65 transaction signed by the core.
inline std::string signMldsaTx(const TxFields& f, const protocol::MLDSA65KeyPair& key) {
  auto in = txInput(f, key.publicKey);
  in.pqAlgorithm = 1;
  in.pqPrivateKey = key.privateKey;
  return protocol::signTaloxenPQTxV1(in).rawTransaction;
}

// The THL-1 account key (public key and start nonce) of a seed.
inline std::string thl1AccountKey(const Bytes& seed, std::uint64_t startNonce) {
  auto pair = protocol::generateTHL1KeyPair(common::ByteView(seed));
  std::string key = pair.publicKey;
  // Sixteen hex digits and the terminator: start nonce 255 appends 00000000000000ff.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(startNonce));
  return key + buf;
}

// `accountKey` must come from `thl1AccountKey` with this same seed, since it goes in as the public
// key.
inline std::string signThl1Tx(const TxFields& f, const Bytes& seed, const std::string& accountKey) {
  auto in = txInput(f, accountKey);
  in.pqAlgorithm = 2;
  in.thl1Seed = common::SecureString(common::toPrefixedHex(seed));
  return protocol::signTaloxenPQTxV1(in).rawTransaction;
}

inline std::string callData(const char* function, const std::vector<AbiValue>& args) {
  return common::toPrefixedHex(protocol::parseAbiFunction(function).encodeCall(args));
}

inline AbiValue bytesArg(const std::string& hex) {
  Bytes b;
  common::decodeHex(hex, b);
  return AbiValue::bytesValue(b);
}

inline Bytes unhex(const std::string& hex) {
  Bytes b;
  common::decodeHex(hex, b);
  return b;
}

}  // namespace taloxen::devnet::testing
