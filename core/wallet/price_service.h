#pragma once
// The price of one TLX in US dollars, for the home and send screens. Only the
// main network has a price. One quote is cached for the whole process.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/common/json.h"
#include "core/protocol/network_profiles.h"

namespace taloxen::wallet {

// A quote younger than this is answered without asking again.
inline constexpr std::chrono::milliseconds TLX_PRICE_MAX_AGE{60000};
// Build-time setting naming the fallback price source: a decentralised-exchange
// pair endpoint answering {pairs: [{priceUsd, priceChange: {h24}}]}.
inline constexpr const char* TLX_PRICE_FALLBACK_URL_KEY = "EXPO_PUBLIC_TALOXEN_PRICE_FALLBACK_URL";

struct PriceQuote {
  double usd = 0;
  std::optional<double> change24h;  // percent over 24 hours
  std::int64_t readAt = 0;          // milliseconds since the epoch
};

common::OrderedJson toJson(const PriceQuote& quote);

// The wallet service's TLX entry first, then the fallback source; a price
// that is not a finite number above zero, or any failure, keeps the last
// quote (possibly none). Concurrent callers share one request.
// walletApiBase and fallbackUrl replace the configured ones (tests).
std::optional<PriceQuote> fetchTlxPrice(
    const std::optional<std::string>& walletApiBase = std::nullopt,
    const std::optional<std::string>& fallbackUrl = std::nullopt);
// nothing for any chain but the main network.
std::optional<PriceQuote> tlxPriceForChain(protocol::ChainId chainId);
// Forgets the cached quote (tests).
void clearTlxPriceCache();

}  // namespace taloxen::wallet
