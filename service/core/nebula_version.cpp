#include "service/core/nebula_version.h"

#include <sys/stat.h>

#include <chrono>

#include "common/time_text.h"
#include "service/file_storage/storage.h"
#include "service/logging/logging.h"
#include "service/process/processes.h"

namespace wardend::core {

namespace {

constexpr std::chrono::seconds kVersionTimeLimit{30};

std::string trimSpace(std::string_view text) {
  // Plain comparisons also hold for bytes above 0x7F, where std::isspace on a negative char is
  // undefined.
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string detectNebulaVersion() {
  return detectNebulaVersionAt(file_storage::GetNebulaExecutableLocation(), kVersionTimeLimit);
}

std::string detectNebulaVersionAt(const common::Result<std::string>& path, std::chrono::milliseconds limit) {
  if (!path) return "nebula executable location unknown";
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    logging::ErrorLogf("nebula executable not found at %s", *path);
    return "nebula executable not found";
  }
  auto run = process::runCombinedOutput(*path, {"--version"}, limit);
  if (!run) {
    if (common::isTimeout(run.error())) {
      logging::ErrorLogf("nebula --version timed out after %s", common::durationText(limit));
      return "nebula --version timed out";
    }
    return "nebula executable not able to run";
  }
  if (run->exit_code != 0) return "nebula executable not able to run";
  return trimSpace(run->output);
}

}  // namespace wardend::core
