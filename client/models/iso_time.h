// ISO-8601 times as certificates and the network configuration carry them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// Accepts date and time with "T" or a blank between them, optional fraction
// of up to nine digits, and "Z", "+hh:mm", "-hh:mm" or no zone (then local
// time). None when the text is not such a time.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

// Local time without zone suffix, as 2026-12-15T09:15:02.517 (fraction when
// not zero).
std::string isoLocalText(std::chrono::system_clock::time_point t);

}  // namespace app
