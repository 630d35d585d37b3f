#pragma once
// The devnet's one bridge to the wallet core's post-quantum primitives:
// decoding a raw 0x54 envelope into its fields, the signing hash, signature
// verification and the account address binding. Every check calls the core's
// own implementation so the devnet can never drift from what the wallet signs.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/bytes.h"
#include "core/crypto/keccak.h"
#include "core/protocol/encoding.h"

namespace taloxen::devnet {

struct DecodedPQTx {
  std::uint64_t chainId = 0;  // values above 2^64 - 1 are refused while decoding
  std::uint64_t nonce = 0;
  protocol::BigInt gasTipCap, gasFeeCap;
  std::uint64_t gas = 0;
  common::Bytes account;      // 20 bytes
  common::Bytes factorySalt;  // 32 bytes
  std::optional<common::Bytes> to;
  protocol::BigInt value;
  common::Bytes data;
  std::vector<std::pair<common::Bytes, std::vector<common::Bytes>>> accessList;
  int pqAlgorithm = 0;
  common::Bytes pqPublicKey;
  std::uint32_t policyVersion = 0;
  common::Bytes pqSignature;
};

// Decodes "0x54 || rlp([15 fields])"; throws std::invalid_argument with a
// short description of what is malformed.
DecodedPQTx decodePQTransaction(common::ByteView raw);

// The signing hash of the decoded fields, the one the core's transaction
// module signs. Throws common::UserError with the core's message when the
// fields break a rule, e.g. the binding at policy version 0.
crypto::Hash256 pqSigningHash(const DecodedPQTx& tx);
// The same with the account bound to the key and salt already derived
// (boundAccountAddress; needed at policy version 0, where it is checked).
crypto::Hash256 pqSigningHash(const DecodedPQTx& tx, const std::optional<std::string>& bound);

// ML-DSA-65 under the given context; false on any malformed input.
bool verifyMlDsa65(common::ByteView publicKey, common::ByteView message, const std::string& context,
                   common::ByteView signature);
// THL-1 under the given context (the leaf is the signature's own first word).
bool verifyThl1(common::ByteView publicKey64, common::ByteView message, const std::string& context,
                common::ByteView signature);

// CREATE2 binding of a key and salt: algorithm 1 (1,952-byte ML-DSA-65 key)
// or 2 (72-byte THL-1 account key). Lower-case "0x" address.
std::string boundAccountAddress(int algorithm, common::ByteView publicKey, common::ByteView salt);

// Keccak-256 of the key, "0x" hex.
std::string keyCommitment(common::ByteView publicKey);

}  // namespace taloxen::devnet
