/*
 * Turns the arguments of one run into an exit code: 0 for success, 1 for a run that made or found
 * nothing, 2 for a command line that is not accepted. runCommandLine picks the command by the
 * first argument and hands the rest to collect, which parses and checks the options before it
 * starts a collection under a deadline. Results go to `out`, while usage, warnings and progress go
 * to `err`, so `out` stays readable by a program. health looks only at the times of the heartbeat
 * files, not at their content.
 */
#include "diagnostics/diagnostics/cli.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "common/format.h"
#include "diagnostics/bundle/locations.h"
#include "diagnostics/collectors/duration.h"
#include "diagnostics/diagnostics/collect.h"
#include "diagnostics/diagnostics/system_info.h"

namespace diag {

namespace {

constexpr const char* kNoEncryptWarning =
    "WARNING: --no-encrypt set; bundle will be written as an UNENCRYPTED .zip. Do not share outside trusted channels.";

void usage(std::ostream& err, const std::string& program) {
  std::string name = std::filesystem::path(program).filename().string();
  if (name.empty()) name = "vantri-diagnostics";
  err << "Usage:\n"
      << "  " << name << " collect [--output DIR] [--open-folder] [--json] [--include-sensitive]\n"
      << "  " << name << " health\n"
      << "  " << name << " version\n"
      << "\n"
      << "Examples:\n"
      << "  " << name << " collect --output \"$HOME/Desktop\" --open-folder\n"
      << "  " << name << " collect --json\n";
}

// One or two leading dashes: CLI11 knows long options by two.
std::vector<std::string> normaliseDashes(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool afterTerminator = false;
  for (const auto& a : args) {
    // The terminator and whatever follows it are copied as they are: behind it a leading dash no
    // longer marks an option.
    if (afterTerminator || a == "--") {
      afterTerminator = true;
      out.push_back(a);
      continue;
    }
    // -output=/x becomes --output=/x. -h keeps its one dash, because two characters are a short
    // option.
    out.push_back(a.size() > 2 && a[0] == '-' && a[1] != '-' ? "-" + a : a);
  }
  return out;
}

int collect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const BuildInfo& build,
            const collectors::Settings& settings, const std::optional<bundle::Caller>& caller) {
  CLI::App app("Collect a diagnostic bundle", "collect");
  // collect has no help option: -h and --help are unknown options like any other.
  app.set_help_flag();
  std::string output;
  bool openFolder = false;
  // JSON is on by default, so the flag matters in the form --json=false, which gives the one-line
  // text instead.
  bool json = true;
  bool includeSensitive = false;
  // Kept as text for parseDuration, which runs after the parse and has its own error message. The
  // 1m0s shown in the help text is the same length.
  std::string timeoutText = "60s";
  bool verbose = false;
  bool noEncrypt = false;
  app.add_option("--output", output, "Directory where the diagnostic ZIP should be written");
  app.add_flag("--open-folder", openFolder, "Open the file manager on the folder of the bundle after collection");
  app.add_flag("--json", json, "Write JSON result to stdout")->default_str("true");
  app.add_flag("--include-sensitive", includeSensitive, "Include potentially sensitive files. Defaults to false");
  app.add_option("--timeout", timeoutText, "Maximum collection duration")->default_str("1m0s");
  app.add_flag("--verbose", verbose, "Stream per-collector progress events to stderr");
  app.add_flag("--no-encrypt", noEncrypt,
               "Skip encryption and write a plain .zip instead of an encrypted .vtdiag. WARNING: the resulting file "
               "contains potentially sensitive logs and configuration in cleartext.");
  // CLI11's parse for a vector takes the arguments last first and consumes them from the back.
  // Without the reversal a value would be met before the option it belongs to.
  std::vector<std::string> reversed = normaliseDashes(args);
  std::reverse(reversed.begin(), reversed.end());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    err << e.what() << "\n" << app.help();
    return 2;
  }
  auto timeout = parseDuration(timeoutText);
  if (!timeout) {
    err << common::sprintf("invalid value %q for flag -timeout: %s\n", timeoutText, timeout.error().message())
        << app.help();
    return 2;
  }

  if (caller) {
    // The bundle leaves root's hands encrypted, and nothing is started in
    // the caller's desktop with root's rights.
    for (const auto& [set, option] : {std::pair{noEncrypt, "--no-encrypt"}, std::pair{openFolder, "--open-folder"}}) {
      if (set) {
        err << common::sprintf("%s is refused when collecting for %s through pkexec\n", option, caller->name);
        return 2;
      }
    }
    // This path is never empty, so DefaultOutputDir below is asked only when there is no caller.
    if (output.empty()) output = caller->home + "/.cache/Vantri";
  }
  if (output.empty()) output = DefaultOutputDir();
  // The time starts running here, so the folder and key steps in Collect use up part of what the
  // collectors get.
  collectors::Context ctx = collectors::Context::withTimeout(collectors::Context::background(), *timeout);
  StderrProgress progress(err);
  if (noEncrypt) err << kNoEncryptWarning << "\n";

