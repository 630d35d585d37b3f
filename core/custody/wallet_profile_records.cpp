// Wallet profile records: the profile, its preview and the boot state as
// JSON, and the checks a stored or imported profile must pass.
#include "core/custody/wallet_profiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/chain/network_registry.h"
#include "core/common/errors.h"
#include "core/common/iso_time.h"
#include "core/common/js_number.h"
#include "core/custody/mldsa65_profile_keys.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/wallet_profiles_internal.h"
#include "core/protocol/encoding.h"
#include "core/protocol/hash_ladder_keys.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/protocol/thl1.h"

namespace taloxen::custody {

using common::Json;
using common::OrderedJson;
using common::SecretJson;
using common::SecureString;
using common::UserError;
using common::view;
using wallet_profiles_detail::kUnsupportedRecord;

namespace {

// ---- Small helpers ------------------------------------------------------------

bool startsWith0x(std::string_view text) {
  return text.size() >= 2 && text.substr(0, 2) == "0x";
}

bool isHexOfBytes(std::string_view text, std::size_t bytes) {
  // The size test runs first, so begin() + 2 stays inside the text. For 32 bytes the text must
  // have 2 + 64 = 66 characters; both letter cases pass.
  if (!startsWith0x(text) || text.size() != 2 + 2 * bytes) return false;
  return std::all_of(text.begin() + 2, text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// An absent field and one of another type both come back empty, so a malformed optional field
// reads as missing. The result is a plain string, so private keys and seeds go through
// secretTextField instead.
std::optional<std::string> textField(const SecretJson& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const SecretJson::string_t&>();
  return std::string(s.begin(), s.end());
}

std::optional<SecureString> secretTextField(const SecretJson& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<SecureString>();
}

// Tests the prefix, not the digits or the length; isHexOfBytes covers those where an exact size is
// required.
std::optional<std::string> hexTextField(const SecretJson& object, const char* name) {
  auto value = textField(object, name);
  if (value && startsWith0x(*value)) return value;
  return std::nullopt;
}

// The fixed message a key must sign to prove it works; it never leaves the device.
constexpr std::string_view kSelfTestMessage = "Taloxen Wallet key self-test";
static_assert(kSelfTestMessage.size() == 28);

}  // namespace

ChainId defaultWalletChainId(std::optional<ChainId> chainId) {
  // No chain given means testnet. Either way the id passes through supportedChainId before it is
  // used.
  return chain::supportedChainId(chainId.value_or(protocol::TALOXEN_TESTNET_CHAIN_ID));
}

// ---- Records as JSON -------------------------------------------------------------

common::SecretJson walletProfileToJson(const WalletProfile& profile) {
  auto keyJson = [](const ProfileKey& key) {
    SecretJson out = SecretJson::object();
    out["publicKey"] = key.publicKey;
    out["privateKey"] = key.privateKey;
    return out;
  };
  SecretJson out = SecretJson::object();
  out["version"] = profile.version;
  out["chainId"] = profile.chainId;
  out["currentKey"] = keyJson(profile.currentKey);
  // Optional members are written only when set. validateWalletProfile reads a missing name as
  // unset, so a profile keeps the difference between unset and empty when it is stored and loaded.
  if (profile.deploymentKey) out["deploymentKey"] = keyJson(*profile.deploymentKey);
  out["deploymentPublicKey"] = profile.deploymentPublicKey;
  out["deploymentSalt"] = profile.deploymentSalt;
  out["accountAddress"] = profile.accountAddress;
  if (profile.currentPublicKeyCommitment) {
    out["currentPublicKeyCommitment"] = *profile.currentPublicKeyCommitment;
  }
  out["keyVersion"] = profile.keyVersion;
  if (profile.lastRotationAt) out["lastRotationAt"] = *profile.lastRotationAt;
  if (profile.lastRotationTransactionHash) {
    out["lastRotationTransactionHash"] = *profile.lastRotationTransactionHash;
  }
  if (profile.keyType) out["keyType"] = *profile.keyType;
  if (profile.hashLadder) {
    SecretJson ladder = SecretJson::object();
    ladder["seed"] = profile.hashLadder->seed;
    ladder["accountKey"] = profile.hashLadder->accountKey;
    SecretJson journal = SecretJson::object();
    // Keys have the form chain id, colon, nonce. validateWalletProfile drops entries of any other
    // form, so a change to the key format has to be made in both places.
    for (const auto& [key, raw] : profile.hashLadder->journal)
      journal[common::toSecureString(key)] = raw;
    ladder["journal"] = std::move(journal);
    // Left out while empty; the reader takes a missing object as no used leaves.
    if (!profile.hashLadder->usedLeaves.empty()) {
      SecretJson used = SecretJson::object();
      for (const auto& [tree, bits] : profile.hashLadder->usedLeaves.toText()) {
        used[common::toSecureString(tree)] = bits;
      }
      ladder["usedLeaves"] = std::move(used);
    }
    if (profile.hashLadder->pendingRotationSeed) {
      ladder["pendingRotationSeed"] = *profile.hashLadder->pendingRotationSeed;
    }
    out["hashLadder"] = std::move(ladder);
  }
  return out;
}

// The preview is stored beside the encrypted profile, not inside it, so that it can be read while
// the wallet is locked. No private key, seed or journal entry may be added here.
common::OrderedJson walletPreviewToJson(const WalletPreview& preview) {
  OrderedJson out = OrderedJson::object();
  // A fixed number, separate from the profile's own version field; walletPreviewFromJson does not
  // read it.
  out["version"] = 1;
  out["chainId"] = preview.chainId;
  out["accountAddress"] = preview.accountAddress;
  out["deploymentPublicKey"] = preview.deploymentPublicKey;
  out["deploymentSalt"] = preview.deploymentSalt;
  if (preview.currentPublicKeyCommitment) {
    out["currentPublicKeyCommitment"] = *preview.currentPublicKeyCommitment;
  }
  out["keyVersion"] = preview.keyVersion;
  if (preview.lastRotationAt) out["lastRotationAt"] = *preview.lastRotationAt;
  if (preview.lastRotationTransactionHash) {
    out["lastRotationTransactionHash"] = *preview.lastRotationTransactionHash;
  }
  out["updatedAt"] = preview.updatedAt;
  if (preview.keyType) out["keyType"] = *preview.keyType;
  if (preview.hashLadderAccountKey) out["hashLadderAccountKey"] = *preview.hashLadderAccountKey;
  return out;
}

WalletPreview walletPreviewFromJson(const common::Json& value) {
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  WalletPreview preview;
  auto chainIt = value.find("chainId");
  // The chain id is the one field a preview cannot do without: unlocking builds the authenticated
  // text for decryption from it, so a guessed default would make the passcode fail. The type test
  // comes before the conversion, and a float such as 5.0 is refused.
  if (chainIt == value.end() || !chainIt->is_number_integer() ||
      chainIt->get<std::int64_t>() <= 0) {
    throw UserError(kUnsupportedRecord);
  }
  preview.chainId = chainIt->get<ChainId>();
  preview.accountAddress = text("accountAddress").value_or("");
  preview.deploymentPublicKey = text("deploymentPublicKey").value_or("");
  // A missing salt becomes the zero hash, the same default that saving and validation use.
  preview.deploymentSalt = text("deploymentSalt").value_or(protocol::TALOXEN_ZERO_HASH);
  preview.currentPublicKeyCommitment = text("currentPublicKeyCommitment");
  auto versionIt = value.find("keyVersion");
  // Zero, a negative number, text or a missing field all give version 1.
  preview.keyVersion =
      versionIt != value.end() && versionIt->is_number() && versionIt->get<double>() > 0
          ? versionIt->get<double>()
          : 1;
  preview.lastRotationAt = text("lastRotationAt");
  preview.lastRotationTransactionHash = text("lastRotationTransactionHash");
  preview.updatedAt = text("updatedAt").value_or("");
  preview.keyType = text("keyType");
  preview.hashLadderAccountKey = text("hashLadderAccountKey");
  return preview;
}

WalletPreview buildWalletPreview(const WalletProfile& profile) {
  WalletPreview preview;
  preview.chainId = profile.chainId;
  preview.accountAddress = profile.accountAddress;
  preview.deploymentPublicKey = profile.deploymentPublicKey;
  preview.deploymentSalt =
      profile.deploymentSalt.empty() ? protocol::TALOXEN_ZERO_HASH : profile.deploymentSalt;
  preview.currentPublicKeyCommitment = profile.currentPublicKeyCommitment;
  preview.keyVersion = profile.keyVersion;
  preview.lastRotationAt = profile.lastRotationAt;
  preview.lastRotationTransactionHash = profile.lastRotationTransactionHash;
  // The time this preview was built, not a value from the profile, so two previews of one
  // unchanged profile can differ here.
  preview.updatedAt = common::isoTimestampNow();
  // Only hash-ladder previews name a key type; an ML-DSA profile leaves it out even when its own
  // record names it.
  if (isHashLadderProfile(profile)) {
    preview.keyType = KEY_TYPE_HASH_LADDER;
    preview.hashLadderAccountKey = profile.hashLadder->accountKey;
  }
  return preview;
}

common::OrderedJson walletBootStateToJson(const WalletBootState& bootState) {
  OrderedJson out = OrderedJson::object();
  out["status"] = bootState.status;
  out["chainId"] = bootState.chainId;
  if (bootState.preview) out["preview"] = walletPreviewToJson(*bootState.preview);
  if (bootState.error) out["error"] = *bootState.error;
  return out;
}

// ---- Validation -------------------------------------------------------------------

void checkWalletPasscode(std::string_view passcode) {
  // Measured by utf16Length, not by the byte size. This is the rule for every passcode;
  // checkNewPasscode adds its own when a wallet is created or migrated.
  if (utf16Length(passcode) < MIN_PASSCODE_LENGTH) {
    throw UserError("Wallet passcode must be at least 8 characters.");
  }
}

// Rebuilds a profile from parsed JSON. Missing or wrong key material throws, while malformed
// optional fields fall back to defaults. The order matters: the current key is settled first, then
// the deployment key, and the account address is derived from the deployment data. With
// checkHashLadder the hash-based account key is also recomputed from its seed.
WalletProfile validateWalletProfile(const common::SecretJson& value, bool checkHashLadder) {
  // Text that failed to parse without exceptions arrives as a discarded value, which is not an
  // object and so ends here.
  if (!value.is_object()) throw UserError("Backup profile is missing or invalid.");

  // The controlling key: currentKey when it carries a private key, else the
  // oldest shape with the key pair at the top level.
  const SecretJson* keySource = &value;
  if (auto it = value.find("currentKey"); it != value.end() && it->is_object()) {
    auto privateKey = secretTextField(*it, "privateKey");
    // Points into the caller's JSON, so the private key is not copied just to choose between the
    // two shapes.
    if (privateKey && startsWith0x(view(*privateKey))) keySource = &*it;
  }
  auto privateKey = secretTextField(*keySource, "privateKey");
  if (!privateKey || !startsWith0x(view(*privateKey))) {
    throw UserError("Backup does not contain a valid ML-DSA private key.");
  }
  // The profile takes its public key from this derivation. A stored one is merely compared,
  // ignoring letter case because it is hex, and a mismatch refuses the record.
  std::string derivedPublicKey = deriveMLDSA65PublicKey(view(*privateKey));
  if (auto stored = textField(*keySource, "publicKey");
      stored && !common::equalsIgnoringAsciiCase(*stored, derivedPublicKey)) {
    throw UserError("Stored PQ public key does not match the private key.");
  }

  WalletProfile profile;
  profile.currentKey = ProfileKey{derivedPublicKey, *privateKey};

  try {
    // Signs and verifies once, so that a key which derives a public key but cannot sign is refused
    // before the profile is stored or held.
    std::string signature = protocol::signTaloxenPQAccountAuthorization(
        common::ByteView(reinterpret_cast<const std::uint8_t*>(kSelfTestMessage.data()),
                         kSelfTestMessage.size()),
        view(*privateKey));
    if (!verifyMLDSA65(
            std::string_view(signature),
            common::ByteView(reinterpret_cast<const std::uint8_t*>(kSelfTestMessage.data()),
                             kSelfTestMessage.size()),
            std::string_view(derivedPublicKey))) {
      // Caught just below, where every failure of the self-test gets the same message.
      throw UserError("self-test");
    }
  } catch (const std::exception&) {
    throw UserError("Backup ML-DSA key could not sign a validation message.");
  }

  // Deployment data.
  std::optional<ProfileKey> deploymentKey;
  if (auto it = value.find("deploymentKey"); it != value.end() && it->is_object()) {
    auto deploymentPrivate = secretTextField(*it, "privateKey");
    // A deployment key of any other length or with other characters is treated as absent, not as
    // an error.
    if (deploymentPrivate && isHexOfBytes(view(*deploymentPrivate), ML_DSA_65_SECRET_KEY_BYTES)) {
      deploymentKey =
          ProfileKey{deriveMLDSA65PublicKey(view(*deploymentPrivate)), *deploymentPrivate};
    }
  }
  // The stored public key comes first, then the one derived from the deployment key, then the
  // current key's.
  profile.deploymentPublicKey =
      hexTextField(value, "deploymentPublicKey")
          .value_or(deploymentKey ? deploymentKey->publicKey : derivedPublicKey);
  // Without a separate deployment key, equal public keys mean the current key is the deployment
  // key too. When they differ, deploymentKey stays empty, since its private half is not in the
  // record.
  if (!deploymentKey &&
      common::equalsIgnoringAsciiCase(profile.deploymentPublicKey, derivedPublicKey)) {
    deploymentKey = profile.currentKey;
  }
  // Can fail only when the record carries both a deployment private key and a public key that
  // disagree; the fallbacks above match by construction.
  if (deploymentKey &&
      !common::equalsIgnoringAsciiCase(deploymentKey->publicKey, profile.deploymentPublicKey)) {
    throw UserError("Stored deployment key does not match the deployment public key.");
  }
  profile.deploymentKey = deploymentKey;

  // Defaults and fields kept only when of the right kind.
  profile.deploymentSalt =
      hexTextField(value, "deploymentSalt").value_or(protocol::TALOXEN_ZERO_HASH);
  profile.accountAddress = hexTextField(value, "accountAddress").value_or("");
  // Depends on the deployment public key and salt, not on the current key, so both must be set by
  // now. For a hash-ladder profile this value does not count: the check further down insists on a
  // stored address.
  if (profile.accountAddress.empty()) {
    profile.accountAddress = protocol::deriveTaloxenPQAccountAddress(profile.deploymentPublicKey,
                                                                     profile.deploymentSalt);
  }
  // Callers read chain 0 as no chain and put their own in. A negative integer matches neither
  // branch and leaves the default. A float is cut to its whole part: 5.7 gives 5, and 0.4 gives 0
  // and is dropped.
  if (auto it = value.find("chainId"); it != value.end() && it->is_number_unsigned()) {
    profile.chainId = it->get<ChainId>();
  } else if (it != value.end() && it->is_number_float()) {
    // A float above 2^53 names no exact chain: read as absent, like a
    // non-positive one.
    auto whole = common::exactWholeNumber(std::trunc(it->get<double>()));
    if (whole && *whole > 0) profile.chainId = static_cast<ChainId>(*whole);
  }
  if (auto it = value.find("keyVersion");
      it != value.end() && it->is_number() && it->get<double>() > 0) {
    profile.keyVersion = it->get<double>();
  }
  profile.currentPublicKeyCommitment = hexTextField(value, "currentPublicKeyCommitment");
  profile.lastRotationAt = textField(value, "lastRotationAt");
  profile.lastRotationTransactionHash = hexTextField(value, "lastRotationTransactionHash");

  // Key type.
  auto keyType = value.find("keyType");
  if (keyType == value.end() || keyType->is_null() ||
      (keyType->is_string() && keyType->get<SecureString>() == KEY_TYPE_MLDSA65)) {
    // Kept only when the record named it, so that saving does not add a field that was absent.
    if (keyType != value.end() && keyType->is_string()) profile.keyType = KEY_TYPE_MLDSA65;
    return profile;
  }
  // An unknown type is refused instead of being read as ML-DSA, which would show the account under
  // the wrong kind of key.
  if (!keyType->is_string() || keyType->get<SecureString>() != KEY_TYPE_HASH_LADDER) {
    throw UserError("Unknown account key type.");
  }
  auto ladderIt = value.find("hashLadder");
  // Stands in for a missing ladder, so the key check below reports it. It is a named object
  // because the reference bound to it is used until the function returns.
  const SecretJson emptyLadder = SecretJson::object();
  const SecretJson& ladder =
      ladderIt != value.end() && ladderIt->is_object() ? *ladderIt : emptyLadder;
  auto seed = secretTextField(ladder, "seed");
  auto accountKey = textField(ladder, "accountKey");
  if (!seed || !isHexOfBytes(view(*seed), 32) || !accountKey ||
      !isHexOfBytes(*accountKey, protocol::THL1_ACCOUNT_KEY_BYTES)) {
    throw UserError("Recovery Kit is missing the hash-based key.");
  }
  // The address derived above comes from ML-DSA data, and a hash-ladder account's address does
  // not, so it has to be in the record.
  if (!hexTextField(value, "accountAddress")) {
    throw UserError("Recovery Kit is missing the hash-based account address.");
  }
  if (checkHashLadder) {
    // The start nonce is read out of the account key and fed back in with the seed; an equal
    // result shows that seed and account key belong together. Unlocking passes false and skips
    // this.
    std::uint64_t start = protocol::thl1KeyStartNonce(*accountKey);
    std::string recomputed = protocol::thl1AccountKey(view(*seed), protocol::BigInt(start));
    if (!common::equalsIgnoringAsciiCase(recomputed, *accountKey)) {
      throw UserError("Hash-based key verification failed.");
    }
  }
  HashLadderProfile hashLadder;
  hashLadder.seed = *seed;
  hashLadder.accountKey = *accountKey;
  if (auto journal = ladder.find("journal"); journal != ladder.end() && journal->is_object()) {
    for (auto entry = journal->begin(); entry != journal->end(); ++entry) {
      const auto& key = entry.key();
      // Digits, one colon, digits: 16:7 passes, while :7, 16: and 1:2:3 do not.
      // HashLadderSlotJournal::put later turns the part after the colon into a number, and
      // std::stoull throws on text with no digits.
      auto colon = key.find(':');
      bool wellFormed =
          colon != SecureString::npos && colon > 0 && colon + 1 < key.size() &&
          std::all_of(
              key.begin(), key.end(),
              [](char c) { return c == ':' || std::isdigit(static_cast<unsigned char>(c)); }) &&
          std::count(key.begin(), key.end(), ':') == 1;
      // A malformed entry is skipped, so it does not keep the rest of the wallet from opening.
      if (!wellFormed || !entry->is_string()) continue;
      auto raw = entry->get<SecureString>();
      if (!startsWith0x(view(raw))) continue;
      hashLadder.journal.emplace_back(std::string(key.begin(), key.end()),
                                      std::string(raw.begin(), raw.end()));
    }
  }
  // Records written before leaves were kept have none; the journal's
  // entries still count as used.
  if (auto used = ladder.find("usedLeaves"); used != ladder.end() && used->is_object()) {
    for (auto tree = used->begin(); tree != used->end(); ++tree) {
      if (tree->is_string())
        hashLadder.usedLeaves.addText(view(tree.key()), view(tree->get_ref<const SecureString&>()));
    }
  }
  // A pending seed that is not exactly 32 bytes of hex is dropped, and the profile loads without
  // one.
  if (auto pending = secretTextField(ladder, "pendingRotationSeed");
      pending && isHexOfBytes(view(*pending), 32)) {
    hashLadder.pendingRotationSeed = *pending;
  }
  profile.keyType = KEY_TYPE_HASH_LADDER;
  profile.hashLadder = std::move(hashLadder);
  return profile;
}

// All three must hold, so code that has passed this check may dereference hashLadder. An unset key
// type compares unequal and gives false.
bool isHashLadderProfile(const WalletProfile& profile) {
  return profile.keyType == KEY_TYPE_HASH_LADDER && profile.hashLadder.has_value() &&
         !profile.accountAddress.empty();
}

}  // namespace taloxen::custody
