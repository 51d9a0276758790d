/*
 * Formats one fixed instant under several TZ settings and compares the complete texts, then checks
 * duration texts from a table. EnvScope sets TZ where the local zone matters, so the expected
 * texts do not depend on the machine.
 */
#include "common/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "test_support/env_scope.h"

namespace common {
namespace {

using namespace std::chrono;

using test_support::EnvScope;

// 2025-03-04 08:15:02.517 UTC
SystemTime sample() { return SystemTime(seconds(1741076102) + milliseconds(517)); }

TEST(TimeTextTest, OneHourEastOfUtc) {
  // POSIX TZ offsets count westward, so CET-1 is one hour ahead of UTC: 08:15:02 becomes 09:15:02.
  EnvScope zone("TZ", "CET-1");
  EXPECT_EQ(statusTime(sample()), "2025-03-04T09:15:02+01:00");
  EXPECT_EQ(logLineTime(sample()), "2025-03-04T09:15:02.517+01:00");
  EXPECT_EQ(consoleTime(sample()), "2025-03-04 09:15:02.517");
  EXPECT_EQ(fileStamp(sample()), "20250304-091502");
}

TEST(TimeTextTest, UtcIsPlusZeroInStatusAndZInLogLines) {
  EnvScope zone("TZ", "UTC0");
  EXPECT_EQ(statusTime(sample()), "2025-03-04T08:15:02+00:00");
  EXPECT_EQ(logLineTime(sample()), "2025-03-04T08:15:02.517Z");
}

TEST(TimeTextTest, WestOfUtcAndHalfHourZones) {
  {
    EnvScope zone("TZ", "EST5");
    EXPECT_EQ(statusTime(sample()), "2025-03-04T03:15:02-05:00");
  }
  {
    // 08:15:02 plus 5:30 is 13:45:02; the offset's minutes must appear too.
    EnvScope zone("TZ", "IST-5:30");
    EXPECT_EQ(statusTime(sample()), "2025-03-04T13:45:02+05:30");
  }
}

// No TZ is set here, since the text is in UTC whatever the zone.
TEST(TimeTextTest, UtcTrimmedFraction) {
  EXPECT_EQ(utcTimeTrimmed(sample()), "2025-03-04T08:15:02.517Z");
  EXPECT_EQ(utcTimeTrimmed(SystemTime(seconds(1741076102))), "2025-03-04T08:15:02Z");
  // 500 ns is .000000500 in nine digits; trimming the zeros leaves seven.
  EXPECT_EQ(utcTimeTrimmed(SystemTime(seconds(1741076102) + nanoseconds(500))), "2025-03-04T08:15:02.0000005Z");
}

TEST(TimeTextTest, Durations) {
  struct Row {
    nanoseconds d;
    const char* want;
  };
  // Hours do not roll over into days, so 26 hours stay 26h, and zero units after the largest one
  // are kept, as in 1h0m0s.
  const Row rows[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(12), "12ns"},
      {microseconds(1500), "1.5ms"},
      {milliseconds(250), "250ms"},
      {microseconds(3), "3µs"},
      {milliseconds(1234), "1.234s"},
      {seconds(30), "30s"},
      {seconds(123) + milliseconds(500), "2m3.5s"},
      {hours(1), "1h0m0s"},
      {hours(26) + minutes(3) + seconds(4), "26h3m4s"},
      {-milliseconds(1500), "-1.5s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(durationText(row.d), row.want);
  }
}

}  // namespace
}  // namespace common
