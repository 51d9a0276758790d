#include "service/core/nebula_supervision.h"
#include "service/core/machine_change.h"
#include "service/core/nebula_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/core/test_support.h"
#include "test_support/file_contents.h"

namespace wardend::core {
namespace {

using namespace std::chrono_literals;
using Status = LighthouseStatus;

// There is one operation for each tracker method that changes state, so a whole run can be written
// as a list of steps.
enum class Op { kReset, kAddress, kSent, kReceived, kTimedOut };

// value is a peer or an address, depending on op, and kReset ignores it. The last two members are
// expected results, each compared for the one operation named beside it.
struct Step {
  Op op;
  std::string value;
  std::optional<std::string> install_dns = std::nullopt;  // kReceived: the address to install DNS with
  bool unavailable = false;                               // kTimedOut: every peer has timed out
};

// Each row replays its steps on a fresh tracker, checking the answers on the way and the remaining
// state at the end.
TEST(HandshakeTrackerTest, FollowsThePeersAndDecidesDnsAndAvailability) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::map<std::string, Status> statuses;
    std::string cidr;
    bool dns_installed;
  };
  const Row rows[] = {
      {"one of two peers timed out, the other pending: still available",
       {{Op::kSent, "10.42.0.1"}, {Op::kSent, "10.42.0.2"}, {Op::kTimedOut, "10.42.0.1", {}, false}},
       {{"10.42.0.1", Status::handshakeTimedOut}, {"10.42.0.2", Status::handshakePending}},
       "",
       false},
      {"both peers timed out: unavailable, and again on a further time-out",
       {{Op::kSent, "10.42.0.1"},
        {Op::kSent, "10.42.0.2"},
        {Op::kTimedOut, "10.42.0.1", {}, false},
        {Op::kTimedOut, "10.42.0.2", {}, true},
        {Op::kTimedOut, "10.42.0.2", {}, true}},
       {{"10.42.0.1", Status::handshakeTimedOut}, {"10.42.0.2", Status::handshakeTimedOut}},
       "",
       false},
      {"a time-out of a peer never seen before counts it",
       {{Op::kTimedOut, "10.42.0.5", {}, true}},
       {{"10.42.0.5", Status::handshakeTimedOut}},
       "",
       false},
      {"a sent handshake revives a timed-out peer",
       {{Op::kSent, "10.42.0.1"},
        {Op::kTimedOut, "10.42.0.1", {}, true},
        {Op::kSent, "10.42.0.1"},
        {Op::kSent, "10.42.0.2"},
        {Op::kTimedOut, "10.42.0.2", {}, false}},
       {{"10.42.0.1", Status::handshakePending}, {"10.42.0.2", Status::handshakeTimedOut}},
       "",
       false},
      {"a confirmed peer stays confirmed when a handshake is sent",
       {{Op::kAddress, "10.42.0.17/16"},
        {Op::kReceived, "10.42.0.1", "10.42.0.17/16"},
        {Op::kSent, "10.42.0.1"},
        {Op::kTimedOut, "10.42.0.2", {}, false}},
       {{"10.42.0.1", Status::handshakeConfirmed}, {"10.42.0.2", Status::handshakeTimedOut}},
       "10.42.0.17/16",
       true},
      {"a timed-out peer that answers is confirmed",
       {{Op::kTimedOut, "10.42.0.1", {}, true}, {Op::kReceived, "10.42.0.1", std::nullopt}},
       {{"10.42.0.1", Status::handshakeConfirmed}},
       "",
       false},
      {"a handshake before the address only counts; the next one installs DNS, once",
       {{Op::kReceived, "10.42.0.1", std::nullopt},
        {Op::kAddress, "10.42.0.17/16"},
        {Op::kReceived, "10.42.0.2", "10.42.0.17/16"},
        {Op::kReceived, "10.42.0.1", std::nullopt}},
       {{"10.42.0.1", Status::handshakeConfirmed}, {"10.42.0.2", Status::handshakeConfirmed}},
       "10.42.0.17/16",
       true},
      {"a later address replaces the earlier one",
       {{Op::kAddress, "10.42.0.17/16"},
        {Op::kAddress, "10.42.0.18/24"},
        {Op::kReceived, "10.42.0.1", "10.42.0.18/24"}},
       {{"10.42.0.1", Status::handshakeConfirmed}},
       "10.42.0.18/24",
       true},
      {"a reset starts a new run",
       {{Op::kAddress, "10.42.0.17/16"},
        {Op::kReceived, "10.42.0.1", "10.42.0.17/16"},
        {Op::kTimedOut, "10.42.0.2", {}, false},
        {Op::kReset, ""},
        {Op::kReceived, "10.42.0.1", std::nullopt},
        {Op::kAddress, "10.42.0.18/16"},
        {Op::kReceived, "10.42.0.1", "10.42.0.18/16"}},
       {{"10.42.0.1", Status::handshakeConfirmed}},
       "10.42.0.18/16",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HandshakeTracker tracker;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      // The step index in a failure message counts from 0.
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = row.steps[i];
      switch (step.op) {
        case Op::kReset: tracker.reset(); break;
        case Op::kAddress: tracker.recordInterfaceActive(step.value); break;
        case Op::kSent: tracker.recordHandshakeSent(step.value); break;
        // Comparing the optional itself covers both sides: an address must match exactly, and
        // std::nullopt demands that no installation is asked for.
        case Op::kReceived: EXPECT_EQ(tracker.recordHandshakeReceived(step.value), step.install_dns); break;
        case Op::kTimedOut: EXPECT_EQ(tracker.recordHandshakeTimedOut(step.value), step.unavailable); break;
      }
    }
    // The state is compared after the last step; in between, a wrong status shows up just through
    // the answers above.
    EXPECT_EQ(tracker.lighthouseStatuses(), row.statuses);
    EXPECT_EQ(tracker.nebulaCidr(), row.cidr);
    EXPECT_EQ(tracker.dnsInstalled(), row.dns_installed);
  }
}

