/*
 * Turns PROGRAMDATA into the directories and file names the service uses, creating the directories
 * on the way. A location is found by walking one chain: base directory, root, config or logs, then
 * a file name; the first failure goes back to the caller. Nothing is cached, so a changed
 * environment shows in the next call. The Nebula program is found separately, from the running
 * executable's own path.
 */
#include "service/file_storage/storage.h"

#include <cstdlib>
#include <filesystem>

#include "common/format.h"
#include "common/posix_file.h"
#include "service/file_storage/interactive_user.h"
#include "service/file_storage/storage_os.h"

namespace wardend::file_storage {

namespace {

constexpr unsigned kRootMode = 0700;
constexpr unsigned kConfigMode = 0755;
constexpr unsigned kLogsMode = 0744;

// Normalizes the text only, without looking at the disk: "/srv//data" and "logs" give
// "/srv/data/logs".
std::string joinPath(const std::filesystem::path& dir, std::string_view name) {
  return (dir / name).lexically_normal().string();
}

common::Result<std::string> ensureDirectory(std::string path, unsigned mode) {
  if (auto made = common::makeFolders(path, mode); !made) return common::fail(made.error());
  return path;
}

// Makes the root first, so that it is created with kRootMode and not with the wider mode of the
// subdirectory.
common::Result<std::string> subdirectoryOfRoot(std::string_view name, unsigned mode) {
  auto root = GetPersistentStorageDirectory();
  if (!root) return root;
  return ensureDirectory(joinPath(*root, name), mode);
}

common::Result<std::string> fileInConfigDirectory(std::string_view name) {
  auto dir = GetConfigDirectory();
  if (!dir) return dir;
  return joinPath(*dir, name);
}

}  // namespace

common::Result<std::string> programDataDirectory() {
  const char* programData = std::getenv("PROGRAMDATA");
  if (programData == nullptr) return std::string(kDefaultProgramData);
  // An empty base would give the relative path "Korvane/Vantri", which depends on the working
  // directory.
  if (*programData == '\0') return common::fail("PROGRAMDATA not set", common::ErrorKind::kNotFound);
  return std::string(programData);
}

common::Result<std::string> GetPersistentStorageDirectory() {
  auto programData = programDataDirectory();
  if (!programData) return programData;
  return ensureDirectory(joinPath(std::filesystem::path(*programData) / "Korvane", "Vantri"), kRootMode);
}

common::Result<std::string> GetConfigDirectory() { return subdirectoryOfRoot("config", kConfigMode); }

common::Result<std::string> GetLogsDirectory() { return subdirectoryOfRoot("logs", kLogsMode); }

common::Result<std::string> GetConfigFileLocation() { return fileInConfigDirectory("config.yaml"); }

common::Result<std::string> GetTrustedNetworksFileLocation() {
  return fileInConfigDirectory("trusted_networks.yaml");
}

// The config directory comes first, so it exists afterwards even when the user lookup fails.
common::Result<std::string> GetUserSettingsFileLocation() {
  auto dir = GetConfigDirectory();
  if (!dir) return dir;
  auto user = getInteractiveUsername();
  if (!user) {
    // %w keeps the cause's kind, so callers can still test for "not found".
    return common::fail(
        common::errorf("could not determine interactive user for user_settings filename: %w", user.error()));
  }
  return joinPath(*dir, "user_settings_" + safeName(*user) + ".yaml");
}

common::Result<std::string> GetPreviousDNSSettingsFileLocation(std::string_view interfaceIdentifier) {
  auto dir = GetConfigDirectory();
  if (!dir) return dir;
  if (interfaceIdentifier.empty()) {
    return common::fail("interface identifier is required for previous DNS settings filename",
                        common::ErrorKind::kInvalid);
  }
  auto user = getInteractiveUsername();
  if (!user) {
    return common::fail(common::errorf(
        "could not determine interactive user for previous DNS settings filename: %w", user.error()));
  }
  // safeName turns path separators into "_", so an identifier such as "a/b" adds no directory
  // level.
  return joinPath(*dir, "previous_dns_" + safeName(*user) + "_" + safeName(interfaceIdentifier) + ".json");
}

// Swaps the last component of the executable's path: "/opt/app/service" gives "/opt/app/nebula".
// Whether that file exists is not checked.
common::Result<std::string> GetNebulaExecutableLocation() {
  auto exe = os::executablePath();
  if (!exe) return common::fail(common::errorf("could not determine executable directory: %w", exe.error()));
  const std::filesystem::path dir = std::filesystem::path(*exe).parent_path();
  if (dir.empty()) return common::fail("could not determine executable directory");
  return joinPath(dir, os::kNebulaFileName);
}

common::Result<std::string> WriteConfigFile(std::string_view bytes) {
  auto path = GetConfigFileLocation();
  if (!path) return path;
  if (auto written = common::replaceFile(*path, bytes, 0600); !written) {
    return common::fail(common::errorf("write tmp: %w", written.error()));
  }
  return path;
}

}  // namespace wardend::file_storage
