/*
 * Works as a two-state machine, starting and running, kept in local variables and driven by one
 * event at a time. While starting, each wait is cut to the time left before the next progress
 * report, so other events do not postpone it. The end of the server, a stop and a closed source
 * each leave the loop after calling stop_server once.
 */
#include "service/run_wrapper/control_loop.h"

namespace wardend::run_wrapper {

ControlOutcome executeControlLoop(ServiceManager& manager, ControlEvents& events, const ControlActions& actions) {
  int checkPoint = 1;
  manager.reportStartPending(checkPoint, kStartWaitHintMs);
  bool running = false;
  auto nextTick = std::chrono::steady_clock::now() + kStartPendingTick;

  for (;;) {
    // Once running, ticks do nothing, so the loop sleeps until an event.
    const auto timeout = running ? std::chrono::milliseconds::max()
                                 : std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::max(nextTick - std::chrono::steady_clock::now(),
                                                std::chrono::steady_clock::duration::zero()));
    auto event = events.next(timeout);
    if (!event) {
      if (!running) {
        manager.reportStartPending(++checkPoint, kStartWaitHintMs);
        // Advances from the planned time, not from now, so late wake-ups do not add up; if the new
        // time has already passed, the next wait is zero.
        nextTick += kStartPendingTick;
      }
      continue;
    }
    switch (event->kind) {
      case ControlEvent::Kind::kReady:
        if (!running) {
          running = true;
          manager.reportRunning();
        }
        break;
      case ControlEvent::Kind::kServerEnded: {
        manager.reportStopPending();
        actions.stop_server();
        ControlOutcome outcome;
        if (!event->result) {
          outcome.exit_code = 1;
          outcome.error = event->result.error();
        }
        return outcome;
      }
      case ControlEvent::Kind::kSourceClosed:
        actions.stop_server();
        return {};
      case ControlEvent::Kind::kStop:
        manager.reportStopPending();
        actions.stop_server();
        return {};
      case ControlEvent::Kind::kSessionEvent:
        // This callback may be empty, while stop_server is called without a check and must be set.
        if (actions.session_event) actions.session_event(event->session_event);
        break;
    }
  }
}

}  // namespace wardend::run_wrapper
