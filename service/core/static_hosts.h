// Reads the lighthouses' underlay hosts from a Nebula configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace wardend::core {

// The host part of every endpoint ("host:port") under `static_host_map`. An
// empty configuration or one without the key gives an empty list, and so
// does an overlay address whose endpoints are null or an empty list; any
// other value than a list of texts is a parse error. Errors (logged where
// made): "failed to parse ConfigYAML: %v", "failed to split host %s into IP
// and port: %v".
[[nodiscard]] common::Result<std::vector<std::string>> parseStaticHostsAsStrings(std::string_view configYaml);

struct HostPort {
  std::string host;
  std::string port;
};
// Splits "host:port" or "[v6]:port"; errors read "address <text>: <why>".
[[nodiscard]] common::Result<HostPort> splitHostPort(std::string_view text);

}  // namespace wardend::core
