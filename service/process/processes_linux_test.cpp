/*
 * Runs the Linux process table and runCombinedOutput against live children. OwnChildrenTest copies
 * sleep into a temporary folder, starts the copies and keeps their pids, so that TearDown can kill
 * and reap what a test has not reaped itself. What counts as ours is built from those copies and
 * from /proc, then given to the table, to stillRunning or to KillNebulaProcesses. The full kill
 * pass goes through NarrowedTable, which confines it to the test's own pids. Two of the run tests
 * end by expecting that this process has no children left, so every test must reap its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "service/process/processes.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace wardend::process {
namespace {

namespace fs = std::filesystem;

// Programs of the test's own: copies of sleep in a temporary folder, so that
// /proc/<pid>/exe names the copy. Only children started here are ever signalled.
class OwnChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable by the other user that a root-only test runs a copy as.
    fs::permissions(dir_, fs::perms(0755));
    sleep_ = fs::canonical("/bin/sleep");
    // Resolved like every copy, so it can be compared directly with what the /proc/<pid>/exe link
    // reads.
    ours_ = program("ours/nebula");
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // A copy of sleep at `relative` under the folder, resolved.
  fs::path program(const std::string& relative) {
    // A copy has an inode of its own, so each relative path gives a different FileId. A hard or
    // symbolic link would lead to the same file and count as the same program.
    const fs::path copy = dir_ / relative;
    // An existing copy is kept, so asking twice for a path gives the same file and inode.
    if (!fs::exists(copy)) {
      fs::create_directories(copy.parent_path());
      // Set explicitly because the umask may have cut the mode, and another user must be able to
      // pass through the folder and run the copy.
      fs::permissions(copy.parent_path(), fs::perms(0755));
      fs::copy_file(sleep_, copy);
      fs::permissions(copy, fs::perms(0755));
    }
    return fs::canonical(copy);
  }

  // Follows links, so /proc/self/ns/mnt gives the identity of the namespace and not of the link.
  static FileId fileOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }
  static std::string bootId() {
    std::string id;
    // Extraction stops at white space, which drops the newline, just as readBootId trims it.
    std::ifstream("/proc/sys/kernel/random/boot_id") >> id;
    return id;
  }

  // Filled from the same sources as the KillNebulaProcesses overload that takes a path, but with
  // the test's copy as the program.
  OwnNebula ourNebula(std::vector<ProcessIdentity> started = {}) const {
    return OwnNebula{.executable = fileOf(ours_),
                     .mount_namespace = fileOf("/proc/self/ns/mnt"),
                     .uid = ::geteuid(),
                     .boot_id = bootId(),
                     .started = std::move(started)};
  }

  // Where a child runs: here, in a mount namespace of its own (as in a
  // container that has our very program), or in one where a copy of sleep is
  // mounted over our program's path (a container's own Nebula at that path).
  enum class Mounts { kOurs, kOwnNamespace, kCopyOverOurPath };

  // Starts the program (sleeping 60 s) and returns once it has exec'd: the
  // close-on-exec pipe reaches end of file. `deaf` ignores SIGTERM (the
  // disposition survives exec); `uid` other than -1 runs it as that user.
  pid_t start(const fs::path& path, bool deaf = false, uid_t uid = static_cast<uid_t>(-1),
              Mounts mounts = Mounts::kOurs) {
    // The parent waits on this pipe for the exec. Without that wait a test could list the child
    // while it is still a fork of the test program, with the wrong name and executable.
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string name = path.filename().string();
    // Made before the fork, so that the child has only to mount it.
    const fs::path copy = mounts == Mounts::kCopyOverOurPath ? program("container/nebula") : fs::path();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A new mount namespace may still share mount events with the old one. Making everything
      // private first keeps the bind mount below out of the namespace the tests run in.
      if (mounts != Mounts::kOurs &&
          (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        ::_exit(125);
      }
      // The exec below then finds the copy under our program's path: the exe link reads the same,
      // but the inode is another.
      if (mounts == Mounts::kCopyOverOurPath && ::mount(copy.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(125);
      }
      if (deaf) ::signal(SIGTERM, SIG_IGN);
      // The group goes first, because once the user is given up the process may no longer change
      // its group.
      if (uid != static_cast<uid_t>(-1) && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
      ::execl(path.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    // The parent's write end is closed by now, so the read returns 0 as soon as the child's end
    // closes too, by exec or by exit. With the parent's end open it would block for good.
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
    // Once reaped, the pid may be given to a stranger, so TearDown must no longer signal it.
    std::erase(children_, pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  // Waitpid returns 0 only while the child has not ended. Signal 0 sent with kill would also
  // succeed on a zombie.
  bool stillRuns(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
  }

  // Declared before dir_, which is initialized from it.
  test_support::TempDir scratch_{"process_test"};
  const fs::path dir_ = scratch_.path();
  fs::path sleep_;
  fs::path ours_;
  std::vector<pid_t> children_;
};

// The real table, narrowed to the given pids so nothing else is touched.
class NarrowedTable final : public ProcessTable {
 public:
  explicit NarrowedTable(std::set<int> pids) : pids_(std::move(pids)) {}
  common::Result<std::vector<ProcessEntry>> list() override {
    auto all = systemProcessTable().list();
    if (!all) return all;
    // Without this filter the pass would also see a real Nebula of the machine running the tests.
    std::erase_if(*all, [&](const ProcessEntry& e) { return !pids_.contains(e.pid); });
    return all;
  }
  std::vector<common::Status> terminateAll(const std::vector<int>& pids, const OwnNebula& nebula) override {
    ++batches;
    for (int pid : pids) {
      // Checks the pids again before anything is signalled: one foreign pid turns the whole batch
      // into failures, still one per pid.
      EXPECT_TRUE(pids_.contains(pid)) << pid;
      if (!pids_.contains(pid)) return std::vector<common::Status>(pids.size(), common::fail("not a pid of the test"));
    }
    return systemProcessTable().terminateAll(pids, nebula);
  }
  int batches = 0;

 private:
  std::set<int> pids_;
};

TEST_F(OwnChildrenTest, ListShowsTheChildWithItsNameExecutableAndOwner) {
  const pid_t pid = start(ours_);
  auto entries = systemProcessTable().list();
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  const auto it = std::ranges::find(*entries, pid, &ProcessEntry::pid);
  ASSERT_NE(it, entries->end());
  EXPECT_EQ(it->name, "nebula");
  EXPECT_EQ(it->executable, fileOf(ours_));
  EXPECT_EQ(it->mount_namespace, fileOf("/proc/self/ns/mnt"));
  EXPECT_EQ(it->uid, ::geteuid());
  auto identity = identifyProcess(pid);
  ASSERT_TRUE(identity.has_value()) << identity.error().message();
  // The listing and identifyProcess must agree on the start time, or a recorded identity would
  // never match an entry listed later.
  EXPECT_EQ(it->start_time, identity->start_time);
  EXPECT_NE(it->start_time, 0u);
  EXPECT_EQ(identity->boot_id, bootId());
  EXPECT_TRUE(isOwnNebula(*it, ourNebula()));
  // The test process is a second sample, one that was not started from a copy of sleep.
  const auto self = std::ranges::find(*entries, static_cast<int>(::getpid()), &ProcessEntry::pid);
  ASSERT_NE(self, entries->end());
  EXPECT_FALSE(self->name.empty());
  EXPECT_EQ(self->executable, fileOf("/proc/self/exe"));
}

TEST_F(OwnChildrenTest, TerminateAllUsesSigtermAndSigkillOnlyForTheDeaf) {
  const pid_t plain = start(ours_);
  const pid_t deaf = start(ours_, true);
  // Both get SIGTERM. The plain child ends on it, while the deaf one sits out the grace of two
  // seconds and gets SIGKILL. Nobody has reaped them yet, so the table has to take a zombie as
  // ended.
  const auto outcomes = systemProcessTable().terminateAll({plain, deaf}, ourNebula());
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(reapSignal(plain), SIGTERM);
  EXPECT_EQ(reapSignal(deaf), SIGKILL);
}

TEST_F(OwnChildrenTest, TerminateAllLeavesAPidThatIsNotOursAlone) {
  // As if the pid had been reused by another program between listing and kill.
  const pid_t other = start(program("other/nebula"), true);
  const auto outcomes = systemProcessTable().terminateAll({other}, ourNebula());
  ASSERT_EQ(outcomes.size(), 1u);
  // A pid that is no longer ours is skipped and keeps the success it started with, since the
  // process that was meant is gone.
  EXPECT_TRUE(outcomes[0].has_value());
  EXPECT_TRUE(stillRuns(other));
}

TEST_F(OwnChildrenTest, TerminateAllOfEndedProcessesSucceeds) {
  const pid_t zombie = start(ours_);
  // The table sends SIGTERM and SIGKILL only, so finding SIGUSR1 at the end shows that the child
  // died of this signal and not of the table's.
  ASSERT_EQ(::kill(zombie, SIGUSR1), 0);
  siginfo_t info{};
  // WNOWAIT waits for the end without reaping, so the child stays a zombie and its pid remains
  // taken.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  int pidMax = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  ASSERT_GT(pidMax, 0);
  // The kernel gives out no pid above pid_max, so the second one names no process. Neither an
  // ended nor an absent process is a failure.
  const auto outcomes = systemProcessTable().terminateAll({zombie, pidMax + 1}, ourNebula());
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].has_value());
  EXPECT_TRUE(outcomes[1].has_value());
  EXPECT_EQ(reapSignal(zombie), SIGUSR1);
}

TEST_F(OwnChildrenTest, StillRunningKeepsOnlyTheSameProcessesThatRun) {
  auto running = identifyProcess(start(ours_));
  const pid_t gone = start(ours_);
  auto ended = identifyProcess(gone);
  ASSERT_TRUE(running.has_value() && ended.has_value());
  ASSERT_EQ(::kill(gone, SIGKILL), 0);
  // Reaped before the check, because a zombie still has a stat file with its start time and would
  // pass as running.
  reapSignal(gone);
  // The pid runs, but the start time is one tick off, as after a reuse. The next one differs in
  // the boot id alone.
  ProcessIdentity otherStart = *running;
  ++otherStart.start_time;
  ProcessIdentity otherBoot = *running;
  otherBoot.boot_id = "another-boot";
  EXPECT_EQ(stillRunning({*running, *ended, otherStart, otherBoot}), std::vector<ProcessIdentity>{*running});

  int pidMax = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  auto none = identifyProcess(pidMax + 1);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(common::isNotFound(none.error())) << none.error().message();
}

TEST_F(OwnChildrenTest, TerminateAllRefusesPidsThatNameGroups) {
  // To kill, 0 means the caller's own process group and -1 every process it may signal, so such
  // values are turned down before a pidfd is opened.
  const auto outcomes = systemProcessTable().terminateAll({0, -1}, ourNebula());
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().is(common::ErrorKind::kInvalid));
  }
}

TEST_F(OwnChildrenTest, KillNebulaProcessesEndsOursAndLeavesLookalikesAlone) {
  struct Child {
    const char* name;
    pid_t pid;
    int ended_by;  // 0: must still run
  };
  // Started by the service and recorded, its program since replaced on disk
  // (a copy stands for the old file); and a recorded pid that another
  // program has since: its start time is not the recorded one.
  const pid_t recorded = start(program("replaced/nebula"));
  const pid_t reused = start(program("reused/nebula"), true);
  auto recordedIdentity = identifyProcess(recorded);
  auto reusedIdentity = identifyProcess(reused);
  ASSERT_TRUE(recordedIdentity.has_value() && reusedIdentity.has_value());
  // One tick less than the real start time, so the record names an earlier holder of this pid. Its
  // file is not ours either, so the process must survive.
  --reusedIdentity->start_time;
  // The rows start their children while the list is built. Those that must survive are mostly
  // deaf, and two of ours are, so the SIGKILL round has more than one process to end.
  std::vector<Child> children = {
      {"ours", start(ours_), SIGTERM},
      {"ours, deaf to SIGTERM", start(ours_, true), SIGKILL},
      {"ours, second deaf one", start(ours_, true), SIGKILL},
      {"recorded, its program replaced on disk since", recorded, SIGTERM},
      {"a recorded pid reused by another program, deaf", reused, 0},
      {"sleep renamed nebula, deaf to SIGTERM", start(program("renamed/nebula"), true), 0},
      {"the lab's Nebula", start(program("lab/lab-nebula")), 0},
  };
  // Changing the user and unsharing or mounting need privileges, so these rows run for root only.
  // The first differs from ours in the user alone, the last in the mount namespace alone.
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    children.push_back({"another user's run of our very program, deaf", start(ours_, true, kNobody), 0});
    children.push_back({"a container's Nebula at our path, deaf",
                        start(ours_, true, static_cast<uid_t>(-1), Mounts::kCopyOverOurPath), 0});
    children.push_back({"our very program in a container's mount namespace, deaf",
                        start(ours_, true, static_cast<uid_t>(-1), Mounts::kOwnNamespace), 0});
  } else {
    std::cout << "[ INFO ] not root: the rows of another user's Nebula and of containers are left out\n";
  }
  std::set<int> pids;
  for (const Child& child : children) {
    pids.insert(child.pid);
    // Every lookalike of ours reads as our program's path, as it did before.
    if (std::string_view(child.name).find("container") != std::string_view::npos) {
      EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child.pid) + "/exe"), ours_) << child.name;
    }
  }
  NarrowedTable table(pids);

  const common::Status killed = KillNebulaProcesses(table, ourNebula({*recordedIdentity, *reusedIdentity}));

  EXPECT_TRUE(killed.has_value()) << killed.error().message();
  EXPECT_EQ(table.batches, 1) << "all of ours are signalled together";
  for (const Child& child : children) {
    SCOPED_TRACE(child.name);
    // A failed fork gives -1, which waitpid would take as any child.
    ASSERT_GT(child.pid, 0);
    if (child.ended_by == 0) {
      EXPECT_TRUE(stillRuns(child.pid));
    } else {
      // The signal tells the rounds apart: SIGTERM for those that end within the grace, SIGKILL
      // for the deaf ones.
      EXPECT_EQ(reapSignal(child.pid), child.ended_by);
    }
  }
}

struct RunCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  int exit_code;
  std::string output;
};

TEST(RunCombinedOutputTest, CollectsBothStreamsAndTheExitCode) {
  // Both streams share one pipe, so the lines arrive in the order they were written. The cat ends
  // at once because standard input is /dev/null, and "$HOME" and "*" come back as they are because
  // no shell expands them. A program ended by SIGTERM gives 128 + 15 = 143.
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
  // The output is more than a pipe holds by default, so the child blocks unless it is read while
  // it runs; waiting for the exit first would end in a timeout. The 300000 zero bytes and the four
  // of "end\n" make 300004.
  auto result = runCombinedOutput("/bin/sh", {"-c", "head -c 300000 /dev/zero; echo end >&2"}, std::chrono::seconds(20));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->output.size(), 300000u + 4u);
  EXPECT_TRUE(result->output.ends_with("end\n"));
}

TEST(RunCombinedOutputTest, ProgramsThatCannotStartFailWithTheirKind) {
  const test_support::TempDir temp("process_test");
  const fs::path dir = temp.path();
  std::ofstream(dir / "plain") << "#!/bin/sh\necho hi\n";
  // Without an execute bit the start is refused even to root, so the row holds whoever runs the
  // tests.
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
  // With no child left, waitpid fails with ECHILD: a failed start leaves no zombie behind. The
  // next line reads the errno of this call, so nothing that may change it belongs in between.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The test process becomes the reaper of orphans, so the script's background
// child can be reaped here and its fate read.
TEST(RunCombinedOutputTest, TimeoutKillsTheProgramAndWhatItStarted) {
  const test_support::TempDir temp("process_test");
  const fs::path dir = temp.path();
  const fs::path pidFile = dir / "pid";
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  // The shell writes the pid of its background child, then waits for it, so the run lasts until
  // the limit. The background child stays in the shell's process group and is reached by the group
  // kill.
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
  // This waits for the background child's end. Had the kill missed it, the sleep would run out its
  // 60 seconds and exit normally, and the next check would fail.
  ASSERT_EQ(::waitpid(background, &status, 0), background);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The shell was reaped by runCombinedOutput and the background child just above, so nothing may
  // remain.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Reset so that later tests in this process do not inherit orphans.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

}  // namespace
}  // namespace wardend::process
