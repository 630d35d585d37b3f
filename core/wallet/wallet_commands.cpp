/*
 * Registers the bridge commands for wallet activity, pending transactions, contacts and the TLX
 * price. A handler checks its JSON arguments, calls the matching wallet function and turns the
 * answer into JSON for the bridge. The activity and pending commands share accountKeyArgument,
 * which builds the key naming whose records to use; contacts take no key and form one book for all
 * accounts and chains. The handlers capture nothing, and argument errors leave them as exceptions.
 */
#include "core/wallet/wallet_commands.h"

#include <algorithm>
#include <cctype>

#include "core/chain/network_registry.h"
#include "core/common/plain_json.h"
#include "core/wallet/activity_log.h"
#include "core/wallet/address_book.h"
#include "core/wallet/pending_transactions.h"
#include "core/wallet/price_service.h"

namespace taloxen::wallet {

namespace {

using bridge::Json;

using common::toPlain;

// {chainId, accountAddress?}: the address, when given, is "0x" and 40 hex
// digits in any letter case (it only names the stored key).
WalletAccountKey accountKeyArgument(const Json& args, std::string_view command,
                                    bool requireAddress) {
  const Json& chainValue = bridge::requireArgument(args, command, "chainId");
  auto chainId = chain::parseChainId(chainValue);
  if (!chainId) throw bridge::ArgumentError(command, "chainId", "expected a positive whole number");
  WalletAccountKey key{*chainId, std::nullopt};
  auto it = args.find("accountAddress");
  // A missing address and an explicit null are treated alike: with requireAddress false, the key
  // then names the chain alone.
  if (it == args.end() || it->is_null()) {
    // Called for its complaint about a missing argument; the value it returns is dropped.
    if (requireAddress) bridge::requireArgument(args, command, "accountAddress");
    return key;
  }
  if (!it->is_string()) throw bridge::ArgumentError(command, "accountAddress", "expected a string");
  const std::string& address = it->get_ref<const std::string&>();
  // The length test must stay first, since the index reads and the begin() + 2 iterator depend on
  // it. The cast to unsigned char matters because isxdigit is undefined for negative char values,
  // which non-ASCII bytes can produce.
  bool valid =
      address.size() == 42 && address[0] == '0' && (address[1] == 'x' || address[1] == 'X') &&
      std::all_of(address.begin() + 2, address.end(),
                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (!valid) throw bridge::ArgumentError(command, "accountAddress", "expected a 0x address");
  // Kept exactly as typed, with no change of letter case at this point.
  key.accountAddress = address;
  return key;
}

void registerActivityCommands(bridge::CommandRegistry& registry) {
  // The address is optional here, unlike in the pending transaction commands below.
  registry.add("list_wallet_activity", [](const Json& args) {
    Json list = Json::array();
    for (const auto& item :
         readWalletActivity(accountKeyArgument(args, "list_wallet_activity", false))) {
      list.push_back(toPlain(activityItemToJson(item)));
    }
    return list;
  });
  // Without open, or with it false, the full list is returned; the filter works on the entries
  // already read and does not touch what is stored.
  registry.add("list_pending_transactions", [](const Json& args) {
    auto entries =
        listPendingTransactions(accountKeyArgument(args, "list_pending_transactions", true));
    // open: only the entries still worth showing.
    if (args.value("open", false)) entries = openPendingTransactions(entries);
    Json list = Json::array();
    for (const auto& entry : entries) list.push_back(toPlain(pendingTransactionToJson(entry)));
    return list;
  });
  registry.add("refresh_pending_statuses", [](const Json& args) {
    WalletAccountKey key = accountKeyArgument(args, "refresh_pending_statuses", true);
    chain::ChainOptions endpoints{key.chainId, std::nullopt};
    // A missing, non-string or empty rpcUrl raises no error and leaves the override unset. The
    // type is tested before get_ref, which would throw on a value that is not a string.
    if (auto it = args.find("rpcUrl");
        it != args.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      endpoints.rpcUrl = it->get<std::string>();
    }
    return Json{{"changed", refreshPendingStatuses(key, endpoints)}};
  });
  registry.add("remove_pending_transaction", [](const Json& args) {
    // The key is checked before the hash is read, so when both are bad the caller hears about the
    // chain or account first.
    WalletAccountKey key = accountKeyArgument(args, "remove_pending_transaction", true);
    removePendingTransaction(key,
                             bridge::requireString(args, "remove_pending_transaction", "hash"));
    return Json(nullptr);
  });
}

void registerAddressBookCommands(bridge::CommandRegistry& registry) {
  registry.add("list_contacts", [](const Json&) {
    Json list = Json::array();
    for (const auto& contact : listContacts()) list.push_back(toPlain(contactToJson(contact)));
    return list;
  });
  registry.add("add_contact", [](const Json& args) {
    // Read into locals one after the other because C++ leaves the evaluation order of function
    // arguments open; this way a missing label is reported before a missing address.
    std::string label = bridge::requireString(args, "add_contact", "label");
    // Only required to be a string here; whether it is acceptable as an address is left to
    // addContact.
    std::string address = bridge::requireString(args, "add_contact", "address");
    return toPlain(contactToJson(addContact(label, address)));
  });
  registry.add("remove_contact", [](const Json& args) {
    return Json{{"removed", removeContact(bridge::requireString(args, "remove_contact", "id"))}};
  });
  registry.add("export_contacts", [](const Json&) { return Json(exportContacts()); });
  registry.add("import_contacts", [](const Json& args) {
    return Json{{"added", importContacts(bridge::requireString(args, "import_contacts", "text"))}};
  });
  // The contact a typed address mimics, checked against the saved book.
  registry.add("detect_poisoning", [](const Json& args) {
    // The book is read again on each call, so a contact added a moment ago takes part in the
    // comparison. No match is a normal outcome, answered with null.
    auto match =
        detectPoisoning(bridge::requireString(args, "detect_poisoning", "address"), listContacts());
    return match ? toPlain(contactToJson(*match)) : Json(nullptr);
  });
}

}  // namespace

void registerWalletCommands(bridge::CommandRegistry& registry) {
  registerActivityCommands(registry);
  // {usd, change24h?, readAt} or null: only the main network has a price.
  registry.add("fetch_tlx_price", [](const Json& args) {
    auto chainId = chain::parseChainId(bridge::requireArgument(args, "fetch_tlx_price", "chainId"));
    // A malformed chain id is an argument error, while a valid chain without a quote is answered
    // with null, so callers can tell the two apart.
    if (!chainId) throw bridge::ArgumentError("fetch_tlx_price", "chainId", "must be a chain id");
    auto quote = tlxPriceForChain(*chainId);
    return quote ? toPlain(toJson(*quote)) : Json(nullptr);
  });
  registerAddressBookCommands(registry);
}

}  // namespace taloxen::wallet
