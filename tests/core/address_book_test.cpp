// The address book: adding with its messages, ids that stay unique within a
// millisecond, export and import round trip and import rules, the look-alike
// check as a table, concurrent adds, and the bridge commands.
#include "core/wallet/address_book.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "core/app/page_support_commands.h"
#include "core/bridge/command_registry.h"
#include "core/common/errors.h"
#include "core/protocol/addresses.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"
#include "core/wallet/wallet_commands.h"
#include "tests/support/error_text.h"

namespace taloxen::wallet {
namespace {

using taloxen::testing::messageOf;

namespace fs = std::filesystem;
using common::Json;

// A lower-case address from a 40-digit pattern.
std::string address(const std::string& digits) {
  // The digits pass through unchecked and with their case kept, so a caller can also build an
  // invalid address, as the ABCDEF row of the look-alike table does.
  return "0x" + digits;
}

// Points the process-wide store at a separate file before a test body runs, so contacts saved by
// one test do not count in the next. The counts below assume a book that starts empty.
class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static because gtest builds a new fixture object for each test. A plain member would restart
    // at zero and give all tests the same file name.
    static int counter = 0;
    // XDG_DATA_HOME has to be set in the environment of the test run, as the path is built from it
    // directly.
    fs::path dir = fs::path(std::getenv("XDG_DATA_HOME")) / "address-book";
    fs::create_directories(dir);
    store::useLocalStoreFile(dir / ("book-" + std::to_string(++counter) + ".sqlite3"));
  }
};

const std::string kTreasury = "0x52908400098527886e0f7030069857d2e4169ee7";
// Derived from kTreasury during static initialization, which runs top to bottom within a source
// file, so it must stay below that constant.
const std::string kTreasuryChecksum = protocol::toChecksumAddress(kTreasury);

TEST_F(AddressBookTest, AddTrimsChecksumsAndPutsTheContactFirst) {
  Contact first = addContact("  Treasury \n", "  " + kTreasury + " ");
  EXPECT_EQ(first.label, "Treasury");
  EXPECT_EQ(first.address, kTreasuryChecksum);
  // An id is the creation time, a dash and the six digits after 0x, taken from the checksummed
  // form. For this address that part is "529084".
  EXPECT_EQ(first.id, std::to_string(first.createdAt) + "-" + kTreasuryChecksum.substr(2, 6));
  EXPECT_TRUE(std::regex_match(first.id, std::regex("[0-9]+-[0-9a-fA-F]{6}")));

  Contact second = addContact("Ops", "0xde709f2102306220921060314715629080e2fb77");
  auto contacts = listContacts();
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0].id, second.id);
  EXPECT_EQ(contacts[1].id, first.id);

  // Rejected adds, run against a book that already holds kTreasury. The second row has both an
  // empty label and a bad address and expects the label message, so the label is checked first.
  // The emoji row is 16 + 2 + 15 = 33 UTF-16 units although it has just 32 code points, which puts
  // it one over the limit.
  struct Case {
    std::string label, address, message;
  } cases[] = {
      {"  ", kTreasury, "Label is required."},
      {"", "not an address", "Label is required."},
      {"X", "0x1234", "Not a valid 0x address."},
      {"X", "52908400098527886e0f7030069857d2e4169ee7", "Not a valid 0x address."},
      // Mixed case with a wrong checksum.
      {"X", "0x52908400098527886E0F7030069857D2E4169Ee7", "Not a valid 0x address."},
      {"X", "0x52908400098527886E0F7030069857D2E4169EE7", "That address is already saved."},
      {"X", kTreasuryChecksum, "That address is already saved."},
      // The label limit page_rules announces, counted in UTF-16 units after
      // trimming.
      {std::string(CONTACT_LABEL_MAX_LENGTH + 1, 'L'), address(std::string(40, '7')),
       "Label is too long: at most 32 characters."},
      {std::string(10 * 1024 * 1024, 'L'), address(std::string(40, '7')),
       "Label is too long: at most 32 characters."},
      {std::string(16, 'L') + "\U0001F600" + std::string(15, 'L'), address(std::string(40, '7')),
       "Label is too long: at most 32 characters."},
  };
  for (const auto& c : cases) {
    // The address identifies the row on failure; streaming the label would put ten megabytes into
    // the log for one of them.
    EXPECT_EQ(messageOf([&] { addContact(c.label, c.address); }), c.message) << c.address;
  }
  // A rejected add must leave the book untouched, so the two contacts from above are still the
  // whole book.
  EXPECT_EQ(listContacts().size(), 2u);
  // At the limit, 32 units: ASCII, or an emoji counting two.
  EXPECT_EQ(addContact(" " + std::string(32, 'L') + " ", address(std::string(40, '7'))).label,
            std::string(32, 'L'));
  // Here the emoji brings the label to 15 + 2 + 15 = 32 units, exactly the limit, so it has to be
  // accepted.
  EXPECT_NO_THROW(addContact(std::string(15, 'L') + "\U0001F600" + std::string(15, 'L'),
                             address(std::string(40, '8'))));
  bridge::CommandRegistry pageSupport;
  app::registerPageSupportCommands(pageSupport);
  Json rules = pageSupport.invoke("page_rules", Json::object());
  // The page learns the limit from this command, so it must be the same constant that addContact
  // enforces; otherwise the page would allow labels the core then refuses.
  EXPECT_EQ(rules["contactLabelMaxLength"], CONTACT_LABEL_MAX_LENGTH);
  EXPECT_EQ(listContacts().size(), 4u);
  // The newest contact is at index 0, and the list is read again for each call, so the two lines
  // remove the two limit-length contacts and leave Ops and Treasury.
  removeContact(listContacts()[0].id);
  removeContact(listContacts()[0].id);

  EXPECT_TRUE(removeContact(first.id));
  // Removing an id that is already gone is reported as false, not as an error.
  EXPECT_FALSE(removeContact(first.id));
  ASSERT_EQ(listContacts().size(), 1u);
  EXPECT_EQ(listContacts()[0].id, second.id);
}

