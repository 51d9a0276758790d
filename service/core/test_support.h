// Fixtures shared by the core tests: a scratch ProgramData and console user
// (test_support's), a log capture, and a pipe client that decodes status updates.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/core/core_server.h"
#include "service/ipc/pipe.h"
#include "service/logging/logging.h"
#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace wardend::core::testing {

using test_support::EnvScope;
using test_support::TempDir;

// Records every log line in memory (and nothing on the console).
class LogCapture : public logging::Handler {
 public:
  bool enabled(logging::Level) const override { return true; }
  common::Status handle(const logging::Record& record) override {
    {
      std::scoped_lock lock(mutex_);
      lines_.push_back(std::string(logging::levelName(record.level)) + " " + record.message);
    }
    added_.notify_all();
    return common::ok();
  }
  // Waits until a line containing the text has been logged.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, timeout, [&] {
      for (const auto& line : lines_) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
  // Waits until the condition, checked after each new line, holds. The
  // condition may read lines() (it runs without the lock held).
  template <class Condition>
  bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
      const std::size_t seen = lines_.size();
      lock.unlock();
      if (condition()) return true;
      lock.lock();
      if (!added_.wait_until(lock, deadline, [&] { return lines_.size() != seen; })) return false;
    }
  }
  std::vector<std::string> lines() const {
    std::scoped_lock lock(mutex_);
    return lines_;
  }
  bool contains(std::string_view text) const {
    std::scoped_lock lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// Installs a LogCapture as the process logger for one scope.
class LogScope {
 public:
  LogScope() : capture_(std::make_shared<LogCapture>()), previous_(logging::defaultLogger()) {
    logging::setDefaultLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Handler>>{capture_}));
  }
  ~LogScope() { logging::setDefaultLogger(previous_); }
  LogCapture& capture() { return *capture_; }

 private:
  std::shared_ptr<LogCapture> capture_;
  std::shared_ptr<logging::Logger> previous_;
};

// Settings for a server that must not touch this machine: no network, no
// DNS, no Nebula, and no killing of processes.
inline ServerSettings isolatedSettings() {
  ServerSettings settings;
  settings.pprof_port = 0;
  settings.make_network = [] {
    return common::Result<std::unique_ptr<network_interface::OsNetwork>>(
        common::fail("no network in this test"));
  };
  settings.make_dns_backend = [] {
    return common::Result<std::unique_ptr<network_interface::DnsBackend>>(common::fail("no DNS in this test"));
  };
  settings.nebula.kill_nebula_processes = [] { return common::ok(); };
  settings.nebula.nebula_location = [] { return common::Result<std::string>(common::fail("no nebula in this test")); };
  return settings;
}

struct Update {
  std::string update_type;
  std::optional<std::string> data;  // absent when the key was left out
  nlohmann::json raw;
};

// A client of the service pipe.
class PipeClient {
 public:
  explicit PipeClient(const std::string& path) {
    auto conn = ipc::Dial(path, std::chrono::milliseconds(5000));
    EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().message());
    if (conn) conn_ = *conn;
  }
  bool connected() const { return conn_ != nullptr; }

  void send(std::string_view json) {
    auto written = conn_->writeMessage(json, std::chrono::milliseconds(5000));
    ASSERT_TRUE(written.has_value()) << written.error().message();
  }

  // The next status update; fails the test when the connection ends first.
  Update next() {
    std::string message;
    auto read = conn_->readMessage(message);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message());
    EXPECT_FALSE(message.empty()) << "connection ended while an update was expected";
    Update update;
    if (message.empty()) return update;
    update.raw = nlohmann::json::parse(message);
    update.update_type = update.raw.value("updateType", "");
    if (update.raw.contains("data")) update.data = update.raw["data"].get<std::string>();
    return update;
  }

  // Reads until the update type and returns it (bounded by `limit` updates).
  Update nextOfType(std::string_view type, int limit = 64) {
    for (int i = 0; i < limit; ++i) {
      Update update = next();
      if (update.update_type == type || update.update_type.empty()) return update;
    }
    ADD_FAILURE() << "no update of type " << type;
    return {};
  }

  // The next "currentState" value.
  std::string nextState() { return nextOfType("currentState").data.value_or(""); }

  // True when the service closed the connection (reads as end of stream).
  bool closedByPeer() {
    std::string message;
    auto read = conn_->readMessage(message);
    return !read.has_value() || message.empty();
  }

  ipc::Conn& conn() { return *conn_; }

 private:
  std::shared_ptr<ipc::Conn> conn_;
};

}  // namespace wardend::core::testing
