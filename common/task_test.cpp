/*
 * Checks the guard on the calling thread first, then the group with several threads, with tasks
 * that start tasks, and with a system that refuses new threads. The refusal case runs in a forked
 * child, which reports its result through its exit code because its test expectations would not
 * reach the parent process.
 */
#include "common/task.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>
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
  // The report must be longer than its heading, which proves that some stack text follows it.
  EXPECT_GT(reports[0].size(), std::string("panic in CoreServer connection handler from /run/x: bad state\n").size());
}

TEST(TaskTest, GuardCatchesNonStandardThrows) {
  std::string report;
  // An int does not derive from std::exception, so this reaches the catch-all branch and its fixed
  // text.
  runGuarded("t", [] { throw 7; }, [&](const std::string& r) { report = r; });
  EXPECT_TRUE(report.starts_with("panic in t: unknown exception\n")) << report;
}

TEST(TaskTest, GroupWaitsForEveryTaskAndSurvivesAFailingOne) {
  std::mutex mutex;
  std::vector<std::string> reports;
  std::atomic<int> finished = 0;
  // The reporter runs on the failing task's thread, hence the lock. What it captures is declared
  // before the group and so outlives the group's threads.
  TaskGroup group([&](const std::string& r) {
    std::scoped_lock lock(mutex);
    reports.push_back(r);
  });
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop may have moved on before the thread reads
    // it.
    ASSERT_TRUE(group.go("worker", [&, i] {
      if (i == 3) throw std::runtime_error("task three failed");
      ++finished;
    }));
  }
  group.wait();
  // Task 3 throws before its increment, so eight tasks leave a count of 7.
  EXPECT_EQ(finished.load(), 7);
  EXPECT_EQ(group.running(), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("panic in worker: task three failed"));
}

TEST(TaskTest, TasksMayStartTasksInTheSameGroup) {
  std::atomic<int> children = 0;
  TaskGroup group(nullptr);
  // The parent stays counted until its body returns, and by then its children are counted too. The
  // total cannot touch zero in between, so one wait() covers both generations.
  ASSERT_TRUE(group.go("parent", [&] {
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(group.go("child", [&] { ++children; }));
  }));
  group.wait();
  EXPECT_EQ(children.load(), 4);
}

// In a child process that may create no more threads (an unprivileged user
// with no process allowance), go() must fail and leave wait() able to return.
// The child's exit code tells which check failed.
TEST(TaskTest, ThreadThatCannotStartIsAnErrorAndIsNotWaitedFor) {
  struct Case {
    const char* name;
    int started_before_limit;
  };
  const Case cases[] = {{"empty group", 0}, {"group with running tasks", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The user change and the process limit cannot be undone by an ordinary user, so they are
    // confined to a child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Holds the early tasks until the refusal has been checked, so the running count is still
      // exactly 2 in the second case.
      std::latch release(1);
      std::atomic<int> ran = 0;
      TaskGroup group(nullptr);
      for (int i = 0; i < c.started_before_limit; ++i) {
        if (!group.go("held", [&] {
              release.wait();
              ++ran;
            })) {
          // _exit runs no destructors; the group's destructor would otherwise wait for tasks still
          // held by the latch.
          _exit(10);
        }
      }
      // Root is exempt from the process limit, so drop to an ordinary user first.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(11);
      // The limit stops new threads only; those already started keep running.
      const rlimit none{0, 0};
      if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(12);
      // Adding 100 makes a wrongly started body visible in the final sum, 102 instead of 2.
      auto started = group.go("refused", [&] { ran += 100; });
      if (started) _exit(13);
      if (started.error().message().find("task \"refused\": cannot start a thread") == std::string::npos) _exit(14);
      if (group.running() != static_cast<std::size_t>(c.started_before_limit)) _exit(15);
      release.count_down();
      group.wait();
      _exit(ran.load() == c.started_before_limit && group.running() == 0 ? 0 : 16);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only when the child ended by itself, so a signal is ruled out
    // first.
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace common
