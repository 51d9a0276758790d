// Test pieces for fakes of system services on a private bus daemon: the
// daemon itself, the same daemon standing in for the system bus, a connection that serves a fake's objects on a thread of
// its own with a log of the calls, and a monitor that sees when a client's
// signal subscription is in place.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace wardend::network_interface::testing {

// A private bus daemon, stopped (by its own pid) on destruction.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir) {
    int ends[2];
    if (pipe(ends) != 0) return;
    const std::string address = "--address=unix:path=" + (dir / "bus").string();
    const std::string print = "--print-address=" + std::to_string(ends[1]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", address.c_str(), print.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    // Its complaints (an fd limit it may not raise) go to a log beside the socket.
    const std::string log = (dir / "bus.log").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(ends[0]);
      return;
    }
    // The daemon prints its address once it listens.
    char buf[512];
    ssize_t n = 0;
    while ((n = read(ends[0], buf, sizeof buf)) > 0) {
      address_.append(buf, static_cast<std::size_t>(n));
      if (address_.find('\n') != std::string::npos) break;
    }
    close(ends[0]);
    if (auto nl = address_.find('\n'); nl != std::string::npos) address_.resize(nl);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A private bus daemon in a folder of its own that stands in for the system
// bus (DBUS_SYSTEM_BUS_ADDRESS) while it lives. The folder is a TempDir
// (which throws when it cannot be made); address() is empty when the daemon
// could not start.
class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(std::string_view prefix) : dir_(prefix), bus_(std::make_unique<PrivateBus>(dir_.path())) {
    if (!bus_->address().empty()) system_bus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  std::filesystem::path dir() const { return dir_.path(); }
  std::string address() const { return bus_->address(); }

 private:
  test_support::TempDir dir_;
  std::unique_ptr<PrivateBus> bus_;
  std::optional<test_support::EnvScope> system_bus_;
};

// A fake's connection to the bus, served on a thread of its own once
// serve() is called. The handlers run under mutex(), which also guards the
// fake's state and the call log; a fake declares it last among its members
// so that the serving stops before the rest of the fake goes.
class ServedBus {
 public:
  explicit ServedBus(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
      bus_ = sd_bus_flush_close_unref(bus_);
    }
  }
  ~ServedBus() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    sd_bus_flush_close_unref(bus_);
  }
  ServedBus(const ServedBus&) = delete;
  ServedBus& operator=(const ServedBus&) = delete;

  sd_bus* get() const { return bus_; }
  std::mutex& mutex() { return mu_; }

  void serve() {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        int rc = 0;
        {
          std::scoped_lock lock(mu_);
          rc = sd_bus_process(bus_, nullptr);
        }
        if (rc < 0) return;
        if (rc > 0) changed_.notify_all();
        if (rc == 0) (void)sd_bus_wait(bus_, 50'000);
      }
    });
  }

  // Called with mutex() held (from a handler).
  void log(std::string call) { calls_.push_back(std::move(call)); }
  std::vector<std::string> calls() {
    std::scoped_lock lock(mu_);
    return calls_;
  }
  // Waits (bounded) until `done` holds over the log; gives whether it did.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return done(calls_); });
  }

 private:
  sd_bus* bus_ = nullptr;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::jthread thread_;
};

inline std::size_t countOf(const std::vector<std::string>& calls, std::string_view call) {
  std::size_t n = 0;
  for (const auto& c : calls) n += c == call ? 1 : 0;
  return n;
}

// A monitor of the AddMatch calls on the bus. The daemon handles such a
// call before it copies it to monitors, so once one is seen the client's
// subscription is in place.
class MatchRuleWatch {
 public:
  explicit MatchRuleWatch(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_set_monitor(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
      bus_ = sd_bus_flush_close_unref(bus_);
      return;
    }
    sd_bus_message* call = nullptr;
    int rc = sd_bus_message_new_method_call(bus_, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    if (rc >= 0) {
      rc = sd_bus_message_append(call, "asu", 1u,
                                 "type='method_call',interface='org.freedesktop.DBus',member='AddMatch'", 0u);
    }
    if (rc >= 0) rc = sd_bus_call(bus_, call, 0, nullptr, nullptr);
    sd_bus_message_unref(call);
    if (rc < 0) bus_ = sd_bus_flush_close_unref(bus_);
  }
  ~MatchRuleWatch() { sd_bus_flush_close_unref(bus_); }
  MatchRuleWatch(const MatchRuleWatch&) = delete;
  MatchRuleWatch& operator=(const MatchRuleWatch&) = delete;

  bool ready() const { return bus_ != nullptr; }

  // Waits (bounded) for an AddMatch whose rule holds `text`.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (bus_ == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      sd_bus_message* m = nullptr;
      const int rc = sd_bus_process(bus_, &m);
      if (rc < 0) return false;
      if (m != nullptr) {
        const char* rule = nullptr;
        const bool found = sd_bus_message_is_method_call(m, "org.freedesktop.DBus", "AddMatch") > 0 &&
                           sd_bus_message_read(m, "s", &rule) > 0 &&
                           std::string_view(rule).find(text) != std::string_view::npos;
        sd_bus_message_unref(m);
        if (found) return true;
      }
      if (rc > 0) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      (void)sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
    }
  }

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace wardend::network_interface::testing
