/*
 * Checks recovery kits from end to end: a wallet profile is created in a slot, exported as
 * encrypted or plain JSON, then inspected, imported into a new slot, restored over the active one
 * or rehearsed, and the results are compared with the original keys. Saves go to a recording
 * handler instead of a native dialog, so the later tests can read the files back and feed them
 * into the next step. The wallet, the registry, the stores and that handler are process-wide, so
 * the fixture resets them around each test. Refusals are checked by exact message where the
 * wording matters, and by unchanged stored records where a failed call must leave no trace.
 */
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bridge/command_registry.h"
#include "core/common/ascii_case.h"
#include "core/common/json.h"
#include "core/custody/accounts_registry.h"
#include "core/custody/custody_commands.h"
#include "core/custody/passcode_envelope.h"
#include "core/custody/recovery_kit.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/pq_transaction.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "core/wallet/recovery_restore.h"
#include "tests/support/error_text.h"

namespace fs = std::filesystem;
using namespace taloxen;
using namespace taloxen::custody;
using namespace taloxen::store;
using common::Json;

namespace {

using taloxen::testing::messageOf;

constexpr const char* kWalletPasscode = "wallet passcode";
// This is the shortest passcode the export accepts: the tests below show seven characters refused,
// so using it for the successful cases also pins the lower bound.
constexpr const char* kKitPasscode = "kit pass";  // exactly 8 characters

// Copies the protected string into an ordinary one so that it can be searched, cut and compared.
// The copy has none of the original's protection, which is acceptable here because the keys are
// made by the tests.
std::string text(const common::SecureString& s) {
  return std::string(s.begin(), s.end());
}

// What the host's save dialog was handed, and what it answers.
struct SaveDialog {
  std::mutex mutex;
  // When false, the handler reports a cancel and records nothing, whatever cancelFrom says.
  bool answer = true;
  // From this many saves on, the dialog is cancelled.
  std::size_t cancelFrom = SIZE_MAX;
  // Grows in step with titles: one accepted save adds one element to each, so the same index
  // describes the same save.
  std::vector<std::pair<std::string, std::string>> saved;  // fileName, contents
  std::vector<std::string> titles;                         // the dialog's title per save
};

// One dialog for the whole process, created on first use. The registered handler and the test
// bodies must see the same object, and because it outlives a test, SetUp has to empty it.
SaveDialog& saveDialog() {
  static SaveDialog dialog;
  return dialog;
}

// Adds the command that the kit code calls to write a file. The reply is a bare boolean: true
// means saved, false means the user cancelled.
void registerSaveDialog(bridge::CommandRegistry& registry) {
  registry.add("save_text_file", [](const Json& args) {
    auto& dialog = saveDialog();
    std::lock_guard lock(dialog.mutex);
    // The limit counts saves already recorded, not calls. With 3 saves recorded and cancelFrom at
    // 4, the next save passes (3 is below 4) and the one after it is cancelled.
    if (!dialog.answer || dialog.saved.size() >= dialog.cancelFrom) return Json(false);
    dialog.saved.emplace_back(args.at("fileName").get<std::string>(),
                              args.at("contents").get<std::string>());
    // The title is optional in the arguments and becomes an empty string when absent, while a
    // missing fileName or contents throws from at().
    dialog.titles.push_back(args.value("title", std::string()));
    return Json(true);
  });
}

// Gives each test an empty wallet with its own store file. Tests create the wallet themselves,
// because several of them first check what happens when there is none.
class RecoveryKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The test run must set XDG_DATA_HOME: the result of getenv goes straight into a path, which
    // cannot be built from a null pointer.
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "kits";
    fs::create_directories(dir);
    // The counter is static, so it keeps rising across the tests of one process and no two of them
    // open the same file: store-1, store-2 and so on.
    useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
    registerKeyVault(secureKeyVault());
    // The resets come after the store file and the key vault are chosen, so that they act on the
    // storage this test will use.
    resetTaloxenWallet();
    clearAccountsRegistry();
    // The host's save command stands in for the native dialog, which a test
    // cannot press.
    registerSaveDialog(bridge::commandRegistry());
    // The lock is held to the end of SetUp, so the four fields are reset together with respect to
    // the handler, which takes the same mutex.
    std::lock_guard lock(saveDialog().mutex);
    saveDialog().answer = true;
    saveDialog().cancelFrom = SIZE_MAX;
    saveDialog().saved.clear();
    saveDialog().titles.clear();
  }
  // Clears the shared state again, so that a wallet left unlocked or a registry left filled does
  // not reach whatever runs next in the process.
  void TearDown() override {
    clearAccountsRegistry();
    resetTaloxenWallet();
  }

  // Returns the slot's record as stored, still encrypted, or an empty string if there is none.
  // Comparing two of these shows whether anything rewrote the slot, without needing a passcode.
  static std::string slotRecord(const std::string& slot) {
    return getKeyVault()->getItem(encryptedProfileSlotKey(slot)).value_or("");
  }
};

// A profile as a plain kit's "profile" would carry it.
std::string plainKitOf(const WalletProfile& profile, const char* format, ChainId chainId) {
  common::SecretJson kit = common::SecretJson::object();
  // The format name is a parameter so that one helper builds both current and legacy plain kits.
  // The export time and the warning are left out, and readers accept the kit without them.
  kit["format"] = format;
  kit["chainId"] = chainId;
  kit["profile"] = walletProfileToJson(profile);
  return text(common::jsonStringify(kit));
}

}  // namespace

