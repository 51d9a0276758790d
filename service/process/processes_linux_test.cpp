#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "service/process/processes.h"

extern char** environ;

namespace wardend::process {
namespace {

namespace fs = std::filesystem;

// Programs of the test's own, named as the test wants: symbolic links to
// sleep in a temporary folder. Only children started here are ever signalled.
class OwnChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "process_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    sleep_ = fs::canonical("/bin/sleep");
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  fs::path programNamed(const std::string& name) {
    const fs::path link = dir_ / name;
    if (!fs::exists(link)) fs::create_symlink(sleep_, link);
    return link;
  }

  // Starts `name` (sleeping 60 s); the name is set once posix_spawn returns,
  // because it returns after the exec.
  pid_t start(const std::string& name) {
    const std::string path = programNamed(name).string();
    const char* argv[] = {name.c_str(), "60", nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    children_.push_back(pid);
    return pid;
  }

  // Starts `name` with SIGTERM ignored (the disposition survives exec) and
  // returns once it has exec'd: the close-on-exec pipe reaches end of file.
  pid_t startDeafToSigterm(const std::string& name) {
    const std::string path = programNamed(name).string();
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGTERM, SIG_IGN);
      ::execl(path.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    char byte;
    while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ends[0]);
    children_.push_back(pid);
    return pid;
  }

