/*
 * Starts and stops Nebula and turns its output into handshake state and callbacks. startNebula
 * kills strays, resets the tracker, opens a log and starts the process with one reaper and two
 * pump tasks. Each pump cuts its pipe's bytes into lines, writes them to the run's log and hands
 * them to inspectLine, which updates the tracker and calls the server. Both pumps share the
 * tracker and the log, each behind its own mutex, while mutex_ guards only the pointer to the
 * current log. stopNebula kills first and then closes the log.
 */
#include "service/core/nebula_supervision.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "common/format.h"
#include "common/time_text.h"
#include "service/core/nebula_log_inspector.h"
#include "service/logging/logging.h"
#include "service/logging/sync_writer.h"

namespace wardend::core {

using logging::ErrorLogf;
using logging::Errorf;
using logging::Infof;
using logging::Warningf;

void HandshakeTracker::reset() {
  std::scoped_lock lock(nebula_handshake_mutex_);
  nebula_cidr_.clear();
  lighthouse_statuses_ = {};
  dns_installed_ = false;
}

void HandshakeTracker::recordInterfaceActive(std::string cidr) {
  std::scoped_lock lock(nebula_handshake_mutex_);
  nebula_cidr_ = std::move(cidr);
}

void HandshakeTracker::recordHandshakeSent(const std::string& peer) {
  std::scoped_lock lock(nebula_handshake_mutex_);
  // try_emplace leaves a known peer as it is. One that had timed out goes back to pending, so it
  // no longer counts towards "all timed out".
  auto [entry, added] = lighthouse_statuses_.try_emplace(peer, LighthouseStatus::handshakePending);
  if (!added && entry->second != LighthouseStatus::handshakeConfirmed)
    entry->second = LighthouseStatus::handshakePending;
}

std::optional<std::string> HandshakeTracker::recordHandshakeReceived(const std::string& peer) {
  std::scoped_lock lock(nebula_handshake_mutex_);
  lighthouse_statuses_[peer] = LighthouseStatus::handshakeConfirmed;
  // While the address is unknown the flag stays unset, so a handshake seen before the interface
  // line does not use up the one chance: the next handshake after that line returns the address.
  if (dns_installed_ || nebula_cidr_.empty()) return std::nullopt;
  dns_installed_ = true;
  return nebula_cidr_;
}

bool HandshakeTracker::recordHandshakeTimedOut(const std::string& peer) {
  std::scoped_lock lock(nebula_handshake_mutex_);
  lighthouse_statuses_[peer] = LighthouseStatus::handshakeTimedOut;
  // The peer was entered just above, so the map is not empty and all_of cannot be true by default.
  // With two peers, one timed out and one pending gives false; when the second times out too, the
  // result is true.
  return std::ranges::all_of(lighthouse_statuses_,
                             [](const auto& entry) { return entry.second == LighthouseStatus::handshakeTimedOut; });
}

std::string HandshakeTracker::nebulaCidr() const {
  std::scoped_lock lock(nebula_handshake_mutex_);
  return nebula_cidr_;
}

std::map<std::string, LighthouseStatus> HandshakeTracker::lighthouseStatuses() const {
  std::scoped_lock lock(nebula_handshake_mutex_);
  return lighthouse_statuses_;
}

bool HandshakeTracker::dnsInstalled() const {
  std::scoped_lock lock(nebula_handshake_mutex_);
  return dns_installed_;
}

void NebulaLineSplitter::feed(std::string_view bytes, const LineHandler& handler) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // Without a line feed `end` is npos, and the part is all that remains.
    const std::string_view part = bytes.substr(0, end);
    if (!skipping_) {
      // With 65530 bytes pending and a part of 10, the sum 65540 exceeds 65536: 6 bytes are added,
      // the line is handed over and the other 4 are dropped. A line of exactly 65536 bytes still
      // passes whole.
      if (pending_.size() + part.size() > kMaxLineBytes) {
        pending_.append(part.substr(0, kMaxLineBytes - pending_.size()));
        handler(pending_);
        pending_.clear();
        skipping_ = true;
      } else {
        pending_.append(part);
      }
    }
    if (end == std::string_view::npos) return;
    // The cut line was already handed over, so its line feed only ends the skipping.
    if (skipping_) {
      skipping_ = false;
    } else {
      // Tested on the pending text and not on the part, so a carriage return that came in an
      // earlier feed than its line feed is still dropped.
      if (pending_.ends_with('\r')) pending_.pop_back();
      handler(pending_);
      pending_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
}

void NebulaLineSplitter::finish(const LineHandler& handler) {
  // A line being skipped was delivered when it was cut, and empty pending text is no line. Both
  // fields are then cleared, so the splitter can take a new stream.
  if (!skipping_ && !pending_.empty()) {
    if (pending_.ends_with('\r')) pending_.pop_back();
    handler(pending_);
  }
  pending_.clear();
  skipping_ = false;
}

// One run's log file, shared by its two pumps and the supervisor; the lock
// keeps a close from racing a pump's write.
struct NebulaSupervisor::RunLog {
  std::mutex mutex;
  // Null once closeLogFile has run; a pump that still holds the RunLog then skips its write.
  std::unique_ptr<logging::SyncWriter> writer;
};

void NebulaSupervisor::startMarkTask(const char* name, const std::function<void()>& mark) {
  // The mark runs as a task of its own, so a slow one does not keep the pump from draining its
  // pipe.
  if (auto started = mark_tasks_.go(name, mark); !started) {
    Warningf("supervisor: %s not run: %v", name, started.error());
  }
}

NebulaSupervisor::NebulaSupervisor(NebulaCallbacks callbacks, common::TaskGroup& markTasks,
                                   common::PanicReporter report, NebulaSupervisorOptions options)
    : callbacks_(std::move(callbacks)),
      mark_tasks_(markTasks),
      options_(std::move(options)),
      pumps_(std::move(report)) {}

NebulaSupervisor::~NebulaSupervisor() = default;

common::Status NebulaSupervisor::startNebula(const std::string& configPath) {
  // A failed kill is only logged, and the start goes on.
  if (auto killed = options_.kill_nebula_processes(); !killed) {
    Infof("supervisor: error killing pre-existing nebula processes: %v", killed.error());
  }
  handshakes_.reset();

  auto program = options_.nebula_location();
  if (!program) return common::fail(program.error());
  std::error_code statError;
  // The overload with an error code does not throw; a path that cannot be examined counts as not
  // found.
  if (!std::filesystem::exists(*program, statError)) {
    return common::fail(common::sprintf("nebula executable not found at %s", *program), common::ErrorKind::kNotFound);
  }

  auto logsDirectory = options_.logs_directory();
  if (!logsDirectory) return common::fail(logsDirectory.error());
  if (auto closed = closeLogFile(); !closed) {
    ErrorLogf("supervisor: failed to close nebula output file: %v", closed.error());
  }
  const std::string logPath = (std::filesystem::path(*logsDirectory) /
                               ("nebula-" + common::fileStamp(std::chrono::system_clock::now()) + ".log"))
                                  .string();
  auto writer = logging::SyncWriter::openAppend(logPath, 0644);
  if (!writer) return common::fail(writer.error());
  // Shared, because each pump keeps the log of its own run: output of an earlier Nebula cannot end
  // up in the file of a later one.
  auto log = std::make_shared<RunLog>();
  log->writer = std::move(*writer);
  {
    std::scoped_lock lock(mutex_);
    nebula_output_file_ = log;
  }
  if (callbacks_.on_log_file_opened) callbacks_.on_log_file_opened(logPath);

  std::string config = configPath;
  if (config.empty()) {
    auto stored = options_.config_file_location();
    if (!stored) return common::fail("no config persisted (provide config in start request)");
    config = std::move(*stored);
  }

  const std::vector<std::string> args = {"-config", config};
  const std::string directory = std::filesystem::path(*program).parent_path().string();
  Infof("supervisor: Starting nebula in directory %s with command: %s %s", directory, *program,
        args[0] + " " + args[1]);
  auto process = NebulaProcess::start(*program, args, directory);
  if (!process) {
    ErrorLogf("supervisor: Failed to start nebula process: %v", process.error());
    return common::fail(process.error());
  }
  Infof("supervisor: Started nebula process with command");
  // Before anything that could fail: a crash from here on leaves a Nebula
  // that the next start must be able to tell as ours.
  if (auto recorded = options_.record_nebula((*process)->pid()); !recorded) {
    Warningf("supervisor: could not record nebula process (pid %d): %v", (*process)->pid(), recorded.error());
  }

  // Without its reaper and pumps the process could not be watched or its
  // output drained: the start fails, and the failed connect's teardown kills it.
  auto pumps = pumps_.go("nebula reaper", [process = *process] { process->reap(); });
  // Each task is started only if the one before it was, so the status returned is that of the
  // first failure.
  if (pumps) {
    pumps = pumps_.go("nebula stdout pump",
                      [this, process = *process, log] { pumpLines("", process, NebulaStream::kStandardOutput, log); });
  }
  if (pumps) {
    pumps = pumps_.go("nebula stderr pump", [this, process = *process, log] {
      pumpLines("ERROR: ", process, NebulaStream::kStandardError, log);
    });
  }
  if (!pumps) {
    ErrorLogf("supervisor: Failed to watch nebula process: %v", pumps.error());
    return common::fail(pumps.error());
  }

  // A plain pause. Success means that Nebula was started and is being watched, not that the tunnel
  // is up; that is learnt later from the handshake lines.
  std::this_thread::sleep_for(options_.settle_time);
  return common::ok();
}

common::Status NebulaSupervisor::closeLogFile() {
  std::shared_ptr<RunLog> log;
  {
    std::scoped_lock lock(mutex_);
    // Moving the pointer out empties the member, so a second close finds nothing and succeeds.
    // mutex_ is released before the log's own lock is taken, so the two are not held together.
    log = std::move(nebula_output_file_);
  }
  if (!log) return common::ok();
  std::scoped_lock lock(log->mutex);
  auto closed = log->writer->close();
  // The writer is dropped even when its close failed, so the pumps write nothing more in either
  // case.
  log->writer.reset();
  return closed;
}

common::Status NebulaSupervisor::stopNebula() {
  common::Status stopped = common::ok();
  if (auto killed = options_.kill_nebula_processes(); !killed) {
    Infof("supervisor: error killing nebula processes: %v", killed.error());
    stopped = killed;
  }
  if (auto closed = closeLogFile(); !closed) {
    // The log is closed whether or not the kill worked, and a failure here replaces the one from
    // the kill.
    stopped = std::unexpected(Errorf("supervisor: failed to close nebula output file: %v", closed.error()));
  }
  return stopped;
}

void NebulaSupervisor::pumpLines(const std::string& prefix, const std::shared_ptr<NebulaProcess>& process,
                                 NebulaStream stream, const std::shared_ptr<RunLog>& log) {
  const auto handleLine = [&](std::string_view line) {
    {
      std::string record = prefix;
      record.append(line);
      record.push_back('\n');
      // The record is complete before the lock is taken and goes out in one write, so lines from
      // the two pumps do not mix.
      std::scoped_lock lock(log->mutex);
      // Write errors are ignored: recognition must go on regardless.
      if (log->writer) (void)log->writer->write(record);
    }
    // Called with the log's lock released: install_dns waits for the server's main lock, whose
    // holder may be in closeLogFile waiting for this log, and the two would block each other. The
    // line goes on without its prefix.
    inspectLine(line);
  };
  NebulaLineSplitter splitter;
  std::array<char, 16384> buffer;
  for (;;) {
    auto count = process->read(stream, buffer);
    // A read error ends the pump just as the end of the stream does; finish still delivers an
    // unterminated last line.
    if (!count || *count == 0) break;
    splitter.feed(std::string_view(buffer.data(), *count), handleLine);
  }
  splitter.finish(handleLine);
}

void NebulaSupervisor::inspectLine(std::string_view line) {
  const NebulaLogEvent event = inspectNebulaLogLine(line);
  switch (event.kind) {
    case NebulaLogEventKind::kNone: return;
    case NebulaLogEventKind::kInterfaceActive: handshakes_.recordInterfaceActive(event.value); return;
    case NebulaLogEventKind::kHandshakeSent: handshakes_.recordHandshakeSent(event.value); return;
    case NebulaLogEventKind::kHandshakeReceived: {
      // Holds an address at most once between resets. install_dns runs on the pump's own task, so
      // this stream is not read again until it returns.
      if (auto address = handshakes_.recordHandshakeReceived(event.value)) {
        Infof("supervisor: first lighthouse handshake confirmed from %s; installing DNS settings", event.value);
        if (callbacks_.install_dns) callbacks_.install_dns(event.value, *address);
      }
      // Asked for on each received handshake, not only the first, because the tunnel may have been
      // marked unavailable in between.
      if (callbacks_.mark_recovered) startMarkTask("CoreServer mark-tunnel-recovered", callbacks_.mark_recovered);
      return;
    }
    case NebulaLogEventKind::kHandshakeTimedOut:
      // The tracker is called first in the condition, so the timeout is recorded even when no
      // callback is set.
      if (handshakes_.recordHandshakeTimedOut(event.value) && callbacks_.mark_unavailable) {
        startMarkTask("CoreServer mark-tunnel-unavailable", callbacks_.mark_unavailable);
      }
      return;
  }
}

}  // namespace wardend::core
