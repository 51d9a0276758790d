/*
 * Reads ISO-8601 texts into system clock times and writes such times as local text. The parser
 * moves one position through the text from left to right, with small helpers that advance it on
 * success, and gives nullopt at the first part that does not fit. After date, time and fraction,
 * what is left decides the zone: nothing means local time, otherwise a Z or a numeric offset must
 * use up the text. The writer gives no zone, so its output is read back through the local time
 * branch.
 */
#include "client/models/iso_time.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

namespace app {
namespace {

using namespace std::chrono;

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t width, int& value) {
  // Keeps from_chars inside the text when fewer than width characters are left.
  if (pos + width > text.size()) return false;
  auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + width, value);
  // from_chars also succeeds on a shorter number, such as "1x" read as 1, so the end position has
  // to be compared as well.
  if (ec != std::errc() || end != text.data() + pos + width) return false;
  pos += width;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<system_clock::time_point> parseIso8601(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    // The first fraction digit is worth 100,000,000 ns and each later one a tenth of that: ".25"
    // adds 200,000,000 and 50,000,000, which is 250 ms.
    std::int64_t scale = 100'000'000;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit would be finer than a nanosecond, so the text is refused rather than
      // rounded.
      if (++count > 9) return std::nullopt;
      fraction += nanoseconds((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (count == 0) return std::nullopt;
  }
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // The digit counts alone would let 2026-02-30 through; ok() checks the day against its month.
  // Second 60 is accepted and rolls over into the next minute in the sum below.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // The written clock reading taken as if it were UTC. The zone branches below correct it; the
  // local time branch does not use it.
  auto wall = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);

  if (pos == text.size()) {
    // No zone: the text is local time.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime work out whether summer time applies on that date.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return time_point_cast<system_clock::duration>(system_clock::from_time_t(t) + fraction);
  }
  if (text[pos] == 'Z' || text[pos] == 'z') {
    if (pos + 1 != text.size()) return std::nullopt;
    return time_point_cast<system_clock::duration>(wall + fraction);
  }
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  int offset_hours = 0, offset_minutes = 0;
  if (!digits(text, pos, 2, offset_hours)) return std::nullopt;
  // The colon is optional, so +01:00 and +0100 mean the same, and +01 alone leaves the minutes at
  // zero.
  if (pos < text.size() && text[pos] == ':') ++pos;
  if (pos < text.size() && !digits(text, pos, 2, offset_minutes)) return std::nullopt;
  if (pos != text.size() || offset_hours > 23 || offset_minutes > 59) return std::nullopt;
  auto offset = hours(offset_hours) + minutes(offset_minutes);
  // The offset says how far local time is ahead of UTC, so it is subtracted: 10:07:05+01:00 gives
  // 09:07:05, and 02:07:05-0700 also gives 09:07:05.
  return time_point_cast<system_clock::duration>(wall + fraction - sign * offset);
}

std::string isoLocalText(system_clock::time_point t) {
  // floor rounds down before 1970 too, so the fraction is never negative: a quarter second before
  // the epoch becomes second -1 plus 750,000 microseconds.
  auto whole_seconds = floor<seconds>(t);
  std::time_t seconds_since_epoch = system_clock::to_time_t(whole_seconds);
  std::tm tm{};
  localtime_r(&seconds_since_epoch, &tm);
  auto micros = duration_cast<microseconds>(t - whole_seconds).count();
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (micros == 0) return text;
  // Whole milliseconds get three digits, anything finer six: 517,000 microseconds are written as
  // .517 and 123,456 as .123456. Nanoseconds below a microsecond are dropped.
  if (micros % 1000 == 0) return text + fmt::format(".{:03}", micros / 1000);
  return text + fmt::format(".{:06}", micros);
}

}  // namespace app
