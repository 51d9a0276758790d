/*
 * Rounds signed durations to whole milliseconds before the shared formatter turns them into text.
 */
#include "diagnostics/collectors/duration.h"

#include "common/time_text.h"

namespace diag::collectors {

std::chrono::nanoseconds roundToMillisecond(std::chrono::nanoseconds d) {
  constexpr std::int64_t kMs = 1'000'000;
  std::int64_t n = d.count();
  std::int64_t r = n % kMs;
  if (r < 0) r = -r;
  std::int64_t down = n - (n < 0 ? -r : r);
  // 1,500,000 ns becomes 2 ms and -1,500,000 ns becomes -2 ms.
  if (r * 2 >= kMs) return std::chrono::nanoseconds(n < 0 ? down - kMs : down + kMs);
  return std::chrono::nanoseconds(down);
}

std::string durationText(std::chrono::nanoseconds d) { return common::durationText(roundToMillisecond(d)); }

}  // namespace diag::collectors
