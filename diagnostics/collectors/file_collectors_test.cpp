/*
 * Checks which log files are chosen and what the file collectors write for a data folder made up
 * in a temporary directory. The fixture points the environment at that folder and names a console
 * user; tests write files, run one collector into a fresh RecordingWriter and compare entries and
 * status. Redaction, missing files, per-user naming and the size bound are each covered.
 */
#include "diagnostics/collectors/file_collectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/format.h"
#include "diagnostics/collectors/testing_writer.h"
#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace diag::collectors {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

Clock::time_point localTime(int year, int month, int day, int hour) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  // A negative value lets mktime decide whether summer time applies on that date.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

TEST(SelectLogFilesTest, Table) {
  const std::vector<std::string> rotated = {"app.log", "wardend-20250304-080000.log", "wardend-20250304-090000.log",
                                            "wardend-20250304-100000.log", "wardend-20250304-110000.log"};
  struct Row {
    const char* name;
    std::vector<std::string> candidates;
    Clock::time_point now;
    std::vector<std::string> want;
  };
  // In the first row the 12-hour line falls at 00:00 of the same day, so 11:00, 10:00 and 09:00
  // stay, and 08:00 is dropped as the fourth. A day later the line is 00:00 on the 5th, and only
  // the newest stays. In the last row "Z" sorts before "n" because capitals have lower byte
  // values.
  const Row rows[] = {
      {"same day: three newest", rotated, localTime(2025, 3, 4, 12),
       {"app.log", "wardend-20250304-110000.log", "wardend-20250304-100000.log", "wardend-20250304-090000.log"}},
      {"a day later: newest only", rotated, localTime(2025, 3, 5, 12), {"app.log", "wardend-20250304-110000.log"}},
      {"impossible month is taken as unstamped", {"x-20251301-000000.log", "x-20250101-000000.log"},
       localTime(2025, 6, 1, 0), {"x-20251301-000000.log", "x-20250101-000000.log"}},
      {"capital LOG never matches the stamp", {"y-20250101-000000.LOG", "y-20240101-000000.LOG"},
       localTime(2025, 6, 1, 0), {"y-20250101-000000.LOG", "y-20240101-000000.LOG"}},
      {"prefixes in byte order",
       {"nebula-20250304-100000.log", "Z-20250304-100000.log", "nebula-20250304-110000.log"},
       localTime(2025, 3, 4, 12), {"Z-20250304-100000.log", "nebula-20250304-110000.log", "nebula-20250304-100000.log"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(selectLogFiles(row.candidates, row.now), row.want);
  }
}

// Gives each test its own data folder and environment. Members are initialised in the order they
// are declared, so scratch_ must come before root_, and root_ before programData_. The folder
// itself does not exist until write() creates it, which the missing-folder test relies on.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { data_ = root_ / "Korvane/Vantri"; }
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((data_ / relative).parent_path());
    std::ofstream(data_ / relative) << text;
  }
  // Each call uses a new writer, so entries of an earlier run cannot satisfy a later check. A
  // caller that passes no status does not learn whether the collector failed.
  std::map<std::string, std::string> run(const std::unique_ptr<Collector>& c, common::Status* status = nullptr) {
    RecordingWriter writer;
    auto done = c->Collect(Context::background(), writer);
    if (status != nullptr) *status = done;
    return writer.entries();
  }

  test_support::TempDir scratch_{"diag-files"};
  const fs::path root_ = scratch_.path();
  test_support::EnvScope programData_{"PROGRAMDATA", root_.string()};
  test_support::EnvScope consoleUser_{"VANTRI_CONSOLE_USER", "alice"};
  // As under sudo: the user running the tool is not the one at the console.
  test_support::EnvScope userName_{"USERNAME", "root"};
  fs::path data_;
};

TEST_F(DataFolderTest, ConfigIsYamlRedactedThenTextRedacted) {
  // The YAML pass replaces the whole pki block, nested key included, and leaves the trailing
  // comment on the dev line alone.
  write("config/config.yaml", "pki:\n  key: |\n    -----BEGIN NEBULA X25519 PRIVATE KEY-----\n    abc\n"
                              "    -----END NEBULA X25519 PRIVATE KEY-----\ntun:\n  dev: halcyra0 # ours\n");
  // The unclosed bracket makes this invalid YAML. The file must still be delivered, with the text
  // redaction hiding the token.
  write("config/user_settings_alice.yaml", "token: eyJsecret\nbad: [yaml\n");
  common::Status status;
  auto entries = run(configCollector(), &status);
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(entries.at("app/config/config.yaml"), "pki: \"<--redacted-->\"\ntun:\n  dev: halcyra0 # ours\n");
  EXPECT_EQ(entries.at("app/config/user_settings_alice.yaml"), "token: [REDACTED]\nbad: [yaml\n");
}

