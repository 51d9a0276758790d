// Time and duration texts used across the system's files, logs and messages.
// All take the local time zone as the C library sees it (TZ). Pure functions.
#pragma once

#include <chrono>
#include <string>

namespace common {

using SystemTime = std::chrono::system_clock::time_point;

// 2025-03-04T09:15:02+01:00 (no fraction; "+00:00" for UTC, never "Z").
std::string statusTime(SystemTime t);
// 2025-03-04T09:15:02.517+01:00, or ...517Z when the offset is zero.
std::string logLineTime(SystemTime t);
// 2025-03-04 09:15:02.517
std::string consoleTime(SystemTime t);
// 20250304-091502, the stamp in log file names.
std::string fileStamp(SystemTime t);
// 2025-03-04T08:15:02.5Z: UTC with the fraction's trailing zeros trimmed.
std::string utcTimeTrimmed(SystemTime t);

// "1h2m3.5s", "250ms", "1.234s", "0s": hours, minutes and seconds with the
// fraction needed, smaller units below one second.
std::string durationText(std::chrono::nanoseconds d);

}  // namespace common
