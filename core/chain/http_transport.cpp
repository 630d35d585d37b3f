/*
 * Runs HTTP requests through libcurl and turns their answers into JSON or JSON-RPC results.
 * httpRequest checks the URL and the cancellation flag, cuts the time-outs to the deadline, and
 * gives curl a Transfer that lives on its own stack. While curl_easy_perform runs, the callbacks
 * fill that Transfer or note in it why they stopped the request. After a failure
 * throwTransferError reads those notes before curl's own code, because curl reports such stops
 * only in general terms. The JSON helpers build a request and go through httpRequest, and
 * jsonRpcCall then judges status, error and result in that order.
 */
#include "core/chain/http_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace taloxen::chain {

namespace {

using Kind = HttpTransportError::Kind;

// Header bytes are bounded separately from the body; real answers stay far below.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// Requests may start on several threads, so the global set-up runs under call_once. If it throws,
// the flag stays unset and the next request tries again.
void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl could not be initialised");
    }
  });
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
  // above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Header lines reach onHeader with their CR LF still attached, so this strips line ends as well as
// blanks. Text made up only of such characters becomes empty.
std::string trimmed(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Refuses anything but an absolute http(s) URL before curl sees it.
void checkRequestUrl(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) throw std::bad_alloc();
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0);
  // The scheme is copied before curl_free releases it, and both curl objects are freed before the
  // throws below, so neither error path leaks. The pointer is still null when parsing failed.
  std::string schemeText = scheme ? lower(scheme) : std::string();
  curl_free(scheme);
  curl_url_cleanup(handle);
  if (rc != CURLUE_OK) throw HttpTransportError(Kind::InvalidUrl, "Invalid URL");
  if (schemeText != "http" && schemeText != "https") {
    throw HttpTransportError(Kind::InvalidUrl, "Only http and https URLs are allowed");
  }
}

// State of one request, shared by the curl callbacks through their user pointer. Its pointers
// refer to the options copy in httpRequest, so that copy must outlive the transfer.
struct Transfer {
  HttpResponse response;
  std::size_t maxBody = 0;
  std::size_t headerBytes = 0;
  bool tooLarge = false;
  const CancellationToken* cancellation = nullptr;
  // The address policy of publicAddressesOnly; set when a connection was refused.
  const HttpOptions* addressPolicy = nullptr;
  // Filled by openCheckedSocket and read only once the transfer has failed.
  std::string refusedAddress;
};

bool isNonPublicV4(const unsigned char* a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 ||                  // this net, private, loopback
         (a[0] == 100 && (a[1] & 0xc0) == 64) ||                    // shared (carrier NAT)
         (a[0] == 169 && a[1] == 254) ||                            // link-local
         (a[0] == 172 && (a[1] & 0xf0) == 16) ||                    // private
         (a[0] == 192 && a[1] == 168) ||                            // private
         (a[0] == 192 && a[1] == 0 && (a[2] == 0 || a[2] == 2)) ||  // reserved, documentation
         (a[0] == 198 && (a[1] & 0xfe) == 18) ||                    // benchmarking
         a[0] >= 224;  // multicast, reserved, broadcast
}

bool isNonPublicV6(const unsigned char* a) {
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(a, a + 12, mapped)) return isNonPublicV4(a + 12);
  bool zeroPrefix = std::all_of(a, a + 15, [](unsigned char b) { return b == 0; });
  if (zeroPrefix && (a[15] == 0 || a[15] == 1)) return true;  // unspecified, loopback
  if (a[0] == 0xff) return true;                              // multicast
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return true;     // link-local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return true;     // site-local
  // Masking the lowest bit covers fc00::/7, that is, first bytes 0xfc and 0xfd.
  if ((a[0] & 0xfe) == 0xfc) return true;                     // unique local
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) return true;  // documentation
  // The IPv4 address sits in the last four bytes, so 64:ff9b::a00:1 is judged as 10.0.0.1.
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b)
    return isNonPublicV4(a + 12);  // NAT64 of an IPv4 address
  return false;
}

