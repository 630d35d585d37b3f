#include "core/wallet/address_book.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/common/ascii_case.h"
#include "core/common/errors.h"
#include "core/common/iso_time.h"
#include "core/custody/passcode_envelope.h"
#include "core/protocol/addresses.h"
#include "core/protocol/encoding.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::wallet {

namespace {

using common::Json;
using common::OrderedJson;
using common::UserError;

// Serialises every read-modify-write of the book; recursive so an import can
// hold it across the contacts it adds.
std::recursive_mutex& addressBookMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::optional<Contact> contactFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto text = [&value](const char* name) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text("id");
  auto label = text("label");
  auto address = text("address");
  if (!id || !label || !address) return std::nullopt;
  Contact contact{*id, *label, *address, 0};
  if (auto it = value.find("createdAt"); it != value.end() && it->is_number()) {
    contact.createdAt = it->is_number_float() ? static_cast<std::int64_t>(it->get<double>())
                                              : it->get<std::int64_t>();
  }
  return contact;
}

std::vector<Contact> readBook() {
  auto stored = store::localStore().getItem(store::ADDRESS_BOOK_KEY);
  if (!stored) return {};
  Json parsed = Json::parse(*stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<Contact> contacts;
  for (const auto& value : parsed) {
    if (auto contact = contactFromJson(value)) contacts.push_back(std::move(*contact));
  }
  return contacts;
}

void writeBook(const std::vector<Contact>& contacts) {
  OrderedJson list = OrderedJson::array();
  for (const auto& contact : contacts) list.push_back(contactToJson(contact));
  store::localStore().setItem(store::ADDRESS_BOOK_KEY, common::jsonStringify(list));
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool isPlainHexAddress(std::string_view text) {
  if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return false;
  return std::all_of(text.begin() + 2, text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

OrderedJson contactToJson(const Contact& contact) {
  OrderedJson json;
  json["id"] = contact.id;
  json["label"] = contact.label;
  json["address"] = contact.address;
  json["createdAt"] = contact.createdAt;
  return json;
}

std::vector<Contact> listContacts() {
  std::vector<Contact> contacts;
  {
    std::lock_guard lock(addressBookMutex());
    contacts = readBook();
  }
  std::stable_sort(contacts.begin(), contacts.end(),
                   [](const Contact& a, const Contact& b) { return a.createdAt > b.createdAt; });
  return contacts;
}

namespace {

// The trimmed label and the checksum address a contact would store, or the
// message why it cannot be saved.
std::pair<std::string, std::string> validatedContact(std::string_view label,
                                                     std::string_view address) {
  std::string trimmedLabel(protocol::jsTrim(label));
  std::string trimmedAddress(protocol::jsTrim(address));
  if (trimmedLabel.empty()) throw UserError("Label is required.");
  // Counted as the page's text fields count (UTF-16 units).
  if (custody::utf16Length(trimmedLabel) > CONTACT_LABEL_MAX_LENGTH) {
    throw UserError("Label is too long: at most " + std::to_string(CONTACT_LABEL_MAX_LENGTH) +
                    " characters.");
  }
  if (!protocol::isValidEvmAddress(trimmedAddress)) throw UserError("Not a valid 0x address.");
  return {trimmedLabel, protocol::toChecksumAddress(trimmedAddress)};
}

}  // namespace

Contact addContact(std::string_view label, std::string_view address) {
  auto [trimmedLabel, checksum] = validatedContact(label, address);

  std::lock_guard lock(addressBookMutex());
  std::vector<Contact> contacts = readBook();
  std::string lower = common::asciiLowerCase(checksum);
  for (const auto& contact : contacts) {
    if (common::asciiLowerCase(contact.address) == lower)
      throw UserError("That address is already saved.");
  }
  // The id's shape is creation time and six address digits. Two addresses
  // sharing those digits within one millisecond (an import does many adds at
  // once) would share an id, and removing one would remove both; so the time
  // moves forward until the id is free.
  Contact contact{"", trimmedLabel, checksum, nowMillis()};
  auto idTaken = [&contacts](const std::string& id) {
    return std::any_of(contacts.begin(), contacts.end(),
                       [&id](const Contact& existing) { return existing.id == id; });
  };
  for (;; ++contact.createdAt) {
    contact.id = std::to_string(contact.createdAt) + "-" + checksum.substr(2, 6);
    if (!idTaken(contact.id)) break;
  }
  contacts.insert(contacts.begin(), contact);
  writeBook(contacts);
  return contact;
}

bool removeContact(std::string_view id) {
  std::lock_guard lock(addressBookMutex());
  std::vector<Contact> contacts = readBook();
  // Only the first match: a book written before ids were unique may hold two
  // contacts with one id, and one delete must not take both.
  auto it = std::find_if(contacts.begin(), contacts.end(),
                         [id](const Contact& contact) { return contact.id == id; });
  if (it == contacts.end()) return false;
  contacts.erase(it);
  writeBook(contacts);
  return true;
}

std::optional<Contact> detectPoisoning(std::string_view address,
                                       const std::vector<Contact>& contacts, std::size_t head,
                                       std::size_t tail) {
  if (!protocol::isValidEvmAddress(address)) return std::nullopt;
  std::string candidate = common::asciiLowerCase(address);
  std::size_t prefix = head + 2;
  for (const auto& contact : contacts) {
    std::string saved = common::asciiLowerCase(contact.address);
    if (saved == candidate || saved.size() < prefix || saved.size() < tail) continue;
    if (saved.compare(0, prefix, candidate, 0, prefix) == 0 &&
        saved.compare(saved.size() - tail, tail, candidate, candidate.size() - tail, tail) == 0) {
      return contact;
    }
  }
  return std::nullopt;
}

std::string exportContacts(std::optional<TimePoint> now) {
  OrderedJson document;
  document["taloxenAddressBook"] = 1;
  document["exportedAt"] = common::isoTimestamp(now ? *now : std::chrono::system_clock::now());
  OrderedJson list = OrderedJson::array();
  for (const auto& contact : listContacts()) {
    OrderedJson entry;
    entry["label"] = contact.label;
    entry["address"] = contact.address;
    list.push_back(std::move(entry));
  }
  document["contacts"] = std::move(list);
  return common::jsonStringifyIndented(document, 2);
}

std::size_t importContacts(std::string_view text) {
  Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) throw UserError("This file is not an address book export.");
  if (!document.is_object() || !document.contains("contacts") || !document["contacts"].is_array()) {
    throw UserError("not a Taloxen address book export");
  }
  std::lock_guard lock(addressBookMutex());
  std::vector<std::string> known;
  for (const auto& contact : readBook()) known.push_back(common::asciiLowerCase(contact.address));
  // Every entry is checked before the first is saved: a file with one bad
  // entry changes nothing and says which rule it broke.
  std::vector<std::pair<std::string, std::string>> accepted;
  for (const auto& entry : document["contacts"]) {
    if (!entry.is_object()) continue;
    auto field = [&entry](const char* name) -> std::string {
      auto it = entry.find(name);
      if (it == entry.end() || !it->is_string()) return {};
      return std::string(protocol::jsTrim(it->get_ref<const std::string&>()));
    };
    std::string label = field("label");
    std::string address = field("address");
    if (label.empty() || !isPlainHexAddress(address)) continue;
    std::string lower = common::asciiLowerCase(address);
    if (std::find(known.begin(), known.end(), lower) != known.end()) continue;
    accepted.push_back(validatedContact(label, address));
    known.push_back(lower);
  }
  // The book lists newest first and each add goes in front, so adding the
  // file's entries from its end keeps them in the file's (export's) order.
  for (auto it = accepted.rbegin(); it != accepted.rend(); ++it) addContact(it->first, it->second);
  return accepted.size();
}

}  // namespace taloxen::wallet
