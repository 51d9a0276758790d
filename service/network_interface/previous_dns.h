// The DNS settings of an adapter captured before a takeover, and their JSON
// file under the service's configuration directory. Stateless.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time_text.h"

namespace wardend::network_interface {

inline constexpr const char* kDNSSourceDHCP = "dhcp";
inline constexpr const char* kDNSSourceStatic = "static";

struct PreviousDNSSettings {
  std::string v4_source;
  std::string v6_source;
  std::vector<std::string> v4_servers;
  std::vector<std::string> v6_servers;
  std::string interface_id;
  std::string guid;
  common::SystemTime captured_at;
  bool operator==(const PreviousDNSSettings&) const = default;
};

// Keys in order, two-space indent, no newline at the end; capturedAt in
// RFC 3339 UTC with the fraction's trailing zeros dropped.
[[nodiscard]] common::Result<std::string> encodePreviousDNSSettings(const PreviousDNSSettings& settings);
// Any JSON object; keys match without regard to case; unknown keys ignored.
[[nodiscard]] common::Result<PreviousDNSSettings> decodePreviousDNSSettings(std::string_view json);

// The file operations, keyed by the interface identifier (its display name).
[[nodiscard]] common::Status SavePreviousDNSSettings(std::string_view identifier, const PreviousDNSSettings* settings);
// A missing file gives the file system's not-found error unchanged.
[[nodiscard]] common::Result<PreviousDNSSettings> LoadPreviousDNSSettings(std::string_view identifier);
[[nodiscard]] common::Result<bool> PreviousDNSSettingsExists(std::string_view identifier);
[[nodiscard]] common::Status RenamePreviousDNSSettingsToLast(std::string_view identifier);
// The "_last" name of a path: "_last" before the extension of the file name,
// or at the end when the file name has no dot.
std::string previousDNSLastPath(std::string_view path);

}  // namespace wardend::network_interface
