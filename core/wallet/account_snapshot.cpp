/*
 * Keeps a displayable state of the active account and hands it to a publisher as JSON whenever it
 * changes. A loader thread builds a whole new state from wallet, chain and indexer, while a poller
 * thread settles pending transactions and notices when a lost node is back. Reloads are numbered:
 * requested_ is the newest asked for, completed_ the newest finished, and a load that is no longer
 * the newest is dropped. mutex_ guards the fields and publishMutex_ the order of publications;
 * where both are needed, publishMutex_ is taken first.
 */
#include "core/wallet/account_snapshot.h"

#include <algorithm>
#include <future>
#include <iostream>

#include "core/chain/hash_ladder_accounts.h"
#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/chain/rpc_client.h"
#include "core/common/wallet_change.h"
#include "core/protocol/amounts.h"
#include "core/protocol/pq_transaction.h"
#include "core/wallet/account_snapshot_internal.h"
#include "core/wallet/activity_decode.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/pending_transactions.h"
#include "core/wallet/tracked_assets.h"

namespace taloxen::wallet {

namespace {

const std::string EM_DASH_SPACE = "\xE2\x80\x94 ";

OrderedJson activityJson(const std::vector<ActivityItem>& items) {
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) list.push_back(activityItemToJson(item));
  return list;
}

OrderedJson pendingJson(const std::vector<PendingTransaction>& entries) {
  OrderedJson list = OrderedJson::array();
  for (const auto& entry : entries) {
    OrderedJson json = pendingTransactionToJson(entry);
    // The signed bytes stay in the store: the screens never need them.
    json.erase("rawTransaction");
    // The relative submission time the pending card shows, as the feed's.
    json["timestamp"] = formatActivityTimestamp(entry.submittedAt);
    list.push_back(std::move(json));
  }
  return list;
}

std::vector<ActivityItem> indexedItems(const WalletAccountKey& key, const std::string& address,
                                       const SnapshotEndpoints& endpoints) {
  // Any failure here yields an empty list, so an indexer that is down costs the indexed history
  // but does not fail the load.
  try {
    auto answer = chain::readTaloxenAccountActivity(
        address, chain::IndexerOptions{endpoints.chainId, endpoints.indexerUrl});
    std::vector<ActivityItem> items =
        indexedActivityItems(key, std::optional<chain::TaloxenAccountActivity>(answer));
    // Sends through the smart account reach the indexer as calls to itself.
    ChainId chainId = endpoints.chainId;
    // Captures the chain id by value and compares addresses without regard to case, since the same
    // contract may be written in lower case or with a mixed-case checksum. Untracked contracts
    // give nullopt.
    TokenLookup tokens = [chainId](const std::string& contract) -> std::optional<TokenFace> {
      for (const auto& token : listTrackedTokens(chainId)) {
        if (common::equalsIgnoringAsciiCase(token.address, contract))
          return TokenFace{token.symbol, token.decimals};
      }
      return std::nullopt;
    };
    decodeIndexedAccountCalls(items, address, chain::ChainOptions{chainId, endpoints.rpcUrl},
                              snapshotNetworkNames(chainId).nativeCurrencySymbol, tokens);
    return items;
  } catch (const std::exception&) {
    return {};
  }
}

// Gives an empty string for a non-object, a missing name or a non-string value, so callers have
// one case to test.
std::string jsonText(const common::Json& value, const char* name) {
  if (!value.is_object()) return {};
  auto it = value.find(name);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The chain's commitment of the current control key, when it reports one.
std::optional<std::string> chainCommitment(const chain::ChainAccountSnapshot& snapshot) {
  if (!snapshot.tlx || !snapshot.tlx->readiness) return std::nullopt;
  const auto& readiness = *snapshot.tlx->readiness;
  // The outer object wraps a second one under the same name. Its presence is checked first because
  // readiness is const, so indexing cannot add a missing key.
  if (!readiness.is_object() || !readiness.contains("readiness")) return std::nullopt;
  std::string commitment = jsonText(readiness["readiness"], "pqPublicKeyCommitment");
  // An account the chain does not hold yet reports the zero hash: no key.
  bool zero = commitment.size() > 2 && commitment.find_first_not_of('0', 2) == std::string::npos;
  // The zero test starts after the "0x" prefix: "0x0000" has nothing but zeros from index 2 and
  // counts as no key, while "0x000a" is kept.
  if (commitment.empty() || zero) return std::nullopt;
  return commitment;
}

// The parts of a live state every key type shares.
void fillFromChain(AccountSnapshotState& s, const chain::ChainAccountSnapshot& snapshot,
                   const SnapshotEndpoints& endpoints, const std::string& label, bool watchOnly) {
  bool taloxen = chain::isTaloxenNetwork(endpoints.chainId);
  std::string mode = derivedSecurityMode(snapshot, taloxen);
  s.status = "live";
  // Reads s.activeAddress, so the caller must have set it already. It also replaces s.account as a
  // whole, so anything added to that record, such as the recovery state, has to be written after
  // this function returns.
  s.account = accountRecord(label, s.activeAddress, endpoints.chainId, snapshot.deployed, mode);
  s.accountReady = true;
  s.balanceWei = snapshot.balanceWei;
  s.balanceNative = protocol::formatBalanceWei(snapshot.balanceWei);
  SnapshotNetworkNames names = snapshotNetworkNames(endpoints.chainId);
  s.chainName = names.chainName;
  s.nativeCurrencySymbol = names.nativeCurrencySymbol;
  s.balanceLabel = s.balanceNative + " " + names.nativeCurrencySymbol;
  s.deploymentLabel = watchOnly ? "Watch-only" : snapshot.deployed ? "Deployed" : "Counterfactual";
  s.readinessLabel = derivedReadinessLabel(snapshot, watchOnly);
  s.latestBlock = snapshot.latestBlock.str();
  s.rpcUrl = endpoints.rpcUrl;
}

// A rotation interrupted after its new key took over is completed here, so
// the wallet always signs with the key in control (failures ignored).
void finishInterruptedKeyRotation(const std::string& slot, const SnapshotEndpoints& endpoints) {
  try {
    // Read before settling, because its accountAddress is still needed below to file the activity
    // entry.
    std::optional<PendingKeyRotation> pending = readPendingKeyRotation(slot);
    if (!pending) return;
    if (settlePendingKeyRotation(slot, chain::ChainOptions{endpoints.chainId, endpoints.rpcUrl}) !=
        PendingRotationOutcome::Completed) {
      return;
    }
    // Fetched after the rotation has completed, so the key version in the entry is that of the new
    // key. If this or the recording throws, the settled rotation stands and only the entry is
    // lost.
    custody::WalletProfile profile =
        custody::requireUnlockedWalletProfileForSlot(slot, endpoints.chainId);
    ActivityItem item;
    item.type = "security";
    item.title = "PQ key rotated";
    item.detail = rotatedKeyDetail(profile.keyVersion);
    item.badge = "PQ Native";
    item.source = "local";
    item.direction = "unknown";
    item.labels = std::vector<std::string>{"PQ key rotated"};
    item.security = "ML-DSA PQ rotation";
    item.status = "success";
    recordWalletActivity(WalletAccountKey{endpoints.chainId, pending->accountAddress}, item);
  } catch (const std::exception&) {
  }
}

// The text of a failure caught at a thread's top, as valid UTF-8.
std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    // An empty message falls through to the general text below, so the error shown is never blank.
    if (*error.what()) return common::validUtf8(error.what());
  } catch (...) {
  }
  return "The account could not be loaded.";
}

}  // namespace

