// Collectors of the files the service and the client keep in the data
// folder: logs, heartbeats, configuration (YAML-redacted) and previous-DNS
// files. Every text passes RedactText. Files that vanish or cannot be read
// between listing and reading are skipped.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/collectors/collector.h"

namespace diag::collectors {

// Of the ".log" candidates (in listing order): names without the rotation
// stamp "<prefix>-YYYYMMDD-HHMMSS.log" (or with an impossible one) always;
// per prefix, in byte order, the newest, and the next two only when they are
// later than `now` minus 12 hours.
std::vector<std::string> selectLogFiles(const std::vector<std::string>& candidates,
                                        std::chrono::system_clock::time_point now);

// ASCII letters, ASCII digits, "-" and "_" stay; any other character (not
// byte) becomes "_".
std::string safeName(std::string_view text);

std::unique_ptr<Collector> appLogsCollector(bool includeSensitive);
std::unique_ptr<Collector> heartbeatCollector();
std::unique_ptr<Collector> configCollector();
std::unique_ptr<Collector> previousDnsCollector();

}  // namespace diag::collectors
