// The service's log: one process-wide logger that writes every record to the
// log file and to the console (standard error). Levels INFO, WARN and ERROR.
// Thread-safe: any task may log; each handler serialises its own writes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/time_text.h"
#include "service/logging/sync_writer.h"

namespace wardend::logging {

enum class Level { kInfo, kWarn, kError };

std::string_view levelName(Level level);

struct Record {
  Level level = Level::kInfo;
  common::SystemTime time;
  std::string message;
};

// time=2025-03-04T09:15:02.517+01:00 level=INFO msg="..." and a newline; the
// message is bare only when it is non-empty printable text without blanks,
// "=" or double quotes.
std::string formatFileLine(const Record& record);
// [colour]2025-03-04 09:15:02.517 [level=WARN ]message[reset] and a newline.
std::string formatConsoleLine(const Record& record, bool colour);
// Colours only when NO_COLOR is empty or unset and stderr is not a regular file.
bool consoleWantsColour(int fd);

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool enabled(Level level) const = 0;
  [[nodiscard]] virtual common::Status handle(const Record& record) = 0;
};

// Writes file lines, one write (and so one flush) per record.
class FileHandler : public Handler {
 public:
  explicit FileHandler(std::shared_ptr<SyncWriter> writer);
  bool enabled(Level) const override { return true; }
  common::Status handle(const Record& record) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<SyncWriter> writer_;
};

// Writes console lines to a file descriptor; write failures (no console) are silent.
class ConsoleHandler : public Handler {
 public:
  ConsoleHandler(int fd, bool colour);
  bool enabled(Level) const override { return true; }
  common::Status handle(const Record& record) override;

 private:
  std::mutex mutex_;
  int fd_;
  bool colour_;
};

// Passes each record to every handler that accepts its level; one handler's
// failure does not stop the others; the first failure is returned.
class Logger {
 public:
  explicit Logger(std::vector<std::shared_ptr<Handler>> handlers);
  common::Status log(Level level, std::string message);

 private:
  std::vector<std::shared_ptr<Handler>> handlers_;
};

// The process-wide logger; until Setup installs one, records go to stderr.
std::shared_ptr<Logger> defaultLogger();
void setDefaultLogger(std::shared_ptr<Logger> logger);

struct LogFile {
  std::string path;
  std::shared_ptr<SyncWriter> writer;  // closing it closes the log file
};

// Creates the logs directory, opens "<safeFilePart(app)>-<stamp>.log" there
// (append, 0600) and installs a logger writing to it and to the console.
[[nodiscard]] common::Result<LogFile> Setup(std::string_view applicationName);

template <class... Args>
void Infof(std::string_view format, const Args&... args) {
  (void)defaultLogger()->log(Level::kInfo, common::sprintf(format, args...));
}

template <class... Args>
void Warningf(std::string_view format, const Args&... args) {
  (void)defaultLogger()->log(Level::kWarn, common::sprintf(format, args...));
}

// Logs the formatted text at ERROR (%w reads as %v) and returns nothing: for
// a failure that goes no further than the log.
template <class... Args>
void ErrorLogf(std::string_view format, const Args&... args) {
  (void)defaultLogger()->log(Level::kError, common::sprintf(format, args...));
}

// Logs the formatted text at ERROR and returns it as an error whose cause is
// the argument at %w.
template <class... Args>
common::Error Errorf(std::string_view format, const Args&... args) {
  common::Error err = common::errorf(format, args...);
  (void)defaultLogger()->log(Level::kError, err.message());
  return err;
}

}  // namespace wardend::logging
