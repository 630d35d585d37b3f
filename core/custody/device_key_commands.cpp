/*
 * Bridges the device key functions to named commands. Handlers collect arguments into an input
 * struct or a few values, call the chain or enrolment code, and convert the ordered JSON of the
 * records into the bridge's own type. Chain ids and the identifying fields are strict and throw
 * when missing, while optional fields and form fields are lenient, so a half-filled form still
 * reaches the code that judges its content.
 */
#include "core/custody/device_key_commands.h"

#include "core/chain/device_keys.h"
#include "core/chain/network_registry.h"
#include "core/custody/device_key_enrolment.h"

namespace taloxen::custody {

namespace {

using bridge::Json;
using chain::DeviceKeyRecord;
using chain::EnrollDeviceKeyFromWalletInput;
using chain::forgetDeviceKey;
using chain::listDeviceKeys;
using chain::listDeviceKeysWithChainState;
using chain::parseChainId;
using chain::RevokeDeviceKeyFromWalletInput;
using chain::validateDevicePublicKey;
using protocol::ChainId;
using protocol::jsNumberToString;

// The two JSON types differ, so the value travels as text: dumped from one and parsed into the
// other.
Json toPlain(const common::OrderedJson& json) {
  return Json::parse(json.dump());
}

// Absent, empty and non-string values all become an empty optional without an error, so a blank
// form field counts as not given.
std::optional<std::string> optionalString(const Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Form text: absent counts as empty, a number as the text a browser prints.
std::string formText(const Json& args, const char* name) {
  if (!args.is_object()) return {};
  auto it = args.find(name);
  if (it == args.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // A number typed as 24 and the text "24" end up as the same string. Booleans, null and objects
  // fall through to empty text.
  if (it->is_number()) return jsNumberToString(it->get<double>());
  return {};
}

ChainId requireChainId(const Json& args, std::string_view command) {
  // Two separate failures: requireArgument handles a missing value, and the test below handles one
  // that parseChainId cannot read.
  auto chainId = parseChainId(bridge::requireArgument(args, command, "chainId"));
  if (!chainId) throw bridge::ArgumentError(command, "chainId", "must be a chain id");
  return *chainId;
}

Json recordList(const std::vector<DeviceKeyRecord>& records) {
  Json list = Json::array();
  for (const auto& record : records) list.push_back(toPlain(toJson(record)));
  return list;
}

}  // namespace

void registerDeviceKeyCommands(bridge::CommandRegistry& registry) {
  registry.add("list_device_keys", [](const Json& args) {
    ChainId chainId = requireChainId(args, "list_device_keys");
    // The address is an optional filter here; a blank one is passed on as no address.
    return recordList(listDeviceKeys(chainId, optionalString(args, "accountAddress")));
  });
  registry.add("list_device_keys_with_chain_state", [](const Json& args) {
    const char* command = "list_device_keys_with_chain_state";
    ChainId chainId = requireChainId(args, command);
    // Required here, unlike in list_device_keys, so the call fails before any chain state is
    // requested.
    std::string account = bridge::requireString(args, command, "accountAddress");
    Json list = Json::array();
    for (const auto& entry :
         listDeviceKeysWithChainState(chainId, account, optionalString(args, "rpcUrl"))) {
      list.push_back(toPlain(toJson(entry)));
    }
    return list;
  });
  registry.add("enroll_device_key", [](const Json& args) {
    const char* command = "enroll_device_key";
    EnrollDeviceKeyFromWalletInput input;
    input.chainId = requireChainId(args, command);
    input.rpcUrl = optionalString(args, "rpcUrl");
    input.accountAddress = bridge::requireString(args, command, "accountAddress");
    input.salt = optionalString(args, "salt");
    // The form fields go on as text, without being parsed or range-checked here. A missing one
    // arrives empty, while a missing `salt`, `rpcUrl` or `target` stays unset.
    input.label = formText(args, "label");
    input.devicePublicKey = formText(args, "devicePublicKey");
    input.target = optionalString(args, "target");
    input.valueLimitTlx = formText(args, "valueLimitTlx");
    input.windowHours = formText(args, "windowHours");
    input.expiryDays = formText(args, "expiryDays");
    return toPlain(toJson(enrollDeviceKeyFromWallet(input)));
  });
  registry.add("revoke_device_key", [](const Json& args) {
    const char* command = "revoke_device_key";
    RevokeDeviceKeyFromWalletInput input;
    input.chainId = requireChainId(args, command);
    input.rpcUrl = optionalString(args, "rpcUrl");
    input.accountAddress = bridge::requireString(args, command, "accountAddress");
    input.salt = optionalString(args, "salt");
    input.commitment = bridge::requireString(args, command, "commitment");
    auto record = revokeDeviceKeyFromWallet(input);
    // A revocation may return no record, which is answered with null instead of an error.
    return record ? toPlain(toJson(*record)) : Json(nullptr);
  });
  registry.add("forget_device_key", [](const Json& args) {
    forgetDeviceKey(bridge::requireString(args, "forget_device_key", "id"));
    return Json(nullptr);
  });
  registry.add("validate_device_public_key", [](const Json& args) {
    return Json(
        validateDevicePublicKey(bridge::requireString(args, "validate_device_public_key", "text")));
  });
}

}  // namespace taloxen::custody