// Follows a rotated key through export, inspection, import and unlock. Rotation matters because
// afterwards the current key and the deployment key differ, so a kit that mixed them up or dropped
// one would fail the comparisons at the end.
TEST_F(RecoveryKitTest, EncryptedKitRoundTripsIntoANewSlot) {
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  // A rotated key: the kit must carry key version and deployment key apart.
  GeneratedKeyPair rotatedKey = generateTaloxenDevPQKey();
  WalletProfile before = *getUnlockedWalletProfile(84138);
  // The value filled with 'c' is a recognisable marker: it comes back below as the preview's
  // currentPublicKeyCommitment, which shows that the preview reports what the rotation stored.
  rotateStoredTaloxenDevPQKey(PRIMARY_WALLET_SLOT, {rotatedKey.publicKey, rotatedKey.privateKey},
                              {84138, before.accountAddress, std::nullopt, std::nullopt,
                               "0x" + std::string(64, 'c'), "0x" + std::string(64, 'd')});
  // The wallet was created for chain 84138 but is read and exported for 84137, so the later checks
  // can tell the chain named in the export from the one the wallet started with.
  WalletProfile original = *getUnlockedWalletProfile(84137);

  std::string kit = exportTaloxenDevPQEncryptedBackup(kKitPasscode, 84137);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // pins the two-space indentation and that the format is the first field.
  ASSERT_EQ(kit.rfind("{\n  \"format\": \"taloxen.wallet.pq-wallet-backup.encrypted.v1\",\n", 0),
            0u);
  // An ordered parse keeps the fields as written. The default JSON object sorts its keys and would
  // hide a change in their order.
  auto parsed = common::OrderedJson::parse(kit);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "chainId", "exportedAt", "warning", "preview",
                                            "encryption"}));
  EXPECT_EQ(parsed["chainId"], 84137);
  EXPECT_EQ(parsed["warning"], ENCRYPTED_BACKUP_WARNING);
  // Compares the preview as text, which fixes its field order and shows that it has no further
  // fields. The key version is 2 because a new profile starts at 1 and was rotated once.
  EXPECT_EQ(common::jsonStringify(parsed["preview"]),
            R"({"encrypted":true,"format":"taloxen.wallet.pq-wallet-backup.encrypted.v1",)"
            R"("chainId":84137,"accountAddress":")" +
                original.accountAddress + R"(","deploymentPublicKey":")" +
                original.deploymentPublicKey + R"(","currentPublicKeyCommitment":"0x)" +
                std::string(64, 'c') + R"(","keyVersion":2,"lastRotationAt":")" +
                *original.lastRotationAt + R"(","keyType":"mldsa65"})");
  // Skips "0x" and the first 64 hex digits, then looks for bytes 32 to 63 of the private key. The
  // first 32 bytes are public as well, so finding them would prove nothing.
  EXPECT_EQ(kit.find(text(original.currentKey.privateKey).substr(2 + 64, 64)), std::string::npos);

  // The chain passed in differs from the kit's on purpose: the summary must report 84137 from the
  // kit and not the caller's 84138.
  RecoveryKitSummary summary = inspectTaloxenDevPQBackup(kit, kKitPasscode, 84138);
  EXPECT_TRUE(summary.encrypted);
  EXPECT_EQ(summary.chainId, 84137u);
  EXPECT_EQ(summary.keyVersion, 2);

  // The kit passcode opens the kit and the third argument encrypts the new slot. The two differ
  // here, so the unlock below succeeds only if the slot took the second one.
  NewSlotResult imported = importBackupIntoNewSlot(kit, kKitPasscode, "another wallet code", 84138);
  // Importing adds a slot without making it active, so the user's current account stays in place.
  EXPECT_EQ(getActiveWalletSlot(), PRIMARY_WALLET_SLOT);
  EXPECT_EQ(imported.preview.accountAddress, original.accountAddress);
  // Locking first forces the profile to be read back from the stored record. Otherwise the
  // comparison could be met by a profile still held in memory.
  lockWalletProfile();
  switchWalletSlot(imported.slot, 84137);
  WalletProfile restored = unlockWalletProfile("another wallet code", 84137);
  EXPECT_EQ(restored.accountAddress, original.accountAddress);
  EXPECT_EQ(restored.currentKey.publicKey, rotatedKey.publicKey);
  EXPECT_EQ(text(restored.currentKey.privateKey), text(rotatedKey.privateKey));
  // Stops the test if the optional is empty, since the next line reads through it.
  ASSERT_TRUE(restored.deploymentKey);
  EXPECT_EQ(text(restored.deploymentKey->privateKey), text(original.deploymentKey->privateKey));
  EXPECT_EQ(restored.keyVersion, 2);
  EXPECT_EQ(restored.chainId, 84137u);
  EXPECT_EQ(restored.lastRotationTransactionHash, original.lastRotationTransactionHash);
}

// Feeds malformed, altered and wrongly opened kits to inspection and restore. Each must fail with
// a message that fits the cause, and none may touch the stored profile.
TEST_F(RecoveryKitTest, DecodingRefusesWhatItCannotTrust) {
  // Runs before a wallet exists: export works from the unlocked profile, so there is nothing to
  // export yet.
  EXPECT_EQ(messageOf([] { exportTaloxenDevPQEncryptedBackup(kKitPasscode, 84138); }),
            "Unlock Taloxen Wallet before signing or changing account security.");
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  EXPECT_EQ(messageOf([] { exportTaloxenDevPQEncryptedBackup("1234567", 84138); }),
            "Backup passcode must be at least 8 characters.");
  WalletProfile profile = *getUnlockedWalletProfile(84138);
  std::string kit = exportTaloxenDevPQEncryptedBackup(kKitPasscode, 84138);

  Json moved = Json::parse(kit);
  moved["chainId"] = 84137;  // the associated data names the chain
  Json badLadder = Json::parse(plainKitOf(profile, PLAIN_BACKUP_FORMAT, 84138));
  // The profile is an ML-DSA one and carries no hash-based key, so changing its type alone makes a
  // kit that claims a key it does not hold.
  badLadder["profile"]["keyType"] = "hash-ladder";
  struct Case {
    const char* name;
    std::string kit;
    std::optional<std::string> passcode;
    std::string message;  // empty: any failure
  };
  // The cases go from outside to inside: JSON shape, format name, passcode, authentication, then
  // the profile's content. Text that does not parse gets the same message as valid JSON that is
  // not an object.
  std::vector<Case> cases = {
      {"array", "[1,2]", kKitPasscode, "Backup JSON must be an object."},
      {"number", "42", kKitPasscode, "Backup JSON must be an object."},
      {"string", "\"kit\"", kKitPasscode, "Backup JSON must be an object."},
      {"not JSON", "{kit", kKitPasscode, "Backup JSON must be an object."},
      {"unknown format", R"({"format":"taloxen.wallet.pq-wallet-backup.v9","profile":{}})",
       kKitPasscode, "Backup format is not supported."},
      {"format not text", R"({"format":7})", kKitPasscode, "Backup format is not supported."},
      {"encrypted without passcode", kit, std::nullopt, "Encrypted backup requires a passcode."},
      {"encrypted with empty passcode", kit, std::string(),
       "Encrypted backup requires a passcode."},
      {"short kit passcode", kit, std::string("1234567"),
       "Backup passcode must be at least 8 characters."},
      {"wrong passcode", kit, std::string("wrong passcode"),
       "Wrong passcode. Check it and try again."},
      // The chain id is bound into the envelope: the tag fails as for a wrong passcode.
      {"chain changed after export", moved.dump(), kKitPasscode,
       "Wrong passcode. Check it and try again."},
      {"plain kit without profile", R"({"format":"taloxen.wallet.pq-wallet-backup.v1"})",
       std::nullopt, "Backup profile is missing or invalid."},
      {"bare object without a key", R"({"accountAddress":"0x00"})", std::nullopt,
       "Backup does not contain a valid ML-DSA private key."},
      {"hash-ladder without its key", badLadder.dump(), std::nullopt,
       "Recovery Kit is missing the hash-based key."},
  };
  // Taken once before the loop and compared once after it, so a change made by any of the refused
  // restores would show up.
  std::string recordBefore = slotRecord(PRIMARY_WALLET_SLOT);
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call. An absent passcode
    // stays absent, so it remains distinct from an empty one.
    std::optional<std::string_view> passcode;
    if (c.passcode) passcode = *c.passcode;
    std::string message = messageOf([&] { inspectTaloxenDevPQBackup(c.kit, passcode, 84138); });
    if (c.message.empty()) {
      EXPECT_NE(message, taloxen::testing::NO_ERROR_TEXT) << c.name;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
    // A refused restore changes nothing.
    if (c.passcode && !c.passcode->empty() && c.passcode->size() >= 8) {
      // Restore also uses its passcode for the wallet, so only cases with a passcode of usable
      // length are tried; the others would be turned away for the passcode and not for the kit.
      // The wording may differ from inspection, so any error will do.
      EXPECT_NE(messageOf([&] { restoreTaloxenDevPQBackup(c.kit, *c.passcode, 84138); }),
                taloxen::testing::NO_ERROR_TEXT)
          << c.name;
    }
  }
  EXPECT_EQ(slotRecord(PRIMARY_WALLET_SLOT), recordBefore);
  // The kit itself is valid here. The message asks for a new wallet passcode, unlike inspection
  // with the same empty passcode, because restore needs one for the slot even when the kit is
  // plain.
  EXPECT_EQ(messageOf([&] { restoreTaloxenDevPQBackup(kit, "", 84138); }),
            "Restore requires a new wallet passcode.");
}

