// Threads come from /proc/self/task, as `ps -L -o tid,comm,stat,wchan` and
// `cat /proc/<pid>/task/<tid>/stack` show them. Another thread's user stack
// cannot be had without stopping it, so only the caller's own is added.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/format.h"
#include "common/task.h"
#include "service/pprof/proc_file_linux.h"
#include "service/pprof/proc_text.h"
#include "service/pprof/profiles.h"

namespace wardend::pprof {

namespace {

// An unopenable directory gives an empty list, which the report then shows as "threads: 0".
std::vector<long> taskIds() {
  std::vector<long> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    long id = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    // The whole name must parse as a number, which leaves out the entries "." and "..".
    if (ec == std::errc() && end == name.data() + name.size()) ids.push_back(id);
  }
  ::closedir(dir);
  // readdir promises no order; sorting lists the threads by ascending id.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The kernel ends comm with a newline, which would otherwise be carried into the quoted name.
std::string firstLine(std::string text) {
  const auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace

std::string threadReport(bool detailed) {
  std::string body;
  int count = 0;
  for (const long id : taskIds()) {
    const std::string base = common::sprintf("/proc/self/task/%d/", id);
    auto comm = readProcFile(base + "comm");
    auto stat = readProcFile(base + "stat");
    if (!comm || !stat) continue;  // the thread ended meanwhile
    // Counted only once both reads succeeded, so the total in the header equals the threads
    // listed, not the ids found.
    ++count;
    const std::optional<char> state = taskState(*stat);
    const std::string state_text = state ? taskStateText(*state) : "?";
    const std::string name = firstLine(*comm);
    if (!detailed) {
      body += common::sprintf("%d %q %s\n", id, name, state_text);
      continue;
    }
    auto wchan = readProcFile(base + "wchan");
    body += common::sprintf("\nthread %d %q state %s wchan %s\n", id, name, state_text,
                            wchanText(wchan ? *wchan : std::string()));
    // Linux shows this file to privileged readers only, so a failure is ordinary: the error is
    // printed in its place and the thread stays in the report.
    auto stack = readProcFile(base + "stack");
    if (!stack) {
      body += common::sprintf("kernel stack: unavailable (%v)\n", stack.error());
    } else if (stack->empty()) {
      body += "kernel stack: empty\n";
    } else {
      body += "kernel stack:\n" + *stack;
    }
  }
  // The header is built last, because the count is known only after the loop, and is then put
  // before the body.
  std::string out = common::sprintf("threads: %d\n", count);
  if (detailed) {
    // gettid gives the same kind of id as /proc/self/task, so this stack can be matched to its
    // thread's entry below.
    out += common::sprintf("\ncalling thread %d user stack:\n%s", static_cast<long>(::gettid()),
                           common::currentStackTrace());
  }
  return out + body;
}

}  // namespace wardend::pprof
