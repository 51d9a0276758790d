// A desktop of its own for tessaro_ui inside the lab: a virtual X display
// (Xvfb), a private session bus whose only service is the accessibility bus
// launcher, and the real tessaro_ui started on them with the lab's settings.
// Every process runs inside the network namespace given (hx-client: the
// client must reach wardend's pipe and the lab servers), in a process group
// of its own, and is stopped by its id when the session ends.
//
// Same as, roughly:
//   ip netns exec hx-client Xvfb :N -screen 0 1280x800x24 -nolisten tcp
//   ip netns exec hx-client dbus-daemon --config-file=<scratch>/session.conf --nofork
//   ip netns exec hx-client env DISPLAY=:N DBUS_SESSION_BUS_ADDRESS=... tessaro_ui
//
// One thread uses a session; a reader thread of its own collects the
// program's standard output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "lab/ui_driver/accessible.h"

namespace lab::ui {

struct SessionSettings {
  std::string bin;      // the build's program folder (tessaro_ui, lab-browser)
  std::string lab_dir;  // the lab's state folder (deployment.json, tls/ca.pem)
  std::string pipe;     // wardend's pipe
  std::string scratch;  // a folder of the session's own: config, runtime folder, logs
  std::string netns = "hx-client";
};

class UiSession {
 public:
  explicit UiSession(SessionSettings settings);
  // Stops the program, the buses and the display.
  ~UiSession();
  UiSession(const UiSession&) = delete;
  UiSession& operator=(const UiSession&) = delete;

  // Starts the display and the session bus, and points this process at them
  // (DISPLAY, DBUS_SESSION_BUS_ADDRESS), so a Driver connected afterwards
  // sees the program's accessibility bus.
  [[nodiscard]] common::Status startDesktop();

  // Starts a tray host (trayer) on the display; it owns the system tray
  // selection once it is up. stopTray ends it, as a panel that goes away.
  [[nodiscard]] common::Status startTray();
  void stopTray();

  // Starts tessaro_ui with the lab's environment and its accessibility on.
  // Its preferences and stores live under configHome(), which persists from
  // one start to the next. `extra` adds or replaces environment entries.
  [[nodiscard]] common::Status startProgram(const std::vector<std::pair<std::string, std::string>>& extra = {});
  // Starts tessaro_ui once more, as a person does while it already runs, and
  // waits for that second start to end; its exit status.
  [[nodiscard]] common::Result<int> runSecondInstance(Deadline deadline);
  // SIGTERM, then SIGKILL after 10 s; waits for its end.
  void stopProgram();
  // Waits up to the deadline for the program to end by itself; its exit
  // status, or nullopt while it runs.
  std::optional<int> waitForExit(Deadline deadline);
  pid_t programPid() const { return program_; }
  // When startProgram forked it.
  Clock::time_point programStarted() const { return program_started_; }

  // The next line of the program's standard output that starts with
  // `prefix`, with the time it arrived. Lines read before are kept.
  [[nodiscard]] common::Result<std::pair<std::string, Clock::time_point>> waitForOutput(const std::string& prefix,
                                                                                       Deadline deadline);

  // Saves a PNG of the display; `area` crops it (clipped to the screen).
  [[nodiscard]] common::Status screenshot(const std::string& png, std::optional<Rect> area = std::nullopt) const;

  const std::string& display() const { return display_; }
  std::string configHome() const { return settings_.scratch + "/config"; }
  std::string programLog() const { return settings_.scratch + "/tessaro_ui.log"; }

 private:
  // A socket connected to the display's server inside the namespace, or -1.
  int connectToDisplayInNamespace() const;
  // Forks `argv` into the namespace in a new process group, its standard
  // error (and output, unless `stdout_fd` is given) to `log`; `keep_fd`, when
  // not negative, stays open in the child under its number.
  common::Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& log, int keep_fd, int stdout_fd);
  static void stopGroup(pid_t& pid);
  std::vector<std::string> baseEnvironment() const;
  // The program's environment: the lab's settings, then `extra`.
  std::vector<std::string> programEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) const;

  SessionSettings settings_;
  std::string display_;
  std::string bus_address_;
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  pid_t tray_ = -1;
  pid_t program_ = -1;
  std::vector<std::pair<std::string, std::string>> program_extra_;
  Clock::time_point program_started_;

  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::pair<std::string, Clock::time_point>> lines_;
  bool output_closed_ = false;
};

}  // namespace lab::ui
