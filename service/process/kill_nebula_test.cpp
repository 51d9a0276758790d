/*
 * Checks which processes count as ours and the kill pass built on that rule, without signalling a
 * real process. FakeTable stands in for the OS: it returns the listing a test gives it, records
 * every batch of pids and refuses the chosen ones. The fixture swaps the default logger for one
 * that writes into CapturingHandler, so the log text can be compared as well. The kill tests fill
 * in the listing and the refusals first, call KillNebulaProcesses, then look at the status, the
 * batches and, in some, the log lines.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/logging/logging.h"
#include "service/process/processes.h"

namespace wardend::process {
namespace {

constexpr FileId kOurProgram{8, 1001};
constexpr FileId kOurMounts{4, 4026531841};
// Pid 301 is recorded under the running boot and 302 under an earlier one, so a row for 302 can
// agree in pid and start time and still fail on the boot id alone.
const OwnNebula kOurs{.executable = kOurProgram,
                      .mount_namespace = kOurMounts,
                      .uid = 0,
                      .boot_id = "boot-now",
                      .started = {{301, 5000, "boot-now"}, {302, 6000, "boot-before"}}};

// The defaults pass the mount namespace and user checks, so a row spells out just what sets it
// apart. Start time 100 equals neither recorded one.
ProcessEntry process(int pid, const char* name, FileId executable, FileId mounts = kOurMounts, std::uint32_t uid = 0,
                     std::uint64_t startTime = 100) {
  return ProcessEntry{pid, name, executable, mounts, uid, startTime};
}

// Lists what the test says and records every terminateAll, failing the pids
// it is told to refuse.
class FakeTable final : public ProcessTable {
 public:
  common::Result<std::vector<ProcessEntry>> listing;
  std::map<int, int> refused;  // pid -> errno
  std::vector<std::vector<int>> batches;

  common::Result<std::vector<ProcessEntry>> list() override { return listing; }
  std::vector<common::Status> terminateAll(const std::vector<int>& pids, const OwnNebula& nebula) override {
    // The real table checks each pid again by this value before it signals, so the caller has to
    // hand its own on.
    EXPECT_EQ(nebula.executable, kOurs.executable);
    batches.push_back(pids);
    std::vector<common::Status> outcomes;
    for (int pid : pids) {
      // One status goes out per pid, refused or not, in the order given: KillNebulaProcesses pairs
      // outcomes with pids by index.
      if (auto it = refused.find(pid); it != refused.end()) {
        outcomes.push_back(common::failErrno(common::sprintf("send SIGTERM to pid %d", pid), it->second));
      } else {
        outcomes.push_back(common::ok());
      }
    }
    return outcomes;
  }
};

class CapturingHandler final : public logging::Handler {
 public:
  bool enabled(logging::Level) const override { return true; }
  common::Status handle(const logging::Record& record) override {
    lines.push_back(std::string(logging::levelName(record.level)) + " " + record.message);
    return common::ok();
  }
  std::vector<std::string> lines;
};

class KillNebulaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default logger is shared by the whole process, so the old one is kept here and put back
    // in TearDown. Otherwise later tests would log into this fixture's handler.
    previous_ = logging::defaultLogger();
    logging::setDefaultLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Handler>>{log_}));
  }
  void TearDown() override { logging::setDefaultLogger(previous_); }

  std::shared_ptr<CapturingHandler> log_ = std::make_shared<CapturingHandler>();
  std::shared_ptr<logging::Logger> previous_;
  FakeTable table_;
};

TEST_F(KillNebulaTest, OursAreTheRecordedOnesAndOurProgramFileInOurMountNamespace) {
  struct Row {
    const char* name;
    ProcessEntry entry;
    bool ours;
  };
  // The first rows turn on the program file, the mount namespace and the user, which must all
  // match. The later ones turn on the records, where pid, start time and boot id decide and the
  // file and namespace no longer matter. Pid 301 with start time 5999 fails against the recorded
  // 5000, and its file {1, 2} is not {8, 1001} either.
  const Row rows[] = {
      {"our program as us", process(1, "nebula", kOurProgram), true},
      {"our program under another name", process(3, "sleep", kOurProgram), true},
      {"a copy of our program (another file at the same path)", process(4, "nebula", {8, 2002}), false},
      {"our very file in a container's mount namespace", process(5, "nebula", kOurProgram, {4, 4026532999}), false},
      {"another user running our program", process(6, "nebula", kOurProgram, kOurMounts, 1000), false},
      {"executable unreadable", process(7, "nebula", {}), false},
      {"mount namespace unreadable", process(8, "nebula", kOurProgram, {}), false},
      {"the lab's own Nebula", process(9, "lab-nebula", {9, 77}), false},
      {"recorded, its program replaced on disk since", process(301, "nebula", {8, 555}, kOurMounts, 0, 5000), true},
      {"recorded, in a container", process(301, "nebula", {8, 555}, {4, 4026532999}, 0, 5000), true},
      {"a recorded pid reused by another program", process(301, "bash", {1, 2}, kOurMounts, 0, 5999), false},
      {"recorded in an earlier boot", process(302, "nebula", {8, 555}, kOurMounts, 0, 6000), false},
      {"recorded, start time unreadable", process(301, "nebula", {}, {}, 0, 0), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isOwnNebula(row.entry, kOurs), row.ours);
  }
  // Unknown ids compare equal, 0 and 0, and the namespace and user of pid 10 match here, so only
  // the known() check on the program keeps it from being ours. A recorded process needs no known
  // program.
  OwnNebula recordedOnly = kOurs;
  recordedOnly.executable = {};
  EXPECT_FALSE(isOwnNebula(process(10, "nebula", {}), recordedOnly)) << "an unknown program matches nothing";
  EXPECT_TRUE(isOwnNebula(process(301, "nebula", {8, 555}, kOurMounts, 0, 5000), recordedOnly));
}

TEST_F(KillNebulaTest, AllOfOursGoInOneBatchAndTheOthersAreLeftAlone) {
  // Pid 101 is ours by its file and 301 by its record. The others named nebula each miss on one
  // point: 102 on the file, 103 on the user, 104 on the mount namespace.
  table_.listing = std::vector<ProcessEntry>{process(1, "systemd", {8, 10}),
                                             process(101, "nebula", kOurProgram),
                                             process(102, "nebula", {8, 2002}),
                                             process(103, "nebula", kOurProgram, kOurMounts, 1000),
                                             process(104, "nebula", kOurProgram, {4, 4026532999}),
                                             process(301, "nebula", {8, 555}, kOurMounts, 0, 5000)};
  table_.refused = {{301, EPERM}};

  auto status = KillNebulaProcesses(table_, kOurs);

  EXPECT_EQ(table_.batches, (std::vector<std::vector<int>>{{101, 301}})) << "one signal round and one grace for all";
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "failed to kill nebula (pid 301): send SIGTERM to pid 301: operation not permitted");
  EXPECT_TRUE(common::isPermission(status.error()));
  // Both "Found" lines come first because all pids are gathered before the single terminateAll.
  // The outcomes follow in pid order, and the refusal of 301 does not hide the success of 101.
  EXPECT_EQ(log_->lines, (std::vector<std::string>{
                             "WARN Found existing nebula process (pid 101), attempting to kill it",
                             "WARN Found existing nebula process (pid 301), attempting to kill it",
                             "WARN Killed existing nebula process (pid 101)",
                             "ERROR failed to kill nebula (pid 301): send SIGTERM to pid 301: operation not permitted",
                         }));
}

TEST_F(KillNebulaTest, ReturnsTheLastFailureAfterTryingAll) {
  struct Row {
    const char* name;
    std::map<int, int> refused;
    int failed_pid;  // 0: success
  };
  // A later success does not clear an earlier failure, so the second row still reports 201. In the
  // third, the failure of 202 replaces that of 201.
  const Row rows[] = {
      {"all die", {}, 0},
      {"first refuses, second dies", {{201, EPERM}}, 201},
      {"both refuse", {{201, EPERM}, {202, EIO}}, 202},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh table for each row, since batches would otherwise pile up from one row to the next.
    FakeTable table;
    table.listing = std::vector<ProcessEntry>{process(201, "nebula", kOurProgram), process(202, "nebula", kOurProgram)};
    table.refused = row.refused;
    auto status = KillNebulaProcesses(table, kOurs);
    EXPECT_EQ(table.batches, (std::vector<std::vector<int>>{{201, 202}}));
    if (row.failed_pid == 0) {
      EXPECT_TRUE(status.has_value());
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_TRUE(status.error().message().starts_with(common::sprintf("failed to kill nebula (pid %d): ",
                                                                       row.failed_pid)))
          << status.error().message();
    }
  }
}

TEST_F(KillNebulaTest, ListingFailureIsReturnedWithContext) {
  table_.listing = common::failErrno("open /proc", EACCES);
  auto status = KillNebulaProcesses(table_, kOurs);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "failed to enumerate processes: open /proc: permission denied");
  // The added context wraps the cause instead of replacing it, so the error kind that came from
  // EACCES can still be asked for.
  EXPECT_TRUE(common::isPermission(status.error()));
  EXPECT_TRUE(table_.batches.empty());
}

TEST_F(KillNebulaTest, NoNebulaOfOursMeansNothingSignalledAndNothingLogged) {
  // Pid 2 has the right name but inode 3003 instead of 1001, and the name counts for nothing.
  table_.listing = std::vector<ProcessEntry>{process(1, "init", {8, 10}), process(2, "nebula", {8, 3003})};
  EXPECT_TRUE(KillNebulaProcesses(table_, kOurs).has_value());
  // With nothing to end, terminateAll is not called at all, not even with an empty list.
  EXPECT_TRUE(table_.batches.empty());
  EXPECT_TRUE(log_->lines.empty());
}

}  // namespace
}  // namespace wardend::process
