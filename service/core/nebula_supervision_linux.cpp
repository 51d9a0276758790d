// Same as: cd <dir of nebula> && nebula -config <path> </dev/null >pipe1 2>pipe2 &
// with a task that waits for it (waitpid) so it never lingers as a zombie.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd_linux.h"
#include "service/core/nebula_supervision.h"
#include "service/process/spawn_setup_linux.h"

extern char** environ;

namespace wardend::core {

namespace {

struct Pipe {
  common::UniqueFd read;
  common::UniqueFd write;
};

// Close-on-exec keeps both ends out of programs that other tasks start
// meanwhile; one of those holding a write end would keep a pump from ever
// seeing the end of the stream. The write end is moved above the standard
// descriptors, so that the child's dup2 onto 0, 1 and 2 cannot clobber it
// (a service may run with those closed).
common::Status openPipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return common::failErrno("pipe", errno);
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
  if (pipe.write.get() <= STDERR_FILENO) {
    const int moved = ::fcntl(pipe.write.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return common::failErrno("dup pipe", errno);
    pipe.write.reset(moved);
  }
  return common::ok();
}

}  // namespace

common::Result<std::shared_ptr<NebulaProcess>> NebulaProcess::start(const std::string& program,
                                                                    const std::vector<std::string>& args,
                                                                    const std::string& directory) {
  Pipe out;
  Pipe err;
  if (auto opened = openPipe(out); !opened) return common::fail(opened.error());
  if (auto opened = openPipe(err); !opened) return common::fail(opened.error());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = 0;
  {
    const process::SpawnSetup setup(process::SpawnOptions{.stdout_fd = out.write.get(), .stderr_fd = err.write.get(), .directory = directory, .own_process_group = false});
    spawned = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  }
  if (spawned != 0) return common::failErrno("start " + program, spawned);
  return std::shared_ptr<NebulaProcess>(new NebulaProcess(pid, out.read.release(), err.read.release()));
}

NebulaProcess::NebulaProcess(int pid, int stdoutFd, int stderrFd)
    : pid_(pid), stdout_fd_(stdoutFd), stderr_fd_(stderrFd) {}

NebulaProcess::~NebulaProcess() {
  ::close(stdout_fd_);
  ::close(stderr_fd_);
}

common::Result<std::size_t> NebulaProcess::read(NebulaStream stream, std::span<char> buffer) {
  const int fd = stream == NebulaStream::kStandardOutput ? stdout_fd_ : stderr_fd_;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return common::failErrno("read nebula output", errno);
  }
}

void NebulaProcess::reap() {
  int status = 0;
  // ECHILD (someone ignores SIGCHLD, so the kernel reaps) ends the wait too.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace wardend::core