// Kits come from files anyone can write: size and numbers are bounded before
// they cost memory or reach a cast, and nothing the profile does not know is
// stored with it.
TEST_F(RecoveryKitTest, OutsizedKitsAndInexactChainIdsAreRefused) {
  createEncryptedWalletProfile(kWalletPasscode, 84137);
  WalletProfile profile = *getUnlockedWalletProfile(84137);
  Json plain = Json::parse(plainKitOf(profile, PLAIN_BACKUP_FORMAT, 84137));
  std::string encryptedKit = exportTaloxenDevPQEncryptedBackup(kKitPasscode, 84137);

  // Takes the kit by value, so each case edits its own copy and the shared plain kit stays valid
  // for the next one.
  auto edited = [](Json kit, const std::function<void(Json&)>& edit) {
    edit(kit);
    return kit.dump();
  };
  const std::string tooLarge = "This file is too large to be a Recovery Kit (over 1 MiB).";
  const std::string inexact = "Backup chain id is too large to be a chain id.";
  struct Case {
    const char* name;
    std::string kit;
    std::optional<std::string> passcode;
    std::string message;
  };
  // The size cases add a full limit's worth of padding to a kit that already has content, so each
  // ends above the limit whether the bulk is a field, the ciphertext or trailing white space. The
  // number cases reach each place a chain id is read. 2^64 is one past the largest 64-bit value,
  // and 2^53 + 2 is the next double after 2^53, since 2^53 + 1 cannot be represented.
  std::vector<Case> cases = {
      {"padding past 1 MiB",
       edited(plain, [](Json& k) { k["padding"] = std::string(MAX_RECOVERY_KIT_BYTES, ' '); }),
       std::nullopt, tooLarge},
      {"ciphertext past 1 MiB",
       edited(Json::parse(encryptedKit),
              [](Json& k) {
                k["encryption"]["ciphertext"] = "0x" + std::string(MAX_RECOVERY_KIT_BYTES, '0');
              }),
       kKitPasscode, tooLarge},
      {"white space past 1 MiB", plain.dump() + std::string(MAX_RECOVERY_KIT_BYTES, ' '),
       std::nullopt, tooLarge},
      {"plain kit chain id 1e20", edited(plain, [](Json& k) { k["chainId"] = 1e20; }), std::nullopt,
       inexact},
      {"encrypted kit chain id 2^64",
       edited(Json::parse(encryptedKit), [](Json& k) { k["chainId"] = 18446744073709551616.0; }),
       kKitPasscode, inexact},
      {"profile chain id 1e300", edited(plain, [](Json& k) { k["profile"]["chainId"] = 1e300; }),
       std::nullopt, inexact},
      {"bare profile chain id 2^53 + 2",
       edited(plain["profile"], [](Json& k) { k["chainId"] = 9007199254740994.0; }), std::nullopt,
       inexact},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> passcode;
    if (c.passcode) passcode = *c.passcode;
    EXPECT_EQ(messageOf([&] { inspectTaloxenDevPQBackup(c.kit, passcode, 84138); }), c.message)
        << c.name;
  }
  // 2^53 itself is still one exact whole number.
  EXPECT_EQ(
      inspectTaloxenDevPQBackup(edited(plain, [](Json& k) { k["chainId"] = 9007199254740992.0; }),
                                std::nullopt, 84138)
          .chainId,
      9007199254740992u);

  // Just under the limit, with unknown fields in the kit and in its profile:
  // imported, and neither reaches the stored record.
  std::string padded = edited(plain, [](Json& k) {
    // Two fields of 400 KiB make about 800 KiB, which stays below 1 MiB. Either one alone is far
    // above the 64 KiB allowed for the stored record below, so keeping just one would be noticed.
    k["padding"] = std::string(400 * 1024, 'p');
    k["profile"]["notes"] = std::string(400 * 1024, 'n');
  });
  // Makes sure the kit passes the size check, so that the import really tests how unknown fields
  // are handled.
  ASSERT_LT(padded.size(), MAX_RECOVERY_KIT_BYTES);
  NewSlotResult imported =
      importBackupIntoNewSlot(padded, std::nullopt, "another wallet code", 84137);
  std::string record = slotRecord(imported.slot);
  EXPECT_LT(record.size(), 64u * 1024) << "unknown fields were stored";
  // Reopens the new slot from storage, since the question is what was written there and not what
  // the import had in memory.
  lockWalletProfile();
  switchWalletSlot(imported.slot, 84137);
  common::SecretJson stored =
      walletProfileToJson(unlockWalletProfile("another wallet code", 84137));
  EXPECT_FALSE(stored.contains("notes"));
  EXPECT_FALSE(stored.contains("padding"));
}

