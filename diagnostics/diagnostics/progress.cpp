/*
 * Turns the events of a run into clock-stamped lines: Start and Done build their text and pass it
 * to Log, which alone takes the lock and writes to the stream.
 */
#include "diagnostics/diagnostics/progress.h"

#include <ctime>

#include "diagnostics/collectors/duration.h"

namespace diag {

std::string progressClock(std::chrono::system_clock::time_point t) {
  // Splits the time into whole seconds and a rest: 1741079702517 ms gives 1741079702 s and .517.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return common::sprintf("%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

void StderrProgress::Log(const std::string& message) {
  std::string line = common::sprintf("[%s] %s\n", progressClock(std::chrono::system_clock::now()), message);
  // The line is complete before the lock is taken, so tasks wait only for the write.
  std::scoped_lock lock(mutex_);
  out_ << line << std::flush;
}

void StderrProgress::Start(const std::string& collector) { Log("start  " + collector); }

void StderrProgress::Done(const std::string& collector, std::chrono::nanoseconds elapsed,
                          const std::optional<common::Error>& error) {
  const std::string took = collectors::durationText(elapsed);
  if (error) {
    Log(common::sprintf("FAIL   %s (%s) - %v", collector, took, *error));
  } else {
    Log(common::sprintf("done   %s (%s)", collector, took));
  }
}

}  // namespace diag
