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

// A file as the kernel knows it, whatever path leads to it: a copy at the
// same path (in a container, or bind-mounted) is another file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known() const { return inode != 0; }
  bool operator==(const FileId&) const = default;
};

// One process for as long as it lives: a pid reused later belongs to a
// process with another start time, and a start time of another boot names
// nothing that runs now.
struct ProcessIdentity {
  int pid = 0;
  std::uint64_t start_time = 0;  // on Linux clock ticks since boot
  std::string boot_id;
  bool operator==(const ProcessIdentity&) const = default;
};

struct ProcessEntry {
  int pid = 0;
  // Executable name (on Linux /proc/<pid>/comm, cut at 15 characters);
  // empty when it could not be read.
  std::string name;
  // The program file it runs (also once replaced on disk: then the old
  // file), and its mount namespace; unknown when they could not be read.
  FileId executable;
  FileId mount_namespace;
  std::uint32_t uid = 0;  // the owner; meaningful only with an executable
  std::uint64_t start_time = 0;  // 0 when it could not be read
};

// What makes a Nebula process ours: one the service started and recorded,
// or one that runs the very program file the service starts, in the
// service's own mount namespace, as the user the service runs it as.
struct OwnNebula {
  FileId executable;       // unknown: only recorded processes are ours
  FileId mount_namespace;  // the service's own
  std::uint32_t uid = 0;
  std::string boot_id;                    // of the running system
  std::vector<ProcessIdentity> started;  // as the service recorded them
};

// The seam to the OS, so the kill rules are tested without killing anything.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  [[nodiscard]] virtual common::Result<std::vector<ProcessEntry>> list() = 0;
  // Ends the processes together: SIGTERM to all at once, one grace period
  // for all of them, then SIGKILL to those still running (Linux). A pid that
  // is no longer ours (isOwnNebula) by the time it is pinned (it ended and
  // was reused) is left alone. One status per pid, in the order given; an
  // ended process is a success.
  [[nodiscard]] virtual std::vector<common::Status> terminateAll(const std::vector<int>& pids,
                                                                 const OwnNebula& nebula) = 0;
};

// The real table of this machine (/proc on Linux).
ProcessTable& systemProcessTable();

// True when the process is ours (OwnNebula). Neither a name nor a path ever
// matches: another user's Nebula, a program renamed "nebula", and a
// container's Nebula at the same path (another file, or the same file in
// another mount namespace) are left alone.
bool isOwnNebula(const ProcessEntry& entry, const OwnNebula& nebula);

// Ends every process that is ours, logging each, all in one terminateAll.
// Returns the last failure after trying all.
[[nodiscard]] common::Status KillNebulaProcesses(ProcessTable& table, const OwnNebula& nebula);
// The same on this machine: the processes `started` (as recorded) and those
// of the program file at `nebulaPath` (symbolic links followed) in this
// process's mount namespace, run as its effective user. An empty path, or
// one that leads to no file, leaves only the recorded ones.
[[nodiscard]] common::Status KillNebulaProcesses(const std::string& nebulaPath,
                                                 const std::vector<ProcessIdentity>& started);

// The identity of a running process (on Linux from /proc/<pid>/stat and the
// boot id). Errors: kind not-found when no such process runs.
[[nodiscard]] common::Result<ProcessIdentity> identifyProcess(int pid);
// Those of `processes` that still run (the same pid, start time and boot).
[[nodiscard]] std::vector<ProcessIdentity> stillRunning(const std::vector<ProcessIdentity>& processes);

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
