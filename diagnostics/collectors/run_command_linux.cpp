// Same as: sh -c 'program args… 2>&1 </dev/null' in its own process group,
// killed with SIGKILL when the context ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "diagnostics/collectors/run_command.h"

extern char** environ;

namespace diag::collectors {

namespace {

constexpr int kPollSliceMs = 100;

// Turns a waitpid status into text: a program ending with exit(3) gives "exit status 3", one
// killed by a signal gives that signal's name.
common::Error exitError(int status) {
  if (WIFEXITED(status)) return common::Error(common::sprintf("exit status %d", WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return common::Error(common::sprintf("signal: %s", strsignal(WTERMSIG(status))));
  return common::Error(common::sprintf("wait status %d", status));
}

// Reads until the end of the pipe or an error. The descriptor must be non-blocking: then an empty
// pipe that a surviving child still holds open ends the loop with EAGAIN instead of blocking.
void drain(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

CommandOutput runCommand(const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
  CommandOutput result;
  if (ctx.done()) {
    result.error = ctx.err();
    return result;
  }
  int fds[2];
  // Close-on-exec keeps both ends out of other programs started at the same time. The copies that
  // dup2 makes at 1 and 2 don't carry the flag, so this child keeps its output.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.error = common::Error::fromErrno("pipe", errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child the leader of a new group whose number is its pid. That is what lets
  // kill(-pid) reach its children too, without touching this process.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  // The empty mask keeps the child from inheriting signals blocked in the calling thread.
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so rc is used below, not errno. The parent's
  // write end is closed right after, or the read end would never report the end of output.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    result.error = rc == ENOENT
                       ? common::Error(common::sprintf("exec: %q: executable file not found in $PATH", program),
                                       common::ErrorKind::kNotFound)
                       : common::Error::fromErrno(common::sprintf("exec: %q", program), rc);
    return result;
  }

  bool killed = false;
  bool eof = false;
  int status = 0;
  bool reaped = false;
  // Bounded by the context: every slice either reads, sees the end, or
  // finds the deadline passed and kills the group.
  while (!eof) {
    if (ctx.done()) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    const auto left = ctx.remaining();
    const int wait = static_cast<int>(std::min<std::int64_t>(left.count(), kPollSliceMs));
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      char buffer[65536];
      ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        eof = true;
      }
    }
    // A program that left a child holding the pipe has still ended.
    if (!eof && ::waitpid(pid, &status, WNOHANG) == pid) {
      // The program has ended but a child may hold the pipe open, so waiting for its end could
      // last until the deadline. The drain collects what was already written.
      reaped = true;
      ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
      drain(fds[0], result.output);
      break;
    }
  }
  ::close(fds[0]);
  // A program that closed its output may still run: the wait, too, ends with the context.
  while (!reaped) {
    // After SIGKILL a blocking wait is short; before it, WNOHANG with 10 ms pauses leaves room to
    // test the context. The group is killed only while pid is unreaped, so the number can't have
    // been reused.
    pid_t got = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (got == pid) {
      reaped = true;
    } else if (got < 0 && errno != EINTR) {
      break;
    } else if (got == 0 && ctx.done()) {
      ::kill(-pid, SIGKILL);
      killed = true;
    } else if (got == 0) {
      ::poll(nullptr, 0, 10);
    }
  }
  if (killed) {
    // The context's error replaces the kill signal that the status would show, so callers see the
    // timeout or cancellation as the cause.
    result.error = ctx.err();
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    result.error = exitError(status);
  }
  return result;
}

}  // namespace diag::collectors