// Covers each kind of input that inspection accepts besides the current encrypted kit: the legacy
// encrypted and plain formats, the current plain export and a profile with no kit around it.
TEST_F(RecoveryKitTest, OlderFormatsPlainKitsAndBareProfilesAreAccepted) {
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  WalletProfile profile = *getUnlockedWalletProfile(84137);

  // The older encrypted format binds the profile to its own format name.
  common::SecureString plaintext = common::jsonStringify(walletProfileToJson(profile));
  // The associated data joins the format name, the chain id and a fixed suffix with colons. It is
  // authenticated but not encrypted, so a reader has to rebuild exactly the same text to open the
  // envelope.
  const std::string olderAad =
      std::string(LEGACY_ENCRYPTED_BACKUP_FORMAT) + ":84137:pq-wallet-profile";
  // The view must not outlive plaintext; it is used only during this call, and the envelope holds
  // the result.
  PasscodeEnvelope envelope = encryptStringWithPasscode(
      std::string_view(plaintext.data(), plaintext.size()), kKitPasscode, {.aad = olderAad});
  common::OrderedJson older = common::OrderedJson::object();
  older["format"] = LEGACY_ENCRYPTED_BACKUP_FORMAT;
  older["chainId"] = 84137;
  older["encryption"] = passcodeEnvelopeToJson(envelope);
  RecoveryKitSummary olderSummary = inspectTaloxenDevPQBackup(older.dump(), kKitPasscode, 84138);
  EXPECT_TRUE(olderSummary.encrypted);
  EXPECT_EQ(olderSummary.format, LEGACY_ENCRYPTED_BACKUP_FORMAT);
  EXPECT_EQ(olderSummary.accountAddress, profile.accountAddress);
  // Under the current format's name the same envelope does not open.
  older["format"] = ENCRYPTED_BACKUP_FORMAT;
  // The format name is part of the associated data, so renaming the kit changes the text being
  // authenticated and decryption fails, although passcode and ciphertext are unchanged.
  EXPECT_NE(messageOf([&] { inspectTaloxenDevPQBackup(older.dump(), kKitPasscode, 84138); }),
            taloxen::testing::NO_ERROR_TEXT);

  // The plain export: two-space indented, the profile in the clear.
  common::SecureString plain = exportTaloxenDevPQBackup(84137);
  auto plainJson = common::OrderedJson::parse(text(plain));
  EXPECT_EQ(plainJson["format"], PLAIN_BACKUP_FORMAT);
  EXPECT_EQ(plainJson["warning"], PLAIN_BACKUP_WARNING);
  // The profile inside the kit also names the exported chain, though the wallet was created for
  // 84138.
  EXPECT_EQ(plainJson["profile"]["chainId"], 84137);
  // Compared as text because 2 and 2.0 are equal as JSON numbers but print differently. The
  // version must be written as a whole number.
  EXPECT_EQ(plainJson["profile"]["version"].dump(), "2");
  EXPECT_EQ(text(plain).rfind("{\n  \"format\": \"taloxen.wallet.pq-wallet-backup.v1\",\n  "
                              "\"chainId\": 84137,\n",
                              0),
            0u);
  RecoveryKitSummary plainSummary = inspectTaloxenDevPQBackup(text(plain), std::nullopt, 84138);
  EXPECT_FALSE(plainSummary.encrypted);
  EXPECT_EQ(plainSummary.format, PLAIN_BACKUP_FORMAT);
  EXPECT_EQ(plainSummary.chainId, 84137u);

  std::string olderPlain = plainKitOf(profile, LEGACY_PLAIN_BACKUP_FORMAT, 84137);
  EXPECT_FALSE(inspectTaloxenDevPQBackup(olderPlain, std::nullopt, 84138).encrypted);

  // A bare profile has no format; its summary says so by leaving it out.
  std::string bare = text(common::jsonStringify(walletProfileToJson(profile)));
  RecoveryKitSummary bareSummary = inspectTaloxenDevPQBackup(bare, std::nullopt, 84138);
  // The format is optional in the summary, and the JSON made from it omits the key instead of
  // writing null.
  EXPECT_FALSE(bareSummary.format);
  EXPECT_EQ(bareSummary.accountAddress, profile.accountAddress);
  EXPECT_EQ(common::jsonStringify(recoveryKitSummaryToJson(bareSummary)).find("format"),
            std::string::npos);
}

// Restore takes a single passcode. It opens the kit and then encrypts the wallet, so the passcode
// used before the restore no longer unlocks anything.
TEST_F(RecoveryKitTest, RestoreMakesTheKitPasscodeTheUnlockPasscode) {
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  WalletProfile original = *getUnlockedWalletProfile(84138);
  std::string kit = exportTaloxenDevPQEncryptedBackup(kKitPasscode, 84138);

  // Wipes the wallet, so the profile returned below can come only from the kit.
  resetTaloxenWallet();
  WalletProfile restored = restoreTaloxenDevPQBackup(kit, kKitPasscode, 84138);
  EXPECT_EQ(restored.accountAddress, original.accountAddress);
  EXPECT_TRUE(isWalletUnlocked());
  // Restore leaves the wallet unlocked, so it has to be locked before an unlock can show which
  // passcode the record accepts.
  lockWalletProfile();
  EXPECT_NE(messageOf([] { unlockWalletProfile(kWalletPasscode, 84138); }),
            taloxen::testing::NO_ERROR_TEXT);
  EXPECT_EQ(text(unlockWalletProfile(kKitPasscode, 84138).currentKey.privateKey),
            text(original.currentKey.privateKey));
}

// Imports one account by kit and tries the ways that must be refused: an account already held, a
// locked wallet, and the same kit a second time.
TEST_F(RecoveryKitTest, ImportAccountAddsAnEntryOnceAndRefusesDuplicates) {
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  ensureAccountsRegistry();
  std::string ownKit = text(exportTaloxenDevPQBackup(84138));

  // A second wallet's kit, made in a slot that is then thrown away.
  NewSlotResult other = createWalletProfileInNewSlot(kWalletPasscode, 84138);
  // Export reads the active slot, so the new slot is made active for a moment. It is already open
  // from its creation and needs no unlock.
  setActiveWalletSlot(other.slot);
  std::string otherKit = exportTaloxenDevPQEncryptedBackup(kKitPasscode, 84138);
  // The primary slot becomes active again before the other is deleted, so the active slot is never
  // the one being removed.
  setActiveWalletSlot(PRIMARY_WALLET_SLOT);
  deleteWalletSlot(other.slot);
  // Taken after the deletion, so the refused import below can be shown to leave no half-made slot
  // behind.
  std::vector<std::string> slotsBefore = listWalletSlots();

  EXPECT_EQ(messageOf([&] { importAccountFromKit({.encoded = ownKit}); }),
            "This account is already in the wallet.");
  EXPECT_EQ(listWalletSlots(), slotsBefore);

  lockWalletProfile();
  EXPECT_EQ(
      messageOf([&] { importAccountFromKit({.encoded = otherKit, .kitPasscode = kKitPasscode}); }),
      "Unlock the wallet before importing an account.");
  unlockWalletProfile(kWalletPasscode, 84138);

  // No wallet passcode is given: with the wallet unlocked, the import can encrypt the new slot
  // under the one in use. When it is locked, the same call is refused, as shown above.
  AccountEntry entry = importAccountFromKit({.encoded = otherKit, .kitPasscode = kKitPasscode});
  // The primary account holds position 0, so the first import gets position 1 and, without a label
  // of its own, the name "Account 2".
  EXPECT_EQ(entry.label, "Account 2");
  EXPECT_EQ(entry.kind, "pq");
  EXPECT_EQ(entry.order, 1);
  EXPECT_EQ(accountAddress(entry), other.preview.accountAddress);
  EXPECT_EQ(getActiveAccount()->id, "primary");
  // The imported slot is encrypted under the wallet passcode, not the kit's.
  EXPECT_TRUE(getUnlockedWalletProfileForSlot(*entry.slot));

  // A different label and an explicit wallet passcode do not get round the check, because
  // duplicates are found by account and not by name.
  EXPECT_EQ(messageOf([&] {
              importAccountFromKit({.encoded = otherKit,
                                    .kitPasscode = kKitPasscode,
                                    .walletPasscode = kWalletPasscode,
                                    .label = "Again"});
            }),
            "This account is already in the wallet.");
  // Still the primary and the one import: the refused second attempt added neither a slot nor an
  // entry.
  EXPECT_EQ(listWalletSlots().size(), 2u);
  EXPECT_EQ(listAccounts().size(), 2u);
}

