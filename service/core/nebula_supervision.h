// Starting Nebula and following it through its log output: the Nebula log
// file, the two output pumps, and the per-run handshake bookkeeping that
// decides when the tunnel is up, unavailable or recovered.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/task.h"
#include "service/file_storage/storage.h"

namespace wardend::core {

enum class LighthouseStatus : int {
  handshakePending = 0,
  handshakeConfirmed = 1,
  handshakeTimedOut = 2,
};

// The handshake group of one Nebula run: the tunnel address seen in the log,
// every peer named in a handshake line, and whether DNS has been installed.
// Thread-safe: every operation holds only nebulaHandshakeMutex, briefly, and
// calls nothing else meanwhile.
class HandshakeTracker {
 public:
  // Clears the address, the peers and the DNS flag (a new Nebula run).
  void reset();
  void recordInterfaceActive(std::string cidr);
  // The peer becomes pending, unless it is confirmed (it stays confirmed).
  void recordHandshakeSent(const std::string& peer);
  // The peer becomes confirmed. Returns the tunnel address to install DNS
  // with the first time this happens once the address is known in this run
  // (the DNS flag is then set); otherwise nothing. The caller marks the
  // tunnel recovered in every case.
  [[nodiscard]] std::optional<std::string> recordHandshakeReceived(const std::string& peer);
  // The peer becomes timed out. True when every known peer has now timed
  // out: the caller marks the tunnel unavailable.
  [[nodiscard]] bool recordHandshakeTimedOut(const std::string& peer);

  std::string nebulaCidr() const;
  std::map<std::string, LighthouseStatus> lighthouseStatuses() const;
  bool dnsInstalled() const;

 private:
  mutable std::mutex nebula_handshake_mutex_;
  std::string nebula_cidr_;
  std::map<std::string, LighthouseStatus> lighthouse_statuses_;
  bool dns_installed_ = false;
};

// Cuts a byte stream into lines: a line feed ends a line and a carriage
// return just before it is dropped; a line longer than kMaxLineBytes is cut
// there and the rest of it skipped; text left without a line feed at the end
// is a last line. Used by one task at a time.
class NebulaLineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 65536;
  using LineHandler = std::function<void(std::string_view line)>;

  // Calls `handler` for every line that `bytes` completes.
  void feed(std::string_view bytes, const LineHandler& handler);
  // The stream ended: calls `handler` for an unterminated last line, if any.
  void finish(const LineHandler& handler);

 private:
  std::string pending_;
  bool skipping_ = false;
};

enum class NebulaStream { kStandardOutput, kStandardError };

// A started Nebula process with the read ends of its output pipes (the OS
// side, nebula_supervision_linux.cpp). Each stream is read by one task and
// reap is called by another; the object lives as long as they need it.
class NebulaProcess {
 public:
  // Starts `program` with `args` in `directory`, with the service's
  // environment, standard input from the null device and standard output
  // and standard error each on a pipe.
  [[nodiscard]] static common::Result<std::shared_ptr<NebulaProcess>> start(const std::string& program,
                                                                            const std::vector<std::string>& args,
                                                                            const std::string& directory);
  ~NebulaProcess();
  NebulaProcess(const NebulaProcess&) = delete;
  NebulaProcess& operator=(const NebulaProcess&) = delete;

  // Blocks for the next bytes of the stream; 0 when it has ended.
  [[nodiscard]] common::Result<std::size_t> read(NebulaStream stream, std::span<char> buffer);
  // Blocks until the process has ended and collects it, so it leaves no zombie.
  void reap();
  int pid() const { return pid_; }

 private:
  NebulaProcess(int pid, int stdoutFd, int stderrFd);

  int pid_;
  int stdout_fd_;
  int stderr_fd_;
};

