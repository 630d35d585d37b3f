/*
 * Turns a raw type 0x54 envelope into typed fields and works out the hash its signature covers.
 * decodePQTransaction checks shape, sizes and ranges, so the later steps can rely on a decoded
 * DecodedPQTx. pqSigningHash then rebuilds the signed RLP from those fields, checking at policy
 * version 0 that the account is the one derived from key and salt. The verify functions and
 * address helpers are thin calls into the core with no state of their own.
 */
#include "devnet/pq_adapter.h"

#include <stdexcept>

#include "core/common/errors.h"
#include "core/crypto/keccak.h"
#include "core/crypto/mldsa65.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_account_binding.h"
#include "core/protocol/pq_transaction.h"
#include "core/protocol/rlp.h"
#include "core/protocol/thl1.h"

namespace taloxen::devnet {

using common::Bytes;
using common::ByteView;

namespace {

// The range check must come before the cast, which is meant only for values that fit. The name
// goes into the message so the caller learns which field was refused.
std::uint64_t toUint64(const protocol::BigInt& v, const char* name) {
  if (v > std::numeric_limits<std::uint64_t>::max()) {
    throw std::invalid_argument(std::string(name) + " must fit in uint64");
  }
  return static_cast<std::uint64_t>(v);
}

const protocol::RlpItem& stringItem(const protocol::RlpItem& item, const char* name) {
  if (item.isList) throw std::invalid_argument(std::string(name) + " must be a byte string");
  return item;
}

// The shape is checked outside the try block, so a list is reported as "must be a byte string" and
// only a failure of rlpInteger becomes "must be a canonical integer".
protocol::BigInt integerItem(const protocol::RlpItem& item, const char* name) {
  stringItem(item, name);
  try {
    return protocol::rlpInteger(item);
  } catch (const std::exception&) {
    throw std::invalid_argument(std::string(name) + " must be a canonical integer");
  }
}

Bytes fixedItem(const protocol::RlpItem& item, const char* name, std::size_t size) {
  stringItem(item, name);
  if (item.bytes.size() != size) {
    throw std::invalid_argument(std::string(name) + " must be " + std::to_string(size) + " bytes");
  }
  return item.bytes;
}

}  // namespace

// Every refusal is a std::invalid_argument, including failures inside the RLP decoder, which are
// rethrown with their text. Fields are read in wire order, so the first bad one is the one
// reported.
DecodedPQTx decodePQTransaction(ByteView raw) {
  if (raw.empty() || raw[0] != protocol::TALOXEN_PQ_TX_TYPE) {
    throw std::invalid_argument("not a TaloxenPQTxV1 envelope (type byte 0x54 expected)");
  }
  protocol::RlpItem list;
  try {
    // The type byte is not part of the RLP, so decoding starts at the second byte.
    list = protocol::rlpDecode(raw.subspan(1));
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("malformed RLP: ") + e.what());
  }
  if (!list.isList || list.items.size() != 15) {
    throw std::invalid_argument("TaloxenPQTxV1 must be an RLP list of 15 fields");
  }
  const auto& f = list.items;
  DecodedPQTx tx;
  tx.chainId = toUint64(integerItem(f[0], "chainId"), "chainId");
  tx.nonce = toUint64(integerItem(f[1], "nonce"), "nonce");
  tx.gasTipCap = integerItem(f[2], "gasTipCap");
  tx.gasFeeCap = integerItem(f[3], "gasFeeCap");
  tx.gas = toUint64(integerItem(f[4], "gas"), "gas");
  tx.account = fixedItem(f[5], "account", 20);
  tx.factorySalt = fixedItem(f[6], "factorySalt", 32);
  stringItem(f[7], "to");
  // An empty string leaves tx.to unset; anything else must be exactly 20 bytes. pqSigningHash
  // writes an unset value back as an empty string, so both forms hash as they were sent.
  if (!f[7].bytes.empty()) tx.to = fixedItem(f[7], "to", 20);
  tx.value = integerItem(f[8], "value");
  tx.data = stringItem(f[9], "data").bytes;
  if (!f[10].isList) throw std::invalid_argument("accessList must be a list");
  for (const auto& entry : f[10].items) {
    if (!entry.isList || entry.items.size() != 2 || !entry.items[1].isList) {
      throw std::invalid_argument("accessList entries must be [address, [storage keys]]");
    }
    std::vector<Bytes> keys;
    for (const auto& key : entry.items[1].items) keys.push_back(fixedItem(key, "storage key", 32));
    tx.accessList.emplace_back(fixedItem(entry.items[0], "accessList address", 20), keys);
  }
  auto algorithm = integerItem(f[11], "pqAlgorithm");
  // Checked while still a BigInt, so a huge value cannot be cut down to 1 or 2 by the cast below.
  // The key and signature sizes that follow depend on it: 1952 and 3309 bytes for algorithm 1, 72
  // and 4804 for algorithm 2.
  if (algorithm != 1 && algorithm != 2) {
    throw std::invalid_argument("unsupported pqAlgorithm " + algorithm.str());
  }
  tx.pqAlgorithm = static_cast<int>(algorithm);
  tx.pqPublicKey = fixedItem(f[12], "pqPublicKey", tx.pqAlgorithm == 1 ? 1952 : 72);
  auto policy = integerItem(f[13], "policyVersion");
  if (policy > 0xffffffffu) throw std::invalid_argument("policyVersion must be a uint32");
  tx.policyVersion = static_cast<std::uint32_t>(policy);
  tx.pqSignature = fixedItem(f[14], "pqSignature", tx.pqAlgorithm == 1 ? 3309 : 4804);
  return tx;
}

