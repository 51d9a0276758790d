/*
 * Runs the control loop against a scripted event source and a manager that records its reports,
 * with no real waiting. Each script entry answers one call of next, and the loop runs on the
 * test's own thread until an event ends it. The table compares whole report sequences, exit codes
 * and the number of server stops; the last test looks at the requested timeouts and the forwarding
 * of session events.
 */
#include "service/run_wrapper/control_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace wardend::run_wrapper {
namespace {

using namespace std::chrono_literals;

// Reports are recorded as text so a whole sequence compares at once.
class RecordingManager : public ServiceManager {
 public:
  void reportStartPending(int checkPoint, int waitHintMs) override {
    reports.push_back("START_PENDING " + std::to_string(checkPoint) + " " + std::to_string(waitHintMs));
  }
  void reportRunning() override { reports.push_back("RUNNING"); }
  void reportStopPending() override { reports.push_back("STOP_PENDING"); }
  std::vector<std::string> reports;
};

// Plays a script: each entry is an event, or nothing for a timeout (a tick).
class ScriptedEvents : public ControlEvents {
 public:
  explicit ScriptedEvents(std::deque<std::optional<ControlEvent>> script) : script_(std::move(script)) {}
  std::optional<ControlEvent> next(std::chrono::milliseconds timeout) override {
    timeouts.push_back(timeout);
    // An exhausted script reads as a closed source, so a loop that fails to stop where expected
    // still ends instead of spinning or hanging.
    if (script_.empty()) return ControlEvent{ControlEvent::Kind::kSourceClosed};
    auto event = std::move(script_.front());
    script_.pop_front();
    return event;
  }
  std::vector<std::chrono::milliseconds> timeouts;

 private:
  std::deque<std::optional<ControlEvent>> script_;
};

// The other fields keep their defaults, and the default result is ok, so a kServerEnded made here
// stands for a clean end.
ControlEvent make(ControlEvent::Kind kind) { return ControlEvent{kind}; }

struct Row {
  const char* name;
  std::deque<std::optional<ControlEvent>> script;
  std::vector<std::string> want_reports;
  int want_exit;
  int want_stops;
};

TEST(ControlLoopTest, Sequences) {
  using K = ControlEvent::Kind;
  // START_PENDING 1 comes before the first event is read, so two timeouts give numbers 2 and 3. In
  // the row that stops while starting, the kReady after the stop stays unread.
  const std::vector<Row> rows = {
      {"ready then stop",
       {make(K::kReady), make(K::kStop)},
       {"START_PENDING 1 30000", "RUNNING", "STOP_PENDING"},
       0,
       1},
      {"slow start ticks every period until ready, then ticks stop",
       {std::nullopt, std::nullopt, make(K::kReady), std::nullopt, make(K::kStop)},
       {"START_PENDING 1 30000", "START_PENDING 2 30000", "START_PENDING 3 30000", "RUNNING", "STOP_PENDING"},
       0,
       1},
      {"stop while still starting never reports running",
       {std::nullopt, make(K::kStop), make(K::kReady)},
       {"START_PENDING 1 30000", "START_PENDING 2 30000", "STOP_PENDING"},
       0,
       1},
      {"server failure stops with exit code 1",
       {ControlEvent{K::kServerEnded, common::fail("listen: address in use")}},
       {"START_PENDING 1 30000", "STOP_PENDING"},
       1,
       1},
      {"server ending cleanly exits 0", {make(K::kReady), make(K::kServerEnded)}, {"START_PENDING 1 30000", "RUNNING", "STOP_PENDING"}, 0, 1},
      {"closed event source stops without STOP_PENDING", {make(K::kReady), make(K::kSourceClosed)}, {"START_PENDING 1 30000", "RUNNING"}, 0, 1},
      {"a second ready is ignored", {make(K::kReady), make(K::kReady), make(K::kStop)}, {"START_PENDING 1 30000", "RUNNING", "STOP_PENDING"}, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingManager manager;
    ScriptedEvents events(row.script);
    int stops = 0;
    // The null session callback is allowed because the loop tests it before calling, and no script
    // here sends a session event.
    const ControlOutcome outcome = executeControlLoop(manager, events, ControlActions{[&] { ++stops; }, nullptr});
    EXPECT_EQ(manager.reports, row.want_reports);
    EXPECT_EQ(outcome.exit_code, row.want_exit);
    // The error must be present exactly when the exit code is not zero, since Run turns it into
    // its own failure.
    EXPECT_EQ(outcome.error.has_value(), row.want_exit != 0);
    EXPECT_EQ(stops, row.want_stops);
  }
}

TEST(ControlLoopTest, WaitsForeverOnceRunningAndPassesSessionEvents) {
  RecordingManager manager;
  ControlEvent session{ControlEvent::Kind::kSessionEvent};
  session.session_event = core::SessionEventType::machineSuspend;
  ScriptedEvents events({make(ControlEvent::Kind::kReady), session, make(ControlEvent::Kind::kStop)});
  std::vector<core::SessionEventType> seen;
  executeControlLoop(manager, events,
                     ControlActions{[] {}, [&](core::SessionEventType e) { seen.push_back(e); }});
  ASSERT_EQ(events.timeouts.size(), 3u);
  // An upper bound, not equality: time passes between setting the deadline and computing the wait,
  // and the cast to milliseconds rounds down, so 4999 ms is a normal value.
  EXPECT_LE(events.timeouts[0], std::chrono::milliseconds(kStartPendingTick));
  EXPECT_EQ(events.timeouts[1], std::chrono::milliseconds::max());
  EXPECT_EQ(seen, std::vector<core::SessionEventType>{core::SessionEventType::machineSuspend});
}

}  // namespace
}  // namespace wardend::run_wrapper