// ---- Construction and threads ---------------------------------------------

AccountSnapshot::AccountSnapshot(Publisher publisher) : publisher_(std::move(publisher)) {
  state_ = buildFallbackState(protocol::TALOXEN_DEFAULT_CHAIN_ID, std::nullopt, std::nullopt,
                              std::nullopt);
  try {
    // An unreadable network choice must not stop construction; without an override the endpoints
    // resolve to their default.
    override_ = selectedChainOverride();
  } catch (const std::exception&) {
    override_.reset();
  }
  endpoints_ = resolveSnapshotEndpoints(override_);
  // Set before the subscriptions are made, since their callbacks do nothing while self is null.
  // They hold guard_ rather than a bare this, so one that fires late still has a valid object to
  // look at.
  guard_->self = this;
  walletChange_ = common::onWalletChange([guard = guard_] {
    std::lock_guard lock(guard->mutex);
    if (guard->self) guard->self->onWalletChange();
  });
  registryChange_ = chain::onChainRegistryChange([guard = guard_] {
    std::lock_guard lock(guard->mutex);
    if (guard->self) guard->self->onRegistryChange();
  });
  // Asks for the first load: the loader starts with nothing done, so 1 wakes it, and waitForLoad
  // already has a generation to wait for.
  requested_ = 1;
  // The threads start last because they use the fields set above from their first moment.
  loader_ = std::thread([this] { loaderLoop(); });
  poller_ = std::thread([this] { pollLoop(); });
}

