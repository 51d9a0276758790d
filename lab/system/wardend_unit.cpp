/*
 * Controls the service by running shell commands in the container and reading their text output. A
 * start installs the unit, starts it and then polls the journal for an agreed line; only after
 * that is a client worth dialling. Logins are polled in the same way, by comparing session lists.
 * The pipe and the log files are reached through their host paths instead.
 */
#include "lab/system/wardend_unit.h"

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace lab {

// An existing unit file counts as installed, so later starts in the same container neither copy
// nor reload.
std::string installPackageFiles(const BootedDebian& debian, const std::string& packaging) {
  const std::string installed = debian.hostPath("/run/systemd/system/wardend.service");
  if (std::filesystem::exists(installed)) return "";
  std::error_code error;
  std::filesystem::copy_file(packaging + "/wardend.service", installed, error);
  if (error) return "install the unit: " + error.message();
  const auto reloaded = debian.run("systemctl daemon-reload");
  if (reloaded.exit_code != 0) return "reload: " + reloaded.err;
  return "";
}

std::string startWardendUnit(const BootedDebian& debian, const std::string& packaging, const std::string& settled) {
  if (std::string installed = installPackageFiles(debian, packaging); !installed.empty()) return installed;
  const auto started = debian.run("systemctl start wardend", 60s);
  if (started.exit_code != 0) return "systemctl start wardend: " + started.err + wardendJournal(debian);
  // Searching the current run only keeps a line left by an earlier run from ending the wait.
  if (!waitForJournal(debian, settled, 30s)) return "wardend did not log \"" + settled + "\": " + currentRunJournal(debian);
  return "";
}

std::unique_ptr<LabClient> dialWardend(const BootedDebian& debian, std::string& error) {
  auto conn = wardend::ipc::Dial(debian.hostPath(kWardendPipe), 5000ms);
  if (!conn) {
    error = "dial: " + conn.error().message();
    return nullptr;
  }
  return std::make_unique<LabClient>(*conn);
}

std::string wardendJournal(const BootedDebian& debian) {
  return debian.run("journalctl -u wardend -o cat --no-pager").out;
}

std::string invocationId(const BootedDebian& debian) {
  return debian.run("systemctl show -p InvocationID --value wardend").out;
}

// systemd gives each start a new invocation id. The inner command looks it up on every call, so a
// polling caller follows a restart.
std::string currentRunJournal(const BootedDebian& debian) {
  return debian
      .run("journalctl -o cat --no-pager _SYSTEMD_INVOCATION_ID=$(systemctl show -p InvocationID --value wardend)")
      .out;
}

// A missing folder gives an empty text, through the error code. Files are joined in directory
// order, which need not be the order of writing.
std::string wardendLogFiles(const BootedDebian& debian) {
  std::string all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(debian.hostPath(kWardendLogDir), error)) {
    all += readFile(entry.path());
  }
  return all;
}

// Matches do not overlap: "aa" in "aaaa" is found at 0 and 2, so the count is 2. The search
// advances by the length of `what`, which must not be empty.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

bool waitForJournal(const BootedDebian& debian, const std::string& line, std::chrono::seconds within,
                    std::size_t times) {
  const auto deadline = Clock::now() + within;
  while (occurrences(currentRunJournal(debian), line) < times) {
    // Checked after a read, so the journal is searched at least once even with no time allowed.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::vector<Session> sessions(const BootedDebian& debian) {
  const auto listed = debian.run(
      "for id in $(loginctl list-sessions --no-legend | awk '{print $1}'); do"
      "  loginctl show-session \"$id\" -p Id -p Name -p Class -p State; echo; done");
  std::vector<Session> found;
  std::istringstream lines(listed.out);
  Session session;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      // The echo after each session prints the empty line that closes its block. A session that
      // ended after being listed leaves a block without an id, which is dropped.
      if (!session.id.empty()) found.push_back(session);
      session = {};
      continue;
    }
    const auto equals = line.find('=');
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "Id") session.id = value;
    if (key == "Name") session.user = value;
    if (key == "Class") session.session_class = value;
    if (key == "State") session.state = value;
  }
  return found;
}

std::string logIn(const BootedDebian& debian, const std::string& user, bool atTheSeat) {
  // su does not tell the session id, so the new one is recognised by not being in this set. If bob
  // already holds session 2 and gets 5, only 5 can match.
  std::set<std::string> before;
  for (const auto& session : sessions(debian)) before.insert(session.id);
  const std::string seat = atTheSeat ? "XDG_SEAT=seat0 XDG_SESSION_TYPE=tty " : "";
  // setsid -f returns at once, so exit code 0 does not yet mean a session exists. The endless
  // sleep keeps the login open, and the redirections detach it from this command's output.
  if (debian.run(seat + "setsid -f su - " + user + " -c 'exec sleep infinity' </dev/null >/dev/null 2>&1").exit_code !=
      0) {
    return "";
  }
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    for (const auto& session : sessions(debian)) {
      if (session.user == user && !before.contains(session.id) && session.state != "opening") return session.id;
    }
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

}  // namespace lab
