// The TLX price: the wallet service first, the exchange-pair fallback second,
// one cached quote, and a failure that keeps the last quote.
#include "core/wallet/price_service.h"

#include <gtest/gtest.h>

#include "tests/core/local_http_server.h"

namespace taloxen::wallet {
namespace {

using test_support::LocalHttpServer;

// Checks price lookup against local HTTP servers that play both the wallet service and the pair
// endpoint. fetchTlxPrice keeps its quote in a cache shared by the whole process, so the fixture
// clears it before and after each test; otherwise a quote from one test would answer the next. The
// first test sets up its own server for each row, and the second uses the fixture's server through
// serve.
class PriceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { clearTlxPriceCache(); }
  void TearDown() override { clearTlxPriceCache(); }

  // A wallet service answering `prices` and a pair endpoint answering `pairs`.
  void serve(const std::string& prices, const std::string& pairs) {
    // The answer is captured by value because the handler runs later, after serve has returned.
    server.server().Get("/v1/prices", [prices](const httplib::Request&, httplib::Response& res) {
      res.set_content(prices, "application/json");
    });
    server.server().Get("/pairs", [pairs](const httplib::Request&, httplib::Response& res) {
      res.set_content(pairs, "application/json");
    });
  }

  LocalHttpServer server;
};

TEST_F(PriceServiceTest, WalletServiceThenFallbackThenTheLastQuote) {
  struct Case {
    const char* name;
    std::string prices;
    std::string pairs;
    // Empty means that no quote at all is expected.
    std::optional<double> usd;
    std::optional<double> change;
  };
  const std::vector<Case> cases{
      {"wallet service", R"({"prices":{"TLX":{"usd":1.25,"change24hPct":-2.5}}})", "{}", 1.25,
       -2.5},
      {"fallback when the service has no TLX", R"({"prices":{}})",
       R"({"pairs":[{"priceUsd":"0.004","priceChange":{"h24":3}}]})", 0.004, 3},
      {"fallback when the service price is zero", R"({"prices":{"TLX":{"usd":0}}})",
       R"({"pairs":[{"priceUsd":"2"}]})", 2, std::nullopt},
      {"no usable price anywhere", R"({"prices":{"TLX":{"usd":-1}}})",
       R"({"pairs":[{"priceUsd":"NaN"}]})", std::nullopt, std::nullopt},
      {"unreadable answers", "not json", "[]", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    LocalHttpServer local;
    local.server().Get("/v1/prices", [&c](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.prices, "application/json");
    });
    local.server().Get("/pairs", [&c](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.pairs, "application/json");
    });
    // Without this, the quote from an earlier row would still be fresh and answer for this one.
    clearTlxPriceCache();
    auto quote = fetchTlxPrice(local.url(""), local.url("/pairs"));
    ASSERT_EQ(quote.has_value(), c.usd.has_value()) << c.name;
    // Rows without a price end here, since reading an empty optional is undefined.
    if (!quote) continue;
    EXPECT_DOUBLE_EQ(quote->usd, *c.usd) << c.name;
    // Compares optionals, so a missing 24-hour change must stay empty and not become 0.
    EXPECT_EQ(quote->change24h, c.change) << c.name;
    EXPECT_GT(quote->readAt, 0) << c.name;
  }
}

TEST_F(PriceServiceTest, AFreshQuoteIsKeptAndOnlyTheMainNetworkHasAPrice) {
  serve(R"({"prices":{"TLX":{"usd":1.5}}})", "{}");
  // No pair address is given, so the price can come only from the wallet service.
  auto first = fetchTlxPrice(server.url(""), std::nullopt);
  ASSERT_TRUE(first);
  // Within a minute the cached quote answers, even when the services fail.
  auto again = fetchTlxPrice("http://127.0.0.1:1", "http://127.0.0.1:1/pairs");
  ASSERT_TRUE(again);
  // An equal read time shows that this is the stored quote, not a new read.
  EXPECT_EQ(again->readAt, first->readAt);
  // A fresh quote is in the cache at this point, so the empty results come from the chain ids, not
  // from a missing price.
  EXPECT_FALSE(tlxPriceForChain(84137));
  EXPECT_FALSE(tlxPriceForChain(84138));
}

}  // namespace
}  // namespace taloxen::wallet
