/*
 * Runs the command line inside the test process, with string streams in place of stdout and
 * stderr, and compares the exit code and both texts. The rows stop before a collector starts: they
 * name another command, fail on an option, are refused for a caller or fail on the output folder.
 * Duration parsing and bundle names are tested by direct calls.
 */
#include "diagnostics/diagnostics/cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "diagnostics/diagnostics/collect.h"
#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace diag {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// The usage text shows only the last part of the program path, which is why kUsage has the bare
// name. The settings are the defaults with their public hosts, so a new row that got through to
// the collectors would send probes to them.
Outcome run(const std::vector<std::string>& args, const std::optional<bundle::Caller>& caller = std::nullopt) {
  std::ostringstream out;
  std::ostringstream err;
  int code = runCommandLine("/usr/bin/vantri-diagnostics", args, out, err, BuildInfo{"0.1.0", "7", "abc"},
                            collectors::Settings{}, caller);
  return {code, out.str(), err.str()};
}

const std::string kUsage =
    "Usage:\n"
    "  vantri-diagnostics collect [--output DIR] [--open-folder] [--json] [--include-sensitive]\n"
    "  vantri-diagnostics health\n"
    "  vantri-diagnostics version\n"
    "\n"
    "Examples:\n"
    "  vantri-diagnostics collect --output \"$HOME/Desktop\" --open-folder\n"
    "  vantri-diagnostics collect --json\n";

// Usage goes to `err` in each row, with code 0 when it was asked for and 2 when the command is
// missing or unknown.
TEST(CommandLineTest, CommandsAndExitCodes) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Row rows[] = {
      {"no argument", {}, 2, kUsage},
      {"help word", {"help"}, 0, kUsage},
      {"short help", {"-h"}, 0, kUsage},
      {"long help", {"--help"}, 0, kUsage},
      {"unknown command", {"frobnicate"}, 2, "unknown command: frobnicate\n" + kUsage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome r = run(row.args);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
  }
}

