#include "client/services/diagnostics/diagnostics_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace app {
namespace {

constexpr char kEllipsis[] = "\u2026";

bool isUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

// The bytes a UTF-8 sequence with this lead byte takes; 1 for a byte that
// leads none.
std::size_t sequenceLength(char byte) {
  const auto b = static_cast<unsigned char>(byte);
  if (b >= 0xf0 && b < 0xf8) return 4;
  if (b >= 0xe0) return b < 0xf0 ? 3 : 1;
  if (b >= 0xc0) return 2;
  return 1;
}

// Drops a character whose bytes were cut off at the end.
void dropIncompleteTail(std::string& text) {
  std::size_t lead = text.size();
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    if (!isUtf8Continuation(text[lead])) break;
  }
  if (lead < text.size() && lead + sequenceLength(text[lead]) > text.size()) text.resize(lead);
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string kindOf(const nlohmann::json& value) { return value.type_name(); }

}  // namespace

std::uint32_t colorForLine(const QString& line, bool dark) {
  const QString upper = line.toUpper();
  if (upper.contains(QLatin1String("FAIL")) || upper.contains(QLatin1String("ERROR"))) {
    return dark ? console_color::kRedAccent : console_color::kRed700;
  }
  if (upper.contains(QLatin1String("WARN"))) return dark ? console_color::kAmberAccent : console_color::kOrange800;
  if (line.contains(QLatin1String(" done "))) return dark ? console_color::kLightGreenAccent : console_color::kGreen800;
  return dark ? console_color::kGrey200 : console_color::kGrey900;
}

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
  std::vector<std::string> lines;
  for (char c : chunk) {
    if (skip_newline_) {
      skip_newline_ = false;
      if (c == '\n') continue;
    }
    if (c == '\n' || c == '\r') {
      lines.push_back(take());
      skip_newline_ = c == '\r';
      continue;
    }
    if (partial_.size() < max_line_bytes_) {
      partial_.push_back(c);
    } else {
      cut_ = true;
    }
  }
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  skip_newline_ = false;
  if (partial_.empty() && !cut_) return std::nullopt;
  return take();
}

std::string LineSplitter::take() {
  std::string line = std::move(partial_);
  partial_.clear();
  if (cut_) {
    dropIncompleteTail(line);
    line += kEllipsis;
    cut_ = false;
  }
  return line;
}

DiagnosticsOutcome evaluateDiagnosticsExit(const DiagnosticsExit& exit) {
  DiagnosticsOutcome outcome;
  bool saidSuccess = false;
  const std::string_view output = trimmed(exit.output);
  if (exit.outputCut) {
    outcome.parseError = "the output is longer than " + std::to_string(exit.output.size()) + " bytes";
  } else if (!output.empty()) {
    try {
      const nlohmann::json result = nlohmann::json::parse(output);
      if (result.is_object()) {
        const auto success = result.find("success");
        saidSuccess = success != result.end() && success->is_boolean() && success->get<bool>();
        if (auto path = result.find("bundlePath"); path != result.end() && !path->is_null()) {
          if (!path->is_string()) throw ReadError("\"bundlePath\" is a " + kindOf(*path) + ", not a string");
          outcome.bundlePath = path->get<std::string>();
        }
        if (auto warnings = result.find("warnings"); warnings != result.end() && warnings->is_array()) {
          for (const auto& warning : *warnings) {
            outcome.warnings.push_back(warning.is_string() ? warning.get<std::string>() : warning.dump());
          }
        }
        if (auto error = result.find("error"); error != result.end() && error->is_string()) {
          if (const auto& text = error->get_ref<const std::string&>(); !text.empty()) outcome.errorText = text;
        }
      }
    } catch (const std::exception& e) {
      outcome.parseError = e.what();
    }
  } else if (exit.elevated && exit.exitCode == 127) {
    outcome.errorText = kElevationRefusedText;
  } else if (exit.elevated && exit.exitCode == 126) {
    outcome.errorText = kElevationDismissedText;
  } else if (exit.exitCode != 0) {
    outcome.errorText = std::string(kDiagnosticsProgramName) + " exited with code " + std::to_string(exit.exitCode);
  }
  if (outcome.parseError) {
    saidSuccess = false;
    outcome.bundlePath.reset();
    outcome.warnings.clear();
    outcome.errorText = "Failed to parse diagnostics output: " + *outcome.parseError;
  }
  outcome.success = saidSuccess && exit.exitCode == 0;
  return outcome;
}

}  // namespace app
