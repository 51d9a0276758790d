// The service's heartbeat: <storage root>/health/supervisor-heartbeat.json,
//   {"version":"0.1.0","build":"dev","pid":1234,"state":"not connected",
//    "stateChangedAt":"2025-03-04T08:15:02.517Z"}
// (the time of the last change of the state, UTC). It is written whole (a
// temporary file renamed over it, mode 0644, its folder 0755) when the
// service starts, whenever the state it tells its clients changes, and
// every five minutes in between, so its age tells support whether the
// service still runs and since when it has been in its state.
//
// Threads: stateReported from any thread (the server calls it under its
// main lock; it only records and wakes); run on the heartbeat's own task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/error.h"

namespace wardend::core {

inline constexpr std::chrono::minutes kHeartbeatInterval{5};

struct HeartbeatRecord {
  std::string version;
  std::string build;
  std::int64_t pid = 0;
  std::string state;
  std::chrono::system_clock::time_point state_changed_at;
};

// The file's text, keys in the order above.
std::string heartbeatJson(const HeartbeatRecord& record);

// <storage root>/health/supervisor-heartbeat.json, the folder made if missing.
[[nodiscard]] common::Result<std::string> heartbeatFileLocation();

class Heartbeat {
 public:
  // `written` hears the outcome of every write (tests); a failed write is
  // also logged.
  explicit Heartbeat(std::string state, std::chrono::milliseconds interval = kHeartbeatInterval,
                     std::function<void(const common::Status&)> written = {});

  // The state just told to the clients; a change is written at once.
  void stateReported(const std::string& state);

  // Writes now, then at every change and every interval, until `stop`; a
  // change reported before the stop is written before it returns.
  void run(std::stop_token stop);

 private:
  void write(const HeartbeatRecord& record) const;

  const std::chrono::milliseconds interval_;
  const std::function<void(const common::Status&)> written_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  HeartbeatRecord record_;
  bool pending_ = false;
};

}  // namespace wardend::core