// A kit whose account another slot already holds is not restored a second
// time: two copies of a hash-based key would keep two journals and could sign
// one leaf twice. Restoring into the slot that holds it replaces it in place.
TEST_F(RecoveryKitTest, RestoreRefusesAnAccountAnotherSlotHolds) {
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  NewSlotResult ladder = createWalletProfileInNewSlot(kWalletPasscode, 84138, KEY_TYPE_HASH_LADDER);
  setActiveWalletSlot(ladder.slot);
  // The kit is sealed with the wallet passcode because restore reuses the kit's passcode for the
  // slot. That keeps the slot under the same passcode as the rest of the wallet after the restore
  // below.
  std::string ladderKit = exportTaloxenDevPQEncryptedBackup(kWalletPasscode, 84138);
  setActiveWalletSlot(PRIMARY_WALLET_SLOT);
  // The primary slot is the target of the refused restore, so its record is the one that could be
  // overwritten.
  std::string primaryRecord =
      getKeyVault()->getItem(encryptedProfileSlotKey(PRIMARY_WALLET_SLOT)).value_or("");

  // The active slot is the primary one while the kit's account lives in the other. The check
  // therefore has to look through the other slots and not just the target.
  EXPECT_EQ(messageOf([&] { restoreTaloxenDevPQBackup(ladderKit, kWalletPasscode, 84138); }),
            "This account is already in the wallet.");
  EXPECT_EQ(getKeyVault()->getItem(encryptedProfileSlotKey(PRIMARY_WALLET_SLOT)).value_or(""),
            primaryRecord);
  EXPECT_NE(getUnlockedWalletProfile(84138)->accountAddress, ladder.preview.accountAddress);

  // Now the target is the slot that already holds the account, so the restore replaces one copy
  // with another and the count of slots stays at two.
  setActiveWalletSlot(ladder.slot);
  EXPECT_EQ(restoreTaloxenDevPQBackup(ladderKit, kWalletPasscode, 84138).accountAddress,
            ladder.preview.accountAddress);
  EXPECT_EQ(listWalletSlots().size(), 2u);
}

// A rehearsal exports a kit in memory, opens it again and tries the key. Its one lasting effect
// should be the rehearsal time; the checks after it rule out a backup mark, a saved file and a
// changed profile.
TEST_F(RecoveryKitTest, RehearsalPassesAndRecordsOnlyTheRehearsal) {
  EXPECT_EQ(messageOf([] { rehearseTaloxenDevPQRecovery(kKitPasscode, 84138); }),
            "Unlock Taloxen Wallet before signing or changing account security.");
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  WalletProfile profile = *getUnlockedWalletProfile(84138);
  std::string record = slotRecord(PRIMARY_WALLET_SLOT);
  EXPECT_EQ(messageOf([] { rehearseTaloxenDevPQRecovery("1234567", 84138); }),
            "Backup passcode must be at least 8 characters.");
  // The attempt refused for its short passcode must not count as a rehearsal.
  EXPECT_FALSE(getRehearsalState(84138).lastRehearsalAt);

  RehearsalResult result = rehearseTaloxenDevPQRecovery(kKitPasscode, 84138);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.backupFormat, ENCRYPTED_BACKUP_FORMAT);
  EXPECT_EQ(result.keyVersion, 1);
  EXPECT_EQ(result.accountAddress, profile.accountAddress);
  EXPECT_EQ(result.detail, "The kit decrypts and signs: ML-DSA key v1 for " +
                               profile.accountAddress +
                               " (format taloxen.wallet.pq-wallet-backup.encrypted.v1).");
  EXPECT_EQ(getRehearsalState(84138).lastRehearsalAt, result.checkedAt);
  // Rehearsals are kept per chain, so one for 84138 says nothing about 84137.
  EXPECT_FALSE(getRehearsalState(84137).lastRehearsalAt);
  // A rehearsal proves that a kit would work, but the user holds no file afterwards, so the key
  // still counts as not backed up.
  EXPECT_FALSE(getBackupState(84138).backedUp);
  EXPECT_EQ(slotRecord(PRIMARY_WALLET_SLOT), record);
  EXPECT_TRUE(saveDialog().saved.empty());
  EXPECT_EQ(common::jsonStringify(rehearsalResultToJson(result)),
            R"({"backupFormat":"taloxen.wallet.pq-wallet-backup.encrypted.v1","keyVersion":1,)"
            R"("accountAddress":")" +
                profile.accountAddress + R"(","checkedAt":")" + result.checkedAt +
                R"(","ok":true,"detail":")" + result.detail + R"("})");
}

// Runs the comparison behind a rehearsal directly with altered profiles, since a real export would
// not produce such mismatches.
TEST_F(RecoveryKitTest, RehearsalChecksNameEachMismatch) {
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  WalletProfile mldsa = *getUnlockedWalletProfile(84138);
  // A second account of the same type supplies real but foreign keys and addresses for the altered
  // copies below.
  NewSlotResult other = createWalletProfileInNewSlot(kWalletPasscode, 84138);
  WalletProfile otherMldsa = *getUnlockedWalletProfileForSlot(other.slot);

  // A hash-based account, rehearsed for real: the kit's seed must reproduce its key.
  NewSlotResult ladderSlot = createWalletProfileInNewSlot(kWalletPasscode, 84138, "hash-ladder");
  WalletProfile ladder = *getUnlockedWalletProfileForSlot(ladderSlot.slot);
  setActiveWalletSlot(ladderSlot.slot);
  RehearsalResult passed = rehearseTaloxenDevPQRecovery(kKitPasscode, 84138);
  EXPECT_TRUE(passed.ok);
  EXPECT_EQ(passed.detail, "The kit decrypts and its seed reproduces hash-based key v1 for " +
                               ladder.accountAddress +
                               " (format taloxen.wallet.pq-wallet-backup.encrypted.v1).");
  setActiveWalletSlot(PRIMARY_WALLET_SLOT);

  // Each altered copy changes one field of a valid profile, so a failure can be traced to the
  // check for that field.
  WalletProfile otherLadderKey = ladder;
  otherLadderKey.hashLadder->accountKey = "0x" + std::string(144, 'a');
  WalletProfile otherLadderAddress = ladder;
  otherLadderAddress.accountAddress = otherMldsa.accountAddress;
  WalletProfile otherDeployment = mldsa;
  otherDeployment.deploymentPublicKey = otherMldsa.deploymentPublicKey;
  WalletProfile wrongSecret = mldsa;  // right public key, another secret key
  wrongSecret.currentKey.privateKey = otherMldsa.currentKey.privateKey;
  WalletProfile noAddress = mldsa;
  noAddress.accountAddress.clear();

  // The profiles are held by reference, so those declared above must outlive the case list.
  // Passing a temporary here would leave a dangling reference.
  struct Case {
    const char* name;
    const WalletProfile& inUse;
    const WalletProfile& restored;
    bool ok;
    std::string detail;
  };
  const std::string format = ENCRYPTED_BACKUP_FORMAT;
  // The order of the checks shows in the results. An ML-DSA profile compared with the hash-based
  // one also has another address, yet the missing key is reported; two ML-DSA accounts also differ
  // in address, yet the control key is named. An empty restored address is not a mismatch: it
  // passes, and the detail says "this account" instead.
  std::vector<Case> cases = {
      {"kit without the hash-based key", ladder, mldsa, false,
       "The Recovery Kit does not carry this account's hash-based key. Export a fresh kit."},
      {"another hash-based key", ladder, otherLadderKey, false,
       "The Recovery Kit holds a different hash-based key than the one in use. Export a fresh "
       "kit."},
      {"another address", ladder, otherLadderAddress, false,
       "The Recovery Kit is for a different account address."},
      {"another control key", mldsa, otherMldsa, false,
       "The Recovery Kit holds a different control key than the one in use. Export a fresh kit."},
      {"another deployment key", mldsa, otherDeployment, false,
       "The Recovery Kit does not carry this account's deployment key, so it cannot restore the "
       "address."},
      {"a key that cannot sign for the account", mldsa, wrongSecret, false,
       "The restored key could not produce a valid ML-DSA signature."},
      {"no address", mldsa, noAddress, true,
       "The kit decrypts and signs: ML-DSA key v1 for this account (format " + format + ")."},
  };
  for (const auto& c : cases) {
    // The time is passed in rather than read from the clock, so the result must carry exactly this
    // text.
    RehearsalResult result =
        checkRestoredProfile(c.inUse, c.restored, 84138, format, "2026-12-15T00:00:00.000Z");
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.detail, c.detail) << c.name;
    EXPECT_EQ(result.checkedAt, "2026-12-15T00:00:00.000Z");
  }
}

