/*
 * Applies the kill rule to a process table: it lists the processes, keeps those isOwnNebula
 * accepts, ends them in one terminateAll call and logs each outcome.
 */
#include "service/process/processes.h"

#include <cstddef>

#include "service/logging/logging.h"

namespace wardend::process {

bool isOwnNebula(const ProcessEntry& entry, const OwnNebula& nebula) {
  for (const ProcessIdentity& started : nebula.started) {
    // A start time of 0 could not be read, so it must not match a record that holds 0 too. The
    // same goes for empty boot ids.
    if (started.pid == entry.pid && entry.start_time != 0 && started.start_time == entry.start_time &&
        !started.boot_id.empty() && started.boot_id == nebula.boot_id) {
      return true;
    }
  }
  // Two unknown ids compare equal, so known() has to be asked first.
  return nebula.executable.known() && entry.executable == nebula.executable && nebula.mount_namespace.known() &&
         entry.mount_namespace == nebula.mount_namespace && entry.uid == nebula.uid;
}

common::Status KillNebulaProcesses(ProcessTable& table, const OwnNebula& nebula) {
  auto processes = table.list();
  if (!processes) return common::fail(common::errorf("failed to enumerate processes: %w", processes.error()));
  std::vector<int> pids;
  for (const ProcessEntry& entry : *processes) {
    if (!isOwnNebula(entry, nebula)) continue;
    logging::Warningf("Found existing %s process (pid %d), attempting to kill it", kNebulaProgramName, entry.pid);
    pids.push_back(entry.pid);
  }
  if (pids.empty()) return common::ok();
  const std::vector<common::Status> ended = table.terminateAll(pids, nebula);
  common::Status last = common::ok();
  for (std::size_t i = 0; i < pids.size(); ++i) {
    // A table that returns too few outcomes counts as failing for the remaining pids.
    const common::Status outcome = i < ended.size() ? ended[i] : common::fail("no outcome reported");
    if (!outcome) {
      last = common::fail(
          logging::Errorf("failed to kill %s (pid %d): %w", kNebulaProgramName, pids[i], outcome.error()));
      continue;
    }
    logging::Warningf("Killed existing %s process (pid %d)", kNebulaProgramName, pids[i]);
  }
  return last;
}

}  // namespace wardend::process
