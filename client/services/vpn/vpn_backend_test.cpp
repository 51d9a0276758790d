/*
 * Drives the elapsed-time clock of VpnBackend through a DirectVpnBackend whose time source is a
 * variable the tests set. The timer runs in real time, but the seconds it computes come from that
 * variable, so the expected values are exact. Reads of the clock are counted, and the tests wait
 * on that count before checking what reached the elapsed stream.
 */
#include "client/services/vpn/vpn_backend.h"

#include <gtest/gtest.h>

#include "client/services/vpn/direct_vpn_backend.h"
#include "client/services/vpn/vpn_test_support.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::Collector;

class ElapsedTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::coreApp();
    test_support::wait(backend_.init(outputs_));
  }

  // Runs until the timer has read the clock `ticks` more times.
  void waitForTicks(int ticks) {
    const int target = clock_reads_ + ticks;
    ASSERT_TRUE(test_support::pumpUntil([&] { return clock_reads_ >= target; }));
    testing::pumpEvents();
  }

  // Order matters: the backend's lambda uses the two fields above it, and the backend, declared
  // last, is destroyed before the outputs it refers to.
  VpnOutputs outputs_;
  std::int64_t now_ms_ = 0;
  int clock_reads_ = 0;
  DirectVpnBackend backend_{[this] {
    ++clock_reads_;
    return now_ms_;
  }};
};

TEST_F(ElapsedTimeTest, StartsAtMinusOneAndZeroTwiceEmitsMinusOneTwice) {
  EXPECT_EQ(backend_.lastElapsedSecs(), -1);
  EXPECT_EQ(backend_.connectedMsSinceEpoch(), 0);
  Collector<std::int64_t> elapsed(outputs_.elapsedSecsSinceConnect());
  backend_.setConnectedMsSinceEpoch(0);
  backend_.setConnectedMsSinceEpoch(0);
  testing::pumpEvents();
  EXPECT_EQ(elapsed.values, (std::vector<std::int64_t>{-1, -1}));
  EXPECT_EQ(outputs_.currentElapsedSecs(), -1);
  EXPECT_FALSE(backend_.elapsedTimerRunning());
}

TEST_F(ElapsedTimeTest, TicksEmitWholeSecondsOnlyWhenTheyChange) {
  Collector<std::int64_t> elapsed(outputs_.elapsedSecsSinceConnect());
  // 12,999 - 10,000 = 2,999 ms gives 2; at 12,000 the difference is 2,000 ms, still 2, so nothing
  // is added until 15,000 gives 5.
  now_ms_ = 12'999;
  backend_.setConnectedMsSinceEpoch(10'000);
  waitForTicks(3);
  now_ms_ = 12'000;
  waitForTicks(3);
  now_ms_ = 15'000;
  waitForTicks(1);
  EXPECT_EQ(elapsed.values, (std::vector<std::int64_t>{2, 5}));
  EXPECT_EQ(backend_.lastElapsedSecs(), 5);
}

TEST_F(ElapsedTimeTest, ANewStartTimeKeepsTheTimerAndIsReadOnTheNextTick) {
  Collector<std::int64_t> elapsed(outputs_.elapsedSecsSinceConnect());
  now_ms_ = 100'000;
  backend_.setConnectedMsSinceEpoch(90'000);
  waitForTicks(1);
  backend_.setConnectedMsSinceEpoch(99'000);
  EXPECT_TRUE(backend_.elapsedTimerRunning());
  waitForTicks(1);
  backend_.setConnectedMsSinceEpoch(0);
  testing::pumpEvents();
  EXPECT_EQ(elapsed.values, (std::vector<std::int64_t>{10, 1, -1}));
  EXPECT_FALSE(backend_.elapsedTimerRunning());
}

TEST_F(ElapsedTimeTest, AStartInTheFutureGivesNegativeWholeSeconds) {
  Collector<std::int64_t> elapsed(outputs_.elapsedSecsSinceConnect());
  now_ms_ = 10'000;
  // 10,000 - 12,500 = -2,500 ms rounds down to -3, where plain integer division would truncate to
  // -2.
  backend_.setConnectedMsSinceEpoch(12'500);
  waitForTicks(1);
  EXPECT_EQ(elapsed.values, std::vector<std::int64_t>{-3});
}

}  // namespace
}  // namespace app