TEST_F(AddressBookTest, IdsStayUniqueForAddressesSharingTheirLeadingDigits) {
  // Twenty addresses with the same six leading digits, added as fast as the
  // store allows (one import): no two ids equal, and removing one removes one.
  std::string document = R"({"taloxenAddressBook":1,"contacts":[)";
  for (int i = 0; i < 20; ++i) {
    char tail[8];
    // Four digits complete the address: 6 + 30 + 4 = 40. The buffer holds them and the terminator,
    // as i stays below 20.
    std::snprintf(tail, sizeof tail, "%04d", i);
    if (i) document += ",";
    document += R"({"label":"L)" + std::to_string(i) + R"(","address":")" +
                address("abcdef" + std::string(30, '0') + tail) + R"("})";
  }
  document += "]}";
  EXPECT_EQ(importContacts(document), 20u);
  auto contacts = listContacts();
  std::set<std::string> ids;
  for (const auto& contact : contacts) {
    ids.insert(contact.id);
    // The id keeps its plain form, with no extra suffix to break ties. Two contacts whose six
    // address characters are equal can therefore differ just in createdAt, which the import must
    // advance even within one millisecond.
    EXPECT_EQ(contact.id, std::to_string(contact.createdAt) + "-" + contact.address.substr(2, 6));
  }
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_TRUE(removeContact(contacts[5].id));
  EXPECT_EQ(listContacts().size(), 19u);

  // A book written with a duplicated id loses one contact per removal.
  Json stored = Json::array(
      {{{"id", "1-abcdef"}, {"label", "A"}, {"address", kTreasuryChecksum}, {"createdAt", 1}},
       {{"id", "1-abcdef"},
        {"label", "B"},
        {"address", protocol::toChecksumAddress(address(std::string(40, 'b')))},
        {"createdAt", 1}}});
  // Written straight to the store because adding and importing keep ids apart. It replaces the
  // nineteen contacts left above, so the count after the removal concerns A and B alone: 2 - 1 =
  // 1. A removal that erased all matches would leave 0.
  store::localStore().setItem(store::ADDRESS_BOOK_KEY, stored.dump());
  EXPECT_TRUE(removeContact("1-abcdef"));
  EXPECT_EQ(listContacts().size(), 1u);
}

