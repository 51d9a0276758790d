// Reading the texts of the /proc file system into report lines. Pure
// functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wardend::pprof {

// The state letter of a task's "stat" line ("1234 (name) S 1 ..."); the name
// may itself hold blanks and parentheses.
std::optional<char> taskState(std::string_view stat);

// "S (sleeping)" for 'S', and so on; an unknown letter stands alone.
std::string taskStateText(char state);

// The memory lines of a "status" file (VmPeak, VmSize, VmHWM, VmRSS, RssAnon,
// ...), each as it stands, in the file's order.
std::string memoryLines(std::string_view status);

// A wait channel as shown: "0" or empty (not waiting) becomes "-".
std::string wchanText(std::string_view wchan);

}  // namespace wardend::pprof
