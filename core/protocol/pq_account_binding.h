#pragma once
// The CREATE2 binding of a post-quantum key and salt to its account address,
// from raw bytes: for a node that checks many transactions and holds the key
// and salt as bytes already, without the text form's hex round trip.
#include <string>

#include "core/common/bytes.h"

namespace taloxen::protocol {

// The ML-DSA-65 account of a 1,952-byte public key and 32-byte salt, and the
// hash-ladder account of a 72-byte account key and 32-byte salt, in checksum
// form. std::invalid_argument for a key or salt of another size.
std::string deriveTaloxenPQAccountAddressOfBytes(common::ByteView publicKey,
                                                 common::ByteView factorySalt);
std::string deriveTaloxenHashLadderAccountAddressOfBytes(common::ByteView accountKey,
                                                         common::ByteView factorySalt);

}  // namespace taloxen::protocol
