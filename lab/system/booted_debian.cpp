// Same as:
//   NOTIFY_SOCKET=<scratch>/notify.sock systemd-nspawn -D <root> -M <name> -b --console=read-only
//     --register=no --keep-unit --volatile=overlay --notify-ready=yes
//     (--private-network | --network-namespace-path=<netns> --capability=CAP_NET_ADMIN)
//     --bind-ro=<host>:<inside> >console.log
//   nsenter -t <leader> -a sh -c <command>
//   nsenter -t <leader> -a systemctl poweroff
// nspawn reports the container's init on its notify socket (X_NSPAWN_LEADER_PID)
// and, with --notify-ready, passes on systemd's READY=1 once start-up is done.
#include "lab/system/booted_debian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/unique_fd_linux.h"

extern char** environ;

namespace lab {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// glibc 2.36 declares pidfd_open without C linkage, so C++ cannot link it.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// True once the process ended (and was reaped) within the time.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const common::UniqueFd process(openPidfd(pid));
  if (process.get() >= 0) {
    pollfd fd{process.get(), POLLIN, 0};
    const auto deadline = Clock::now() + limit;
    while (poll(&fd, 1, millisecondsLeft(deadline)) < 0 && errno == EINTR) {
    }
  }
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string lastLines(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t found = 0; found <= count && start > 0;) {
    start = text.rfind('\n', start - 1);
    if (start == std::string::npos) return text;
    ++found;
  }
  return text.substr(start);
}

}  // namespace

RootFileSystem buildRootFileSystem(const std::string& script, const std::string& programList) {
  std::vector<std::string> argv = {"bash", script};
  std::istringstream programs(programList);
  for (std::string program; std::getline(programs, program, ':');) argv.push_back(program);
  // Cold, debootstrap downloads and unpacks a few hundred packages.
  auto built = runProgram(argv, 20min);
  RootFileSystem root;
  if (!built) {
    root.error = built.error().message();
  } else if (built->exit_code == 77) {
    root.skipped = true;
  } else if (built->exit_code != 0) {
    root.error = built->err;
  } else {
    root.path = built->out;
    while (!root.path.empty() && root.path.back() == '\n') root.path.pop_back();
  }
  return root;
}

std::string BootedDebian::boot(const DebianOptions& options, std::chrono::seconds limit) {
  if (nspawn_ > 0) return "already booted";
  char pattern[] = "/tmp/hx-system.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
  scratch_ = pattern;

  const std::string notifyPath = scratch_ + "/notify.sock";
  common::UniqueFd notify(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
  if (notify.get() < 0 || bind(notify.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::string("notify socket: ") + std::strerror(errno);
  }

  std::vector<std::string> argv = {"systemd-nspawn", "-D", options.root, "-M", options.machine_name, "-b",
                                   "--console=read-only", "--register=no", "--keep-unit", "--volatile=overlay",
                                   "--notify-ready=yes"};
  if (options.network_namespace.empty()) {
    argv.push_back("--private-network");
  } else {
    // nspawn keeps CAP_NET_ADMIN only for a network of its own making.
    argv.push_back("--network-namespace-path=" + options.network_namespace);
    argv.push_back("--capability=CAP_NET_ADMIN");
  }
  for (const auto& [host, inside] : options.read_only_binds) argv.push_back("--bind-ro=" + host + ":" + inside);

  std::vector<std::string> environment = {"NOTIFY_SOCKET=" + notifyPath};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "NOTIFY_SOCKET=", 14) != 0) environment.emplace_back(*entry);
  }
  std::vector<char*> args, envp;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string console = scratch_ + "/console.log";
  nspawn_ = fork();
  if (nspawn_ < 0) return std::string("fork: ") + std::strerror(errno);
  if (nspawn_ == 0) {
    // A test killed at its time limit takes the container down with it:
    // nspawn asks the container to power off at SIGTERM.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(out, STDERR_FILENO) < 0) {
      _exit(127);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }

  const common::UniqueFd nspawn(openPidfd(nspawn_));
  const auto deadline = Clock::now() + limit;
  bool ready = false;
  while (!ready) {
    pollfd fds[2] = {{notify.get(), POLLIN, 0}, {nspawn.get(), POLLIN, 0}};
    const int polled = poll(fds, 2, millisecondsLeft(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return "no boot within " + std::to_string(limit.count()) + " s: " + lastLines(consoleLog(), 20);
    if (fds[1].revents != 0) {
      waitpid(nspawn_, nullptr, 0);
      nspawn_ = -1;
      return "systemd-nspawn ended during the boot: " + lastLines(consoleLog(), 20);
    }
    char message[4096];
    const ssize_t n = recv(notify.get(), message, sizeof message - 1, 0);
    if (n <= 0) continue;
    std::istringstream lines(std::string(message, static_cast<std::size_t>(n)));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("X_NSPAWN_LEADER_PID=")) leader_ = std::atoi(line.c_str() + 20);
      if (line == "READY=1") ready = true;
    }
  }
  if (leader_ <= 0) return "systemd-nspawn named no leader process";

  const auto state = run("systemctl is-system-running");
  if (state.out != "running\n" && state.out != "degraded\n") {
    return "system state " + state.out + state.err + run("systemctl --failed --no-legend").out;
  }
  if (!options.network_namespace.empty()) {
    // What nspawn does for a network of its own: /proc/sys/net writable.
    const auto writable = run("mount --bind /proc/sys/net /proc/sys/net && mount -o remount,bind,rw /proc/sys/net");
    if (writable.exit_code != 0) return "make /proc/sys/net writable: " + writable.err;
  }
  return "";
}

void BootedDebian::powerOff() {
  if (nspawn_ > 0) {
    // Without a known init, nspawn's own SIGTERM handling asks the container to stop.
    if (leader_ > 0) {
      (void)run("systemctl poweroff", 10s);
    } else {
      kill(nspawn_, SIGTERM);
    }
    if (!waitForExit(nspawn_, 30s)) {
      // Killing the init of a PID namespace kills everything in it.
      if (leader_ > 0) kill(leader_, SIGKILL);
      if (!waitForExit(nspawn_, 10s)) {
        kill(nspawn_, SIGKILL);
        waitpid(nspawn_, nullptr, 0);
      }
    }
  }
  nspawn_ = -1;
  leader_ = -1;
  if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
  scratch_.clear();
}

ProgramResult BootedDebian::run(const std::string& command, std::chrono::seconds limit) const {
  // The environment of a root login, not this process's.
  auto result = runProgram({"nsenter", "-t", std::to_string(leader_), "-a", "env", "-i",
                            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "sh",
                            "-c", command},
                           limit);
  if (!result) return ProgramResult{.exit_code = -1, .out = "", .err = result.error().message()};
  return *result;
}

std::string BootedDebian::hostPath(const std::string& inside) const {
  return "/proc/" + std::to_string(leader_) + "/root" + inside;
}

std::string BootedDebian::consoleLog() const { return scratch_.empty() ? "" : readText(scratch_ + "/console.log"); }

}  // namespace lab
