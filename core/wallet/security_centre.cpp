/*
 * Scores how ready an account is, and builds the readiness report and the debug bundle, which can
 * be returned to the caller or saved as JSON. The commands check their arguments, then hand them
 * to the builders, which copy named members into ordered objects and put null where one is absent.
 * Text values in the debug bundle that come from the input also go through URL reduction, which
 * cuts a URL down to its scheme and host. The export commands reuse the same builders and pass the
 * text to the host's save_text_file command. No state is kept here between calls.
 */
#include "core/wallet/security_centre.h"
#include "core/wallet/update_check.h"

#include <algorithm>
#include <cctype>

#include "core/common/errors.h"
#include "core/common/iso_time.h"

namespace taloxen::wallet {

namespace {

// Only a JSON true counts. A missing member, the number 1 or the text "true" all read as false.
bool boolMember(const Json& object, const char* name) {
  if (!object.is_object()) return false;
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A missing member and one of another type both give empty text, which equals none of the modes or
// states compared below.
std::string textMember(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The member as it is, or null when absent.
OrderedJson memberOrNull(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end()) return nullptr;
  // Json and OrderedJson are separate types, so the value crosses over as text: written out and
  // parsed again.
  return OrderedJson::parse(it->dump());
}

OrderedJson ordered(const Json& value) {
  return OrderedJson::parse(value.dump());
}

// The cast matters: std::isalnum is undefined for a negative char, which bytes of non-ASCII text
// can be.
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where an absolute URL that starts at `begin` ends in free text.
std::size_t urlEnd(std::string_view text, std::size_t begin) {
  // Runs to the first space, quote, angle bracket or backtick, then steps back over closing
  // punctuation. For a link in brackets at the end of a sentence, the final ")." is left to the
  // text.
  std::size_t end = begin;
  while (end < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[end]);
    if (std::isspace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`') break;
    ++end;
  }
  // Punctuation that ends a sentence or closes a bracket stays with the text.
  while (end > begin &&
         std::string_view(".,;:!?)]}").find(text[end - 1]) != std::string_view::npos) {
    --end;
  }
  return end;
}

// The start of the scheme of "scheme://" whose "://" is at `colon`, or npos.
std::size_t schemeStart(std::string_view text, std::size_t colon) {
  // Walks back over scheme characters, then forward to the first letter. With "(--ws" before the
  // colon, the walk back stops after the bracket and the walk forward skips both dashes, leaving
  // "ws".
  std::size_t start = colon;
  while (start > 0 && isSchemeChar(text[start - 1])) --start;
  // A scheme begins with a letter.
  while (start < colon && !std::isalpha(static_cast<unsigned char>(text[start]))) ++start;
  return start < colon ? start : std::string_view::npos;
}

// Reduces a stored value: strings have their URLs reduced to the origin,
// arrays and objects are walked.
OrderedJson redactValue(const OrderedJson& value) {
  // The recursion reaches strings at any depth. Object keys, numbers, booleans and null are passed
  // on unchanged.
  if (value.is_string()) return redactUrlsInText(value.get<std::string>());
  if (value.is_array()) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : value) out.push_back(redactValue(item));
    return out;
  }
  if (value.is_object()) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, item] : value.items()) out[key] = redactValue(item);
    return out;
  }
  return value;
}

// Big integers are written as decimal text.
OrderedJson numbersAsText(const OrderedJson& value) {
  // Size plays no part: 7 becomes "7" just as a long integer does. Arrays are converted item by
  // item; floats, objects and other values come back as they are.
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_array()) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : value) out.push_back(numbersAsText(item));
    return out;
  }
  return value;
}

// An allow-list: a member not named here never reaches the bundle. Absent fields are left out
// instead of set to null, and an item that is not an object gives {}.
OrderedJson reducedActivityItem(const Json& item) {
  static const char* const FIELDS[] = {"id",          "type",   "title",      "detail",
                                       "status",      "source", "direction",  "hash",
                                       "blockNumber", "labels", "occurredAt", "explorerUrl"};
  OrderedJson out = OrderedJson::object();
  for (const char* field : FIELDS) {
    if (!item.is_object()) break;
    auto it = item.find(field);
    if (it == item.end()) continue;
    OrderedJson value = ordered(*it);
    if (std::string_view(field) == "blockNumber") value = numbersAsText(value);
    out[field] = value;
  }
  // Redaction comes last so that it covers each copied field, explorerUrl and the free text of
  // title and detail included.
  return redactValue(out);
}

// The first ten characters of the ISO timestamp are its YYYY-MM-DD part, so two files saved on one
// day get the same suggested name.
std::string datedFileName(const char* stem, std::chrono::system_clock::time_point time) {
  return std::string(stem) + common::isoTimestamp(time).substr(0, 10) + ".json";
}

// Saves through the host's dialog: true when written, false when cancelled.
bool saveJson(const bridge::CommandRegistry& registry, const std::string& fileName,
              const std::string& text, const char* title) {
  // Checked before invoking, so a host without a save dialog gives a message meant for the user.
  if (!registry.find("save_text_file")) {
    throw common::UserError("The system share sheet could not be opened.");
  }
  Json saved = registry.invoke("save_text_file",
                               Json{{"fileName", fileName}, {"contents", text}, {"title", title}});
  return saved.is_boolean() && saved.get<bool>();
}

// Absent and null both mean "not given", while any other non-object is an error. That error names
// "debug bundle" for the build and the export command alike.
std::optional<Json> optionalObjectArgument(const Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw bridge::ArgumentError("debug bundle", name, "expected an object");
  return *it;
}

const Json& accountArgument(const Json& args, const char* command) {
  const Json& account = bridge::requireArgument(args, command, "account");
  if (!account.is_object()) throw bridge::ArgumentError(command, "account", "expected an object");
  return account;
}

DebugBundleInput debugBundleInput(const Json& args, const char* command) {
  DebugBundleInput input;
  input.account = accountArgument(args, command);
  input.chainConfig = optionalObjectArgument(args, "chainConfig");
  input.diagnostics = optionalObjectArgument(args, "diagnostics");
  input.latestUserOperation = optionalObjectArgument(args, "latestUserOperation");
  // The two lists are read leniently, unlike the objects above: a value that is not an array is
  // ignored, and log entries that are not strings are dropped. Activity items are taken as they
  // come and trimmed in buildDebugBundle.
  if (auto it = args.find("activity"); it != args.end() && it->is_array()) {
    for (const auto& item : *it) input.activity.push_back(item);
  }
  if (auto it = args.find("logs"); it != args.end() && it->is_array()) {
    for (const auto& line : *it) {
      if (line.is_string()) input.logs.push_back(line.get<std::string>());
    }
  }
  return input;
}

}  // namespace

// The mode is compared as exact text, so at most one base score applies and an unknown mode starts
// at 0. "Hybrid Protected" with the PQ layer and an active kit gives 60 + 5 + 15 = 80.
int readinessScore(const Json& security) {
  std::string mode = textMember(security, "mode");
  int score = 0;
  if (mode == "Smart Account Ready") score += 30;
  if (mode == "Hybrid Protected") score += 60;
  if (mode == "PQ Ready") score += 80;
  if (mode == "PQ Native") score += 95;
  if (boolMember(security, "pqLayerEnabled")) score += 5;
  if (boolMember(security, "rotationRecommended")) score -= 5;
  // The last 15 points are the Recovery Kit's: without a kit for the key in
  // use the score stays below them, however strong the mode (a "PQ Native"
  // account without a kit would otherwise already reach 100).
  if (textMember(security, "recovery") == "active") {
    score += 15;
  } else {
    score = std::min(score, 85);
  }
  // Both ends can be passed: "PQ Native" with the layer and a kit sums to 95 + 5 + 15 = 115 and
  // becomes 100, while an unknown mode with rotation recommended sums to -5 and becomes 0.
  return std::clamp(score, 0, 100);
}

OrderedJson buildReadinessReport(const Json& account, std::string_view generatedAt) {
  OrderedJson report = OrderedJson::object();
  report["generatedAt"] = std::string(generatedAt);
  OrderedJson summary = OrderedJson::object();
  summary["label"] = memberOrNull(account, "label");
  summary["address"] = memberOrNull(account, "address");
  summary["chainId"] = memberOrNull(account, "chainId");
  summary["deployed"] = memberOrNull(account, "deployed");
  report["account"] = std::move(summary);
  // An account without security details is scored as an empty object, which gives 0, so the report
  // can still be built.
  Json security =
      account.is_object() && account.contains("security") ? account["security"] : Json::object();
  report["security"] = ordered(security);
  report["readinessScore"] = readinessScore(security);
  report["notes"] = OrderedJson::array(
      {"Taloxen readiness comes from smart-account validation logic, not the 0x address format.",
       "This report is generated from the current Taloxen Wallet runtime state."});
  return report;
}

// The time comes from the caller as text, which lets an export use one instant for both the
// contents and the file name.
OrderedJson buildDebugBundle(const DebugBundleInput& input, std::string_view generatedAt) {
  OrderedJson bundle = OrderedJson::object();
  bundle["generatedAt"] = std::string(generatedAt);
  bundle["build"] = "runtime";
  // The program's one version, as the about screen and the update check see it.
  bundle["appVersion"] = installedWalletVersion();
  OrderedJson account = OrderedJson::object();
  for (const char* field : {"label", "address", "chainId", "deployed", "security"}) {
    account[field] = memberOrNull(input.account, field);
  }
  bundle["account"] = redactValue(account);
  if (input.chainConfig) {
    OrderedJson config = numbersAsText(ordered(*input.chainConfig));
    // The RPC URL is reduced to its origin: its user part, path or query can
    // hold an API key.
    if (config.contains("rpcUrl") && config["rpcUrl"].is_string()) {
      // Here the whole string is taken as one URL. The free-text reduction would stop at a space
      // or quote and keep what follows it.
      config["rpcUrl"] = urlOrigin(config["rpcUrl"].get<std::string>());
    }
    if (config.contains("chainId")) config["chainId"] = ordered((*input.chainConfig)["chainId"]);
    bundle["chainConfig"] = redactValue(config);
  } else {
    bundle["chainConfig"] = nullptr;
  }
  bundle["diagnostics"] =
      input.diagnostics ? redactValue(numbersAsText(ordered(*input.diagnostics))) : nullptr;
  OrderedJson activity = OrderedJson::array();
  // Takes items from the front of the list, so the caller's order decides which ones survive the
  // limit.
  for (std::size_t i = 0; i < input.activity.size() && i < DEBUG_BUNDLE_ACTIVITY_LIMIT; ++i) {
    activity.push_back(reducedActivityItem(input.activity[i]));
  }
  bundle["recentActivity"] = std::move(activity);
  // Only the hash and the status are taken; the operation's other members stay out of the bundle.
  if (input.latestUserOperation) {
    OrderedJson operation = OrderedJson::object();
    operation["transactionHash"] = memberOrNull(*input.latestUserOperation, "transactionHash");
    operation["status"] = memberOrNull(*input.latestUserOperation, "status");
    bundle["latestUserOperation"] = redactValue(operation);
  } else {
    bundle["latestUserOperation"] = nullptr;
  }
  OrderedJson logs = OrderedJson::array();
  for (const auto& line : input.logs) logs.push_back(redactUrlsInText(line));
  bundle["logs"] = std::move(logs);
  bundle["redactions"] = OrderedJson::array(
      {"No passcodes are exported.", "No private ML-DSA keys are exported.",
       "No Recovery Kit payloads are exported.", "No encrypted vault blobs are exported."});
  return bundle;
}

std::string urlOrigin(std::string_view url) {
  std::size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::string(url);
  for (std::size_t i = 0; i < separator; ++i) {
    if (!isSchemeChar(url[i]) || (i == 0 && !std::isalpha(static_cast<unsigned char>(url[0])))) {
      return std::string(url);
    }
  }
  std::size_t authorityStart = separator + 3;
  // A query or fragment may follow the host without a slash, so all three characters end the
  // authority.
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  // Credentials sit before the last "@" of the authority.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string scheme(url.substr(0, separator));
  // Only the scheme is lowered; the host keeps its spelling.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme + "://" + std::string(authority);
}

std::string redactUrlsInText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Everything before copied is already represented in out, and search is where the next "://" is
  // looked for. They part ways when a separator is skipped, because its text still has to be
  // copied later.
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    std::size_t separator = text.find("://", search);
    if (separator == std::string_view::npos) break;
    std::size_t start = schemeStart(text, separator);
    // The second test keeps start - copied below from wrapping around to a huge length.
    if (start == std::string_view::npos || start < copied) {
      search = separator + 3;
      continue;
    }
    // The end lies at least three characters past the separator, since a slash is not stripped as
    // punctuation, so each round moves forward. A second URL inside the first one's query is
    // swallowed with it.
    std::size_t end = urlEnd(text, separator);
    out.append(text.substr(copied, start - copied));
    out += urlOrigin(text.substr(start, end - start));
    copied = end;
    search = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string readinessReportFileName(std::chrono::system_clock::time_point time) {
  return datedFileName("taloxen-readiness-report-", time);
}

std::string debugBundleFileName(std::chrono::system_clock::time_point time) {
  return datedFileName("taloxen-debug-bundle-", time);
}

void registerSecurityCentreCommands(bridge::CommandRegistry& registry) {
  registry.add("readiness_score", [](const Json& args) {
    const Json& security = bridge::requireArgument(args, "readiness_score", "security");
    return Json(readinessScore(security));
  });
  registry.add("build_readiness_report", [](const Json& args) {
    return common::toPlain(buildReadinessReport(accountArgument(args, "build_readiness_report"),
                                                common::isoTimestampNow()));
  });
  // Desktop sharing is the save dialog: true when saved, false when cancelled.
  registry.add("export_readiness_report", [](const Json& args) {
    // One reading of the clock serves the report and its file name, so they cannot disagree around
    // midnight.
    auto now = std::chrono::system_clock::now();
    OrderedJson report = buildReadinessReport(accountArgument(args, "export_readiness_report"),
                                              common::isoTimestamp(now));
    // The save command is looked up when the export runs, so the host may register it after these
    // commands. The text is written from the ordered report itself, which keeps the builder's key
    // order.
    return Json(saveJson(bridge::commandRegistry(), readinessReportFileName(now),
                         common::jsonStringifyIndented(report, 2), "Save readiness report"));
  });
  registry.add("build_debug_bundle", [](const Json& args) {
    return common::toPlain(
        buildDebugBundle(debugBundleInput(args, "build_debug_bundle"), common::isoTimestampNow()));
  });
  registry.add("export_debug_bundle", [](const Json& args) {
    auto now = std::chrono::system_clock::now();
    OrderedJson bundle =
        buildDebugBundle(debugBundleInput(args, "export_debug_bundle"), common::isoTimestamp(now));
    return Json(saveJson(bridge::commandRegistry(), debugBundleFileName(now),
                         common::jsonStringifyIndented(bundle, 2), "Save debug bundle"));
  });
}

}  // namespace taloxen::wallet
