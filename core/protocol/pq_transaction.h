#pragma once
// TaloxenPQTxV1: the network's EIP-2718 typed transaction (type 0x54) sent by a
// smart account and authorised by a post-quantum signature (ML-DSA-65 or
// THL-1). Normalisation, the signing payload and hash, the raw encoding,
// signing, the key commitment and the CREATE2 account address binding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/json.h"
#include "core/protocol/encoding.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/thl1.h"

namespace taloxen::protocol {

inline constexpr std::uint8_t TALOXEN_PQ_TX_TYPE = 84;
inline constexpr const char* TALOXEN_PQ_TX_TYPE_HEX = "0x54";
inline constexpr std::uint32_t TALOXEN_PQ_ALGORITHM_MLDSA65 = 1;
// 32 zero bytes: the default factory salt.
inline constexpr const char* TALOXEN_ZERO_HASH =
    "0x0000000000000000000000000000000000000000000000000000000000000000";
// The 64-byte THL-1 public key followed by the 8-byte big-endian start nonce.
inline constexpr std::size_t THL1_ACCOUNT_KEY_BYTES = 72;
// Leaves of one THL-1 key: 0 .. THL1_CAPACITY - 1.
inline constexpr std::uint32_t THL1_LAST_LEAF = THL1_CAPACITY - 1;

struct AccessListEntryInput {
  std::optional<std::string> address;
  std::vector<std::optional<std::string>> storageKeys;
};

// A transaction as callers (and the interface) supply it. Quantities may be
// integers, safe-integer numbers, "0x" quantities or decimal text; absent
// ones are 0. pqAlgorithm and policyVersion are JSON values (null = absent)
// so that whatever was given can be named in the error.
struct TaloxenPQTxInput {
  QuantityInput chainId;
  QuantityInput nonce;
  QuantityInput gasTipCap;
  QuantityInput gasFeeCap;
  QuantityInput gas;
  std::optional<std::string> account;
  std::optional<std::string> factorySalt;  // default TALOXEN_ZERO_HASH
  std::optional<std::string> to;           // absent or empty: no recipient
  QuantityInput value;
  std::optional<std::string> data;  // default "0x"
  std::vector<AccessListEntryInput> accessList;
  common::Json pqAlgorithm;  // default 1
  std::optional<std::string> pqPublicKey;
  common::Json policyVersion;  // default 0
  std::optional<std::string> pqSignature;
  // Secrets for signing; never copied into results.
  std::optional<common::SecureString> pqPrivateKey;  // algorithm 1, "0x" + 4032 bytes
  std::optional<common::SecureString> thl1Seed;      // algorithm 2, "0x" + 32 bytes
};

struct AccessListEntry {
  std::string address;                   // checksum form
  std::vector<std::string> storageKeys;  // "0x" + 32 bytes, lower case
};

// Every field checked and in canonical form.
struct NormalizedTaloxenPQTx {
  BigInt chainId;
  BigInt nonce;
  BigInt gasTipCap;
  BigInt gasFeeCap;
  BigInt gas;
  std::string account;            // checksum form
  std::string factorySalt;        // "0x" + 32 bytes
  std::optional<std::string> to;  // checksum form
  BigInt value;
  std::string data;
  std::vector<AccessListEntry> accessList;
  std::uint32_t pqAlgorithm = TALOXEN_PQ_ALGORITHM_MLDSA65;
  std::string pqPublicKey;
  std::uint32_t policyVersion = 0;
  std::optional<std::string> pqSignature;
};

struct SignedTaloxenPQTx {
  std::string signingHash;     // "0x" + 32 bytes
  std::string signature;       // "0x" hex
  std::string rawTransaction;  // "0x54..." lower-case hex
  // The input without its secrets; account, factorySalt, to, value (decimal
  // text), data, accessList, pqAlgorithm and policyVersion normalised, and
  // pqSignature added.
  TaloxenPQTxInput transaction;
};

// Checks and normalises in the fixed order whose first failure is reported.
NormalizedTaloxenPQTx normalizeTaloxenPQTxV1(const TaloxenPQTxInput& input);
// RLP of [context "TALOXEN_PQ_TX_V1", fields 1..14].
common::Bytes encodeTaloxenPQTxV1SigningPayload(const NormalizedTaloxenPQTx& tx);
// Keccak-256 of 0x54 || signing payload, as "0x" hex.
std::string hashTaloxenPQTxV1(const TaloxenPQTxInput& input);
// 0x54 || RLP of fields 1..15, as "0x" hex; pqSignature is required.
std::string serializeTaloxenPQTxV1(const TaloxenPQTxInput& input);
// Normalises, hashes, signs with the algorithm's secret and serialises.
SignedTaloxenPQTx signTaloxenPQTxV1(const TaloxenPQTxInput& input);

// Keccak-256 of a 1952-byte ML-DSA-65 public key (hex field "publicKey").
std::string controlCommitment(std::string_view publicKey);
// CREATE2 address of the ML-DSA-65 account bound to the key and salt.
std::string deriveTaloxenPQAccountAddress(std::string_view publicKey,
                                          std::string_view factorySalt = TALOXEN_ZERO_HASH);
// CREATE2 address of the hash-ladder account bound to the 72-byte account key.
std::string deriveTaloxenHashLadderAccountAddress(std::string_view accountKey,
                                                  std::string_view factorySalt = TALOXEN_ZERO_HASH);

// Interface records. Unknown fields are ignored; a field of the wrong JSON
// type reads as malformed and fails that field's rule.
TaloxenPQTxInput taloxenPQTxInputFromJson(const common::Json& value);
common::OrderedJson taloxenPQTxInputToJson(const TaloxenPQTxInput& input);
common::OrderedJson signedTaloxenPQTxToJson(const SignedTaloxenPQTx& signed_);

}  // namespace taloxen::protocol
