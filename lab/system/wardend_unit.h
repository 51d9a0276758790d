// wardend as the shipped systemd unit inside a booted Debian, for the system
// tests and the benchmarks that run there: starting it, reading its journal
// and log files, and logging people in through PAM so logind has sessions.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lab/system/booted_debian.h"
#include "lab/tests/lab_world.h"

namespace lab {

// Where the shipped unit runs the service from; the build's program folder
// is bound there read-only.
inline constexpr const char* kInstallDir = "/usr/lib/halcyra-access";
inline constexpr const char* kWardendPipe = "/run/ai.korvane.supervisor";
inline constexpr const char* kWardendLogDir = "/var/lib/Korvane/Vantri/logs";
inline constexpr const char* kWardendStorage = "/var/lib/Korvane/Vantri";
// The start-up reconcile with a console user and no request of theirs saved.
inline constexpr const char* kSettledAtTheConsole = "saved request action is \"vpn.disconnect\"";

// Installs what the package would from the tree's packaging folder when it
// is not there yet: the unit, as a runtime unit; an error text, or empty.
std::string installPackageFiles(const BootedDebian& debian, const std::string& packaging);
// The package's files installed, the unit started (systemctl returns once
// the service has reported READY=1) and waited for until the run has logged
// `settled`; an error text, or empty.
std::string startWardendUnit(const BootedDebian& debian, const std::string& packaging, const std::string& settled);
// A root client of the service's pipe, reached from this machine; null with
// the reason in `error` when it cannot be dialled.
std::unique_ptr<LabClient> dialWardend(const BootedDebian& debian, std::string& error);

std::string wardendJournal(const BootedDebian& debian);
// The unit's current run, as systemd names it.
std::string invocationId(const BootedDebian& debian);
// The lines of the unit's current run only.
std::string currentRunJournal(const BootedDebian& debian);
// The service's own log files, written as each line is logged (texts quoted
// in the logfmt way).
std::string wardendLogFiles(const BootedDebian& debian);
// Waits until the current run's journal holds `line` at least `times` times.
bool waitForJournal(const BootedDebian& debian, const std::string& line, std::chrono::seconds within,
                    std::size_t times = 1);
std::size_t occurrences(const std::string& text, const std::string& what);

struct Session {
  std::string id;
  std::string user;
  std::string session_class;
  std::string state;
};
std::vector<Session> sessions(const BootedDebian& debian);
// Logs a user in through su and PAM, as a login on the seat's terminal does
// (XDG_SEAT, XDG_SESSION_TYPE=tty), or without a terminal (a background
// session); the new session's id once logind has finished opening it, or
// empty.
std::string logIn(const BootedDebian& debian, const std::string& user, bool atTheSeat);

}  // namespace lab
