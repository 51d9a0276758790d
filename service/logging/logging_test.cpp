#include "service/logging/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace wardend::logging {
namespace {

using namespace std::chrono;

using test_support::EnvScope;
using test_support::TempDir;

// 2025-03-04 08:15:02.517 UTC
const common::SystemTime kSample(seconds(1741076102) + milliseconds(517));

TEST(LoggingTest, FileLineQuotesOnlyWhenNeeded) {
  // POSIX zone strings count hours west of Greenwich as positive, so CET-1 is one hour ahead of
  // UTC: 08:15:02.517 UTC is printed as 09:15:02.517+01:00.
  EnvScope zone("TZ", "CET-1");
  struct Row {
    const char* name;
    Level level;
    std::string message;
    std::string want;
  };
  // Each row has one reason to quote or not. The backslash row shows that a backslash alone does
  // not cause quoting, and the no-break space row that a blank outside ASCII does, and is then
  // written as an escape.
  const Row rows[] = {
      {"bare", Level::kInfo, "supervisor:ok", "time=2025-03-04T09:15:02.517+01:00 level=INFO msg=supervisor:ok\n"},
      {"blank", Level::kWarn, "a b", "time=2025-03-04T09:15:02.517+01:00 level=WARN msg=\"a b\"\n"},
      {"newline", Level::kError, "x\ny", "time=2025-03-04T09:15:02.517+01:00 level=ERROR msg=\"x\\ny\"\n"},
      {"equals", Level::kInfo, "a=b", "time=2025-03-04T09:15:02.517+01:00 level=INFO msg=\"a=b\"\n"},
      {"quote", Level::kInfo, "say\"hi\"", "time=2025-03-04T09:15:02.517+01:00 level=INFO msg=\"say\\\"hi\\\"\"\n"},
      {"backslash alone stays bare", Level::kInfo, "C:\\x", "time=2025-03-04T09:15:02.517+01:00 level=INFO msg=C:\\x\n"},
      {"empty", Level::kInfo, "", "time=2025-03-04T09:15:02.517+01:00 level=INFO msg=\"\"\n"},
      {"unicode letters stay bare", Level::kInfo, "Büro", "time=2025-03-04T09:15:02.517+01:00 level=INFO msg=Büro\n"},
      {"no-break space", Level::kInfo, "a\u00a0b", "time=2025-03-04T09:15:02.517+01:00 level=INFO msg=\"a\\u00a0b\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(formatFileLine(Record{row.level, kSample, row.message}), row.want);
  }
}

TEST(LoggingTest, FileLineUsesZForUtc) {
  // With a zero offset the time ends in Z instead of +00:00, and the hour stays 08.
  EnvScope zone("TZ", "UTC0");
  EXPECT_EQ(formatFileLine(Record{Level::kInfo, kSample, "m"}), "time=2025-03-04T08:15:02.517Z level=INFO msg=m\n");
}

TEST(LoggingTest, ConsoleLineColoursAndLevels) {
  EnvScope zone("TZ", "CET-1");
  EXPECT_EQ(formatConsoleLine(Record{Level::kInfo, kSample, "hello there"}, true),
            "\x1b[34m2025-03-04 09:15:02.517 hello there\x1b[0m\n");
  EXPECT_EQ(formatConsoleLine(Record{Level::kError, kSample, "bad"}, true),
            "\x1b[31m2025-03-04 09:15:02.517 level=ERROR bad\x1b[0m\n");
  // Colour is requested here too, yet a warning carries no escape sequences; its level is still
  // spelled out, as for errors.
  EXPECT_EQ(formatConsoleLine(Record{Level::kWarn, kSample, "hm"}, true), "2025-03-04 09:15:02.517 level=WARN hm\n");
  EXPECT_EQ(formatConsoleLine(Record{Level::kError, kSample, "bad"}, false), "2025-03-04 09:15:02.517 level=ERROR bad\n");
}

TEST(LoggingTest, ColourOnlyWithoutNoColorAndNotIntoARegularFile) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::string path = (std::filesystem::temp_directory_path() / "hx-log-colour-XXXXXX").string();
  // mkstemp replaces the X characters in place, so path holds the real file name afterwards and
  // can be used for the unlink.
  const int fileFd = ::mkstemp(path.data());
  ASSERT_GE(fileFd, 0);
  {
    // Each block ends before the next begins, so every case starts from the caller's NO_COLOR. The
    // pipe serves as a descriptor that is not a regular file.
    EnvScope unset("NO_COLOR", std::nullopt);
    EXPECT_TRUE(consoleWantsColour(pipeFds[1]));
    EXPECT_FALSE(consoleWantsColour(fileFd));
  }
  {
    EnvScope empty("NO_COLOR", "");
    EXPECT_TRUE(consoleWantsColour(pipeFds[1]));
  }
  {
    EnvScope set("NO_COLOR", "1");
    EXPECT_FALSE(consoleWantsColour(pipeFds[1]));
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(fileFd);
  ::unlink(path.c_str());
}

// A handler that always fails, to show that the others still get the record.
class FailingHandler : public Handler {
 public:
  bool enabled(Level) const override { return true; }
  common::Status handle(const Record&) override { return common::fail("disk full"); }
};

TEST(LoggingTest, SetupWritesEveryRecordToTheFileAndErrorfWraps) {
  const TempDir dir("hx-log");
  const std::string& root = dir.path();
  EnvScope programdata("PROGRAMDATA", root);
  EnvScope noColour("NO_COLOR", "1");
  auto previous = defaultLogger();

  auto file = logging::Setup("Vantri Supervisor");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const std::filesystem::path path(file->path);
  EXPECT_EQ(path.parent_path(), std::filesystem::path(root) / "Korvane" / "Vantri" / "logs");
  EXPECT_TRUE(path.filename().string().starts_with("Vantri Supervisor-"));
  EXPECT_EQ(path.extension(), ".log");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  Infof("one %d", 1);
  Warningf("two %q", "b c");
  const common::Error cause("file does not exist", common::ErrorKind::kNotFound);
  const common::Error err = Errorf("write tmp: %w", cause);
  EXPECT_EQ(err.message(), "write tmp: file does not exist");
  EXPECT_TRUE(common::isNotFound(err));
  ErrorLogf("three: %w", cause);

  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  EXPECT_NE(text.find(" level=INFO msg=\"one 1\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" level=WARN msg=\"two \\\"b c\\\"\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" level=ERROR msg=\"write tmp: file does not exist\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" level=ERROR msg=\"three: file does not exist\"\n"), std::string::npos) << text;

  setDefaultLogger(previous);
}

TEST(LoggingTest, OneFailingHandlerDoesNotStopTheOthers) {
  class Counting : public Handler {
   public:
    bool enabled(Level) const override { return true; }
    common::Status handle(const Record&) override {
      ++count;
      return common::ok();
    }
    int count = 0;
  };
  auto counting = std::make_shared<Counting>();
  // The failing handler comes first, so a count of 1 proves that the loop went past the failure.
  Logger logger({std::make_shared<FailingHandler>(), counting});
  auto result = logger.log(Level::kInfo, "m");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "disk full");
  EXPECT_EQ(counting->count, 1);
}

TEST(SyncWriterTest, WritesAppendAndCloseOnce) {
  const TempDir dir("hx-sync");
  const std::string& root = dir.path();
  const std::string path = root + "/nebula.log";
  {
    auto writer = SyncWriter::openAppend(path, 0644);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE((*writer)->write("a\n").has_value());
    ASSERT_TRUE((*writer)->close().has_value());
    EXPECT_FALSE((*writer)->write("lost\n").has_value());
    EXPECT_FALSE((*writer)->close().has_value());
  }
  auto again = SyncWriter::openAppend(path, 0644);
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE((*again)->write("b\n").has_value());
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "a\nb\n");
  auto missing = SyncWriter::openAppend(root + "/no/such/dir/x.log", 0644);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(common::isNotFound(missing.error()));
}

}  // namespace
}  // namespace wardend::logging
