// Runs the real wardend program as systemd would (NOTIFY_SOCKET set to a
// datagram socket of the test's own) and in a console.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/core/test_support.h"
#include "service/ipc/pipe.h"

namespace {

using namespace std::chrono_literals;
using wardend::core::testing::PipeClient;
using wardend::core::testing::TempDir;

// The datagram socket that stands in for systemd's notify socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() { ::close(fd_); }
  const std::string& path() const { return path_; }

  // The next notification, or nothing when none comes in time.
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The program under test runs in a network namespace of its own with only
// loopback, so its start-up reconcile and teardown cannot touch this
// machine's network (a restore renews DHCP leases, for one).
class Wardend {
 public:
  Wardend(const std::string& program, const std::vector<std::string>& env) {
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<std::string> args = {"/usr/bin/unshare", "--net"};
    if (geteuid() != 0) args.insert(args.begin() + 1, {"--user", "--map-root-user"});
    args.push_back("--");
    args.push_back(program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Wardend() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void signal(int signo) { ::kill(pid_, signo); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

std::string readLogs(const std::string& programdata) {
  std::string all;
  const auto logs = std::filesystem::path(programdata) / "Korvane" / "Vantri" / "logs";
  if (!std::filesystem::exists(logs)) return all;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    all += content.str();
  }
  return all;
}

class WardendTest : public ::testing::Test {
 protected:
  std::vector<std::string> environment(bool asService) const {
    // DNS goes to a file of the test's own, so nothing here can touch the machine's.
    std::ofstream(dir_.path() + "/resolv.conf") << "nameserver 127.0.0.53\n";
    std::vector<std::string> env = {"PROGRAMDATA=" + dir_.path(), "VANTRI_SUPERVISOR_PIPE=" + pipe_,
                                    "VANTRI_CONSOLE_USER=tester", "NO_COLOR=1", "PATH=/usr/bin:/usr/sbin:/bin:/sbin",
                                    "VANTRI_DNS_BACKEND=resolvconf", "VANTRI_RESOLV_CONF=" + dir_.path() + "/resolv.conf"};
    if (asService) env.push_back("NOTIFY_SOCKET=" + notify_.path());
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TZ"}) {
      if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
    }
    return env;
  }
  // The service's log is a file; it is read again until the text shows up
  // (bounded: 20 s).
  bool waitForLog(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (readLogs(dir_.path()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::shared_ptr<wardend::ipc::Conn> dialWhenUp() {
    for (int i = 0; i < 100; ++i) {
      if (auto conn = wardend::ipc::Dial(pipe_, 100ms)) return *conn;
      std::this_thread::sleep_for(100ms);
    }
    return nullptr;
  }

  TempDir dir_;
  std::string pipe_ = dir_.path() + "/supervisor.sock";
  NotifySocket notify_{dir_.path() + "/notify.sock"};
};

TEST_F(WardendTest, NotifiesStartReadyAndStoppingAndTearsDownOnSigterm) {
  Wardend wardend(WARDEND_BINARY, environment(true));
  const auto first = notify_.next(30s);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find("STATUS=Starting (check-point 1)"), std::string::npos) << *first;
  EXPECT_NE(first->find("EXTEND_TIMEOUT_USEC=30000000"), std::string::npos) << *first;
  const auto ready = notify_.next(60s);
  ASSERT_TRUE(ready.has_value());
  EXPECT_NE(ready->find("READY=1"), std::string::npos) << *ready;

  // The start-up reconcile finds only loopback in the program's namespace;
  // a client that comes after it sees only the reports it causes.
  ASSERT_TRUE(waitForLog("settling in no-network-available state"));
  PipeClient client(pipe_);
  ASSERT_TRUE(client.connected());
  client.send(R"({"action":"vpn.requestCurrentState"})");
  EXPECT_EQ(client.nextState(), "no network available");
  client.nextOfType("nebulaVersion");

  wardend.signal(SIGTERM);
  const auto stopping = notify_.next(30s);
  ASSERT_TRUE(stopping.has_value());
  EXPECT_NE(stopping->find("STOPPING=1"), std::string::npos) << *stopping;
  EXPECT_EQ(client.nextState(), "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");
  EXPECT_EQ(wardend.wait(), 0);
  const std::string logs = readLogs(dir_.path());
  EXPECT_NE(logs.find("msg=\"Vantri Supervisor starting (build "), std::string::npos) << logs;
  EXPECT_NE(logs.find("msg=\"Vantri Supervisor service stopped gracefully\""), std::string::npos) << logs;
  EXPECT_FALSE(std::filesystem::exists(pipe_));
}

TEST_F(WardendTest, SlowNebulaVersionKeepsReportingStartProgress) {
  // A copy of the program beside a Nebula that takes six seconds to answer.
  // It re-executes under another name at once, because a wardend of another
  // test that stops meanwhile kills every process named nebula.
  const std::string program = dir_.path() + "/wardend";
  std::filesystem::copy_file(WARDEND_BINARY, program);
  std::ofstream(dir_.path() + "/nebula") << "#!/bin/sh\nexec /bin/sh -c \"sleep 6; echo 'Version: 9.9.9-lab'\"\n";
  std::filesystem::permissions(dir_.path() + "/nebula", std::filesystem::perms::owner_all);

  Wardend wardend(program, environment(true));
  std::vector<std::string> notes;
  for (int i = 0; i < 10; ++i) {
    auto note = notify_.next(30s);
    if (!note) break;
    notes.push_back(*note);
    if (note->find("READY=1") != std::string::npos) break;
  }
  ASSERT_GE(notes.size(), 3u);
  EXPECT_NE(notes[0].find("check-point 1"), std::string::npos);
  EXPECT_NE(notes[1].find("check-point 2"), std::string::npos);
  EXPECT_NE(notes.back().find("READY=1"), std::string::npos);

  PipeClient client(pipe_);
  client.send(R"({"action":"vpn.requestCurrentState"})");
  EXPECT_EQ(client.nextOfType("nebulaVersion").data, "Version: 9.9.9-lab") << readLogs(dir_.path());
  wardend.signal(SIGTERM);
  EXPECT_EQ(wardend.wait(), 0);
}

TEST_F(WardendTest, ConsoleModeStopsCleanlyOnSigint) {
  Wardend wardend(WARDEND_BINARY, environment(false));
  auto conn = dialWhenUp();
  ASSERT_NE(conn, nullptr);
  conn->close();
  wardend.signal(SIGINT);
  EXPECT_EQ(wardend.wait(), 0);
  const std::string logs = readLogs(dir_.path());
  EXPECT_NE(logs.find("msg=\"running in console/debug mode\""), std::string::npos) << logs;
  EXPECT_NE(logs.find("msg=\"Vantri Supervisor service stopped gracefully\""), std::string::npos) << logs;
}

TEST_F(WardendTest, PipeThatCannotBeCreatedFailsWithExitCodeOne) {
  std::vector<std::string> env = environment(false);
  for (auto& e : env) {
    if (e.starts_with("VANTRI_SUPERVISOR_PIPE=")) e = "VANTRI_SUPERVISOR_PIPE=" + dir_.path() + "/missing/dir/pipe.sock";
  }
  Wardend wardend(WARDEND_BINARY, env);
  EXPECT_EQ(wardend.wait(), 1);
  EXPECT_NE(readLogs(dir_.path()).find("Vantri Supervisor service failed: "), std::string::npos);
}

TEST_F(WardendTest, EmptyProgramDataExitsWithOneAndWritesNothing) {
  std::vector<std::string> env = environment(false);
  for (auto& e : env) {
    if (e.starts_with("PROGRAMDATA=")) e = "PROGRAMDATA=";
  }
  Wardend wardend(WARDEND_BINARY, env);
  EXPECT_EQ(wardend.wait(), 1);
  EXPECT_FALSE(std::filesystem::exists(pipe_));
}

}  // namespace