// Each row gives the chunks as they would arrive from a pipe and the lines that must come out,
// whatever the chunk borders.
TEST(NebulaLineSplitterTest, CutsTheStreamIntoLines) {
  const std::string max(NebulaLineSplitter::kMaxLineBytes, 'x');
  // 65536 times "x" followed by 4464 times "y", 70000 bytes in all. A "y" in the result would show
  // that text beyond the limit got through.
  const std::string longLine = max + std::string(70000 - max.size(), 'y');
  struct Row {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  // One carriage return is dropped per line, so "\r\r\n" yields "\r". In the small-chunks row 4096
  // + 61440 bytes fill the limit exactly without a cut; the next single byte exceeds it and
  // triggers the cut, and what follows up to the line feed is skipped.
  const Row rows[] = {
      {"line feeds end lines", {"a\nb\n"}, {"a", "b"}},
      {"carriage return before line feed dropped", {"a\r\nb\r\n"}, {"a", "b"}},
      {"carriage return elsewhere kept", {"a\rb\n\r\r\n"}, {"a\rb", "\r"}},
      {"empty lines", {"\n\n"}, {"", ""}},
      {"line across chunks", {"ab", "c\r", "\nd", "\n"}, {"abc", "d"}},
      {"unterminated last line", {"a\ntail\r"}, {"a", "tail"}},
      {"a line of exactly the limit is whole", {max + "\n"}, {max}},
      {"a line of the limit with CR LF is whole", {max + "\r\n"}, {max}},
      {"a longer line is cut and its rest skipped", {longLine + "\nnext\n"}, {max, "next"}},
      {"a longer line in small chunks",
       {longLine.substr(0, 4096), longLine.substr(4096, 61440), longLine.substr(65536, 1), longLine.substr(65537),
        "\nnext\n"},
       {max, "next"}},
      {"a cut line at the end is not repeated", {longLine}, {max}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> got;
    // The view points into the splitter's buffer, which is cleared after the handler returns, so
    // the text has to be copied.
    const auto collect = [&](std::string_view line) { got.emplace_back(line); };
    NebulaLineSplitter splitter;
    for (const std::string& chunk : row.chunks) splitter.feed(chunk, collect);
    // Without this call the rows with an unterminated last line would lose it.
    splitter.finish(collect);
    EXPECT_EQ(got, row.want);
  }
}

using test_support::readFile;

// Kept apart from the splitter under test: it leaves carriage returns in place and has no length
// limit. A final line feed adds no empty line, so "a\nb\n" gives "a" and "b", and an empty text
// gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The temporary stream is closed at the end of the statement, so the file is complete, and no
// longer open for writing, before a test executes it.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// What the supervisor asked of the server.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> dns;
  std::vector<std::string> panics;
  std::atomic<int> recovered = 0;
  std::atomic<int> unavailable = 0;
  std::atomic<int> kills = 0;
  std::vector<int> recorded;  // the pids startNebula asked to record
};

class NebulaSupervisorTest : public ::testing::Test {
 protected:
  // A stand-in for Nebula under `name`: it records its working directory and
  // arguments beside itself, then prints the given output.
  std::string fakeNebula(const std::string& name, const std::string& out, const std::string& err) {
    const std::string folder = dir_.path() + "/" + name;
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/nebula";
    // The output lives in files beside the script, so the shell cannot alter its quotes or
    // backslashes. pwd overwrites the record and echo appends to it, which leaves two lines: the
    // directory, then the arguments. Standard output is printed in full before standard error.
    writeFile(program,
              "#!/bin/sh\n"
              "pwd > \"$0.invocation\"\n"
              "echo \"$*\" >> \"$0.invocation\"\n"
              "cat \"$0.out\"\n"
              "cat \"$0.err\" >&2\n");
    // Execute permission is what separates this script from the plain file that FailedStartsSayWhy
    // expects to be refused.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    writeFile(program + ".out", out);
    writeFile(program + ".err", err);
    return program;
  }

  NebulaCallbacks callbacks() {
    NebulaCallbacks c;
    c.on_log_file_opened = [this](const std::string& path) {
      std::scoped_lock lock(calls_.mutex);
      calls_.opened.push_back(path);
    };
    // Called on a pump's task. The lock is released before the notification, so the woken test can
    // take it at once.
    c.install_dns = [this](const std::string& peer, const std::string& address) {
      {
        std::scoped_lock lock(calls_.mutex);
        calls_.dns.emplace_back(peer, address);
      }
      calls_.changed.notify_all();
    };
    // They fail after counting, so that the guard's report shows the task's name.
    c.mark_recovered = [this] {
      ++calls_.recovered;
      throw std::runtime_error("recovered");
    };
    c.mark_unavailable = [this] {
      ++calls_.unavailable;
      throw std::runtime_error("unavailable");
    };
    return c;
  }

  NebulaSupervisorOptions options() {
    NebulaSupervisorOptions o;
    o.kill_nebula_processes = [this]() -> common::Status {
      ++calls_.kills;
      return kill_result_;
    };
    o.record_nebula = [this](int pid) -> common::Status {
      std::scoped_lock lock(calls_.mutex);
      calls_.recorded.push_back(pid);
      return record_result_;
    };
    o.nebula_location = [this] { return program_; };
    o.config_file_location = [this] { return stored_config_; };
    o.settle_time = 0ms;
    return o;
  }

  // Serves both the fixture's mark tasks and the supervisor's own task group.
  common::PanicReporter reporter() {
    return [this](const std::string& report) {
      std::scoped_lock lock(calls_.mutex);
      calls_.panics.push_back(report);
    };
  }

  // Must agree with the folder that the default logs_directory derives from PROGRAMDATA.
  std::string logsDirectory() const { return dir_.path() + "/data/Korvane/Vantri/logs"; }

  // Compares just the beginning, so whatever a report carries after the message does not matter.
  bool anyPanicStartsWith(const std::string& text) {
    std::scoped_lock lock(calls_.mutex);
    for (const auto& p : calls_.panics) {
      if (p.starts_with(text)) return true;
    }
    return false;
  }

  testing::LogScope logs_;
  testing::TempDir dir_;
  testing::EnvScope program_data_{"PROGRAMDATA", dir_.path() + "/data"};
  common::Result<std::string> program_ = common::fail("no program");
  common::Result<std::string> stored_config_ = common::fail("no stored config");
  common::Status kill_result_ = common::ok();
  common::Status record_result_ = common::ok();
  Calls calls_;
  common::TaskGroup mark_tasks_{reporter()};
};

// Follows one complete run: the file's name and mode, its contents, the script's arguments, the
// callbacks, the service's own log and the reaped child.
TEST_F(NebulaSupervisorTest, ARunIsLoggedAndItsHandshakesReachTheServer) {
  const std::vector<std::string> out = {
      R"(time="2026-12-15T06:00:00Z" level=info msg="Firewall started" firewallHashes="SHA:abc")",
      R"(time="2026-12-15T06:00:00Z" level=info msg="Nebula interface is active" build=1.6.1 interface=halcyra0 network=10.42.0.17/16 udpAddr="[::]:4242")",
      R"(time="2026-12-15T06:00:00Z" level=info msg="Handshake message sent" handshake="map[stage:1 style:ix_psk0]" vpnIp=10.42.0.5)",
      R"(time="2026-12-15T06:00:05Z" level=info msg="Handshake timed out" durationNs=5000000000 vpnIp=10.42.0.5)",
      R"(time="2026-12-15T06:00:05Z" level=info msg="Handshake message sent" handshake="map[stage:1 style:ix_psk0]" vpnIp=10.42.0.1)",
      R"(time="2026-12-15T06:00:05Z" level=info msg="Handshake message received" handshake="map[stage:2 style:ix_psk0]" vpnIp=10.42.0.1)",
  };
  const std::string err = R"(time="2026-12-15T06:00:06Z" level=error msg="Failed to send handshake" error="no route")";
  std::string stdoutBytes;
  // Sent with "\r\n" but expected without "\r" in the log, which checks the stripping through a
  // real pipe.
  for (const auto& line : out) stdoutBytes += line + "\r\n";
  program_ = fakeNebula("bin", stdoutBytes, err + "\n");
  // A failing kill must be logged without stopping the start.
  kill_result_ = common::fail("kill failed");
  const std::string config = dir_.path() + "/given.yaml";
  {
    // Leaving this scope destroys the supervisor, which waits for the pumps and the reaper. After
    // that the log file is complete.
    NebulaSupervisor supervisor(callbacks(), mark_tasks_, reporter(), options());
    const auto started = supervisor.startNebula(config);
    ASSERT_TRUE(started.has_value()) << started.error().message();
  }
  // Has to come after the scope: while a pump runs it can still add mark tasks.
  mark_tasks_.wait();

  EXPECT_EQ(calls_.kills.load(), 1);
  ASSERT_EQ(calls_.opened.size(), 1u);
  const std::string logPath = calls_.opened[0];
  EXPECT_TRUE(std::regex_match(logPath, std::regex(logsDirectory() + R"(/nebula-\d{8}-\d{6}\.log)"))) << logPath;
  // The umask can be read just by setting it, so it is put back at once. The expected mode depends
  // on it: 022 gives 0644, 077 gives 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

  // The two pumps write in no fixed order relative to each other, so the lines are sorted by
  // prefix and compared stream by stream, where the order is kept.
  std::vector<std::string> stdoutLines;
  std::vector<std::string> stderrLines;
  for (const auto& line : splitLines(readFile(logPath))) {
    (line.starts_with("ERROR: ") ? stderrLines : stdoutLines).push_back(line);
  }
  EXPECT_EQ(stdoutLines, out);
  EXPECT_EQ(stderrLines, std::vector<std::string>{"ERROR: " + err});

  // Resolves symbolic links in the temporary path, so that it matches the directory the script
  // reports.
  const std::string folder = std::filesystem::canonical(dir_.path() + "/bin").string();
  EXPECT_EQ(readFile(*program_ + ".invocation"), folder + "\n-config " + config + "\n");

  EXPECT_EQ(calls_.dns, (std::vector<std::pair<std::string, std::string>>{{"10.42.0.1", "10.42.0.17/16"}}));
  EXPECT_EQ(calls_.unavailable.load(), 1);
  EXPECT_EQ(calls_.recovered.load(), 1);
  // The callbacks throw on purpose; these reports show that each ran as a guarded task under its
  // own name.
  EXPECT_TRUE(anyPanicStartsWith("panic in CoreServer mark-tunnel-unavailable: unavailable"));
  EXPECT_TRUE(anyPanicStartsWith("panic in CoreServer mark-tunnel-recovered: recovered"));

  auto& log = logs_.capture();
  EXPECT_TRUE(log.contains("INFO supervisor: error killing pre-existing nebula processes: kill failed"));
  EXPECT_TRUE(log.contains("INFO supervisor: Starting nebula in directory " + dir_.path() +
                           "/bin with command: " + *program_ + " -config " + config));
  EXPECT_TRUE(log.contains("INFO supervisor: Started nebula process with command"));
  EXPECT_TRUE(
      log.contains("INFO supervisor: first lighthouse handshake confirmed from 10.42.0.1; installing DNS settings"));

  // The reaper collected the child: nothing is left to wait for.
  errno = 0;
  // -1 with ECHILD means that no child is left. A child still running would give 0, and one that
  // had ended but was not collected would give its pid.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The text past the limit looks like a valid interface line, so the test notices if it reaches the
// inspection.
TEST_F(NebulaSupervisorTest, AnOverlongLineIsCutAndItsRestNeverInspected) {
  const std::string first = R"(level=info msg="Nebula interface is active" network=10.42.0.17/16)";
  const std::string kept(NebulaLineSplitter::kMaxLineBytes, 'x');
  std::string overlong = kept + R"( msg="Nebula interface is active" network=10.99.0.1/16 )";
  overlong += std::string(70000 - overlong.size(), 'y');
  const std::string last =
      R"(level=info msg="Handshake message received" handshake="map[stage:2 style:ix_psk0]" vpnIp=10.42.0.1)";
  program_ = fakeNebula("bin", first + "\n" + overlong + "\n" + last + "\n", "");
  stored_config_ = dir_.path() + "/stored.yaml";
  {
    NebulaSupervisor supervisor(callbacks(), mark_tasks_, reporter(), options());
    // An empty path makes startNebula use the stored configuration's location.
    const auto started = supervisor.startNebula("");
    ASSERT_TRUE(started.has_value()) << started.error().message();
  }
  mark_tasks_.wait();

  ASSERT_EQ(calls_.opened.size(), 1u);
  // The line after the cut one arrives whole, so skipping ended at the line feed.
  EXPECT_EQ(splitLines(readFile(calls_.opened[0])), (std::vector<std::string>{first, kept, last}));
  EXPECT_EQ(calls_.dns, (std::vector<std::pair<std::string, std::string>>{{"10.42.0.1", "10.42.0.17/16"}}));
  EXPECT_EQ(calls_.recovered.load(), 1);
  EXPECT_TRUE(readFile(*program_ + ".invocation").ends_with("\n-config " + *stored_config_ + "\n"));
}

TEST_F(NebulaSupervisorTest, EachStartBeginsANewHandshakeGroupAndLogFile) {
  const std::string received10 =
      R"(msg="Handshake message received" handshake="map[stage:2 style:ix_psk0]" vpnIp=10.42.0.1)";
  const std::string received20 =
      R"(msg="Handshake message received" handshake="map[stage:2 style:ix_psk0]" vpnIp=10.42.0.2)";
  const auto active = [](const std::string& cidr) { return R"(msg="Nebula interface is active" network=)" + cidr; };
  const std::string firstRun = fakeNebula("first", active("10.42.0.17/16") + "\n" + received10 + "\n", "");
  const std::string secondRun =
      fakeNebula("second", received10 + "\n" + active("10.42.0.18/16") + "\n" + received20 + "\n", "");
  {
    NebulaSupervisor supervisor(callbacks(), mark_tasks_, reporter(), options());
    program_ = firstRun;
    ASSERT_TRUE(supervisor.startNebula("/etc/first.yaml").has_value());
    {
      // The second run must not reset the group before the first run's last line.
      std::unique_lock lock(calls_.mutex);
      ASSERT_TRUE(calls_.changed.wait_for(lock, 30s, [&] { return !calls_.dns.empty(); }));
    }
    program_ = secondRun;
    ASSERT_TRUE(supervisor.startNebula("/etc/second.yaml").has_value());
  }
  mark_tasks_.wait();

  EXPECT_EQ(calls_.kills.load(), 2);
  ASSERT_EQ(calls_.recorded.size(), 2u) << "each started Nebula is recorded";
  EXPECT_GT(calls_.recorded[0], 0);
  EXPECT_NE(calls_.recorded[0], calls_.recorded[1]);
  EXPECT_EQ(calls_.opened.size(), 2u);
  EXPECT_EQ(calls_.dns, (std::vector<std::pair<std::string, std::string>>{{"10.42.0.1", "10.42.0.17/16"},
                                                                          {"10.42.0.2", "10.42.0.18/16"}}));
  EXPECT_EQ(calls_.recovered.load(), 3);
}

TEST_F(NebulaSupervisorTest, ARecordThatCannotBeWrittenIsLoggedAndTheStartGoesOn) {
  program_ = fakeNebula("bin", "", "");
  record_result_ = common::fail("disk full");
  NebulaSupervisor supervisor(callbacks(), mark_tasks_, reporter(), options());
  ASSERT_TRUE(supervisor.startNebula("/etc/nebula.yaml").has_value());
  ASSERT_EQ(calls_.recorded.size(), 1u);
  EXPECT_TRUE(logs_.capture().contains(
      common::sprintf("WARN supervisor: could not record nebula process (pid %d): disk full", calls_.recorded[0])));
}

// Closing is accepted before a file is open, with one open and again afterwards.
TEST_F(NebulaSupervisorTest, CloseLogFileClosesTheOpenFileOnce) {
  program_ = fakeNebula("bin", "", "");
  NebulaSupervisor supervisor(callbacks(), mark_tasks_, reporter(), options());
  EXPECT_TRUE(supervisor.closeLogFile().has_value()) << "nothing open yet";
  ASSERT_TRUE(supervisor.startNebula("/etc/nebula.yaml").has_value());
  ASSERT_EQ(calls_.opened.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(calls_.opened[0]));
  EXPECT_TRUE(supervisor.closeLogFile().has_value());
  // The first close took the file out of the supervisor, so this one finds nothing and still
  // succeeds.
  EXPECT_TRUE(supervisor.closeLogFile().has_value());
}

// Checks the error text for four ways a start can fail, and whether a log file had been opened by
// then.
TEST_F(NebulaSupervisorTest, FailedStartsSayWhy) {
  const std::string plain = dir_.path() + "/plain/nebula";
  std::filesystem::create_directories(dir_.path() + "/plain");
  // The file exists, so it passes the existence check, but it has no execute permission and the
  // spawn itself fails.
  writeFile(plain, "not a program\n");
  struct Row {
    const char* name;
    common::Result<std::string> program;
    std::string config;
    common::Result<std::string> stored_config;
    std::string want_error;
    bool log_file_opened;
    std::string want_log;
  };
  // The rows follow the order of the checks in startNebula. The log file is opened after the
  // program is found and before the configuration is resolved, so the first two rows expect none
  // and the last two expect one. In the third row the stored location's own error gives way to the
  // fixed message.
  const Row rows[] = {
      {"location unknown", common::fail("could not determine executable directory"), "/etc/n.yaml", "",
       "could not determine executable directory", false, ""},
      {"program missing", dir_.path() + "/absent/nebula", "/etc/n.yaml", "",
       "nebula executable not found at " + dir_.path() + "/absent/nebula", false, ""},
      {"no configuration", fakeNebula("bin", "", ""), "", common::fail("PROGRAMDATA not set"),
       "no config persisted (provide config in start request)", true, ""},
      {"not startable", plain, "/etc/n.yaml", "", "start " + plain + ": permission denied", true,
       "ERROR supervisor: Failed to start nebula process: start " + plain + ": permission denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::scoped_lock lock(calls_.mutex);
      // calls_ is shared by the rows, so the count expected below has to start from zero each
      // time.
      calls_.opened.clear();
    }
    program_ = row.program;
    stored_config_ = row.stored_config;
    NebulaSupervisor supervisor(callbacks(), mark_tasks_, reporter(), options());
    const auto started = supervisor.startNebula(row.config);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), row.want_error);
    EXPECT_EQ(calls_.opened.size(), row.log_file_opened ? 1u : 0u);
    if (!row.want_log.empty()) {
      EXPECT_TRUE(logs_.capture().contains(row.want_log)) << row.want_log;
    }
  }
  // The script under "/bin" belongs to the row without a configuration, so this line in the log
  // would mean that the start went on without one.
  EXPECT_FALSE(logs_.capture().contains("supervisor: Starting nebula in directory " + dir_.path() + "/bin"))
      << "nothing is started without a configuration";
}

