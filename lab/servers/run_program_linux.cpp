// Same as: argv[0] argv[1] … </dev/null >out 2>err, killed after the limit.
#include "lab/servers/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd_linux.h"

extern char** environ;

namespace lab {
namespace {

using Clock = std::chrono::steady_clock;

// Reads both pipes until both close or the deadline passes; false on time-out.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err, Clock::time_point deadline) {
  // Both pipes are polled together. Reading them one after the other could hang: a child blocked
  // on a full error pipe would never close its output.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    // Computed anew in each round, so output that trickles in cannot stretch the limit. The cast
    // cuts off fractions: 0.9 ms left counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      // revents is also set when the other end hangs up, so a closed pipe reaches read, which then
      // returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop. Closing it
        // stays with runProgram.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

common::Result<ProgramResult> runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return common::fail("run program: empty argument vector", common::ErrorKind::kInvalid);
  int out_pipe[2];
  int err_pipe[2];
  // The child inherits none of the four pipe ends; the copies made by dup2 lack the close-on-exec
  // flag and remain as its outputs.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return common::failErrno("run " + argv[0] + ": pipe", errno);
  common::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return common::failErrno("run " + argv[0] + ": pipe", errno);
  common::UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) return common::failErrno("run " + argv[0], spawned);
  // While the parent holds a write end, its pipe never reports end of file and drain would run
  // into the deadline.
  out_write.reset();
  err_write.reset();

  ProgramResult result;
  const bool finished = drain(out_read.get(), err_read.get(), result.out, result.err, Clock::now() + limit);
  if (!finished) kill(pid, SIGKILL);
  int status = 0;
  // A killed child has to be reaped too, or it would remain as a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) return common::fail("run " + argv[0] + ": no answer within the time limit", common::ErrorKind::kTimeout);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace lab
