// The client's process-wide log: each line goes to the console at once and,
// when a log file is configured, to the file, in call order. UI thread only.
#pragma once

#include <QString>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class UiLogging {
 public:
  // Takes the path from the last "--logfile=" argument, else from
  // VANTRI_LOGFILE; creates its folders and opens it for appending. A failure
  // is reported on the console and logging goes on without a file.
  static void init(const std::vector<std::string>& args);
  static void log(std::string_view message);
  static void log(const char* message) { log(std::string_view(message)); }
  static void log(const QString& message) { log(message.toStdString()); }
  // Logs "ERROR: " and the message.
  static void error(std::string_view message);
  static void error(const char* message) { error(std::string_view(message)); }
  static void error(const QString& message) { error(message.toStdString()); }
  // Closes the log file; later lines go to the console only.
  static void close();
};

// Local time as 2026-12-15T09:15:02.517, with three more digits when the
// microseconds are not zero.
std::string logTime(std::chrono::system_clock::time_point t);

}  // namespace app
