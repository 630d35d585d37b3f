#pragma once
// The security centre's numbers and exports: the readiness score of an
// account's security record, the readiness report and the debug bundle (both
// JSON, two-space indented), and saving either through the host's save
// dialog. Neither export ever reads a passcode, a private key, a recovery
// kit or vault data; the debug bundle also reduces every URL it carries to
// what identifies the service without its credentials (an RPC URL may carry
// an API key in its user part, path or query).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/command_registry.h"
#include "core/common/json.h"

namespace taloxen::wallet {

using common::Json;
using common::OrderedJson;

inline constexpr const char* READINESS_REPORT_TITLE = "Taloxen readiness report";
inline constexpr const char* DEBUG_BUNDLE_TITLE = "Taloxen debug bundle";
// Activity items a debug bundle carries at most.
inline constexpr std::size_t DEBUG_BUNDLE_ACTIVITY_LIMIT = 20;

// 0..100 from {mode, recovery, pqLayerEnabled, rotationRecommended}; fields
// of the wrong type count as absent.
int readinessScore(const Json& security);

// {generatedAt, account {label, address, chainId, deployed}, security,
// readinessScore, notes} for the snapshot's account record.
OrderedJson buildReadinessReport(const Json& account, std::string_view generatedAt);

struct DebugBundleInput {
  Json account = Json::object();  // the snapshot's account record
  std::optional<Json> chainConfig;
  std::optional<Json> diagnostics;
  std::vector<Json> activity;
  std::optional<Json> latestUserOperation;  // {transactionHash, status}
  std::vector<std::string> logs;
};
OrderedJson buildDebugBundle(const DebugBundleInput& input, std::string_view generatedAt);

// "scheme://host[:port]" of an absolute URL (user part, path, query and
// fragment dropped); "default" and other text that is not such a URL come
// back unchanged.
std::string urlOrigin(std::string_view url);
// The text with every absolute URL in it reduced to its origin.
std::string redactUrlsInText(std::string_view text);

// "taloxen-readiness-report-YYYY-MM-DD.json", "taloxen-debug-bundle-YYYY-MM-DD.json".
std::string readinessReportFileName(std::chrono::system_clock::time_point time);
std::string debugBundleFileName(std::chrono::system_clock::time_point time);

// The bridge commands: readiness_score, build_readiness_report,
// export_readiness_report, build_debug_bundle, export_debug_bundle.
void registerSecurityCentreCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::wallet
