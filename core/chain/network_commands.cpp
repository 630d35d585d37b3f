/*
 * Binds the network registry's functions to named commands that take and answer JSON. A handler
 * reads its arguments, calls the registry and turns the result back into plain JSON, with null
 * standing for "nothing found". Handlers that change the selection, the custom networks or an RPC
 * override are added with the shared network queue, while reads, probes and health checks are
 * added without it. Bad arguments surface as ArgumentError, and errors thrown by the registry pass
 * through the handlers untouched.
 */
#include "core/chain/network_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/common/wallet_change.h"

namespace taloxen::chain {

namespace {

using bridge::Json;

// Network changes run one at a time, in arrival order.
constexpr const char* kNetworkQueue = "network";
// An upper bound for caller-chosen probe time-outs.
constexpr double kMaxTimeoutMs = 120000;

// The registry builds ordered JSON, while commands answer with the plain type. The two are
// different types, so the value crosses over through its text form.
Json toPlain(const common::OrderedJson& json) {
  return Json::parse(json.dump());
}

Json definitionsJson(const std::vector<ChainDefinition>& definitions) {
  Json list = Json::array();
  for (const auto& definition : definitions) list.push_back(toPlain(toJson(definition)));
  return list;
}

// Null keeps an absent text distinct from an empty one.
Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Accepts what parseChainId accepts, so 5 and "5" both give 5, while 0, 1.5 and true end in the
// ArgumentError.
protocol::ChainId requireChainId(const Json& args, std::string_view command) {
  const Json& value = bridge::requireArgument(args, command, "chainId");
  auto chainId = parseChainId(value);
  if (!chainId) throw bridge::ArgumentError(command, "chainId", "expected a positive integer");
  return *chainId;
}

// An absent chain id is nothing; a present one that is no chain id also
// resolves to nothing, which supportedChainId turns into the development id.
std::optional<protocol::ChainId> optionalChainId(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("chainId");
  if (it == args.end() || it->is_null()) return std::nullopt;
  return parseChainId(*it);
}

// Nothing means the caller picks its own default, since probes and health checks have different
// ones. A value that is present but unusable throws instead of falling back.
std::optional<std::chrono::milliseconds> optionalTimeout(const Json& args,
                                                         std::string_view command) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("timeoutMs");
  if (it == args.end() || it->is_null()) return std::nullopt;
  // The type test has to come first, because reading a non-number as double throws an error of the
  // JSON library that names neither the command nor the argument.
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0) {
    throw bridge::ArgumentError(command, "timeoutMs", "expected a positive number");
  }
  // Capping before the cast keeps a huge double within the integer's range. Rounding up keeps a
  // small positive value from becoming zero: 0.2 gives 1 ms and 250.4 gives 251 ms.
  double ms = std::min(it->get<double>(), kMaxTimeoutMs);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(ms)));
}

}  // namespace

