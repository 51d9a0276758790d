// The Nebula processes this service started, kept in
// <root>/nebula_processes.json, so that a start after a crash finds and
// kills them, and a pid since reused by another program is never hit; kept
// through the storage seam (os_storage.h). Used under the server's main
// lock (callers serialise).
#pragma once

#include <vector>

#include "common/error.h"
#include "service/core/os_storage.h"
#include "service/process/processes.h"

namespace wardend::core {

// Adds the running process to the record.
[[nodiscard]] common::Status recordStartedNebula(OsStorage& storage, int pid);
// A missing record is an empty list.
[[nodiscard]] common::Result<std::vector<process::ProcessIdentity>> startedNebulas(OsStorage& storage);
// Kills our Nebula processes (the recorded ones, and any of the program
// beside the service in our mount namespace) and keeps in the record only
// those that still run. Returns the kill's last failure.
[[nodiscard]] common::Status killOurNebulaProcesses(OsStorage& storage);

}  // namespace wardend::core
