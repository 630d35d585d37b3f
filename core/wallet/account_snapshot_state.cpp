/*
 * Works out which network endpoints a wallet snapshot uses, builds the account state shown before
 * chain data is available, and turns state and profile into JSON. A chain override flows from
 * selectedChainOverride into resolveSnapshotEndpoints, whose result publishedSnapshotJson combines
 * with the AccountSnapshotState. buildFallbackState fills such a state from the preview, the
 * active entry and the build's settings alone, without asking a node. The security mode and
 * readiness helpers read an already fetched chain snapshot instead. Nothing is cached here: the
 * selected chain, active slot and backup state are looked up again on each call.
 */
#include "core/wallet/account_snapshot_state.h"

#include "core/custody/recovery_kit.h"

#include <algorithm>

#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/common/bytes.h"
#include "core/crypto/keccak.h"
#include "core/protocol/amounts.h"

namespace taloxen::wallet {

namespace {

// Written as its three UTF-8 bytes, so the text does not depend on the encoding the compiler
// assumes for the source.
const std::string EM_DASH = "\xE2\x80\x94";

// Amounts go into JSON as decimal text, since a JSON number read as a double is exact only up to
// 2^53, far less than one coin counted in wei.
std::string decimal(const BigInt& value) {
  return value.str();
}

OrderedJson actionJson(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// The value set for the build wins; the fallback is used only when readPublicEnv gives nothing.
std::string buildTimeUrl(const char* key, const std::string& fallback) {
  if (auto value = chain::readPublicEnv(key)) return *value;
  return fallback;
}

}  // namespace

OrderedJson toJson(const SnapshotEndpoints& endpoints) {
  OrderedJson json;
  json["chainId"] = endpoints.chainId;
  json["rpcUrl"] = endpoints.rpcUrl;
  json["faucetUrl"] = endpoints.faucetUrl;
  json["pqRelayerUrl"] = endpoints.pqRelayerUrl;
  json["indexerUrl"] = endpoints.indexerUrl;
  return json;
}

// Gives nothing both when no chain is selected and when the selected one is the configured chain.
// Selecting the configured chain explicitly therefore still uses the build's own URLs in
// resolveSnapshotEndpoints.
std::optional<ChainId> selectedChainOverride() {
  std::optional<ChainId> selected = chain::getSelectedChainId();
  if (!selected) return std::nullopt;
  if (*selected == chain::configuredTaloxenChainId()) return std::nullopt;
  return selected;
}

SnapshotEndpoints resolveSnapshotEndpoints(const std::optional<ChainId>& override) {
  SnapshotEndpoints endpoints;
  if (override) {
    // With an override the build's URLs are ignored, because they belong to the configured chain.
    // The id returned by supportedChainId, not the raw override, picks every URL, so the id and
    // the URLs always describe the same network.
    endpoints.chainId = chain::supportedChainId(*override);
    endpoints.rpcUrl = chain::defaultTaloxenRpcUrl(endpoints.chainId);
    endpoints.faucetUrl = chain::defaultTaloxenFaucetUrl(endpoints.chainId);
    endpoints.pqRelayerUrl = chain::defaultTaloxenPQRelayerUrl(endpoints.chainId);
    endpoints.indexerUrl = chain::defaultTaloxenIndexerUrl(endpoints.chainId);
    return endpoints;
  }
  endpoints.chainId = chain::configuredTaloxenChainId();
  // Each URL falls back on its own: a build that sets only the RPC URL keeps the network defaults
  // for the other three.
  endpoints.rpcUrl = buildTimeUrl(chain::EXPO_PUBLIC_TALOXEN_RPC_URL,
                                  chain::defaultTaloxenRpcUrl(endpoints.chainId));
  endpoints.faucetUrl = buildTimeUrl(chain::EXPO_PUBLIC_TALOXEN_FAUCET_URL,
                                     chain::defaultTaloxenFaucetUrl(endpoints.chainId));
  endpoints.pqRelayerUrl = buildTimeUrl(chain::EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL,
                                        chain::defaultTaloxenPQRelayerUrl(endpoints.chainId));
  endpoints.indexerUrl = buildTimeUrl(chain::EXPO_PUBLIC_TALOXEN_INDEXER_URL,
                                      chain::defaultTaloxenIndexerUrl(endpoints.chainId));
  return endpoints;
}

// An optional that is empty leaves its key out instead of writing null, so readers must test for
// the key. Chain id and URLs come from the endpoints argument, which must be the one the state was
// loaded with.
OrderedJson publishedSnapshotJson(const AccountSnapshotState& s,
                                  const SnapshotEndpoints& endpoints) {
  OrderedJson json;
  json["status"] = s.status;
  json["walletStatus"] = s.walletStatus;
  if (s.walletPreview) json["walletPreview"] = custody::walletPreviewToJson(*s.walletPreview);
  if (s.activeAccount) json["activeAccount"] = custody::accountEntryToJson(*s.activeAccount);
  json["faucetStatus"] = s.faucet.status;
  json["deployStatus"] = s.deploy.status;
  json["pqTxStatus"] = s.pqTx.status;
  json["pqRotateStatus"] = s.pqRotate.status;
  if (s.faucet.error) json["faucetError"] = actionJson(s.faucet.error);
  if (s.deploy.error) json["deployError"] = actionJson(s.deploy.error);
  if (s.pqTx.error) json["pqTxError"] = actionJson(s.pqTx.error);
  if (s.pqRotate.error) json["pqRotateError"] = actionJson(s.pqRotate.error);
  if (s.faucet.receipt) json["faucetReceipt"] = *s.faucet.receipt;
  if (s.deploy.receipt) json["deployReceipt"] = *s.deploy.receipt;
  if (s.pqTx.receipt) json["pqTxReceipt"] = *s.pqTx.receipt;
  if (s.pqRotate.receipt) json["pqRotateReceipt"] = *s.pqRotate.receipt;
  json["account"] = s.account;
  json["accountReady"] = s.accountReady;
  json["activeAddress"] = s.activeAddress;
  if (s.balanceWei) json["balanceWei"] = decimal(*s.balanceWei);
  json["balanceNative"] = s.balanceNative;
  json["balanceLabel"] = s.balanceLabel;
  json["activity"] = s.activity;
  json["pending"] = s.pending;
  json["chainName"] = s.chainName;
  json["nativeCurrencySymbol"] = s.nativeCurrencySymbol;
  json["deploymentLabel"] = s.deploymentLabel;
  json["readinessLabel"] = s.readinessLabel;
  if (s.error) json["error"] = *s.error;
  json["keyType"] = s.keyType;
  json["latestBlock"] = s.latestBlock;
  // Taken from the endpoints, not from s.rpcUrl, which buildFallbackState sets to the network
  // default even when the build names another URL.
  json["rpcUrl"] = endpoints.rpcUrl;
  if (s.pqAccount) json["pqAccount"] = *s.pqAccount;
  if (s.pqProfile) json["pqProfile"] = *s.pqProfile;
  if (s.pqCurrentPublicKeyCommitment) {
    json["pqCurrentPublicKeyCommitment"] = *s.pqCurrentPublicKeyCommitment;
  }
  if (s.hashLadderStatus) json["hashLadderStatus"] = *s.hashLadderStatus;
  json["chainId"] = endpoints.chainId;
  json["indexerUrl"] = endpoints.indexerUrl;
  json["isTaloxenDevnet"] = chain::isTaloxenNetwork(endpoints.chainId);
  // Derived from walletStatus, so the flag and the status cannot disagree.
  json["isWatchOnly"] = s.walletStatus == "watch-only";
  return json;
}

// Copies chosen fields one by one, and of each key only its publicKey. A field added to
// WalletProfile stays out of this JSON until it is added here, which keeps key material from
// slipping through; do not replace this with a whole-profile conversion.
OrderedJson publicProfileJson(const custody::WalletProfile& profile) {
  OrderedJson json;
  json["version"] = profile.version;
  json["chainId"] = profile.chainId;
  json["currentKey"] = OrderedJson{{"publicKey", profile.currentKey.publicKey}};
  if (profile.deploymentKey) {
    json["deploymentKey"] = OrderedJson{{"publicKey", profile.deploymentKey->publicKey}};
  }
  json["deploymentPublicKey"] = profile.deploymentPublicKey;
  json["deploymentSalt"] = profile.deploymentSalt;
  json["accountAddress"] = profile.accountAddress;
  if (profile.currentPublicKeyCommitment) {
    json["currentPublicKeyCommitment"] = *profile.currentPublicKeyCommitment;
  }
  json["keyVersion"] = profile.keyVersion;
  if (profile.lastRotationAt) json["lastRotationAt"] = *profile.lastRotationAt;
  if (profile.lastRotationTransactionHash) {
    json["lastRotationTransactionHash"] = *profile.lastRotationTransactionHash;
  }
  if (profile.keyType) json["keyType"] = *profile.keyType;
  if (profile.hashLadder) {
    json["hashLadder"] = OrderedJson{{"accountKey", profile.hashLadder->accountKey}};
  }
  return json;
}

SnapshotNetworkNames snapshotNetworkNames(ChainId chainId) {
  if (auto definition = chain::getChainDefinition(chainId)) {
    return {definition->name, definition->nativeCurrency.symbol};
  }
  return {"Taloxen", "TLX"};
}

OrderedJson accountRecord(const std::string& label, const std::string& address, ChainId chainId,
                          bool deployed, const std::string& mode) {
  // Marks the three modes that count as having the layer; another mode, such as "Compatibility
  // Mode", gives false.
  bool layer = mode == "PQ Native" || mode == "PQ Ready" || mode == "Hybrid Protected";
  OrderedJson security;
  security["mode"] = mode;
  // "active" is set by the loader once it knows the current key has a kit.
  security["recovery"] = "missing";
  security["rotationRecommended"] = false;
  security["pqLayerEnabled"] = layer;
  OrderedJson account;
  account["label"] = label;
  account["address"] = address;
  account["chainId"] = chainId;
  account["deployed"] = deployed;
  account["security"] = std::move(security);
  return account;
}

// The address is chosen in a fixed order: the watched address, the preview's, the build's, then
// the zero address. An error makes the status "fallback"; without one the state is "loading".
AccountSnapshotState buildFallbackState(ChainId chainId,
                                        const std::optional<custody::WalletPreview>& preview,
                                        const std::optional<std::string>& error,
                                        const std::optional<custody::AccountEntry>& activeEntry) {
  AccountSnapshotState s;
  bool watch = activeEntry && activeEntry->kind == custody::ACCOUNT_KIND_WATCH;
  s.status = error ? "fallback" : "loading";
  s.walletStatus = watch ? "watch-only" : preview ? "read-only-ready" : "no-wallet";
  s.walletPreview = preview;
  s.activeAccount = activeEntry;
  std::optional<std::string> buildAddress =
      chain::readPublicEnv(chain::EXPO_PUBLIC_TALOXEN_ACCOUNT_ADDRESS);
  // Only the "0x" prefix is tested, not length or digits. A value without it is dropped here,
  // before it can count towards the address or accountReady.
  if (buildAddress && buildAddress->rfind("0x", 0) != 0) buildAddress.reset();
  // A watch entry without an address falls through to the next sources but keeps its watch-only
  // status and labels.
  if (watch && activeEntry->address) {
    s.activeAddress = *activeEntry->address;
  } else if (preview && !preview->accountAddress.empty()) {
    s.activeAddress = preview->accountAddress;
  } else if (buildAddress) {
    s.activeAddress = *buildAddress;
  } else {
    s.activeAddress = ZERO_ADDRESS;
  }
  std::string label =
      activeEntry && !activeEntry->label.empty() ? activeEntry->label : "Taloxen Account";
  s.account = accountRecord(label, s.activeAddress, chainId, false, "PQ Native");
  // A watch-only account keeps the "missing" set by accountRecord; the backup lookup is for the
  // active slot's own key.
  if (!watch) {
    s.account["security"]["recovery"] =
        recoveryState(chainId, custody::getActiveWalletSlot(), preview);
  }
  s.accountReady = preview.has_value() || buildAddress.has_value() || watch;
  SnapshotNetworkNames names = snapshotNetworkNames(chainId);
  s.chainName = names.chainName;
  s.nativeCurrencySymbol = names.nativeCurrencySymbol;
  s.balanceNative = "0.0000";
  // The label shows a dash for a balance not yet known, for example "— TLX", while balanceNative
  // still holds a parsable zero.
  s.balanceLabel = EM_DASH + " " + names.nativeCurrencySymbol;
  s.deploymentLabel = watch ? "Watch-only" : preview ? "Counterfactual" : "No wallet";
  s.readinessLabel = watch ? "Watch-only" : preview ? "PQ Native Pending Deployment" : "No wallet";
  s.error = error;
  s.keyType = !watch && preview && preview->keyType == custody::KEY_TYPE_HASH_LADDER
                  ? custody::KEY_TYPE_HASH_LADDER
                  : custody::KEY_TYPE_MLDSA65;
  s.rpcUrl = chain::defaultTaloxenRpcUrl(chain::supportedChainId(chainId));
  return s;
}

// Looks at readiness.securityMode first, then securityMode.mode. A missing, non-string or empty
// value moves on to the next source. The text is returned as reported, without checking it against
// SECURITY_MODES.
std::optional<std::string> chainSecurityMode(const chain::ChainAccountSnapshot& snapshot) {
  if (!snapshot.tlx) return std::nullopt;
  const auto& readiness = snapshot.tlx->readiness;
  if (readiness && readiness->is_object()) {
    auto it = readiness->find("securityMode");
    // The type test must come before get, which throws on a value that is not a string.
    if (it != readiness->end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  const auto& mode = snapshot.tlx->securityMode;
  if (mode && mode->is_object()) {
    auto it = mode->find("mode");
    if (it != mode->end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

// An undeployed account on a Taloxen network is "PQ Native" whatever the chain reports. Otherwise
// a reported mode counts only if listed in SECURITY_MODES: an unlisted "X" on a deployed account
// becomes "PQ Native" on a Taloxen network and "Compatibility Mode" elsewhere.
std::string derivedSecurityMode(const chain::ChainAccountSnapshot& snapshot, bool taloxenNetwork) {
  if (taloxenNetwork && !snapshot.deployed) return "PQ Native";
  if (auto mode = chainSecurityMode(snapshot)) {
    if (std::find(std::begin(SECURITY_MODES), std::end(SECURITY_MODES), *mode) !=
        std::end(SECURITY_MODES)) {
      return *mode;
    }
  }
  return taloxenNetwork ? "PQ Native" : "Compatibility Mode";
}

// Unlike derivedSecurityMode, this shows the chain's text even when it is not a listed mode.
// Deployment is tested before watchOnly, so a deployed watched account without a reported mode
// reads "PQ Native".
std::string derivedReadinessLabel(const chain::ChainAccountSnapshot& snapshot, bool watchOnly) {
  if (auto mode = chainSecurityMode(snapshot)) return *mode;
  if (snapshot.deployed) return "PQ Native";
  if (watchOnly) return "Watch-only";
  return "PQ Native Pending Deployment";
}

// The backup is looked up by chain and by the account key made from slot and preview, so a kit
// recorded for one chain or account does not mark another as "active".
std::string recoveryState(ChainId chainId, const std::string& slot,
                          const std::optional<custody::WalletPreview>& preview) {
  if (!preview || preview->accountAddress.empty()) return "missing";
  custody::BackupState backup =
      custody::getKeyBackupState(chainId, custody::accountKeyOf(slot, *preview));
  return backup.backedUp ? "active" : "missing";
}

// Hashes the decoded bytes, not the hex text, so upper and lower case digits give the same
// commitment. Undecodable input throws a UserError; the result is "0x" and 64 digits.
std::string keyCommitment(std::string_view hexKey) {
  common::Bytes bytes;
  if (!common::decodeHex(hexKey, bytes)) throw common::UserError("Invalid key hex.");
  auto hash = crypto::keccak256(bytes);
  return common::toPrefixedHex(common::ByteView(hash.data(), hash.size()));
}

}  // namespace taloxen::wallet