TEST_F(DataFolderTest, ConfigReportsMissingFilesAndAMissingFolder) {
  common::Status status;
  // Nothing has been written yet, so the config folder itself is missing.
  run(configCollector(), &status);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(common::isNotFound(status.error()));

  // This also creates the folder, so what is missing now is the user's settings file. The
  // collector reports that but still delivers config.yaml.
  write("config/config.yaml", "a: 1\n");
  auto entries = run(configCollector(), &status);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "missing config files: user_settings_alice.yaml");
  EXPECT_EQ(entries.count("app/config/config.yaml"), 1u);

  setenv("VANTRI_CONSOLE_USER", "", 1);
  run(configCollector(), &status);
  EXPECT_TRUE(status.has_value()) << "with nobody at the console only config.yaml is read";
}

// The saved request and the previous-DNS files are found under the names the
// service gives them: the console user's, through the service's safe name.
TEST_F(DataFolderTest, ConsoleUsersFilesByTheServicesNames) {
  struct Row {
    const char* name;
    const char* consoleUser;
    const char* settingsFile;
    const char* dnsFile;
  };
  const Row rows[] = {
      {"plain name", "alice", "user_settings_alice.yaml", "previous_dns_alice_eth0.json"},
      {"blank becomes underscore", "ali ce", "user_settings_ali_ce.yaml", "previous_dns_ali_ce_eth0.json"},
      {"letters beyond ASCII stay", "jörg", "user_settings_jörg.yaml", "previous_dns_jörg_eth0.json"},
      {"domain separator", "CORP\\bob", "user_settings_CORP_bob.yaml", "previous_dns_CORP_bob_eth0.json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from an empty config folder, so files of an earlier row cannot add to the
    // single DNS entry expected.
    fs::remove_all(data_ / "config");
    write("config/config.yaml", "a: 1\n");
    write(std::string("config/") + row.settingsFile, "saved: 1\n");
    write(std::string("config/") + row.dnsFile, "{}");
    // Decoys under the name of the user running the tool: if the collectors went by USERNAME
    // instead of the console user, these would turn up.
    write("config/user_settings_root.yaml", "saved: root\n");
    write("config/previous_dns_root_eth0.json", "{}");
    setenv("VANTRI_CONSOLE_USER", row.consoleUser, 1);
    common::Status status;
    auto config = run(configCollector(), &status);
    EXPECT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(config.at(std::string("app/config/") + row.settingsFile), "saved: 1\n");
    EXPECT_EQ(config.count("app/config/user_settings_root.yaml"), 0u);
    auto dns = run(previousDnsCollector());
    EXPECT_EQ(dns.size(), 1u);
    EXPECT_EQ(dns.count(std::string("app/config/previous-dns/") + row.dnsFile), 1u);
  }
}

TEST_F(DataFolderTest, PreviousDnsTakesOnlyTheUsersFiles) {
  setenv("VANTRI_CONSOLE_USER", "ali ce", 1);
  write("config/previous_dns_ali_ce_eth0.json", "{\"v4Source\":\"static\"}");
  // The extension matches whatever its case, and text after the interface name is allowed; the
  // .txt file and bob's file below are left out.
  write("config/previous_dns_ali_ce_eth0_last.JSON", "{}");
  write("config/previous_dns_bob_eth0.json", "{}");
  write("config/previous_dns_ali_ce_eth0.txt", "x");
  auto entries = run(previousDnsCollector());
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("app/config/previous-dns/previous_dns_ali_ce_eth0.json"), "{\"v4Source\":\"static\"}");
  EXPECT_EQ(entries.count("app/config/previous-dns/previous_dns_ali_ce_eth0_last.JSON"), 1u);

  // With nobody at the console there are no files to look for, which counts as success.
  setenv("VANTRI_CONSOLE_USER", "", 1);
  common::Status status;
  EXPECT_TRUE(run(previousDnsCollector(), &status).empty());
  EXPECT_TRUE(status.has_value());
}

