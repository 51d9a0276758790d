// The posix_spawn attributes and file actions of a child program: output to
// the given descriptors, input from /dev/null, a clean signal mask and
// default handlers. Owned by the spawning thread for the spawn call.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

namespace wardend::process {

struct SpawnOptions {
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::string directory;  // empty: the caller's own
  bool own_process_group = false;
};

class SpawnSetup {
 public:
  explicit SpawnSetup(const SpawnOptions& options) {
    ::posix_spawn_file_actions_init(&actions_);
    // Duplicate first: if a pipe happens to be descriptor 0, opening
    // /dev/null there must not clobber it before it is copied.
    ::posix_spawn_file_actions_adddup2(&actions_, options.stdout_fd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions_, options.stderr_fd, STDERR_FILENO);
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.directory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions_, options.directory.c_str());
    ::posix_spawnattr_init(&attr_);
    // The calling thread may block or ignore signals; the program starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_process_group) {
      ::posix_spawnattr_setpgroup(&attr_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attr_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace wardend::process
