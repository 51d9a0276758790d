/*
 * Turns a filled-in summary or result into text and touches no file. The JSON functions build an
 * ordered object and pass it through one shared encoder, which indents and escapes it; the text
 * form is put together line by line with no escaping. Optional fields that are empty are left out
 * of the JSON.
 */
#include "diagnostics/diagnostics/summary.h"

#include <nlohmann/json.hpp>

#include "common/format.h"

namespace diag {

namespace {

using Json = nlohmann::ordered_json;

// The JSON encoder of the original escapes these for safe embedding in HTML;
// they only ever occur inside strings.
std::string marshalIndent(const Json& value) {
  // Invalid UTF-8 is replaced by U+FFFD; by default dump would throw on it. Other non-ASCII text
  // stays as raw bytes, which the comparison below relies on.
  const std::string raw = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. Skipping two more here, plus the
      // loop's own step, consumes all three.
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Json buildJSON(const BuildInfo& b) {
  Json j = Json::object();
  j["version"] = b.Version;
  j["buildNumber"] = b.BuildNumber;
  j["gitCommit"] = b.GitCommit;
  return j;
}

}  // namespace

std::string summaryJSON(const Summary& s) {
  // Keys come out in the order they are assigned, so moving a line here changes the file.
  Json j = Json::object();
  j["bundleCreatedUtc"] = s.BundleCreatedUTC;
  if (!s.Hostname.empty()) j["hostname"] = s.Hostname;
  if (!s.Username.empty()) j["username"] = s.Username;
  j["os"] = s.OS;
  j["architecture"] = s.Architecture;
  j["build"] = buildJSON(s.Build);
  if (!s.OutputWarnings.empty()) j["outputWarnings"] = s.OutputWarnings;
  Json results = Json::array();
  for (const auto& c : s.CollectorResults) {
    Json r = Json::object();
    r["name"] = c.Name;
    r["success"] = c.Success;
    r["duration"] = c.Duration;
    if (!c.Error.empty()) r["error"] = c.Error;
    results.push_back(std::move(r));
  }
  j["collectorResults"] = std::move(results);
  j["totalDuration"] = s.TotalDuration;
  return marshalIndent(j);
}

std::string renderTextSummary(const Summary& s) {
  std::string out = "Vantri Diagnostic Bundle\n";
  out += common::sprintf("Created UTC: %s\n", s.BundleCreatedUTC);
  // Unlike in the JSON, an empty host or user still gets its line.
  out += common::sprintf("Host: %s\n", s.Hostname);
  out += common::sprintf("User: %s\n", s.Username);
  out += common::sprintf("OS/Arch: %s/%s\n", s.OS, s.Architecture);
  out += common::sprintf("Version: %s Build: %s Commit: %s\n", s.Build.Version, s.Build.BuildNumber, s.Build.GitCommit);
  out += common::sprintf("Total collection duration: %s\n\n", s.TotalDuration);
  out += "Collectors:\n";
  for (const auto& c : s.CollectorResults) {
    out += common::sprintf("- %s: %s (%s)", c.Name, c.Success ? "OK" : "FAILED", c.Duration);
    if (!c.Error.empty()) out += common::sprintf(" - %s", c.Error);
    out += "\n";
  }
  if (!s.OutputWarnings.empty()) {
    out += "\nWarnings:\n";
    for (const auto& w : s.OutputWarnings) out += common::sprintf("- %s\n", w);
  }
  return out;
}

std::string jsonResultText(const JsonResult& r) {
  Json j = Json::object();
  j["success"] = r.Success;
  if (!r.BundlePath.empty()) j["bundlePath"] = r.BundlePath;
  if (!r.Warnings.empty()) j["warnings"] = r.Warnings;
  if (!r.Error.empty()) j["error"] = r.Error;
  // The line end is added here because marshalIndent adds none, and summaryJSON must stay without
  // one.
  return marshalIndent(j) + "\n";
}

}  // namespace diag