TEST_F(AddressBookTest, ExportAndImportRoundTrip) {
  addContact("Treasury", kTreasury);
  // The quotes here and the non-ASCII label below have to survive JSON escaping in both
  // directions.
  addContact("Ops \"desk\"", "0xde709f2102306220921060314715629080e2fb77");
  addContact("Ünïcode", address(std::string(40, 'c')));
  std::string text = exportContacts();
  // With position 0, rfind can match just at the start, so this is a prefix test. It pins the
  // two-space indent and the key order as well as the marker.
  EXPECT_EQ(text.rfind("{\n  \"taloxenAddressBook\": 1,\n  \"exportedAt\": \"", 0), 0u) << text;
  Json document = Json::parse(text);
  ASSERT_EQ(document["contacts"].size(), 3u);
  // Kept as label and address pairs, the two fields that the export carries. Ids and times are
  // made anew on import and could not be compared.
  std::vector<std::pair<std::string, std::string>> exported;
  for (const auto& entry : document["contacts"]) {
    EXPECT_EQ(entry.size(), 2u);  // label and address only: no ids, no times
    exported.emplace_back(entry["label"], entry["address"]);
  }
  EXPECT_EQ(document["contacts"][0]["label"], "Ünïcode");  // book order, newest first
  // A UTC time with milliseconds, such as 2026-03-20T11:00:00.000Z, has 24 characters.
  EXPECT_EQ(std::string(document["exportedAt"]).size(), 24u);

  // Into an empty book, then again: nothing new the second time. The book
  // comes back in the same order, not reversed.
  store::localStore().removeItem(store::ADDRESS_BOOK_KEY);
  EXPECT_EQ(importContacts(text), 3u);
  std::vector<std::pair<std::string, std::string>> imported;
  for (const auto& contact : listContacts()) imported.emplace_back(contact.label, contact.address);
  EXPECT_EQ(imported, exported);
  // Addresses already in the book are skipped and not counted. The import does not raise the
  // "already saved" error that addContact gives for them.
  EXPECT_EQ(importContacts(text), 0u);
}

TEST_F(AddressBookTest, ImportRules) {
  addContact("Saved", kTreasury);
  // Entries skipped: empty label, no 0x, "0X", 39 digits, non-text, a saved
  // address in other case, a repeat within the document.
  std::string document = R"({"contacts":[
      {"label":"  ","address":"0x1111111111111111111111111111111111111111"},
      {"label":"a","address":"1111111111111111111111111111111111111111"},
      {"label":"b","address":"0X1111111111111111111111111111111111111111"},
      {"label":"c","address":"0x111111111111111111111111111111111111111"},
      {"label":5,"address":"0x1111111111111111111111111111111111111111"},
      {"label":"d","address":"0x52908400098527886E0F7030069857D2E4169EE7"},
      {"label":" New ","address":" 0x2222222222222222222222222222222222222222 "},
      {"label":"Again","address":"0x2222222222222222222222222222222222222222"},
      "text"]})";
  // The " New " entry is the one that counts: its label and address are trimmed before the checks.
  // "Again" has the same address, so the earlier entry wins. The document has no
  // taloxenAddressBook marker and is still accepted.
  EXPECT_EQ(importContacts(document), 1u);
  EXPECT_EQ(listContacts()[0].label, "New");

  // Text that parses as JSON but has no contacts array gets this message, whether contacts is
  // absent, is an object, or the top level is itself an array. Text that does not parse gets the
  // other message below.
  EXPECT_EQ(messageOf([] { importContacts(R"({"taloxenAddressBook":1})"); }),
            "not a Taloxen address book export");
  EXPECT_EQ(messageOf([] { importContacts(R"({"contacts":{}})"); }),
            "not a Taloxen address book export");
  EXPECT_EQ(messageOf([] { importContacts("[]"); }), "not a Taloxen address book export");
  for (const char* notJson : {"{not json", "", "\xff\xfe", "{\"contacts\":[}"}) {
    EXPECT_EQ(messageOf([&] { importContacts(notJson); }),
              "This file is not an address book export.")
        << notJson;
  }

  // A wrong checksum stops the import with addContact's message before
  // anything is saved: the book is exactly as it was.
  std::string stops = R"({"contacts":[
      {"label":"kept","address":"0x3333333333333333333333333333333333333333"},
      {"label":"bad","address":"0x52908400098527886E0F7030069857D2E4169Ee8"},
      {"label":"never","address":"0x4444444444444444444444444444444444444444"}]})";
  // A copy taken before the failing import, to compare the book with afterwards.
  auto before = listContacts();
  // Entries of the wrong shape are skipped, but a well-formed address with a bad checksum ends the
  // import. As "kept" comes before the bad entry, the entries have to be checked before the first
  // one is written.
  EXPECT_EQ(messageOf([&] { importContacts(stops); }), "Not a valid 0x address.");
  auto contacts = listContacts();
  ASSERT_EQ(contacts.size(), before.size());
  for (std::size_t i = 0; i < contacts.size(); ++i) EXPECT_EQ(contacts[i].id, before[i].id);
}

