/*
 * Checks that an ending passes from parent to child and not back, and that a cancel and a passed
 * deadline give different errors. No test sleeps.
 */
#include "diagnostics/collectors/context.h"

#include <gtest/gtest.h>

namespace diag::collectors {
namespace {

TEST(ContextTest, ChildEndsWithItsParentButNotTheOtherWay) {
  Context parent = Context::background();
  Context child = Context::withTimeout(parent, std::chrono::hours(1));
  EXPECT_FALSE(child.done());
  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(parent.done());
  EXPECT_EQ(child.err().message(), "context canceled");

  // Made before the parent is cancelled, so it must notice a cancel that comes later.
  Context other = Context::withTimeout(parent, std::chrono::hours(1));
  parent.cancel();
  EXPECT_TRUE(other.done());
  EXPECT_EQ(other.remaining().count(), 0);
}

TEST(ContextTest, ExpiredDeadlineIsATimeout) {
  // A zero time-out sets the deadline to the moment of creation, and done() counts reaching it as
  // expired.
  Context expired = Context::withTimeout(Context::background(), std::chrono::nanoseconds(0));
  EXPECT_TRUE(expired.done());
  EXPECT_EQ(expired.err().message(), "context deadline exceeded");
  EXPECT_TRUE(common::isTimeout(expired.err()));
  Context child = Context::withTimeout(expired, std::chrono::hours(1));
  EXPECT_TRUE(child.done());
  // Time passes before the reading, so only the upper bound is certain.
  EXPECT_LE(Context::withTimeout(Context::background(), std::chrono::seconds(5)).remaining(),
            std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace diag::collectors