  Options options;
  options.OutputDir = output;
  options.IncludeSensitive = includeSensitive;
  options.OpenFolder = openFolder;
  options.NoEncrypt = noEncrypt;
  options.Build = build;
  // `progress` lives in this stack frame; the pointer stays valid because Collect returns only
  // after its tasks have ended.
  options.progress = verbose ? &progress : nullptr;
  options.settings = settings;
  options.caller = caller;
  auto result = Collect(ctx, options);

  // Collector warnings leave Success true and the exit code 0; only an error from Collect gives 1.
  JsonResult printed;
  printed.Success = result.has_value();
  if (result) {
    printed.BundlePath = result->BundlePath;
    printed.Warnings = result->Warnings;
  } else {
    printed.Error = result.error().message();
  }
  if (json) {
    out << jsonResultText(printed);
  } else if (result) {
    out << common::sprintf("Diagnostic bundle created: %s\n", result->BundlePath);
  }
  out.flush();
  return result ? 0 : 1;
}

// A file that cannot be looked at (the service's folder is root's) is
// named with the reason, so that its absence is not taken for a fact.
int health(std::ostream& out, std::ostream& err) {
  auto dir = bundle::dataSubfolder("health");
  bool any = false;
  for (const char* name : {"supervisor-heartbeat.json", "ui-heartbeat.json"}) {
    if (!dir) break;
    const std::string path = *dir + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      // A file that does not exist is skipped silently. Another error, such as a parent that is
      // not a folder, is written to `err` but does not count as a heartbeat found.
      if (errno != ENOENT) err << common::Error::fromErrno(path, errno).message() << "\n";
      continue;
    }
    any = true;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    const auto age = std::chrono::round<std::chrono::seconds>(std::chrono::system_clock::now() - modified);
    out << common::sprintf("%s age=%s\n", path, collectors::durationText(age));
  }
  if (!any) {
    out << "No heartbeat files found\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Reads pairs of number and unit from left to right and adds them up in nanoseconds: 1h30m is 1 *
// 3600e9 + 30 * 60e9 = 5400e9. A sign may stand only at the front and applies to the whole sum, so
// -1h30m is minus ninety minutes.
common::Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  // Zero is the one number accepted without a unit; 10 fails with "missing unit".
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return common::fail("invalid duration \"\"", common::ErrorKind::kInvalid);
  struct Unit {
    const char* name;
    double ns;
  };
  static const Unit units[] = {{"ns", 1}, {"us", 1e3}, {"µs", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    ++i;
  }
  double total = 0;
  bool any = false;
  while (i < text.size()) {
    std::size_t start = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    const std::string_view number = text.substr(start, i - start);
    // Has to come before std::stod, which throws on an empty text or a lone dot and would silently
    // stop at the second dot of 1.2.3.
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1) {
      return common::fail(common::sprintf("invalid duration %q", text), common::ErrorKind::kInvalid);
    }
    const double value = std::stod(std::string(text.substr(start, i - start)));
    std::size_t unitStart = i;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.') ++i;
    // The unit runs to the next digit or dot, so µs with its extra UTF-8 byte is taken whole.
    const std::string_view unit = text.substr(unitStart, i - unitStart);
    const Unit* found = nullptr;
    for (const Unit& u : units) {
      if (unit == u.name) found = &u;
    }
    if (found == nullptr) {
      return common::fail(unit.empty() ? common::sprintf("missing unit in duration %q", text)
                                       : common::sprintf("unknown unit %q in duration %q", unit, text),
                          common::ErrorKind::kInvalid);
    }
    total += value * found->ns;
    any = true;
  }
  // `any` is still false for a lone sign. The limit stays below the largest signed 64-bit count,
  // about 9.223e18 ns or 292 years, so llround and the cast do not overflow.
  if (!any || total > 9.2e18) return common::fail(common::sprintf("invalid duration %q", text), common::ErrorKind::kInvalid);
  auto ns = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(total)));
  return negative ? -ns : ns;
}

int runCommandLine(const std::string& program, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err, const BuildInfo& build, const collectors::Settings& settings,
                   const std::optional<bundle::Caller>& caller) {
  if (args.empty()) {
    usage(err, program);
    return 2;
  }
  const std::string& command = args[0];
  // Checked before the help words, so a caller is refused help as well.
  if (caller && command != "collect") {
    err << common::sprintf("only collect is served through pkexec; %q is refused\n", command);
    return 2;
  }
  if (command == "-h" || command == "--help" || command == "help") {
    usage(err, program);
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "collect") return collect(rest, out, err, build, settings, caller);
  if (command == "health") return health(out, err);
  if (command == "version") {
    out << common::sprintf("vantri-diagnostics %s build=%s commit=%s os=%s arch=%s\n", build.Version,
                           build.BuildNumber, build.GitCommit, osName(), architecture());
    return 0;
  }
  err << common::sprintf("unknown command: %s\n", command);
  usage(err, program);
  return 2;
}

}  // namespace diag