// Opens each connection's socket after checking the address curl is about to
// connect to: the check sees the resolved address of every hop.
curl_socket_t openCheckedSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  const HttpOptions* policy = transfer->addressPolicy;
  if (policy && policy->publicAddressesOnly) {
    char text[INET6_ADDRSTRLEN] = {0};
    int port = 0;
    // Starts as true so that an address of another family, or one too short for its family, is
    // refused rather than let through.
    bool nonPublic = true;
    if (address->family == AF_INET &&
        address->addrlen >= static_cast<unsigned int>(sizeof(sockaddr_in))) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
      nonPublic = isNonPublicV4(reinterpret_cast<const unsigned char*>(&in->sin_addr));
    } else if (address->family == AF_INET6 &&
               address->addrlen >= static_cast<unsigned int>(sizeof(sockaddr_in6))) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      port = ntohs(in6->sin6_port);
      nonPublic = isNonPublicV6(reinterpret_cast<const unsigned char*>(&in6->sin6_addr));
    }
    // The comparison is on text, so an allowed endpoint matches only if it is written the way
    // inet_ntop prints it, for example "::1", and has the same port. An address that could not be
    // read leaves the text empty.
    bool allowed = std::any_of(
        policy->allowedEndpoints.begin(), policy->allowedEndpoints.end(),
        [&](const auto& endpoint) { return endpoint.first == text && endpoint.second == port; });
    if (nonPublic && !allowed) {
      // curl sees CURL_SOCKET_BAD only as a failed connection. The address is noted here so that
      // throwTransferError can name the real reason.
      transfer->refusedAddress = text[0] ? std::string(text) : std::string("an unknown address");
      return CURL_SOCKET_BAD;
    }
  }
  return socket(address->family, address->socktype, address->protocol);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // Tested before appending, so the buffer never grows past the cap. With a cap of 10 and 8 bytes
  // held, a chunk of 2 is kept and a chunk of 3 stops the transfer. This also catches bodies whose
  // length was not announced or that grow when decompressed.
  if (transfer->response.body.size() + bytes > transfer->maxBody) {
    transfer->tooLarge = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // The count is not reset at a new status line, so the limit covers the headers of a whole
  // redirect chain together.
  transfer->headerBytes += bytes;
  if (transfer->headerBytes > kMaxHeaderBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  std::string_view line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: headers of an earlier (redirect) response are dropped.
    transfer->response.headers.clear();
    return bytes;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->response.headers.emplace_back(lower(std::string(line.substr(0, colon))),
                                            trimmed(line.substr(colon + 1)));
  }
  return bytes;
}

// curl calls this regularly during a transfer, also while waiting for data. A non-zero result
// makes it stop with CURLE_ABORTED_BY_CALLBACK, which is how cancel() on another thread takes
// effect.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->cancellation && transfer->cancellation->cancelled() ? 1 : 0;
}

// Owns the curl handle and the header list, so both are released on every way out of httpRequest,
// including its throws. curl does not copy the list, which therefore has to live until the
// transfer is over.
struct EasyHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

long clampMs(std::chrono::milliseconds value) {
  // curl treats 0 as "no time-out"; every request must have one.
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, value.count()));
}

[[noreturn]] void throwTransferError(CURLcode code, const Transfer& transfer, CURL* curl,
                                     const HttpOptions& options, const char* errorBuffer) {
  // The callbacks' notes come first: a refused address would otherwise read as a plain connection
  // failure, and an oversized answer as a write error.
  if (!transfer.refusedAddress.empty()) {
    throw HttpTransportError(Kind::Network, "Refused to connect to " + transfer.refusedAddress +
                                                ": not a public address");
  }
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    throw HttpTransportError(
        Kind::TooLarge,
        "Response is larger than " + std::to_string(options.maxResponseBytes) + " bytes");
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
      // curl uses one code for both time-outs. A connect time of zero means no connection was
      // made, so the connect limit is reported, otherwise the total. The options passed in are
      // already cut to the deadline, so the message shows the limit that really applied.
      if (connected == 0) {
        throw HttpTransportError(
            Kind::Timeout,
            "Could not connect within " + std::to_string(clampMs(options.connectTimeout)) + " ms");
      }
      throw HttpTransportError(
          Kind::Timeout,
          "Request timed out after " + std::to_string(clampMs(options.totalTimeout)) + " ms");
    }
    case CURLE_ABORTED_BY_CALLBACK:
      throw HttpTransportError(Kind::Cancelled, "Request was cancelled");
    // The first URL has already passed checkRequestUrl, so this code is taken to come from a
    // redirect target.
    case CURLE_UNSUPPORTED_PROTOCOL:
      throw HttpTransportError(Kind::InvalidUrl,
                               "Refused a redirect to a URL that is not http or https");
    case CURLE_TOO_MANY_REDIRECTS:
      throw HttpTransportError(Kind::Network, "Too many redirects");
    default:
      break;
  }
  // The error buffer holds curl's specific text, but curl may leave it empty; the general text for
  // the code then stands in.
  std::string detail = errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(code);
  throw HttpTransportError(Kind::Network, trimmed(detail));
}

}  // namespace