TEST_F(AddressBookTest, LookAlikeCheck) {
  const std::string saved = address("abcdef" + std::string(30, '1') + "9876");
  // Vault and Vault 2 share six leading and four trailing digits, so a candidate can resemble
  // both. The first in list order is reported, hence "Vault" in the table. When the candidate is
  // Vault's own address, that contact is passed over and Vault 2 is the answer.
  std::vector<Contact> contacts = {
      {"1-000000", "Other", protocol::toChecksumAddress(address(std::string(40, '5'))), 1},
      {"2-abcdef", "Vault", protocol::toChecksumAddress(saved), 2},
      {"3-abcdef", "Vault 2",
       protocol::toChecksumAddress(address("abcdef" + std::string(30, '2') + "9876")), 3},
  };
  struct Case {
    std::string candidate;
    std::optional<std::string> label;
  } cases[] = {
      {address("abcdef" + std::string(30, '3') + "9876"), "Vault"},       // six leading + last four
      {address("ABCDEF" + std::string(30, '3') + "9876"), std::nullopt},  // invalid checksum
      {protocol::toChecksumAddress(address("abcdef" + std::string(30, '3') + "9876")), "Vault"},
      {saved, "Vault 2"},  // the saved one itself is not flagged
      {address("abcd00" + std::string(30, '3') + "9876"), std::nullopt},  // only four leading
      {address("abcdef" + std::string(30, '3') + "9870"), std::nullopt},  // tail differs
      {"0x1234", std::nullopt},
  };
  for (const auto& c : cases) {
    auto match = detectPoisoning(c.candidate, contacts);
    // Reduces the match to an optional label, so "no match" compares equal to the nullopt rows.
    EXPECT_EQ(match ? std::optional<std::string>(match->label) : std::nullopt, c.label)
        << c.candidate;
  }
  // The review's wider check: four leading digits.
  auto wide = detectPoisoning(address("abcd00" + std::string(30, '3') + "9876"), contacts, 4, 4);
  // The same candidate gave no match in the table, where six leading digits are needed: "abcd00"
  // agrees with "abcdef" in four. ASSERT stops the test before an empty result is dereferenced.
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->label, "Vault");
}

// The whole book is one JSON array under one storage key, so an add has to read and rewrite all of
// it. Two adds that overlapped without a lock would both start from the same array, and the later
// write would drop the other's contact.
TEST_F(AddressBookTest, ConcurrentAddsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        char tail[12];
        // Thread and index make the address distinct: t = 2 and i = 7 give "0207". No add is then
        // refused as a duplicate.
        std::snprintf(tail, sizeof tail, "%02d%02d", t, i);
        // Same six leading digits everywhere: ids collide unless made unique.
        addContact("C" + std::to_string(t) + "-" + std::to_string(i),
                   address("abcdef" + std::string(30, '0') + tail));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto contacts = listContacts();
  std::set<std::string> ids, addresses;
  for (const auto& contact : contacts) {
    ids.insert(contact.id);
    addresses.insert(contact.address);
  }
  // 4 * 15 = 60 contacts. The two checks that follow tell a lost contact apart from a repeated id
  // or address.
  EXPECT_EQ(contacts.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(ids.size(), contacts.size());
  EXPECT_EQ(addresses.size(), contacts.size());
}

TEST_F(AddressBookTest, Commands) {
  bridge::CommandRegistry registry;
  registerWalletCommands(registry);
  Json added = registry.invoke("add_contact", {{"label", "Treasury"}, {"address", kTreasury}});
  EXPECT_EQ(added["address"], kTreasuryChecksum);
  EXPECT_EQ(registry.invoke("list_contacts", Json::object()).size(), 1u);
  // Shares "529084" and "9ee7" with the saved address. In all lower case it has no checksum to
  // satisfy, so it reaches the comparison.
  std::string lookAlike = address("529084" + std::string(30, '0') + "9ee7");
  EXPECT_EQ(registry.invoke("detect_poisoning", {{"address", lookAlike}})["label"], "Treasury");
  EXPECT_TRUE(registry.invoke("detect_poisoning", {{"address", kTreasury}}).is_null());

  Json text = registry.invoke("export_contacts", Json::object());
  ASSERT_TRUE(text.is_string());
  // Nothing is added while the contact is still saved. After the removal below, the same text
  // restores it and reports 1.
  EXPECT_EQ(registry.invoke("import_contacts", {{"text", text}})["added"], 0);
  EXPECT_EQ(registry.invoke("remove_contact", {{"id", added["id"]}})["removed"], true);
  EXPECT_EQ(registry.invoke("import_contacts", {{"text", text}})["added"], 1);
  // A missing argument is an ArgumentError from the bridge, distinct from the UserError that a
  // present but unacceptable value gives below.
  EXPECT_THROW(registry.invoke("add_contact", {{"label", "x"}}), bridge::ArgumentError);
  try {
    registry.invoke("add_contact", {{"label", "x"}, {"address", kTreasury}});
    // Reached when the duplicate add does not throw; without it the test would pass silently.
    ADD_FAILURE();
  } catch (const common::UserError& error) {
    EXPECT_STREQ(error.what(), "That address is already saved.");
  }
}

}  // namespace
}  // namespace taloxen::wallet
