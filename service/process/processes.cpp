#include "service/process/processes.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "service/logging/logging.h"

namespace wardend::process {

namespace {

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

common::Status KillNebulaProcesses(ProcessTable& table) {
  auto processes = table.list();
  if (!processes) return common::fail(common::errorf("failed to enumerate processes: %w", processes.error()));
  common::Status last = common::ok();
  for (const ProcessEntry& entry : *processes) {
    if (entry.name.empty() || !sameNameIgnoringCase(entry.name, kNebulaProgramName)) continue;
    logging::Warningf("Found existing %s process (pid %d), attempting to kill it", kNebulaProgramName, entry.pid);
    if (auto ended = table.terminate(entry.pid); !ended) {
      last = common::fail(logging::Errorf("failed to kill %s (pid %d): %w", kNebulaProgramName, entry.pid,
                                          ended.error()));
      continue;
    }
    logging::Warningf("Killed existing %s process (pid %d)", kNebulaProgramName, entry.pid);
  }
  return last;
}

common::Status KillNebulaProcesses() { return KillNebulaProcesses(systemProcessTable()); }

}  // namespace wardend::process