// Covers the backup and rehearsal marks first by direct calls and then through the bridge
// commands, where a mark may follow only from a file the host really saved.
TEST_F(RecoveryKitTest, BackupStateAndSavingThroughTheHost) {
  // Without a wallet there is no key to count a backup for.
  EXPECT_EQ(backupStateToJson(getBackupState(84138)).dump(), R"({"backedUp":false})");
  EXPECT_EQ(messageOf([] { markBackedUp(84138); }), "No encrypted Taloxen Wallet profile found.");
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  markBackedUp(84138);
  BackupState state = getBackupState(84138);
  EXPECT_TRUE(state.backedUp);
  // The mark is stored under a key made from the prefix, the chain and the slot, which is why the
  // other chain below still reads as not backed up.
  EXPECT_TRUE(
      localStore().getItem(chainSlotKey(KEY_BACKUP_KEY_PREFIX, 84138, PRIMARY_WALLET_SLOT)));
  EXPECT_FALSE(getBackupState(84137).backedUp);
  clearBackupState(84138);
  EXPECT_FALSE(getBackupState(84138).backedUp);
  EXPECT_EQ(rehearsalStateToJson(getRehearsalState(84138)).dump(), "{}");
  markRehearsed(84138);
  EXPECT_TRUE(getRehearsalState(84138).lastRehearsalAt);

  // The timestamp is 20438 whole days after the epoch, midnight UTC on 16 December 2025. A name
  // built from local time west of UTC would show the 15th.
  EXPECT_EQ(recoveryKitFileName(std::chrono::system_clock::from_time_t(1765843200)),
            "taloxen-recovery-kit-2025-12-16.json");

  // A registry without the save command stands for a host that cannot write files. The call must
  // fail with a message instead of passing as saved.
  bridge::CommandRegistry noHost;
  EXPECT_EQ(messageOf([&] { shareTaloxenDevPQBackup("{}", noHost); }),
            "This browser cannot save files.");

  // Through the bridge: a cancelled dialog leaves the key not backed up.
  bridge::CommandRegistry commands;
  registerCustodyCommands(commands);
  // The kit commands live in the local registry, but their saves reach the handler that SetUp put
  // in the process-wide one, so changing the shared dialog is enough to steer them.
  saveDialog().answer = false;
  EXPECT_EQ(messageOf([&] {
              commands.invoke("save_encrypted_recovery_kit",
                              {{"backupPasscode", kKitPasscode}, {"chainId", 84138}});
            }),
            "Export cancelled. Nothing was saved, so the wallet is not marked as backed up.");
  EXPECT_FALSE(getBackupState(84138).backedUp);

  saveDialog().answer = true;
  Json saved = commands.invoke("save_encrypted_recovery_kit",
                               {{"backupPasscode", kKitPasscode}, {"chainId", 84138}});
  EXPECT_EQ(saved["backedUp"], true);
  EXPECT_TRUE(getBackupState(84138).backedUp);
  // Stops the test when nothing was saved, because back() on an empty list is undefined.
  ASSERT_EQ(saveDialog().saved.size(), 1u);
  EXPECT_EQ(saveDialog().titles.back(), "Save Recovery Kit");
  // These names refer into the list itself. They are used up before the next save, which may move
  // the elements and invalidate them.
  const auto& [fileName, contents] = saveDialog().saved.back();
  EXPECT_TRUE(
      std::regex_match(fileName, std::regex(R"(taloxen-recovery-kit-\d{4}-\d{2}-\d{2}\.json)")));
  EXPECT_EQ(inspectTaloxenDevPQBackup(contents, kKitPasscode, 84138).accountAddress,
            getUnlockedWalletProfile(84138)->accountAddress);

  // The plain kit holds the keys in the clear: only a debug-mode run saves it.
  clearBackupState(84138);
  std::size_t savedBefore = saveDialog().saved.size();
  // Removes a value the test run may have inherited, so that the refusal does not depend on the
  // environment.
  unsetenv("EXPO_PUBLIC_TALOXEN_DEBUG");
  EXPECT_EQ(messageOf([&] {
              commands.invoke("save_plain_recovery_kit", {{"chainId", 84138}});
            }),
            "Plain Recovery Kits are exported only in debug mode.");
  EXPECT_EQ(saveDialog().saved.size(), savedBefore);
  // Saved in debug mode, but it never counts as a backup.
  setenv("EXPO_PUBLIC_TALOXEN_DEBUG", "1", 1);
  commands.invoke("save_plain_recovery_kit", {{"chainId", 84138}});
  unsetenv("EXPO_PUBLIC_TALOXEN_DEBUG");
  EXPECT_EQ(Json::parse(saveDialog().saved.back().second)["format"], PLAIN_BACKUP_FORMAT);
  // The mark was cleared before the plain export, so it would be set here only if that export had
  // counted.
  EXPECT_FALSE(getBackupState(84138).backedUp);
}

