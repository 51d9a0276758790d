/*
 * Runs the logger against real files in a temporary folder and reads them back line by line. The
 * tests cover how the path is chosen, the format and order of lines, an unusable path and the
 * timestamp alone. Logger state is process-wide, so the fixture clears the environment variable
 * before each test and closes the file after it.
 */
#include "client/utils/ui_logging.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <regex>

namespace app {
namespace {

// A file that does not exist gives an empty vector, which is how a wrongly chosen path shows up in
// the tests.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class UiLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("VANTRI_LOGFILE"); }
  void TearDown() override {
    // Without this, the open file would carry over into the next test.
    UiLogging::close();
    ::unsetenv("VANTRI_LOGFILE");
  }
  std::string path(const char* name) const { return (dir_.path() + "/" + name).toStdString(); }

  QTemporaryDir dir_;
};

TEST_F(UiLoggingTest, TheLogFileIsChosenByArgumentThenEnvironment) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // Null means the variable is unset for this row; otherwise it is a name inside the temporary
    // folder, like `want`.
    const char* env;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"argument", {"--logfile=" + path("a.log")}, nullptr, "a.log"},
      {"last argument wins", {"--logfile=" + path("a.log"), "x", "--logfile=" + path("b.log")}, nullptr, "b.log"},
      {"argument beats environment", {"--logfile=" + path("c.log")}, "env.log", "c.log"},
      {"environment", {"x"}, "env.log", "env.log"},
      {"missing folders are made", {"--logfile=" + path("deep/er/d.log")}, nullptr, "deep/er/d.log"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.env != nullptr) {
      ::setenv("VANTRI_LOGFILE", path(row.env).c_str(), 1);
    } else {
      ::unsetenv("VANTRI_LOGFILE");
    }
    UiLogging::init(row.args);
    UiLogging::log("marker " + std::string(row.name));
    UiLogging::close();
    auto lines = linesOf(path(row.want.c_str()));
    ASSERT_FALSE(lines.empty());
    // init opens for appending and logs a line of its own first, so the marker is sought in the
    // last line.
    EXPECT_NE(lines.back().find("marker " + std::string(row.name)), std::string::npos);
  }
}

TEST_F(UiLoggingTest, LinesCarryTheTimeAndKeepTheCallOrder) {
  UiLogging::init({"--logfile=" + path("order.log"), "--started-at-login"});
  for (int i = 0; i < 200; ++i) UiLogging::log("line " + std::to_string(i));
  UiLogging::error("bad thing");
  UiLogging::close();
  auto lines = linesOf(path("order.log"));
  // One line from init, 200 from the loop and one error make 202; line i of the loop therefore
  // sits at index i + 1.
  ASSERT_EQ(lines.size(), 202u);
  // The second group of three digits is optional because microseconds are left out when they are
  // zero.
  const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?\] .*)");
  EXPECT_TRUE(std::regex_match(lines[0], stamp)) << lines[0];
  EXPECT_NE(lines[0].find("] Logging initialized. Args: [--logfile=" + path("order.log") + ", --started-at-login]"),
            std::string::npos)
      << lines[0];
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(lines[i + 1].ends_with("] line " + std::to_string(i))) << lines[i + 1];
  }
  EXPECT_TRUE(lines[201].ends_with("] ERROR: bad thing"));
}

TEST_F(UiLoggingTest, AFileThatCannotBeOpenedLeavesConsoleLogging) {
  // A folder stands where the file should be.
  UiLogging::init({"--logfile=" + dir_.path().toStdString()});
  // Must simply return: with no file open, the line goes to the console.
  UiLogging::log("still fine");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path().toStdString()));
}

// logTime prints local time, so the zone is pinned to UTC, and tzset makes the change take effect
// before the first conversion.
TEST(LogTimeTest, MicrosecondsOnlyWhenNotZero) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  using namespace std::chrono;
  auto base = sys_days{2026y / 12 / 15} + 9h + 15min + 2s;
  struct Row {
    const char* name;
    system_clock::time_point t;
    const char* want;
  };
  const std::vector<Row> rows = {
      {"whole seconds", base, "2026-12-15T09:15:02.000"},
      {"milliseconds", base + 517ms, "2026-12-15T09:15:02.517"},
      {"microseconds", base + 517ms + 42us, "2026-12-15T09:15:02.517042"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(logTime(row.t), row.want);
  }
}

}  // namespace
}  // namespace app
