// The rules of the diagnostics screen that need no widgets: the colour of a
// progress line, the splitting of the tool's error stream into lines, and
// what the tool's exit code and output stream say about the run. Plain
// values and functions; any thread.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The tool's name in the screen's texts.
inline constexpr char kDiagnosticsProgramName[] = "vantri-diagnostics";

// The tool runs as root through pkexec; what the screen says when the
// system refuses that, or the person dismissed the request.
inline constexpr char kElevationRefusedText[] =
    "The system did not allow collecting diagnostics with the service's rights: only the user of the active "
    "session at this computer may (pkexec exited with code 127)";
inline constexpr char kElevationDismissedText[] =
    "The request for the rights diagnostics need was dismissed (pkexec exited with code 126)";

// Material colours of the console, 0xAARRGGBB.
namespace console_color {
inline constexpr std::uint32_t kRedAccent = 0xffff5252;
inline constexpr std::uint32_t kRed700 = 0xffd32f2f;
inline constexpr std::uint32_t kAmberAccent = 0xffffd740;
inline constexpr std::uint32_t kOrange800 = 0xffef6c00;
inline constexpr std::uint32_t kLightGreenAccent = 0xffb2ff59;
inline constexpr std::uint32_t kGreen800 = 0xff2e7d32;
inline constexpr std::uint32_t kGrey200 = 0xffeeeeee;
inline constexpr std::uint32_t kGrey900 = 0xff212121;
}  // namespace console_color

// First match wins: "FAIL" or "ERROR" in the upper-cased line is red,
// "WARN" amber, " done " in the line as it is green, anything else grey;
// each in its shade for a dark or a light background.
std::uint32_t colorForLine(const QString& line, bool dark);

// Cuts a byte stream into lines at "\n", "\r\n" or a lone "\r", also when a
// "\r\n" is split between two chunks. A line longer than the limit keeps its
// first bytes (never half a UTF-8 character), ends with "…", and the rest of
// it is dropped, so an endless line costs no more than the limit.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maxLineBytes = 4096) : max_line_bytes_(maxLineBytes) {}

  // The lines that `chunk` completes, without their line ends.
  std::vector<std::string> feed(std::string_view chunk);
  // The unfinished last line, when there is one.
  std::optional<std::string> finish();

 private:
  std::string take();

  std::size_t max_line_bytes_;
  std::string partial_;
  bool cut_ = false;
  // The last chunk ended with "\r": a "\n" that opens the next belongs to it.
  bool skip_newline_ = false;
};

// What the tool left when it ended.
struct DiagnosticsExit {
  // The output stream as collected.
  std::string output;
  // The output stream said more than the screen keeps; `output` is its start.
  bool outputCut = false;
  // Negative: the signal that ended the tool.
  int exitCode = 0;
  // Started through pkexec, whose own refusals end it with 126 or 127.
  bool elevated = false;
};

struct DiagnosticsOutcome {
  bool success = false;
  std::optional<std::string> bundlePath;
  std::optional<std::string> errorText;
  std::vector<std::string> warnings;
  // Why the output could not be read, for the log.
  std::optional<std::string> parseError;
};

// The output, trimmed, is one JSON object: "success" counts only as the
// boolean true, "bundlePath" is a string or absent or null, "warnings" a
// list whose elements become texts (anything else is ignored), "error" is
// used when it is a non-empty string. Output that is not JSON, or a key of
// the wrong kind, gives "Failed to parse diagnostics output: " and why; a
// JSON value that is not an object says nothing. Empty output and a
// non-zero exit code give "vantri-diagnostics exited with code " and the
// code; through pkexec, whose refusals print nothing on the output stream,
// 127 is the system's refusal (kElevationRefusedText) and 126 a dismissed
// request (kElevationDismissedText). Success needs both the JSON's word and
// exit code 0.
DiagnosticsOutcome evaluateDiagnosticsExit(const DiagnosticsExit& exit);

}  // namespace app
