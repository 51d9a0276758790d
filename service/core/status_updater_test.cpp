/*
 * Tests the broadcast with in-memory connections in place of a pipe. FakeConn keeps what it was
 * sent and how often it was closed, so the tests can tell which clients an update reached, what
 * happened to one that failed and what the JSON looked like. Log capture keeps the messages off
 * the console and lets the first test check them.
 */
#include "service/core/status_updater.h"

#include <gtest/gtest.h>

#include "service/core/test_support.h"

namespace wardend::core {
namespace {

using namespace std::chrono_literals;

// A connection that records what is written and can be told to fail.
class FakeConn : public ipc::Conn {
 public:
  // Without an argument each write succeeds; with one, each write returns that error and stores no
  // text.
  explicit FakeConn(std::optional<common::Error> failure = std::nullopt) : failure_(std::move(failure)) {}
  common::Status readMessage(std::string& out) override {
    out.clear();
    return common::ok();
  }
  common::Status writeMessage(std::string_view bytes, std::chrono::milliseconds deadline) override {
    // Noted before the failure check, so deadlines counts attempts while written counts successes.
    deadlines.push_back(deadline);
    if (failure_) return std::unexpected(*failure_);
    written.emplace_back(bytes);
    return common::ok();
  }
  void close() override { ++closes; }
  std::string address() const override { return "/run/test.sock"; }

  std::vector<std::string> written;
  std::vector<std::chrono::milliseconds> deadlines;
  int closes = 0;

 private:
  std::optional<common::Error> failure_;
};

TEST(StatusUpdaterTest, FailedWriterIsClosedDroppedAndTheOthersStillServed) {
  testing::LogScope logs;
  StatusUpdater updater;
  auto first = std::make_shared<FakeConn>();
  // Placed between two working connections to show that the loop goes on after a failure.
  auto slow = std::make_shared<FakeConn>(common::Error("write: timed out", common::ErrorKind::kTimeout));
  auto last = std::make_shared<FakeConn>();
  updater.AddStatusWriter(first);
  updater.AddStatusWriter(slow);
  updater.AddStatusWriter(last);

  // A fixed time makes the whole JSON text predictable.
  ASSERT_TRUE(updater.SendStatus("supervisor", "2025-03-04T09:15:02+01:00", "currentState", "connected").has_value());
  const std::string want =
      R"({"source":"supervisor","iso8601Time":"2025-03-04T09:15:02+01:00","updateType":"currentState","data":"connected"})";
  EXPECT_EQ(first->written, std::vector<std::string>{want});
  EXPECT_EQ(last->written, std::vector<std::string>{want});
  EXPECT_EQ(slow->closes, 1);
  EXPECT_EQ(updater.writerCount(), 2u);
  EXPECT_EQ(first->deadlines.front(), 2000ms);
  EXPECT_TRUE(logs.capture().contains("WARN status_updater: dropped slow/closed writer: write: timed out"));
  EXPECT_TRUE(logs.capture().contains("INFO status_updater: sending status update: " + want + "\n"));

  ASSERT_TRUE(updater.SendNebulaMsSinceEpoch(1741076102517).has_value());
  // One attempt is left over from the first update; a second would mean the connection was still
  // in the list.
  EXPECT_EQ(slow->deadlines.size(), 1u) << "a dropped writer gets nothing more";
  // Only the end of the text is searched for, because the time before it is the current one. The
  // number travels as quoted text.
  EXPECT_NE(last->written.back().find(R"("updateType":"nebulaStartMsSinceEpoch","data":"1741076102517"})"),
            std::string::npos);
}

TEST(StatusUpdaterTest, RemoveTakesOnlyTheFirstEntryOfThatConnection) {
  testing::LogScope logs;
  StatusUpdater updater;
  auto a = std::make_shared<FakeConn>();
  auto b = std::make_shared<FakeConn>();
  updater.AddStatusWriter(a);
  updater.AddStatusWriter(b);
  updater.AddStatusWriter(a);
  // The list was a, b, a and is now b, a, so the update below reaches each of them once.
  updater.RemoveStatusWriter(a);
  updater.RemoveStatusWriter(std::make_shared<FakeConn>());  // not in the list: nothing happens
  ASSERT_TRUE(updater.SendStatus("supervisor", "t", "x", "").has_value());
  EXPECT_EQ(a->written.size(), 1u);
  EXPECT_EQ(b->written.size(), 1u);
  // With empty data the key is left out altogether.
  EXPECT_EQ(a->written.front(), R"({"source":"supervisor","iso8601Time":"t","updateType":"x"})");
}

TEST(StatusUpdaterTest, EmptyTimeBecomesNowWithOffset) {
  testing::LogScope logs;
  StatusUpdater updater;
  auto conn = std::make_shared<FakeConn>();
  updater.AddStatusWriter(conn);
  ASSERT_TRUE(updater.SendTrustedNetworks({}).has_value());
  const auto json = nlohmann::json::parse(conn->written.front());
  const std::string time = json["iso8601Time"];
  // "2025-03-04T09:15:02+01:00" has 25 characters: 19 for date and time, then the sign at index 19
  // and the rest of the offset. A "Z" ending would give 20.
  ASSERT_EQ(time.size(), 25u) << time;
  EXPECT_TRUE(time[19] == '+' || time[19] == '-') << time;
  // An empty list is still sent, as the text "[]" and not as a JSON array.
  EXPECT_EQ(json["data"], "[]");
}

}  // namespace
}  // namespace wardend::core
