#pragma once
// Fixed protocol-level records of the three built-in Taloxen networks: chain
// ids, endpoints, native coin, block parameters and system contracts.
//
// The test and main network URLs are built from the deployment origins chosen
// at build time (core/common/deployment_settings.h). They are initialised when
// the program starts, so do not read them from another file's static
// initialiser.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/json.h"

namespace taloxen::protocol {

// EIP-155 chain id; always positive and at most 2^53 - 1, so it survives the
// trip through the interface's JSON numbers unchanged.
using ChainId = std::uint64_t;
inline constexpr ChainId MAX_CHAIN_ID = 9007199254740991ULL;

inline constexpr ChainId TALOXEN_DEVNET_CHAIN_ID = 84137;
inline constexpr ChainId TALOXEN_TESTNET_CHAIN_ID = 84138;
inline constexpr ChainId TALOXEN_MAINNET_CHAIN_ID = 84139;
inline constexpr ChainId TALOXEN_DEFAULT_CHAIN_ID = TALOXEN_MAINNET_CHAIN_ID;

// Development network (local services on the loopback interface).
extern const std::string TALOXEN_DEVNET_RPC_URL;       // the gateway
extern const std::string TALOXEN_DEVNET_NODE_RPC_URL;  // the execution node
extern const std::string TALOXEN_DEVNET_FAUCET_URL;
extern const std::string TALOXEN_DEVNET_PQ_RELAYER_URL;  // the faucet service
extern const std::string TALOXEN_DEVNET_EXPLORER_URL;
extern const std::string TALOXEN_DEVNET_INDEXER_URL;

// Test network: every service under the testnet origin.
extern const std::string TALOXEN_TESTNET_ORIGIN;
extern const std::string TALOXEN_TESTNET_RPC_URL;
extern const std::string TALOXEN_TESTNET_FAUCET_URL;      // the bare origin
extern const std::string TALOXEN_TESTNET_PQ_RELAYER_URL;  // the bare origin
extern const std::string TALOXEN_TESTNET_EXPLORER_URL;
extern const std::string TALOXEN_TESTNET_INDEXER_URL;
extern const std::string TALOXEN_TESTNET_SECONDARY_RPC_URL;
extern const std::string TALOXEN_TESTNET_SECONDARY_EXPLORER_URL;
extern const std::string TALOXEN_TESTNET_SECONDARY_FAUCET_URL;

// Main network: every service under the mainnet origin; no faucet.
extern const std::string TALOXEN_MAINNET_ORIGIN;
extern const std::string TALOXEN_MAINNET_RPC_URL;
extern const std::string TALOXEN_MAINNET_PQ_RELAYER_URL;  // the bare origin
extern const std::string TALOXEN_MAINNET_EXPLORER_URL;
extern const std::string TALOXEN_MAINNET_INDEXER_URL;

// System contracts.
inline constexpr const char* TALOXEN_MLDSA65_PRECOMPILE =
    "0x0000000000000000000000000000000000005400";
inline constexpr const char* TALOXEN_TX_CONTEXT_PRECOMPILE =
    "0x0000000000000000000000000000000000005401";
inline constexpr const char* TALOXEN_SECURITY_MODE_REGISTRY =
    "0x0000000000000000000000000000000000000201";
inline constexpr const char* TALOXEN_ACCOUNT_READINESS_REGISTRY =
    "0x0000000000000000000000000000000000000202";
inline constexpr const char* TALOXEN_ACCOUNT_FACTORY = "0x0000000000000000000000000000000000000203";
inline constexpr const char* TALOXEN_ACCOUNT_CONTROL_REGISTRY =
    "0x0000000000000000000000000000000000000204";
inline constexpr const char* TALOXEN_MIGRATION_RESERVE =
    "0x0000000000000000000000000000000000000205";
// Not a member of the contracts record nor of TALOXEN_SYSTEM_ADDRESSES.
inline constexpr const char* TALOXEN_HASH_LADDER_ACCOUNT_FACTORY =
    "0x0000000000000000000000000000000000000206";

struct NativeCurrency {
  std::string name;
  std::string symbol;
  int decimals = 18;
  bool operator==(const NativeCurrency&) const = default;
};

struct SystemContracts {
  std::string mldsa65Precompile;
  std::string txContextPrecompile;
  std::string securityModeRegistry;
  std::string accountReadinessRegistry;
  std::string accountFactory;
  std::string accountControlRegistry;
  std::string migrationReserve;
  bool operator==(const SystemContracts&) const = default;
};

struct NetworkProfile {
  std::string name;
  std::string shortName;
  ChainId chainId = 0;
  ChainId networkId = 0;
  std::vector<std::string> rpcUrls;
  std::vector<std::string> blockExplorerUrls;
  std::vector<std::string> faucetUrls;
  NativeCurrency nativeCurrency;
  int targetBlockTimeSeconds = 12;
  std::uint64_t gasLimit = 30'000'000;
  SystemContracts contracts;
  bool operator==(const NetworkProfile&) const = default;
};

struct SystemAddress {
  std::string address;
  std::string label;
};

const SystemContracts& taloxenSystemContracts();
// The system contracts with their labels, in the contracts record's order
// (the transaction review warns about transfers to these).
extern const std::vector<SystemAddress> TALOXEN_SYSTEM_ADDRESSES;

const NetworkProfile& taloxenDevnetNetwork();
const NetworkProfile& taloxenTestnetNetwork();
const NetworkProfile& taloxenMainnetNetwork();

// Profile names: "taloxen-devnet", "taloxen-testnet", "taloxen-mainnet", then
// the aliases "devnet", "testnet", "mainnet".
const std::vector<std::pair<std::string, const NetworkProfile*>>& taloxenNetworks();

const NetworkProfile* getTaloxenNetwork(const std::string& name);
const NetworkProfile* getTaloxenNetworkByChainId(ChainId chainId);
// The argument, else $TALOXEN_NETWORK, else $TALOXEN_NETWORK_PROFILE, else
// "taloxen-devnet"; lower-cased; must name a profile.
std::string getTaloxenNetworkName(const std::optional<std::string>& name = std::nullopt);
const NetworkProfile& getConfiguredTaloxenNetwork(
    const std::optional<std::string>& name = std::nullopt);

// The profile's first RPC URL (the loopback node for a development profile
// without any); throws for other profiles without one.
std::string defaultTaloxenRpcUrl(const NetworkProfile& profile);
// The first RPC URL not ending in "/rpc" (the execution node), else the first.
std::string defaultTaloxenExecutionRpcUrl(const NetworkProfile& profile);

struct NetworkConfigOptions {
  std::optional<NetworkProfile> network;
  std::optional<std::string> networkName;
  std::optional<ChainId> chainId;
};
// options.network, else the profile named networkName, else the profile of
// chainId, else the development profile.
NetworkProfile resolveNetworkConfig(const NetworkConfigOptions& options);

// The chain description handed to EVM JSON-RPC clients. Serialised as
// {id, name, nativeCurrency, rpcUrls {default {http [url]}, public {http [url]}},
//  blockExplorers {default {name, url}} (only with an explorer), testnet}.
struct BlockExplorer {
  std::string name;
  std::string url;
  bool operator==(const BlockExplorer&) const = default;
};
struct ChainDescriptor {
  ChainId id = 0;
  std::string name;
  NativeCurrency nativeCurrency;
  std::string rpcUrl;
  std::optional<BlockExplorer> blockExplorer;
  bool testnet = true;
  bool operator==(const ChainDescriptor&) const = default;
};
common::OrderedJson toJson(const ChainDescriptor& descriptor);

// Ready descriptors of the built-in networks, built from their profiles.
extern const ChainDescriptor taloxenDevnet;
extern const ChainDescriptor taloxenTestnet;
extern const ChainDescriptor taloxenMainnet;
extern const std::vector<ChainDescriptor> SUPPORTED_CHAINS;

// EIP-3085 wallet_addEthereumChain parameters.
common::OrderedJson walletAddEthereumChainParams(const NetworkProfile& profile);

common::OrderedJson toJson(const NativeCurrency& currency);
common::OrderedJson toJson(const SystemContracts& contracts);
common::OrderedJson toJson(const NetworkProfile& profile);

}  // namespace taloxen::protocol
