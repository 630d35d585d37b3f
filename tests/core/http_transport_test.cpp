// The HTTP transport against a real server on 127.0.0.1.
#include "core/chain/http_transport.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/local_http_server.h"

using namespace taloxen;
using chain::HttpTransportError;
using Kind = chain::HttpTransportError::Kind;
using test_support::LocalHttpServer;

namespace {

// Runs fn and returns the transport error it throws.
template <typename Fn>
HttpTransportError transportError(Fn&& fn) {
  // Other exception types are not caught here; they leave the helper and GoogleTest reports them
  // as a failure of the calling test.
  try {
    fn();
  } catch (const HttpTransportError& error) {
    // Returned by value, because the caught object ends with the handler while callers still read
    // kind() and what().
    return error;
  }
  // A fatal assertion returns void and would not compile in a function with a result, so the
  // failure is recorded and a placeholder goes back. The test is already marked failed, even where
  // the caller expects Kind::Network.
  ADD_FAILURE() << "expected an HttpTransportError";
  return HttpTransportError(Kind::Network, "none");
}

// Short enough to keep tests on silent servers quick. The 300 also appears in the message the
// stall test expects, so change the two together.
chain::HttpOptions shortTimeout() {
  return chain::HttpOptions::withTimeout(std::chrono::milliseconds(300));
}

// GoogleTest builds a new fixture for each test, so routes and the port are not shared between
// tests.
class HttpTransport : public ::testing::Test {
 protected:
  // Lives longer than the locals of a test body. Handlers that capture such locals by reference
  // must therefore not be reached once the body has returned.
  LocalHttpServer server;
};

}  // namespace

TEST_F(HttpTransport, JsonRpcCallSendsTheEnvelopeAndReturnsTheResult) {
  std::string seenBody, seenType;
  // Runs on a server thread, but fills both strings before the answer goes out, so the test can
  // read them once the call has returned.
  server.server().Post("/rpc", [&](const httplib::Request& req, httplib::Response& res) {
    seenBody = req.body;
    seenType = req.get_header_value("content-type");
    res.set_content(LocalHttpServer::result("0x1483a"), "application/json");
  });
  EXPECT_EQ(chain::jsonRpcCall(server.url("/rpc"), "eth_chainId"), "0x1483a");
  // Compared as text, which also pins the field order and shows that a call without params sends
  // an empty array, not null.
  EXPECT_EQ(seenBody, R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})");
  EXPECT_EQ(seenType, "application/json");

  // The id and params are the caller's.
  chain::jsonRpcCall(server.url("/rpc"), "eth_getBalance", common::Json::array({"0xabc", "latest"}),
                     {}, 7);
  // The handler still answers with id 1 while this request carries id 7, so the call must accept a
  // reply whose id differs from its own.
  EXPECT_EQ(seenBody,
            R"({"jsonrpc":"2.0","id":7,"method":"eth_getBalance","params":["0xabc","latest"]})");
}

