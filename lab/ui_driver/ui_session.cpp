/*
 * Builds a private desktop out of child processes and runs the program on it. Each child comes
 * from spawn, which forks it into the lab's network namespace as leader of its own process group,
 * and stopGroup ends it by that group. startDesktop has to succeed first: it learns the display
 * name and bus address that baseEnvironment then hands to later children, and startTray and
 * startProgram refuse without a display. The program's standard output runs through a pipe to a
 * reader thread, which queues timed lines under mutex_ for waitForOutput. Screenshots bypass the
 * program and read the X server's root window directly.
 */
#include "lab/ui_driver/ui_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QImage>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace lab::ui {
namespace {

using common::fail;
using namespace std::chrono_literals;

// Reads one line from `fd`, waiting on the descriptor itself up to the deadline.
common::Result<std::string> readLine(int fd, Deadline deadline) {
  // Bytes are read one at a time, so nothing after the newline is taken from the descriptor. The
  // newline itself is not part of the result.
  std::string line;
  for (;;) {
    // The time left is worked out anew each round, so interrupted polls and slowly arriving bytes
    // cannot stretch the wait past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("no answer in time", common::ErrorKind::kTimeout);
    pollfd one{fd, POLLIN, 0};
    const int ready = poll(&one, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return common::failErrno("poll", errno);
    if (ready == 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means that no write end is open any more, which is how a child that died early
    // shows up. This works only if the caller has closed its own copy of the write end; otherwise
    // the wait would last until the deadline.
    if (n <= 0) return fail("ended before it answered", common::ErrorKind::kClosed);
    if (c == '\n') return line;
    line += c;
  }
}

// A bus with no service but the accessibility bus launcher: nothing of the
// machine's own desktop (keyrings, settings daemons) starts on it.
std::string sessionBusConfig(const std::string& address, const std::string& services) {
  // The two {} slots take the listen address and then the service folder. A literal brace added to
  // this text would have to be doubled, as fmt reads it as a format string.
  return fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
                     address, services);
}

// Written into the service folder by startDesktop. The bus daemon runs the Exec line when a client
// first asks for org.a11y.Bus, so the launcher becomes a descendant of the daemon and ends with
// its group.
constexpr const char* kAccessibilityBusService =
    "[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/libexec/at-spi-bus-launcher\n";

}  // namespace

UiSession::UiSession(SessionSettings settings) : settings_(std::move(settings)) {}

// Clients go before the servers they are connected to: program and tray first, then the bus, then
// the display. stopProgram also joins reader_, since destroying a joinable std::thread would
// terminate this process.
UiSession::~UiSession() {
  stopProgram();
  stopTray();
  stopGroup(bus_);
  stopGroup(xvfb_);
}

// Takes the pid by reference and sets it to -1, so a second call does nothing and the start
// methods see that the slot is free.
void UiSession::stopGroup(pid_t& pid) {
  // The guard matters because kill takes a negated id: 0 would signal this process's own group,
  // and -1 would turn into a signal to process 1.
  if (pid <= 0) return;
  // The group holds what the process started (the bus launcher, the
  // accessibility bus and its registry).
  kill(-pid, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + 10s;
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // If the loop above has already reaped the child, this call returns -1 rather than 0 and the
  // branch is skipped. Only a leader still running after 10 s gets here.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // The leader is gone, but others in its group may have outlived SIGTERM. The group id stays
  // valid as long as it has a member; with none left, the call just fails.
  kill(-pid, SIGKILL);
  pid = -1;
}

// Returns as soon as the fork succeeds. A failed setns or execve is not reported here: the child
// exits with 126 or 127, and the caller notices through a closed pipe or the exit status.
common::Result<pid_t> UiSession::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                       const std::string& log, int keep_fd, int stdout_fd) {
  const std::string netns = "/run/netns/" + settings_.netns;
  const int ns = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
  if (ns < 0) return common::failErrno("open " + netns, errno);
  // Append mode keeps the output of earlier starts in the same log.
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) {
    close(ns);
    return common::failErrno("open " + log, errno);
  }
  // Both pointer arrays are built before the fork because allocating memory is not
  // async-signal-safe. They point into argv and env, which must stay unchanged until the child has
  // its copy.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    close(ns);
    close(log_fd);
    return common::failErrno("fork", errno);
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    if (setns(ns, CLONE_NEWNET) != 0) _exit(126);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    // dup2 leaves its target without close-on-exec, so the standard streams survive execve while
    // the originals, opened with O_CLOEXEC, close by themselves.
    dup2(stdout_fd >= 0 ? stdout_fd : log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    // Clears close-on-exec in the child only. The descriptor keeps its number, which the caller
    // has already written into argv, as with -displayfd.
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // Set in the parent as well as in the child, so the group exists whichever runs first. Otherwise
  // an early stopGroup could signal a group that is not there yet.
  setpgid(pid, pid);
  close(ns);
  close(log_fd);
  return pid;
}

// The environment is built from a short list instead of being inherited whole, so a DISPLAY or bus
// address of the machine's own desktop does not reach the children. Unset variables are left out.
// The last two entries appear only once startDesktop has filled them in: Xvfb gets neither, and
// the bus daemon gets only DISPLAY.
std::vector<std::string> UiSession::baseEnvironment() const {
  std::vector<std::string> env;
  for (const char* name : {"PATH", "HOME", "USER", "LANG", "LC_ALL", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.push_back("XDG_RUNTIME_DIR=" + settings_.scratch + "/run");
  if (!display_.empty()) env.push_back("DISPLAY=" + display_);
  if (!bus_address_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  return env;
}

common::Status UiSession::startDesktop() {
  std::error_code ignored;
  std::filesystem::create_directories(settings_.scratch + "/services", ignored);
  std::filesystem::create_directories(settings_.scratch + "/run", ignored);
  chmod((settings_.scratch + "/run").c_str(), 0700);

  // Xvfb picks a free display itself and writes its number once it listens.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return common::failErrno("pipe", errno);
  auto xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x800x24",
                     "-nolisten", "tcp", "-noreset"},
                    baseEnvironment(), settings_.scratch + "/xvfb.log", ready[1], -1);
  // The child holds its own copy now. Closing this one lets readLine see the end of the pipe if
  // Xvfb dies before it answers.
  close(ready[1]);
  if (!xvfb) {
    close(ready[0]);
    return fail(xvfb.error().wrap("start Xvfb"));
  }
  // Stored before the wait, so the destructor stops Xvfb even when a later step fails.
  xvfb_ = *xvfb;
  auto number = readLine(ready[0], within(30s));
  close(ready[0]);
  if (!number) return fail(number.error().wrap("Xvfb (see " + settings_.scratch + "/xvfb.log)"));
  // Xvfb writes the bare number, so an answer of "5" becomes ":5".
  display_ = ":" + *number;

  const std::string services = settings_.scratch + "/services";
  std::ofstream(services + "/org.a11y.Bus.service") << kAccessibilityBusService;
  const std::string config = settings_.scratch + "/session.conf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon is started to read it.
  std::ofstream(config) << sessionBusConfig("unix:path=" + settings_.scratch + "/session-bus", services);
  if (pipe2(ready, O_CLOEXEC) != 0) return common::failErrno("pipe", errno);
  auto bus = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork",
                    "--print-address=" + std::to_string(ready[1])},
                   baseEnvironment(), settings_.scratch + "/session-bus.log", ready[1], -1);
  close(ready[1]);
  if (!bus) {
    close(ready[0]);
    return fail(bus.error().wrap("start the session bus"));
  }
  bus_ = *bus;
  auto address = readLine(ready[0], within(30s));
  close(ready[0]);
  if (!address) return fail(address.error().wrap("session bus (see " + settings_.scratch + "/session-bus.log)"));
  bus_address_ = *address;

