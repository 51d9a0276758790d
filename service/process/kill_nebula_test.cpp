#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "service/logging/logging.h"
#include "service/process/processes.h"

namespace wardend::process {
namespace {

// Lists what the test says and records every terminate, failing for the pids
// it is told to refuse.
class FakeTable final : public ProcessTable {
 public:
  common::Result<std::vector<ProcessEntry>> listing;
  std::set<int> refused;
  std::vector<int> terminated;

  common::Result<std::vector<ProcessEntry>> list() override { return listing; }
  common::Status terminate(int pid) override {
    terminated.push_back(pid);
    if (refused.contains(pid)) return common::failErrno(common::sprintf("send SIGTERM to pid %d", pid), EPERM);
    return common::ok();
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
    previous_ = logging::defaultLogger();
    logging::setDefaultLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Handler>>{log_}));
  }
  void TearDown() override { logging::setDefaultLogger(previous_); }

  std::shared_ptr<CapturingHandler> log_ = std::make_shared<CapturingHandler>();
  std::shared_ptr<logging::Logger> previous_;
  FakeTable table_;
};

TEST_F(KillNebulaTest, TriesEveryNebulaAndReturnsTheFailureOfTheSecond) {
  table_.listing = std::vector<ProcessEntry>{
      {1, "systemd"}, {101, "nebula"}, {102, "nebula"}, {103, "nebula-cert"}, {104, "nebula-lab"}, {105, ""},
      {106, "xnebula"}};
  table_.refused = {102};

  auto status = KillNebulaProcesses(table_);

  EXPECT_EQ(table_.terminated, (std::vector<int>{101, 102}));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "failed to kill nebula (pid 102): send SIGTERM to pid 102: operation not permitted");
  EXPECT_TRUE(common::isPermission(status.error()));
  EXPECT_EQ(log_->lines, (std::vector<std::string>{
                             "WARN Found existing nebula process (pid 101), attempting to kill it",
                             "WARN Killed existing nebula process (pid 101)",
                             "WARN Found existing nebula process (pid 102), attempting to kill it",
                             "ERROR failed to kill nebula (pid 102): send SIGTERM to pid 102: operation not permitted",
                         }));
}

TEST_F(KillNebulaTest, ReturnsTheLastFailureAfterTryingAll) {
  struct Row {
    const char* name;
    std::set<int> refused;
    int failed_pid;  // 0: success
  };
  const Row rows[] = {
      {"all die", {}, 0},
      {"first refuses, second dies", {201}, 201},
      {"both refuse", {201, 202}, 202},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeTable table;
    table.listing = std::vector<ProcessEntry>{{201, "nebula"}, {202, "nebula"}};
    table.refused = row.refused;
    auto status = KillNebulaProcesses(table);
    EXPECT_EQ(table.terminated, (std::vector<int>{201, 202}));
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

TEST_F(KillNebulaTest, MatchesTheNameInAnyCase) {
  table_.listing = std::vector<ProcessEntry>{{301, "NEBULA"}, {302, "Nebula"}, {303, "nebulA"}, {304, "NEBULA2"}};
  ASSERT_TRUE(KillNebulaProcesses(table_).has_value());
  EXPECT_EQ(table_.terminated, (std::vector<int>{301, 302, 303}));
}

TEST_F(KillNebulaTest, ListingFailureIsReturnedWithContext) {
  table_.listing = common::failErrno("open /proc", EACCES);
  auto status = KillNebulaProcesses(table_);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "failed to enumerate processes: open /proc: permission denied");
  EXPECT_TRUE(common::isPermission(status.error()));
  EXPECT_TRUE(table_.terminated.empty());
}

TEST_F(KillNebulaTest, NoNebulaMeansNothingKilledAndNothingLogged) {
  table_.listing = std::vector<ProcessEntry>{{1, "init"}, {2, "nebula-cert"}};
  EXPECT_TRUE(KillNebulaProcesses(table_).has_value());
  EXPECT_TRUE(table_.terminated.empty());
  EXPECT_TRUE(log_->lines.empty());
}

}  // namespace
}  // namespace wardend::process