crypto::Hash256 pqSigningHash(const DecodedPQTx& tx) {
  std::optional<std::string> bound;
  // The address is derived only at policy version 0; at later versions the other overload never
  // looks at it.
  if (tx.policyVersion == 0)
    bound = boundAccountAddress(tx.pqAlgorithm, tx.pqPublicKey, tx.factorySalt);
  return pqSigningHash(tx, bound);
}

crypto::Hash256 pqSigningHash(const DecodedPQTx& tx, const std::optional<std::string>& bound) {
  // The one rule of the wallet's normalisation the envelope decode does not
  // already enforce (every size, range and algorithm it does).
  if (tx.policyVersion == 0) {
    if (!bound) throw std::invalid_argument("the bound account is needed at policy version 0");
    // A text comparison, so both sides must use the same lower-case "0x" form; boundAccountAddress
    // lowers its result for this.
    if (*bound != common::toPrefixedHex(tx.account)) {
      throw common::UserError(
          "account must match the TaloxenPQTxV1 publicKey/factorySalt binding at policy version 0");
    }
  }
  // RLP of [context, fields 1..14] straight from the decoded bytes: the same
  // items the core's transaction module encodes from its normalised text
  // fields (the devnet tests compare both hashes), without the round trip
  // through hex.
  std::vector<protocol::RlpItem> accessList;
  for (const auto& [address, keys] : tx.accessList) {
    std::vector<protocol::RlpItem> keyItems;
    for (const auto& key : keys) keyItems.push_back(protocol::RlpItem::string(key));
    accessList.push_back(protocol::RlpItem::list(
        {protocol::RlpItem::string(address), protocol::RlpItem::list(std::move(keyItems))}));
  }
  // Order and encoding must match what was signed byte for byte. The context takes the first place
  // and pqSignature is left out, since a signature cannot cover itself.
  Bytes payload = protocol::rlpEncode(protocol::RlpItem::list({
      protocol::RlpItem::string(common::asBytes(protocol::TALOXEN_PQ_TX_CONTEXT)),
      protocol::RlpItem::integer(protocol::BigInt(tx.chainId)),
      protocol::RlpItem::integer(protocol::BigInt(tx.nonce)),
      protocol::RlpItem::integer(tx.gasTipCap),
      protocol::RlpItem::integer(tx.gasFeeCap),
      protocol::RlpItem::integer(protocol::BigInt(tx.gas)),
      protocol::RlpItem::string(tx.account),
      protocol::RlpItem::string(tx.factorySalt),
      protocol::RlpItem::string(tx.to ? ByteView(*tx.to) : ByteView()),
      protocol::RlpItem::integer(tx.value),
      protocol::RlpItem::string(tx.data),
      protocol::RlpItem::list(std::move(accessList)),
      protocol::RlpItem::integer(protocol::BigInt(tx.pqAlgorithm)),
      protocol::RlpItem::string(tx.pqPublicKey),
      protocol::RlpItem::integer(protocol::BigInt(tx.policyVersion)),
  }));
  const std::uint8_t type = protocol::TALOXEN_PQ_TX_TYPE;
  // The type byte is hashed ahead of the RLP, as it stands in the envelope, without copying the
  // payload.
  return crypto::Keccak256().update(ByteView(&type, 1)).update(payload).finish();
}

bool verifyMlDsa65(ByteView publicKey, ByteView message, const std::string& context,
                   ByteView signature) {
  return crypto::mlDsa65Verify(publicKey, message, common::asBytes(context), signature);
}

bool verifyThl1(ByteView publicKey64, ByteView message, const std::string& context,
                ByteView signature) {
  protocol::THL1Options options;
  options.context = context;
  // The core takes the signature first here and the key third, unlike the ML-DSA-65 call above.
  // All three are byte views, so a swap would still compile.
  return protocol::verifyTHL1(signature, message, publicKey64, options);
}

std::string boundAccountAddress(int algorithm, ByteView publicKey, ByteView salt) {
  std::string address =
      algorithm == 2 ? protocol::deriveTaloxenHashLadderAccountAddressOfBytes(publicKey, salt)
                     : protocol::deriveTaloxenPQAccountAddressOfBytes(publicKey, salt);
  for (auto& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  address[1] = 'x';
  return address;
}

std::string keyCommitment(ByteView publicKey) {
  return common::toPrefixedHex(crypto::keccak256Bytes(publicKey));
}

}  // namespace taloxen::devnet