  // Reaps the child and returns the signal that ended it (0: it exited).
  int reapSignal(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    std::erase(children_, pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  fs::path dir_;
  fs::path sleep_;
  std::vector<pid_t> children_;
};

// The real table, narrowed to the given pids so nothing else is touched.
class NarrowedTable final : public ProcessTable {
 public:
  explicit NarrowedTable(std::set<int> pids) : pids_(std::move(pids)) {}
  common::Result<std::vector<ProcessEntry>> list() override {
    auto all = systemProcessTable().list();
    if (!all) return all;
    std::erase_if(*all, [&](const ProcessEntry& e) { return !pids_.contains(e.pid); });
    return all;
  }
  common::Status terminate(int pid) override {
    EXPECT_TRUE(pids_.contains(pid)) << pid;
    if (!pids_.contains(pid)) return common::fail("not a pid of the test");
    return systemProcessTable().terminate(pid);
  }

 private:
  std::set<int> pids_;
};

TEST_F(OwnChildrenTest, ListShowsTheChildUnderItsProgramName) {
  const pid_t pid = start(kNebulaProgramName);
  auto entries = systemProcessTable().list();
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  const auto it = std::ranges::find(*entries, pid, &ProcessEntry::pid);
  ASSERT_NE(it, entries->end());
  EXPECT_EQ(it->name, "nebula");
  const auto self = std::ranges::find(*entries, static_cast<int>(::getpid()), &ProcessEntry::pid);
  ASSERT_NE(self, entries->end());
  EXPECT_FALSE(self->name.empty());
}

TEST_F(OwnChildrenTest, TerminateEndsAChildWithSigterm) {
  const pid_t pid = start("nebula");
  ASSERT_TRUE(systemProcessTable().terminate(pid).has_value());
  EXPECT_EQ(reapSignal(pid), SIGTERM);
}

TEST_F(OwnChildrenTest, TerminateFallsBackToSigkillWhenSigtermIsIgnored) {
  const pid_t pid = startDeafToSigterm("nebula");
  ASSERT_TRUE(systemProcessTable().terminate(pid).has_value());
  EXPECT_EQ(reapSignal(pid), SIGKILL);
}

TEST_F(OwnChildrenTest, TerminateOfAnEndedProcessSucceeds) {
  const pid_t zombie = start("nebula");
  ASSERT_EQ(::kill(zombie, SIGUSR1), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(systemProcessTable().terminate(zombie).has_value());
  EXPECT_EQ(reapSignal(zombie), SIGUSR1);

  int pidMax = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  ASSERT_GT(pidMax, 0);
  EXPECT_TRUE(systemProcessTable().terminate(pidMax + 1).has_value());
}

TEST_F(OwnChildrenTest, TerminateRefusesPidsThatNameGroups) {
  for (int pid : {0, -1}) {
    SCOPED_TRACE(pid);
    auto status = systemProcessTable().terminate(pid);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().is(common::ErrorKind::kInvalid));
  }
}

TEST_F(OwnChildrenTest, KillNebulaProcessesEndsOnlyNebulaAmongOwnChildren) {
  const pid_t first = start("nebula");
  const pid_t second = start("nebula");
  const pid_t other = start("nebula-lab");
  NarrowedTable table({first, second, other});
  ASSERT_TRUE(KillNebulaProcesses(table).has_value());
  EXPECT_EQ(reapSignal(first), SIGTERM);
  EXPECT_EQ(reapSignal(second), SIGTERM);
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "nebula-lab must still run";
}

struct RunCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  int exit_code;
  std::string output;
};

TEST(RunCombinedOutputTest, CollectsBothStreamsAndTheExitCode) {
  const RunCase cases[] = {
      {"both streams in order", "/bin/sh", {"-c", "echo out; echo err >&2; echo again; exit 3"}, 3,
       "out\nerr\nagain\n"},
      {"standard input is empty", "/bin/sh", {"-c", "cat; echo done"}, 0, "done\n"},
      {"arguments reach the program unchanged", "/bin/echo", {"a b", "$HOME", "*"}, 0, "a b $HOME *\n"},
      {"found on PATH", "sh", {"-c", "printf x"}, 0, "x"},
      {"ended by a signal", "/bin/sh", {"-c", "echo before; kill -TERM $$"}, 128 + SIGTERM, "before\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto result = runCombinedOutput(row.program, row.args, std::chrono::seconds(20));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->exit_code, row.exit_code);
    EXPECT_EQ(result->output, row.output);
  }
}

TEST(RunCombinedOutputTest, ReadsOutputLargerThanThePipe) {
  auto result = runCombinedOutput("/bin/sh", {"-c", "head -c 300000 /dev/zero; echo end >&2"}, std::chrono::seconds(20));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->output.size(), 300000u + 4u);
  EXPECT_TRUE(result->output.ends_with("end\n"));
}

TEST(RunCombinedOutputTest, ProgramsThatCannotStartFailWithTheirKind) {
  std::string pattern = (fs::temp_directory_path() / "process_test.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "plain") << "#!/bin/sh\necho hi\n";
  fs::permissions(dir / "plain", fs::perms(0644));
  struct Row {
    const char* name;
    std::string program;
    common::ErrorKind kind;
  };
  const Row rows[] = {
      {"missing path", (dir / "missing").string(), common::ErrorKind::kNotFound},
      {"missing on PATH", "hx-no-such-program", common::ErrorKind::kNotFound},
      {"not executable", (dir / "plain").string(), common::ErrorKind::kPermission},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = runCombinedOutput(row.program, {}, std::chrono::seconds(5));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(row.kind)) << result.error().message();
  }
  fs::remove_all(dir);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The test process becomes the reaper of orphans, so the script's background
// child can be reaped here and its fate read.
TEST(RunCombinedOutputTest, TimeoutKillsTheProgramAndWhatItStarted) {
  std::string pattern = (fs::temp_directory_path() / "process_test.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path pidFile = dir / "pid";
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  auto result = runCombinedOutput(
      "/bin/sh", {"-c", "sleep 60 & echo $! > '" + pidFile.string() + "'; echo waiting; wait"},
      std::chrono::seconds(2));

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(common::isTimeout(result.error())) << result.error().message();
  EXPECT_EQ(result.error().message(), "/bin/sh timed out after 2s");
  pid_t background = 0;
  std::ifstream(pidFile) >> background;
  ASSERT_GT(background, 0) << "the script did not start its background child in time";
  int status = 0;
  ASSERT_EQ(::waitpid(background, &status, 0), background);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wardend::process
