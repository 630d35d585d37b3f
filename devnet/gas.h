#pragma once
// Gas schedule of the natively modelled contracts. There is no EVM; every
// operation has a fixed price so estimates, limits and receipts behave like a
// real node's. Documented in devnet/README.md.
#include <cstdint>
#include <string_view>

#include "core/common/bytes.h"
#include "core/protocol/abi.h"

namespace taloxen::devnet {

inline constexpr std::uint64_t kBlockGasLimit = 30000000;
inline constexpr std::uint64_t kTxBaseGas = 21000;
inline constexpr std::uint64_t kMlDsaVerifyGas = 30000;
inline constexpr std::uint64_t kThl1VerifyGas = 40000;
inline constexpr std::uint64_t kCreateAccountGas = 250000;
inline constexpr std::uint64_t kViewGas = 2600;
inline constexpr std::uint64_t kExecutePQGas = 35000;  // plus the inner call
inline constexpr std::uint64_t kRotateGas = 60000;
inline constexpr std::uint64_t kEnrollGas = 90000;
inline constexpr std::uint64_t kRevokeGas = 30000;
inline constexpr std::uint64_t kExecuteNativeGas = 15000;  // plus the inner call
inline constexpr std::uint64_t kValueTransferGas = 9000;   // a call carrying value
inline constexpr std::uint64_t kTokenTransferGas = 30000;
inline constexpr std::uint64_t kTokenApproveGas = 25000;
inline constexpr std::uint64_t kNftTransferGas = 50000;

// Base cost, call data (16 per non-zero byte, 4 per zero byte) and the
// post-quantum signature check of the algorithm (0: none, as for eth_call).
inline std::uint64_t intrinsicGas(common::ByteView data, int pqAlgorithm) {
  std::uint64_t gas = kTxBaseGas;
  for (auto b : data) gas += b ? 16 : 4;
  if (pqAlgorithm == 1) gas += kMlDsaVerifyGas;
  if (pqAlgorithm == 2) gas += kThl1VerifyGas;
  return gas;
}

inline common::Bytes functionSelectorBytes(std::string_view signature) {
  auto s = protocol::functionSelector(signature);
  return common::Bytes(s.begin(), s.end());
}

}  // namespace taloxen::devnet