TEST_F(HttpTransport, JsonRpcErrorsAndHttpStatusesSurfaceWithTheirText) {
  // One route serves several kinds of failure, with the method name choosing the answer.
  server.serveRpc("/rpc", [](const std::string& method, const nlohmann::json&) {
    if (method == "with_message") {
      return std::pair{
          200,
          std::string(
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"nonce too low","data":"0x01"}})")};
    }
    if (method == "without_message") {
      return std::pair{200, std::string(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601}})")};
    }
    // Status 200 with a body that does not parse: this must surface as JsonBodyError, not as
    // JsonRpcError.
    if (method == "not_json") return std::pair{200, std::string("<html>gateway</html>")};
    // Reached by "unavailable". The body is valid JSON without an error object, so the message has
    // to be built from the method and the status.
    return std::pair{503, std::string("{}")};
  });
  struct Case {
    const char* method;
    std::string message;
    long status;
  };
  // The node's own message wins. Without one the text is the method plus "failed" at status 200,
  // or the method plus the HTTP status at 503.
  for (const Case& c : {Case{"with_message", "nonce too low", 200},
                        Case{"without_message", "without_message failed", 200},
                        Case{"unavailable", "unavailable HTTP 503", 503}}) {
    SCOPED_TRACE(c.method);
    try {
      chain::jsonRpcCall(server.url("/rpc"), c.method);
      // Without this line a call that returns normally would pass unnoticed.
      ADD_FAILURE() << "expected a JsonRpcError";
    } catch (const chain::JsonRpcError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.httpStatus(), c.status);
    }
  }
  // The loop has already shown that this method throws, so this block looks at the two fields the
  // table leaves out.
  try {
    chain::jsonRpcCall(server.url("/rpc"), "with_message");
  } catch (const chain::JsonRpcError& error) {
    EXPECT_EQ(error.code(), -32000);
    EXPECT_EQ(error.data(), "0x01");
  }
  EXPECT_THROW(chain::jsonRpcCall(server.url("/rpc"), "not_json"), chain::JsonBodyError);

  // The raw request reports any status as an answer.
  chain::HttpResponse raw = chain::postJsonRpc(server.url("/rpc"), "unavailable", nullptr);
  EXPECT_EQ(raw.status, 503);
  EXPECT_FALSE(raw.ok());
  EXPECT_EQ(raw.body, "{}");
  EXPECT_EQ(raw.header("content-type"), "application/json");
}

TEST_F(HttpTransport, StalledServerHitsTheTotalTimeout) {
  // The handler holds the request for up to 10 seconds, far beyond the 300 ms limit, so the client
  // has to be the one that gives up.
  server.server().Post("/stall", server.stallHandler());
  auto started = std::chrono::steady_clock::now();
  auto error = transportError([&] {
    chain::jsonRpcCall(server.url("/stall"), "eth_blockNumber", nullptr, shortTimeout());
  });
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(error.kind(), Kind::Timeout);
  EXPECT_STREQ(error.what(), "Request timed out after 300 ms");
  EXPECT_LT(elapsed, std::chrono::seconds(5));  // bounded, not the server's 10 s
}

TEST_F(HttpTransport, CancellationAbortsARequestInFlight) {
  server.server().Get("/stall", server.stallHandler());
  chain::HttpOptions options;
  options.cancellation = chain::CancellationToken();
  // The thread gets its own copy of the token. Cancelling that copy must reach the request that
  // uses the one in options, so copies have to share their state.
  std::thread canceller([token = *options.cancellation] {
    // Gives the request time to reach the stalled handler, so that the cancel hits a transfer
    // already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.cancel();
  });
  auto error = transportError([&] { chain::httpGetJson(server.url("/stall"), options); });
  // Joined before the thread object goes out of scope; destroying a joinable std::thread ends the
  // process.
  canceller.join();
  EXPECT_EQ(error.kind(), Kind::Cancelled);
  // An already cancelled token sends nothing.
  EXPECT_EQ(transportError([&] { chain::httpGetJson(server.url("/stall"), options); }).kind(),
            Kind::Cancelled);
}

TEST_F(HttpTransport, BodiesOverTheCapFailWithOrWithoutContentLength) {
  const std::string big(4096, 'x');
  server.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "text/plain");
  });
  server.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      // Eight pieces of 512 bytes make the same 4096 as big, but with no length announced. The cap
      // has to be enforced while data arrives: the third piece brings the total to 1536, past
      // 1024.
      for (int i = 0; i < 8; ++i) sink.write(big.data(), 512);
      sink.done();
      return true;
    });
  });
  chain::HttpOptions capped;
  capped.maxResponseBytes = 1024;
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    auto error = transportError([&] { chain::httpGetJson(server.url(path), capped); });
    EXPECT_EQ(error.kind(), Kind::TooLarge);
    EXPECT_STREQ(error.what(), "Response is larger than 1024 bytes");
  }
  // At the default cap the same bodies arrive whole.
  EXPECT_EQ(chain::httpGetJson(server.url("/sized")).body, big);
  EXPECT_EQ(chain::httpGetJson(server.url("/chunked")).body.size(), 4096u);
}