AccountSnapshot::~AccountSnapshot() {
  close();
}

void AccountSnapshot::close() {
  // Ends the subscriptions, then clears self under the guard's mutex, which waits out a callback
  // still running. Only after that are the threads stopped, so no callback can reach an object
  // that is being torn down.
  walletChange_.reset();
  registryChange_.reset();
  {
    std::lock_guard lock(guard_->mutex);
    guard_->self = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    // A repeated call returns here once both threads are joined or detached; otherwise it goes on
    // to finish the joining.
    if (closed_ && !loader_.joinable() && !poller_.joinable()) return;
    closed_ = true;
  }
  // Wakes both loops and everyone in waitForGeneration, all of whom test closed_.
  changed_.notify_all();
  auto join = [](std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // closed from its own publication; it ends by itself
    } else {
      thread.join();
    }
  };
  join(loader_);
  join(poller_);
}

OrderedJson AccountSnapshot::published() const {
  std::lock_guard lock(mutex_);
  return publishedSnapshotJson(state_, endpoints_);
}

AccountSnapshotState AccountSnapshot::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

SnapshotEndpoints AccountSnapshot::endpoints() const {
  std::lock_guard lock(mutex_);
  return endpoints_;
}

// Returns the number to pass to waitForGeneration. Bursts collapse: if 2, 3 and 4 are requested
// while load 1 runs, load 1 is dropped, the loader goes straight to 4, and its completion releases
// the waiters for all three.
std::uint64_t AccountSnapshot::requestReload() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = ++requested_;
  }
  changed_.notify_all();
  return generation;
}

void AccountSnapshot::waitForGeneration(std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  // Also returns when the snapshot is closed, without any load having finished. It must not be
  // called on the loader thread, for instance from inside the publisher, because only that thread
  // raises completed_.
  changed_.wait(lock, [&] { return closed_ || completed_ >= generation; });
}

void AccountSnapshot::waitForLoad() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = requested_;
  }
  waitForGeneration(generation);
}

void AccountSnapshot::reloadAndWait() {
  waitForGeneration(requestReload());
}

// True only while this generation is the newest request and the snapshot is open. The answer can
// be outdated at once, so runLoad tests again under the lock before it stores a result.
bool AccountSnapshot::isCurrent(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return !closed_ && requested_ == generation;
}

void AccountSnapshot::checkCurrent(std::uint64_t generation) const {
  // Called between the slow steps of loadState to abandon outdated work early; runLoad catches the
  // exception and reports the load as not settled.
  if (!isCurrent(generation)) throw LoadSuperseded{};
}

