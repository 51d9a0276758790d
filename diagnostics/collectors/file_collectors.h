// Collectors of the files the service and the client keep in the data
// folder: logs, heartbeats, configuration (YAML-redacted) and previous-DNS
// files. Every text passes RedactText. Files that vanish or cannot be read
// between listing and reading are skipped. The console user's files are
// found by the service's own naming (service/file_storage).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/collectors/collector.h"

namespace diag::collectors {

// No more of one file goes into a bundle: a longer log keeps its last
// bytes, any other file its first, each with a note that it was cut.
inline constexpr std::size_t kMaxCollectedFileBytes = 16u << 20;

// Of the ".log" candidates (in listing order): names without the rotation
// stamp "<prefix>-YYYYMMDD-HHMMSS.log" (or with an impossible one) always;
// per prefix, in byte order, the newest, and the next two only when they are
// later than `now` minus 12 hours.
std::vector<std::string> selectLogFiles(const std::vector<std::string>& candidates,
                                        std::chrono::system_clock::time_point now);

std::unique_ptr<Collector> appLogsCollector(bool includeSensitive);
std::unique_ptr<Collector> heartbeatCollector();
std::unique_ptr<Collector> configCollector();
std::unique_ptr<Collector> previousDnsCollector();

}  // namespace diag::collectors
