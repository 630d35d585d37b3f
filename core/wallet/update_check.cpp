/*
 * Fetches the release manifest over HTTP, compares its version with the installed one and exposes
 * the outcome as bridge commands. checkForUpdate leads the path: fetchLatestRelease throws on a
 * bad status or shape, and compareVersions then ranks the two version texts. The check_for_update
 * command turns those exceptions into an ordinary error result, so a failed check still yields an
 * answer to show. Nothing is kept between calls here, so every check makes a new request.
 */
#include "core/wallet/update_check.h"

#include <cctype>
#include <vector>

#include "core/chain/http_transport.h"
#include "core/chain/public_env.h"
#include "core/common/app_paths.h"
#include "core/common/deployment_settings.h"
#include "core/common/errors.h"
#include "core/common/iso_time.h"

namespace taloxen::wallet {

namespace {

constexpr const char* RELEASES_URL_SETTING = "EXPO_PUBLIC_TALOXEN_RELEASES_URL";

// The parts are views into the caller's text, so that text must outlive them. Empty parts are
// kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
std::vector<std::string_view> versionParts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The index runs one step past the last character so that the final part, which has no separator
  // after it, is pushed too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The leading digits as a number; leading zeros dropped so that digit
// strings of any length compare by value without overflowing.
std::string leadingNumber(std::string_view part) {
  std::size_t end = 0;
  while (end < part.size() && std::isdigit(static_cast<unsigned char>(part[end]))) ++end;
  // One digit is always left standing, so "000" becomes "0" and equals the "0" used for a missing
  // part. A part such as "beta" has no leading digits and also becomes "0".
  std::string_view digits = part.substr(0, end);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits.empty() ? std::string("0") : std::string(digits);
}

// Works only on digit strings without leading zeros: then a longer text is the larger number, and
// texts of equal length sort as their values do. "10" beats "9" by length, though plain text order
// would put it first.
int compareNumberTexts(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

std::string installedWalletVersion() {
  std::string version = common::APP_VERSION;
  return version.empty() ? "0.0.0" : version;
}

std::string releasesIndexUrl() {
  if (auto configured = chain::readPublicEnv(RELEASES_URL_SETTING)) {
    std::string url = *configured;
    // The slash is needed because latestReleaseUrl appends the file name directly.
    if (url.empty() || url.back() != '/') url += '/';
    return url;
  }
  return common::deploymentOrigin(common::DeploymentNetwork::Testnet) + "/downloads/";
}

std::string latestReleaseUrl() {
  return releasesIndexUrl() + "latest.json";
}

int compareVersions(std::string_view a, std::string_view b) {
  auto left = versionParts(a);
  auto right = versionParts(b);
  std::size_t count = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::string x = i < left.size() ? leadingNumber(left[i]) : "0";
    std::string y = i < right.size() ? leadingNumber(right[i]) : "0";
    // The first differing part decides, so 1.10.0 against 1.9.0 returns 1 at the second part
    // without reading the third.
    if (int c = compareNumberTexts(x, y)) return c;
  }
  return 0;
}

common::Json fetchLatestRelease(const std::string& url, std::chrono::milliseconds timeout) {
  chain::HttpRequest request;
  request.url = url;
  request.headers = {{"accept", "application/json"},
                     {"cache-control", "no-cache, no-store"},
                     {"pragma", "no-cache"}};
  chain::HttpOptions options = chain::HttpOptions::withTimeout(timeout);
  options.maxResponseBytes = RELEASE_MANIFEST_MAX_BYTES;
  chain::HttpResponse response = chain::httpRequest(request, options);
  // Tested before the body is parsed, so an HTML error page is reported by its status and not as a
  // malformed manifest.
  if (!response.ok()) {
    throw common::UserError("release manifest: HTTP " + std::to_string(response.status));
  }
  common::Json manifest = common::parseOutsideJsonOrDiscarded(response.body);
  // The object test comes first because the member lookups rely on it. Passing these checks lets
  // checkForUpdate read the version as a string without a type error; the entries inside files are
  // not examined.
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string() ||
      !manifest.contains("baseUrl") || !manifest["baseUrl"].is_string() ||
      !manifest.contains("files") || !manifest["files"].is_array()) {
    throw common::UserError("release manifest: unexpected shape");
  }
  return manifest;
}

common::Json checkForUpdate(const std::string& installedVersion, const std::string& url) {
  common::Json manifest = fetchLatestRelease(url);
  std::string latest = manifest["version"].get<std::string>();
  // Only a strictly newer manifest version counts: latest 1.3.0 with 1.4.0 installed gives false.
  return {{"current", installedVersion},
          {"latest", latest},
          {"updateAvailable", compareVersions(latest, installedVersion) > 0},
          {"manifest", manifest}};
}

void registerUpdateCheckCommands(bridge::CommandRegistry& registry) {
  registry.add("app_version",
               [](const bridge::Json&) { return bridge::Json(installedWalletVersion()); });
  registry.add("releases_index_url",
               [](const bridge::Json&) { return bridge::Json(releasesIndexUrl()); });
  registry.add("compare_versions", [](const bridge::Json& args) {
    return bridge::Json(compareVersions(bridge::requireString(args, "compare_versions", "a"),
                                        bridge::requireString(args, "compare_versions", "b")));
  });
  registry.add("check_for_update", [](const bridge::Json&) {
    try {
      // The default arguments are evaluated here, inside the try, so a failure while working out
      // the URL is also reported as an error state.
      common::Json result = checkForUpdate();
      return bridge::Json{
          {"state", "ok"}, {"result", result}, {"checkedAt", common::isoTimestampNow()}};
    } catch (const std::exception& e) {
      std::string message = e.what();
      return bridge::Json{{"state", "error"},
                          {"message", message.empty() ? "check failed" : message},
                          {"checkedAt", common::isoTimestampNow()}};
    }
  });
}

}  // namespace taloxen::wallet
