// Where the service keeps its files, all under <ProgramData>/Korvane/Vantri.
// ProgramData is read from PROGRAMDATA each time a path is needed (/var/lib
// when it is unset, the Linux home of such state); directories
// are created (with parents) each time a location inside them is asked for.
// Thread-safe (no state of its own).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace wardend::file_storage {

inline constexpr const char* kDefaultProgramData = "/var/lib";

// PROGRAMDATA, or /var/lib when unset; "PROGRAMDATA not set" when set empty.
[[nodiscard]] common::Result<std::string> programDataDirectory();
// Root, mode 0700.
[[nodiscard]] common::Result<std::string> GetPersistentStorageDirectory();
// <root>/config, mode 0755.
[[nodiscard]] common::Result<std::string> GetConfigDirectory();
// <config>/config.yaml
[[nodiscard]] common::Result<std::string> GetConfigFileLocation();
// <config>/user_settings_<safeName(console user)>.yaml
[[nodiscard]] common::Result<std::string> GetUserSettingsFileLocation();
// <config>/previous_dns_<safeName(user)>_<safeName(interface)>.json
[[nodiscard]] common::Result<std::string> GetPreviousDNSSettingsFileLocation(std::string_view interfaceIdentifier);
// <config>/trusted_networks.yaml
[[nodiscard]] common::Result<std::string> GetTrustedNetworksFileLocation();
// <root>/logs, mode 0744.
[[nodiscard]] common::Result<std::string> GetLogsDirectory();
// The Nebula program beside the running executable (symbolic links resolved).
// Error "could not determine executable directory" (with the cause when the
// executable itself could not be found).
[[nodiscard]] common::Result<std::string> GetNebulaExecutableLocation();

// Letters (any script), digits, "-" and "_" stay; everything else becomes "_".
std::string safeName(std::string_view text);
// The nine characters < > : " / \ | ? * become "_"; the rest stays.
std::string safeFilePart(std::string_view text);

// Writes the Nebula configuration (0600) through common::replaceFile, so two
// writers never share a temporary file. Error: "write tmp: %w".
[[nodiscard]] common::Result<std::string> WriteConfigFile(std::string_view bytes);

}  // namespace wardend::file_storage
