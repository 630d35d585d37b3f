// Raw transactions as a node receives them: the RLP decoder and the 0x54
// envelope decoder. A decoded item must encode back to exactly its input,
// since the decoder accepts canonical encodings only; so must a decoded
// envelope, from the fields the decoder read.
#include <algorithm>
#include <vector>

#include "core/protocol/pq_transaction.h"
#include "core/protocol/rlp.h"
#include "devnet/pq_adapter.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  common::ByteView bytes(data, size);
  if (auto item = fuzz::refusedOr([&] { return protocol::rlpDecode(bytes); })) {
    common::Bytes again = protocol::rlpEncode(*item);
    fuzz::require(again.size() == size && std::equal(again.begin(), again.end(), data));
  }
  if (auto tx = fuzz::refusedOr([&] { return devnet::decodePQTransaction(bytes); })) {
    // Every field the decoder read, written back in order, is the envelope:
    // nothing it accepted was dropped, read at the wrong size or reordered.
    using protocol::RlpItem;
    std::vector<RlpItem> accessList;
    for (const auto& [address, keys] : tx->accessList) {
      std::vector<RlpItem> keyItems;
      for (const auto& key : keys) keyItems.push_back(RlpItem::string(key));
      accessList.push_back(
          RlpItem::list({RlpItem::string(address), RlpItem::list(std::move(keyItems))}));
    }
    common::Bytes envelope{protocol::TALOXEN_PQ_TX_TYPE};
    common::Bytes fields = protocol::rlpEncode(RlpItem::list({
        RlpItem::integer(protocol::BigInt(tx->chainId)),
        RlpItem::integer(protocol::BigInt(tx->nonce)),
        RlpItem::integer(tx->gasTipCap),
        RlpItem::integer(tx->gasFeeCap),
        RlpItem::integer(protocol::BigInt(tx->gas)),
        RlpItem::string(tx->account),
        RlpItem::string(tx->factorySalt),
        RlpItem::string(tx->to ? common::ByteView(*tx->to) : common::ByteView()),
        RlpItem::integer(tx->value),
        RlpItem::string(tx->data),
        RlpItem::list(std::move(accessList)),
        RlpItem::integer(protocol::BigInt(tx->pqAlgorithm)),
        RlpItem::string(tx->pqPublicKey),
        RlpItem::integer(protocol::BigInt(tx->policyVersion)),
        RlpItem::string(tx->pqSignature),
    }));
    envelope.insert(envelope.end(), fields.begin(), fields.end());
    fuzz::require(envelope.size() == size && std::equal(envelope.begin(), envelope.end(), data));
    // The signing hash may refuse fields that break a signing rule (the
    // account binding at policy version 0); it must not crash.
    fuzz::refusedOr([&] { return devnet::pqSigningHash(*tx); });
  }
  return 0;
}
