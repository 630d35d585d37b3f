#pragma once
// The address book: named addresses shared by every account and network,
// kept as one list in the local store, with a JSON export and import and a
// check for addresses that mimic a saved one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/wallet/activity_log.h"

namespace taloxen::wallet {

// Longest contact label, in UTF-16 units as the page's fields count;
// page_rules announces it as contactLabelMaxLength.
inline constexpr std::size_t CONTACT_LABEL_MAX_LENGTH = 32;

struct Contact {
  // "{createdAt}-{six hex digits after 0x}"; unique within the book.
  std::string id;
  std::string label;
  std::string address;         // checksum form
  std::int64_t createdAt = 0;  // milliseconds since the epoch
};

common::OrderedJson contactToJson(const Contact& contact);

// Contacts newest first. Unreadable stored text reads as an empty book.
std::vector<Contact> listContacts();
// Trims both; fails with "Label is required.", "Label is too long: at most 32
// characters.", "Not a valid 0x address." or "That address is already
// saved." (same address in any letter case). Stores the checksum form in
// front of the book.
Contact addContact(std::string_view label, std::string_view address);
// Removes the contact with that id; false when there is none.
bool removeContact(std::string_view id);
// The first contact whose address differs from `address` but shares "0x" and
// its first `head` hex digits and its last `tail` characters (ignoring case);
// nothing for an invalid address.
std::optional<Contact> detectPoisoning(std::string_view address,
                                       const std::vector<Contact>& contacts, std::size_t head = 6,
                                       std::size_t tail = 4);
// {"taloxenAddressBook": 1, "exportedAt", "contacts": [{label, address}]},
// indented by two spaces. Never ids or creation times.
std::string exportContacts(std::optional<TimePoint> now = std::nullopt);
// Adds every well-formed entry whose address is not yet saved; returns how
// many were added. Fails with "This file is not an address book export."
// for text that is not JSON, with "not a Taloxen address book export" without
// a contacts list, or with addContact's message for the first entry it would
// refuse; a failed import adds nothing.
std::size_t importContacts(std::string_view text);

}  // namespace taloxen::wallet
