#pragma once
// The chain layer's one way out to the network: HTTP(S) requests on libcurl
// with bounded time and size, plus JSON and JSON-RPC 2.0 helpers on top.
//
// Every request carries a connect time-out and a total time-out, and the
// response body is capped, so no node, relayer, indexer or wallet-service
// call can hang the wallet or exhaust its memory. Only http and https are
// spoken, also across redirects. Safe to call from several threads at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/deadline.h"
#include "core/common/errors.h"
#include "core/common/json.h"

namespace taloxen::chain {

inline constexpr std::chrono::milliseconds DEFAULT_HTTP_CONNECT_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds DEFAULT_HTTP_TOTAL_TIMEOUT{15000};
inline constexpr std::size_t DEFAULT_HTTP_MAX_RESPONSE_BYTES = 8u * 1024u * 1024u;

// Lets another thread abort requests in flight (a screen that was left, a
// superseded simulation). Cheap to copy; copies share one flag.
class CancellationToken {
 public:
  CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct HttpOptions {
  // Time allowed to establish the connection (TCP and TLS).
  std::chrono::milliseconds connectTimeout = DEFAULT_HTTP_CONNECT_TIMEOUT;
  // Time allowed for the whole exchange, redirects included.
  std::chrono::milliseconds totalTimeout = DEFAULT_HTTP_TOTAL_TIMEOUT;
  // A larger body fails the request rather than being buffered.
  std::size_t maxResponseBytes = DEFAULT_HTTP_MAX_RESPONSE_BYTES;
  bool followRedirects = true;
  long maxRedirects = 5;
  std::optional<CancellationToken> cancellation;
  // The operation's deadline (common::OperationDeadline) open where these
  // options were made, so requests on helper threads share it too; a thread
  // with a deadline of its own uses that one. A request gets at most the
  // time left; after the deadline it fails as a time-out.
  std::optional<common::Clock::time_point> deadline = common::currentDeadline();
  // For links that outside parties supply (a collectible's metadata and
  // picture): a connection to a loopback, link-local, private, shared,
  // multicast, reserved or unspecified address is refused, checked on the
  // address actually connected after name resolution and on every redirect,
  // unless it is one of `allowedEndpoints`. No proxy is used then.
  bool publicAddressesOnly = false;
  // Exceptions to publicAddressesOnly: numeric addresses and ports (the
  // selected network's own services).
  std::vector<std::pair<std::string, int>> allowedEndpoints;

  // Options whose total time-out is `total` (and whose connect time-out is
  // no longer than that).
  static HttpOptions withTimeout(std::chrono::milliseconds total);
};

// Whether a numeric IPv4 or IPv6 address is one a fetch from an outside
// link must not reach (loopback, private, link-local, shared, multicast,
// reserved, unspecified, and their IPv4-mapped forms). False for text that is
// no address.
bool isNonPublicAddress(std::string_view address);

// The numeric addresses and ports of these service URLs ("localhost" stands
// for 127.0.0.1 and ::1), for HttpOptions::allowedEndpoints.
std::vector<std::pair<std::string, int>> endpointsOfUrls(const std::vector<std::string>& urls);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Lower-case header names as received from the final response.
  std::vector<std::pair<std::string, std::string>> headers;
  // The URL that answered (differs from the request's after a redirect).
  std::string effectiveUrl;

  bool ok() const { return status >= 200 && status <= 299; }
  std::optional<std::string> header(std::string_view lowerName) const;
};

// A request that failed before an answer arrived: unreachable host, refused
// connection, TLS failure, time-out, cancellation, a body over the cap, or a
// URL or redirect with a scheme other than http/https. what() is a short
// sentence fit to show after "Detail: "; it never carries request bodies.
class HttpTransportError : public common::UserError {
 public:
  enum class Kind { InvalidUrl, Network, Timeout, Cancelled, TooLarge };
  HttpTransportError(Kind kind, const std::string& message)
      : common::UserError(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A body that is not JSON. what() names the problem like a JSON parser does.
class JsonBodyError : public common::UserError {
 public:
  using common::UserError::UserError;
};

// Sends one request. Any HTTP status is an answer (no exception); failures
// before an answer throw HttpTransportError. The time-outs are cut to what
// is left of the calling thread's deadline (else the options').
HttpResponse httpRequest(const HttpRequest& request, const HttpOptions& options = {});

// GET with "accept: application/json".
HttpResponse httpGetJson(const std::string& url, const HttpOptions& options = {});
// POST of compact JSON with "content-type: application/json".
HttpResponse httpPostJson(const std::string& url, const common::Json& body,
                          const HttpOptions& options = {});
// Parses a response body as JSON; throws JsonBodyError when it is not, or
// when it nests deeper than common::MAX_JSON_DEPTH.
common::Json parseJsonBody(const HttpResponse& response);

// JSON-RPC 2.0 envelope {"jsonrpc":"2.0","id":id,"method":method,"params":params}.
common::OrderedJson jsonRpcEnvelope(std::string_view method, const common::Json& params,
                                    std::uint64_t id = 1);
// POSTs a JSON-RPC envelope and hands back the raw answer, for callers that
// apply their own status and error rules.
HttpResponse postJsonRpc(const std::string& url, std::string_view method,
                         const common::Json& params, const HttpOptions& options = {},
                         std::uint64_t id = 1);

// A JSON-RPC answer that carried an `error` member, or an HTTP status outside
// 200-299. what() is the error's message (or the fallback text).
class JsonRpcError : public common::UserError {
 public:
  JsonRpcError(const std::string& message, std::optional<std::int64_t> code, common::Json data,
               long httpStatus)
      : common::UserError(message), code_(code), data_(std::move(data)), httpStatus_(httpStatus) {}
  std::optional<std::int64_t> code() const { return code_; }
  const common::Json& data() const { return data_; }
  long httpStatus() const { return httpStatus_; }

 private:
  std::optional<std::int64_t> code_;
  common::Json data_;
  long httpStatus_;
};

// One JSON-RPC call that returns `result` (null when absent). A status
// outside 200-299 fails with "{method} HTTP {status}"; an `error` member with
// its message, else "{method} failed"; an unparsable body with JsonBodyError.
common::Json jsonRpcCall(const std::string& url, std::string_view method,
                         const common::Json& params = common::Json::array(),
                         const HttpOptions& options = {}, std::uint64_t id = 1);

}  // namespace taloxen::chain
