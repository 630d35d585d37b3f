#pragma once
// The one error type that leaves the dapp request handler, with the standard
// provider codes (EIP-1193, EIP-1474) a dapp understands.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/errors.h"
#include "core/common/json.h"

namespace taloxen::dapp {

using common::Json;
using common::OrderedJson;

namespace ProviderErrorCode {
inline constexpr std::int64_t userRejected = 4001;
inline constexpr std::int64_t unauthorized = 4100;
inline constexpr std::int64_t unsupportedMethod = 4200;
inline constexpr std::int64_t disconnected = 4900;
inline constexpr std::int64_t chainDisconnected = 4901;
inline constexpr std::int64_t unknownChain = 4902;
inline constexpr std::int64_t parseError = -32700;
inline constexpr std::int64_t invalidRequest = -32600;
inline constexpr std::int64_t invalidParams = -32602;
inline constexpr std::int64_t internal = -32603;
// EIP-1474 "limit exceeded": a peer asked for more reviews than may wait at once.
inline constexpr std::int64_t limitExceeded = -32005;
}  // namespace ProviderErrorCode

inline constexpr const char* USER_REJECTED_MESSAGE = "User rejected the request";

class ProviderRpcError : public common::UserError {
 public:
  ProviderRpcError(std::int64_t code, const std::string& message, Json data = nullptr)
      : common::UserError(message), code_(code), data_(std::move(data)) {}
  std::string_view name() const { return "ProviderRpcError"; }
  std::int64_t code() const { return code_; }
  const Json& data() const { return data_; }
  // {code, message[, data]} as a JSON-RPC error member.
  OrderedJson toJson() const;

 private:
  std::int64_t code_;
  Json data_;
};

ProviderRpcError invalidParams(const std::string& message);
ProviderRpcError unauthorized(const std::string& message);
// "Chain {chain} is not registered in Taloxen Wallet. Add it under Settings → Networks first."
ProviderRpcError unknownChain(const std::string& chain);
// "Taloxen Wallet does not support {subject}." and, with a hint, " {hint}".
ProviderRpcError unsupportedMethod(const std::string& subject, const std::string& hint = {});
// The error a review screen (or a time-out) ends a request with.
ProviderRpcError userRejected(const std::string& message = USER_REJECTED_MESSAGE);
// Any failure as a provider error: provider errors pass unchanged, anything
// else becomes -32603 with its message ("Request failed." when it has none).
ProviderRpcError toProviderError(const std::exception_ptr& error);

}  // namespace taloxen::dapp
