/*
 * Holds the endpoints and chain data of the devnet, testnet and mainnet, and picks a network by
 * name, chain id or environment variable. The URL constants feed three profiles, each built once
 * on first use, and the chain descriptors and name table are derived from those profiles. Lookups
 * hand out pointers or references to the static profiles, which callers don't own, while
 * resolveNetworkConfig returns a copy. Constants are initialised from top to bottom, so each must
 * stay below the ones it reads, and the profile functions must not run before the URLs exist.
 */
#include "core/protocol/network_profiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/common/deployment_settings.h"
#include "core/common/errors.h"

namespace taloxen::protocol {

const std::string TALOXEN_DEVNET_RPC_URL = "http://127.0.0.1:18545/rpc";
const std::string TALOXEN_DEVNET_NODE_RPC_URL = "http://127.0.0.1:8545";
const std::string TALOXEN_DEVNET_FAUCET_URL = "http://127.0.0.1:18546";
// Devnet serves the relayer from the faucet's address.
const std::string TALOXEN_DEVNET_PQ_RELAYER_URL = TALOXEN_DEVNET_FAUCET_URL;
const std::string TALOXEN_DEVNET_EXPLORER_URL = "http://127.0.0.1:18547";
const std::string TALOXEN_DEVNET_INDEXER_URL = "http://127.0.0.1:18549";

// Paths are appended to the origin as they are, so an origin ending in a slash would give a double
// slash.
const std::string TALOXEN_TESTNET_ORIGIN =
    common::deploymentOrigin(common::DeploymentNetwork::Testnet);
const std::string TALOXEN_TESTNET_RPC_URL = TALOXEN_TESTNET_ORIGIN + "/rpc";
const std::string TALOXEN_TESTNET_FAUCET_URL = TALOXEN_TESTNET_ORIGIN;
const std::string TALOXEN_TESTNET_PQ_RELAYER_URL = TALOXEN_TESTNET_ORIGIN;
const std::string TALOXEN_TESTNET_EXPLORER_URL = TALOXEN_TESTNET_ORIGIN + "/explorer";
const std::string TALOXEN_TESTNET_INDEXER_URL = TALOXEN_TESTNET_ORIGIN + "/api/indexer";
// The secondary testnet endpoints are copies of the primary ones, so switching to them reaches the
// same host.
const std::string TALOXEN_TESTNET_SECONDARY_RPC_URL = TALOXEN_TESTNET_RPC_URL;
const std::string TALOXEN_TESTNET_SECONDARY_EXPLORER_URL = TALOXEN_TESTNET_EXPLORER_URL;
const std::string TALOXEN_TESTNET_SECONDARY_FAUCET_URL = TALOXEN_TESTNET_FAUCET_URL;

const std::string TALOXEN_MAINNET_ORIGIN =
    common::deploymentOrigin(common::DeploymentNetwork::Mainnet);
const std::string TALOXEN_MAINNET_RPC_URL = TALOXEN_MAINNET_ORIGIN + "/rpc";
const std::string TALOXEN_MAINNET_PQ_RELAYER_URL = TALOXEN_MAINNET_ORIGIN;
const std::string TALOXEN_MAINNET_EXPLORER_URL = TALOXEN_MAINNET_ORIGIN + "/explorer";
const std::string TALOXEN_MAINNET_INDEXER_URL = TALOXEN_MAINNET_ORIGIN + "/api/indexer";

// The same seven addresses as in taloxenSystemContracts, here paired with labels; a new system
// contract has to be added to both.
const std::vector<SystemAddress> TALOXEN_SYSTEM_ADDRESSES = {
    {TALOXEN_MLDSA65_PRECOMPILE, "ML-DSA-65 precompile"},
    {TALOXEN_TX_CONTEXT_PRECOMPILE, "TALOXEN_TX_CONTEXT precompile"},
    {TALOXEN_SECURITY_MODE_REGISTRY, "SecurityModeRegistry"},
    {TALOXEN_ACCOUNT_READINESS_REGISTRY, "AccountReadinessRegistry"},
    {TALOXEN_ACCOUNT_FACTORY, "TaloxenAccountFactory"},
    {TALOXEN_ACCOUNT_CONTROL_REGISTRY, "AccountControlRegistry"},
    {TALOXEN_MIGRATION_RESERVE, "TaloxenMigrationReserve"},
};

namespace {

// The networks differ only in the arguments: currency, block time, gas limit and system contracts
// are the same for each, and the network id equals the chain id. The order of the URL lists
// matters, because the front entry serves as the default.
NetworkProfile makeProfile(std::string name, std::string shortName, ChainId chainId,
                           std::vector<std::string> rpcUrls, std::vector<std::string> explorers,
                           std::vector<std::string> faucets) {
  NetworkProfile profile;
  profile.name = std::move(name);
  profile.shortName = std::move(shortName);
  profile.chainId = chainId;
  profile.networkId = chainId;
  profile.rpcUrls = std::move(rpcUrls);
  profile.blockExplorerUrls = std::move(explorers);
  profile.faucetUrls = std::move(faucets);
  // With 18 decimals, one TLX is 10^18 of the smallest unit.
  profile.nativeCurrency = {"Taloxen", "TLX", 18};
  profile.targetBlockTimeSeconds = 12;
  profile.gasLimit = 30'000'000;
  profile.contracts = taloxenSystemContracts();
  return profile;
}

std::string lowerCase(std::string text) {
  // Taking the character as unsigned matters: std::tolower has undefined behaviour for negative
  // values other than EOF, which a signed char above 0x7f would give.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A variable that is set but empty counts as not set, so the next source is tried. The text is
// copied because later changes to the environment may invalidate the pointer.
std::optional<std::string> envValue(const char* key) {
  const char* value = std::getenv(key);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The word passed as what must carry its own trailing space: "execution " gives "no default
// Taloxen execution RPC URL", and an empty one leaves no gap. Being noreturn, it lets callers end
// without a return statement.
[[noreturn]] void throwNoDefaultUrl(const char* what, const NetworkProfile& profile) {
  throw common::UserError(std::string("no default Taloxen ") + what + "RPC URL configured for " +
                          profile.name + " (" + std::to_string(profile.chainId) +
                          "); pass rpcUrl explicitly");
}

bool endsWith(const std::string& text, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

const SystemContracts& taloxenSystemContracts() {
  // Filled by position, so the order must follow the fields of SystemContracts.
  static const SystemContracts contracts{
      TALOXEN_MLDSA65_PRECOMPILE,     TALOXEN_TX_CONTEXT_PRECOMPILE,
      TALOXEN_SECURITY_MODE_REGISTRY, TALOXEN_ACCOUNT_READINESS_REGISTRY,
      TALOXEN_ACCOUNT_FACTORY,        TALOXEN_ACCOUNT_CONTROL_REGISTRY,
      TALOXEN_MIGRATION_RESERVE,
  };
  return contracts;
}

// The order of the two RPC URLs is relied on: defaultTaloxenRpcUrl takes the first, on port 18545,
// while defaultTaloxenExecutionRpcUrl skips it for its "/rpc" ending and takes the one on port
// 8545.
const NetworkProfile& taloxenDevnetNetwork() {
  static const NetworkProfile profile =
      makeProfile("Taloxen Devnet", "taloxen-devnet", TALOXEN_DEVNET_CHAIN_ID,
                  {TALOXEN_DEVNET_RPC_URL, TALOXEN_DEVNET_NODE_RPC_URL},
                  {TALOXEN_DEVNET_EXPLORER_URL}, {TALOXEN_DEVNET_FAUCET_URL});
  return profile;
}

const NetworkProfile& taloxenTestnetNetwork() {
  static const NetworkProfile profile = makeProfile(
      "Taloxen Testnet", "taloxen-testnet", TALOXEN_TESTNET_CHAIN_ID, {TALOXEN_TESTNET_RPC_URL},
      {TALOXEN_TESTNET_EXPLORER_URL}, {TALOXEN_TESTNET_FAUCET_URL});
  return profile;
}

// Mainnet has no faucet, so its faucet list stays empty.
const NetworkProfile& taloxenMainnetNetwork() {
  static const NetworkProfile profile =
      makeProfile("Taloxen", "taloxen", TALOXEN_MAINNET_CHAIN_ID, {TALOXEN_MAINNET_RPC_URL},
                  {TALOXEN_MAINNET_EXPLORER_URL}, {});
  return profile;
}

namespace {
ChainDescriptor descriptorFromProfile(const NetworkProfile& profile) {
  ChainDescriptor descriptor;
  descriptor.id = profile.chainId;
  descriptor.name = profile.name;
  descriptor.nativeCurrency = profile.nativeCurrency;
  // Calling front() on an empty list is undefined, so a profile passed here needs at least one RPC
  // URL; the three built-in ones have it.
  descriptor.rpcUrl = profile.rpcUrls.front();
  if (!profile.blockExplorerUrls.empty()) {
    descriptor.blockExplorer = BlockExplorer{"Taloxen Explorer", profile.blockExplorerUrls.front()};
  }
  // Whatever is not mainnet counts as a testnet, devnet included.
  descriptor.testnet = profile.chainId != TALOXEN_MAINNET_CHAIN_ID;
  return descriptor;
}
}  // namespace

// Defined after the URL constants above, whose values they read.
const ChainDescriptor taloxenDevnet = descriptorFromProfile(taloxenDevnetNetwork());
const ChainDescriptor taloxenTestnet = descriptorFromProfile(taloxenTestnetNetwork());
const ChainDescriptor taloxenMainnet = descriptorFromProfile(taloxenMainnetNetwork());
// Holds copies of the three descriptors, so it has to be defined after them.
const std::vector<ChainDescriptor> SUPPORTED_CHAINS = {taloxenDevnet, taloxenTestnet,
                                                       taloxenMainnet};

// The single RPC URL is wrapped in a list and repeated under "default" and "public". The
// "blockExplorers" key is left out entirely when the descriptor has no explorer, rather than
// written as null.
common::OrderedJson toJson(const ChainDescriptor& descriptor) {
  common::OrderedJson json;
  json["id"] = descriptor.id;
  json["name"] = descriptor.name;
  json["nativeCurrency"] = toJson(descriptor.nativeCurrency);
  common::OrderedJson http = {{"http", common::OrderedJson::array({descriptor.rpcUrl})}};
  json["rpcUrls"] = {{"default", http}, {"public", http}};
  if (descriptor.blockExplorer) {
    json["blockExplorers"] = {
        {"default",
         {{"name", descriptor.blockExplorer->name}, {"url", descriptor.blockExplorer->url}}}};
  }
  json["testnet"] = descriptor.testnet;
  return json;
}

// Six names lead to three profiles: each network has a long name and a short alias. The order here
// is also the order in which getTaloxenNetworkName lists the accepted names in its error message.
const std::vector<std::pair<std::string, const NetworkProfile*>>& taloxenNetworks() {
  static const std::vector<std::pair<std::string, const NetworkProfile*>> networks = {
      {"taloxen-devnet", &taloxenDevnetNetwork()},   {"taloxen-testnet", &taloxenTestnetNetwork()},
      {"taloxen-mainnet", &taloxenMainnetNetwork()}, {"devnet", &taloxenDevnetNetwork()},
      {"testnet", &taloxenTestnetNetwork()},         {"mainnet", &taloxenMainnetNetwork()},
  };
  return networks;
}

// The match is exact and case-sensitive, so callers taking user text must lower-case it first. An
// unknown name gives a null pointer.
const NetworkProfile* getTaloxenNetwork(const std::string& name) {
  for (const auto& [key, profile] : taloxenNetworks()) {
    if (key == name) return profile;
  }
  return nullptr;
}

const NetworkProfile* getTaloxenNetworkByChainId(ChainId chainId) {
  for (const NetworkProfile* profile :
       {&taloxenDevnetNetwork(), &taloxenTestnetNetwork(), &taloxenMainnetNetwork()}) {
    if (profile->chainId == chainId) return profile;
  }
  return nullptr;
}

// Sources are tried in order: the argument, TALOXEN_NETWORK, TALOXEN_NETWORK_PROFILE, then devnet.
// An empty argument counts as absent. The result is lower-cased but an alias is not expanded:
// "Testnet" returns "testnet", not "taloxen-testnet".
std::string getTaloxenNetworkName(const std::optional<std::string>& name) {
  std::optional<std::string> given = name && !name->empty() ? name : std::nullopt;
  if (!given) given = envValue("TALOXEN_NETWORK");
  if (!given) given = envValue("TALOXEN_NETWORK_PROFILE");
  std::string normalised = lowerCase(given.value_or("taloxen-devnet"));
  if (getTaloxenNetwork(normalised) == nullptr) {
    std::string accepted;
    for (const auto& [key, profile] : taloxenNetworks()) {
      if (!accepted.empty()) accepted += ", ";
      accepted += key;
    }
    // The message quotes the name as it was given, before lower-casing, so the user recognises it.
    throw common::UserError("unsupported network \"" + given.value_or("taloxen-devnet") +
                            "\". Use " + accepted + ".");
  }
  return normalised;
}

const NetworkProfile& getConfiguredTaloxenNetwork(const std::optional<std::string>& name) {
  // The pointer can't be null here, since getTaloxenNetworkName either returns a name found in the
  // table or throws.
  return *getTaloxenNetwork(getTaloxenNetworkName(name));
}

// The built-in profiles return at the first line. The fallbacks serve profiles with an empty URL
// list: the devnet chain id still gets the local node, and other chains throw.
std::string defaultTaloxenRpcUrl(const NetworkProfile& profile) {
  if (!profile.rpcUrls.empty()) return profile.rpcUrls.front();
  if (profile.chainId == TALOXEN_DEVNET_CHAIN_ID) return TALOXEN_DEVNET_NODE_RPC_URL;
  throwNoDefaultUrl("", profile);
}

// Prefers the first URL that does not end in "/rpc". Testnet and mainnet list only an "/rpc" URL,
// so the loop finds nothing there and the front entry is returned after all.
std::string defaultTaloxenExecutionRpcUrl(const NetworkProfile& profile) {
  for (const auto& url : profile.rpcUrls) {
    if (!endsWith(url, "/rpc")) return url;
  }
  if (!profile.rpcUrls.empty()) return profile.rpcUrls.front();
  if (profile.chainId == TALOXEN_DEVNET_CHAIN_ID) return TALOXEN_DEVNET_NODE_RPC_URL;
  throwNoDefaultUrl("execution ", profile);
}

// A complete profile wins over a name, and a name over a chain id. An unknown name or id is passed
// over without an error, so the result can be devnet; getConfiguredTaloxenNetwork is the variant
// that throws. Names are not lower-cased here.
NetworkProfile resolveNetworkConfig(const NetworkConfigOptions& options) {
  if (options.network) return *options.network;
  if (options.networkName) {
    if (const NetworkProfile* profile = getTaloxenNetwork(*options.networkName)) return *profile;
  }
  if (options.chainId) {
    if (const NetworkProfile* profile = getTaloxenNetworkByChainId(*options.chainId)) {
      return *profile;
    }
  }
  return taloxenDevnetNetwork();
}

common::OrderedJson toJson(const NativeCurrency& currency) {
  return {{"name", currency.name}, {"symbol", currency.symbol}, {"decimals", currency.decimals}};
}

common::OrderedJson toJson(const SystemContracts& contracts) {
  return {{"mldsa65Precompile", contracts.mldsa65Precompile},
          {"txContextPrecompile", contracts.txContextPrecompile},
          {"securityModeRegistry", contracts.securityModeRegistry},
          {"accountReadinessRegistry", contracts.accountReadinessRegistry},
          {"accountFactory", contracts.accountFactory},
          {"accountControlRegistry", contracts.accountControlRegistry},
          {"migrationReserve", contracts.migrationReserve}};
}

common::OrderedJson toJson(const NetworkProfile& profile) {
  common::OrderedJson json;
  json["name"] = profile.name;
  json["shortName"] = profile.shortName;
  json["chainId"] = profile.chainId;
  json["networkId"] = profile.networkId;
  json["rpcUrls"] = profile.rpcUrls;
  json["blockExplorerUrls"] = profile.blockExplorerUrls;
  json["faucetUrls"] = profile.faucetUrls;
  json["nativeCurrency"] = toJson(profile.nativeCurrency);
  json["targetBlockTimeSeconds"] = profile.targetBlockTimeSeconds;
  json["gasLimit"] = profile.gasLimit;
  json["contracts"] = toJson(profile.contracts);
  return json;
}

// Builds the parameter object of the wallet_addEthereumChain request, which expects the chain id
// as a hex string, whereas toJson writes it as a number.
common::OrderedJson walletAddEthereumChainParams(const NetworkProfile& profile) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  ChainId value = profile.chainId;
  // Takes the lowest four bits each round and puts their digit in front: 26 gives "a", then "1a",
  // hence "0x1a". Testing at the end makes zero yield "0" instead of no digits, and no leading
  // zeros arise.
  do {
    hex.insert(hex.begin(), kHex[value & 0xf]);
    value >>= 4;
  } while (value != 0);
  common::OrderedJson json;
  json["chainId"] = "0x" + hex;
  json["chainName"] = profile.name;
  json["nativeCurrency"] = toJson(profile.nativeCurrency);
  json["rpcUrls"] = profile.rpcUrls;
  json["blockExplorerUrls"] = profile.blockExplorerUrls;
  return json;
}

}  // namespace taloxen::protocol
