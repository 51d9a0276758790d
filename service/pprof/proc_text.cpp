/*
 * Turns raw /proc text into report fragments by scanning views over the caller's buffer and
 * copying what it keeps, so no returned value points back into the input.
 */
#include "service/pprof/proc_text.h"

namespace wardend::pprof {

std::optional<char> taskState(std::string_view stat) {
  // The name ends at the last ")", whatever the name holds.
  const auto close = stat.rfind(')');
  // In "7 (a) b) S 1" the last ")" is at index 7, the blank at 8 and the letter at 9. A line that
  // ends before the letter gives nullopt instead of a read past its end.
  if (close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 1] != ' ') return std::nullopt;
  return stat[close + 2];
}

std::string taskStateText(char state) {
  std::string_view name;
  switch (state) {
    case 'R': name = "running"; break;
    case 'S': name = "sleeping"; break;
    case 'D': name = "disk sleep"; break;
    case 'T': name = "stopped"; break;
    case 't': name = "tracing stop"; break;
    case 'Z': name = "zombie"; break;
    case 'X': name = "dead"; break;
    case 'I': name = "idle"; break;
    default: return std::string(1, state);
  }
  return std::string(1, state) + " (" + std::string(name) + ")";
}

std::string memoryLines(std::string_view status) {
  std::string out;
  while (!status.empty()) {
    const auto end = status.find('\n');
    const std::string_view line = status.substr(0, end);
    // Without a final newline the rest is the last line, so the view is emptied to end the loop;
    // npos + 1 would wrap to 0 and keep the same text forever.
    status = end == std::string_view::npos ? std::string_view() : status.substr(end + 1);
    if (line.starts_with("Vm") || line.starts_with("Rss")) {
      out += line;
      out += '\n';
    }
  }
  return out;
}

std::string wchanText(std::string_view wchan) {
  while (!wchan.empty() && (wchan.back() == '\n' || wchan.back() == ' ')) wchan.remove_suffix(1);
  if (wchan.empty() || wchan == "0") return "-";
  return std::string(wchan);
}

}  // namespace wardend::pprof