  // These change the environment of this whole process, and come last so that it points only at a
  // desktop that is up. A Driver has to connect after this.
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  // An inherited accessibility bus address would be used ahead of the one this session bus
  // announces, and the Driver would look at another desktop.
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("WAYLAND_DISPLAY");
  return common::ok();
}

common::Status UiSession::startTray() {
  if (display_.empty()) return fail("the desktop is not started");
  // tray_ is reset only by stopGroup, so a tray host that ended by itself still counts as running
  // until stopTray is called.
  if (tray_ > 0) return fail("the tray host already runs");
  // A strip at the top left of the screen, the only thing there: no window
  // manager places it.
  auto tray = spawn({"/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--heighttype",
                     "pixel", "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false", "--transparent",
                     "false", "--expand", "false"},
                    baseEnvironment(), settings_.scratch + "/trayer.log", -1, -1);
  if (!tray) return fail(tray.error().wrap("start trayer"));
  // Success means that trayer was forked, not that it already owns the tray selection; a caller
  // that needs the tray has to wait for that itself.
  tray_ = *tray;
  return common::ok();
}

void UiSession::stopTray() { stopGroup(tray_); }

std::vector<std::string> UiSession::programEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) const {
  std::vector<std::pair<std::string, std::string>> wanted = {
      {"XDG_CONFIG_HOME", configHome()},
      {"VANTRI_DEPLOYMENT_FILE", settings_.lab_dir + "/deployment.json"},
      {"BROWSER", settings_.bin + "/lab-browser"},
      {"HX_LAB_TLS_CA", settings_.lab_dir + "/tls/ca.pem"},
      {"VANTRI_SUPERVISOR_PIPE", settings_.pipe},
      {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
      {"QT_QPA_PLATFORM", "xcb"},
      // A sanitizer build's leak report would only list what the X and D-Bus
      // libraries keep to the end.
      {"ASAN_OPTIONS", "detect_leaks=0"},
  };
  // An entry in extra replaces the default of the same name, and if extra repeats a name, the last
  // one wins.
  for (const auto& entry : extra) {
    std::erase_if(wanted, [&](const auto& have) { return have.first == entry.first; });
    wanted.push_back(entry);
  }
  std::vector<std::string> env = baseEnvironment();
  // The same replacement against the base environment keeps each of these names single. With
  // ASAN_OPTIONS set in this process, for example, the inherited entry is removed and
  // detect_leaks=0 takes its place, unless extra gave another value.
  for (const auto& [name, value] : wanted) {
    std::erase_if(env, [&](const std::string& have) { return have.starts_with(name + "="); });
    env.push_back(name + "=" + value);
  }
  return env;
}

common::Status UiSession::startProgram(const std::vector<std::pair<std::string, std::string>>& extra) {
  if (display_.empty()) return fail("the desktop is not started");
  // program_ stays set after the program ends by itself, until waitForExit or stopProgram has
  // reaped it. One of them has to run before the next start.
  if (program_ > 0) return fail("tessaro_ui already runs");
  // Kept so that runSecondInstance can give the second start the same environment.
  program_extra_ = extra;
  const std::vector<std::string> env = programEnvironment(extra);

  {
    // Clears what an earlier run left behind, so waitForOutput cannot match an old line or report
    // the old end of output.
    std::lock_guard lock(mutex_);
    lines_.clear();
    output_closed_ = false;
  }
  if (reader_.joinable()) reader_.join();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return common::failErrno("pipe", errno);
  program_started_ = Clock::now();
  auto program = spawn({settings_.bin + "/tessaro_ui"}, env, programLog(), -1, out[1]);
  // With this copy open the reader would never see the end of the output, and joining it would
  // hang.
  close(out[1]);
  if (!program) {
    close(out[0]);
    return fail(program.error().wrap("start tessaro_ui"));
  }
  program_ = *program;
  reader_ = std::thread([this, fd = out[0]] {
    // Holds an unfinished line between reads: "ab" followed by "c\n" gives one line, "abc". Text
    // after the last newline is not queued when the output ends.
    std::string line;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Taken before waiting for the lock, so a busy mutex does not shift the arrival time. Lines
      // completed by the same read share it.
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        lines_.emplace_back(std::move(line), now);
        line.clear();
      }
      arrived_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    // Set under the lock and then announced, so a waiter fails at once instead of sleeping until
    // its deadline.
    output_closed_ = true;
    arrived_.notify_all();
  });
  return common::ok();
}

