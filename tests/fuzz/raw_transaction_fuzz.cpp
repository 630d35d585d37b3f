// Raw transactions as a node receives them: the RLP decoder and the 0x54
// envelope decoder. A decoded item must encode back to exactly its input,
// since the decoder accepts canonical encodings only.
#include <exception>
#include <vector>

#include "core/protocol/rlp.h"
#include "devnet/pq_adapter.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taloxen;
  common::ByteView bytes(data, size);
  try {
    protocol::RlpItem item = protocol::rlpDecode(bytes);
    common::Bytes again = protocol::rlpEncode(item);
    fuzz::require(again.size() == size && std::equal(again.begin(), again.end(), data));
  } catch (const std::exception&) {
  }
  try {
    devnet::DecodedPQTx tx = devnet::decodePQTransaction(bytes);
    try {
      devnet::pqSigningHash(tx);
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
  }
  return 0;
}