void AccountSnapshot::loaderLoop() {
  std::uint64_t done = 0;
  for (;;) {
    std::uint64_t generation;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closed_ || requested_ > done; });
      if (closed_) return;
      // Takes the newest request, not the next number, so requests made in the meantime are
      // skipped.
      generation = requested_;
    }
    // Stays true when runLoad throws, so a failed load still counts as completed and its waiters
    // are released.
    bool settled = true;
    try {
      settled = runLoad(generation);
    } catch (...) {
      // Nothing may leave this thread: the load ends in an error state and
      // whoever waits for it is released.
      std::string message = failureText(std::current_exception());
      logSnapshotNotice("account load failed: " + message);
      try {
        update([&](AccountSnapshotState& s) {
          s.status = "fallback";
          s.error = message;
        });
      } catch (...) {
        logSnapshotNotice("could not publish the failed load: " +
                          failureText(std::current_exception()));
      }
    }
    // Set even for a superseded load. The newer request is already greater than done, so the next
    // wait returns immediately.
    done = generation;
    // A superseded load completes nothing: whoever waits for it waits for
    // the newer load, which reads what changed since.
    if (settled) {
      std::lock_guard lock(mutex_);
      if (completed_ < generation) completed_ = generation;
    }
    changed_.notify_all();
  }
}

void AccountSnapshot::pollLoop() {
  std::unique_lock lock(mutex_);
  // Ticks to skip before the next recovery reload, doubled after every
  // reload that ended in the fallback state again (a node that answers while
  // the load still fails for another reason is not asked every tick).
  int recoveryBackoff = 1;
  int recoveryWait = 0;
  for (;;) {
    // The predicate tests only closed_, so notifications about reloads do not cut the interval
    // short.
    changed_.wait_for(lock, PENDING_POLL_INTERVAL, [&] { return closed_; });
    if (closed_) return;
    // Showing the last known state because the node did not answer: ask it
    // quietly whether it is back, and reload only when it is, so an offline
    // screen neither flickers through "loading" nor stays stale once the
    // network returns.
    if (state_.status != "fallback") {
      // A tick that sees any other status, "loading" included, starts the backoff over.
      recoveryBackoff = 1;
      recoveryWait = 0;
    } else if (recoveryWait > 0) {
      --recoveryWait;
    } else if (requested_ == completed_ && !state_.rpcUrl.empty()) {
      // Reached only when no load is outstanding. The URL is copied because the lock is released
      // for the request, so readers and the loader are not held up by a slow node.
      std::string rpcUrl = state_.rpcUrl;
      lock.unlock();
      bool back = chain::quietChainRequest(rpcUrl, "eth_blockNumber", common::Json::array(),
                                           chain::HttpOptions::withTimeout(FALLBACK_PROBE_TIMEOUT))
                      .has_value();
      // Has to run before the lock is taken again, since requestReload locks mutex_ itself.
      if (back) requestReload();
      lock.lock();
      if (closed_) return;
      if (back) {
        // Skipped ticks grow as 0, 1, 3 and so on: the first recovery reload sets the wait to 1 -
        // 1 = 0 and the backoff to 2, the next sets 1 and 4, the one after 3 and 8, until the cap.
        // A probe that gets no answer changes neither number.
        recoveryWait = recoveryBackoff - 1;
        recoveryBackoff = std::min(recoveryBackoff * 2, MAX_RECOVERY_BACKOFF_TICKS);
      }
    }
    bool anyPending = false;
    for (const auto& entry : state_.pending) {
      std::string state = entry.value("state", std::string());
      // A recent inclusion is watched too: a reorganisation may undo it.
      if (state == "pending" ||
          ((state == "success" || state == "failed") && entry.contains("confirmedBlock"))) {
        // For example, a "success" entry counts while it carries confirmedBlock and stops counting
        // once that field is gone.
        anyPending = true;
      }
    }
    // Copied under the lock, as a load may replace the state while the poll below runs without it.
    std::string address = state_.activeAddress;
    SnapshotEndpoints endpoints = endpoints_;
    if (!anyPending || address.empty() || address == ZERO_ADDRESS) continue;
    lock.unlock();
    try {
      // A change is announced, which reloads every open snapshot.
      refreshPendingStatuses(WalletAccountKey{endpoints.chainId, address},
                             chain::ChainOptions{endpoints.chainId, endpoints.rpcUrl});
    } catch (const std::exception&) {
      // A failed poll leaves the entries for the next one.
    } catch (...) {
      logSnapshotNotice("pending-transaction poll failed: " +
                        failureText(std::current_exception()));
    }
    lock.lock();
  }
}

