// Device keys: the form's checks and arithmetic, the local list, and
// enrolment, scoped spending and revocation against the taloxen-devnet
// program.
#include "core/chain/device_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/chain/network_registry.h"
#include "core/chain/public_env.h"
#include "core/chain/rpc_client.h"
#include "core/chain/smart_account.h"
#include "core/common/json.h"
#include "core/custody/device_key_enrolment.h"
#include "core/custody/wallet_profiles.h"
#include "core/protocol/addresses.h"
#include "core/protocol/mldsa65_tx_keys.h"
#include "core/protocol/pq_transaction.h"
#include "core/store/key_vault.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "tests/support/error_text.h"
#include "tests/support/suite_devnet.h"

namespace taloxen::chain {
namespace {

using taloxen::testing::messageOf;

namespace fs = std::filesystem;
using common::Json;
using common::jsonStringify;
using common::OrderedJson;
using custody::enrollDeviceKeyFromWallet;
using custody::revokeDeviceKeyFromWallet;

constexpr const char* kPasscode = "device keys passcode";
// Nothing listens here: any request to it fails at once.
constexpr const char* kDeadRpcUrl = "http://127.0.0.1:9/rpc";
// One thousandth of a TLX in wei, at 18 decimals: 10^15. The form amount "0.01" is therefore 10 *
// kMilliTlx, which is how the limits and spends below are written.
const protocol::BigInt kMilliTlx{1'000'000'000'000'000};

// Counts hex characters, not bytes, and leaves out the 0x prefix, which callers add. 3904 digits
// make a 1952-byte public key and 64 digits a 32-byte hash or commitment.
std::string hexDigits(std::size_t count, char digit = 'a') {
  return std::string(count, digit);
}

// Wall-clock milliseconds, the unit of enrolledAt and revokedAt. Scope expiries are in seconds, so
// the tests divide by 1000 before comparing with them.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A fresh local store and vault per test and no wallet.
class DeviceKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared by every test of the process, those of the derived devnet fixture included, so two
    // tests of one run do not open the same database file.
    static int counter = 0;
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "device-keys";
    fs::create_directories(dir);
    store::useLocalStoreFile(dir / ("store-" + std::to_string(++counter) + ".sqlite3"));
    store::registerKeyVault(store::secureKeyVault());
    custody::resetTaloxenWallet();
  }
  void TearDown() override { custody::resetTaloxenWallet(); }

