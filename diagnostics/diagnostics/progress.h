// Progress of a collection run. StderrProgress writes "[HH:MM:SS.mmm] msg"
// lines (UTC) to a stream, one whole line at a time under its lock, so it may
// be called from every collector task at once.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "common/error.h"
#include "common/format.h"

namespace diag {

class Progress {
 public:
  virtual ~Progress() = default;
  virtual void Start(const std::string& collector) = 0;
  virtual void Done(const std::string& collector, std::chrono::nanoseconds elapsed,
                    const std::optional<common::Error>& error) = 0;
  virtual void Log(const std::string& message) = 0;

  template <class... Args>
  void Logf(std::string_view format, const Args&... args) {
    Log(common::sprintf(format, args...));
  }
};

class StderrProgress final : public Progress {
 public:
  explicit StderrProgress(std::ostream& out) : out_(out) {}
  void Start(const std::string& collector) override;
  void Done(const std::string& collector, std::chrono::nanoseconds elapsed,
            const std::optional<common::Error>& error) override;
  void Log(const std::string& message) override;

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

class NopProgress final : public Progress {
 public:
  void Start(const std::string&) override {}
  void Done(const std::string&, std::chrono::nanoseconds, const std::optional<common::Error>&) override {}
  void Log(const std::string&) override {}
};

// 09:15:02.517: the UTC time of day of `t`.
std::string progressClock(std::chrono::system_clock::time_point t);

}  // namespace diag
