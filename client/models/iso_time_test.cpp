/*
 * Checks the ISO-8601 reader and the local-time writer against instants computed from calendar
 * fields, so that neither function is tested only by the other. The last test joins the two under
 * a fixed time zone.
 */
#include "client/models/iso_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "test_support/env_scope.h"

namespace app {
namespace {

using namespace std::chrono;

sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days(year_month_day{year(y), month(m), day(d)}) + hours(hh) + minutes(mm) + seconds(ss);
}

TEST(IsoTimeTest, ParsesZonesAndFractions) {
  struct Row {
    const char* text;
    system_clock::time_point expected;
  };
  // The nanosecond row needs a system_clock that counts nanoseconds, as a finer duration does not
  // convert implicitly to a coarser one.
  const std::vector<Row> rows = {
      {"2026-12-15T09:07:05Z", utc(2026, 12, 15, 9, 7, 5)},
      {"2026-12-15T09:07:05.250Z", utc(2026, 12, 15, 9, 7, 5) + milliseconds(250)},
      {"2026-12-15T09:07:05.123456789Z", utc(2026, 12, 15, 9, 7, 5) + nanoseconds(123456789)},
      {"2026-12-15T10:07:05+01:00", utc(2026, 12, 15, 9, 7, 5)},
      {"2026-12-15T02:07:05-0700", utc(2026, 12, 15, 9, 7, 5)},
      {"2026-12-15 09:07:05Z", utc(2026, 12, 15, 9, 7, 5)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parseIso8601(row.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, row.expected);
  }
}

TEST(IsoTimeTest, RefusesTextsThatAreNotTimes) {
  // Most of these come close to a time: 30 February has valid digits but no such day, ".Z" has a
  // point without digits, and "Zjunk" goes on after the zone.
  for (const char* text : {"", "2026-12-15", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-12-15T25:00:00Z",
                           "2026-12-15T09:07:05.Z", "2026-12-15T09:07:05Zjunk", "yesterday"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseIso8601(text), std::nullopt);
  }
}

TEST(IsoTimeTest, LocalTextWithoutZoneReadsBackAsTheSameTime) {
  // The expected texts depend on the zone: Berlin is two hours ahead of UTC in July and one in
  // January.
  const test_support::EnvScope zone("TZ", "Europe/Berlin");
  auto t = utc(2026, 7, 1, 12, 0, 0) + milliseconds(517);
  std::string text = isoLocalText(t);
  EXPECT_EQ(text, "2026-07-01T14:00:00.517");
  EXPECT_EQ(parseIso8601(text), t);
  EXPECT_EQ(isoLocalText(utc(2026, 1, 1, 0, 0, 0)), "2026-01-01T01:00:00");
}

}  // namespace
}  // namespace app
