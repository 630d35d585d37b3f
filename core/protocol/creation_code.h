#pragma once
// Creation codes of the network's account contracts. The account address
// binding (CREATE2) hashes them, so they must be the bytes the network's
// factories deploy. They are compiled in from core/protocol/data/*.hex (or from
// the files the TALOXEN_ACCOUNT_CREATION_CODE_FILE and
// TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE_FILE build settings name).
#include <cstdint>

#include "core/common/bytes.h"

namespace taloxen::protocol {

// ML-DSA-65 smart account contract.
extern const common::ByteView TALOXEN_ACCOUNT_CREATION_CODE;
// Hash-ladder (THL-1) account contract.
extern const common::ByteView TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE;

}  // namespace taloxen::protocol
