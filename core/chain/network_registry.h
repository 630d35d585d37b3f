#pragma once
// The chain registry: every network the wallet can talk to (the three
// built-in Taloxen networks and the user's custom EVM networks), the user's
// RPC overrides, the selected network, endpoint defaults and RPC probes.
//
// The registry lives for the process and is safe to use from several
// threads. Persistent changes (custom networks, overrides) are written to the
// local store first and then announced with the wallet-change notification.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/subscription.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::chain {

struct ChainDefinition {
  protocol::ChainId chainId = 0;
  std::string name;
  std::string rpcUrl;
  protocol::NativeCurrency nativeCurrency;
  std::optional<std::string> explorerUrl;
  std::optional<std::string> indexerUrl;
  std::optional<std::string> faucetUrl;
  std::optional<std::string> pqRelayerUrl;
  bool taloxen = false;
  bool builtIn = false;
  bool launched = true;
  bool testnet = true;
  bool operator==(const ChainDefinition&) const = default;
};
common::OrderedJson toJson(const ChainDefinition& definition);

struct CustomNetworkCurrency {
  std::optional<std::string> name;
  std::optional<std::string> symbol;
  std::optional<int> decimals;
};

// What registerChain and addCustomNetwork take and what is stored for each
// custom network.
struct CustomNetworkInput {
  protocol::ChainId chainId = 0;
  std::string name;
  std::string rpcUrl;
  std::optional<CustomNetworkCurrency> nativeCurrency;
  std::optional<std::string> explorerUrl;
  std::optional<std::string> indexerUrl;
  std::optional<std::string> faucetUrl;
  std::optional<std::string> pqRelayerUrl;
  std::optional<bool> taloxen;
  std::optional<bool> testnet;
};
// Reads an input record (from the interface or the store). Throws "Chain id
// must be a positive integer." unless chainId is a whole number in 1..2^53-1;
// members of the wrong type count as absent, empty optional URLs too.
CustomNetworkInput customNetworkInputFromJson(const common::Json& json);
common::OrderedJson toJson(const CustomNetworkInput& input);

// A chain id given as a number or as decimal text (read the way Number() does);
// nothing unless it is a whole number in 1..2^53-1.
std::optional<protocol::ChainId> parseChainId(const common::Json& value);

// ---- Registry ----

std::optional<ChainDefinition> getChainDefinition(protocol::ChainId chainId);
std::optional<ChainDefinition> getChainDefinition(const common::Json& chainId);
bool isKnownChainId(protocol::ChainId chainId);
// Built-in definitions first, then custom ones, each group by ascending id.
std::vector<ChainDefinition> listChains();
std::vector<ChainDefinition> listNetworks();
std::vector<ChainDefinition> selectableChains();
// A new list of the three built-in definitions as first created.
std::vector<ChainDefinition> builtInChainDefinitions();

// Validates and registers; for a built-in id only the RPC URL changes.
ChainDefinition registerChain(const CustomNetworkInput& input);
// A built-in id gets its original definition back; a custom id is removed.
void unregisterChain(protocol::ChainId chainId);
// Runs after every registerChain and every unregisterChain that found an entry.
[[nodiscard]] common::Subscription onChainRegistryChange(std::function<void()> listener);

// The id when it is registered, else the development network's id. For what
// is only shown; anything that signs or sends uses requireRegisteredChainId.
protocol::ChainId supportedChainId(std::optional<protocol::ChainId> chainId = std::nullopt);
protocol::ChainId supportedChainId(std::string_view decimalText);
// The id when it is registered, the development network's id when none is
// given, and "Chain ID {id} is not a registered network." otherwise: a
// transaction is never signed for, or sent to, a chain other than the one
// asked for.
protocol::ChainId requireRegisteredChainId(std::optional<protocol::ChainId> chainId);

// A profile for any registered chain (custom chains get a copy of the test
// network's profile with their own id, name, endpoints and currency).
protocol::NetworkProfile taloxenNetworkConfig(
    protocol::ChainId chainId = protocol::TALOXEN_DEVNET_CHAIN_ID);
