#include "common/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace common {
namespace {

TEST(TaskTest, GuardReportsEscapingFailureWithNameAndStack) {
  std::vector<std::string> reports;
  runGuarded(
      "CoreServer connection handler from /run/x", [] { throw std::runtime_error("bad state"); },
      [&](const std::string& r) { reports.push_back(r); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("panic in CoreServer connection handler from /run/x: bad state\n"))
      << reports[0];
  EXPECT_GT(reports[0].size(), std::string("panic in CoreServer connection handler from /run/x: bad state\n").size());
}

TEST(TaskTest, GuardCatchesNonStandardThrows) {
  std::string report;
  runGuarded("t", [] { throw 7; }, [&](const std::string& r) { report = r; });
  EXPECT_TRUE(report.starts_with("panic in t: unknown exception\n")) << report;
}

TEST(TaskTest, GroupWaitsForEveryTaskAndSurvivesAFailingOne) {
  std::mutex mutex;
  std::vector<std::string> reports;
  std::atomic<int> finished = 0;
  TaskGroup group([&](const std::string& r) {
    std::scoped_lock lock(mutex);
    reports.push_back(r);
  });
  for (int i = 0; i < 8; ++i) {
    group.go("worker", [&, i] {
      if (i == 3) throw std::runtime_error("task three failed");
      ++finished;
    });
  }
  group.wait();
  EXPECT_EQ(finished.load(), 7);
  EXPECT_EQ(group.running(), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("panic in worker: task three failed"));
}

TEST(TaskTest, TasksMayStartTasksInTheSameGroup) {
  std::atomic<int> children = 0;
  TaskGroup group(nullptr);
  group.go("parent", [&] {
    for (int i = 0; i < 4; ++i) group.go("child", [&] { ++children; });
  });
  group.wait();
  EXPECT_EQ(children.load(), 4);
}

}  // namespace
}  // namespace common
