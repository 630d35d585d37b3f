/*
 * Builds hash-ladder accounts: a seed is turned into a THL-1 public key, the start nonce is
 * appended as 16 hex digits, and the address is derived from that key and a salt.
 * thl1KeyStartNonce reads the appended nonce back, so writer and reader must agree on the byte
 * order.
 */
#include "core/protocol/hash_ladder_keys.h"

#include "core/crypto/random.h"
#include "core/protocol/pq_transaction.h"

namespace taloxen::protocol {

common::SecureString randomHashLadderSeed() {
  common::SecureBytes seed = crypto::secureRandomSecretBytes(THL1_SEED_BYTES);
  std::string hex = common::toPrefixedHex(seed);
  common::SecureString out(hex.begin(), hex.end());
  // The plain string's destructor would leave the seed's digits in freed memory, so they are wiped
  // once copied.
  OPENSSL_cleanse(hex.data(), hex.size());
  return out;
}

std::string thl1AccountKey(std::string_view seed, const QuantityInput& startNonce) {
  BigInt start = requireUint64(parseQuantityArgument(startNonce, "startNonce"), "startNonce");
  std::uint64_t value = static_cast<std::uint64_t>(start);
  THL1KeyPair pair = generateTHL1KeyPair(THL1Input(seed));
  std::string key = pair.publicKey;
  // Most significant byte first: a start nonce of 258 appends 0000000000000102.
  for (int shift = 56; shift >= 0; shift -= 8) {
    static constexpr char kDigits[] = "0123456789abcdef";
    auto byte = static_cast<std::uint8_t>(value >> shift);
    key.push_back(kDigits[byte >> 4]);
    key.push_back(kDigits[byte & 0x0f]);
  }
  return key;
}

std::uint64_t thl1KeyStartNonce(std::string_view accountKey) {
  // The exact length check keeps the index below within the decoded bytes.
  std::string key = requireHexField(std::string(accountKey), "pqPublicKey", THL1_ACCOUNT_KEY_BYTES);
  common::Bytes bytes = hexToBytes(key);
  std::uint64_t start = 0;
  for (std::size_t i = THL1_PUBLIC_KEY_BYTES; i < THL1_ACCOUNT_KEY_BYTES; ++i) {
    start = (start << 8) | bytes[i];
  }
  return start;
}

HashLadderAccount createHashLadderAccount(std::optional<std::string_view> seed,
                                          std::optional<std::string_view> salt) {
  HashLadderAccount account;
  account.seed = seed ? common::SecureString(seed->begin(), seed->end()) : randomHashLadderSeed();
  account.salt = salt ? std::string(*salt) : std::string(TALOXEN_ZERO_HASH);
  account.accountKey = thl1AccountKey(std::string_view(account.seed.data(), account.seed.size()));
  account.address = deriveTaloxenHashLadderAccountAddress(account.accountKey, account.salt);
  return account;
}

}  // namespace taloxen::protocol