// If the network choice cannot be read, the last known one is kept, so the reload does not jump to
// another chain.
void AccountSnapshot::onWalletChange() {
  std::optional<ChainId> override;
  try {
    override = selectedChainOverride();
  } catch (const std::exception&) {
    std::lock_guard lock(mutex_);
    override = override_;
  }
  // Stored before the reload is requested, because the loader resolves its endpoints from
  // override_ as soon as it wakes.
  replacePendingOverride(override);
  requestReload();
}

void AccountSnapshot::onRegistryChange() {
  bool changed;
  {
    std::lock_guard lock(mutex_);
    // Reloads only when the edit changes the endpoints in use; changes to other networks leave
    // this snapshot alone.
    changed = resolveSnapshotEndpoints(override_) != endpoints_;
  }
  if (changed) requestReload();
}

void AccountSnapshot::replacePendingOverride(const std::optional<ChainId>& override) {
  std::lock_guard lock(mutex_);
  // endpoints_ is left alone until the next runLoad, so the state on show stays paired with the
  // endpoints it was read from.
  override_ = override;
}

void AccountSnapshot::publish() {
  // Held while the publisher runs, so publications go out one at a time and in order. Callers here
  // already hold it, so it must be a mutex the same thread can lock again. mutex_ is free by then,
  // which lets the publisher call state() or published().
  std::lock_guard publishLock(publishMutex_);
  OrderedJson json = published();
  if (publisher_) publisher_(json);
}

void AccountSnapshot::update(const std::function<void(AccountSnapshotState&)>& change) {
  std::lock_guard publishLock(publishMutex_);
  {
    std::lock_guard lock(mutex_);
    // Runs under mutex_, so change must only edit the state it is given and not call methods that
    // take that lock.
    change(state_);
  }
  publish();
}

// ---- Loading ----------------------------------------------------------------

