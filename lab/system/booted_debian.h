// A minimal Debian booted under systemd-nspawn, for tests that need the real
// system services of a user's machine: systemd as PID 1, D-Bus, resolved,
// logind (DESIGN section 7). The cached root stays untouched (a volatile
// overlay); commands run inside through nsenter. Used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "lab/servers/run_program.h"

namespace lab {

// The cached root file system that rootfs.sh (`script`) builds with the
// libraries of the programs in `programList`, joined by ":" as the build
// hands them over (its path in `path`); `skipped` when not root, `error`
// when it cannot be built. Every system test passes the same programs, so
// they share one root.
struct RootFileSystem {
  std::string path;
  bool skipped = false;
  std::string error;
};
RootFileSystem buildRootFileSystem(const std::string& script, const std::string& programList);

struct DebianOptions {
  // The root file system that lab/system/rootfs.sh printed.
  std::string root;
  std::string machine_name;
  // A network namespace to join (such as /run/netns/hx-client); empty for a
  // private one with loopback only.
  std::string network_namespace;
  // Host folder and the folder inside where it appears, read-only.
  std::vector<std::pair<std::string, std::string>> read_only_binds;
};

class BootedDebian {
 public:
  BootedDebian() = default;
  ~BootedDebian() { powerOff(); }
  BootedDebian(const BootedDebian&) = delete;
  BootedDebian& operator=(const BootedDebian&) = delete;

  // Boots and waits until systemd inside reports its start-up finished and
  // is-system-running says running or degraded; an error text, or empty.
  std::string boot(const DebianOptions& options, std::chrono::seconds limit = std::chrono::seconds(60));
  // `systemctl poweroff`, then a bounded wait; a container that does not
  // end in time is killed. Nothing when not booted.
  void powerOff();

  // The container's init, as a process id of this machine.
  pid_t leader() const { return leader_; }
  // A shell command run as root inside: exit code (-1 after a signal), the
  // outputs; a failure to run or the time limit gives exit code -1 and the
  // reason in `err`.
  ProgramResult run(const std::string& command, std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // A path inside, as this machine reaches it.
  std::string hostPath(const std::string& inside) const;
  // What the container wrote to its console.
  std::string consoleLog() const;

 private:
  std::string scratch_;
  pid_t nspawn_ = -1;
  pid_t leader_ = -1;
};

}  // namespace lab