// Nothing is resolved here: a host name parses as neither family and gives false. The copy
// supplies the terminating null that inet_pton needs.
bool isNonPublicAddress(std::string_view address) {
  std::string text(address);
  unsigned char bytes[16] = {0};
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return isNonPublicV4(bytes);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return isNonPublicV6(bytes);
  return false;
}

std::vector<std::pair<std::string, int>> endpointsOfUrls(const std::vector<std::string>& urls) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& url : urls) {
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) continue;
    std::string scheme = url.substr(0, schemeEnd);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string rest = url.substr(schemeEnd + 3);
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos) continue;
    std::string host = authority;
    // A scheme other than http or https has no default port. The 0 makes the range check below
    // drop the URL unless it names a port itself.
    int port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
    // IPv6 hosts are full of colons, so the brackets must be handled before the search for the
    // port's colon.
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string::npos) continue;
      host = authority.substr(1, close - 1);
      if (close + 1 < authority.size() && authority[close + 1] == ':')
        port = std::atoi(authority.c_str() + close + 2);
    } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
      host = authority.substr(0, colon);
      port = std::atoi(authority.c_str() + colon + 1);
    }
    // std::atoi gives 0 for a port that is empty or not a number, so such URLs are dropped here
    // too.
    if (port <= 0 || port > 65535 || host.empty()) continue;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Both loopback addresses are listed because the name may resolve to either one.
    if (host == "localhost") {
      out.emplace_back("127.0.0.1", port);
      out.emplace_back("::1", port);
    } else {
      out.emplace_back(host, port);
    }
  }
  return out;
}

HttpOptions HttpOptions::withTimeout(std::chrono::milliseconds total) {
  HttpOptions options;
  options.totalTimeout = total;
  // With the default connect limit of 5000 ms, a total of 2000 gives 2000 for both, while a total
  // of 30000 leaves the connect limit at 5000.
  options.connectTimeout = std::min(options.connectTimeout, total);
  return options;
}

// Gives the first match when a header was repeated. The comparison is exact and onHeader stores
// names in lower case, so a name with capitals finds nothing.
std::optional<std::string> HttpResponse::header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return value;
  }
  return std::nullopt;
}

namespace {

// The options with their time-outs cut to the time left before the calling
// thread's deadline, or (on a thread without one, such as a helper running
// one request of an operation) the deadline the options carry.
HttpOptions withinDeadline(const HttpOptions& requested) {
  std::optional<common::Clock::time_point> deadline = common::currentDeadline();
  if (!deadline) deadline = requested.deadline;
  if (!deadline) return requested;
  // The cast drops fractions, so less than one millisecond left counts as none and the request
  // fails before it connects.
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - common::Clock::now());
  if (left.count() <= 0) {
    throw HttpTransportError(Kind::Timeout,
                             "Request timed out: the operation ran out of time before it");
  }
  HttpOptions options = requested;
  // Limits are only ever shortened. With the defaults of 15000 and 5000 ms, 8000 ms left gives
  // 8000 and 5000, and 3000 ms left gives 3000 for both.
  options.totalTimeout = std::min(options.totalTimeout, left);
  options.connectTimeout = std::min(options.connectTimeout, left);
  return options;
}

}  // namespace

HttpResponse httpRequest(const HttpRequest& request, const HttpOptions& requested) {
  ensureCurlInitialised();
  checkRequestUrl(request.url);
  // A token cancelled beforehand ends the request here, without opening a connection.
  if (requested.cancellation && requested.cancellation->cancelled()) {
    throw HttpTransportError(Kind::Cancelled, "Request was cancelled");
  }
  // Kept as a local for the whole call, because the Transfer holds pointers to this copy and to
  // the token inside it.
  const HttpOptions options = withinDeadline(requested);

  EasyHandle easy;
  if (easy.curl == nullptr) throw HttpTransportError(Kind::Network, "Could not start a request");
  CURL* curl = easy.curl;
  Transfer transfer;
  transfer.maxBody = options.maxResponseBytes;
  transfer.cancellation = options.cancellation ? &*options.cancellation : nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
  // Signals cannot be used for time-outs in a threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, clampMs(options.connectTimeout));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, clampMs(options.totalTimeout));
  // Stops early when the server announces a length over the cap. onBody enforces the same cap on
  // what actually arrives.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(options.maxResponseBytes));
  // Compressed answers are accepted; the cap applies to the decoded bytes.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // curl leaves the progress callback out by default; without this line onProgress would not run
  // and cancelling would have no effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  if (options.publicAddressesOnly) {
    transfer.addressPolicy = &options;
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    // The empty string also overrides proxy settings from the environment. Through a proxy,
    // openCheckedSocket would see the proxy's address instead of the target's.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }

  std::string method = request.method;
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (request.body) {
    // The size is set explicitly so that the body may contain null bytes. CURLOPT_POSTFIELDS does
    // not copy the data, so the request's body must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    // Setting post fields already makes the request a POST; for another method only the verb is
    // replaced and the body is still sent.
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    // A plain custom verb would leave curl waiting for a body that a HEAD answer does not have.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // A line break inside a name or value would end this header and begin another, so the whole
    // request is refused before anything is sent.
    if (line.find_first_of("\r\n") != std::string::npos) {
      throw HttpTransportError(Kind::InvalidUrl, "Invalid request header");
    }
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) throwTransferError(code, transfer, curl, options, errorBuffer);

  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    // The string belongs to the curl handle, so it is copied before the handle is cleaned up on
    // return.
    transfer.response.effectiveUrl = effective;
  }
  // The response is a member, not a local variable, so without std::move the body would be copied.
  return std::move(transfer.response);
}