TEST_F(DataFolderTest, LogsAndHeartbeats) {
  write("logs/wardend-20250304-110000.log", "started\napi_key=k1\n");
  write("logs/notes.txt", "not a log");
  write("health/supervisor-heartbeat.json", "{\"note\": \"token: abc\"}");
  auto logs = run(appLogsCollector(false));
  EXPECT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs.at("app/logs/wardend-20250304-110000.log"), "started\napi_key=[REDACTED]\n");
  auto beats = run(heartbeatCollector());
  // The redaction runs to the end of the line and takes the closing quote and brace with it, so
  // the entry is no longer valid JSON.
  EXPECT_EQ(beats.at("app/health/supervisor-heartbeat.json"), "{\"note\": \"token: [REDACTED]");

  fs::remove_all(data_ / "health");
  common::Status status;
  run(heartbeatCollector(), &status);
  EXPECT_FALSE(status.has_value()) << "a missing health folder fails the collector";
}

// Exactly `size` bytes of whole log lines.
std::string logLines(std::size_t size) {
  const std::string line = "2025-03-04T09:15:02.517+01:00 INFO ordinary line of a service log\n";
  std::string out;
  while (size - out.size() > line.size()) out += line;
  // Fills up what the whole lines left, less one byte for the line end. The line has 66 bytes, so
  // a size of 100 gives one line, 33 x's and a line end. The size must be at least 1, or the
  // subtraction wraps.
  out.append(size - out.size() - 1, 'x');
  out += '\n';
  return out;
}

// A file over the bound is cut at a line: a log keeps its end, other files
// their start, each with a note; a key block split by the cut never shows.
TEST_F(DataFolderTest, FilesOverTheBoundAreCutWithANote) {
  const std::string begin = "-----BEGIN NEBULA X25519 PRIVATE KEY-----\n";
  const std::string inside = "SPLITKEYMATERIAL\nMOREKEYMATERIAL\n";
  const std::string end = "-----END NEBULA X25519 PRIVATE KEY-----\n";
  const std::string last = "password: LASTSECRET\nlast line\n";
  constexpr std::size_t kBound = kMaxCollectedFileBytes;

  // The log's kept end begins five bytes into the begin line.
  const std::string kept = logLines(kBound - (begin.size() - 5) - inside.size() - end.size() - last.size());
  // The last kBound bytes start inside the begin line, so the kept part holds key text and an end
  // line but no whole begin line. All of that must go, leaving only `kept` and `last`.
  const std::string log = "first line\n" + begin + inside + end + kept + last;
  write("logs/app.log", log);
  auto logs = run(appLogsCollector(false));
  // The note stands first because the start was cut. Its count is taken before redaction: it
  // includes the password's own bytes, although the entry shows the replacement.
  EXPECT_EQ(logs.at("app/logs/app.log"),
            common::sprintf("[cut by vantri-diagnostics: the file held %d bytes; only its last %d are included]\n",
                            log.size(), kept.size() + last.size()) +
                kept + "password: [REDACTED]\nlast line\n");

  // The heartbeat's kept start ends three bytes into the key's second line.
  const std::string head = logLines(kBound - begin.size() - std::string("SPLITKEYMATERIAL\n").size() - 3);
  // Here the begin line survives the cut but the end line does not. The entry must therefore stop
  // before the begin line, at the end of `head`, not merely at the last whole line.
  write("health/big.json", head + begin + inside + end + "}\n");
  write("health/small.json", "{}");
  auto beats = run(heartbeatCollector());
  const std::string& cutBeat = beats.at("app/health/big.json");
  EXPECT_TRUE(cutBeat.starts_with(head));
  // The note follows the text because the end was cut. The 2 counts the closing brace and its line
  // end.
  EXPECT_EQ(cutBeat.substr(head.size()),
            common::sprintf("[cut by vantri-diagnostics: the file held %d bytes; only its first %d are included]\n",
                            head.size() + begin.size() + inside.size() + end.size() + 2, head.size()));
  EXPECT_EQ(beats.at("app/health/small.json"), "{}") << "a file under the bound gets no note";
}

}  // namespace
}  // namespace diag::collectors
