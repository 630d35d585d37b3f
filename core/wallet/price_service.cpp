/*
 * Supplies the TLX price in US dollars, with its 24-hour change where known, from a process-wide
 * cache or, once that is too old, from the wallet service and then a fallback address. Both
 * sources are reduced to the same quote and rejected unless the price is finite and above zero. A
 * failed round leaves the earlier quote in place, so callers may receive an old one and can tell
 * its age from readAt. One mutex covers both the cache and the fetch.
 */
#include "core/wallet/price_service.h"

#include <cmath>
#include <mutex>

#include "core/chain/http_transport.h"
#include "core/chain/public_env.h"
#include "core/chain/rpc_client.h"

namespace taloxen::wallet {

namespace {

using common::Json;

// Held while a fetch runs, so a second caller waits for the first answer
// instead of asking again.
std::mutex& priceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to shared state, so callers must hold priceMutex for as long as they use it.
std::optional<PriceQuote>& cachedQuote() {
  static std::optional<PriceQuote> quote;
  return quote;
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A number, or number text as exchange endpoints write prices.
std::optional<double> numberOf(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 64) return std::nullopt;
    char* end = nullptr;
    // The whole text must be a number: "1.25" passes and "1.25 USD" does not. strtod also accepts
    // "inf" and "nan", which is why callers check the result with usablePrice or finite.
    double parsed = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return parsed;
  }
  return std::nullopt;
}

bool usablePrice(std::optional<double> price) {
  return price && std::isfinite(*price) && *price > 0;
}

// Used for the 24-hour change, which may rightly be zero or negative and so cannot go through
// usablePrice.
std::optional<double> finite(std::optional<double> value) {
  if (value && std::isfinite(*value)) return value;
  return std::nullopt;
}

std::optional<PriceQuote> fromWalletService(const std::optional<std::string>& base) {
  auto prices = chain::fetchWalletApiPrices(protocol::TALOXEN_MAINNET_CHAIN_ID, base);
  if (!prices || !prices->is_object() || !prices->contains("TLX")) return std::nullopt;
  const Json& tlx = (*prices)["TLX"];
  if (!tlx.is_object() || !tlx.contains("usd") || !tlx["usd"].is_number()) return std::nullopt;
  std::optional<double> usd = tlx["usd"].get<double>();
  if (!usablePrice(usd)) return std::nullopt;
  PriceQuote quote{*usd, std::nullopt, nowMillis()};
  // An unusable change is left unset and does not cost the quote its price.
  if (tlx.contains("change24hPct")) quote.change24h = finite(numberOf(tlx["change24hPct"]));
  return quote;
}

std::optional<PriceQuote> fromFallback(const std::string& url) {
  chain::HttpResponse response =
      chain::httpGetJson(url, chain::HttpOptions::withTimeout(std::chrono::seconds(10)));
  if (!response.ok()) return std::nullopt;
  Json body = chain::parseJsonBody(response);
  if (!body.is_object() || !body.contains("pairs") || !body["pairs"].is_array() ||
      body["pairs"].empty()) {
    return std::nullopt;
  }
  // Only the first pair is read; when its price is unusable, the later ones are not tried.
  const Json& pair = body["pairs"][0];
  if (!pair.is_object() || !pair.contains("priceUsd")) return std::nullopt;
  std::optional<double> usd = numberOf(pair["priceUsd"]);
  if (!usablePrice(usd)) return std::nullopt;
  PriceQuote quote{*usd, std::nullopt, nowMillis()};
  if (pair.contains("priceChange") && pair["priceChange"].is_object() &&
      pair["priceChange"].contains("h24")) {
    quote.change24h = finite(numberOf(pair["priceChange"]["h24"]));
  }
  return quote;
}

}  // namespace

common::OrderedJson toJson(const PriceQuote& quote) {
  common::OrderedJson json;
  json["usd"] = quote.usd;
  if (quote.change24h) json["change24h"] = *quote.change24h;
  json["readAt"] = quote.readAt;
  return json;
}

std::optional<PriceQuote> fetchTlxPrice(const std::optional<std::string>& walletApiBase,
                                        const std::optional<std::string>& fallbackUrl) {
  std::lock_guard lock(priceMutex());
  auto& cached = cachedQuote();
  if (cached && nowMillis() - cached->readAt < TLX_PRICE_MAX_AGE.count()) return cached;
  try {
    std::optional<PriceQuote> quote = fromWalletService(walletApiBase);
    if (!quote) {
      std::optional<std::string> url =
          fallbackUrl ? fallbackUrl : chain::readPublicEnv(TLX_PRICE_FALLBACK_URL_KEY);
      if (url && !url->empty()) quote = fromFallback(*url);
    }
    if (quote) cached = quote;
  } catch (const std::exception&) {
    // The last quote stays.
  }
  // Holds the new quote, the previous one after a failure, or nothing if no fetch has succeeded
  // since the start or the last clear.
  return cached;
}

std::optional<PriceQuote> tlxPriceForChain(protocol::ChainId chainId) {
  // Other chains get no price, and neither the cache nor the network is touched for them.
  if (chainId != protocol::TALOXEN_MAINNET_CHAIN_ID) return std::nullopt;
  return fetchTlxPrice();
}

void clearTlxPriceCache() {
  // Waits for a running fetch to finish, so a fetch begun before the clear cannot refill the cache
  // after it.
  std::lock_guard lock(priceMutex());
  cachedQuote().reset();
}

}  // namespace taloxen::wallet