// Root running for a user through pkexec serves collect alone, and never
// leaves a bundle unencrypted or starts anything in the user's desktop.
TEST(CommandLineTest, ForAPkexecCallerOnlyAnEncryptedCollect) {
  const bundle::Caller alice{1000, 1000, "alice", "/home/alice"};
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // --help is refused as a command, before options are parsed. The two options are refused after
  // parsing, so the one-dash spelling in the last row has to be normalised first.
  const Row rows[] = {
      {"health", {"health"}, "only collect is served through pkexec; \"health\" is refused\n"},
      {"version", {"version"}, "only collect is served through pkexec; \"version\" is refused\n"},
      {"help", {"--help"}, "only collect is served through pkexec; \"--help\" is refused\n"},
      {"no encryption", {"collect", "--no-encrypt"}, "--no-encrypt is refused when collecting for alice through pkexec\n"},
      {"a file manager", {"collect", "-open-folder", "--output=/tmp"},
       "--open-folder is refused when collecting for alice through pkexec\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome r = run(row.args, alice);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLineTest, VersionTellsThisMachine) {
  Outcome r = run({"version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("vantri-diagnostics 0.1.0 build=7 commit=abc os=linux arch=")) << r.out;
#if defined(__x86_64__)
  EXPECT_TRUE(r.out.ends_with(" arch=amd64\n")) << r.out;
#endif
}

TEST(CommandLineTest, OptionErrorsExitWithTwo) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string errContains;
  };
  // The two durations pass CLI11 as text and fail in parseDuration; the other rows fail in CLI11
  // itself. -help gains a dash before the parse, so the message names --help. In the last row the
  // output folder is never touched, because one bad option ends the run.
  const Row rows[] = {
      {"undefined option", {"collect", "--bogus"}, "--bogus"},
      {"bad duration", {"collect", "-timeout=soon"}, "invalid value \"soon\" for flag -timeout"},
      {"duration without unit", {"collect", "--timeout", "90"}, "missing unit"},
      {"output without value", {"collect", "--output"}, "--output"},
      {"short help", {"collect", "-h"}, "-h"},
      {"long help", {"collect", "--help"}, "--help"},
      {"one-dash long help", {"collect", "-help"}, "--help"},
      {"help among valid options", {"collect", "--json", "-h", "--output", "/nonexistent"}, "-h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome r = run(row.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(row.errContains), std::string::npos) << r.err;
    // No row passes --no-encrypt, so finding it shows that the help text was printed.
    EXPECT_NE(r.err.find("--no-encrypt"), std::string::npos) << "the option list follows the message";
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLineTest, ParseDurationTable) {
  using namespace std::chrono;
  struct Row {
    const char* text;
    nanoseconds want;
  };
  const Row rows[] = {{"90s", seconds(90)},       {"2m", minutes(2)},       {"1ms", milliseconds(1)},
                      {"1h30m", minutes(90)},     {"1.5s", milliseconds(1500)}, {"0", nanoseconds(0)},
                      {"250us", microseconds(250)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto d = parseDuration(row.text);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(*d, row.want);
  }
  // In order: nothing at all, a unit without a number, a number without a unit, a unit that is not
  // in the table, and two dots in one number.
  for (const char* bad : {"", "s", "10", "10x", "1.2.3s"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseDuration(bad).has_value());
  }
}

// PROGRAMDATA moves the data folder into a temporary one, so health does not see the heartbeats of
// the machine. The order of the members matters: dir_ reads scratch_, and programData_ reads dir_.
class HealthTest : public ::testing::Test {
 protected:
  test_support::TempDir scratch_{"diag-health"};
  const fs::path dir_ = scratch_.path();
  test_support::EnvScope programData_{"PROGRAMDATA", dir_.string()};
};

TEST_F(HealthTest, ReportsHeartbeatAges) {
  Outcome none = run({"health"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "No heartbeat files found\n");

  const fs::path health = dir_ / "Korvane/Vantri/health";
  fs::create_directories(health);
  std::ofstream(health / "ui-heartbeat.json") << "{}";
  // Two minutes back gives 2m0s after rounding, as long as the run below follows within half a
  // second.
  fs::last_write_time(health / "ui-heartbeat.json", fs::file_time_type::clock::now() - std::chrono::minutes(2));
  Outcome one = run({"health"});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out, (health / "ui-heartbeat.json").string() + " age=2m0s\n");
  EXPECT_EQ(one.err, "");
}

// A heartbeat that cannot be looked at is named with the reason, not taken for absent.
TEST_F(HealthTest, UnreadableHeartbeatsSayWhy) {
  // A regular file in place of a parent folder makes stat fail with ENOTDIR. That works for root
  // too, whom missing permissions would not stop.
  std::ofstream(dir_ / "Korvane") << "not a folder";
  Outcome r = run({"health"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "No heartbeat files found\n");
  const std::string folder = (dir_ / "Korvane/Vantri/health").string();
  EXPECT_EQ(r.err, folder + "/supervisor-heartbeat.json: not a directory\n" + folder +
                       "/ui-heartbeat.json: not a directory\n");
}

// A failing collect (output folder cannot be made) prints the error as JSON and exits with 1.
TEST(CommandLineTest, FailedCollectPrintsJsonError) {
  const test_support::TempDir temp("diag-cli");
  // No folder can be made below a regular file, so Collect fails at its first step, before it
  // loads a key. The result therefore does not depend on which key this build has.
  const fs::path blocker = temp / "file";
  std::ofstream(blocker) << "x";
  Outcome r = run({"collect", "-output", (blocker / "sub").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.starts_with("{\n  \"success\": false,\n  \"error\": \"create output directory: ")) << r.out;
  Outcome quiet = run({"collect", "--json=false", "--output=" + (blocker / "sub").string()});
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.out, "");
}

TEST(BundleNameTest, HashAndLocalStamp) {
  // std::tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
  std::tm tm{};
  tm.tm_year = 125;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 9;
  tm.tm_min = 15;
  tm.tm_sec = 2;
  // -1 lets mktime work out summer time. mktime and bundleStem use the same local zone, so the
  // stamp comes back as 091502 whatever zone the machine has.
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(bundleStem("abc1234", t), "VT_Acc_abc1234_20250304_091502");
  EXPECT_EQ(bundleExtension(true), ".zip");
  EXPECT_EQ(bundleExtension(false), ".vtdiag");
}

}  // namespace
}  // namespace diag