bool AccountSnapshot::runLoad(std::uint64_t generation) {
  SnapshotEndpoints endpoints;
  {
    std::lock_guard publishLock(publishMutex_);
    {
      std::lock_guard lock(mutex_);
      // Checked in the same locked section that marks the state as loading, so an outdated load
      // never shows "loading" over a newer one.
      if (closed_ || requested_ != generation) return false;
      endpoints_ = resolveSnapshotEndpoints(override_);
      endpoints = endpoints_;
      // Only status and error change here; the previous balances and lists remain visible during
      // the load.
      state_.status = "loading";
      state_.error.reset();
    }
    publish();
  }
  try {
    // Runs without either lock, as it may take many network calls. It works on its own copy of the
    // endpoints and fills a separate state, so a partial result is never visible.
    AccountSnapshotState next = loadState(generation, endpoints);
    std::lock_guard publishLock(publishMutex_);
    {
      std::lock_guard lock(mutex_);
      // Tested again in the section that swaps the state in; a request that arrived during the
      // load makes this result outdated.
      if (closed_ || requested_ != generation) return false;
      // Action states and receipts carry over; an action still running shows
      // "idle" until it settles; error texts do not carry over.
      auto carry = [](SnapshotActionState& to, const SnapshotActionState& from) {
        to.status = from.status == "requesting" ? "idle" : from.status;
        to.receipt = from.receipt;
        to.error.reset();
      };
      carry(next.faucet, state_.faucet);
      carry(next.deploy, state_.deploy);
      carry(next.pqTx, state_.pqTx);
      carry(next.pqRotate, state_.pqRotate);
      state_ = std::move(next);
    }
    publish();
    return true;
  } catch (const LoadSuperseded&) {
    return false;
  } catch (const std::exception& error) {
    // A failure of an outdated load is dropped as well, so it cannot put an error over the newer
    // load.
    if (!isCurrent(generation)) return false;
    std::string message = error.what();
    if (message.empty()) message = "RPC read failed.";
    std::optional<custody::WalletPreview> preview;
    std::optional<custody::AccountEntry> entry;
    try {
      // The preview and the account entry are read separately and each may fail, so the fallback
      // shows whatever is still known locally.
      preview = custody::getWalletPreview(endpoints.chainId);
    } catch (const std::exception&) {
    }
    try {
      entry = custody::getActiveAccount();
    } catch (const std::exception&) {
    }
    AccountSnapshotState next = buildFallbackState(endpoints.chainId, preview, message, entry);
    next.rpcUrl = endpoints.rpcUrl;
    std::lock_guard publishLock(publishMutex_);
    {
      std::lock_guard lock(mutex_);
      if (closed_ || requested_ != generation) return false;
      auto carry = [](SnapshotActionState& to, const SnapshotActionState& from) {
        // Unlike the success path, a status of "requesting" is kept as it is.
        to.status = from.status;
        to.receipt = from.receipt;
      };
      carry(next.faucet, state_.faucet);
      carry(next.deploy, state_.deploy);
      carry(next.pqTx, state_.pqTx);
      carry(next.pqRotate, state_.pqRotate);
      state_ = std::move(next);
    }
    publish();
    // A published fallback is a finished load, so those waiting for this generation are released.
    return true;
  }
}

