// The tool's duration text: rounded to the millisecond first (half away
// from zero), then "0s", "250ms", "1.234s", "2m3.5s", "1h0m2s". Pure.
#pragma once

#include <chrono>
#include <string>

namespace diag::collectors {

std::chrono::nanoseconds roundToMillisecond(std::chrono::nanoseconds d);
std::string durationText(std::chrono::nanoseconds d);

}  // namespace diag::collectors
