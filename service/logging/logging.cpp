#include "service/logging/logging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/posix_file.h"
#include "service/file_storage/storage.h"

namespace wardend::logging {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

namespace {

bool messageNeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (std::size_t i = 0; i < text.size();) {
    const auto [rune, len] = common::decodeRune(text, i);
    // The length separates a stray byte that is not valid UTF-8 from a genuine U+FFFD in the text,
    // which takes three bytes.
    if (rune == 0xFFFD && len == 1 && static_cast<unsigned char>(text[i]) >= 0x80) return true;
    if (rune == ' ' || rune == '=' || rune == '"') return true;
    if (common::isSpaceRune(rune) || !common::isPrintableRune(rune)) return true;
    i += len;
  }
  return false;
}

}  // namespace

std::string formatFileLine(const Record& record) {
  std::string line = "time=" + common::logLineTime(record.time);
  line += " level=";
  line += levelName(record.level);
  line += " msg=";
  line += messageNeedsQuoting(record.message) ? common::quote(record.message) : record.message;
  line += '\n';
  return line;
}

std::string formatConsoleLine(const Record& record, bool colour) {
  std::string line;
  const char* code = nullptr;
  // Warnings match neither colour test, so code stays null and the line gets neither a colour nor
  // a reset sequence.
  if (colour && record.level == Level::kError) code = "\x1b[31m";
  if (colour && record.level == Level::kInfo) code = "\x1b[34m";
  if (code != nullptr) line += code;
  line += common::consoleTime(record.time);
  line += ' ';
  if (record.level != Level::kInfo) {
    line += "level=";
    line += levelName(record.level);
    line += ' ';
  }
  line += record.message;
  if (code != nullptr) line += "\x1b[0m";
  line += '\n';
  return line;
}

bool consoleWantsColour(int fd) {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return false;
  return true;
}

FileHandler::FileHandler(std::shared_ptr<SyncWriter> writer) : writer_(std::move(writer)) {}

common::Status FileHandler::handle(const Record& record) {
  const std::string line = formatFileLine(record);
  std::scoped_lock lock(mutex_);
  return writer_->write(line);
}

ConsoleHandler::ConsoleHandler(int fd, bool colour) : fd_(fd), colour_(colour) {}

common::Status ConsoleHandler::handle(const Record& record) {
  const std::string line = formatConsoleLine(record, colour_);
  std::scoped_lock lock(mutex_);
  // No console: the file log is unaffected.
  (void)common::writeAll(fd_, line, "write console");
  return common::ok();
}

Logger::Logger(std::vector<std::shared_ptr<Handler>> handlers) : handlers_(std::move(handlers)) {}

common::Status Logger::log(Level level, std::string message) {
  const Record record{level, std::chrono::system_clock::now(), std::move(message)};
  common::Status first = common::ok();
  for (const auto& handler : handlers_) {
    if (!handler->enabled(level)) continue;
    auto result = handler->handle(record);
    // Only the first failure is kept, and the loop goes on so that later handlers still get the
    // record.
    if (!result && first) first = std::move(result);
  }
  return first;
}

namespace {

std::mutex g_logger_mutex;

// The static is built on first use, so records logged before Setup reach standard error. The
// reference exposes the shared slot itself, so callers hold g_logger_mutex while they use it.
std::shared_ptr<Logger>& loggerSlot() {
  static std::shared_ptr<Logger> logger = std::make_shared<Logger>(std::vector<std::shared_ptr<Handler>>{
      std::make_shared<ConsoleHandler>(STDERR_FILENO, consoleWantsColour(STDERR_FILENO))});
  return logger;
}

}  // namespace

// Returns a copy of the pointer, so a logger replaced by setDefaultLogger stays alive until calls
// already using it have finished.
std::shared_ptr<Logger> defaultLogger() {
  std::scoped_lock lock(g_logger_mutex);
  return loggerSlot();
}

void setDefaultLogger(std::shared_ptr<Logger> logger) {
  std::scoped_lock lock(g_logger_mutex);
  loggerSlot() = std::move(logger);
}

common::Result<LogFile> Setup(std::string_view applicationName) {
  auto dir = file_storage::GetLogsDirectory();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = *dir + "/" + file_storage::safeFilePart(applicationName) + "-" +
                           common::fileStamp(std::chrono::system_clock::now()) + ".log";
  auto writer = SyncWriter::openAppend(path, 0600);
  if (!writer) return std::unexpected(writer.error());
  // The file handler and the returned LogFile share this writer. Once it is closed through
  // LogFile, the file handler returns an error for each record while the console handler still
  // prints it.
  std::shared_ptr<SyncWriter> shared = std::move(*writer);
  setDefaultLogger(std::make_shared<Logger>(std::vector<std::shared_ptr<Handler>>{
      std::make_shared<FileHandler>(shared),
      std::make_shared<ConsoleHandler>(STDERR_FILENO, consoleWantsColour(STDERR_FILENO))}));
  return LogFile{path, shared};
}

}  // namespace wardend::logging