void UiSession::stopProgram() {
  // The group has to go before the join: the reader ends only when every holder of the pipe's
  // write end is gone, including processes the program started.
  stopGroup(program_);
  if (reader_.joinable()) reader_.join();
}

common::Result<int> UiSession::runSecondInstance(Deadline deadline) {
  if (program_ <= 0) return fail("no first tessaro_ui runs");
  auto second = spawn({settings_.bin + "/tessaro_ui"}, programEnvironment(program_extra_),
                      settings_.scratch + "/second_instance.log", -1, -1);
  if (!second) return fail(second.error().wrap("start a second tessaro_ui"));
  int status = 0;
  // Polls without blocking so that the deadline can be checked; a second instance that overstays
  // is stopped with its whole group.
  while (waitpid(*second, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      pid_t pid = *second;
      stopGroup(pid);
      return fail("the second tessaro_ui did not end", common::ErrorKind::kTimeout);
    }
    std::this_thread::sleep_for(20ms);
  }
  // Follows the shell's convention for a death by signal: SIGTERM, number 15, gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program that ended is reaped here and program_ is reset, so its status is handed out once;
// later calls return nullopt, just as they do when nothing was started.
std::optional<int> UiSession::waitForExit(Deadline deadline) {
  if (program_ <= 0) return std::nullopt;
  int status = 0;
  for (;;) {
    if (waitpid(program_, &status, WNOHANG) == program_) break;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  // What it started (the browser) goes with it.
  kill(-program_, SIGKILL);
  program_ = -1;
  if (reader_.joinable()) reader_.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

common::Result<std::pair<std::string, Clock::time_point>> UiSession::waitForOutput(const std::string& prefix,
                                                                                  Deadline deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Lines that do not match are dropped, so calls must follow the order of the output. With "A",
    // "B", "C" queued, waiting for "B" discards "A", returns "B" and leaves "C" for the next call.
    while (!lines_.empty()) {
      auto line = std::move(lines_.front());
      lines_.pop_front();
      if (line.first.starts_with(prefix)) return line;
    }
    // Checked only after the queue is drained, so a line printed just before the program ended is
    // still found.
    if (output_closed_) return fail("tessaro_ui ended before it printed \"" + prefix + "\"", common::ErrorKind::kClosed);
    if (!arrived_.wait_until(lock, deadline, [this] { return !lines_.empty() || output_closed_; })) {
      return fail("tessaro_ui printed no \"" + prefix + "\" in time", common::ErrorKind::kTimeout);
    }
  }
}

// The server listens in the lab's namespace on an abstract socket besides
// /tmp/.X11-unix/X<n>, a file that the exit of another test's server of the
// same number can take away; the abstract one is reached from a thread that
// joins the namespace for the socket alone. -1 when it cannot be.
int UiSession::connectToDisplayInNamespace() const {
  int fd = -1;
  // setns moves only the calling thread, so a short-lived thread leaves the rest of this process
  // in its own namespace. The socket keeps the namespace it was created in after the thread ends,
  // and the immediate join makes writing fd by reference sound.
  std::thread([&] {
    const int ns = open(("/run/netns/" + settings_.netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    const bool joined = setns(ns, CLONE_NEWNET) == 0;
    close(ns);
    if (!joined) return;
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
    // Copying from the second byte leaves the first one zero, which marks an abstract name. Such
    // names are not zero-terminated, so the length must be exact: for ":5" the name has 17
    // characters, and the length is the offset of sun_path plus 1 plus 17.
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (connect(sock, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      close(sock);
      return;
    }
    fd = sock;
  }).join();
  return fd;
}

common::Status UiSession::screenshot(const std::string& png, std::optional<Rect> area) const {
  int screen_number = 0;
  xcb_connection_t* x = nullptr;
  // From here the connection owns the descriptor, and xcb_disconnect closes it. If this route
  // fails, the ordinary connection by display name is tried.
  if (const int fd = connectToDisplayInNamespace(); fd >= 0) x = xcb_connect_to_fd(fd, nullptr);
  if (x == nullptr || xcb_connection_has_error(x) != 0) {
    if (x != nullptr) xcb_disconnect(x);
    x = xcb_connect(display_.c_str(), &screen_number);
  }
  if (x == nullptr || xcb_connection_has_error(x) != 0) {
    if (x != nullptr) xcb_disconnect(x);
    return fail("cannot reach display " + display_);
  }
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(x, &xcb_disconnect);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;
  Rect cut{0, 0, screen->width_in_pixels, screen->height_in_pixels};
  // Clips the area to the screen: on a width of 1280, x 1200 with width 200 gives left 1200 and
  // right 1280, so 80 columns. An area that is empty or wholly off the screen leaves cut
  // unchanged, and the whole screen is saved.
  if (area) {
    const int left = std::clamp(area->x, 0, cut.width);
    const int top = std::clamp(area->y, 0, cut.height);
    const int right = std::clamp(area->x + area->width, left, cut.width);
    const int bottom = std::clamp(area->y + area->height, top, cut.height);
    if (right > left && bottom > top) cut = {left, top, right - left, bottom - top};
  }
  xcb_generic_error_t* error = nullptr;
  const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(x,
                          xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(cut.x),
                                        static_cast<int16_t>(cut.y), static_cast<uint16_t>(cut.width),
                                        static_cast<uint16_t>(cut.height), ~0u),
                          &error),
      &std::free);
  if (!image) {
    std::free(error);
    return fail("the display gave no image");
  }
  // A 24-bit screen comes as 32-bit pixels, blue first: Qt's RGB32.
  if (image->depth != 24 || xcb_get_image_data_length(image.get()) < cut.width * cut.height * 4) {
    return fail(fmt::format("unexpected image of depth {}", image->depth));
  }
  // QImage uses the reply's memory without copying it, so image has to outlive picture.
  const QImage picture(xcb_get_image_data(image.get()), cut.width, cut.height, cut.width * 4, QImage::Format_RGB32);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(png).parent_path(), ignored);
  if (!picture.save(QString::fromStdString(png), "PNG")) return fail("cannot write " + png);
  return common::ok();
}

}  // namespace lab::ui
