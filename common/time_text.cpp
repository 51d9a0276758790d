/*
 * Turns time points and durations into text using integer arithmetic. The local-time functions
 * split the time once through brokenLocal and format the resulting fields, so date, fraction and
 * offset belong to the same instant; utcTimeTrimmed makes a similar split for UTC. durationText
 * works on an unsigned magnitude, lets fractionText place the decimal point, and adds the sign
 * last.
 */
#include "common/time_text.h"

#include <fmt/format.h>

#include <ctime>

namespace common {

namespace {

struct Broken {
  std::tm tm{};
  long millis = 0;
  long nanos = 0;
};

Broken brokenLocal(SystemTime t) {
  const auto since = t.time_since_epoch();
  // Rounding down keeps the fraction non-negative before 1970 too: -0.25 s becomes second -1 plus
  // 750,000,000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  Broken b;
  b.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  // Cuts rather than rounds, so 517,999,999 ns gives 517 and a time never shows the next second
  // early.
  b.millis = b.nanos / 1'000'000;
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  localtime_r(&tt, &b.tm);
  return b;
}

std::string offsetText(long gmtoff) {
  const char sign = gmtoff < 0 ? '-' : '+';
  // The sign is taken off before dividing, or both parts would come out negative: -12600 gives 210
  // minutes, written "-03:30".
  const long minutes = (gmtoff < 0 ? -gmtoff : gmtoff) / 60;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

std::string dateTime(const std::tm& tm, char sep) {
  // tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, sep, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string statusTime(SystemTime t) {
  const Broken b = brokenLocal(t);
  return dateTime(b.tm, 'T') + offsetText(b.tm.tm_gmtoff);
}

std::string logLineTime(SystemTime t) {
  const Broken b = brokenLocal(t);
  // The test is on the offset at this instant, so a zone other than UTC also gets "Z" while its
  // offset is zero.
  const std::string zone = b.tm.tm_gmtoff == 0 ? "Z" : offsetText(b.tm.tm_gmtoff);
  return fmt::format("{}.{:03}{}", dateTime(b.tm, 'T'), b.millis, zone);
}

std::string consoleTime(SystemTime t) {
  const Broken b = brokenLocal(t);
  return fmt::format("{}.{:03}", dateTime(b.tm, ' '), b.millis);
}

std::string fileStamp(SystemTime t) {
  const Broken b = brokenLocal(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", b.tm.tm_year + 1900, b.tm.tm_mon + 1,
                     b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
}

std::string utcTimeTrimmed(SystemTime t) {
  const auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = dateTime(tm, 'T');
  if (nanos != 0) {
    // Padding to nine digits keeps the leading zeros: 500 ns is "000000500", trimmed to "0000005".
    // The fraction is not zero here, so the trimming stops at a digit.
    std::string fraction = fmt::format("{:09}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + "Z";
}

namespace {

// Writes v/10^prec with the fraction's trailing zeros dropped.
std::string fractionText(std::uint64_t v, int prec) {
  std::uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  const std::uint64_t whole = v / scale;
  std::uint64_t frac = v % scale;
  std::string out = std::to_string(whole);
  if (frac != 0) {
    // Pads to the precision before trimming: 1050 with precision 3 splits into 1 and 50, then
    // "050" becomes "05" and the result is "1.05".
    std::string digits = fmt::format("{:0{}}", frac, prec);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  const bool negative = n < 0;
  // Negating as unsigned also handles the smallest int64 value, which has no positive counterpart
  // in the signed type.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = fractionText(u, 3) + "µs";
    } else {
      out = fractionText(u, 6) + "ms";
    }
  } else {
    // The text is built from the right: 123.5 s leaves 3.5 s and 2 minutes, giving "2m3.5s". Lower
    // units stay even when zero, as in "1h0m0s", and hours are not turned into days.
    const std::uint64_t secondsPart = u % 60'000'000'000ULL;
    const std::uint64_t totalMinutes = u / 60'000'000'000ULL;
    out = fractionText(secondsPart, 9) + "s";
    if (totalMinutes > 0) {
      out = std::to_string(totalMinutes % 60) + "m" + out;
      if (totalMinutes >= 60) out = std::to_string(totalMinutes / 60) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace common