TEST_F(HttpTransport, OnlyHttpAndHttpsAreSpokenAlsoAcrossRedirects) {
  server.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  // Captures the fixture because the target URL contains the port, which is known only at run
  // time.
  server.server().Get("/to-ok", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/ok"));
  });
  server.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });

  // The first URL is a valid http one, so the refusal has to come from checking the redirect
  // target as well.
  auto refused = transportError([&] { chain::httpGetJson(server.url("/to-file")); });
  EXPECT_EQ(refused.kind(), Kind::InvalidUrl);
  EXPECT_STREQ(refused.what(), "Refused a redirect to a URL that is not http or https");

  chain::HttpResponse followed = chain::httpGetJson(server.url("/to-ok"));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(chain::parseJsonBody(followed), common::Json({{"ok", true}}));
  // Reports where the answer came from after the redirect, not the URL that was asked for.
  EXPECT_EQ(followed.effectiveUrl, server.url("/ok"));

  struct Case {
    const char* url;
    const char* message;
  };
  // The first two parse as URLs and fail on their scheme; the last does not parse and gets a
  // different message.
  for (const Case& c : {Case{"file:///etc/passwd", "Only http and https URLs are allowed"},
                        Case{"ftp://127.0.0.1/x", "Only http and https URLs are allowed"},
                        Case{"not a url", "Invalid URL"}}) {
    SCOPED_TRACE(c.url);
    auto error = transportError([&] { chain::httpGetJson(c.url); });
    EXPECT_EQ(error.kind(), Kind::InvalidUrl);
    EXPECT_STREQ(error.what(), c.message);
  }
}

TEST_F(HttpTransport, UnreachableHostIsANetworkError) {
  // A port that was free a moment ago: nothing listens there.
  int closedPort;
  {
    // Binds a free port and gives it up at the end of the block, while the fixture's own server
    // keeps running on another.
    LocalHttpServer gone;
    closedPort = gone.port();
  }
  auto error = transportError([&] {
    chain::httpGetJson("http://127.0.0.1:" + std::to_string(closedPort) + "/", shortTimeout());
  });
  EXPECT_EQ(error.kind(), Kind::Network);
  // The wording is left open; it just has to say something.
  EXPECT_STRNE(error.what(), "");
}

TEST_F(HttpTransport, ParallelRequestsFromManyThreads) {
  server.serveRpc("/rpc", [](const std::string&, const nlohmann::json& params) {
    return std::pair{200, LocalHttpServer::result(params.at(0))};
  });
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Takes t by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Unique per request, for example "3.7" for thread 3 and round 7, so an answer delivered
        // to the wrong caller does not match.
        std::string tag = std::to_string(t) + "." + std::to_string(i);
        if (chain::jsonRpcCall(server.url("/rpc"), "echo", common::Json::array({tag})) == tag) {
          ++matched;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads with 10 requests each. A mixed-up answer lowers the count.
  EXPECT_EQ(matched.load(), 80);
}

TEST(HttpTransportOptions, EveryRequestCarriesBoundedTimeouts) {
  chain::HttpOptions defaults;
  EXPECT_EQ(defaults.connectTimeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(defaults.totalTimeout, std::chrono::milliseconds(15000));
  EXPECT_EQ(defaults.maxResponseBytes, 8u * 1024u * 1024u);
  // A short total time-out also shortens the connect time-out.
  auto quick = chain::HttpOptions::withTimeout(std::chrono::milliseconds(300));
  // The connect limit is the smaller of 5000 ms and the total: 300 gives 300, while 8000 below
  // stays at 5000.
  EXPECT_EQ(quick.connectTimeout, std::chrono::milliseconds(300));
  EXPECT_EQ(chain::HttpOptions::withTimeout(std::chrono::milliseconds(8000)).connectTimeout,
            std::chrono::milliseconds(5000));
}