// A run of a tunnel session ends in the teardown's stop: every Nebula of
// ours killed and the log closed; a start that failed is not kept.
TEST_F(NebulaSupervisorTest, ARunRevertsToAKillAndAFailedStartIsNotKept) {
  program_ = fakeNebula("bin", "", "");
  NebulaSupervisor supervisor(callbacks(), mark_tasks_, reporter(), options());
  TunnelSession session;
  ASSERT_TRUE(session.apply(std::make_unique<NebulaRun>(supervisor, "/etc/n.yaml")).has_value());
  EXPECT_EQ(calls_.kills, 1) << "the start's own kill of strays";
  EXPECT_EQ(calls_.recorded.size(), 1u) << "the crash record of the process";
  kill_result_ = common::fail("kill 4242: operation not permitted", common::ErrorKind::kPermission);
  const auto failures = session.revertAll();
  EXPECT_EQ(calls_.kills, 2);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message(), "revert nebula process: kill 4242: operation not permitted");
  EXPECT_TRUE(
      logs_.capture().contains("INFO supervisor: error killing nebula processes: kill 4242: operation not permitted"));
  EXPECT_TRUE(supervisor.closeLogFile().has_value());

  program_ = common::fail("could not determine executable directory");
  kill_result_ = common::ok();
  NebulaSupervisor failing(callbacks(), mark_tasks_, reporter(), options());
  auto started = session.apply(std::make_unique<NebulaRun>(failing, "/etc/n.yaml"));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "could not determine executable directory");
  EXPECT_EQ(calls_.kills, 3) << "only the start's own kill: the failed run's stop is the teardown's";
  EXPECT_TRUE(session.empty());
  EXPECT_TRUE(failing.stopNebula().has_value());
  EXPECT_EQ(calls_.kills, 4);
}

}  // namespace
}  // namespace wardend::core
