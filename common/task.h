// Named tasks: every thread of the service runs its body inside the task
// guard, which catches any failure escaping from it, reports "panic in %s:
// %v\n%s" with a stack trace, and ends only that task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"

namespace common {

// Receives the guard's report line; must be callable from any thread.
using PanicReporter = std::function<void(const std::string& report)>;

// The stack of the calling thread, one frame per line (empty when unavailable).
std::string currentStackTrace();

// Runs `body`; a failure escaping from it is reported, never rethrown.
void runGuarded(std::string_view name, const std::function<void()>& body, const PanicReporter& report);

// Gives the calling thread a name visible to the OS (cut to its length limit).
void setCurrentThreadName(std::string_view name);

// A counted group of guarded tasks, each on its own thread (the wait group).
// Thread-safe. The destructor waits for every task it started.
class TaskGroup {
 public:
  explicit TaskGroup(PanicReporter report);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Counts one task and starts it on a new thread named after it. A thread
  // that cannot be created (the process or user is out of threads or memory)
  // is an error and counts nothing, so wait() never waits for it.
  [[nodiscard]] Status go(std::string name, std::function<void()> body);
  // Blocks until every counted task has ended.
  void wait();
  std::size_t running() const;

 private:
  struct Task {
    std::jthread thread;
    bool done = false;
  };
  void reapFinishedLocked();

  PanicReporter report_;
  mutable std::mutex mutex_;
  std::condition_variable all_done_;
  std::list<Task> tasks_;
  std::size_t running_ = 0;
};

}  // namespace common
