// Same as: stat -L /proc/[0-9]*/exe /proc/[0-9]*/ns/mnt (device and inode),
// field 22 of /proc/<pid>/stat (start time) and
// /proc/sys/kernel/random/boot_id; kill -TERM <pids>, and after one grace for
// all of them kill -KILL <pids still running>. A run is:
// timeout -s KILL <limit> <program> <args> </dev/null 2>&1
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>
#include <utility>

#include "common/format.h"
#include "common/time_text.h"
#include "common/unique_fd_linux.h"
#include "service/process/processes.h"
#include "service/process/spawn_setup_linux.h"

extern char** environ;

namespace wardend::process {

const char* const kNebulaProgramName = "nebula";

namespace {

using Clock = std::chrono::steady_clock;

// Nebula closes its tunnel on SIGTERM; two seconds is ample for that and
// short enough not to hold up a connect.
constexpr std::chrono::milliseconds kTermGrace{2000};
// A killed process normally vanishes at once; one stuck in the kernel may not.
constexpr std::chrono::milliseconds kKillGrace{2000};

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// True once the process behind `pidfd` has ended (a zombie counts).
bool hasEnded(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// Waits until every process of `pidfds` has ended or `deadline` passed: one
// wait for all of them, however many there are.
common::Status waitForAll(const std::vector<int>& pidfds, Clock::time_point deadline) {
  std::vector<pollfd> watched;
  for (int fd : pidfds) {
    if (fd >= 0) watched.push_back({fd, POLLIN, 0});
  }
  while (!watched.empty()) {
    const int ready = ::poll(watched.data(), watched.size(), millisecondsUntil(deadline));
    if (ready == 0) return common::ok();
    if (ready < 0) {
      if (errno == EINTR) continue;
      return common::failErrno("poll pidfd", errno);
    }
    std::erase_if(watched, [](const pollfd& p) { return p.revents != 0; });
  }
  return common::ok();
}

// The owner of /proc/<pid>: the process's effective user.
std::uint32_t readOwner(int procFd, std::string_view pid, bool& known) {
  struct stat info {};
  known = ::fstatat(procFd, std::string(pid).c_str(), &info, 0) == 0;
  return known ? info.st_uid : 0;
}

std::string readComm(int procFd, std::string_view pid) {
  const std::string path = std::string(pid) + "/comm";
  const common::UniqueFd fd(::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  char buffer[64];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n <= 0) return {};
  std::string name(buffer, static_cast<std::size_t>(n));
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

// The file behind one of /proc/<pid>'s magic links; the kernel resolves it
// in the process's own mount namespace, so a container's program is its
// own file, and a program replaced on disk is still the file it runs.
FileId readLinkedFile(int procFd, std::string_view pid, std::string_view link) {
  const std::string path = std::string(pid) + "/" + std::string(link);
  struct stat info {};
  if (::fstatat(procFd, path.c_str(), &info, 0) != 0) return {};
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string readSmallFile(int dirFd, const std::string& path) {
  const common::UniqueFd fd(::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  char buffer[1024];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  return n <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Field 22 of /proc/<pid>/stat; the command name before it is in
// parentheses and may itself hold blanks and parentheses. 0 when unreadable.
std::uint64_t readStartTime(int procFd, std::string_view pid) {
  const std::string stat = readSmallFile(procFd, std::string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::string_view rest(stat);
  rest.remove_prefix(close + 1);
  // Fields 3 (the state) to 21 come first.
  for (int field = 3; field < 22; ++field) {
    const auto blank = rest.find_first_not_of(' ');
    if (blank == std::string_view::npos) return 0;
    rest.remove_prefix(blank);
    rest.remove_prefix(std::min(rest.find(' '), rest.size()));
  }
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  rest.remove_prefix(start);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  return ec == std::errc() && end != rest.data() ? value : 0;
}

std::string readBootId() {
  std::string id = readSmallFile(AT_FDCWD, "/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

FileId fileOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// What the kill rule reads of one process. The executable and the mount
// namespace stay unknown for a process this one may not look at.
ProcessEntry readEntry(int procFd, std::string_view pid, int number) {
  ProcessEntry process{number, readComm(procFd, pid), readLinkedFile(procFd, pid, "exe"),
                       readLinkedFile(procFd, pid, "ns/mnt"), 0, readStartTime(procFd, pid)};
  bool owned = false;
  process.uid = readOwner(procFd, pid, owned);
  if (!owned) process.executable = {};
  return process;
}

class LinuxProcessTable final : public ProcessTable {
 public:
  common::Result<std::vector<ProcessEntry>> list() override {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    if (!dir) return common::failErrno("open /proc", errno);
    std::vector<ProcessEntry> entries;
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;
      const std::string_view name(entry->d_name);
      int pid = 0;
      const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
      // A process that ends meanwhile, or hides its name, gets an empty name
      // and an unknown executable; so does another user's when this process
      // may not look at it.
      entries.push_back(readEntry(::dirfd(dir.get()), name, pid));
    }
    if (errno != 0) return common::failErrno("read /proc", errno);
    return entries;
  }

  std::vector<common::Status> terminateAll(const std::vector<int>& pids, const OwnNebula& nebula) override {
    std::vector<common::Status> outcomes(pids.size(), common::ok());
    std::vector<common::UniqueFd> pinned;
    std::vector<int> pidfds(pids.size(), -1);
    const auto signalAll = [&](int signal, const char* name) {
      for (std::size_t i = 0; i < pids.size(); ++i) {
        if (pidfds[i] < 0 || hasEnded(pidfds[i])) continue;
        if (pidfdSendSignal(pidfds[i], signal) != 0 && errno != ESRCH) {
          outcomes[i] = common::failErrno(common::sprintf("send %s to pid %d", name, pids[i]), errno);
          pidfds[i] = -1;
        }
      }
    };
    for (std::size_t i = 0; i < pids.size(); ++i) {
      // pid 0 and negative pids would address process groups.
      if (pids[i] <= 0) {
        outcomes[i] = common::fail(common::sprintf("invalid pid %d", pids[i]), common::ErrorKind::kInvalid);
        continue;
      }
      // A pidfd pins this very process, so a recycled pid is never signalled;
      // the check after pinning finds a pid reused since the listing.
      common::UniqueFd pidfd(pidfdOpen(pids[i]));
      if (pidfd.get() < 0) {
        if (errno != ESRCH) outcomes[i] = common::failErrno(common::sprintf("pidfd_open %d", pids[i]), errno);
        continue;
      }
      const common::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (proc.get() < 0 || !isOwnNebula(readEntry(proc.get(), std::to_string(pids[i]), pids[i]), nebula)) continue;
      pidfds[i] = pidfd.get();
      pinned.push_back(std::move(pidfd));
    }
    signalAll(SIGTERM, "SIGTERM");
    if (auto waited = waitForAll(pidfds, Clock::now() + kTermGrace); !waited) return failAll(outcomes, pidfds, waited.error());
    signalAll(SIGKILL, "SIGKILL");
    if (auto waited = waitForAll(pidfds, Clock::now() + kKillGrace); !waited) return failAll(outcomes, pidfds, waited.error());
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (pidfds[i] >= 0 && !hasEnded(pidfds[i])) {
        outcomes[i] = common::fail(common::sprintf("pid %d did not exit after SIGKILL", pids[i]),
                                   common::ErrorKind::kTimeout);
      }
    }
    return outcomes;
  }

 private:
  static std::vector<common::Status> failAll(std::vector<common::Status> outcomes, const std::vector<int>& pidfds,
                                             const common::Error& error) {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (pidfds[i] >= 0 && outcomes[i]) outcomes[i] = common::fail(error);
    }
    return outcomes;
  }
};

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The child leads its own process group, so this also ends anything it started.
void killAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  reap(pid);
}

}  // namespace

ProcessTable& systemProcessTable() {
  static LinuxProcessTable table;
  return table;
}

common::Status KillNebulaProcesses(const std::string& nebulaPath, const std::vector<ProcessIdentity>& started) {
  return KillNebulaProcesses(systemProcessTable(), OwnNebula{.executable = fileOf(nebulaPath),
                                                             .mount_namespace = fileOf("/proc/self/ns/mnt"),
                                                             .uid = static_cast<std::uint32_t>(::geteuid()),
                                                             .boot_id = readBootId(),
                                                             .started = started});
}

common::Result<ProcessIdentity> identifyProcess(int pid) {
  if (pid <= 0) return common::fail(common::sprintf("invalid pid %d", pid), common::ErrorKind::kInvalid);
  const common::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return common::failErrno("open /proc", errno);
  const std::uint64_t start = readStartTime(proc.get(), std::to_string(pid));
  if (start == 0) return common::fail(common::sprintf("no process %d", pid), common::ErrorKind::kNotFound);
  const std::string boot = readBootId();
  if (boot.empty()) return common::fail("read /proc/sys/kernel/random/boot_id: empty or missing");
  return ProcessIdentity{pid, start, boot};
}

std::vector<ProcessIdentity> stillRunning(const std::vector<ProcessIdentity>& processes) {
  std::vector<ProcessIdentity> running;
  for (const ProcessIdentity& process : processes) {
    auto now = identifyProcess(process.pid);
    if (now && *now == process) running.push_back(process);
  }
  return running;
}

common::Result<RunResult> runCombinedOutput(const std::string& program, const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int ends[2];
  // Close-on-exec keeps the write end out of programs that other tasks start
  // meanwhile, which would otherwise hold the pipe open past this child's end.
  if (::pipe2(ends, O_CLOEXEC) != 0) return common::failErrno("pipe", errno);
  common::UniqueFd readEnd(ends[0]);
  common::UniqueFd writeEnd(ends[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = 0;
  {
    const SpawnSetup setup(SpawnOptions{.stdout_fd = writeEnd.get(), .stderr_fd = writeEnd.get(), .directory = {}, .own_process_group = true});
    spawned = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  }
  writeEnd.reset();
  if (spawned != 0) return common::failErrno("start " + program, spawned);

  const common::UniqueFd pidfd(pidfdOpen(pid));
  if (pidfd.get() < 0) {
    const int err = errno;
    killAndReap(pid);
    return common::failErrno(common::sprintf("pidfd_open %d", pid), err);
  }

  RunResult result;
  bool outputClosed = false;
  bool exited = false;
  char buffer[16384];
  while (!outputClosed || !exited) {
    if (Clock::now() >= deadline) {
      killAndReap(pid);
      return common::fail(common::sprintf("%s timed out after %s", program, common::durationText(limit)),
                          common::ErrorKind::kTimeout);
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (!outputClosed) watched[count++] = {readEnd.get(), POLLIN, 0};
    if (!exited) watched[count++] = {pidfd.get(), POLLIN, 0};
    const int ready = ::poll(watched, count, millisecondsUntil(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      killAndReap(pid);
      return common::failErrno("poll", err);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (watched[i].fd == pidfd.get()) {
        exited = true;
        continue;
      }
      const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        outputClosed = true;
      } else if (errno != EINTR) {
        const int err = errno;
        killAndReap(pid);
        return common::failErrno("read output of " + program, err);
      }
    }
  }

  const int status = reap(pid);
  result.exit_code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}

}  // namespace wardend::process