void registerNetworkCommands(bridge::CommandRegistry& registry) {
  registry.add("list_chains", [](const Json&) { return definitionsJson(listChains()); });
  // Unlike list_chains, this answers the definitions as built, without RPC overrides or custom
  // networks.
  registry.add("builtin_chain_definitions",
               [](const Json&) { return definitionsJson(builtInChainDefinitions()); });
  // The raw JSON value goes to the overload that parses it, so a malformed id answers null just
  // like an unregistered one.
  registry.add("get_chain_definition", [](const Json& args) {
    auto definition =
        getChainDefinition(bridge::requireArgument(args, "get_chain_definition", "chainId"));
    return definition ? toPlain(toJson(*definition)) : Json(nullptr);
  });
  registry.add("supported_chain_id",
               [](const Json& args) { return Json(supportedChainId(optionalChainId(args))); });
  registry.add("configured_chain_id", [](const Json&) { return Json(configuredTaloxenChainId()); });
  // An unregistered id makes chainConfig throw here; the commands below that use supportedChainId
  // fall back to the development network instead.
  registry.add("chain_config", [](const Json& args) {
    return toPlain(toJson(*chainConfig(requireChainId(args, "chain_config"))));
  });
  registry.add("taloxen_network_config", [](const Json& args) {
    return toPlain(toJson(taloxenNetworkConfig(supportedChainId(optionalChainId(args)))));
  });
  registry.add("default_endpoints", [](const Json& args) {
    // Resolved once up front, so the chainId in the answer names the network that was really used,
    // which may differ from the one asked for.
    protocol::ChainId chainId = supportedChainId(optionalChainId(args));
    return Json{{"chainId", chainId},
                {"rpcUrl", defaultTaloxenRpcUrl(chainId)},
                {"faucetUrl", defaultTaloxenFaucetUrl(chainId)},
                {"pqRelayerUrl", defaultTaloxenPQRelayerUrl(chainId)},
                {"indexerUrl", defaultTaloxenIndexerUrl(chainId)}};
  });
  registry.add("system_addresses", [](const Json&) {
    Json list = Json::array();
    for (const auto& entry : protocol::TALOXEN_SYSTEM_ADDRESSES) {
      list.push_back({{"address", entry.address}, {"label", entry.label}});
    }
    return list;
  });

  registry.add("get_selected_chain_id", [](const Json&) {
    auto selected = getSelectedChainId();
    return selected ? Json(*selected) : Json(nullptr);
  });
  registry.add(
      "set_selected_chain_id",
      [](const Json& args) {
        protocol::ChainId chainId = requireChainId(args, "set_selected_chain_id");
        // Must be read before the write, or the comparison would always find the new value. Having
        // no selection counts as different from any id.
        bool changed = getSelectedChainId() != chainId;
        setSelectedChainId(chainId);
        // Open snapshots and lists re-read the selected network on this.
        if (changed) common::emitWalletChange();
        return Json(nullptr);
      },
      kNetworkQueue);

  registry.add(
      "load_custom_networks",
      [](const Json&) {
        // Loads from the store on the first run only; later calls just answer the current list.
        loadCustomNetworks();
        return definitionsJson(listChains());
      },
      kNetworkQueue);
  registry.add(
      "add_custom_network",
      [](const Json& args) {
        return toPlain(toJson(addCustomNetwork(customNetworkInputFromJson(args))));
      },
      kNetworkQueue);
  registry.add(
      "remove_custom_network",
      [](const Json& args) {
        removeCustomNetwork(requireChainId(args, "remove_custom_network"));
        return Json(nullptr);
      },
      kNetworkQueue);
  registry.add(
      "set_builtin_rpc_override",
      [](const Json& args) {
        protocol::ChainId chainId = requireChainId(args, "set_builtin_rpc_override");
        // An absent or null url stays empty, which setBuiltInRpcOverride takes as a request to
        // restore the original URL.
        std::optional<std::string> url;
        if (auto it = args.find("url"); it != args.end() && !it->is_null()) {
          if (!it->is_string()) {
            throw bridge::ArgumentError("set_builtin_rpc_override", "url", "expected a string");
          }
          url = it->get<std::string>();
        }
        return toPlain(toJson(setBuiltInRpcOverride(chainId, url)));
      },
      kNetworkQueue);
  registry.add("builtin_rpc_override", [](const Json& args) {
    return optionalText(builtInRpcOverride(requireChainId(args, "builtin_rpc_override")));
  });

  registry.add("probe_rpc_chain_id", [](const Json& args) {
    std::string url = bridge::requireString(args, "probe_rpc_chain_id", "url");
    auto timeout = optionalTimeout(args, "probe_rpc_chain_id");
    // The caller's time-out, already capped, wins over the default.
    return Json(probeRpcChainId(url, timeout.value_or(DEFAULT_PROBE_TIMEOUT)));
  });
  registry.add("probe_network", [](const Json& args) {
    return toPlain(toJson(probeNetwork(bridge::requireString(args, "probe_network", "url"))));
  });
  // Checks a registered chain by id, or any definition-like record by rpcUrl.
  registry.add("check_network_health", [](const Json& args) {
    auto timeout = optionalTimeout(args, "check_network_health").value_or(DEFAULT_HEALTH_TIMEOUT);
    // The health check reads only rpcUrl, so a bare definition holding nothing else is enough for
    // an unregistered node.
    ChainDefinition definition;
    // A text rpcUrl wins over chainId. With any other type it is ignored and chainId becomes
    // required.
    if (auto url = args.find("rpcUrl"); url != args.end() && url->is_string()) {
      definition.rpcUrl = url->get<std::string>();
    } else {
      protocol::ChainId chainId = requireChainId(args, "check_network_health");
      auto registered = getChainDefinition(chainId);
      if (!registered) {
        // An unknown chain is answered as a failed health record, not thrown, so the interface
        // handles it like an unreachable node.
        NetworkHealth unknown;
        unknown.error = "Unsupported chain ID " + std::to_string(chainId);
        return toPlain(toJson(unknown));
      }
      definition = *registered;
    }
    return toPlain(toJson(checkNetworkHealth(definition, timeout)));
  });

  registry.add("read_public_env", [](const Json& args) {
    // placeholder
    std::string key = bridge::requireString(args, "read_public_env", "key");
    // Only the public settings; the rest of the process environment stays private.
    if (key.rfind("EXPO_PUBLIC_", 0) != 0) {
      throw bridge::ArgumentError("read_public_env", "key", "expected an EXPO_PUBLIC_* name");
    }
    return optionalText(readPublicEnv(key));
  });
  registry.add("runtime_switches", [](const Json&) {
    return Json{{"debugMode", isDebugMode()}, {"requireBiometric", isBiometricUnlockRequired()}};
  });
}

}  // namespace taloxen::chain
