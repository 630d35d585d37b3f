/*
 * Talks JSON-RPC to a chain node and plain HTTP to an indexer, and turns the answers into
 * balances, snapshots, simulations, transaction states and fee caps. There are two routes to a
 * node: TaloxenClient, which holds a network, URL and request counter and is strict about result
 * formats, and the free functions, which go through chainRequest and work out the URL from
 * ChainOptions on each call. How a failure is treated depends on the wrapper: chainRequest throws,
 * answeredChainRequest forgives a node's error answer, and quietChainRequest forgives transport
 * failures as well. The fee functions do integer arithmetic on gas prices already read.
 */
#include "core/chain/rpc_client.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <future>
#include <thread>

#include "core/chain/network_registry.h"
#include "core/chain/rpc_client_internal.h"
#include "core/protocol/addresses.h"

namespace taloxen::chain {

using common::Json;
using common::OrderedJson;
using namespace rpc_client_detail;

namespace rpc_client_detail {

std::string lowerCase(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which plain
  // char can hold for bytes above 127.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace rpc_client_detail

namespace {

bool isDecimalDigits(std::string_view text) {
  // Empty text has to be refused explicitly, because std::all_of is true for an empty range.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool isHexDigits(std::string_view text) {
  // Empty text passes here, unlike in isDecimalDigits. That is what lets a bare "0x" through
  // requireEvenHex as empty data; callers that need at least one digit check the length
  // themselves.
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// "0x" with an even count of hex digits, lower-cased; else "{label} must be
// even-length 0x hex".
std::string requireEvenHex(const Json& value, std::string_view label) {
  // Counting the prefix does not change whether the length is even. "0X1F" comes back as "0x1f"
  // and "0x" as itself, while "0x1" (three characters) is refused, as is any value that is not a
  // string.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        text.size() % 2 == 0 && isHexDigits(std::string_view(text).substr(2))) {
      return lowerCase(text);
    }
  }
  throw common::UserError(std::string(label) + " must be even-length 0x hex");
}

// The value of "0x" + hex digits (already checked to be digits).
protocol::BigInt hexQuantity(std::string_view text) {
  // Drops two characters without looking at them, so the prefix must have been checked too.
  return protocol::hexDigitsValue(text.substr(2));
}

std::string decimalText(const protocol::BigInt& value) {
  return value.str();
}

}  // namespace

namespace rpc_client_detail {

// A quantity read back from a plain request: nothing when absent or
// unreadable; a number longer than any quantity fails (it is not "unknown").
std::optional<protocol::BigInt> optionalQuantity(const std::optional<Json>& value) {
  if (!value || value->is_null()) return std::nullopt;
  // Strings that are neither a strict hex quantity nor decimal digits are settled inside this
  // block. "0x00ff" fails the strict test for its leading zeros but still reads as 255; a bare
  // "0x" or other text gives nothing. Everything else goes on to the shared converter below.
  if (value->is_string() && !isJsonRpcQuantity(*value) &&
      !isDecimalDigits(value->get_ref<const std::string&>())) {
    // Lenient for quantities with leading zeros.
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        isHexDigits(std::string_view(text).substr(2))) {
      return hexQuantity(text);
    }
    return std::nullopt;
  }
  try {
    return protocol::quantityToBigInt(protocol::quantityInputFromJson(*value));
  } catch (const protocol::QuantityTooLongError&) {
    // This handler has to stay ahead of the general one, which turns a failure into "nothing".
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string trimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Empty text means there is no usable message: the body is not an object, or its "error" is
// missing, empty or not a string. Callers then supply their own wording.
std::string jsonErrorText(const Json& body) {
  if (body.is_object()) {
    auto error = body.find("error");
    if (error != body.end() && error->is_string() && !error->get<std::string>().empty()) {
      return error->get<std::string>();
    }
  }
  return {};
}

// Takes an explicit boolean false to say no. A missing "ok", or one of another type such as 0,
// does not count as a refusal.
bool bodySaysNotOk(const Json& body) {
  if (!body.is_object()) return false;
  auto ok = body.find("ok");
  return ok != body.end() && ok->is_boolean() && !ok->get<bool>();
}

// Text that does not parse becomes null instead of an exception, so a caller can still report the
// HTTP status of an error page that is not JSON.
Json parseOrNull(const HttpResponse& response) {
  Json body = common::parseOutsideJsonOrDiscarded(response.body);
  return body.is_discarded() ? Json(nullptr) : body;
}

}  // namespace rpc_client_detail

namespace {

// A read where a node's `error` answer counts as nothing, while a node that
// could not be asked (time-out, network failure, unreadable answer) fails:
// "no answer" must never read as "no transaction" or "no balance".
std::optional<Json> answeredChainRequest(const std::string& rpcUrl, std::string_view method,
                                         const Json& params = Json::array()) {
  try {
    Json result = chainRequest(rpcUrl, method, params);
    // Null is a normal answer for something the node does not know, such as the receipt of a
    // transaction that is not mined yet.
    if (result.is_null()) return std::nullopt;
    return result;
  } catch (const JsonRpcError&) {
    // JsonRpcError alone is caught; other exceptions pass through to the caller.
    return std::nullopt;
  }
}

}  // namespace

namespace rpc_client_detail {

HttpResponse sendJson(const std::string& url, const std::optional<Json>& body,
                      const HttpOptions& http) {
  // The presence of a body picks the verb: POST with one, GET without.
  return body ? httpPostJson(url, *body, http) : httpGetJson(url, http);
}

}  // namespace rpc_client_detail

HttpOptions chainRequestHttpOptions() {
  return HttpOptions::withTimeout(DEFAULT_CHAIN_REQUEST_TIMEOUT);
}
HttpOptions submissionHttpOptions() {
  return HttpOptions::withTimeout(DEFAULT_SUBMISSION_TIMEOUT);
}

// ---- Client ---------------------------------------------------------------------

bool isJsonRpcQuantity(const Json& value) {
  // Strict form: a prefix, at least one digit and no leading zero except in zero itself. "0x0" and
  // "0x1f" pass; "0x", "0x01" and the decimal "31" do not.
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  std::string_view digits = std::string_view(text).substr(2);
  if (!isHexDigits(digits)) return false;
  return digits == "0" || digits[0] != '0';
}

std::string callQuantity(const protocol::QuantityInput& value) {
  // Each accepted form ends as hex quantity text, and what falls through every branch reaches the
  // throw at the end. That includes the unset state, so callers test for std::monostate first, as
  // callObjectToJson does.
  if (const auto* integer = std::get_if<protocol::BigInt>(&value)) {
    if (*integer < 0) throw common::UserError("quantity must be non-negative");
    return protocol::toQuantityHex(*integer);
  }
  if (const auto* number = std::get_if<double>(&value)) {
    // The limit is 2^53 - 1. Beyond it neighbouring integers share one double, so the number might
    // not be the one the caller meant. NaN and infinity fail the first test, and 1.5 fails the
    // second.
    if (!std::isfinite(*number) || std::trunc(*number) != *number ||
        std::fabs(*number) > 9007199254740991.0) {
      throw common::UserError("quantity number must be a non-negative safe integer");
    }
    if (*number < 0) throw common::UserError("quantity must be non-negative");
    // The cast loses nothing here: the checks above leave a whole number from 0 to 2^53 - 1.
    return protocol::toQuantityHex(protocol::BigInt(static_cast<std::uint64_t>(*number)));
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    // Hex that is already well formed is kept and just lower-cased. "255" takes the decimal route
    // below and becomes the quantity for 255, while "0x0ff" fits neither form and is refused.
    if (isJsonRpcQuantity(Json(*text))) return lowerCase(*text);
    if (isDecimalDigits(*text)) return protocol::toQuantityHex(protocol::decimalDigitsValue(*text));
  }
  throw common::UserError("quantity must be bigint, safe integer, decimal string, or hex quantity");
}

OrderedJson callObjectToJson(const CallObject& call) {
  // Unset fields are left out instead of being sent as null. The exception is data, which is
  // written even when unset, as "0x".
  OrderedJson json = OrderedJson::object();
  if (call.from) json["from"] = *call.from;
  if (call.to) json["to"] = *call.to;
  if (!std::holds_alternative<std::monostate>(call.gas)) json["gas"] = callQuantity(call.gas);
  if (!std::holds_alternative<std::monostate>(call.gasPrice)) {
    json["gasPrice"] = callQuantity(call.gasPrice);
  }
  if (!std::holds_alternative<std::monostate>(call.value)) {
    json["value"] = callQuantity(call.value);
  }
  json["data"] = call.data ? requireEvenHex(Json(*call.data), "data") : std::string("0x");
  return json;
}

TaloxenClient::TaloxenClient(const TaloxenClientOptions& options)
    : fetch_(options.fetch),
      http_(options.http),
      counter_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  // A full network profile outranks a name, and a name outranks the default. A name that is not
  // known selects the testnet without an error, so a caller that must be on a given chain can
  // confirm it with assertChainId.
  if (options.network) {
    network_ = *options.network;
  } else if (options.networkName) {
    const protocol::NetworkProfile* named =
        protocol::getTaloxenNetwork(lowerCase(*options.networkName));
    network_ = named ? *named : protocol::taloxenTestnetNetwork();
  } else {
    network_ = protocol::taloxenTestnetNetwork();
  }
  // An override is taken here even when it is empty text; resolveRpcUrl, in contrast, treats empty
  // text as unset.
  rpcUrl_ = options.rpcUrl ? *options.rpcUrl : defaultTaloxenRpcUrl(network_);
}

TaloxenClient createTaloxenClient(const TaloxenClientOptions& options) {
  return TaloxenClient(options);
}

Json TaloxenClient::request(std::string_view method, const Json& params) const {
  // The counter sits behind a pointer, so this const method can advance it. Being atomic, it gives
  // requests running at the same time, such as the three in readAccountSnapshot, different ids.
  // The first id is 1.
  std::uint64_t id = counter_->fetch_add(1) + 1;
  // Without a caller-supplied fetch the shared transport does the whole exchange. The rest of the
  // method repeats those steps around the supplied fetch, which receives a finished request and
  // the same HTTP options.
  if (!fetch_) return jsonRpcCall(rpcUrl_, method, params, http_, id);
  HttpRequest request;
  request.method = "POST";
  request.url = rpcUrl_;
  request.headers = {{"content-type", "application/json"}};
  request.body = common::jsonStringify(jsonRpcEnvelope(method, params, id));
  HttpResponse response = fetch_(request, http_);
  // The status is tested before the body is read, so on this route an HTTP failure reports the
  // method and status and not any message in the body.
  if (!response.ok()) {
    throw JsonRpcError(std::string(method) + " HTTP " + std::to_string(response.status),
                       std::nullopt, nullptr, response.status);
  }
  Json body = parseJsonBody(response);
  if (body.is_object()) {
    auto error = body.find("error");
    // Some nodes send "error": null beside a result, so a null member does not count as an error.
    if (error != body.end() && !error->is_null()) {
      std::string message = std::string(method) + " failed";
      if (error->is_object() && error->contains("message") && (*error)["message"].is_string() &&
          !(*error)["message"].get<std::string>().empty()) {
        message = (*error)["message"].get<std::string>();
      }
      throw JsonRpcError(message, std::nullopt, nullptr, response.status);
    }
    // A missing result and a null one both end as null. Callers that need a value have to test for
    // it, as quantityRequest does; waitForTransactionReceipt takes null as "not yet".
    if (auto result = body.find("result"); result != body.end()) return *result;
  }
  return nullptr;
}

protocol::BigInt TaloxenClient::quantityRequest(std::string_view method, const Json& params) const {
  Json result = request(method, params);
  // Null gets a message of its own, so an absent answer can be told from a malformed one. Unlike
  // optionalQuantity, this path has no lenient reading: "0x01" is an error.
  if (result.is_null()) throw common::UserError(std::string(method) + " missing JSON-RPC result");
  if (!isJsonRpcQuantity(result)) {
    throw common::UserError(std::string(method) + " must be a JSON-RPC hex quantity");
  }
  return hexQuantity(result.get<std::string>());
}

std::string TaloxenClient::dataRequest(std::string_view method, const Json& params) const {
  // The method name serves as the label, so a null or odd-length result fails with text such as
  // "eth_getCode must be even-length 0x hex".
  return requireEvenHex(request(method, params), method);
}

std::uint64_t TaloxenClient::getChainId() const {
  protocol::BigInt id = quantityRequest("eth_chainId", Json::array());
  // The range is checked while the value is still a big integer; after the narrowing below, an
  // oversized id could look like a valid smaller one.
  if (id > protocol::BigInt(protocol::MAX_CHAIN_ID))
    throw common::UserError("eth_chainId must be a JSON-RPC hex quantity");
  return static_cast<std::uint64_t>(id);
}

void TaloxenClient::assertChainId(std::uint64_t expected) const {
  // Asks the node afresh on each call, so the comparison is with the chain the endpoint serves now
  // and not with the configured profile.
  std::uint64_t actual = getChainId();
  if (actual != expected) {
    throw common::UserError("Taloxen chain ID mismatch: expected " + std::to_string(expected) +
                            ", got " + std::to_string(actual));
  }
}

protocol::BigInt TaloxenClient::getBlockNumber() const {
  return quantityRequest("eth_blockNumber", Json::array());
}
protocol::BigInt TaloxenClient::getBalance(std::string_view address, std::string_view tag) const {
  return quantityRequest("eth_getBalance", Json::array({address, tag}));
}
protocol::BigInt TaloxenClient::getTransactionCount(std::string_view address,
                                                    std::string_view tag) const {
  return quantityRequest("eth_getTransactionCount", Json::array({address, tag}));
}
protocol::BigInt TaloxenClient::estimateGas(const CallObject& call) const {
  return quantityRequest("eth_estimateGas", Json::array({Json(callObjectToJson(call))}));
}
std::string TaloxenClient::getCode(std::string_view address, std::string_view tag) const {
  return dataRequest("eth_getCode", Json::array({address, tag}));
}
std::string TaloxenClient::call(const CallObject& call, std::string_view tag) const {
  return dataRequest("eth_call", Json::array({Json(callObjectToJson(call)), tag}));
}
std::string TaloxenClient::sendRawTransaction(std::string_view raw) const {
  // The text is checked before anything is sent, so malformed hex fails here under the name
  // "rawTransaction" with no request made.
  std::string lowered = requireEvenHex(Json(std::string(raw)), "rawTransaction");
  return request("eth_sendRawTransaction", Json::array({lowered})).get<std::string>();
}
std::string TaloxenClient::sendRawPQTransaction(std::string_view raw) const {
  std::string lowered = requireEvenHex(Json(std::string(raw)), "rawTransaction");
  Json result = request("taloxen_sendRawPQTransaction", Json::array({lowered}));
  // Empty text tells the caller that the node's result was not a string, null included.
  return result.is_string() ? result.get<std::string>() : std::string();
}
Json TaloxenClient::getAccountControl(std::string_view account,
                                      std::optional<std::string> tag) const {
  Json params = Json::array({account});
  // With no tag the parameter is left out altogether, not sent as null.
  if (tag) params.push_back(*tag);
  return request("taloxen_getAccountControl", params);
}
Json TaloxenClient::getDeviceKey(std::string_view account, std::string_view commitment,
                                 std::optional<std::string> tag) const {
  Json params = Json::array({account, commitment});
  if (tag) params.push_back(*tag);
  return request("taloxen_getDeviceKey", params);
}
Json TaloxenClient::getTransactionReceipt(std::string_view hash) const {
  std::string checked = requireEvenHex(Json(std::string(hash)), "transactionHash");
  return request("eth_getTransactionReceipt", Json::array({checked}));
}
Json TaloxenClient::waitForTransactionReceipt(std::string_view hash,
                                              std::chrono::milliseconds pollingInterval,
                                              std::chrono::milliseconds timeout) const {
  common::OperationDeadline wait(timeout, common::OperationDeadline::Mode::Fresh);
  auto started = std::chrono::steady_clock::now();
  // Null means the transaction is not mined yet and leads to another poll. Any exception from the
  // request ends the wait at once, whereas waitForTaloxenTransaction treats a failed poll as
  // pending.
  while (std::chrono::steady_clock::now() - started <= timeout) {
    Json receipt = getTransactionReceipt(hash);
    if (!receipt.is_null()) return receipt;
    std::this_thread::sleep_for(pollingInterval);
  }
  throw common::UserError("timed out waiting for transaction receipt " + std::string(hash));
}
Json TaloxenClient::getAccountSecurityMode(std::string_view address) const {
  return request("taloxen_getAccountSecurityMode", Json::array({address}));
}
Json TaloxenClient::getAccountReadiness(std::string_view address) const {
  return request("taloxen_getAccountReadiness", Json::array({address}));
}
Json TaloxenClient::getSmartAccountDeploymentState(std::string_view address) const {
  return request("taloxen_getSmartAccountDeploymentState", Json::array({address}));
}
Json TaloxenClient::getMiningStatus() const {
  return request("taloxen_getMiningStatus");
}
Json TaloxenClient::getDifficulty() const {
  return request("taloxen_getDifficulty");
}
Json TaloxenClient::getHashrate() const {
  return request("taloxen_getHashrate");
}

protocol::BigInt getTlxBalance(const TaloxenClient& client, std::string_view address) {
  return client.getBalance(address);
}
Json getAccountSecurityMode(const TaloxenClient& client, std::string_view address) {
  return client.getAccountSecurityMode(address);
}
Json getAccountReadiness(const TaloxenClient& client, std::string_view address) {
  return client.getAccountReadiness(address);
}
Json getSmartAccountDeploymentState(const TaloxenClient& client, std::string_view address) {
  return client.getSmartAccountDeploymentState(address);
}

// ---- Plain chain requests ---------------------------------------------------------

protocol::ChainId resolveChainId(const ChainOptions& options) {
  return requireRegisteredChainId(options.chainId);
}

std::string resolveRpcUrl(const ChainOptions& options) {
  // Empty text counts as unset. A given URL returns before resolveChainId runs, so the chain id is
  // looked at here just for the default.
  if (options.rpcUrl && !options.rpcUrl->empty()) return *options.rpcUrl;
  return defaultTaloxenRpcUrl(resolveChainId(options));
}

Json chainRequest(const std::string& rpcUrl, std::string_view method, const Json& params,
                  const HttpOptions& http) {
  // Fails before any network use, with the method named so the caller can tell which read lacked a
  // URL.
  if (rpcUrl.empty()) throw common::UserError("No RPC URL configured for " + std::string(method));
  HttpResponse response = postJsonRpc(rpcUrl, method, params, http);
  Json body = parseJsonBody(response);
  if (body.is_object()) {
    auto error = body.find("error");
    if (error != body.end() && !error->is_null()) {
      std::string message = std::string(method) + " failed";
      if (error->is_object() && error->contains("message") && (*error)["message"].is_string() &&
          !(*error)["message"].get<std::string>().empty()) {
        message = (*error)["message"].get<std::string>();
      }
      // The exception type carries meaning: JsonRpcError says the node answered and refused.
      // answeredChainRequest and simulateTaloxenTransfer depend on that to tell a refusal from a
      // node that could not be reached.
      throw JsonRpcError(message, std::nullopt, nullptr, response.status);
    }
    if (auto result = body.find("result"); result != body.end()) return *result;
  }
  return nullptr;
}

std::optional<Json> quietChainRequest(const std::string& rpcUrl, std::string_view method,
                                      const Json& params, const HttpOptions& http) {
  // For values the caller can do without. Refusals, time-outs, unreadable bodies and null results
  // all become nothing, so the caller cannot tell them apart; use answeredChainRequest where that
  // difference matters.
  try {
    Json result = chainRequest(rpcUrl, method, params, http);
    if (result.is_null()) return std::nullopt;
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json jsonRpc(const std::string& url, std::string_view method, const Json& params) {
  return chainRequest(url, method, params);
}

// ---- Chain reads ----------------------------------------------------------------------

protocol::BigInt readNativeBalance(std::string_view address, const ChainOptions& options) {
  std::string checksum = protocol::requireAddressArgument(std::string(address));
  Json result =
      chainRequest(resolveRpcUrl(options), "eth_getBalance", Json::array({checksum, "latest"}));
  // Zero stands in for a null or unreadable result. A refusal or a failed request has already
  // thrown inside chainRequest and does not reach this line.
  return optionalQuantity(result).value_or(protocol::BigInt(0));
}

AccountDeployment readAccountDeployment(std::string_view address, const ChainOptions& options) {
  std::string checksum = protocol::requireAddressArgument(std::string(address));
  Json result =
      chainRequest(resolveRpcUrl(options), "eth_getCode", Json::array({checksum, "latest"}));
  AccountDeployment deployment;
  deployment.code = result.is_string() ? result.get<std::string>() : std::string("0x");
  // Nodes answer "0x" for an address without code, so that text means not deployed, as does a
  // result that was not a string.
  deployment.deployed = !deployment.code.empty() && deployment.code != "0x";
  return deployment;
}

OrderedJson toJson(const ChainAccountSnapshot& s) {
  OrderedJson json;
  json["address"] = s.address;
  json["chainId"] = s.chainId;
  // Wei amounts are written as decimal text because they soon pass 2^53 - 1, above which many JSON
  // readers round numbers; one whole coin of 10^18 wei is already past it.
  json["balanceWei"] = decimalText(s.balanceWei);
  json["deployed"] = s.deployed;
  json["latestBlock"] = decimalText(s.latestBlock);
  json["chainName"] = s.chainName;
  json["nativeCurrencySymbol"] = s.nativeCurrencySymbol;
  json["code"] = s.code;
  if (s.rpcUrl) json["rpcUrl"] = *s.rpcUrl;
  if (s.tlx) {
    OrderedJson tlx = OrderedJson::object();
    if (s.tlx->deployment) tlx["deployment"] = *s.tlx->deployment;
    if (s.tlx->readiness) tlx["readiness"] = *s.tlx->readiness;
    if (s.tlx->securityMode) tlx["securityMode"] = *s.tlx->securityMode;
    json["tlx"] = std::move(tlx);
  }
  return json;
}

ChainAccountSnapshot readAccountSnapshot(std::string_view address, const ChainOptions& options) {
  ChainAccountSnapshot snapshot;
  snapshot.address = protocol::requireAddressArgument(std::string(address));
  snapshot.chainId = resolveChainId(options);
  std::string rpcUrl = resolveRpcUrl(options);
  TaloxenClientOptions clientOptions;
  clientOptions.network = taloxenNetworkConfig(snapshot.chainId);
  clientOptions.rpcUrl = rpcUrl;
  TaloxenClient client(clientOptions);

  // The three EVM reads go out together.
  auto balance =
      std::async(std::launch::async, [&] { return client.getBalance(snapshot.address); });
  auto code = std::async(std::launch::async, [&] { return client.getCode(snapshot.address); });
  auto block = std::async(std::launch::async, [&] { return client.getBlockNumber(); });
  // Holds the first failure in the fixed order balance, code, block, whichever request failed
  // first in time. All three futures are collected before it is rethrown, so no later failure
  // replaces it.
  std::exception_ptr failure;
  try {
    // The other two reads may still be running and using snapshot.address. Writing a different
    // member is no data race, but the address and the client must stay untouched until all three
    // are collected.
    snapshot.balanceWei = balance.get();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    snapshot.code = code.get();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    snapshot.latestBlock = block.get();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);

  bool codePresent = !snapshot.code.empty() && snapshot.code != "0x";
  snapshot.deployed = codePresent;
  if (isTaloxenNetwork(snapshot.chainId)) {
    Json params = Json::array({snapshot.address});
    TaloxenAccountView tlx;
    // These three reads are extras: a node that lacks one of the methods leaves that field empty
    // and the snapshot still succeeds.
    tlx.deployment = quietChainRequest(rpcUrl, "taloxen_getSmartAccountDeploymentState", params);
    tlx.readiness = quietChainRequest(rpcUrl, "taloxen_getAccountReadiness", params);
    tlx.securityMode = quietChainRequest(rpcUrl, "taloxen_getAccountSecurityMode", params);
    if (tlx.deployment && tlx.deployment->is_object() && tlx.deployment->contains("deployed") &&
        (*tlx.deployment)["deployed"].is_boolean()) {
      // The node's own boolean overrides the guess made from the code, in either direction.
      // Without it, the presence of code decides.
      snapshot.deployed = (*tlx.deployment)["deployed"].get<bool>();
    }
    snapshot.tlx = std::move(tlx);
  }
  auto descriptor = chainConfig(snapshot.chainId);
  snapshot.chainName = descriptor->name;
  snapshot.nativeCurrencySymbol = descriptor->nativeCurrency.symbol;
  // Records the caller's override and not the URL actually used, so toJson leaves "rpcUrl" out
  // when the default applied.
  snapshot.rpcUrl = options.rpcUrl;
  return snapshot;
}

OrderedJson toJson(const TransferSimulation& s) {
  // Unknown amounts appear as null, so these keys are present in each result; the account snapshot
  // instead omits what it does not have.
  auto optional = [](const std::optional<protocol::BigInt>& v) -> OrderedJson {
    return v ? OrderedJson(decimalText(*v)) : OrderedJson(nullptr);
  };
  OrderedJson json;
  json["willSucceed"] = s.willSucceed;
  json["revertReason"] = s.revertReason ? OrderedJson(*s.revertReason) : OrderedJson(nullptr);
  json["gasEstimate"] = optional(s.gasEstimate);
  json["gasPriceWei"] = optional(s.gasPriceWei);
  json["maxFeeWei"] = optional(s.maxFeeWei);
  json["totalOutWei"] = decimalText(s.totalOutWei);
  json["senderBalanceBeforeWei"] = decimalText(s.senderBalanceBeforeWei);
  json["senderBalanceAfterWei"] = decimalText(s.senderBalanceAfterWei);
  json["insufficientFunds"] = s.insufficientFunds;
  return json;
}

TransferSimulation simulateTaloxenTransfer(const TransferSimulationInput& input,
                                           const ChainOptions& options) {
  std::string rpcUrl = resolveRpcUrl(options);
  std::string from = protocol::requireAddressArgument(input.from, "from");
  std::string to = protocol::requireAddressArgument(input.to, "to");
  Json call = {{"from", from}, {"to", to}, {"value", protocol::toQuantityHex(input.valueWei)}};
  // Empty data and "0x" both mean a plain transfer, so the field is left out of the call.
  if (input.data && !input.data->empty() && *input.data != "0x") call["data"] = *input.data;

  TransferSimulation result;
  result.senderBalanceBeforeWei =
      optionalQuantity(
          answeredChainRequest(rpcUrl, "eth_getBalance", Json::array({from, "latest"})))
          .value_or(protocol::BigInt(0));
  // Only the node's refusal is a revert; a node that did not answer fails
  // the simulation rather than predicting one.
  auto reason = [](const JsonRpcError& error) {
    std::string text = error.what();
    return text.empty() ? std::string("Transaction would revert") : text;
  };
  try {
    Json estimate = chainRequest(rpcUrl, "eth_estimateGas", Json::array({call}));
    // An answer that is not a strict quantity leaves the estimate empty without predicting a
    // revert; the fee then stays unknown.
    if (isJsonRpcQuantity(estimate)) result.gasEstimate = hexQuantity(estimate.get<std::string>());
  } catch (const JsonRpcError& error) {
    result.willSucceed = false;
    result.revertReason = reason(error);
  }
  // The call is tried just when the estimate was not refused, which keeps the estimate's reason
  // from being overwritten. Its return value is ignored: what counts is whether the node refuses.
  if (result.willSucceed) {
    try {
      chainRequest(rpcUrl, "eth_call", Json::array({call, "latest"}));
    } catch (const JsonRpcError& error) {
      result.willSucceed = false;
      result.revertReason = reason(error);
    }
  }
  result.gasPriceWei = optionalQuantity(answeredChainRequest(rpcUrl, "eth_gasPrice"));
  if (result.gasEstimate && result.gasPriceWei) {
    result.maxFeeWei = *result.gasEstimate * *result.gasPriceWei;
  }
  // With 21000 gas at 1 gwei the fee is 21000 gwei, so sending 10^18 wei gives a total of
  // 1000021000000000000 wei. If the estimate or the price is unknown, the total is the value
  // alone.
  result.totalOutWei = input.valueWei + result.maxFeeWei.value_or(protocol::BigInt(0));
  // May go below zero, and is kept that way so the shortfall can be seen: a balance of 5 and a
  // total of 7 give -2, which sets insufficientFunds on the next line.
  result.senderBalanceAfterWei = result.senderBalanceBeforeWei - result.totalOutWei;
  result.insufficientFunds = result.senderBalanceAfterWei < 0;
  return result;
}

OrderedJson toJson(const TaloxenTransactionStatus& status) {
  OrderedJson json;
  json["state"] = status.state;
  if (status.blockNumber) json["blockNumber"] = *status.blockNumber;
  if (status.gasUsed) json["gasUsed"] = *status.gasUsed;
  if (status.effectiveGasPrice) json["effectiveGasPrice"] = *status.effectiveGasPrice;
  return json;
}

TaloxenTransactionStatus readTaloxenTransactionStatus(std::string_view hash,
                                                      const ChainOptions& options) {
  std::string rpcUrl = resolveRpcUrl(options);
  Json params = Json::array({hash});
  auto receipt = answeredChainRequest(rpcUrl, "eth_getTransactionReceipt", params);
  // A receipt without a block number is not taken as mined; control falls through to the lookup by
  // hash.
  if (receipt && receipt->is_object() && receipt->contains("blockNumber") &&
      !(*receipt)["blockNumber"].is_null()) {
    TaloxenTransactionStatus status;
    // On an object that can be modified, [] adds a missing key as null, and null counts as success
    // below. So no status means success, "0x1" means success, and "0x0" or any other value means
    // failed.
    const Json& code = (*receipt)["status"];
    bool success = !receipt->contains("status") || code.is_null() ||
                   (code.is_string() && lowerCase(code.get<std::string>()) == "0x1");
    status.state = success ? "success" : "failed";
    auto text = [&](const char* key) -> std::optional<std::string> {
      if (!receipt->contains(key)) return std::nullopt;
      auto value = optionalQuantity((*receipt)[key]);
      return value ? std::optional<std::string>(decimalText(*value)) : std::nullopt;
    };
    status.blockNumber = text("blockNumber");
    status.gasUsed = text("gasUsed");
    status.effectiveGasPrice = text("effectiveGasPrice");
    return status;
  }
  auto transaction = answeredChainRequest(rpcUrl, "eth_getTransactionByHash", params);
  // A transaction the node knows but has not mined is pending. A null or error answer makes it
  // dropped, while a node that could not be asked throws before this line.
  return TaloxenTransactionStatus{transaction ? "pending" : "dropped", {}, {}, {}};
}

TaloxenTransactionStatus waitForTaloxenTransaction(std::string_view hash,
                                                   const ChainOptions& options,
                                                   std::chrono::milliseconds timeout,
                                                   std::chrono::milliseconds poll) {
  // The wait is bounded by its own time-out, whatever the command had left.
  common::OperationDeadline wait(timeout, common::OperationDeadline::Mode::Fresh);
  auto deadline = wait.at();
  // This value is what the caller gets if the deadline has passed before the first poll.
  TaloxenTransactionStatus last{"pending", {}, {}, {}};
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      last = readTaloxenTransactionStatus(hash, options);
    } catch (const std::exception&) {
      // A poll the node did not answer says nothing; the transaction may
      // still be mined, so it stays pending and the next poll asks again.
      last = TaloxenTransactionStatus{"pending", {}, {}, {}};
    }
    // Dropped does not end the wait, since a node may not have heard of a fresh transaction yet.
    // The caller can therefore receive "dropped" or "pending" once time is up; running out of time
    // is not an error here.
    if (last.state == "success" || last.state == "failed") return last;
    auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) break;
    // The pause is cut to the time left: with a poll of 2000 ms and 500 ms remaining it sleeps 500
    // ms, and the loop then ends.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, remaining));
  }
  return last;
}

OrderedJson toJson(const TaloxenAccountActivity& activity) {
  OrderedJson json;
  json["address"] = activity.address;
  json["indexedAt"] = activity.indexedAt;
  json["transactions"] = activity.transactions;
  json["events"] = activity.events;
  return json;
}

TaloxenAccountActivity readTaloxenAccountActivity(std::string_view address,
                                                  const IndexerOptions& options) {
  std::string checksum = protocol::requireAddressArgument(std::string(address));
  std::string base = options.indexerUrl
                         ? *options.indexerUrl
                         : defaultTaloxenIndexerUrl(supportedChainId(options.chainId));
  // Drops one trailing slash so that the path joined on below does not start with two.
  if (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + "/address/" + checksum;
  HttpResponse response;
  try {
    response = httpGetJson(url, chainRequestHttpOptions());
  } catch (const std::exception& error) {
    std::string detail = error.what();
    // Transport errors are rewrapped with the full URL, which shows the user which indexer was
    // tried.
    throw common::UserError("Taloxen indexer is unreachable at " + url +
                            ". Detail: " + (detail.empty() ? "network request failed" : detail));
  }
  // Parsed before the status is tested, because a failing indexer may explain itself in the body's
  // "error" text, which is preferred over the bare status.
  Json body = parseOrNull(response);
  if (!response.ok()) {
    std::string text = jsonErrorText(body);
    throw common::UserError(text.empty() ? "Taloxen indexer request failed with HTTP " +
                                               std::to_string(response.status)
                                         : text);
  }
  TaloxenAccountActivity activity;
  activity.address = checksum;
  // Members that are missing, or lists that are not arrays, keep the defaults of the result, so a
  // partial body is not an error. indexedAt is copied whatever its JSON type.
  if (body.is_object()) {
    if (body.contains("indexedAt")) activity.indexedAt = body["indexedAt"];
    if (body.contains("transactions") && body["transactions"].is_array()) {
      activity.transactions = body["transactions"];
    }
    if (body.contains("events") && body["events"].is_array()) activity.events = body["events"];
  }
  return activity;
}

// ---- Fees -------------------------------------------------------------------------------

FeeCaps feeCapsFromGasPrice(const std::optional<protocol::BigInt>& gasPrice, int attempt) {
  // The multiplier doubles with each attempt: 1, 2, 4, 8 for attempts 0 to 3. Negative attempts
  // count as 0, as a negative shift would have no meaning.
  protocol::BigInt m = protocol::BigInt(1) << std::max(0, attempt);
  protocol::BigInt twoGwei = ONE_GWEI * 2;
  FeeCaps caps;
  // The tip is the gas price with a floor of 1 gwei, and the fee cap on the next line is twice
  // that before scaling. At 3 gwei and attempt 1 they are 6 and 12 gwei; with no known price and
  // attempt 0, 1 and 2 gwei.
  caps.gasTipCap = (gasPrice && *gasPrice > ONE_GWEI ? *gasPrice : ONE_GWEI) * m;
  caps.gasFeeCap = (gasPrice && *gasPrice * 2 > twoGwei ? *gasPrice * 2 : twoGwei) * m;
  return caps;
}

FeeCaps readTaloxenPQFeeCaps(const ChainOptions& options, int attempt) {
  // A failed price read is not fatal: it falls back to the floors in feeCapsFromGasPrice. A price
  // too long to be a quantity still throws, because optionalQuantity runs outside the quiet
  // request.
  return feeCapsFromGasPrice(
      optionalQuantity(quietChainRequest(resolveRpcUrl(options), "eth_gasPrice")), attempt);
}

std::vector<FeeOption> feeOptionsFromCaps(const FeeCaps& base, const protocol::BigInt& gasLimit) {
  // Percentages of the base caps. From a tip of 6 and a fee cap of 12 gwei, slow gives 4.8 and
  // 9.6, normal 6 and 12, fast 9 and 18.
  static const std::pair<const char*, int> levels[] = {
      {"slow", 80}, {"normal", 100}, {"fast", 150}};
  std::vector<FeeOption> options;
  for (const auto& [level, percentage] : levels) {
    // Multiplying before dividing keeps the integer division from losing the fraction early. The
    // floor matters for slow: 80 percent of a 1 gwei tip would be 0.8 gwei and is raised back to
    // 1.
    protocol::BigInt tip =
        std::max<protocol::BigInt>(protocol::BigInt(base.gasTipCap * percentage / 100), ONE_GWEI);
    // The tip is among the candidates because a fee cap below its tip makes a transaction invalid
    // under EIP-1559 rules.
    protocol::BigInt feeCap = std::max<protocol::BigInt>(
        {protocol::BigInt(base.gasFeeCap * percentage / 100), protocol::BigInt(ONE_GWEI * 2), tip});
    // The last value is the most the gas can cost at this level: a 12 gwei cap and a limit of
    // 21000 give 252000 gwei.
    options.push_back(FeeOption{level, tip, feeCap, feeCap * gasLimit});
  }
  return options;
}

std::vector<FeeOption> estimateTaloxenFeeOptions(const ChainOptions& options,
                                                 const protocol::BigInt& gasLimit) {
  return feeOptionsFromCaps(readTaloxenPQFeeCaps(options, 0), gasLimit);
}

FeeCaps bumpTaloxenFeeCaps(const protocol::QuantityInput& gasTipCap,
                           const protocol::QuantityInput& gasFeeCap,
                           const protocol::BigInt& percent) {
  protocol::BigInt tip = protocol::quantityToBigInt(gasTipCap);
  protocol::BigInt feeCap = protocol::quantityToBigInt(gasFeeCap);
  // The percentage is of the whole, so 110 means ten percent more. Adding 99 rounds up: a tip of 5
  // at 110 gives (550 + 99) / 100 = 6, where plain division would return 5 and leave it unchanged.
  protocol::BigInt newTip = (tip * percent + 99) / 100;
  // Rounded up in the same way, then lifted to the new tip if it came out lower.
  protocol::BigInt newFeeCap =
      std::max<protocol::BigInt>(protocol::BigInt((feeCap * percent + 99) / 100), newTip);
  return FeeCaps{newTip, newFeeCap, std::nullopt};
}

// Matches on the message text, lower-cased first so that a node's capitals do not matter. Other
// refusals, such as a nonce that is too low, give false.
bool isUnderpricedError(std::string_view message) {
  std::string lowered = lowerCase(std::string(message));
  return lowered.find("replacement transaction underpriced") != std::string::npos ||
         lowered.find("transaction underpriced") != std::string::npos;
}

}  // namespace taloxen::chain
