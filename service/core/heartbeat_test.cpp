#include "service/core/heartbeat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "service/core/test_support.h"

namespace wardend::core {
namespace {

using namespace std::chrono_literals;
using testing::EnvScope;
using testing::TempDir;

// Counts the heartbeat's writes so a test can wait for the next one.
class Writes {
 public:
  std::function<void(const common::Status&)> observer() {
    return [this](const common::Status& done) {
      {
        std::scoped_lock lock(mutex_);
        ++count_;
        if (!done) last_error_ = done.error().message();
      }
      changed_.notify_all();
    };
  }
  // True once at least `count` writes were made (ten seconds at most).
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }
  std::size_t count() {
    std::scoped_lock lock(mutex_);
    return count_;
  }
  std::string lastError() {
    std::scoped_lock lock(mutex_);
    return last_error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
  std::string last_error_;
};

class HeartbeatTest : public ::testing::Test {
 protected:
  nlohmann::json file() const {
    std::ifstream in(path());
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }
  std::string path() const { return dir_.path() + "/Korvane/Vantri/health/supervisor-heartbeat.json"; }

  TempDir dir_;
  EnvScope programdata_{"PROGRAMDATA", dir_.path()};
};

TEST_F(HeartbeatTest, FileTextHasItsKeysInOrder) {
  const HeartbeatRecord record{"0.1.0", "42", 1234, "connected",
                               std::chrono::system_clock::from_time_t(1741076102) + 517ms};
  EXPECT_EQ(heartbeatJson(record),
            "{\n  \"version\": \"0.1.0\",\n  \"build\": \"42\",\n  \"pid\": 1234,\n  \"state\": \"connected\",\n"
            "  \"stateChangedAt\": \"2025-03-04T08:15:02.517Z\"\n}\n");
}

// Written at start, at each change (not at a repeat of the same state), and
// once more for a change reported just before the stop.
TEST_F(HeartbeatTest, WrittenAtStartAtEachChangeAndBeforeTheStop) {
  Writes writes;
  Heartbeat heartbeat("not connected", 1h, writes.observer());
  std::jthread task([&](std::stop_token stop) { heartbeat.run(stop); });

  ASSERT_TRUE(writes.waitFor(1));
  auto first = file();
  EXPECT_EQ(first["state"], "not connected");
  EXPECT_EQ(first["pid"], ::getpid());
  EXPECT_FALSE(first["version"].get<std::string>().empty());
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  heartbeat.stateReported("connecting");
  ASSERT_TRUE(writes.waitFor(2));
  auto second = file();
  EXPECT_EQ(second["state"], "connecting");
  EXPECT_NE(second["stateChangedAt"], first["stateChangedAt"]);

  heartbeat.stateReported("connecting");
  heartbeat.stateReported("connected");
  ASSERT_TRUE(writes.waitFor(3));
  EXPECT_EQ(file()["state"], "connected");
  EXPECT_EQ(writes.count(), 3u) << "a repeated state is no change";

  heartbeat.stateReported("not connected");
  task.request_stop();
  task.join();
  EXPECT_EQ(file()["state"], "not connected");
}

// With nothing changing, the file is written again at every interval and
// keeps the time of the last change.
TEST_F(HeartbeatTest, RewrittenAtEveryIntervalWithTheSameChangeTime) {
  Writes writes;
  Heartbeat heartbeat("connected", 20ms, writes.observer());
  std::jthread task([&](std::stop_token stop) { heartbeat.run(stop); });
  ASSERT_TRUE(writes.waitFor(1));
  const auto changedAt = file()["stateChangedAt"];
  ASSERT_TRUE(writes.waitFor(4));
  EXPECT_EQ(file()["stateChangedAt"], changedAt);
  EXPECT_EQ(file()["state"], "connected");
}

// A storage root that cannot hold the file is reported each time, and the
// task still ends at the stop.
TEST_F(HeartbeatTest, UnwritableRootIsReported) {
  std::ofstream(dir_.path() + "/Korvane") << "a file where a folder belongs";
  Writes writes;
  Heartbeat heartbeat("not connected", 1h, writes.observer());
  std::jthread task([&](std::stop_token stop) { heartbeat.run(stop); });
  ASSERT_TRUE(writes.waitFor(1));
  EXPECT_NE(writes.lastError().find("Korvane"), std::string::npos) << writes.lastError();
  task.request_stop();
  task.join();
  EXPECT_FALSE(std::filesystem::exists(path()));
}

}  // namespace
}  // namespace wardend::core
