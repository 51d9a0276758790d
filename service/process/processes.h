// Processes of the machine: finding and killing stray Nebula processes, and
// running a program to completion with a time limit. Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/error.h"

namespace wardend::process {

// The file name of the Nebula program on this platform.
extern const char* const kNebulaProgramName;

struct ProcessEntry {
  int pid = 0;
  // Executable name (on Linux /proc/<pid>/comm, cut at 15 characters);
  // empty when it could not be read.
  std::string name;
};

// The seam to the OS, so the kill rules are tested without killing anything.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  [[nodiscard]] virtual common::Result<std::vector<ProcessEntry>> list() = 0;
  // Ends the process (SIGTERM, then SIGKILL after a short grace on Linux).
  [[nodiscard]] virtual common::Status terminate(int pid) = 0;
};

// The real table of this machine (/proc on Linux).
ProcessTable& systemProcessTable();

// Kills every process named like the Nebula program (case-insensitive),
// logging each; goes on after a failed kill and returns the last failure.
[[nodiscard]] common::Status KillNebulaProcesses(ProcessTable& table);
[[nodiscard]] common::Status KillNebulaProcesses();

struct RunResult {
  int exit_code = 0;  // 128 + the signal's number when a signal ended it
  std::string output;  // standard output and standard error together
};

// Runs `program` with `args` (no shell), collecting both output streams
// together, killing it when `limit` passes. Errors: kind kTimeout when the
// limit passed, kNotFound/kPermission when it could not start; a non-zero
// exit code is a result, not an error. Standard input is /dev/null; the
// program leads its own process group, and on the limit that whole group is
// killed. The child is always reaped before this returns.
[[nodiscard]] common::Result<RunResult> runCombinedOutput(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::milliseconds limit);

}  // namespace wardend::process
