/*
 * Stamps each message with the local time and writes it to the console and, while one is open, to
 * a single shared file. init chooses and opens the file before logging its own first line, so that
 * line lands in the file too. Errors go through the same log call, and close empties the sink,
 * after which only the console is written.
 */
#include "client/utils/ui_logging.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

namespace app {
namespace {

// The process-wide sink. Lines are written and flushed one by one on the UI
// thread, so the file keeps the call order without a separate write queue.
std::optional<std::ofstream>& sink() {
  // An empty optional means console only; log tests for this on each line.
  static std::optional<std::ofstream> file;
  return file;
}

std::string joinArgs(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += args[i];
  }
  return out + "]";
}

}  // namespace

std::string logTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  auto frac = us % 1000000;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder. At -1
  // microsecond, secs 0 and frac -1 become secs -1 and frac 999999.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  // With frac 517042 this prints ".517", and the next step appends "042".
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac / 1000);
  if (frac % 1000 != 0) out += fmt::format("{:03}", frac % 1000);
  return out;
}

void UiLogging::init(const std::vector<std::string>& args) {
  constexpr std::string_view kFlag = "--logfile=";
  std::optional<std::string> path;
  for (const auto& arg : args) {
    // There is no break, so a later flag replaces an earlier one.
    if (arg.starts_with(kFlag)) path = arg.substr(kFlag.size());
  }
  if (!path) {
    if (const char* env = std::getenv("VANTRI_LOGFILE"); env != nullptr) path = env;
  }
  if (path) {
    std::error_code ec;
    std::filesystem::path file(*path);
    // A bare file name has no parent, and there is then no folder to create.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out;
    if (!ec) out.open(file, std::ios::app);
    if (!ec && out.is_open()) {
      // Assigning over a file opened by an earlier init closes that one.
      sink() = std::move(out);
      std::printf("Logging to file: %s\n", path->c_str());
    } else {
      std::printf("Failed to open log file: %s\n", ec ? ec.message().c_str() : "cannot open for appending");
    }
    std::fflush(stdout);
  }
  log("Logging initialized. Args: " + joinArgs(args));
}

void UiLogging::log(std::string_view message) {
  std::string line = fmt::format("[{}] {}", logTime(std::chrono::system_clock::now()), message);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (auto& file = sink()) {
    *file << line << '\n';
    file->flush();
  }
}

void UiLogging::error(std::string_view message) { log(fmt::format("ERROR: {}", message)); }

void UiLogging::close() { sink().reset(); }

}  // namespace app
