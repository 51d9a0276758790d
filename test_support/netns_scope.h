// A network namespace for tests and benchmarks that need the real kernel:
// made with `ip netns add`, entered by the calling thread (threads it starts
// afterwards inherit it), left and removed on destruction. Needs root. Used
// by one thread.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

namespace test_support {

class NetnsScope {
 public:
  // The name is "<prefix>-<pid>-<n>", unique among parallel test processes.
  explicit NetnsScope(std::string_view prefix) {
    static std::atomic<int> counter{0};
    name_ = std::string(prefix) + "-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    if (std::system(("ip netns add " + name_).c_str()) != 0) return;
    created_ = true;
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
  }
  ~NetnsScope() {
    if (entered_) (void)setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
    if (created_) (void)std::system(("ip netns del " + name_).c_str());
  }
  NetnsScope(const NetnsScope&) = delete;
  NetnsScope& operator=(const NetnsScope&) = delete;

  bool ready() const { return entered_; }
  const std::string& name() const { return name_; }
  // "ip -n <name> <args>".
  std::string ipCommand(std::string_view args) const { return "ip -n " + name_ + " " + std::string(args); }
  // Runs that command; true when it succeeded.
  bool ip(std::string_view args) const { return std::system(ipCommand(args).c_str()) == 0; }

 private:
  std::string name_;
  bool created_ = false;
  bool entered_ = false;
  int original_ = -1;
};

}  // namespace test_support
