/*
 * Turns an account's new transactions, settled sends and an overdue recovery rehearsal into
 * desktop notifications, each recorded as a fact so that it is announced once. A background thread
 * runs the check at an interval, or sooner when the window becomes active, and a command can run
 * the same check. A check loads the stored facts for the active account and chain, gathers news
 * from the indexer, the pending list and the rehearsal state, shows it through the platform's
 * service, then writes the facts back. Settings and facts live in the local store; the service and
 * the poller are process-wide, each behind its own mutex.
 */
#include "core/wallet/notifications.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/common/ascii_case.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/recovery_kit.h"
#include "core/protocol/amounts.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "core/wallet/account_snapshot_state.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/pending_transactions.h"

namespace taloxen::wallet {

namespace {

using common::Json;

// A mark's own record beside the list, which keeps its stored shape.
constexpr const char* HIGH_WATER_KEY_PREFIX = "taloxen.wallet.notifications.seen-mark.v1.";

// Guards the pointer alone, not calls made through it.
std::mutex serviceMutex;
std::shared_ptr<NotificationService> currentService;

// Hands out a shared copy, so a caller talks to the service without holding the mutex, and the
// object stays alive even if setNotificationService replaces it meanwhile.
std::shared_ptr<NotificationService> service() {
  std::lock_guard lock(serviceMutex);
  return currentService;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 127 become where char is signed.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Six leading characters, an ellipsis and the last four: a 42-character address shows as
// 0x12ab…9f3c. Text of ten characters or fewer stays whole, since the two pieces would cover it
// anyway.
std::string shortAddress(const std::string& address) {
  if (address.size() <= 10) return address;
  return address.substr(0, 6) + "\u2026" + address.substr(address.size() - 4);
}

// Accepts non-negative integers only. A missing, negative, fractional or text block number gives
// nothing, and the transaction is then judged by its hash alone.
std::optional<std::uint64_t> blockNumberOf(const Json& tx) {
  auto it = tx.find("blockNumber");
  if (it == tx.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string textMember(const Json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives "0" for whatever cannot be read as an amount: null, empty text, a negative number or text
// that fails to parse. The poll compares the result with "0" to decide whether anything arrived,
// so this fallback also suppresses the announcement.
std::string coinText(const Json& value) {
  try {
    protocol::BigInt wei = 0;
    if (value.is_string() && !value.get<std::string>().empty()) {
      const std::string& text = value.get<std::string>();
      // The longest 256-bit number has 78 decimal digits, so real amounts fit; longer text is
      // turned away before the big-number parse.
      if (text.size() > 80) return "0";
      wei = protocol::BigInt(text);
    } else if (value.is_number_unsigned()) {
      wei = value.get<std::uint64_t>();
    }
    return protocol::formatNativeAmountInput(wei, 18, 4);
  } catch (const std::exception&) {
    return "0";
  }
}

}  // namespace

// ---- Settings ----

Json toJson(const NotificationSettings& settings) {
  return {{"enabled", settings.enabled},
          {"incoming", settings.incoming},
          {"confirmations", settings.confirmations},
          {"security", settings.security}};
}

namespace {
// Overwrites just the fields that the record holds as booleans. With {"incoming": false,
// "security": "no"}, incoming is turned off and security keeps its earlier value. A record that is
// not an object, such as a discarded parse, changes nothing.
void mergeSettings(NotificationSettings& settings, const Json& record) {
  if (!record.is_object()) return;
  auto apply = [&](const char* name, bool& field) {
    auto it = record.find(name);
    if (it != record.end() && it->is_boolean()) field = it->get<bool>();
  };
  apply("enabled", settings.enabled);
  apply("incoming", settings.incoming);
  apply("confirmations", settings.confirmations);
  apply("security", settings.security);
}
}  // namespace

// Starts from the struct's defaults and lays the stored record over them, so a setting absent from
// an older or damaged record still has a value.
NotificationSettings getNotificationSettings() {
  NotificationSettings settings;
  if (auto stored = store::localStore().getItem(store::NOTIFICATIONS_KEY)) {
    mergeSettings(settings, common::parseOutsideJsonOrDiscarded(*stored));
  }
  return settings;
}

// Merges into the stored settings rather than the defaults, so a caller may send one switch
// without resetting the others. The full set is written back and returned.
NotificationSettings setNotificationSettings(const Json& partial) {
  NotificationSettings settings = getNotificationSettings();
  mergeSettings(settings, partial);
  store::localStore().setItem(store::NOTIFICATIONS_KEY, common::jsonStringify(toJson(settings)));
  return settings;
}

// ---- The platform's service ----

void setNotificationService(std::shared_ptr<NotificationService> next) {
  std::lock_guard lock(serviceMutex);
  currentService = std::move(next);
}

// A service that throws is reported just like no service at all, so callers need no error handling
// of their own.
std::string getNotificationPermissionState() {
  auto s = service();
  if (!s) return "unsupported";
  try {
    return s->permissionState();
  } catch (const std::exception&) {
    return "unsupported";
  }
}

std::string requestNotificationPermission() {
  // A desktop notification server needs no consent: it answers or it is not there.
  std::string state = getNotificationPermissionState();
  return state == "granted" || state == "denied" ? state : "unsupported";
}

// Works in a single pass over the input, so the ampersands it inserts are not escaped again: a<b&c
// becomes a&lt;b&amp;c.
std::string escapeNotificationMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Returns whether the service reported the notification as shown. A missing service or an
// exception gives false, so one failed notification does not stop the poll that asked for it.
bool notify(const std::string& title, const std::string& body) {
  auto s = service();
  if (!s) return false;
  try {
    // Notification servers read the body as markup, and it may quote what
    // others chose (an app's own name in a transaction's title): it is
    // shown as text, never as markup.
    return s->show(common::validUtf8(title), escapeNotificationMarkup(common::validUtf8(body)));
  } catch (const std::exception& e) {
    std::cerr << "taloxen: notification not shown: " << e.what() << "\n";
    return false;
  }
}

// ---- Announced facts ----

bool AnnouncedFacts::contains(const std::string& key) const {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The address is lower-cased so that its checksum and lower-case forms lead to one record;
// otherwise a change of form would look like a first run.
std::string announcedFactsKey(ChainId chainId, const std::string& address) {
  return std::string(store::NOTIFICATIONS_SEEN_KEY_PREFIX) + std::to_string(chainId) + "." +
         lower(address);
}

namespace {
std::string highWaterKey(ChainId chainId, const std::string& address) {
  return std::string(HIGH_WATER_KEY_PREFIX) + std::to_string(chainId) + "." + lower(address);
}
}  // namespace

AnnouncedFacts readAnnouncedFacts(ChainId chainId, const std::string& address) {
  AnnouncedFacts facts;
  auto& store = store::localStore();
  if (auto stored = store.getItem(announcedFactsKey(chainId, address))) {
    // Set as soon as a record exists, even if its text turns out unreadable: the account has been
    // polled before, so this is not a first run.
    facts.recorded = true;
    Json list = common::parseOutsideJsonOrDiscarded(*stored);
    if (list.is_array()) {
      for (const auto& key : list) {
        if (key.is_string()) facts.keys.push_back(key.get<std::string>());
      }
    }
  }
  if (auto mark = store.getItem(highWaterKey(chainId, address))) {
    Json value = common::parseOutsideJsonOrDiscarded(*mark);
    if (value.is_number_unsigned()) facts.highWaterBlock = value.get<std::uint64_t>();
  }
  return facts;
}

// Trims the list to its limit before storing. Keys are kept in the order they were added, so the
// front holds the oldest. When a dropped key has a known block, the high-water mark rises to it,
// which lets the poll recognise that transaction without its key.
void writeAnnouncedFacts(
    ChainId chainId, const std::string& address, AnnouncedFacts facts,
    const std::function<std::optional<std::uint64_t>(const std::string&)>& blockOf) {
  if (facts.keys.size() > ANNOUNCED_FACTS_LIMIT) {
    std::size_t excess = facts.keys.size() - ANNOUNCED_FACTS_LIMIT;
    std::vector<std::string> kept;
    kept.reserve(ANNOUNCED_FACTS_LIMIT);
    for (auto& key : facts.keys) {
      // The oldest go first; the reminder is announced once for good and stays.
      if (excess > 0 && key != REHEARSAL_OVERDUE_FACT) {
        --excess;
        if (blockOf) {
          if (auto block = blockOf(key)) {
            // The mark never moves down: at 120, dropping keys from blocks 118 and 125 leaves it
            // at 125. A key without a known block, such as a "confirm:" fact, leaves it unchanged.
            facts.highWaterBlock = std::max(facts.highWaterBlock.value_or(0), *block);
          }
        }
        continue;
      }
      kept.push_back(std::move(key));
    }
    facts.keys = std::move(kept);
  }
  auto& store = store::localStore();
  store.setItem(announcedFactsKey(chainId, address), common::jsonStringify(Json(facts.keys)));
  if (facts.highWaterBlock) {
    store.setItem(highWaterKey(chainId, address), std::to_string(*facts.highWaterBlock));
  }
}

// ---- The poll ----

int checkForNewActivity(bool silentFirstRun) {
  // The poller and "Check now" take turns, so one fact is announced once.
  static std::mutex pollMutex;
  // Held from reading the facts to writing them back. Two overlapping polls could otherwise both
  // miss the same key and announce it twice, or one could overwrite the other's additions.
  std::lock_guard pollLock(pollMutex);
  NotificationSettings settings = getNotificationSettings();
  if (!settings.enabled) return 0;
  auto active = custody::getActiveAccount();
  if (!active) return 0;
  std::optional<std::string> found = custody::accountAddress(*active);
  if (!found || found->empty()) return 0;
  const std::string address = *found;
  // The chain and indexer the account's screens read (build settings first).
  const SnapshotEndpoints endpoints = resolveSnapshotEndpoints(selectedChainOverride());
  const ChainId chainId = endpoints.chainId;

  AnnouncedFacts facts = readAnnouncedFacts(chainId, address);
  // An account without a record would otherwise have its whole history announced. If it has 12
  // transactions, a silent first poll stores their 12 hashes and returns 0; a later thirteenth is
  // announced if it is incoming.
  const bool silent = !facts.recorded && silentFirstRun;
  int shown = 0;
  // Counts notifications actually shown. Callers add the fact before announcing, so one that was
  // silent or failed to show is still recorded and is not tried again.
  auto announce = [&](const std::string& title, const std::string& body) {
    if (!silent && notify(title, body)) ++shown;
  };

  std::map<std::string, std::uint64_t> blocks;
  if (settings.incoming) {
    Json transactions = Json::array();
    try {
      chain::IndexerOptions options;
      options.chainId = chainId;
      options.indexerUrl = endpoints.indexerUrl;
      transactions = chain::readTaloxenAccountActivity(address, options).transactions;
    } catch (const std::exception&) {
      // An unreachable indexer counts as no transactions this time.
    }
    const std::string self = lower(address);
    // The network's own coin: a custom network's is not TLX.
    const std::string symbol = snapshotNetworkNames(chainId).nativeCurrencySymbol;
    for (const auto& tx : transactions) {
      if (!tx.is_object()) continue;
      std::string hash = textMember(tx, "hash");
      if (hash.empty()) continue;
      auto block = blockNumberOf(tx);
      // Filled before the checks that skip known transactions, because the keys trimmed at the end
      // are old ones and their blocks are looked up here.
      if (block) blocks[hash] = *block;
      if (facts.contains(hash)) continue;
      // At or below the mark: a fact dropped from the record, already announced.
      if (block && facts.highWaterBlock && *block <= *facts.highWaterBlock) continue;
      // Recorded before the direction and amount are examined, so outgoing and zero-value
      // transactions are also settled once and not examined at each poll.
      facts.keys.push_back(hash);
      std::string from = textMember(tx, "from");
      // A transfer from the account to itself does not count as received.
      bool incoming = lower(textMember(tx, "to")) == self && lower(from) != self;
      // Nothing arrived in a zero-value transfer: announcing one would put a
      // poisoner's look-alike address in front of the user.
      std::string amount = coinText(tx.value("value", Json()));
      if (incoming && amount != "0") {
        announce("Received " + symbol, amount + " " + symbol + " from " + shortAddress(from));
      }
    }
  }

  if (settings.confirmations) {
    WalletAccountKey key{chainId, lower(address)};
    try {
      std::vector<std::string> noted;
      for (const auto& entry : listPendingTransactions(key)) {
        // Remembers what was pending before the refresh. Comparing with the list afterwards yields
        // the transactions that settled during this poll, and leaves out those that had settled
        // earlier.
        if (entry.state == "pending") noted.push_back(entry.hash);
      }
      if (!noted.empty()) {
        try {
          refreshPendingStatuses(key, chain::ChainOptions{chainId, endpoints.rpcUrl});
        } catch (const std::exception&) {
        }
        for (const auto& entry : listPendingTransactions(key)) {
          if (entry.state == "pending") continue;
          if (std::find(noted.begin(), noted.end(), entry.hash) == noted.end()) continue;
          // The prefix keeps this apart from the plain hash recorded for the same transaction
          // above, which would otherwise hide its confirmation.
          std::string fact = "confirm:" + entry.hash;
          if (facts.contains(fact)) continue;
          facts.keys.push_back(fact);
          std::string word = entry.state == "success"  ? "confirmed"
                             : entry.state == "failed" ? "failed"
                                                       : entry.state;
          announce("Transaction " + word, entry.title);
        }
      }
    } catch (const std::exception&) {
    }
  }

  if (settings.security && !facts.contains(REHEARSAL_OVERDUE_FACT)) {
    try {
      auto state = custody::getRehearsalState(chainId);
      // Without an earlier rehearsal, or with a time that cannot be parsed, there is nothing to
      // measure from and no reminder is given.
      if (state.lastRehearsalAt) {
        auto at = parseActivityTime(*state.lastRehearsalAt);
        if (at && std::chrono::system_clock::now() - *at > REHEARSAL_OVERDUE_AFTER) {
          facts.keys.push_back(REHEARSAL_OVERDUE_FACT);
          announce("Rehearse your Recovery Kit",
                   "It has been more than 90 days since the kit was last verified.");
        }
      }
    } catch (const std::exception&) {
    }
  }

  // Runs even when nothing was found. An account with no history thereby gets its record, and its
  // first incoming transfer is announced rather than swallowed by the silent first run.
  writeAnnouncedFacts(chainId, address, std::move(facts),
                      [&blocks](const std::string& key) -> std::optional<std::uint64_t> {
                        auto it = blocks.find(key);
                        if (it == blocks.end()) return std::nullopt;
                        return it->second;
                      });
  return shown;
}

// ---- The poller ----

namespace {

// Owns one thread that polls at once and then waits for the interval, a request or the stop
// signal. The mutex guards the two flags and is not held during a poll.
class NotificationPoller {
 public:
  explicit NotificationPoller(std::chrono::milliseconds interval) : interval_(interval) {
    thread_ = std::thread([this] { run(); });
  }
  // Joining is required, since destroying a running std::thread ends the program. It waits for a
  // poll already under way, so destruction can take as long as that poll's network calls.
  ~NotificationPoller() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // The flag outlives the wake-up, so a request made during a poll is honoured right after it.
  // Several requests before the next poll collapse into one.
  void pollSoon() {
    {
      std::lock_guard lock(mutex_);
      requested_ = true;
    }
    wake_.notify_all();
  }

 private:
  // Catches everything, because an exception leaving the thread's function would terminate the
  // whole program.
  void pollOnce(bool silentFirstRun) {
    try {
      checkForNewActivity(silentFirstRun);
    } catch (const std::exception& e) {
      std::cerr << "taloxen: activity poll failed: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "taloxen: activity poll failed\n";
    }
  }
  void run() {
    pollOnce(true);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // The condition is checked before sleeping, so a flag set during the last poll ends the wait
      // at once. A timeout falls through to an ordinary poll.
      wake_.wait_for(lock, interval_, [this] { return stopping_ || requested_; });
      if (stopping_) break;
      // Cleared before the poll rather than after it, or a request arriving meanwhile would be
      // lost.
      requested_ = false;
      lock.unlock();
      // Silence applies only to accounts without a record, so passing true on later rounds covers
      // an account that becomes active while the poller runs.
      pollOnce(true);
      lock.lock();
    }
  }

  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool requested_ = false;
  std::thread thread_;
};

std::mutex pollerMutex;
std::unique_ptr<NotificationPoller> poller;

}  // namespace

void startNotificationPolling(std::chrono::milliseconds interval) {
  std::unique_ptr<NotificationPoller> previous;
  std::lock_guard lock(pollerMutex);
  previous = std::move(poller);
  // Stops and joins the old thread before the new one starts, so two pollers do not run side by
  // side.
  previous.reset();
  poller = std::make_unique<NotificationPoller>(interval);
}

void stopNotificationPolling() {
  // Declared outside the locked block so that the join happens after the mutex is released;
  // notificationsWindowActive then need not wait for a poll to finish.
  std::unique_ptr<NotificationPoller> previous;
  {
    std::lock_guard lock(pollerMutex);
    previous = std::move(poller);
  }
}

void notificationsWindowActive() {
  std::lock_guard lock(pollerMutex);
  if (poller) poller->pollSoon();
}

// ---- Commands ----

void registerNotificationCommands(bridge::CommandRegistry& registry) {
  registry.add("get_notification_settings",
               [](const Json&) { return toJson(getNotificationSettings()); });
  registry.add(
      "set_notification_settings",
      [](const Json& args) { return toJson(setNotificationSettings(args)); }, "notifications");
  registry.add("get_notification_permission",
               [](const Json&) { return Json(getNotificationPermissionState()); });
  registry.add("request_notification_permission",
               [](const Json&) { return Json(requestNotificationPermission()); });
  registry.add("send_test_notification", [](const Json&) {
    // Goes straight to notify, so the test works even when notifications are switched off in the
    // settings.
    return Json(notify("Taloxen Wallet", "Notifications are working on this device."));
  });
  registry.add(
      "check_for_new_activity",
      [](const Json& args) {
        // Stays true when the argument is missing or not a boolean. Passing false lets the first
        // check of an account announce what it finds.
        bool silent = true;
        if (args.is_object()) {
          auto it = args.find("silentFirstRun");
          if (it != args.end() && it->is_boolean()) silent = it->get<bool>();
        }
        return Json(checkForNewActivity(silent));
      },
      "notifications");
}

}  // namespace taloxen::wallet