  // Writes the text straight to the store instead of going through an enrolment, so a test can
  // plant entries that an enrolment would not produce, such as a bare string or a commitment that
  // is too short.
  static void storeList(const OrderedJson& list) {
    store::localStore().setItem(store::DEVICE_KEYS_KEY, common::jsonStringify(list));
  }
  // A missing entry reads as empty text, so comparing this with empty text checks that a refused
  // operation stored nothing.
  static std::string storedText() {
    return store::localStore().getItem(store::DEVICE_KEYS_KEY).value_or("");
  }
  // Goes through toJson, so planted entries have the same fields and order as stored ones. The
  // scope and the revocation fields keep their defaults; the parameters are the values that the
  // list functions filter or look up by.
  static OrderedJson recordJson(const std::string& id, protocol::ChainId chainId,
                                const std::string& account, const std::string& commitment) {
    DeviceKeyRecord record;
    record.id = id;
    record.chainId = chainId;
    record.accountAddress = account;
    record.label = "Laptop";
    record.commitment = commitment;
    record.publicKey = "0x" + hexDigits(3904);
    record.enrolledAt = 1700000000000;
    record.enrolledTx = "0x" + hexDigits(64, 'b');
    return toJson(record);
  }
};

// A complete, valid form for a wallet enrolment.
EnrollDeviceKeyFromWalletInput validForm() {
  // The dead RPC URL makes an unexpected network access show up as a different error. Target and
  // salt stay unset, and the account is a fixed address that belongs to no wallet created here, so
  // the devnet tests replace URL, account and salt through form().
  EnrollDeviceKeyFromWalletInput input;
  input.chainId = protocol::TALOXEN_DEVNET_CHAIN_ID;
  input.rpcUrl = kDeadRpcUrl;
  input.accountAddress = "0x52908400098527886E0F7030069857D2E4169EE7";
  input.label = "Desktop extension";
  input.devicePublicKey = "0x" + hexDigits(3904);
  input.valueLimitTlx = "0.1";
  input.windowHours = "24";
  input.expiryDays = "30";
  return input;
}

// The cases fix the order of the checks: surrounding white space is trimmed, then the format is
// checked, then the length. 3903 digits plus "g" have the right length and still get the format
// message, while 3902 good digits get the length message. Upper-case digits are accepted and
// lowered, but an upper-case "0X" prefix is not.
TEST(DeviceKeyForm, DevicePublicKeyValidation) {
  const std::string lengthMessage = "An ML-DSA-65 public key is 1952 bytes (3904 hex characters).";
  const std::string formatMessage = "The device key must be a 0x hex ML-DSA-65 public key.";
  struct Case {
    std::string text;
    std::string expected;  // the key, or the error
  } cases[] = {
      {"0x" + hexDigits(3904, 'A'), "0x" + hexDigits(3904, 'a')},
      {" \n0x" + hexDigits(3904, '7') + "\t ", "0x" + hexDigits(3904, '7')},
      {hexDigits(3904), formatMessage},
      {"0x" + hexDigits(3902), lengthMessage},
      {"0x" + hexDigits(3906), lengthMessage},
      {"0X" + hexDigits(3904), formatMessage},
      {"0x" + hexDigits(3903) + "g", formatMessage},
      {"0x", formatMessage},
      {"", formatMessage},
  };
  for (const auto& c : cases) {
    // messageOf reports the text of what was thrown, so the accepted key is thrown as well.
    // Accepted and refused inputs can then be compared with one expected string.
    EXPECT_EQ(messageOf([&] {
                std::string key = validateDevicePublicKey(c.text);
                throw std::runtime_error(key);
              }),
              c.expected)
        << c.text.substr(0, 12);
  }
  // The constant counts the prefix: 2 + 3904 = 3906 characters.
  EXPECT_EQ(ML_DSA_65_PUBLIC_KEY_HEX_LENGTH, 3906u);
}

TEST(DeviceKeyForm, WindowAndExpiryArithmetic) {
  // Hours times 3600, in whole seconds: "1.5" gives 5400, and "0.0001" is 0.36 s, which comes out
  // as 0. Negative and blank text also give 0 instead of an error, and exponent notation is read
  // as a number.
  struct WindowCase {
    const char* hours;
    protocol::BigInt seconds;
  } windows[] = {{"1.5", 5400},   {"48", 172800}, {"0", 0},      {"", 0},
                 {" 24 ", 86400}, {"-3", 0},      {"0.0001", 0}, {"1e3", 3600000}};
  for (const auto& c : windows) EXPECT_EQ(deviceKeyWindowSeconds(c.hours), c.seconds) << c.hours;
  // Text that is no number is an error for the window, unlike for the expiry below, where "never"
  // simply gives 0.
  EXPECT_EQ(messageOf([] { deviceKeyWindowSeconds("a day"); }),
            "The number NaN cannot be converted to a BigInt because it is not an integer");

  // The 999 ms show that the clock and the duration are cut to whole seconds separately. For
  // "0.00001" days, 0.864 s becomes 0 and the clock becomes 1,700,000,000; adding first and
  // cutting afterwards would give 1,700,000,001. Zero, negative and unreadable days give expiry 0,
  // not a moment at or before now.
  const std::int64_t now = 1'700'000'000'999;
  struct ExpiryCase {
    const char* days;
    protocol::BigInt expiry;
  } expiries[] = {{"0", 0},
                  {"", 0},
                  {"never", 0},
                  {"-2", 0},
                  {"1", protocol::BigInt(1'700'000'000) + 86400},
                  {"30", protocol::BigInt(1'700'000'000) + 30 * 86400},
                  {"0.5", protocol::BigInt(1'700'000'000) + 43200},
                  {"0.00001", protocol::BigInt(1'700'000'000)}};
  for (const auto& c : expiries) EXPECT_EQ(deviceKeyExpiry(c.days, now), c.expiry) << c.days;
}

// A lower-case target comes back in checksum form, amounts become decimal strings whether they
// were given as text or as numbers, and fields left unset are written as "0".
TEST(DeviceKeyForm, ScopeNormalisation) {
  DeviceKeyScopeInput input;
  input.targets = {std::string("0x52908400098527886e0f7030069857d2e4169ee7")};
  input.valueLimitWei = std::string("1000");
  DeviceKeyScope scope = normalizeDeviceKeyScope(input);
  EXPECT_EQ(jsonStringify(toJson(scope)),
            R"({"targets":["0x52908400098527886E0F7030069857D2E4169EE7"],)"
            R"("valueLimitWei":"1000","windowSeconds":"0","expiry":"0"})");

  // The numeric cases use the smallest value that no longer fits: uint128 ends at 2^128 - 1, so 1
  // << 128 is one too many, and likewise 1 << 64 for uint64. An absent target is refused with the
  // same message as a malformed one.
  struct Case {
    std::function<void(DeviceKeyScopeInput&)> change;
    const char* message;
  } cases[] = {
      {[](auto& s) { s.targets = {std::string("0x1234")}; }, "target must be a valid 0x address"},
      {[](auto& s) { s.targets = {std::nullopt}; }, "target must be a valid 0x address"},
      {[](auto& s) { s.valueLimitWei = protocol::BigInt(protocol::BigInt(1) << 128); },
       "valueLimitWei must fit in uint128"},
      {[](auto& s) { s.windowSeconds = protocol::BigInt(protocol::BigInt(1) << 64); },
       "windowSeconds must fit in uint64"},
      {[](auto& s) { s.expiry = protocol::BigInt(protocol::BigInt(1) << 64); },
       "expiry must fit in uint64"},
  };
  for (const auto& c : cases) {
    // Starts from an empty input in each round, so one broken field cannot hide behind the error
    // of another.
    DeviceKeyScopeInput changed;
    c.change(changed);
    EXPECT_EQ(messageOf([&] { normalizeDeviceKeyScope(changed); }), c.message);
  }
}

TEST(DeviceKeyForm, SdkConfig) {
  // The three sources of the RPC URL rank as follows: a URL passed in wins, then the environment
  // setting, then the chain's built-in default. This test goes through them with a passed URL
  // first.
  ServiceConfig given =
      sdkConfigFor(protocol::TALOXEN_TESTNET_CHAIN_ID, std::string("http://127.0.0.1:7/x"));
  EXPECT_EQ(given.chainId, protocol::TALOXEN_TESTNET_CHAIN_ID);
  EXPECT_EQ(given.rpcUrl, "http://127.0.0.1:7/x");

  // True when the surrounding environment already sets one of the two URLs. The rest is then
  // skipped, because the built-in defaults would be hidden and the setenv and unsetenv calls below
  // would destroy the caller's settings.
  bool builtIn = readPublicEnv(EXPO_PUBLIC_TALOXEN_RPC_URL).has_value() ||
                 readPublicEnv(EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL).has_value();
  if (!builtIn) {
    // An empty URL counts as none given, so the chain's defaults apply.
    ServiceConfig defaults = sdkConfigFor(protocol::TALOXEN_TESTNET_CHAIN_ID, std::string());
    EXPECT_EQ(defaults.rpcUrl, defaultTaloxenRpcUrl(protocol::TALOXEN_TESTNET_CHAIN_ID));
    EXPECT_EQ(defaults.pqRelayerUrl,
              defaultTaloxenPQRelayerUrl(protocol::TALOXEN_TESTNET_CHAIN_ID));
    // The build-time settings apply on every chain.
    setenv(EXPO_PUBLIC_TALOXEN_RPC_URL, "http://127.0.0.1:7/env-rpc", 1);
    setenv(EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL, "http://127.0.0.1:7/env-relayer", 1);
    ServiceConfig env = sdkConfigFor(protocol::TALOXEN_MAINNET_CHAIN_ID);
    // With both settings in place, a passed RPC URL still takes precedence over the environment.
    ServiceConfig envGiven =
        sdkConfigFor(protocol::TALOXEN_MAINNET_CHAIN_ID, std::string(kDeadRpcUrl));
    // The variables belong to the whole process and would reach later tests. Both configurations
    // have been read by now, so the expectations can follow the clean-up.
    unsetenv(EXPO_PUBLIC_TALOXEN_RPC_URL);
    unsetenv(EXPO_PUBLIC_TALOXEN_PQ_RELAYER_URL);
    EXPECT_EQ(env.rpcUrl, "http://127.0.0.1:7/env-rpc");
    EXPECT_EQ(env.pqRelayerUrl, "http://127.0.0.1:7/env-relayer");
    EXPECT_EQ(envGiven.rpcUrl, kDeadRpcUrl);
  }
}

TEST_F(DeviceKeyStoreTest, FormRefusalsComeBeforeTheWallet) {
  // SetUp left no wallet, so getting a form message instead of the unlock message proves that the
  // form is checked first. The last two cases show what the form lets through: an unreadable
  // expiry, which deviceKeyExpiry turns into 0, and a blank target.
  struct Case {
    std::function<void(EnrollDeviceKeyFromWalletInput&)> change;
    std::string message;
  } cases[] = {
      {[](auto& f) { f.label = " \t "; }, "Give this device a label."},
      {[](auto& f) { f.devicePublicKey = hexDigits(3904); },
       "The device key must be a 0x hex ML-DSA-65 public key."},
      {[](auto& f) { f.devicePublicKey = "0x" + hexDigits(3902); },
       "An ML-DSA-65 public key is 1952 bytes (3904 hex characters)."},
      {[](auto& f) { f.target = "0x5290840009852788"; },
       "The allowed target must be a valid 0x address."},
      {[](auto& f) { f.valueLimitTlx = "1,5"; }, "Enter a TLX amount such as 0.25."},
      {[](auto& f) { f.windowHours = "soon"; },
       "The number NaN cannot be converted to a BigInt because it is not an integer"},
      // Everything valid: the locked wallet is the first refusal.
      {[](auto& f) { f.expiryDays = "soon"; },
       "Unlock Taloxen Wallet before signing or changing account security."},
      {[](auto& f) { f.target = "   "; },
       "Unlock Taloxen Wallet before signing or changing account security."},
  };
  for (const auto& c : cases) {
    // A fresh valid form per case keeps the changed field as the sole reason for the refusal.
    EnrollDeviceKeyFromWalletInput form = validForm();
    c.change(form);
    EXPECT_EQ(messageOf([&] { enrollDeviceKeyFromWallet(form); }), c.message);
  }
  // The fields are chain, RPC URL, account, salt and commitment, in that order. The commitment has
  // the proper 32 bytes, so the refusal comes from the locked wallet and not from its form.
  RevokeDeviceKeyFromWalletInput revoke{protocol::TALOXEN_DEVNET_CHAIN_ID, kDeadRpcUrl,
                                        validForm().accountAddress, std::nullopt,
                                        "0x" + hexDigits(64)};
  EXPECT_EQ(messageOf([&] { revokeDeviceKeyFromWallet(revoke); }),
            "Unlock Taloxen Wallet before signing or changing account security.");
  EXPECT_EQ(storedText(), "");
}

TEST_F(DeviceKeyStoreTest, HashLadderProfileIsRefusedBeforeAnyChainRead) {
  // This wallet is unlocked, but the form names another account. Getting the key-type refusal all
  // the same shows that the key type is checked before the account, whose own refusal the next
  // test covers.
  custody::createEncryptedWalletProfile(kPasscode, protocol::TALOXEN_DEVNET_CHAIN_ID,
                                        custody::KEY_TYPE_HASH_LADDER);
  // The RPC URL answers nothing: a chain read would fail with a network
  // error instead of the refusal.
  EXPECT_EQ(messageOf([] { enrollDeviceKeyFromWallet(validForm()); }),
            HASH_LADDER_DEVICE_KEYS_REFUSAL);
  RevokeDeviceKeyFromWalletInput revoke{protocol::TALOXEN_DEVNET_CHAIN_ID, kDeadRpcUrl,
                                        validForm().accountAddress, std::nullopt,
                                        "0x" + hexDigits(64)};
  EXPECT_EQ(messageOf([&] { revokeDeviceKeyFromWallet(revoke); }), HASH_LADDER_DEVICE_KEYS_REFUSAL);
  EXPECT_EQ(storedText(), "");
}

// The key that signs is the one of the slot active when the operation
// starts; an operation for another account (the screen of a slot that is no
// longer active) is refused before anything is read or signed.
TEST_F(DeviceKeyStoreTest, AnotherAccountThanTheActiveSlotsIsRefusedBeforeAnyChainRead) {
  // The new wallet's address is generated, so it differs from the fixed account in validForm().
  // With an unlocked wallet of a supported key type, the account mismatch is the first thing left
  // to refuse.
  custody::createEncryptedWalletProfile(kPasscode, protocol::TALOXEN_DEVNET_CHAIN_ID);
  const std::string refusal =
      "The active account changed. Open the device keys again for this account.";
  EXPECT_EQ(messageOf([] { enrollDeviceKeyFromWallet(validForm()); }), refusal);
  RevokeDeviceKeyFromWalletInput revoke{protocol::TALOXEN_DEVNET_CHAIN_ID, kDeadRpcUrl,
                                        validForm().accountAddress, std::nullopt,
                                        "0x" + hexDigits(64)};
  EXPECT_EQ(messageOf([&] { revokeDeviceKeyFromWallet(revoke); }), refusal);
  EXPECT_EQ(storedText(), "");
}

TEST_F(DeviceKeyStoreTest, ChainViewNeedsKeyOrCommitment) {
  // Caught by type instead of through messageOf, because the error code is checked along with the
  // text. The dead URL shows that this validation happens before a request is made.
  try {
    readTaloxenDeviceKey({validForm().accountAddress, std::nullopt, std::nullopt},
                         sdkConfigFor(protocol::TALOXEN_DEVNET_CHAIN_ID, std::string(kDeadRpcUrl)));
    ADD_FAILURE() << "no error";
  } catch (const TaloxenSdkError& error) {
    EXPECT_EQ(error.code(), "VALIDATION_ERROR");
    EXPECT_STREQ(error.what(), "devicePublicKey or commitment is required");
  }
}

TEST_F(DeviceKeyStoreTest, LocalListReadsLenientlyAndFilters) {
  const std::string accountA = "0x52908400098527886E0F7030069857D2E4169EE7";
  const std::string accountB = "0xde709f2102306220921060314715629080e2fb77";
  // The first text is no JSON at all; the other three parse but are not arrays. Each reads as an
  // empty list instead of raising an error.
  for (const char* unreadable : {"not json", "{\"a\":1}", "42", "null"}) {
    store::localStore().setItem(store::DEVICE_KEYS_KEY, unreadable);
    EXPECT_TRUE(listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID).empty()) << unreadable;
  }
  // The bare string in the middle is skipped without losing the records around it. Results keep
  // the order of the stored array.
  storeList(
      OrderedJson::array({recordJson("3-cccc", 84137, accountA, "0x" + hexDigits(64, 'c')), "junk",
                          recordJson("2-dddd", 84138, accountA, "0x" + hexDigits(64, 'd')),
                          recordJson("1-eeee", 84137, accountB, "0x" + hexDigits(64, 'e'))}));
  auto ids = [](const std::vector<DeviceKeyRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(listDeviceKeys(84137)), (std::vector<std::string>{"3-cccc", "1-eeee"}));
  std::string lowerA = accountA;
  // The account filter must ignore case, since callers may hold an address in lower case or in
  // checksum form. The cast is needed because std::tolower is undefined for negative char values.
  for (char& c : lowerA) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(ids(listDeviceKeys(84137, lowerA)), (std::vector<std::string>{"3-cccc"}));
  EXPECT_EQ(ids(listDeviceKeys(84138, accountA)), (std::vector<std::string>{"2-dddd"}));

  DeviceKeyRecord read = listDeviceKeys(84137, accountA).at(0);
  // Reading a record and writing it again must give the same text; otherwise rewriting the list
  // for one record would alter or lose fields of the others.
  EXPECT_EQ(jsonStringify(toJson(read)),
            jsonStringify(recordJson("3-cccc", 84137, accountA, "0x" + hexDigits(64, 'c'))));

  // Forgetting works by id, whatever the chain of the record. An unknown id changes nothing and
  // raises no error.
  forgetDeviceKey("2-dddd");
  forgetDeviceKey("no-such-id");
  EXPECT_TRUE(listDeviceKeys(84138).empty());
  EXPECT_EQ(listDeviceKeys(84137).size(), 2u);

  // Every record's chain read fails against a dead node.
  auto withState = listDeviceKeysWithChainState(84137, accountB, std::string(kDeadRpcUrl));
  ASSERT_EQ(withState.size(), 1u);
  // A failed read is reported on its own record, with an empty chain view and an error text,
  // instead of making the whole call throw.
  EXPECT_FALSE(withState[0].chain);
  ASSERT_TRUE(withState[0].chainError);
  EXPECT_FALSE(withState[0].chainError->empty());
}

TEST_F(DeviceKeyStoreTest, OverlappingChangesLoseNone) {
  // The list is one JSON text under one key, so removing a record means rewriting everything. If
  // two threads read the same old text, the later write would bring back the record that the other
  // had removed.
  OrderedJson list = OrderedJson::array();
  const int count = 24;
  for (int i = 0; i < count; ++i) {
    // The number is padded to two digits, so 62 + 2 gives a full 64-digit commitment, different
    // for each record: record 7 ends in "07" and record 23 in "23".
    list.push_back(recordJson(std::to_string(i) + "-id", 84137,
                              "0x52908400098527886E0F7030069857D2E4169EE7",
                              "0x" + hexDigits(62) + (i < 10 ? "0" : "") + std::to_string(i)));
  }
  storeList(list);
  std::vector<std::thread> threads;
  // Twelve threads each remove one even-numbered record out of 24.
  for (int i = 0; i < count; i += 2) {
    threads.emplace_back([i] { forgetDeviceKey(std::to_string(i) + "-id"); });
  }
  for (auto& t : threads) t.join();
  auto left = listDeviceKeys(84137);
  ASSERT_EQ(left.size(), static_cast<std::size_t>(count / 2));
  // The odd-numbered records must be left in their original order: left[0] is "1-id" and left[11]
  // is "23-id".
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(left[i].id, std::to_string(2 * i + 1) + "-id");
  }
}

// ---- Against the devnet ---------------------------------------------------------------------

class DeviceKeyDevnet : public DeviceKeyStoreTest {
 protected:
  static void SetUpTestSuite() { devnet.start({"--block-time", "200"}); }
  // SetUp points the chain's built-in services at this devnet, so the registry is reset once the
  // program has stopped and later suites do not inherit a dead address.
  static void TearDownTestSuite() {
    devnet.stop();
    resetChainRegistry();
  }
  void SetUp() override {
    // Comes first because the lines below use the devnet, which has to be running for that.
    TALOXEN_REQUIRE_DEVNET(devnet);
    // The override replaces the base SetUp, so it is called by hand to open the store, register
    // the vault and reset the wallet.
    DeviceKeyStoreTest::SetUp();
    // One devnet serves the whole suite. PendingSubmissionIsAwaitedBeforeDeciding ends with a
    // failing faucet service and block time 0, and without these two calls the next test would
    // start in that state.
    devnet->admin("devnet_clearFaults");
    devnet->admin("devnet_setBlockTime", Json::array({200}));
    // The devnet chain's relayer is this devnet's faucet service.
    redirectBuiltInServicesForTesting(protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->faucetUrl());
  }

  // The RPC URL is passed in, while the relayer URL comes from the built-in services redirected in
  // SetUp. It therefore holds only after SetUp has run.
  ServiceConfig config() const {
    return sdkConfigFor(protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl());
  }

  // A new unlocked ML-DSA-65 wallet whose account is funded and deployed.
  custody::WalletProfile deployedWallet() {
    custody::WalletProfile profile =
        custody::createEncryptedWalletProfile(kPasscode, protocol::TALOXEN_DEVNET_CHAIN_ID);
    deployInto(profile);
    return profile;
  }
  // Returns void because ASSERT macros need that. A failed assertion leaves only this helper: the
  // test is marked as failed but its body runs on.
  void deployInto(const custody::WalletProfile& profile) {
    Json receipt = requestTaloxenDevnetFaucet(
        profile.accountAddress, {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->faucetUrl()},
        FaucetDeployment{profile.deploymentPublicKey, profile.deploymentSalt, true});
    // A receipt without the field counts as not deployed.
    ASSERT_EQ(receipt.value("deployed", false), true) << receipt.dump();
  }

  // Keeps the label, limit, window and expiry of validForm() and replaces what ties the form to a
  // real account. The account must be that of the active slot, or the enrolment is refused.
  EnrollDeviceKeyFromWalletInput form(const custody::WalletProfile& profile,
                                      const std::string& devicePublicKey) const {
    EnrollDeviceKeyFromWalletInput input = validForm();
    input.rpcUrl = devnet->rpcUrl();
    input.accountAddress = profile.accountAddress;
    input.salt = profile.deploymentSalt;
    input.devicePublicKey = devicePublicKey;
    return input;
  }
  RevokeDeviceKeyFromWalletInput revocation(const custody::WalletProfile& profile,
                                            const std::string& commitment) const {
    return {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl(), profile.accountAddress,
            profile.deploymentSalt, commitment};
  }

  // Looks the key up by commitment alone, leaving the public key out; one of the two is enough.
  DeviceKeyChainView chainView(const std::string& account, const std::string& commitment) const {
    return readTaloxenDeviceKey({account, std::nullopt, commitment}, config());
  }

  // An executeNative call signed by the device key.
  OrderedJson deviceSpend(const custody::WalletProfile& profile,
                          const protocol::MLDSA65KeyPair& device, const std::string& target,
                          const protocol::BigInt& valueWei) const {
    // The account and salt are the wallet's but the key pair is the device's, so the account has
    // to decide by the key's scope. A refusal by the account comes back as a receipt with status
    // "failed"; a revoked key makes the call throw before sending.
    NativeCallInput call;
    call.accountAddress = profile.accountAddress;
    call.target = target;
    call.valueWei = valueWei;
    call.salt = profile.deploymentSalt;
    call.publicKey = device.publicKey;
    call.privateKey = device.privateKey;
    return sendTaloxenNativeCall(call, config());
  }

  protocol::BigInt balanceOf(const std::string& address) const {
    return readNativeBalance(address, {protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl()});
  }

  static inline testing::SuiteDevnet devnet;
};

TEST_F(DeviceKeyDevnet, EnrolSpendInsideScopeRevoke) {
  custody::WalletProfile profile = deployedWallet();
  protocol::MLDSA65KeyPair device = protocol::generateMLDSA65KeyPair();
  const std::string target = "0x00000000000000000000000000000000000b0b01";
  const std::string other = "0x00000000000000000000000000000000000b0b02";
  // Computed locally from the public key and then used for the chain lookups, so the test also
  // checks that wallet and chain derive the same commitment.
  std::string commitment = protocol::controlCommitment(device.publicKey);
  // An unknown key is answered with exists = false and raises no error.
  EXPECT_EQ(chainView(profile.accountAddress, commitment).exists, false);

  // Key, label and target carry white space on purpose: the record and the chain must get the
  // trimmed values.
  EnrollDeviceKeyFromWalletInput input = form(profile, "  " + device.publicKey + "\n");
  input.label = "  Desktop extension ";
  input.target = " " + target + " ";
  // The limit is 10 * kMilliTlx within 1.5 h, or 5400 s. The spends below are chosen around it: 4
  // fits, and 7 more would make 11.
  input.valueLimitTlx = "0.01";
  input.windowHours = "1.5";
  input.expiryDays = "2";
  std::int64_t before = nowMs();
  DeviceKeyRecord record = enrollDeviceKeyFromWallet(input);

  EXPECT_EQ(record.label, "Desktop extension");
  EXPECT_EQ(record.chainId, protocol::TALOXEN_DEVNET_CHAIN_ID);
  EXPECT_EQ(record.accountAddress, protocol::toChecksumAddress(profile.accountAddress));
  EXPECT_EQ(record.commitment, commitment);
  EXPECT_EQ(record.publicKey, device.publicKey);
  // The id joins the enrolment time in milliseconds and the first 8 hex digits of the commitment,
  // leaving out its 0x.
  EXPECT_EQ(record.id, std::to_string(record.enrolledAt) + "-" + commitment.substr(2, 8));
  EXPECT_GE(record.enrolledAt, before);
  EXPECT_EQ(record.scope.targets, std::vector<std::string>{protocol::toChecksumAddress(target)});
  EXPECT_EQ(record.scope.valueLimitWei, protocol::BigInt(10 * kMilliTlx).str());
  EXPECT_EQ(record.scope.windowSeconds, "5400");
  protocol::BigInt expiry(record.scope.expiry);
  // The expiry is taken from the clock at some moment during the call, so it is bounded by the
  // times before and after: now in whole seconds plus 2 * 86400 = 172800.
  EXPECT_GE(expiry, protocol::BigInt(before / 1000 + 2 * 86400));
  EXPECT_LE(expiry, protocol::BigInt(nowMs() / 1000 + 2 * 86400));
  EXPECT_EQ(record.enrolledTx.size(), 66u);
  EXPECT_FALSE(record.revokedAt);
  // The stored list holds exactly the record that was returned, so callers can use the result
  // without reading the store again.
  EXPECT_EQ(storedText(), jsonStringify(OrderedJson::array({toJson(record)})));

  // The enrolment raised the policy version from 0 (just deployed) to 1.
  DeviceKeyChainView view = chainView(record.accountAddress, commitment);
  EXPECT_TRUE(view.exists);
  EXPECT_TRUE(view.active);
  EXPECT_EQ(view.enrolledVersion, "1");
  EXPECT_EQ(view.policyVersion, "1");
  EXPECT_FALSE(view.scope.anyTarget);
  EXPECT_EQ(view.scope.windowSeconds, "5400");
  EXPECT_EQ(view.scope.valueLimitWei, record.scope.valueLimitWei);
  EXPECT_EQ(view.scope.expiry, record.scope.expiry);

  // The backend facade answers the same through its bound endpoints.
  TaloxenWalletBackend backend =
      createTaloxenWalletBackend({protocol::TALOXEN_DEVNET_CHAIN_ID, devnet->rpcUrl(), std::nullopt,
                                  config().pqRelayerUrl, std::nullopt});
  EXPECT_EQ(toJson(backend.readDeviceKey({record.accountAddress, std::nullopt, commitment})),
            toJson(view));
  EXPECT_EQ(
      toJson(backend.readRevokeAuthorization({record.accountAddress, commitment})),
      toJson(readTaloxenPQRevokeAuthorization({record.accountAddress, commitment}, config())));

  // Inside the scope the device spends; another target or more than the
  // window's limit is refused by the account.
  OrderedJson spent = deviceSpend(profile, device, target, 4 * kMilliTlx);
  EXPECT_EQ(spent["status"], "success") << spent.dump();
  EXPECT_EQ(spent["policyVersion"], "1");
  EXPECT_EQ(spent["signerCommitment"], commitment);
  EXPECT_EQ(balanceOf(target), 4 * kMilliTlx);
  // The amount would fit in the 6 * kMilliTlx that remain, so only the target can be the reason
  // for the refusal.
  EXPECT_EQ(deviceSpend(profile, device, other, kMilliTlx)["status"], "failed");
  // 7 alone is below the limit of 10, but 4 + 7 = 11 is above it. The limit thus applies to the
  // total of the window, not to a single call.
  EXPECT_EQ(deviceSpend(profile, device, target, 7 * kMilliTlx)["status"], "failed");
  EXPECT_EQ(balanceOf(other), 0);
  EXPECT_EQ(balanceOf(target), 4 * kMilliTlx);
  // The refused calls are not counted: the spent amount is still that of the one successful call.
  EXPECT_EQ(chainView(record.accountAddress, commitment).scope.spentWei,
            protocol::BigInt(4 * kMilliTlx).str());

  // The chain state of the list: one record read, one unreadable record.
  OrderedJson stored = OrderedJson::parse(storedText());
  // Appended last, so the real record keeps index 0 and this one gets index 1. Its commitment has
  // 2 bytes instead of 32 and fails when the chain is read.
  stored.push_back(
      recordJson("1-12340000", protocol::TALOXEN_DEVNET_CHAIN_ID, record.accountAddress, "0x1234"));
  storeList(stored);
  auto withState = listDeviceKeysWithChainState(protocol::TALOXEN_DEVNET_CHAIN_ID,
                                                profile.accountAddress, devnet->rpcUrl());
  ASSERT_EQ(withState.size(), 2u);
  ASSERT_TRUE(withState[0].chain);
  EXPECT_TRUE(withState[0].chain->active);
  EXPECT_FALSE(withState[0].chainError);
  EXPECT_FALSE(withState[1].chain);
  EXPECT_EQ(withState[1].chainError, "commitment must be 32 bytes, got 2");
  OrderedJson failed = toJson(withState[1]);
  // The JSON form leaves the chain field out when there is no view. OrderedJson keeps insertion
  // order, so back() is the field written last, here the error text.
  EXPECT_FALSE(failed.contains("chain"));
  EXPECT_EQ(failed.back(), "commitment must be 32 bytes, got 2");
  EXPECT_EQ(toJson(withState[0])["chain"]["scope"]["spentWei"],
            protocol::BigInt(4 * kMilliTlx).str());
  // Removed again because the checks below expect the enrolled key to be the list's one record.
  forgetDeviceKey("1-12340000");

  // Revocation: the chain shows the key inactive, the local record is marked
  // and the key is refused before anything is signed.
  std::string upper = "0x" + commitment.substr(2);
  // Starts after the prefix, so "0x" stays lower case. The commitment is the same 32 bytes in
  // upper case, and the local record must still be found by it.
  for (std::size_t i = 2; i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  std::int64_t beforeRevocation = nowMs();
  std::optional<DeviceKeyRecord> revoked = revokeDeviceKeyFromWallet(revocation(profile, upper));
  // The result is empty when the local list has no record of the key, as ExpiredKeyIsRefused
  // shows, so a value here means that the record was matched.
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->id, record.id);
  ASSERT_TRUE(revoked->revokedAt);
  EXPECT_GE(*revoked->revokedAt, beforeRevocation);
  ASSERT_TRUE(revoked->revokedTx);
  EXPECT_EQ(revoked->revokedTx->size(), 66u);
  // The record is updated in the store as well, not just in the returned copy.
  EXPECT_EQ(jsonStringify(toJson(listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID).at(0))),
            jsonStringify(toJson(*revoked)));
  view = chainView(record.accountAddress, commitment);
  // Revocation does not delete the key from the account: it still exists there but is no longer
  // active.
  EXPECT_TRUE(view.exists);
  EXPECT_FALSE(view.active);
  EXPECT_FALSE(view.scope.active);
  // Here the spend throws, while the out-of-scope calls above came back as failed receipts.
  std::string refusal = messageOf([&] { deviceSpend(profile, device, target, kMilliTlx); });
  EXPECT_EQ(refusal, "signing key is a revoked device key of " +
                         protocol::toChecksumAddress(profile.accountAddress) +
                         " (policy version 1)");

  // A revoked key cannot be enrolled again; the list keeps the revoked record.
  EXPECT_EQ(messageOf([&] { enrollDeviceKeyFromWallet(form(profile, device.publicKey)); }),
            "Device-key enrolment was not mined successfully.");
  // An enrolment that was mined but failed adds no record, unlike one that timed out, which stays
  // listed as pending.
  EXPECT_EQ(listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID).size(), 1u);
}

TEST_F(DeviceKeyDevnet, ExpiredKeyIsRefused) {
  custody::WalletProfile profile = deployedWallet();
  protocol::MLDSA65KeyPair device = protocol::generateMLDSA65KeyPair();
  // Enrolled through the chain operations with an expiry already past.
  DeviceKeyScopeInput scope;
  // One whole TLX, far above the 0.001 TLX spent below, so the limit cannot be the reason for the
  // refusal.
  scope.valueLimitWei = protocol::BigInt(1'000'000'000'000'000'000);
  // The wallet form cannot express this: deviceKeyExpiry turns negative days into 0. That is why
  // the test builds the request itself.
  scope.expiry = protocol::BigInt(nowMs() / 1000 - 60);
  EnrollAuthorization authorization =
      readTaloxenPQEnrollAuthorization({profile.accountAddress, device.publicKey, scope}, config());
  EXPECT_EQ(authorization.nonce, 0);
  EnrollDeviceKeyRequest request;
  // Account, key, scope and nonce must be the ones the authorisation was read for, because the
  // signature is made over the message built from them.
  request.accountAddress = profile.accountAddress;
  request.devicePublicKey = device.publicKey;
  request.scope = scope;
  request.nonce = authorization.nonce;
  // The account's current key authorises the enrolment. The device key does not sign here; only
  // its public half is in the request.
  request.signature = protocol::signTaloxenPQAccountAuthorization(authorization.message,
                                                                  profile.currentKey.privateKey);
  request.signer.publicKey = profile.currentKey.publicKey;
  request.signer.privateKey = profile.currentKey.privateKey;
  request.signer.salt = profile.deploymentSalt;
  OrderedJson receipt = enrollTaloxenDeviceKey(request, config());
  EXPECT_EQ(receipt["status"], "success") << receipt.dump();
  EXPECT_EQ(receipt["accountAddress"], protocol::toChecksumAddress(profile.accountAddress));
  EXPECT_EQ(receipt["commitment"], authorization.commitment);
  EXPECT_EQ(receipt["policyVersion"], "0");  // signed before the enrolment raised it

  DeviceKeyChainView view = chainView(profile.accountAddress, authorization.commitment);
  // Active means enrolled and not revoked; it does not take the expiry into account. A caller that
  // wants to know whether the key can still spend has to look at scope.expiry too.
  EXPECT_TRUE(view.active);
  // No target was given, so the key is not bound to one, and the spend below cannot fail because
  // of its target.
  EXPECT_TRUE(view.scope.anyTarget);
  EXPECT_EQ(view.scope.windowSeconds, "0");
  const std::string target = "0x00000000000000000000000000000000000b0b03";
  // The client does not stop an expired key: the call is sent and the account refuses it, so the
  // result is a failed receipt and not an exception.
  EXPECT_EQ(deviceSpend(profile, device, target, kMilliTlx)["status"], "failed");
  EXPECT_EQ(balanceOf(target), 0);
  // The same authorisation cannot be replayed: the account nonce moved on.
  EXPECT_EQ(enrollTaloxenDeviceKey(request, config())["status"], "failed");
  // The chain operations alone write nothing to the local list, so revoking
  // this key from the wallet answers nothing while the chain revokes it.
  EXPECT_EQ(storedText(), "");
  // An empty result therefore does not mean that the revocation failed; the next line reads the
  // chain to show that it took effect.
  EXPECT_FALSE(revokeDeviceKeyFromWallet(revocation(profile, authorization.commitment)));
  EXPECT_FALSE(chainView(profile.accountAddress, authorization.commitment).active);
}

TEST_F(DeviceKeyDevnet, PendingSubmissionIsAwaitedBeforeDeciding) {
  custody::WalletProfile profile = deployedWallet();
  // With the relayer failing, submissions go to the node, which answers
  // "pending"; the wallet waits for the mined receipt.
  devnet->admin("devnet_failService", Json::array({"faucet", 120000}));
  protocol::MLDSA65KeyPair first = protocol::generateMLDSA65KeyPair();
  // Returns only once the transaction is mined, so the key is already active on the chain at the
  // next line.
  DeviceKeyRecord record = enrollDeviceKeyFromWallet(form(profile, first.publicKey));
  EXPECT_TRUE(chainView(profile.accountAddress, record.commitment).active);
  EXPECT_EQ(listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID).size(), 1u);

  std::optional<DeviceKeyRecord> revoked =
      revokeDeviceKeyFromWallet(revocation(profile, record.commitment));
  ASSERT_TRUE(revoked);
  EXPECT_TRUE(revoked->revokedAt);
  EXPECT_FALSE(chainView(profile.accountAddress, record.commitment).active);

  // Nothing is mined: the wait ends with the time-out error, which says the
  // enrolment may still confirm, and the record stays as pending.
  devnet->admin("devnet_setBlockTime", Json::array({0}));
  protocol::MLDSA65KeyPair second = protocol::generateMLDSA65KeyPair();
  EnrollDeviceKeyFromWalletInput slow = form(profile, second.publicKey);
  // A short limit keeps the test quick, and the error text gives it in seconds: 2000 ms reads as
  // "2 seconds".
  slow.receiptTimeout = std::chrono::milliseconds(2000);
  std::string message = messageOf([&] { enrollDeviceKeyFromWallet(slow); });
  // The hash in the middle is not known yet, so the ends are checked first. The full text is
  // compared below, once the pending record has supplied the hash.
  EXPECT_TRUE(message.starts_with("Device-key enrolment 0x")) << message;
  EXPECT_TRUE(message.ends_with(" was sent but not mined within 2 seconds. It may still confirm."))
      << message;
  std::string secondCommitment = protocol::controlCommitment(second.publicKey);
  auto records = listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID);
  ASSERT_EQ(records.size(), 2u);
  // New records go to the front of the list, so index 0 is the timed-out enrolment and index 1 the
  // first key.
  EXPECT_EQ(records[0].commitment, secondCommitment);
  EXPECT_TRUE(records[0].pending);
  EXPECT_EQ(message, "Device-key enrolment " + records[0].enrolledTx +
                         " was sent but not mined within 2 seconds. It may still confirm.");
  EXPECT_FALSE(records[1].pending);
  EXPECT_FALSE(chainView(profile.accountAddress, secondCommitment).exists);

  // Still pending while the chain has not decided.
  auto listed = listDeviceKeysWithChainState(protocol::TALOXEN_DEVNET_CHAIN_ID,
                                             profile.accountAddress, devnet->rpcUrl());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].record.pending);

  // Mined later: the next read with the chain settles the record as enrolled.
  devnet->admin("devnet_mine");
  listed = listDeviceKeysWithChainState(protocol::TALOXEN_DEVNET_CHAIN_ID, profile.accountAddress,
                                        devnet->rpcUrl());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed[0].record.pending);
  ASSERT_TRUE(listed[0].chain);
  EXPECT_TRUE(listed[0].chain->active);
  // Read without the chain, which shows that the settled state was saved and not merely returned.
  EXPECT_FALSE(listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID)[0].pending);
  // A settled record drops the field altogether instead of storing it as false.
  EXPECT_EQ(storedText().find("pending"), std::string::npos) << storedText();

