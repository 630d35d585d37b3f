#include "core/custody/hash_ladder_wallet.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

#include "core/chain/network_registry.h"
#include "core/chain/rpc_client.h"
#include "core/common/errors.h"
#include "core/protocol/hash_ladder_keys.h"

namespace taloxen::custody {

using chain::HashLadderRpc;
using common::Json;
using common::OrderedJson;
using common::UserError;
using common::view;

namespace {

struct ActiveHashLadder {
  std::string slot;
  WalletProfile profile;
};

// The active slot's unlocked hash-ladder profile, or the refusal to sign.
WalletProfile requireHashLadderProfile(const std::string& slot) {
  auto profile = getUnlockedWalletProfileForSlot(slot);
  if (!profile || !isHashLadderProfile(*profile) || !getUnlockedWalletPasscode()) {
    throw UserError("Unlock the hash-based account before signing with it.");
  }
  return *profile;
}

ActiveHashLadder requireActiveHashLadder() {
  std::string slot = getActiveWalletSlot();
  WalletProfile profile = requireHashLadderProfile(slot);
  return {std::move(slot), std::move(profile)};
}

struct JournalEntry {
  ChainId chainId = 0;
  std::uint64_t nonce = 0;
  const std::string* raw = nullptr;
};

// Journal keys are "<chainId>:<nonce>"; validation keeps only that shape.
std::vector<JournalEntry> journalEntries(const WalletProfile& profile) {
  std::vector<JournalEntry> entries;
  for (const auto& [key, raw] : profile.hashLadder->journal) {
    auto colon = key.find(':');
    if (colon == std::string::npos) continue;
    try {
      entries.push_back(JournalEntry{std::stoull(key.substr(0, colon)),
                                     std::stoull(key.substr(colon + 1)), &raw});
    } catch (const std::exception&) {
    }
  }
  return entries;
}

// The chain's journaled nonces, highest first.
std::vector<JournalEntry> journalOfChain(const WalletProfile& profile, ChainId chainId) {
  std::vector<JournalEntry> entries = journalEntries(profile);
  std::erase_if(entries, [&](const JournalEntry& entry) { return entry.chainId != chainId; });
  std::sort(entries.begin(), entries.end(),
            [](const JournalEntry& a, const JournalEntry& b) { return a.nonce > b.nonce; });
  return entries;
}

// The leaves of `accountKey` that signed: those the profile remembers (for
// its current key) and every journaled nonce of the key, on any chain, so a
// record written before leaves were kept loses nothing it still knows.
protocol::THL1UsedLeaves usedLeavesOf(const WalletProfile& profile, std::string_view accountKey) {
  protocol::THL1UsedLeaves used;
  if (common::equalsIgnoringAsciiCase(profile.hashLadder->accountKey, accountKey)) {
    used = profile.hashLadder->usedLeaves;
  }
  std::uint64_t start = protocol::thl1KeyStartNonce(accountKey);
  for (const auto& entry : journalEntries(profile)) {
    if (entry.nonce >= start && entry.nonce - start < protocol::THL1_CAPACITY) {
      used.mark(static_cast<std::uint32_t>(entry.nonce - start));
    }
  }
  return used;
}

std::string grouped(std::uint64_t value) {
  return protocol::groupThousands(std::to_string(value));
}

void requireNetworkActive(const HashLadderRpc& rpc) {
  chain::HashLadderActivation activation = chain::isHashLadderActive(rpc);
  if (activation.active) return;
  std::string message = HASH_LADDER_NETWORK_REFUSAL;
  if (activation.forkBlock)
    message += " Available from block " + grouped(*activation.forkBlock) + ".";
  throw UserError(message);
}

// A THL-1 leaf signs one message per nonce per chain: the same key on a
// second chain would sign a different message with a leaf it already spent.
// The journal remembers the chain the key signs on.
void requireJournalChain(const WalletProfile& profile, const HashLadderRpc& rpc) {
  std::vector<JournalEntry> entries = journalEntries(profile);
  if (entries.empty()) return;
  for (const auto& entry : entries) {
    if (entry.chainId == rpc.chainId) return;
  }
  ChainId bound = entries.front().chainId;
  std::string name = chain::chainName(bound);
  std::string id = std::to_string(bound);
  std::string named = name.find(id) == std::string::npos ? name + " (chain " + id + ")" : name;
  throw UserError("This hash-based account already signs on " + named +
                  ". Its one-time key stays on that network, so it cannot sign on another one: "
                  "switch back to " +
                  name + " to use it.");
}

std::uint64_t confirmedNonce(const HashLadderRpc& rpc, const std::string& address) {
  Json count =
      chain::chainRequest(rpc.rpcUrl, "eth_getTransactionCount",
                          Json::array({protocol::requireAddressArgument(address), "latest"}));
  return static_cast<std::uint64_t>(protocol::requireUint64(
      protocol::parseServiceQuantity(protocol::quantityInputFromJson(count), "nonce"), "nonce"));
}

// Finishes a rotation whose receipt was never seen. Runs inside the lock.
bool resumeLocked(const std::string& slot, const HashLadderRpc& rpc) {
  auto held = getUnlockedWalletProfileForSlot(slot);
  if (!held || !isHashLadderProfile(*held) || !held->hashLadder->pendingRotationSeed) return false;
  const WalletProfile& profile = *held;
  std::vector<JournalEntry> journal = journalOfChain(profile, rpc.chainId);
  // Entries of another chain only: the rotation, if any, happened there.
  if (journal.empty() && !profile.hashLadder->journal.empty()) return false;

  // The confirmed count is read before the key status, so a rotation mined in
  // between shows in the status rather than being mistaken for a failure.
  std::uint64_t confirmed = confirmedNonce(rpc, profile.accountAddress);
  chain::HashLadderStatus status =
      chain::readHashLadderStatus(rpc, profile.accountAddress, profile.hashLadder->accountKey);
  const common::SecureString& pendingSeed = *profile.hashLadder->pendingRotationSeed;

  if (status.isControlKey) {
    // A rotation transaction, if one was signed, is the highest journaled
    // nonce. Once every journaled nonce is mined, nothing is queued and the
    // stored key still controls the account, the pending key can never take
    // over: forget it so a new rotation can start.
    bool allMined = journal.empty() || confirmed > journal.front().nonce;
    if (allMined && status.nonce == confirmed) {
      forgetPendingHashLadderRotation(slot);
    } else if (!journal.empty() && status.nonce == journal.front().nonce) {
      // Journaled but not with the node (a failed submission): the same bytes
      // again, which is never a second signature.
      chain::quietChainRequest(rpc.rpcUrl, "taloxen_sendRawPQTransaction",
                               Json::array({*journal.front().raw}), chain::submissionHttpOptions());
    }
    return false;
  }

  std::vector<std::uint64_t> nonces;
  for (const auto& entry : journal) nonces.push_back(entry.nonce);
  auto found =
      chain::findRotatedHashLadderKey(rpc, profile.accountAddress, view(pendingSeed), nonces);
  if (!found) return false;

  // The rotation is the transaction just below the new key's first nonce.
  std::string transactionHash = profile.lastRotationTransactionHash.value_or("");
  std::uint64_t rotationNonce = protocol::thl1KeyStartNonce(found->accountKey) - 1;
  for (const auto& entry : journal) {
    if (entry.nonce == rotationNonce) transactionHash = protocol::keccak256(*entry.raw);
  }
  HashLadderRotation rotation{std::string(view(found->seed)), found->accountKey, transactionHash};
  rotateStoredHashLadderKey(slot, rotation);
  OPENSSL_cleanse(rotation.seed.data(), rotation.seed.size());
  return true;
}

// The checks every signing operation runs first; answers the profile after
// any interrupted rotation was resolved.
WalletProfile prepareToSign(const ActiveHashLadder& active, const HashLadderRpc& rpc) {
  requireNetworkActive(rpc);
  requireJournalChain(active.profile, rpc);
  resumeLocked(active.slot, rpc);
  WalletProfile profile = requireHashLadderProfile(active.slot);
  // Signing with the old key while its rotation may still be mined would be
  // wasted at best, and a transaction the rotation outdates stays journaled at
  // its nonce, blocking the new key there.
  if (profile.hashLadder->pendingRotationSeed)
    throw UserError(HASH_LADDER_ROTATION_PENDING_REFUSAL);
  return profile;
}

chain::HashLadderKey keyOf(const WalletProfile& profile) {
  return chain::HashLadderKey{profile.hashLadder->seed, profile.hashLadder->accountKey};
}

}  // namespace

OrderedJson toJson(const HashLadderWalletSent& sent) {
  OrderedJson out = OrderedJson::object();
  out["transactionHash"] = sent.transactionHash;
  out["nonce"] = sent.nonce;
  out["leaf"] = sent.leaf;
  out["accountAddress"] = sent.accountAddress;
  return out;
}

chain::HashLadderJournal hashLadderChainJournal(std::string_view slot) {
  auto journal = std::make_shared<HashLadderSlotJournal>(hashLadderJournalForSlot(slot));
  chain::HashLadderJournal adapter;
  adapter.get = [journal](ChainId chainId, std::string_view address, std::uint64_t nonce) {
    return journal->get(chainId, address, nonce);
  };
  adapter.put = [journal](ChainId chainId, std::string_view address, std::uint64_t nonce,
                          std::string_view raw) { journal->put(chainId, address, nonce, raw); };
  adapter.usedLeaves = [slot = std::string(slot)](ChainId, std::string_view,
                                                  std::string_view accountKey) {
    return usedLeavesOf(requireHashLadderProfile(slot), accountKey);
  };
  return adapter;
}

HashLadderWalletSent sendFromHashLadderAccount(const HashLadderRpc& rpc,
                                               const HashLadderSendRequest& request) {
  return withHashLadderLockResult([&] {
    ActiveHashLadder active =
        request.slot ? ActiveHashLadder{*request.slot, requireHashLadderProfile(*request.slot)}
                     : requireActiveHashLadder();
    WalletProfile profile = prepareToSign(active, rpc);

    auto balance = std::async(std::launch::async, [&] {
      return chain::readNativeBalance(profile.accountAddress,
                                      chain::ChainOptions{rpc.chainId, rpc.rpcUrl});
    });
    protocol::BigInt maxFee = chain::hashLadderMaxFeeWei(rpc);
    if (balance.get() < request.valueWei + maxFee) {
      throw UserError(
          "Balance does not cover the amount plus the network fee a hash-based account sets up "
          "front. Nothing was signed.");
    }

    chain::HashLadderCall call;
    call.key = keyOf(profile);
    call.address = profile.accountAddress;
    call.to = request.to;
    call.valueWei = request.valueWei;
    call.data = request.data;
    chain::HashLadderSent sent =
        chain::sendHashLadderCall(call, rpc, hashLadderChainJournal(active.slot));
    return HashLadderWalletSent{sent.transactionHash, sent.nonce, sent.leaf, profile.accountAddress,
                                sent.rawTransaction};
  });
}

HashLadderRotationOutcome rotateHashLadderAccount(const HashLadderRpc& rpc,
                                                  std::chrono::milliseconds receiptTimeout) {
  return withHashLadderLockResult([&] {
    ActiveHashLadder active = requireActiveHashLadder();
    WalletProfile profile = prepareToSign(active, rpc);

    // The new seed is stored before anything is sent, so the key can be found
    // again whatever happens next.
    common::SecureString seed = generateHashLadderSeed();
    rememberPendingHashLadderRotation(active.slot, view(seed));

    chain::HashLadderRotationInput input;
    input.key = keyOf(profile);
    input.address = profile.accountAddress;
    input.newSeed = seed;
    chain::HashLadderRotationResult rotated =
        chain::rotateHashLadderKey(input, rpc, hashLadderChainJournal(active.slot));

    HashLadderRotationOutcome outcome;
    outcome.transactionHash = rotated.transactionHash;
    auto receipt = chain::waitHashLadderReceipt(rpc, rotated.transactionHash, receiptTimeout);
    if (!receipt) {
      outcome.state = "pending";
      return outcome;
    }
    const Json& status = receipt->contains("status") ? (*receipt)["status"] : Json(nullptr);
    if (!status.is_string() || !common::equalsIgnoringAsciiCase(status.get<std::string>(), "0x1")) {
      throw UserError(
          "The rotation transaction reverted. The current hash-based key stays in "
          "control.");
    }
    HashLadderRotation rotation{std::string(view(rotated.seed)), rotated.accountKey,
                                rotated.transactionHash};
    outcome.profile = rotateStoredHashLadderKey(active.slot, rotation);
    OPENSSL_cleanse(rotation.seed.data(), rotation.seed.size());
    outcome.state = "confirmed";
    return outcome;
  });
}

bool resumeHashLadderRotation(const HashLadderRpc& rpc) {
  return withHashLadderLockResult([&] { return resumeLocked(getActiveWalletSlot(), rpc); });
}

std::string formatSignaturesLeft(const std::optional<chain::HashLadderStatus>& status) {
  if (!status) return "\u2014";
  return grouped(status->signaturesLeft) + " of " + grouped(protocol::THL1_CAPACITY);
}

std::string hashLadderOptionDetail(const HashLadderOptionState& state) {
  if (state.checking) return "Checking whether this network accepts hash-based accounts\u2026";
  if (state.active) {
    return "Security rests on keccak256 alone. Signs transactions only, 65,536 per key, then you "
           "rotate. One device per key.";
  }
  if (state.forkBlock)
    return "Available on this network from block " + grouped(*state.forkBlock) + ".";
  return "Not available on this network yet: it needs the hash-ladder network upgrade.";
}

}  // namespace taloxen::custody