// What a slot's stored backup record counts for: the key of the primary
// slot's account at key version 2 on chain 84138 asks each time.
TEST_F(RecoveryKitTest, BackupRecordsCountOnlyForTheirOwnKey) {
  const std::string address = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  const std::string later = "2026-12-05T10:00:00.000Z";
  // The key being asked about: version 2, last rotated on 1 December 2026. A record at the time in
  // later, four days afterwards, is recent enough, while one from 30 November is not.
  const AccountKeyRef asked{PRIMARY_WALLET_SLOT, address, 2, "2026-12-01T00:00:00.000Z"};
  // The version is taken as JSON rather than as a number, so that one case can store the text "2"
  // and show that it does not match the number 2.
  auto record = [](const std::string& account, const Json& version, const std::string& at) {
    return Json{{"accountAddress", account}, {"keyVersion", version}, {"at", at}}.dump();
  };
  const std::string slotKey = chainSlotKey(KEY_BACKUP_KEY_PREFIX, 84138, PRIMARY_WALLET_SLOT);
  struct Case {
    const char* name;
    std::string storageKey;
    std::string value;
    bool backedUp;
  };
  // The first two cases are the ones that count, since addresses are compared without regard to
  // case. Each of the others has one thing wrong: the slot, the chain, the account, the version,
  // the time or the shape of the record.
  const std::vector<Case> cases = {
      {"this key's record", slotKey, record(address, 2, later), true},
      {"the address in lower case", slotKey, record(common::asciiLowerCase(address), 2, later),
       true},
      {"another slot's record", chainSlotKey(KEY_BACKUP_KEY_PREFIX, 84138, "acct-0011223344556677"),
       record(address, 2, later), false},
      {"another chain's record", chainSlotKey(KEY_BACKUP_KEY_PREFIX, 84137, PRIMARY_WALLET_SLOT),
       record(address, 2, later), false},
      {"another account in this slot (restored from another kit)", slotKey,
       record("0x52908400098527886E0F7030069857D2E4169EE7", 2, later), false},
      {"the key before the rotation", slotKey, record(address, 1, later), false},
      {"exported before the last rotation", slotKey, record(address, 2, "2026-11-30T00:00:00.000Z"),
       false},
      {"a bare time", slotKey, later, false},
      {"no time", slotKey, record(address, 2, ""), false},
      {"the key version as text", slotKey, record(address, "2", later), false},
      // Earlier versions kept one time per chain for whichever account was
      // active (possibly one removed since): it names no key.
      {"an earlier version's per-chain time", std::string(BACKUP_KEY_PREFIX) + "84138", later,
       false},
  };
  for (const auto& c : cases) {
    localStore().setItem(c.storageKey, c.value);
    BackupState state = getKeyBackupState(84138, asked);
    EXPECT_EQ(state.backedUp, c.backedUp) << c.name;
    // The time is reported only for a record that counts. A rejected one leaves it empty, so a
    // caller cannot show a date that belongs to another key.
    EXPECT_EQ(state.lastBackupAt, c.backedUp ? std::optional<std::string>(later) : std::nullopt)
        << c.name;
    // Removes the record so that the next case is judged on its own; a leftover valid one would
    // make a later case pass wrongly.
    localStore().removeItem(c.storageKey);
  }
}

// Two accounts: a kit of one leaves the other asking for its own; the
// missing kits are saved one file each and only once; a cancel keeps what
// was saved; an imported kit counts for the key it brought.
TEST_F(RecoveryKitTest, EachAccountKeyKeepsItsOwnBackup) {
  createEncryptedWalletProfile(kWalletPasscode, 84138);
  // An earlier version's mark for the chain counts for neither account and stays stored.
  const std::string legacyKey = std::string(BACKUP_KEY_PREFIX) + "84138";
  // Stored before the registry is set up, so this also shows that creating the registry does not
  // assign the old mark to an account.
  localStore().setItem(legacyKey, "2026-01-01T00:00:00.000Z");
  ensureAccountsRegistry();
  AccountEntry first = *getActiveAccount();
  AccountEntry second = createAccount({.chainId = 84138, .label = "Savings"});
  bridge::CommandRegistry commands;
  registerCustodyCommands(commands);
  const Json chain = {{"chainId", 84138}};
  // Asks the command for all accounts and maps each id to its flag, so every later check compares
  // the whole state and notices a change in the wrong account too.
  auto backedUp = [&] {
    std::map<std::string, bool> out;
    for (const auto& status : commands.invoke("list_account_backup_states", chain)) {
      out[status["id"].get<std::string>()] = status["backup"]["backedUp"].get<bool>();
    }
    return out;
  };
  using States = std::map<std::string, bool>;
  EXPECT_EQ(backedUp(), (States{{first.id, false}, {second.id, false}}));
  EXPECT_TRUE(localStore().getItem(legacyKey));
  // The screen may say why: a kit was saved then, for an account not noted.
  EXPECT_EQ(commands.invoke("get_backup_state", chain).dump(),
            R"({"backedUp":false,"unattributedBackupAt":"2026-01-01T00:00:00.000Z"})");

  commands.invoke("save_encrypted_recovery_kit",
                  {{"backupPasscode", kKitPasscode}, {"chainId", 84138}});
  EXPECT_EQ(backedUp(), (States{{first.id, true}, {second.id, false}}));
  // The backup state follows the active account, so switching back and forth must give each
  // account its own answer on the same chain.
  setActiveAccount(second.id, 84138);
  EXPECT_FALSE(getBackupState(84138).backedUp);
  setActiveAccount(first.id, 84138);
  EXPECT_TRUE(getBackupState(84138).backedUp);
  // The hint from the old mark disappears once this key has a backup of its own, although the old
  // entry was not needed for that.
  EXPECT_FALSE(getBackupState(84138).unattributedBackupAt);

  // Only the active slot is held open: the other is opened with the wallet passcode.
  lockWalletProfile();
  const Json exportAll = {{"backupPasscode", kKitPasscode}, {"chainId", 84138}};
  EXPECT_EQ(messageOf([&] { commands.invoke("save_missing_recovery_kits", exportAll); }),
            "Unlock Taloxen Wallet before signing or changing account security.");
  unlockWalletProfile(kWalletPasscode, 84138);
  EXPECT_EQ(messageOf([&] {
              commands.invoke("save_missing_recovery_kits",
                              {{"backupPasscode", "short"}, {"chainId", 84138}});
            }),
            "Backup passcode must be at least 8 characters.");
  saveDialog().answer = false;
  EXPECT_EQ(messageOf([&] { commands.invoke("save_missing_recovery_kits", exportAll); }),
            "Export cancelled. Nothing was saved, so the wallet is not marked as backed up.");
  // A cancel at the first file changes nothing: the earlier backup of the first account survives
  // and the second remains open.
  EXPECT_EQ(backedUp(), (States{{first.id, true}, {second.id, false}}));
  saveDialog().answer = true;
  std::size_t before = saveDialog().saved.size();
  Json saved = commands.invoke("save_missing_recovery_kits", exportAll);
  // The first account is already backed up, so exactly one kit is missing.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["id"], second.id);
  EXPECT_EQ(saved[0]["backup"]["backedUp"], true);
  ASSERT_EQ(saveDialog().saved.size(), before + 1);
  // Unlike a reference into the list, this copies the pair. The contents are needed again at the
  // end of the test, after further saves may have moved the list's elements.
  const auto [fileName, contents] = saveDialog().saved.back();
  std::string secondAddress = *accountAddress(second);
  // With several kits saved on one day the date alone would not tell them apart, so the name also
  // carries the first eight hex digits of the address after "0x", in lower case.
  EXPECT_TRUE(std::regex_match(
      fileName, std::regex(R"(taloxen-recovery-kit-\d{4}-\d{2}-\d{2}-)" +
                           common::asciiLowerCase(secondAddress.substr(2, 8)) + R"(\.json)")))
      << fileName;
  EXPECT_EQ(inspectTaloxenDevPQBackup(contents, kKitPasscode, 84138).accountAddress, secondAddress);
  EXPECT_EQ(backedUp(), (States{{first.id, true}, {second.id, true}}));
  // With nothing missing, the command returns an empty list instead of failing, so it can be
  // repeated at will.
  EXPECT_EQ(commands.invoke("save_missing_recovery_kits", exportAll), Json::array());

  // A replaced key forgets its own slot's backup only.
  clearKeyBackupState(84138, *second.slot);
  EXPECT_EQ(backedUp(), (States{{first.id, true}, {second.id, false}}));

  // Cancelled at the second of two files: the first stays marked.
  clearKeyBackupState(84138, *first.slot);
  // Allows exactly one more save. Both accounts are missing a kit by now, so the first is written
  // and the second is cancelled.
  saveDialog().cancelFrom = saveDialog().saved.size() + 1;
  EXPECT_EQ(messageOf([&] { commands.invoke("save_missing_recovery_kits", exportAll); }),
            "Export stopped after 1 of 2 kits. The accounts whose kit was saved are marked as "
            "backed up; the others are not.");
  EXPECT_EQ(backedUp(), (States{{first.id, true}, {second.id, false}}));
  saveDialog().cancelFrom = SIZE_MAX;

  // The second account removed and imported again from its kit: the kit it
  // came from is a backup of exactly that key.
  removeAccount(second.id);
  AccountEntry imported =
      importAccountFromKit({.encoded = contents, .kitPasscode = kKitPasscode, .chainId = 84138});
  // The import itself set this mark, since nothing was saved in between. The id may be new, so the
  // check uses the imported entry's.
  EXPECT_EQ(backedUp(), (States{{first.id, true}, {imported.id, true}}));
}