  // An enrolment the node lost stays pending through the grace period (a
  // relayer may still hold it) and goes once it has passed (none here).
  protocol::MLDSA65KeyPair third = protocol::generateMLDSA65KeyPair();
  EnrollDeviceKeyFromWalletInput lost = form(profile, third.publicKey);
  // Block time is still 0 from above, so this enrolment cannot be mined and runs into its time
  // limit as well.
  lost.receiptTimeout = std::chrono::milliseconds(1000);
  // Any error will do, since the exact text was checked for the second key. NO_ERROR_TEXT stands
  // for a call that threw nothing.
  EXPECT_NE(messageOf([&] { enrollDeviceKeyFromWallet(lost); }), taloxen::testing::NO_ERROR_TEXT);
  records = listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID);
  ASSERT_EQ(records.size(), 3u);
  ASSERT_TRUE(records[0].pending);
  EXPECT_EQ(devnet->admin("devnet_dropTransaction", Json::array({records[0].enrolledTx})), true);
  // With the default grace period the record survives, although the node no longer knows the
  // transaction.
  EXPECT_EQ(listDeviceKeysWithChainState(protocol::TALOXEN_DEVNET_CHAIN_ID, profile.accountAddress,
                                         devnet->rpcUrl())
                .size(),
            3u);
  // A grace period of 0 ms has passed at once, so the same read now removes the lost record and
  // the second key moves back to index 0.
  listed = listDeviceKeysWithChainState(protocol::TALOXEN_DEVNET_CHAIN_ID, profile.accountAddress,
                                        devnet->rpcUrl(), std::chrono::milliseconds(0));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].record.commitment, secondCommitment);
  // The removal is saved too: the plain list, read without the chain, also has two records.
  EXPECT_EQ(listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID).size(), 2u);
}

