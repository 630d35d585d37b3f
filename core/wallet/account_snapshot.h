#pragma once
// The account snapshot: the state holder behind every screen that shows or
// signs for the active account on the selected network.
//
// Each instance loads on a loader thread of its own, reloads on every
// wallet-change notification and on endpoint changes, and polls the pending
// list every 4,000 ms on a timer thread while something is pending (and, on
// the same tick, reloads once an unreachable node answers again). A load
// that a newer reload request (or closing) made stale publishes nothing.
// Actions run on the caller's thread, merge into the latest state and end
// with a reload that they wait for, so a caller reading the state afterwards
// sees the action's effect.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/common/json.h"
#include "core/common/subscription.h"
#include "core/wallet/account_snapshot_state.h"

namespace taloxen::wallet {

inline constexpr std::chrono::milliseconds PENDING_POLL_INTERVAL{4000};
// While a snapshot shows its last known state because the node did not
// answer, every poll tick asks the node (at most this long) whether it is
// back, and reloads when it is.
inline constexpr std::chrono::milliseconds FALLBACK_PROBE_TIMEOUT{3000};
// Recovery reloads that keep ending in the fallback state back off to one
// every this many poll ticks.
inline constexpr int MAX_RECOVERY_BACKOFF_TICKS = 16;

// `TransferRequest`: target, valueWei (integer or decimal text), data
// (default "0x"), optional fee {gasTipCap, gasFeeCap} and gas limit, and
// optional texts for the activity record. `recipient` is who receives (a
// token or collectible holder rather than the contract called); without it
// the holder is read from the call data.
struct TransferRequest {
  std::string target;
  std::string valueWei;
  std::string data = "0x";
  std::optional<chain::FeeCaps> fee;
  std::optional<BigInt> gas;
  std::optional<std::string> title;
  std::optional<std::string> detail;
  std::optional<std::string> asset;
  std::optional<std::string> amountLabel;
  std::optional<std::string> recipient;
  // The wallet slot that signs (a kept review's); the active one without.
  // Never read from the interface's record.
  std::optional<std::string> slot;
};
// Reads the interface's record; a missing target or value stays empty (the
// send then fails with its own message).
TransferRequest transferRequestFromJson(const common::Json& value);

class AccountSnapshot {
 public:
  // Receives every published state (the object screens read).
  using Publisher = std::function<void(const OrderedJson& published)>;

  // Starts from the initial state, subscribes, starts the loader and the
  // poll threads and requests the first load.
  explicit AccountSnapshot(Publisher publisher);
  ~AccountSnapshot();
  AccountSnapshot(const AccountSnapshot&) = delete;
  AccountSnapshot& operator=(const AccountSnapshot&) = delete;

  // Unsubscribes, stops and joins both threads; a load still running
  // publishes nothing. Idempotent.
  void close();

  OrderedJson published() const;
  AccountSnapshotState state() const;
  SnapshotEndpoints endpoints() const;
  // Blocks until every load requested so far has finished (or the instance
  // is closed).
  void waitForLoad();

  // ---- Operations ----
  void refresh();
  void setChain(const common::Json& chainId);
  void requestFaucet();    // never throws
  void deployPQAccount();  // never throws
  OrderedJson sendPQTransfer(const TransferRequest& request);
  OrderedJson speedUpTransaction(const std::string& hash);
  OrderedJson cancelTransaction(const std::string& hash);
  OrderedJson rotatePQKey();
  OrderedJson simulateTransfer(const common::Json& input);
  OrderedJson estimateFees(const std::optional<BigInt>& gasLimit);

 private:
  struct LoadSuperseded {};

  std::uint64_t requestReload();
  void waitForGeneration(std::uint64_t generation);
  void reloadAndWait();
  bool isCurrent(std::uint64_t generation) const;
  void checkCurrent(std::uint64_t generation) const;
  void loaderLoop();
  void pollLoop();
  // False when a newer load superseded this one before it published.
  bool runLoad(std::uint64_t generation);
  AccountSnapshotState loadState(std::uint64_t generation, const SnapshotEndpoints& endpoints);
  void onWalletChange();
  void onRegistryChange();
  void publish();
  // Applies a change to the latest state under the lock, then publishes.
  void update(const std::function<void(AccountSnapshotState&)>& change);
  void replacePendingOverride(const std::optional<ChainId>& override);

  std::optional<OrderedJson> replaceTransaction(const std::string& hash, bool cancel);
  OrderedJson rotateHashLadder(const SnapshotEndpoints& endpoints);

  Publisher publisher_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::recursive_mutex publishMutex_;
  AccountSnapshotState state_;
  SnapshotEndpoints endpoints_;
  std::optional<ChainId> override_;
  std::uint64_t requested_ = 0;
  std::uint64_t completed_ = 0;
  bool closed_ = false;
  std::thread loader_;
  std::thread poller_;
  // Notifications may still be delivered from a copy of the listener list
  // after unsubscribing; they reach this instance only through the guard,
  // which close() empties.
  struct ListenerGuard {
    std::mutex mutex;
    AccountSnapshot* self = nullptr;
  };
  std::shared_ptr<ListenerGuard> guard_ = std::make_shared<ListenerGuard>();
  common::Subscription walletChange_;
  common::Subscription registryChange_;
};

}  // namespace taloxen::wallet