HttpResponse httpGetJson(const std::string& url, const HttpOptions& options) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"accept", "application/json"}};
  return httpRequest(request, options);
}

HttpResponse httpPostJson(const std::string& url, const common::Json& body,
                          const HttpOptions& options) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"content-type", "application/json"}};
  request.body = common::jsonStringify(body);
  return httpRequest(request, options);
}

common::Json parseJsonBody(const HttpResponse& response) {
  try {
    return common::parseOutsideJson(response.body);
  } catch (const common::JsonTooDeepError& error) {
    throw JsonBodyError(std::string("Invalid JSON in response: ") + error.what());
  } catch (const common::Json::parse_error& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string message = error.what();
    // The search stops at the first "] ", so brackets later in the message survive. A message
    // without the tag is kept as it is.
    if (auto tag = message.find("] ");
        message.rfind("[json.exception", 0) == 0 && tag != std::string::npos) {
      message = message.substr(tag + 2);
    }
    throw JsonBodyError("Invalid JSON in response: " + message);
  }
}

common::OrderedJson jsonRpcEnvelope(std::string_view method, const common::Json& params,
                                    std::uint64_t id) {
  common::OrderedJson envelope;
  envelope["jsonrpc"] = "2.0";
  envelope["id"] = id;
  envelope["method"] = std::string(method);
  // Null params become an empty array. Other params are converted to the ordered type by writing
  // them out and parsing them again.
  envelope["params"] =
      params.is_null() ? common::OrderedJson::array() : common::OrderedJson::parse(params.dump());
  return envelope;
}

HttpResponse postJsonRpc(const std::string& url, std::string_view method,
                         const common::Json& params, const HttpOptions& options, std::uint64_t id) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"content-type", "application/json"}};
  request.body = common::jsonStringify(jsonRpcEnvelope(method, params, id));
  return httpRequest(request, options);
}

common::Json jsonRpcCall(const std::string& url, std::string_view method,
                         const common::Json& params, const HttpOptions& options, std::uint64_t id) {
  HttpResponse response = postJsonRpc(url, method, params, options, id);
  // The status is judged before the body, so a node that answers 500 with a JSON error object
  // yields "{method} HTTP 500", without the object's message or code.
  if (!response.ok()) {
    throw JsonRpcError(std::string(method) + " HTTP " + std::to_string(response.status),
                       std::nullopt, nullptr, response.status);
  }
  common::Json body = parseJsonBody(response);
  if (body.is_object()) {
    auto error = body.find("error");
    // Some nodes send "error": null beside a result, and that counts as success. An error that is
    // not an object, such as a bare string, still fails, but with the fallback message and no code
    // or data.
    if (error != body.end() && !error->is_null()) {
      std::string message = std::string(method) + " failed";
      std::optional<std::int64_t> code;
      common::Json data;
      if (error->is_object()) {
        auto text = error->find("message");
        if (text != error->end() && text->is_string() && !text->get<std::string>().empty()) {
          message = text->get<std::string>();
        }
        auto number = error->find("code");
        if (number != error->end() && number->is_number_integer())
          code = number->get<std::int64_t>();
        if (auto extra = error->find("data"); extra != error->end()) data = *extra;
      }
      throw JsonRpcError(message, code, std::move(data), response.status);
    }
    if (auto result = body.find("result"); result != body.end()) return *result;
  }
  // Reached when the body has no result or is not an object. Callers cannot tell this null from a
  // result that was null itself.
  return nullptr;
}

}  // namespace taloxen::chain
