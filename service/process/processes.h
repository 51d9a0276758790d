// Processes of the machine: finding and killing stray Nebula processes, and
// running a program to completion with a time limit. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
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
  // The program's resolved path (on Linux /proc/<pid>/exe, with " (deleted)"
  // after a program replaced on disk); empty when it could not be read.
  std::string executable;
  std::uint32_t uid = 0;  // the owner; meaningful only with an executable
};

// Our own Nebula: the resolved path of the program the service starts, and
// the user the service runs it as.
struct OwnNebula {
  std::string executable;
  std::uint32_t uid = 0;
};

// The seam to the OS, so the kill rules are tested without killing anything.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  [[nodiscard]] virtual common::Result<std::vector<ProcessEntry>> list() = 0;
  // Ends the processes together: SIGTERM to all at once, one grace period
  // for all of them, then SIGKILL to those still running (Linux). A pid that
  // no longer runs `nebula.executable` as `nebula.uid` by the time it is
  // pinned (it ended and was reused) is left alone. One status per pid, in
  // the order given; an ended process is a success.
  [[nodiscard]] virtual std::vector<common::Status> terminateAll(const std::vector<int>& pids,
                                                                 const OwnNebula& nebula) = 0;
};

// The real table of this machine (/proc on Linux).
ProcessTable& systemProcessTable();

// True when the process runs our Nebula: the same resolved program (also
// once it was replaced on disk) and the same owner. A name alone never
// matches, so another user's Nebula or a program renamed "nebula" is left
// alone.
bool isOwnNebula(const ProcessEntry& entry, const OwnNebula& nebula);

// Ends every process that runs our Nebula, logging each, all in one
// terminateAll. Returns the last failure after trying all.
[[nodiscard]] common::Status KillNebulaProcesses(ProcessTable& table, const OwnNebula& nebula);
// The same on this machine for the program at `nebulaPath` (symbolic links
// are resolved) run as this process's effective user.
[[nodiscard]] common::Status KillNebulaProcesses(const std::string& nebulaPath);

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
