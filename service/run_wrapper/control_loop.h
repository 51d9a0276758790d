// The service host's control loop: reports start-up progress every 5 s until
// the server is ready, then RUNNING; on a stop request or the end of the
// server's task it reports STOP_PENDING, stops the server and returns the
// exit code. Portable: events come through a seam. Runs on the host's thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "common/error.h"
#include "service/core/session_event.h"
#include "service/run_wrapper/service_manager.h"

namespace wardend::run_wrapper {

struct ControlEvent {
  enum class Kind { kReady, kServerEnded, kStop, kSessionEvent, kSourceClosed };
  Kind kind = Kind::kStop;
  common::Status result = common::ok();  // of kServerEnded
  core::SessionEventType session_event = core::SessionEventType::kUnknown;
};

class ControlEvents {
 public:
  virtual ~ControlEvents() = default;
  // The next event, or nothing when the timeout passes first.
  virtual std::optional<ControlEvent> next(std::chrono::milliseconds timeout) = 0;
};

struct ControlActions {
  std::function<void()> stop_server;  // stops the server if one was built
  std::function<void(core::SessionEventType)> session_event;  // queues it on the server, if any
};

struct ControlOutcome {
  int exit_code = 0;
  std::optional<common::Error> error;  // why the server's task failed
};

inline constexpr std::chrono::seconds kStartPendingTick{5};
inline constexpr int kStartWaitHintMs = 30'000;

ControlOutcome executeControlLoop(ServiceManager& manager, ControlEvents& events, const ControlActions& actions);

}  // namespace wardend::run_wrapper
