// State of the related system services (systemd units whose name or
// description matches serviceMatch), read through systemctl.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "diagnostics/collectors/collector.h"

namespace diag::collectors {

inline constexpr const char* kServiceMatch = "(?i)VT|Access|Nebula|Korvane";

// One unit's block from `systemctl show` properties (Id, Description,
// ActiveState, SubState, UnitFileState, Type, ExecStart, User, Requires,
// MainPID, FragmentPath), ending with an empty line.
std::string serviceBlock(const std::map<std::string, std::string>& properties);

// `systemctl` can be replaced for tests.
std::unique_ptr<Collector> serviceCollector(std::string systemctl = "systemctl");

}  // namespace diag::collectors
