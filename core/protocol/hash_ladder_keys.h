#pragma once
// Keys of hash-ladder accounts: a THL-1 public key followed by the key's start
// nonce. The leaf a transaction signs with is its nonce minus that start nonce,
// so the start nonce is part of the key the chain commits to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/bytes.h"
#include "core/protocol/encoding.h"
#include "core/protocol/network_profiles.h"
#include "core/protocol/pq_transaction.h"
#include "core/protocol/thl1.h"

namespace taloxen::protocol {

// "0x" + 64 lower-case hex digits from the platform's random source.
common::SecureString randomHashLadderSeed();

// THL-1 public key of the seed followed by startNonce as a big-endian uint64.
// startNonce follows the quantity rules under the name "startNonce" and must
// fit in 64 bits.
std::string thl1AccountKey(std::string_view seed, const QuantityInput& startNonce = BigInt(0));
// The start nonce stored in a 72-byte account key (hex field "pqPublicKey").
std::uint64_t thl1KeyStartNonce(std::string_view accountKey);

struct HashLadderAccount {
  common::SecureString seed;
  std::string accountKey;  // start nonce 0
  std::string address;     // checksum form
  std::string salt;
};
// A new account (fresh random seed unless given) and its counterfactual address.
HashLadderAccount createHashLadderAccount(std::optional<std::string_view> seed = std::nullopt,
                                          std::optional<std::string_view> salt = std::nullopt);

}  // namespace taloxen::protocol