AccountSnapshotState AccountSnapshot::loadState(std::uint64_t generation,
                                                const SnapshotEndpoints& endpoints) {
  chain::ChainOptions chainOptions{endpoints.chainId, endpoints.rpcUrl};
  bool taloxen = chain::isTaloxenNetwork(endpoints.chainId);
  // Entry and slot are two separate reads. The check that follows drops the load if a wallet
  // change was announced between them.
  std::optional<custody::AccountEntry> entry = custody::getActiveAccount();
  // Whatever this load learns is stored in this slot, even if another
  // becomes active meanwhile.
  std::string slot = custody::getActiveWalletSlot();
  checkCurrent(generation);
  std::string label = entry && !entry->label.empty() ? entry->label : "Taloxen Account";

  AccountSnapshotState s;
  s.activeAccount = entry;

  // A watch-only address: the chain and the indexer only.
  if (entry && entry->kind == custody::ACCOUNT_KIND_WATCH && entry->address) {
    // No profile, pending list or local history is read on this path, so the merge gets an empty
    // local list and its entries come from the indexer.
    s.walletStatus = "watch-only";
    s.activeAddress = *entry->address;
    auto snapshot = chain::readAccountSnapshot(s.activeAddress, chainOptions);
    checkCurrent(generation);
    WalletAccountKey key{endpoints.chainId, s.activeAddress};
    s.activity =
        activityJson(mergeWalletActivity({}, indexedItems(key, s.activeAddress, endpoints)));
    fillFromChain(s, snapshot, endpoints, label, true);
    s.keyType = custody::KEY_TYPE_MLDSA65;
    return s;
  }

  custody::WalletBootState boot = custody::getWalletBootStateForAnyChain(endpoints.chainId);
  if (boot.status == "error") {
    throw common::UserError(boot.error ? *boot.error : std::string());
  }
  std::optional<custody::WalletPreview> preview = boot.preview;
  std::optional<std::string> buildAddress =
      chain::readPublicEnv(chain::EXPO_PUBLIC_TALOXEN_ACCOUNT_ADDRESS);
  // rfind from position 0 is a prefix test: "0xab" gives 0 and is kept, while "ab0x" gives npos
  // and is dropped.
  if (buildAddress && buildAddress->rfind("0x", 0) != 0) buildAddress.reset();
  // The wallet's own address wins, and the build-time one is used only without it. With neither,
  // the error below sends runLoad to its fallback state.
  std::string address = preview && !preview->accountAddress.empty() ? preview->accountAddress
                                                                    : buildAddress.value_or("");
  if (address.empty()) {
    throw common::UserError("No Taloxen Account profile found. Create or restore a wallet first.");
  }
  s.activeAddress = address;
  WalletAccountKey key{endpoints.chainId, address};
  bool hashLadder = preview && preview->keyType == custody::KEY_TYPE_HASH_LADDER;

  if (hashLadder) {
    std::optional<custody::WalletProfile> profile =
        custody::getUnlockedWalletProfile(endpoints.chainId);
    if (profile && custody::isHashLadderProfile(*profile)) {
      resumeInterruptedHashLadderRotation(chainOptions);
      checkCurrent(generation);
    }
    // Read again because resuming a rotation may have changed the stored profile. The preview is
    // refreshed for the same reason, and the old one is kept if that fails.
    profile = custody::getUnlockedWalletProfile(endpoints.chainId);
    std::optional<custody::WalletPreview> fresh;
    try {
      fresh = custody::getWalletPreview(endpoints.chainId);
    } catch (const std::exception&) {
    }
    if (fresh) preview = fresh;
    std::string accountKey;
    // The unlocked profile is preferred; the preview's key lets a locked wallet still read its
    // status.
    if (profile && profile->hashLadder) {
      accountKey = profile->hashLadder->accountKey;
    } else if (preview && preview->hashLadderAccountKey) {
      accountKey = *preview->hashLadderAccountKey;
    }
    auto snapshot = chain::readAccountSnapshot(address, chainOptions);
    checkCurrent(generation);
    if (!accountKey.empty()) {
      // This status is optional: if the read fails, s.pqAccount stays unset and the rest of the
      // load continues.
      try {
        chain::HashLadderStatus status = chain::readHashLadderStatus(
            chain::HashLadderRpc{endpoints.chainId, endpoints.rpcUrl}, address, accountKey);
        s.hashLadderStatus = chain::toJson(status);
        OrderedJson record;
        record["ok"] = true;
        record["chainId"] = endpoints.chainId;
        record["accountAddress"] = status.address;
        record["deployed"] = status.deployed;
        record["nonce"] = std::to_string(status.nonce);
        record["nativeTransactionNonce"] = std::to_string(status.nonce);
        record["balanceWei"] = "0";
        record["balanceTlx"] = "0";
        record["publicKey"] = accountKey;
        record["publicKeyCommitment"] = keyCommitment(accountKey);
        record["salt"] = protocol::TALOXEN_ZERO_HASH;
        record["signerMode"] = "PQ Native";
        record["rawTransactionType"] = "TaloxenPQTxV1";
        record["latestBlock"] = snapshot.latestBlock.str();
        s.pqAccount = std::move(record);
      } catch (const std::exception&) {
      }
    }
    checkCurrent(generation);
    // Hash-based sends join the pending list like any other: they are shown
    // pending and the poll settles them (they are never replaced).
    try {
      // Done before the pending list is read below, so that list has the new statuses. If the
      // refresh announces a change, the next check ends this load in favour of the one it
      // triggered.
      refreshPendingStatuses(key, chainOptions);
    } catch (const std::exception&) {
    }
    checkCurrent(generation);
    // The local reads run beside the indexer request. They capture key by reference, which is
    // sound because futures from std::async wait for their task when destroyed, even if this
    // function leaves by an exception.
    auto local = std::async(std::launch::async, [&] { return readWalletActivity(key); });
    auto stored = std::async(std::launch::async, [&] { return listPendingTransactions(key); });
    auto indexed = indexedItems(key, address, endpoints);
    s.activity = activityJson(mergeWalletActivity(local.get(), indexed));
    s.pending = pendingJson(openPendingTransactions(stored.get()));
    fillFromChain(s, snapshot, endpoints, label, false);
    s.walletStatus = profile ? "unlocked" : preview ? "read-only-ready" : "no-wallet";
    s.walletPreview = preview;
    // Must follow fillFromChain, which replaces the whole account record.
    s.account["security"]["recovery"] = recoveryState(endpoints.chainId, slot, preview);
    s.keyType = custody::KEY_TYPE_HASH_LADDER;
    if (profile) s.pqProfile = publicProfileJson(*profile);
    s.pqCurrentPublicKeyCommitment =
        currentCommitment(chainCommitment(snapshot), profile, preview, s.pqAccount);
    return s;
  }

  // ML-DSA-65 account (or only a build-time address).
  std::optional<custody::WalletProfile> profile =
      custody::getUnlockedWalletProfileForSlot(slot, endpoints.chainId);
  if (taloxen && profile && !custody::isHashLadderProfile(*profile)) {
    // Needs the unlocked profile, so a locked wallet leaves an interrupted rotation for a later
    // load. The profile is then read again, as its key may just have changed.
    finishInterruptedKeyRotation(slot, endpoints);
    profile = custody::getUnlockedWalletProfileForSlot(slot, endpoints.chainId);
    checkCurrent(generation);
  }
  if (taloxen && preview) {
    // Uses the preview rather than the profile, so the record is read for a locked wallet too.
    s.pqAccount = readVerifiedAccountRecord(preview->deploymentPublicKey, preview->deploymentSalt,
                                            endpoints, /*quiet=*/true);
    checkCurrent(generation);
  }
  if (profile && s.pqAccount) {
    try {
      // Needs both the unlocked profile and the verified record. Failing to store this costs only
      // a log line, since the account can be shown without it.
      rememberDeploymentFromRecord(slot, *profile, *s.pqAccount, endpoints.chainId);
    } catch (const std::exception& error) {
      // The preview read before a switch belongs to another slot than the
      // profile; the next load reads them together.
      logSnapshotNotice(std::string("deployment metadata not stored: ") + error.what());
    }
  }
  auto snapshot = chain::readAccountSnapshot(address, chainOptions);
  checkCurrent(generation);
  try {
    refreshPendingStatuses(key, chainOptions);
  } catch (const std::exception&) {
  }
  checkCurrent(generation);
  auto local = std::async(std::launch::async, [&] { return readWalletActivity(key); });
  auto stored = std::async(std::launch::async, [&] { return listPendingTransactions(key); });
  auto indexed = indexedItems(key, address, endpoints);
  s.activity = activityJson(mergeWalletActivity(local.get(), indexed));
  s.pending = pendingJson(openPendingTransactions(stored.get()));
  fillFromChain(s, snapshot, endpoints, label, false);
  // An unlocked profile outranks a preview; "no-wallet" remains for an account known only by its
  // build-time address.
  s.walletStatus = profile ? "unlocked" : preview ? "read-only-ready" : "no-wallet";
  s.walletPreview = preview;
  s.account["security"]["recovery"] = recoveryState(endpoints.chainId, slot, preview);
  s.keyType = custody::KEY_TYPE_MLDSA65;
  if (profile) s.pqProfile = publicProfileJson(*profile);
  s.pqCurrentPublicKeyCommitment =
      currentCommitment(chainCommitment(snapshot), profile, preview, s.pqAccount);
  return s;
}

}  // namespace taloxen::wallet
