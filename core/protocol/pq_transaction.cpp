/*
 * Normalises, hashes, signs and serialises transactions that carry a post-quantum signature, and
 * derives the CREATE2 addresses of the accounts that send them. Loose input, often read from JSON,
 * passes through normalizeTaloxenPQTxV1 first; the encoders accept the normalised form only.
 * fieldItems supplies the same fourteen fields to the signing payload and to the wire form, so the
 * two cannot drift apart. Signing normalises, hashes, signs, and then serialises a fresh record
 * holding the signature. The one state kept between calls is the pair of cached hash states in
 * creationCodeSponge.
 */
#include "core/protocol/pq_transaction.h"

#include <cmath>
#include <stdexcept>

#include "core/common/errors.h"
#include "core/crypto/keccak.h"
#include "core/protocol/abi.h"
#include "core/protocol/addresses.h"
#include "core/protocol/creation_code.h"
#include "core/protocol/network_profiles.h"
#include "core/protocol/pq_account_binding.h"
#include "core/protocol/rlp.h"

namespace taloxen::protocol {

using common::Bytes;
using common::Json;
using common::UserError;

namespace {

// Length of the public key at the front of the 72-byte hash-ladder account key. The bytes after it
// hold the key's start nonce, which signTaloxenPQTxV1 decodes.
constexpr std::size_t kHashLadderPublicKeyBytes = 64;

// Spells a rejected value for an error message: strings appear without quotes, and numbers pass
// through double, so 3.0 and 3 are not told apart.
std::string describeJsValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return jsNumberToString(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump();
}

// A JSON number holding an integer in [0, maximum]; nothing otherwise.
std::optional<std::uint64_t> integralJsonNumber(const Json& value, std::uint64_t maximum) {
  if (!value.is_number()) return std::nullopt;
  // Unsigned values must be tested first, because is_number_integer is true for them as well, and
  // one above 2^63 - 1 would not survive the int64 branch.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    return v <= maximum ? std::optional(v) : std::nullopt;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > maximum) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  // Floating-point spellings count when they are whole: 2.0 becomes 2, while 1.5 is refused. The
  // range test precedes the cast because converting an out-of-range double to an integer is
  // undefined.
  double v = value.get<double>();
  if (!std::isfinite(v) || std::trunc(v) != v || v < 0 || v > static_cast<double>(maximum)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(v);
}

// A missing algorithm means ML-DSA-65. Zero lies inside the range that integralJsonNumber admits,
// so it needs its own test; the string "1" is refused, since only JSON numbers qualify.
std::uint32_t normalizePqAlgorithm(const Json& value) {
  if (value.is_null()) return TALOXEN_PQ_ALGORITHM_MLDSA65;
  auto algorithm = integralJsonNumber(value, 2);
  if (!algorithm || *algorithm == 0) {
    throw UserError("unsupported pqAlgorithm " + describeJsValue(value) +
                    "; TaloxenPQTxV1 accepts 1 (ML-DSA-65) and 2 (THL-1, from the "
                    "taloxenHashLadder fork)");
  }
  return static_cast<std::uint32_t>(*algorithm);
}

// A missing version means 0, the state in which normalizeTaloxenPQTxV1 ties the account to its
// key. 4294967295 is accepted and 4294967296 is not.
std::uint32_t normalizePolicyVersion(const Json& value) {
  if (value.is_null()) return 0;
  auto version = integralJsonNumber(value, 4294967295ULL);
  if (!version) throw UserError("policyVersion must be a uint32");
  return static_cast<std::uint32_t>(*version);
}

// An empty string counts as absent. This applies to account and to; the other text fields go to
// their hex checks even when empty.
bool isGiven(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// The init code starts with a constant creation code of several kilobytes, so
// the sponge state after absorbing it is kept and copied: every address
// derivation (each signature check at policy version 0 does one) then hashes
// only the constructor arguments.
crypto::Keccak256 creationCodeSponge(common::ByteView creationCode) {
  // Both states are built once, on the first call, and stay const. Returning by value gives each
  // caller its own state to update and finish, so the cached ones keep standing right after the
  // creation code.
  static const crypto::Keccak256 account =
      crypto::Keccak256().update(TALOXEN_ACCOUNT_CREATION_CODE);
  static const crypto::Keccak256 hashLadderAccount =
      crypto::Keccak256().update(TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE);
  // Compares the address and size of the view, not its content. A copy of the same creation code
  // still gives the right hash, but takes the slow path at the end.
  if (creationCode.data() == TALOXEN_ACCOUNT_CREATION_CODE.data() &&
      creationCode.size() == TALOXEN_ACCOUNT_CREATION_CODE.size()) {
    return account;
  }
  if (creationCode.data() == TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE.data() &&
      creationCode.size() == TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE.size()) {
    return hashLadderAccount;
  }
  crypto::Keccak256 sponge;
  sponge.update(creationCode);
  return sponge;
}

// Computes keccak256(0xff, factory, salt, keccak256(init code)) and keeps the last 20 bytes, as
// CREATE2 does. The init code is the creation code followed by the ABI-encoded constructor
// arguments, so the key influences the address through them.
std::string create2AddressOfBytes(common::ByteView key, common::ByteView salt,
                                  common::ByteView creationCode, std::string_view factory) {
  // The order, types and registry addresses here must match what the account constructor receives
  // at deployment. Changing any of them moves every derived address.
  Bytes constructorArgs =
      abiEncode({parseAbiType("bytes"), parseAbiType("address"), parseAbiType("address")},
                {AbiValue::bytesValue(Bytes(key.begin(), key.end())),
                 AbiValue::address(TALOXEN_SECURITY_MODE_REGISTRY),
                 AbiValue::address(TALOXEN_ACCOUNT_READINESS_REGISTRY)});
  crypto::Keccak256 initCode = creationCodeSponge(creationCode);
  initCode.update(constructorArgs);
  crypto::Hash256 initCodeHash = initCode.finish();

  Bytes factoryBytes = hexToBytes(factory);
  crypto::Keccak256 create2;
  const std::uint8_t marker = 0xff;
  create2.update(common::ByteView(&marker, 1))
      .update(factoryBytes)
      .update(salt)
      .update(initCodeHash);
  crypto::Hash256 digest = create2.finish();
  // The digest has 32 bytes; skipping 12 leaves the 20 of an address.
  return toChecksumAddress(bytesToHex(common::ByteView(digest).subspan(12)));
}

// Text entry to the derivation: both values are checked for length before decoding. Errors name
// the key "pqPublicKey" for either algorithm, including the hash-ladder account key.
std::string create2Address(std::string_view key, std::size_t keyBytes, std::string_view factorySalt,
                           common::ByteView creationCode, std::string_view factory) {
  Bytes keyBytesValue = hexToBytes(requireHexField(std::string(key), "pqPublicKey", keyBytes));
  Bytes salt = hexToBytes(requireHexField(std::string(factorySalt), "factorySalt", 32));
  return create2AddressOfBytes(keyBytesValue, salt, creationCode, factory);
}

// Guards the raw-byte derivations, which bypass requireHexField. Without it a key of the wrong
// length would still hash to a well-formed address that belongs to no such account.
void requireSizes(common::ByteView key, std::size_t keyBytes, common::ByteView salt) {
  if (key.size() != keyBytes) {
    throw std::invalid_argument("pqPublicKey must be " + std::to_string(keyBytes) + " bytes");
  }
  if (salt.size() != 32) throw std::invalid_argument("factorySalt must be 32 bytes");
}

// The type byte goes in front of the RLP payload, so the hash covers the transaction type too.
// Hashing and signing both come through here and therefore agree on the digest.
Bytes signingHashBytes(const NormalizedTaloxenPQTx& tx) {
  Bytes payload = encodeTaloxenPQTxV1SigningPayload(tx);
  crypto::Keccak256 hasher;
  const std::uint8_t type = TALOXEN_PQ_TX_TYPE;
  hasher.update(common::ByteView(&type, 1)).update(payload);
  crypto::Hash256 hash = hasher.finish();
  return Bytes(hash.begin(), hash.end());
}

// Fields 1..14 in wire order.
std::vector<RlpItem> fieldItems(const NormalizedTaloxenPQTx& tx) {
  // Each entry becomes [address, [key, ...]]. Order and duplicates are kept as given, since they
  // are part of what is signed.
  std::vector<RlpItem> accessList;
  for (const AccessListEntry& entry : tx.accessList) {
    std::vector<RlpItem> keys;
    for (const std::string& key : entry.storageKeys)
      keys.push_back(RlpItem::string(hexToBytes(key)));
    accessList.push_back(RlpItem::list(
        {RlpItem::string(hexToBytes(entry.address)), RlpItem::list(std::move(keys))}));
  }
  // RLP integers drop leading zero bytes, while strings keep them. Addresses, salt, keys and data
  // therefore go in as strings, and an absent recipient becomes the empty string so that later
  // fields keep their positions.
  return {
      RlpItem::integer(tx.chainId),
      RlpItem::integer(tx.nonce),
      RlpItem::integer(tx.gasTipCap),
      RlpItem::integer(tx.gasFeeCap),
      RlpItem::integer(tx.gas),
      RlpItem::string(hexToBytes(tx.account)),
      RlpItem::string(hexToBytes(tx.factorySalt)),
      RlpItem::string(tx.to ? hexToBytes(*tx.to) : Bytes{}),
      RlpItem::integer(tx.value),
      RlpItem::string(hexToBytes(tx.data)),
      RlpItem::list(std::move(accessList)),
      RlpItem::integer(tx.pqAlgorithm),
      RlpItem::string(hexToBytes(tx.pqPublicKey)),
      RlpItem::integer(tx.policyVersion),
  };
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // Non-text values keep their JSON spelling so the field's rule rejects them.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A non-text secret becomes "invalid" instead of nothing, so the signer does not report it as
// missing. The text is read by reference to avoid leaving another plain std::string copy behind.
std::optional<common::SecureString> optionalSecret(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return common::SecureString("invalid");
  const std::string& text = it->get_ref<const std::string&>();
  return common::SecureString(text.begin(), text.end());
}

QuantityInput quantityField(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? QuantityInput{} : quantityInputFromJson(*it);
}

// An absent key reads as null, which the algorithm and version normalisers turn into their
// defaults.
Json jsonField(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

std::string uintText(const BigInt& value) {
  return value.str();
}

}  // namespace

// Checks and canonicalises every field. Algorithm, key and salt have to be settled before the
// account, because at policy version 0 the account is computed from them. The signature stays
// optional, as hashing and signing run before one exists.
NormalizedTaloxenPQTx normalizeTaloxenPQTxV1(const TaloxenPQTxInput& input) {
  NormalizedTaloxenPQTx tx;
  tx.chainId = parseQuantityArgument(input.chainId, "chainId");
  // Nonce and gas are held to 64 bits here; the other quantities get only the checks of
  // parseQuantityArgument.
  tx.nonce = requireUint64(parseQuantityArgument(input.nonce, "nonce"), "nonce");
  tx.gas = requireUint64(parseQuantityArgument(input.gas, "gas"), "gas");

  tx.factorySalt =
      requireHexField(input.factorySalt ? input.factorySalt : TALOXEN_ZERO_HASH, "factorySalt", 32);
  tx.pqAlgorithm = normalizePqAlgorithm(input.pqAlgorithm);
  // The algorithm decides the key length, the address derivation and the signature length further
  // down.
  const bool hashLadder = tx.pqAlgorithm == TALOXEN_PQ_ALGORITHM_HASH_LADDER_1;
  tx.pqPublicKey =
      requireHexField(input.pqPublicKey, "pqPublicKey",
                      hashLadder ? THL1_ACCOUNT_KEY_BYTES : ML_DSA_65_PUBLIC_KEY_BYTES);
  tx.policyVersion = normalizePolicyVersion(input.policyVersion);

  // At version 0 the caller may leave the account out. One that is given is compared as text with
  // the derived address, so requireAddressArgument has to return the same checksum spelling that
  // the derivation produces.
  if (tx.policyVersion == 0) {
    std::string bound = hashLadder
                            ? deriveTaloxenHashLadderAccountAddress(tx.pqPublicKey, tx.factorySalt)
                            : deriveTaloxenPQAccountAddress(tx.pqPublicKey, tx.factorySalt);
    if (isGiven(input.account) && requireAddressArgument(input.account, "account") != bound) {
      throw UserError(
          "account must match the TaloxenPQTxV1 publicKey/factorySalt binding at policy version 0");
    }
    tx.account = bound;
  } else {
    // After a key rotation the account no longer derives from the current key.
    if (!isGiven(input.account)) {
      throw UserError("account is required when policyVersion > 0 (rotated account)");
    }
    tx.account = requireAddressArgument(input.account, "account");
  }

  tx.gasTipCap = parseQuantityArgument(input.gasTipCap, "gasTipCap");
  tx.gasFeeCap = parseQuantityArgument(input.gasFeeCap, "gasFeeCap");
  tx.value = parseQuantityArgument(input.value, "value");
  if (isGiven(input.to)) tx.to = requireAddressArgument(input.to, "to");
  tx.data = requireHexField(input.data ? input.data : std::optional<std::string>("0x"), "data");
  for (std::size_t i = 0; i < input.accessList.size(); ++i) {
    const AccessListEntryInput& entry = input.accessList[i];
    // Errors name the exact element, for example "accessList[0].storageKeys[1]".
    std::string prefix = "accessList[" + std::to_string(i) + "]";
    AccessListEntry normalized;
    normalized.address = requireAddressArgument(entry.address, prefix + ".address");
    for (std::size_t j = 0; j < entry.storageKeys.size(); ++j) {
      normalized.storageKeys.push_back(requireHexField(
          entry.storageKeys[j], prefix + ".storageKeys[" + std::to_string(j) + "]", 32));
    }
    tx.accessList.push_back(std::move(normalized));
  }

  // The expected length follows the algorithm. The signature is not verified against the key at
  // this point.
  if (input.pqSignature) {
    tx.pqSignature = requireHexField(input.pqSignature, "pqSignature",
                                     hashLadder ? THL1_SIGNATURE_BYTES : ML_DSA_65_SIGNATURE_BYTES);
  }
  return tx;
}

// Encodes fifteen items: the context string, then the fourteen fields. The signature is left out
// because it is computed over this payload, and the type byte is added by signingHashBytes.
Bytes encodeTaloxenPQTxV1SigningPayload(const NormalizedTaloxenPQTx& tx) {
  std::vector<RlpItem> items;
  items.push_back(RlpItem::string(common::asBytes(TALOXEN_PQ_TX_CONTEXT)));
  for (RlpItem& item : fieldItems(tx)) items.push_back(std::move(item));
  return rlpEncode(RlpItem::list(std::move(items)));
}

// Any signature in the input has its form checked but does not enter the hash, so a signed and an
// unsigned copy of a transaction hash alike.
std::string hashTaloxenPQTxV1(const TaloxenPQTxInput& input) {
  return bytesToHex(signingHashBytes(normalizeTaloxenPQTxV1(input)));
}

// Produces the type byte followed by the RLP list of the fourteen fields and the signature. Unlike
// the signing payload, this list does not carry the context string.
std::string serializeTaloxenPQTxV1(const TaloxenPQTxInput& input) {
  NormalizedTaloxenPQTx tx = normalizeTaloxenPQTxV1(input);
  // The call inside has to throw for nullopt, since the signature is dereferenced below.
  if (!tx.pqSignature) {
    // Reports the missing signature with the hex-field message.
    requireHexField(std::nullopt, "pqSignature");
  }
  std::vector<RlpItem> items = fieldItems(tx);
  items.push_back(RlpItem::string(hexToBytes(*tx.pqSignature)));
  Bytes raw{TALOXEN_PQ_TX_TYPE};
  Bytes body = rlpEncode(RlpItem::list(std::move(items)));
  raw.insert(raw.end(), body.begin(), body.end());
  return bytesToHex(raw);
}

// Signs the 32-byte signing hash with the key type the algorithm selects, then builds the record
// and raw transaction around the result. The secret for the chosen algorithm must be present; the
// other one is ignored.
SignedTaloxenPQTx signTaloxenPQTxV1(const TaloxenPQTxInput& input) {
  NormalizedTaloxenPQTx tx = normalizeTaloxenPQTxV1(input);
  Bytes hash = signingHashBytes(tx);

  std::string signature;
  if (tx.pqAlgorithm == TALOXEN_PQ_ALGORITHM_HASH_LADDER_1) {
    if (!input.thl1Seed || input.thl1Seed->empty()) {
      throw UserError("thl1Seed is required for pqAlgorithm 2");
    }
    Bytes accountKey = hexToBytes(tx.pqPublicKey);
    // Reads the bytes after the public key as a big-endian number: a tail ending in 01 00, with
    // zeros before it, gives 256.
    std::uint64_t startNonce = 0;
    for (std::size_t i = kHashLadderPublicKeyBytes; i < THL1_ACCOUNT_KEY_BYTES; ++i) {
      startNonce = (startNonce << 8) | accountKey[i];
    }
    // Tested before the subtraction so that the leaf index cannot be negative.
    if (tx.nonce < startNonce) {
      throw UserError("nonce " + uintText(tx.nonce) + " is below the key's startNonce " +
                      std::to_string(startNonce));
    }
    // The nonce alone picks the leaf: with start nonce 100, nonce 103 uses leaf 3. Different
    // nonces thus never share a leaf, and the key is used up once the index passes THL1_LAST_LEAF.
    BigInt leaf = tx.nonce - startNonce;
    if (leaf > THL1_LAST_LEAF) {
      throw UserError("key exhausted: leaf " + uintText(leaf) + " exceeds " +
                      std::to_string(THL1_LAST_LEAF) + "; rotate to a new key");
    }
    std::string_view seed(input.thl1Seed->data(), input.thl1Seed->size());
    // Rebuilds the key pair from the seed and compares it before signing, because a signature from
    // another seed would not verify under pqPublicKey. The start nonce is not part of this
    // comparison.
    THL1KeyPair keyPair = generateTHL1KeyPair(seed);
    std::string expected =
        bytesToHex(common::ByteView(accountKey).first(kHashLadderPublicKeyBytes));
    // Both sides are lower-case hex here.
    if (keyPair.publicKey != expected) throw UserError("thl1Seed does not match pqPublicKey");
    THL1Options options;
    options.context = TALOXEN_PQ_TX_CONTEXT;
    // The leaf is a uint32 by now, and a double holds each of those exactly, so the conversion
    // loses nothing.
    signature = signTHL1(common::ByteView(hash), seed,
                         static_cast<double>(leaf.convert_to<std::uint32_t>()), options);
  } else {
    if (!input.pqPrivateKey || input.pqPrivateKey->empty()) {
      throw UserError("pqPrivateKey is required for pqAlgorithm 1");
    }
    MLDSA65SignOptions options;
    options.context = TALOXEN_PQ_TX_CONTEXT;
    // Signing mixes in fresh randomness, so signing the same transaction twice gives different
    // signatures and raw bytes while the signing hash stays the same.
    options.deterministic = false;
    signature = signMLDSA65(
        common::ByteView(hash),
        std::string_view(input.pqPrivateKey->data(), input.pqPrivateKey->size()), options);
  }

  // The record keeps the caller's spelling of chain id, nonce, fees, gas and public key, and takes
  // the normalised form of the rest. The private key and seed are deliberately not copied, so the
  // result can be written out as JSON without them.
  SignedTaloxenPQTx result;
  TaloxenPQTxInput& record = result.transaction;
  record.chainId = input.chainId;
  record.nonce = input.nonce;
  record.gasTipCap = input.gasTipCap;
  record.gasFeeCap = input.gasFeeCap;
  record.gas = input.gas;
  record.account = tx.account;
  record.factorySalt = tx.factorySalt;
  record.to = tx.to;
  record.value = tx.value.str();
  record.data = tx.data;
  for (const AccessListEntry& entry : tx.accessList) {
    AccessListEntryInput copy;
    copy.address = entry.address;
    copy.storageKeys.assign(entry.storageKeys.begin(), entry.storageKeys.end());
    record.accessList.push_back(std::move(copy));
  }
  record.pqAlgorithm = tx.pqAlgorithm;
  record.pqPublicKey = input.pqPublicKey;
  record.policyVersion = tx.policyVersion;
  record.pqSignature = signature;

  // Must follow the assignment of pqSignature. Serialising the record, not tx, repeats the
  // normalisation and guarantees that the returned record and raw bytes describe the same
  // transaction.
  result.rawTransaction = serializeTaloxenPQTxV1(record);
  result.signingHash = bytesToHex(hash);
  result.signature = std::move(signature);
  return result;
}

// Depends on the ML-DSA-65 key alone, without salt or registries, so a key has the same commitment
// whichever account it controls.
std::string controlCommitment(std::string_view publicKey) {
  std::string key =
      requireHexField(std::string(publicKey), "publicKey", ML_DSA_65_PUBLIC_KEY_BYTES);
  return keccak256(key);
}

// Creation code and factory belong together: pairing one algorithm's code with the other's factory
// would give an address that neither deploys to.
std::string deriveTaloxenPQAccountAddress(std::string_view publicKey,
                                          std::string_view factorySalt) {
  return create2Address(publicKey, ML_DSA_65_PUBLIC_KEY_BYTES, factorySalt,
                        TALOXEN_ACCOUNT_CREATION_CODE, TALOXEN_ACCOUNT_FACTORY);
}

// The account key includes the start nonce, so one public key with two start nonces yields two
// different accounts.
std::string deriveTaloxenHashLadderAccountAddress(std::string_view accountKey,
                                                  std::string_view factorySalt) {
  return create2Address(accountKey, THL1_ACCOUNT_KEY_BYTES, factorySalt,
                        TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE,
                        TALOXEN_HASH_LADDER_ACCOUNT_FACTORY);
}

// Gives the same address as the text form, since both end in create2AddressOfBytes; only the size
// check and its exception type differ.
std::string deriveTaloxenPQAccountAddressOfBytes(common::ByteView publicKey,
                                                 common::ByteView factorySalt) {
  requireSizes(publicKey, ML_DSA_65_PUBLIC_KEY_BYTES, factorySalt);
  return create2AddressOfBytes(publicKey, factorySalt, TALOXEN_ACCOUNT_CREATION_CODE,
                               TALOXEN_ACCOUNT_FACTORY);
}

std::string deriveTaloxenHashLadderAccountAddressOfBytes(common::ByteView accountKey,
                                                         common::ByteView factorySalt) {
  requireSizes(accountKey, THL1_ACCOUNT_KEY_BYTES, factorySalt);
  return create2AddressOfBytes(accountKey, factorySalt, TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE,
                               TALOXEN_HASH_LADDER_ACCOUNT_FACTORY);
}

// Settles the shape only. Ranges, lengths and required fields are left to normalizeTaloxenPQTxV1,
// and keys it does not know are ignored.
TaloxenPQTxInput taloxenPQTxInputFromJson(const Json& value) {
  if (!value.is_object()) throw UserError("transaction must be an object");
  TaloxenPQTxInput input;
  input.chainId = quantityField(value, "chainId");
  input.nonce = quantityField(value, "nonce");
  input.gasTipCap = quantityField(value, "gasTipCap");
  input.gasFeeCap = quantityField(value, "gasFeeCap");
  input.gas = quantityField(value, "gas");
  input.account = optionalText(value, "account");
  input.factorySalt = optionalText(value, "factorySalt");
  input.to = optionalText(value, "to");
  input.value = quantityField(value, "value");
  input.data = optionalText(value, "data");
  input.pqAlgorithm = jsonField(value, "pqAlgorithm");
  input.pqPublicKey = optionalText(value, "pqPublicKey");
  input.policyVersion = jsonField(value, "policyVersion");
  input.pqSignature = optionalText(value, "pqSignature");
  input.pqPrivateKey = optionalSecret(value, "pqPrivateKey");
  input.thl1Seed = optionalSecret(value, "thl1Seed");
  auto list = value.find("accessList");
  if (list != value.end() && !list->is_null()) {
    if (!list->is_array()) throw UserError("accessList must be a list");
    for (const Json& entry : *list) {
      AccessListEntryInput item;
      // An entry that is not an object still adds an empty item, so the indexes in later error
      // messages match the caller's list.
      if (entry.is_object()) {
        item.address = optionalText(entry, "address");
        auto keys = entry.find("storageKeys");
        if (keys != entry.end() && keys->is_array()) {
          for (const Json& key : *keys) {
            item.storageKeys.push_back(key.is_string() ? std::optional(key.get<std::string>())
                                                       : std::optional(key.dump()));
          }
        }
      }
      input.accessList.push_back(std::move(item));
    }
  }
  return input;
}

// Writes the fields that are set, in a fixed order, and accessList even when it is empty. The
// private key and seed are left out on purpose.
common::OrderedJson taloxenPQTxInputToJson(const TaloxenPQTxInput& input) {
  common::OrderedJson out = common::OrderedJson::object();
  auto putQuantity = [&out](const char* key, const QuantityInput& value) {
    if (!std::holds_alternative<std::monostate>(value)) {
      // The value comes as common::Json, so it is printed and parsed again to become ordered JSON.
      out[key] = common::OrderedJson::parse(quantityInputToJson(value).dump());
    }
  };
  auto putText = [&out](const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
  };
  putQuantity("chainId", input.chainId);
  putQuantity("nonce", input.nonce);
  putQuantity("gasTipCap", input.gasTipCap);
  putQuantity("gasFeeCap", input.gasFeeCap);
  putQuantity("gas", input.gas);
  putText("account", input.account);
  putText("factorySalt", input.factorySalt);
  putText("to", input.to);
  putQuantity("value", input.value);
  putText("data", input.data);
  common::OrderedJson accessList = common::OrderedJson::array();
  for (const AccessListEntryInput& entry : input.accessList) {
    common::OrderedJson keys = common::OrderedJson::array();
    // A missing key is written as null, which keeps the positions of those after it.
    for (const auto& key : entry.storageKeys)
      keys.push_back(key ? common::OrderedJson(*key) : nullptr);
    common::OrderedJson item = common::OrderedJson::object();
    item["address"] = entry.address ? common::OrderedJson(*entry.address) : nullptr;
    item["storageKeys"] = std::move(keys);
    accessList.push_back(std::move(item));
  }
  out["accessList"] = std::move(accessList);
  if (!input.pqAlgorithm.is_null())
    out["pqAlgorithm"] = common::OrderedJson::parse(input.pqAlgorithm.dump());
  putText("pqPublicKey", input.pqPublicKey);
  if (!input.policyVersion.is_null()) {
    out["policyVersion"] = common::OrderedJson::parse(input.policyVersion.dump());
  }
  putText("pqSignature", input.pqSignature);
  return out;
}

common::OrderedJson signedTaloxenPQTxToJson(const SignedTaloxenPQTx& signed_) {
  common::OrderedJson out = common::OrderedJson::object();
  out["signingHash"] = signed_.signingHash;
  out["signature"] = signed_.signature;
  out["rawTransaction"] = signed_.rawTransaction;
  out["transaction"] = taloxenPQTxInputToJson(signed_.transaction);
  return out;
}

}  // namespace taloxen::protocol
