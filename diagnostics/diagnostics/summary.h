// The two summary files of a bundle and the JSON texts of the tool. Pure
// functions over plain data.
#pragma once

#include <string>
#include <vector>

namespace diag {

struct BuildInfo {
  std::string Version;
  std::string BuildNumber;
  std::string GitCommit;
};

struct CollectorStatus {
  std::string Name;
  bool Success = false;
  std::string Duration;
  std::string Error;
};

struct Summary {
  std::string BundleCreatedUTC;
  std::string Hostname;
  std::string Username;
  std::string OS;
  std::string Architecture;
  BuildInfo Build;
  std::vector<std::string> OutputWarnings;
  std::vector<CollectorStatus> CollectorResults;
  std::string TotalDuration;
};

// diagnostic-summary.json: indented by two spaces, no trailing line end.
std::string summaryJSON(const Summary& summary);
// diagnostic-summary.txt.
std::string renderTextSummary(const Summary& summary);

// What `collect` prints.
struct JsonResult {
  bool Success = false;
  std::string BundlePath;
  std::vector<std::string> Warnings;
  std::string Error;
};
// Indented by two spaces, with a line end.
std::string jsonResultText(const JsonResult& result);

}  // namespace diag
