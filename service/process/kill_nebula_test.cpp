/*
 * Tests the kill rules on made-up process listings: FakeTable supplies the listing and records
 * each batch, and CapturingHandler records the log. A test sets the listing and the pids to
 * refuse, calls the code, then checks the batches, the returned status and the log lines. The
 * default logger is shared by the whole test program, so the fixture swaps it in before each test
 * and puts the old one back afterwards.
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

// The identity that the listings are measured against. The uid 0 is only data, so these tests need
// no root rights.
const OwnNebula kOurs{.executable = "/opt/halcyra/bin/nebula", .uid = 0};

// Lists what the test says and records every terminateAll, failing the pids
// it is told to refuse.
class FakeTable final : public ProcessTable {
 public:
  common::Result<std::vector<ProcessEntry>> listing;
  std::map<int, int> refused;  // pid -> errno
  // One inner vector per terminateAll call: the outer size tells one batch from several, and empty
  // means no call was made.
  std::vector<std::vector<int>> batches;

  common::Result<std::vector<ProcessEntry>> list() override { return listing; }
  std::vector<common::Status> terminateAll(const std::vector<int>& pids, const OwnNebula& nebula) override {
    // The real table checks each pid against this identity again before signalling, so it must
    // arrive unchanged.
    EXPECT_EQ(nebula.executable, kOurs.executable);
    batches.push_back(pids);
    std::vector<common::Status> outcomes;
    for (int pid : pids) {
      if (auto it = refused.find(pid); it != refused.end()) {
        // A refused pid gets its failure in its own place, because the caller matches outcomes to
        // pids by index.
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
  // Lets all levels through, so an empty list of lines proves that nothing was logged.
  bool enabled(logging::Level) const override { return true; }
  common::Status handle(const logging::Record& record) override {
    // Level and text share one string, so a comparison catches a wrong severity as well as a wrong
    // message.
    lines.push_back(std::string(logging::levelName(record.level)) + " " + record.message);
    return common::ok();
  }
  std::vector<std::string> lines;
};

class KillNebulaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be saved before the swap, or TearDown would put this test's own logger back.
    previous_ = logging::defaultLogger();
    logging::setDefaultLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Handler>>{log_}));
  }
  void TearDown() override { logging::setDefaultLogger(previous_); }

  // Shared with the logger, which writes to it as a Handler while the tests read its lines through
  // this pointer.
  std::shared_ptr<CapturingHandler> log_ = std::make_shared<CapturingHandler>();
  std::shared_ptr<logging::Logger> previous_;
  FakeTable table_;
};

TEST_F(KillNebulaTest, OnlyOurOwnExecutableRunAsUsIsOurs) {
  struct Row {
    const char* name;
    ProcessEntry entry;
    bool ours;
  };
  // The process name does not decide: "sleep" with our path is ours, "nebula" at /tmp/x is not.
  // The "nebula2" row rules out a prefix match, which would also accept the " (deleted)" row.
  const Row rows[] = {
      {"our program as us", {1, "nebula", "/opt/halcyra/bin/nebula", 0}, true},
      {"our program replaced on disk since", {2, "nebula", "/opt/halcyra/bin/nebula (deleted)", 0}, true},
      {"our program under another name", {3, "sleep", "/opt/halcyra/bin/nebula", 0}, true},
      {"a program renamed nebula", {4, "nebula", "/tmp/x/nebula", 0}, false},
      {"another user's copy of nebula", {5, "nebula", "/home/eve/nebula", 1000}, false},
      {"another user running our program", {6, "nebula", "/opt/halcyra/bin/nebula", 1000}, false},
      {"executable unreadable", {7, "nebula", "", 0}, false},
      {"a path that only starts like ours", {8, "nebula", "/opt/halcyra/bin/nebula2", 0}, false},
      {"the lab's own Nebula", {9, "lab-nebula", "/run/hx-lab/lab-nebula", 0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isOwnNebula(row.entry, kOurs), row.ours);
  }
  // Two empty paths compare equal, so without its own check an unreadable process would match an
  // unset program.
  EXPECT_FALSE(isOwnNebula({10, "nebula", "", 0}, OwnNebula{.executable = "", .uid = 0}));
}

TEST_F(KillNebulaTest, AllOfOursGoInOneBatchAndTheOthersAreLeftAlone) {
  // Of the five entries only 101 and 104 qualify: 1 and 102 have another path and 103 has another
  // owner.
  table_.listing = std::vector<ProcessEntry>{{1, "systemd", "/usr/lib/systemd/systemd", 0},
                                             {101, "nebula", "/opt/halcyra/bin/nebula", 0},
                                             {102, "nebula", "/tmp/renamed/nebula", 0},
                                             {103, "nebula", "/opt/halcyra/bin/nebula", 1000},
                                             {104, "nebula", "/opt/halcyra/bin/nebula (deleted)", 0}};
  table_.refused = {{104, EPERM}};

  auto status = KillNebulaProcesses(table_, kOurs);

  EXPECT_EQ(table_.batches, (std::vector<std::vector<int>>{{101, 104}})) << "one signal round and one grace for all";
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "failed to kill nebula (pid 104): send SIGTERM to pid 104: operation not permitted");
  // The error kind must survive the added context, so that callers can still ask for it.
  EXPECT_TRUE(common::isPermission(status.error()));
  // Both announcements come first, since they are logged while the batch is gathered and the
  // results only after the single terminateAll.
  EXPECT_EQ(log_->lines, (std::vector<std::string>{
                             "WARN Found existing nebula process (pid 101), attempting to kill it",
                             "WARN Found existing nebula process (pid 104), attempting to kill it",
                             "WARN Killed existing nebula process (pid 101)",
                             "ERROR failed to kill nebula (pid 104): send SIGTERM to pid 104: operation not permitted",
                         }));
}

TEST_F(KillNebulaTest, ReturnsTheLastFailureAfterTryingAll) {
  struct Row {
    const char* name;
    std::map<int, int> refused;
    int failed_pid;  // 0: success
  };
  // With both refused the result names 202, because a later failure replaces an earlier one. In
  // the second row the success of 202 does not clear the failure of 201.
  const Row rows[] = {
      {"all die", {}, 0},
      {"first refuses, second dies", {{201, EPERM}}, 201},
      {"both refuse", {{201, EPERM}, {202, EIO}}, 202},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh table for each row; the fixture's would carry over the batches of earlier rows.
    FakeTable table;
    table.listing = std::vector<ProcessEntry>{{201, "nebula", kOurs.executable, 0}, {202, "nebula", kOurs.executable, 0}};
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
  EXPECT_TRUE(common::isPermission(status.error()));
  // Without a listing there is nothing to choose from, so terminateAll must not be called at all.
  EXPECT_TRUE(table_.batches.empty());
}

TEST_F(KillNebulaTest, NoNebulaOfOursMeansNothingSignalledAndNothingLogged) {
  // The second entry has our name and owner but another path, so a match by name would show up as
  // a batch.
  table_.listing = std::vector<ProcessEntry>{{1, "init", "/sbin/init", 0}, {2, "nebula", "/usr/bin/nebula", 0}};
  EXPECT_TRUE(KillNebulaProcesses(table_, kOurs).has_value());
  EXPECT_TRUE(table_.batches.empty());
  EXPECT_TRUE(log_->lines.empty());
}

}  // namespace
}  // namespace wardend::process
