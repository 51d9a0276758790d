/*
 * Builds paths from the environment in a chain: dataSubfolder extends dataFolder, which extends
 * programDataDirectory, and an error from the lowest step is passed up unchanged.
 */
#include "diagnostics/bundle/locations.h"

#include <cstdlib>

namespace diag::bundle {

namespace {

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

common::Result<std::string> programDataDirectory() {
  const char* programData = std::getenv("PROGRAMDATA");
  if (programData == nullptr) return std::string("/var/lib");
  // An empty value must fail here, or the joined path would start at the file system root. Just an
  // unset variable selects the default.
  if (*programData == '\0') return common::fail("PROGRAMDATA not set", common::ErrorKind::kNotFound);
  return std::string(programData);
}

common::Result<std::string> dataFolder() {
  auto root = programDataDirectory();
  if (!root) return root;
  return *root + "/Korvane/Vantri";
}

common::Result<std::string> dataSubfolder(const std::string& name) {
  auto folder = dataFolder();
  if (!folder) return folder;
  return *folder + "/" + name;
}

std::string userName() {
  std::string name = envOrEmpty("USERNAME");
  return name.empty() ? envOrEmpty("USER") : name;
}

}  // namespace diag::bundle
