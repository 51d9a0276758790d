/*
 * Runs bodies on their own named threads behind a guard that turns an escaping exception into one
 * report with a stack trace. go() adds a list entry and starts a thread, which names itself, runs
 * the body through runGuarded, then marks its entry done and lowers the running count. The task
 * that brings the count to zero wakes wait(). Entries of ended threads stay in the list until a
 * later go() or the destructor joins them. One mutex guards the list, the done flags and the
 * count.
 */
#include "common/task.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>

#include <cstdlib>
#include <exception>

#include "common/format.h"

namespace common {

std::string currentStackTrace() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, count);
  if (symbols == nullptr) return {};
  std::string out;
  for (int i = 1; i < count; ++i) {  // frame 0 is this function
    std::string line = symbols[i];
    // "binary(mangled+0x12) [0x...]": demangle the part inside the parentheses.
    const auto open = line.find('(');
    // Searching from the parenthesis skips a plus sign in the binary's path, as in
    // "/opt/c++/app(main+0x12)".
    const auto plus = line.find('+', open == std::string::npos ? 0 : open);
    // An empty name is left as it stands: in "app(+0x12)" open is 3 and plus is 4, so 4 > 4 fails.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      const std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && demangled != nullptr) {
        line = line.substr(0, open + 1) + demangled + line.substr(plus);
      }
      std::free(demangled);
    }
    out += line;
    out += '\n';
  }
  // backtrace_symbols returns one allocation holding the pointers and their strings, so the
  // strings are not freed one by one.
  std::free(symbols);
  return out;
}

void setCurrentThreadName(std::string_view name) {
  // The kernel keeps 15 bytes and a terminator.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

void runGuarded(std::string_view name, const std::function<void()>& body, const PanicReporter& report) {
  std::string failure;
  try {
    body();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // The trace is taken after the exception has unwound to here, so it shows the path to the guard.
  // With an empty reporter the failure is dropped.
  if (report) report(sprintf("panic in %s: %v\n%s", name, failure, currentStackTrace()));
}

TaskGroup::TaskGroup(PanicReporter report) : report_(std::move(report)) {}

// At a count of zero each task has already released the mutex, so joining under the lock does not
// wait for a thread that still needs it.
TaskGroup::~TaskGroup() {
  wait();
  std::scoped_lock lock(mutex_);
  tasks_.clear();  // joins
}

void TaskGroup::reapFinishedLocked() {
  // A finished thread joins at once, so reaping under the lock is cheap.
  tasks_.remove_if([](const Task& t) { return t.done; });
}

Status TaskGroup::go(std::string name, std::function<void()> body) {
  std::scoped_lock lock(mutex_);
  reapFinishedLocked();
  // A std::list keeps its elements in place, so this reference stays valid in the thread while
  // other entries come and go.
  Task& task = tasks_.emplace_back();
  try {
    // The name is copied, not moved, because the error path below still needs it.
    task.thread = std::jthread([this, &task, name, body = std::move(body)] {
      setCurrentThreadName(name);
      runGuarded(name, body, report_);
      std::scoped_lock inner(mutex_);
      task.done = true;
      if (--running_ == 0) all_done_.notify_all();
    });
  } catch (const std::exception& e) {  // std::system_error, or std::bad_alloc for its state
    tasks_.pop_back();
    return fail(sprintf("task %q: cannot start a thread: %s", name, e.what()));
  }
  // Counted only once the thread runs; it cannot end before we unlock.
  ++running_;
  return ok();
}

void TaskGroup::wait() {
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [&] { return running_ == 0; });
}

std::size_t TaskGroup::running() const {
  std::scoped_lock lock(mutex_);
  return running_;
}

}  // namespace common