// The descriptor of a registered chain, cached per (id, RPC URL, explorer,
// name) so repeated calls share one object. Throws "Unsupported chain ID {id}".
std::shared_ptr<const protocol::ChainDescriptor> chainConfig(protocol::ChainId chainId);
bool isTaloxenNetwork(protocol::ChainId chainId);
bool isTaloxenDevnet(protocol::ChainId chainId);
// The definition's name, else "Chain {id}".
std::string chainName(protocol::ChainId chainId);

// Default endpoints of a chain (the id passes through supportedChainId).
std::string defaultTaloxenRpcUrl(protocol::ChainId chainId = protocol::TALOXEN_DEVNET_CHAIN_ID);
std::string defaultTaloxenFaucetUrl(protocol::ChainId chainId = protocol::TALOXEN_DEVNET_CHAIN_ID);
std::string defaultTaloxenPQRelayerUrl(
    protocol::ChainId chainId = protocol::TALOXEN_DEVNET_CHAIN_ID);
std::string defaultTaloxenIndexerUrl(protocol::ChainId chainId = protocol::TALOXEN_DEVNET_CHAIN_ID);

// The build-time EXPO_PUBLIC_TALOXEN_CHAIN_ID, else TALOXEN_DEFAULT_CHAIN_ID,
// passed through supportedChainId.
protocol::ChainId configuredTaloxenChainId();

// ---- Selected network ----

// The stored chain id when it is registered, else nothing.
std::optional<protocol::ChainId> getSelectedChainId();
void setSelectedChainId(protocol::ChainId chainId);

// ---- Probes ----

inline constexpr std::chrono::milliseconds DEFAULT_PROBE_TIMEOUT{8000};
inline constexpr std::chrono::milliseconds DEFAULT_HEALTH_TIMEOUT{6000};

// Asks the node at url for eth_chainId, giving up after timeout.
protocol::ChainId probeRpcChainId(const std::string& url,
                                  std::chrono::milliseconds timeout = DEFAULT_PROBE_TIMEOUT);

struct NetworkProbe {
  protocol::ChainId chainId = 0;
  std::int64_t latencyMs = 0;
};
common::OrderedJson toJson(const NetworkProbe& probe);
NetworkProbe probeNetwork(const std::string& url);

struct NetworkHealth {
  bool ok = false;
  std::uint64_t blockNumber = 0;  // when ok
  std::int64_t latencyMs = 0;     // when ok
  std::string error;              // when not ok
};
common::OrderedJson toJson(const NetworkHealth& health);
// One eth_blockNumber request to definition.rpcUrl; never throws.
NetworkHealth checkNetworkHealth(const ChainDefinition& definition,
                                 std::chrono::milliseconds timeout = DEFAULT_HEALTH_TIMEOUT);

// ---- Custom networks and overrides (persisted) ----

// The stored record, read leniently: anything unreadable or of another
// version reads as {version 1, custom [], rpcOverrides {}}.
struct StoredNetworks {
  common::OrderedJson custom = common::OrderedJson::array();
  common::OrderedJson rpcOverrides = common::OrderedJson::object();
};
StoredNetworks readStoredNetworks();

// Registers the stored custom networks and overrides once per process;
// invalid entries are skipped.
void loadCustomNetworks();
// Probes the RPC, refuses a different chain id or a built-in id, registers
// and stores the network, then announces a wallet change.
ChainDefinition addCustomNetwork(const CustomNetworkInput& input);
void removeCustomNetwork(protocol::ChainId chainId);
// With a URL: probes it and stores it as the built-in network's RPC URL;
// without: drops the override. Returns the definition after the change.
ChainDefinition setBuiltInRpcOverride(protocol::ChainId chainId,
                                      const std::optional<std::string>& url = std::nullopt);
std::optional<std::string> builtInRpcOverride(protocol::ChainId chainId);

// Back to the three built-in definitions with the load flag cleared and the
// descriptor cache emptied (tests and tools; listeners stay).
void resetChainRegistry();

// Tests only: points a built-in network's relayer and faucet at another
// service (a loopback server) until resetChainRegistry(), so no test ever
// reaches a public network's origin.
void redirectBuiltInServicesForTesting(protocol::ChainId chainId, const std::string& serviceUrl);

}  // namespace taloxen::chain
