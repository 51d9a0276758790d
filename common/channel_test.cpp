/*
 * Checks a bounded channel and a stop signal by what callers can see: results, order and blocked
 * threads coming back. Each threaded test joins its thread before reading what that thread wrote,
 * so the captured variables need no lock.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/stop_signal.h"

namespace common {
namespace {

TEST(ChannelTest, OfferNeverBlocksAndRefusesWhenFullOrClosed) {
  Channel<int> ch(2);
  EXPECT_EQ(ch.offer(1), OfferResult::kAccepted);
  EXPECT_EQ(ch.offer(2), OfferResult::kAccepted);
  EXPECT_EQ(ch.offer(3), OfferResult::kFull);
  EXPECT_EQ(ch.receive(), 1);
  EXPECT_EQ(ch.offer(3), OfferResult::kAccepted);
  ch.close();
  EXPECT_EQ(ch.offer(4), OfferResult::kClosed);
  // A closed channel still drains what it holds, in order.
  EXPECT_EQ(ch.receive(), 2);
  EXPECT_EQ(ch.receive(), 3);
  EXPECT_EQ(ch.receive(), std::nullopt);
}

TEST(ChannelTest, ReceiveWakesOnStop) {
  Channel<int> ch(1);
  StopSignal stop;
  // Holds a value at first, so the nullopt checked below must come from receive().
  std::optional<int> got = 42;
  std::thread receiver([&] { got = ch.receive(stop.token()); });
  stop.raise();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(ChannelTest, SendBlocksUntilRoomThenDelivers) {
  Channel<int> ch(1);
  ASSERT_EQ(ch.offer(1), OfferResult::kAccepted);
  bool sent = false;
  // The one slot is taken, so send(2) can finish only after receive() removes the 1, whichever
  // thread runs first.
  std::thread sender([&] { sent = ch.send(2); });
  EXPECT_EQ(ch.receive(), 1);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ch.receive(), 2);
}

TEST(ChannelTest, SendFailsWhenClosedWhileWaiting) {
  Channel<int> ch(1);
  ASSERT_EQ(ch.offer(1), OfferResult::kAccepted);
  bool sent = true;
  std::thread sender([&] { sent = ch.send(2); });
  ch.close();
  sender.join();
  EXPECT_FALSE(sent);
}

TEST(StopSignalTest, RaisesOnceAndWakesWaiters) {
  StopSignal stop;
  EXPECT_FALSE(stop.waitFor(std::chrono::milliseconds(1)));
  std::thread waiter([&] { stop.wait(); });
  EXPECT_TRUE(stop.raise());
  EXPECT_FALSE(stop.raise());
  waiter.join();
  EXPECT_TRUE(stop.raised());
  // The signal stays raised, so this returns at once.
  EXPECT_TRUE(stop.waitFor(std::chrono::hours(1)));
}

}  // namespace
}  // namespace common
