#pragma once
// The account snapshot's published state: the record every screen reads for
// the active account on the selected network, the endpoint set it was built
// for, the initial/fallback state and the labels derived from a chain read.
//
// Nothing secret ever enters this record: the unlocked profile is published
// through publicProfileJson, which keeps public fields only.
#include <optional>
#include <string>

#include "core/chain/rpc_client.h"
#include "core/common/json.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/encoding.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::wallet {

using common::OrderedJson;
using protocol::BigInt;
using protocol::ChainId;

inline constexpr const char* ZERO_ADDRESS = "0x0000000000000000000000000000000000000000";

// The endpoints one snapshot instance talks to.
struct SnapshotEndpoints {
  ChainId chainId = 0;
  std::string rpcUrl;
  std::string faucetUrl;
  std::string pqRelayerUrl;
  std::string indexerUrl;
  bool operator==(const SnapshotEndpoints&) const = default;
};
OrderedJson toJson(const SnapshotEndpoints& endpoints);

// The override an instance starts with and takes after a wallet change: the
// stored selected network when it is set and differs from the configured one.
std::optional<ChainId> selectedChainOverride();
// Without an override: the configured network, each URL from its build-time
// key when set, else the network's default. With one: the override (through
// supportedChainId) with the defaults only.
SnapshotEndpoints resolveSnapshotEndpoints(const std::optional<ChainId>& override);

// One action's state: "idle", "requesting", "success" or "error".
struct SnapshotActionState {
  std::string status = "idle";
  std::optional<std::string> error;
  std::optional<OrderedJson> receipt;
};

struct AccountSnapshotState {
  std::string status = "loading";  // "loading", "live", "fallback"
  std::string walletStatus = "no-wallet";
  std::optional<custody::WalletPreview> walletPreview;
  std::optional<custody::AccountEntry> activeAccount;
  SnapshotActionState faucet;
  SnapshotActionState deploy;
  SnapshotActionState pqTx;
  SnapshotActionState pqRotate;
  // label, address, chainId, deployed, security {mode, recovery,
  // rotationRecommended, pqLayerEnabled}
  OrderedJson account = OrderedJson::object();
  bool accountReady = false;
  std::string activeAddress = ZERO_ADDRESS;
  std::optional<BigInt> balanceWei;
  std::string balanceNative = "0.0000";
  std::string balanceLabel;
  OrderedJson activity = OrderedJson::array();
  OrderedJson pending = OrderedJson::array();
  std::string chainName = "Taloxen";
  std::string nativeCurrencySymbol = "TLX";
  std::string deploymentLabel = "No wallet";
  std::string readinessLabel = "No wallet";
  std::optional<std::string> error;
  std::string keyType = custody::KEY_TYPE_MLDSA65;
  std::string latestBlock = "0";
  std::string rpcUrl;
  std::optional<OrderedJson> pqAccount;
  std::optional<OrderedJson> pqProfile;  // public fields only
  std::optional<std::string> pqCurrentPublicKeyCommitment;
  std::optional<OrderedJson> hashLadderStatus;
};

// The published object: the state's fields in order, then the derived values
// (chainId, rpcUrl and indexerUrl of the endpoint set, isTaloxenDevnet,
// isWatchOnly), which take precedence over the state's own.
OrderedJson publishedSnapshotJson(const AccountSnapshotState& state,
                                  const SnapshotEndpoints& endpoints);

// The profile without anything secret: no private key, no hash-ladder seed,
// journal or pending seed.
OrderedJson publicProfileJson(const custody::WalletProfile& profile);

// The network's name and native symbol ("Taloxen" and "TLX" for a network
// the registry does not know).
struct SnapshotNetworkNames {
  std::string chainName;
  std::string nativeCurrencySymbol;
};
SnapshotNetworkNames snapshotNetworkNames(ChainId chainId);

// The initial state (no error) and the fallback state after a failed load.
AccountSnapshotState buildFallbackState(ChainId chainId,
                                        const std::optional<custody::WalletPreview>& preview,
                                        const std::optional<std::string>& error,
                                        const std::optional<custody::AccountEntry>& activeEntry);

inline constexpr const char* SECURITY_MODES[] = {
    "Smart Account Ready", "Hybrid Protected", "PQ Ready",
    "PQ Native",           "Legacy",           "Compatibility Mode"};

// The chain's mode: tlx.readiness.securityMode, else tlx.securityMode.mode.
std::optional<std::string> chainSecurityMode(const chain::ChainAccountSnapshot& snapshot);
std::string derivedSecurityMode(const chain::ChainAccountSnapshot& snapshot, bool taloxenNetwork);
std::string derivedReadinessLabel(const chain::ChainAccountSnapshot& snapshot, bool watchOnly);
OrderedJson accountRecord(const std::string& label, const std::string& address, ChainId chainId,
                          bool deployed, const std::string& mode);

// The security record's `recovery`: "active" only when the slot's current
// control key has a kit (a backup recorded for this account and key version,
// not older than the key's last rotation); else "missing".
std::string recoveryState(ChainId chainId, const std::string& slot,
                          const std::optional<custody::WalletPreview>& preview);

// Keccak-256 of a hex key as "0x" hex.
std::string keyCommitment(std::string_view hexKey);

}  // namespace taloxen::wallet