// What the supervisor asks of the server. The handshake callbacks run on a
// pump's task; on_log_file_opened on the task that called startNebula.
struct NebulaCallbacks {
  // Announce the new Nebula log file ("nebulaLogFilePath").
  std::function<void(const std::string& path)> on_log_file_opened;
  // Install DNS for the tunnel address (takes the server's main lock).
  std::function<void(const std::string& peer, const std::string& address)> install_dns;
  // Run as the guarded tasks "CoreServer mark-tunnel-recovered" and
  // "CoreServer mark-tunnel-unavailable"; each may be asked for more than
  // once in a row and must then change nothing.
  std::function<void()> mark_recovered;
  std::function<void()> mark_unavailable;
};

// Where the supervisor meets the machine; tests replace each.
struct NebulaSupervisorOptions {
  // Only Nebula processes that are ours are killed (nebula_record.h).
  // Unset: the server's record, through its storage.
  std::function<common::Status()> kill_nebula_processes;
  // Keeps the started process in the record that the kill reads. Unset:
  // the server's record, through its storage.
  std::function<common::Status(int pid)> record_nebula;
  std::function<common::Result<std::string>()> nebula_location = file_storage::GetNebulaExecutableLocation;
  std::function<common::Result<std::string>()> logs_directory = file_storage::GetLogsDirectory;
  std::function<common::Result<std::string>()> config_file_location = file_storage::GetConfigFileLocation;
  // How long startNebula waits after starting Nebula before it returns.
  std::chrono::milliseconds settle_time{2000};
};

// Starts Nebula, writes its output into the Nebula log file and turns the
// recognised log lines into calls of the server's callbacks.
//
// Threads: startNebula and closeLogFile are called by one task at a time
// (the server's, with its main lock held). Each run's two pumps and its
// reaper are tasks of the supervisor; the mark tasks go to `markTasks`,
// which must outlive the supervisor. The destructor waits for the pumps and
// reapers, which end when Nebula has ended: kill Nebula first, and do not
// destroy the supervisor while holding a lock that the callbacks take.
class NebulaSupervisor {
 public:
  NebulaSupervisor(NebulaCallbacks callbacks, common::TaskGroup& markTasks, common::PanicReporter report,
                   NebulaSupervisorOptions options = {});
  ~NebulaSupervisor();
  NebulaSupervisor(const NebulaSupervisor&) = delete;
  NebulaSupervisor& operator=(const NebulaSupervisor&) = delete;

  // Kills stray Nebula processes, clears the handshake group, opens a new
  // "nebula-<stamp>.log" in the logs directory (closing the earlier one),
  // starts Nebula with "-config" and the configuration path (the stored
  // configuration's location when `configPath` is empty), starts the pumps
  // and returns after the settle time. Errors: the location's or the logs
  // directory's, "nebula executable not found at %s", the open's, "no
  // config persisted (provide config in start request)", or the start's
  // (logged as "supervisor: Failed to start nebula process: %v").
  [[nodiscard]] common::Status startNebula(const std::string& configPath);

  // Closes the current Nebula log file, if one is open. Pumps still running
  // write nothing more.
  [[nodiscard]] common::Status closeLogFile();

  // The end of a run, and the teardown's Nebula step with or without one:
  // kills every Nebula of ours (a failure is logged, "supervisor: error
  // killing nebula processes: %v") and closes the log file (a failure is
  // logged, "supervisor: failed to close nebula output file: %v"). Returns
  // the last failure.
  [[nodiscard]] common::Status stopNebula();

 private:
  struct RunLog;

  void pumpLines(const std::string& prefix, const std::shared_ptr<NebulaProcess>& process, NebulaStream stream,
                 const std::shared_ptr<RunLog>& log);
  void inspectLine(std::string_view line);
  // A mark that cannot get a thread is logged and dropped: the next handshake
  // event marks the tunnel again.
  void startMarkTask(const char* name, const std::function<void()>& mark);

  NebulaCallbacks callbacks_;
  common::TaskGroup& mark_tasks_;
  NebulaSupervisorOptions options_;
  HandshakeTracker handshakes_;
  std::mutex mutex_;  // guards nebula_output_file_
  std::shared_ptr<RunLog> nebula_output_file_;
  // Last, so its tasks end before the members they use go away.
  common::TaskGroup pumps_;
};

}  // namespace wardend::core