TEST_F(DeviceKeyDevnet, SameKeyEnrolledAgainOnTheChainKeepsTheNewerRecord) {
  custody::WalletProfile first = deployedWallet();
  protocol::MLDSA65KeyPair device = protocol::generateMLDSA65KeyPair();
  DeviceKeyRecord older = enrollDeviceKeyFromWallet(form(first, device.publicKey));

  // A second account of this wallet on the same chain enrols the same key.
  custody::NewSlotResult slot =
      custody::createWalletProfileInNewSlot(kPasscode, protocol::TALOXEN_DEVNET_CHAIN_ID);
  // Must come before the profile is requested and before enrolling: the key that signs is the
  // active slot's, and a form for another account would be refused.
  custody::setActiveWalletSlot(slot.slot);
  custody::WalletProfile second =
      custody::requireUnlockedWalletProfile(protocol::TALOXEN_DEVNET_CHAIN_ID);
  ASSERT_NE(second.accountAddress, first.accountAddress);
  // The new slot's account is not yet on the chain, and enrolling needs a funded, deployed
  // account.
  deployInto(second);
  EnrollDeviceKeyFromWalletInput input = form(second, device.publicKey);
  input.label = "Desktop (second account)";
  DeviceKeyRecord newer = enrollDeviceKeyFromWallet(input);

  auto records = listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID);
  // Records are told apart by chain and commitment, not by account, so enrolling the same key for
  // the second account replaces the first record instead of adding one.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, newer.id);
  EXPECT_EQ(records[0].accountAddress, protocol::toChecksumAddress(second.accountAddress));
  EXPECT_GE(newer.enrolledAt, older.enrolledAt);
  // Only the local entry of the first account is gone. The test revokes nothing, so an empty list
  // for an account does not prove that it has no device keys on the chain.
  EXPECT_TRUE(listDeviceKeys(protocol::TALOXEN_DEVNET_CHAIN_ID, first.accountAddress).empty());
}

}  // namespace
}  // namespace taloxen::chain
