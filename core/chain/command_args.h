#pragma once
// Arguments shared by the chain modules' bridge commands: an optional chain id
// and RPC URL, optional text, and ordered records handed back as plain JSON.
#include <optional>
#include <string>

#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/common/json.h"
#include "core/common/plain_json.h"

namespace taloxen::chain {

using common::toPlain;

// A non-empty string argument, or nothing.
inline std::optional<std::string> optionalString(const common::Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

inline std::optional<protocol::ChainId> optionalChainId(const common::Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("chainId");
  if (it == args.end() || it->is_null()) return std::nullopt;
  return parseChainId(*it);
}

inline ChainOptions chainOptions(const common::Json& args) {
  return ChainOptions{optionalChainId(args), optionalString(args, "rpcUrl")};
}

}  // namespace taloxen::chain