// Runs every registry and kit command and checks that no reply carries a
// private key, a seed or a passcode.
TEST_F(RecoveryKitTest, NoCommandReplyCarriesASecret) {
  bridge::CommandRegistry commands;
  registerCustodyCommands(commands);
  wallet::registerRecoveryScreenCommands(commands);
  std::vector<std::pair<std::string, Json>> replies;
  // Runs a command and keeps its reply for the scan at the end. It returns a copy, because a
  // reference into the list could be invalidated when a later call makes it grow.
  auto call = [&](const std::string& name, Json args) {
    replies.emplace_back(name, commands.invoke(name, args));
    return replies.back().second;
  };

  call("create_encrypted_wallet_profile", {{"passcode", kWalletPasscode}, {"chainId", 84138}});
  call("ensure_accounts_registry", Json::object());
  // The second account is hash-based, so that a seed is among the secrets that could leak.
  Json created = call("create_account", {{"label", "Second"}, {"keyType", "hash-ladder"}});
  Json watch =
      call("add_watch_only_account", {{"address", "0x52908400098527886e0f7030069857d2e4169ee7"}});
  call("list_accounts", {{"includeHidden", true}});
  call("get_active_account", Json::object());
  call("account_address", {{"id", created["id"]}});
  call("account_key_type", {{"id", created["id"]}});
  // Makes the hash-based account active, so the rehearsal and the kits saved below are for it and
  // not for the primary account.
  call("set_active_account", {{"id", created["id"]}, {"chainId", 84138}});
  call("rename_account", {{"id", "primary"}, {"label", "Main"}});
  call("set_account_hidden", {{"id", watch["id"]}, {"hidden", true}});
  call("move_account", {{"id", watch["id"]}, {"delta", -1}});
  call("rehearse_taloxen_dev_pq_recovery", {{"backupPasscode", kKitPasscode}, {"chainId", 84138}});
  call("save_encrypted_recovery_kit", {{"backupPasscode", kKitPasscode}, {"chainId", 84138}});
  // Copied at once, because the plain kit saved next becomes the last element.
  std::string encryptedKit = saveDialog().saved.back().second;
  setenv("EXPO_PUBLIC_TALOXEN_DEBUG", "1", 1);
  call("save_plain_recovery_kit", {{"chainId", 84138}});
  unsetenv("EXPO_PUBLIC_TALOXEN_DEBUG");
  std::string plainKit = saveDialog().saved.back().second;
  call("inspect_taloxen_dev_pq_backup", {{"text", plainKit}, {"chainId", 84138}});
  call("inspect_taloxen_dev_pq_backup", {{"text", encryptedKit}, {"passcode", kKitPasscode}});
  call("get_backup_state", {{"chainId", 84138}});
  call("get_rehearsal_state", {{"chainId", 84138}});
  call("save_missing_recovery_kits", {{"backupPasscode", kKitPasscode}, {"chainId", 84138}});
  call("list_account_backup_states", {{"chainId", 84138}});
  call("set_active_account", {{"id", "primary"}});
  // Called directly and not recorded: this export contains the private keys by design and would
  // fail the scan.
  Json primaryKit = Json::parse(text(exportTaloxenDevPQBackup(84138)));
  // The kit's hash-based account still lives in its own slot: a second copy
  // would keep a second journal, so the import is refused until that slot goes.
  Json importArgs = {
      {"text", encryptedKit}, {"kitPasscode", kKitPasscode}, {"walletPasscode", kWalletPasscode}};
  std::size_t slotsBefore = listWalletSlots().size();
  // Invoked without the recording helper because an exception is expected and there would be no
  // reply to keep.
  try {
    commands.invoke("import_backup_into_new_slot", importArgs);
    ADD_FAILURE() << "a second slot for one hash-based key was created";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "This account is already in the wallet.");
  }
  EXPECT_EQ(listWalletSlots().size(), slotsBefore);
  call("delete_wallet_slot", {{"slot", created["slot"]}});
  call("import_backup_into_new_slot", importArgs);
  // The primary account is active again and its kit goes back into its own slot, so the duplicate
  // check does not refuse it.
  call("restore_taloxen_dev_pq_backup",
       {{"text", primaryKit.dump()}, {"walletPasscode", kWalletPasscode}});

  // Collect every secret the wallet now holds.
  std::vector<std::string> secrets = {kWalletPasscode, kKitPasscode};
  for (const auto& slot : listWalletSlots()) {
    // No passcode is needed: each slot was created, imported or restored under the wallet passcode
    // and is still open.
    auto profile = getUnlockedWalletProfileForSlot(slot);
    ASSERT_TRUE(profile) << slot;
    // The key's first 32 bytes repeat the public seed rho: look past it.
    std::string secret = text(profile->currentKey.privateKey);
    // Two samples are taken from each private key: 64 digits after the public first 32 bytes, and
    // 64 more from byte 1000 on. A reply that carried only part of the key could still be caught.
    secrets.push_back(secret.substr(2 + 64, 64));
    secrets.push_back(secret.substr(2 + 2000, 64));
    // Dropping the "0x" lets the search find the seed even where a reply would print it without
    // the prefix.
    if (profile->hashLadder) secrets.push_back(text(profile->hashLadder->seed).substr(2));
  }
  // Two passcodes, two samples from each of the two slots and one seed make seven. Fewer would
  // mean that a slot or the seed was missed and the scan below proved too little.
  ASSERT_GE(secrets.size(), 7u);
  // These two commands come last because they take away accounts, and the secrets had to be
  // collected while the slots were still there.
  call("remove_account", {{"id", created["id"]}});
  call("clear_accounts_registry", Json::object());
  for (const auto& [name, reply] : replies) {
    std::string dumped = reply.dump();
    for (const auto& secret : secrets) {
      // Compares positions rather than texts, so a failure names the command without printing the
      // secret itself.
      EXPECT_EQ(dumped.find(secret), std::string::npos) << name << " leaks a secret";
    }
  }
}
