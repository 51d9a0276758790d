// Measures the supervisor's broadcast and idle cost:
//  - median time for one full state report to reach one client, one user's
//    limit of clients and the service's total limit (clients of several
//    users, which needs root), each beside a bare loop of the same sends over
//    the same sockets in the same run, and the ratio of the two;
//  - the delay that one client which never reads adds before it is dropped;
//  - resident memory of an idle wardend process;
//  - wake-ups (context switches of all its threads) of an idle wardend over 10 s.
// Every wait is bounded: a row that cannot run says why and the next one runs.
// Everything runs on a scratch ProgramData and a socket in a temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/stop_signal.h"
#include "common/task.h"
#include "common/unique_fd_linux.h"
#include "service/core/core_server.h"
#include "service/core/status_updater.h"
#include "service/ipc/pipe.h"
#include "service/logging/logging.h"

extern char** environ;

namespace {

using namespace std::chrono;
using wardend::core::CoreServer;
namespace ipc = wardend::ipc;

constexpr int kReportUpdates = 7;
constexpr int kRounds = 200;
constexpr milliseconds kDialLimit{5000};
// The longest one row may take; past it its clients are closed, which ends
// every read it waits in.
constexpr seconds kRowLimit{60};
// Users other than the benchmark's own, for the rows beyond one user's limit.
constexpr uid_t kFirstOtherUid = 60100;
const std::string kRequest = R"({"action":"vpn.requestCurrentState"})";

void reportPanic(const std::string& report) { std::fprintf(stderr, "%s\n", report.c_str()); }

struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hx-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    // Clients of other users must reach the sockets inside.
    chmod(path.c_str(), 0711);
    setenv("PROGRAMDATA", path.c_str(), 1);
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string path;
};

// Quiet logging: the benchmark measures the broadcast, not the console.
void silenceLogs() {
  class Discard : public wardend::logging::Handler {
   public:
    bool enabled(wardend::logging::Level) const override { return true; }
    common::Status handle(const wardend::logging::Record&) override { return common::ok(); }
  };
  wardend::logging::setDefaultLogger(std::make_shared<wardend::logging::Logger>(
      std::vector<std::shared_ptr<wardend::logging::Handler>>{std::make_shared<Discard>()}));
}

// The service writes every record to its log file and flushes it to disk.
common::Status logToFile(const std::string& dir) {
  auto writer = wardend::logging::SyncWriter::openAppend(dir + "/bench.log", 0600);
  if (!writer) return common::fail(writer.error());
  wardend::logging::setDefaultLogger(std::make_shared<wardend::logging::Logger>(
      std::vector<std::shared_ptr<wardend::logging::Handler>>{std::make_shared<wardend::logging::FileHandler>(
          std::shared_ptr<wardend::logging::SyncWriter>(std::move(*writer)))}));
  return common::ok();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs `expire` once when it is still alive `limit` after it was made.
class Watchdog {
 public:
  Watchdog(milliseconds limit, std::function<void()> expire) : tasks_(reportPanic) {
    auto started = tasks_.go("bench watchdog", [this, limit, expire = std::move(expire)] {
      if (done_.waitFor(limit)) return;
      expired_ = true;
      expire();
    });
    if (!started) throw std::runtime_error(started.error().message());
  }
  ~Watchdog() {
    done_.raise();
    tasks_.wait();
  }
  bool expired() const { return expired_; }

 private:
  common::StopSignal done_;
  std::atomic<bool> expired_{false};
  common::TaskGroup tasks_;
};

// The broadcast is measured without the machine's network, DNS or Nebula.
wardend::core::ServerSettings isolatedSettings() {
  wardend::core::ServerSettings settings;
  settings.pprof_port = 0;
  settings.make_network = [] {
    return common::Result<std::unique_ptr<wardend::network_interface::OsNetwork>>(common::fail("not measured"));
  };
  settings.make_dns_backend = [] {
    return common::Result<std::unique_ptr<wardend::network_interface::DnsBackend>>(common::fail("not measured"));
  };
  settings.nebula.kill_nebula_processes = [] { return common::ok(); };
  return settings;
}

// Every user counts as the user at the screen: the benchmark measures the
// broadcast, and the admission rule has tests of its own. The limits are
// the service's own.
ipc::PeerPolicy everyUserAtTheScreen() {
  return {.self_uid = geteuid(), .list_sessions = [](std::uint32_t) {
            return common::Result<std::vector<ipc::LoginSession>>(std::vector<ipc::LoginSession>{
                {.id = "bench", .state = "active", .session_class = "user", .remote = false}});
          }};
}

// Keeps the service's side of each connection it accepts, so that the bare
// loop writes over the very sockets the service writes to.
class RecordingListener final : public ipc::Listener {
 public:
  explicit RecordingListener(std::unique_ptr<ipc::Listener> inner) : inner_(std::move(inner)) {}
  common::Result<std::shared_ptr<ipc::Conn>> accept() override {
    auto conn = inner_->accept();
    if (conn) {
      std::scoped_lock lock(mutex_);
      accepted_.push_back(*conn);
    }
    return conn;
  }
  void close() override { inner_->close(); }
  std::string address() const override { return inner_->address(); }
  std::vector<std::shared_ptr<ipc::Conn>> accepted() const {
    std::scoped_lock lock(mutex_);
    return accepted_;
  }

 private:
  std::unique_ptr<ipc::Listener> inner_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ipc::Conn>> accepted_;
};

struct RunningServer {
  explicit RunningServer(const std::string& socket) : tasks(reportPanic) {
    auto listener = ipc::Listen(socket, everyUserAtTheScreen(), ipc::ConnectionLimits{});
    if (!listener) throw std::runtime_error(listener.error().message());
    auto recording = std::make_unique<RecordingListener>(std::move(*listener));
    recorder = recording.get();
    server = CoreServer::NewCoreServer(std::move(recording), "", "/var/log/bench.log", isolatedSettings());
    auto started = tasks.go("bench CoreServer", [this] {
      if (auto ran = server->Run(); !ran) std::fprintf(stderr, "status_broadcast: server: %s\n", ran.error().message().c_str());
    });
    if (!started) throw std::runtime_error(started.error().message());
  }
  ~RunningServer() {
    server->Stop();
    tasks.wait();
  }
  std::unique_ptr<CoreServer> server;
  RecordingListener* recorder = nullptr;
  common::TaskGroup tasks;
};

// A connection made by a thread that is `uid` for the connect alone. The
// kernel records the connecting thread's credentials (SO_PEERCRED); the raw
// system call changes that thread's only, where glibc's setresuid would
// change every thread of the process.
common::Result<std::shared_ptr<ipc::Conn>> dialAs(const std::string& socket, uid_t uid) {
  if (uid == geteuid()) return ipc::Dial(socket, kDialLimit);
  common::Result<std::shared_ptr<ipc::Conn>> dialed = common::fail("not dialled");
  common::TaskGroup tasks(reportPanic);
  auto started = tasks.go(common::sprintf("bench dial as uid %d", uid), [&] {
    if (::syscall(SYS_setresuid, uid, uid, -1) != 0) {
      dialed = common::failErrno(common::sprintf("setresuid %d", uid), errno);
      return;
    }
    dialed = ipc::Dial(socket, kDialLimit);
  });
  if (!started) return common::fail(started.error());
  tasks.wait();
  return dialed;
}

// The clients of one row; close() ends every read waiting on them.
class Clients {
 public:
  void add(std::shared_ptr<ipc::Conn> conn) {
    std::scoped_lock lock(mutex_);
    if (closed_) conn->close();
    conns_.push_back(std::move(conn));
  }
  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    for (auto& conn : conns_) conn->close();
  }
  // Only the row's own thread adds, so it may read the list without the lock.
  const std::vector<std::shared_ptr<ipc::Conn>>& all() const { return conns_; }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<ipc::Conn>> conns_;
};

// Reads one full report on every client; the updates of the first client
// are kept in `kept` when given. False when a client ends before its report.
// The last client, whose updates are sent last, is read first: the reader
// then waits once per update, not once per message.
bool drainReport(const std::vector<std::shared_ptr<ipc::Conn>>& conns, std::vector<std::string>* kept = nullptr) {
  std::string message;
  for (std::size_t c = conns.size(); c-- > 0;) {
    for (int u = 0; u < kReportUpdates; ++u) {
      if (!conns[c]->readMessage(message) || message.empty()) return false;
      if (c == 0 && kept != nullptr) kept->push_back(message);
    }
  }
  return true;
}

struct Row {
  int clients;
  int users;
};

struct Figures {
  double service_us = 0;
  double bare_us = 0;
};

// The service's full state report and the bare loop, alternating round by
// round over the same clients.
common::Result<Figures> measureRow(const std::string& socket, const Row& row) {
  const std::size_t per_user = ipc::ConnectionLimits{}.per_user;
  RunningServer running(socket);
  Clients clients;
  common::UniqueFd trigger[2];
  {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return common::failErrno("socketpair", errno);
    trigger[0].reset(pair[0]);
    trigger[1].reset(pair[1]);
  }
  Watchdog watchdog(kRowLimit, [&] {
    clients.close();
    ::shutdown(trigger[0].get(), SHUT_RDWR);
  });
  const auto overdue = [&](const std::string& what) {
    return common::fail(watchdog.expired() ? common::sprintf("%s: not done within %d s", what, kRowLimit.count())
                                           : what);
  };

  // A client counts once it has been accepted: it proves that by getting
  // the report it asked for. Every earlier client gets that report too and
  // drains it at once, so no buffer fills while the clients line up.
  std::vector<std::string> report;
  for (int i = 0; i < row.clients; ++i) {
    const int user = i / static_cast<int>(per_user);
    const uid_t uid = user == 0 ? geteuid() : kFirstOtherUid + static_cast<uid_t>(user - 1);
    auto conn = dialAs(socket, uid);
    if (!conn) return common::fail(common::errorf("client %d of uid %d: %w", i + 1, uid, conn.error()));
    clients.add(*conn);
    if (auto sent = (*conn)->writeMessage(kRequest, kDialLimit); !sent) {
      return common::fail(common::errorf("client %d of uid %d: %w", i + 1, uid, sent.error()));
    }
    report.clear();
    if (!drainReport(clients.all(), &report)) {
      return overdue(common::sprintf("client %d of uid %d got no full report (refused by the service?)", i + 1, uid));
    }
  }
  const auto service_side = running.recorder->accepted();
  if (service_side.size() != static_cast<std::size_t>(row.clients)) {
    return common::fail(common::sprintf("the service accepted %d connections for %d clients", service_side.size(),
                                        row.clients));
  }

  // The bare loop: on each trigger, the seven updates just received, written
  // through the service's own connections in the service's order (each
  // update to every client before the next update).
  std::atomic<bool> bare_failed{false};
  common::TaskGroup sender(reportPanic);
  auto started = sender.go("bench bare loop", [&] {
    char byte = 0;
    while (::recv(trigger[1].get(), &byte, 1, 0) == 1) {
      for (const auto& update : report) {
        for (const auto& conn : service_side) {
          if (!conn->writeMessage(update, wardend::core::StatusUpdater::kWriteDeadline)) bare_failed = true;
        }
      }
    }
  });
  if (!started) return common::fail(started.error());
  // However the row ends, the sender's writes and its wait end with it.
  struct EndSender {
    Clients& clients;
    int trigger;
    ~EndSender() {
      clients.close();
      ::shutdown(trigger, SHUT_RDWR);
    }
  } end_sender{clients, trigger[0].get()};

  std::vector<double> service, bare;
  for (int round = 0; round < kRounds; ++round) {
    auto start = steady_clock::now();
    (void)clients.all()[0]->writeMessage(kRequest, kDialLimit);
    if (!drainReport(clients.all())) return overdue("a report did not reach every client");
    service.push_back(duration<double, std::micro>(steady_clock::now() - start).count());

    start = steady_clock::now();
    const char byte = 'x';
    (void)::send(trigger[0].get(), &byte, 1, MSG_NOSIGNAL);
    if (!drainReport(clients.all()) || bare_failed) return overdue("the bare loop did not reach every client");
    bare.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
  }
  return Figures{median(service), median(bare)};
}

void reportLatency(const std::string& dir, const std::vector<Row>& rows, const char* logging) {
  const ipc::ConnectionLimits limits;
  for (const Row& row : rows) {
    const std::string title = common::sprintf("full state report to %d client(s) of %d user(s), log %s", row.clients,
                                              row.users, logging);
    if (row.users > 1 && geteuid() != 0) {
      std::printf("%s: skipped: clients of %d users need root (each connects as a user of its own)\n", title.c_str(),
                  row.users);
      continue;
    }
    const std::string socket = dir + common::sprintf("/latency-%d-%d-%s.sock", row.clients, row.users, logging);
    common::Result<Figures> figures = common::fail("not run");
    try {
      figures = measureRow(socket, row);
    } catch (const std::exception& e) {
      figures = common::fail(e.what());
    }
    if (!figures) {
      std::printf("%s: not run: %s\n", title.c_str(), figures.error().message().c_str());
      continue;
    }
    const double ratio = figures->service_us / figures->bare_us;
    std::string target;
    if (static_cast<std::size_t>(row.clients) == limits.total) {
      target = common::sprintf(" (target <= 1.5: %s)", ratio <= 1.5 ? "meets" : "MISSES");
    }
    std::printf("%s: service median %.1f us, bare loop of the same sends %.1f us, ratio %.2f%s; %d reports each\n",
                title.c_str(), figures->service_us, figures->bare_us, ratio, target.c_str(), kRounds);
  }
}

void reportStalledClient(const std::string& dir) {
  const std::string socket = dir + "/stalled.sock";
  RunningServer running(socket);
  Clients clients;
  Watchdog watchdog(kRowLimit, [&] { clients.close(); });
  auto stalled = ipc::Dial(socket, kDialLimit);
  if (!stalled) {
    std::printf("stalled client: not run: %s\n", stalled.error().message().c_str());
    return;
  }
  clients.add(*stalled);
  // The stalled client reads its first report only, so it is known to be accepted.
  (void)(*stalled)->writeMessage(kRequest, kDialLimit);
  if (!drainReport({*stalled})) {
    std::printf("stalled client: not run: no first report%s\n", watchdog.expired() ? " (time limit)" : "");
    return;
  }
  auto reader = ipc::Dial(socket, kDialLimit);
  if (!reader) {
    std::printf("stalled client: not run: %s\n", reader.error().message().c_str());
    return;
  }
  clients.add(*reader);
  double worst = 0;
  // Reports go out until the stalled client's buffer is full and it is dropped.
  for (int round = 0; round < 2000; ++round) {
    const auto start = steady_clock::now();
    (void)(*reader)->writeMessage(kRequest, kDialLimit);
    if (!drainReport({*reader})) {
      std::printf("stalled client: not run: the reading client lost its reports%s\n",
                  watchdog.expired() ? " (time limit)" : "");
      return;
    }
    const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
    worst = std::max(worst, ms);
    if (ms > 1000) break;  // that report waited out the stalled client
  }
  std::printf("a client that never reads delays one report by %.0f ms before it is dropped\n", worst);
}

long statusField(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

long contextSwitches(pid_t pid) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const std::string status = task.path().string() + "/status";
    total += statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
  }
  return total;
}

// Ends the child: SIGTERM, and SIGKILL when it has not ended 10 s later.
void endChild(pid_t pid) {
  kill(pid, SIGTERM);
  common::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  pollfd ended{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
  if (pidfd.get() < 0 || ::poll(&ended, 1, 10000) != 1) {
    std::printf("idle wardend: did not end 10 s after SIGTERM; killed\n");
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

void reportIdleProcess(const std::string& dir) {
  const std::string socket = dir + "/idle.sock";
  setenv("VANTRI_SUPERVISOR_PIPE", socket.c_str(), 1);
  // Its DNS backend points at a file of the benchmark's own all the same.
  const std::string resolvConf = dir + "/resolv.conf";
  std::ofstream(resolvConf) << "nameserver 127.0.0.53\n";
  setenv("VANTRI_DNS_BACKEND", "resolvconf", 1);
  setenv("VANTRI_RESOLV_CONF", resolvConf.c_str(), 1);
  setenv("NO_COLOR", "1", 1);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A loopback-only network namespace: the idle service has nothing of this
  // machine's network to act on.
  std::vector<std::string> args = {"/usr/bin/unshare", "--net", "--", WARDEND_BINARY};
  if (geteuid() != 0) args.insert(args.begin() + 1, {"--user", "--map-root-user"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::printf("idle wardend: not run: could not start it\n");
    return;
  }
  // Ready once it answers on its pipe.
  std::shared_ptr<ipc::Conn> conn;
  for (int i = 0; i < 300 && !conn; ++i) {
    if (auto dialed = ipc::Dial(socket, milliseconds(100))) conn = *dialed;
    else std::this_thread::sleep_for(milliseconds(100));
  }
  if (!conn) {
    std::printf("idle wardend: not run: it opened no pipe within 30 s\n");
    endChild(pid);
    return;
  }
  conn->close();
  std::this_thread::sleep_for(seconds(1));
  const long rssKb = statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
  const long before = contextSwitches(pid);
  std::this_thread::sleep_for(seconds(10));
  const long after = contextSwitches(pid);
  std::printf("idle wardend: resident memory %ld KiB; %ld wake-ups (context switches) in 10 s\n", rssKb, after - before);
  endChild(pid);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Scratch scratch;
  const ipc::ConnectionLimits limits;
  const int per_user = static_cast<int>(limits.per_user);
  const int total = static_cast<int>(limits.total);
  const int users = (total + per_user - 1) / per_user;
  std::printf("the service admits %d connections per user and %d in all\n", per_user, total);
  const std::vector<Row> rows = {{1, 1}, {per_user, 1}, {total, users}};
  silenceLogs();
  reportLatency(scratch.path, rows, "discarded");
  try {
    reportStalledClient(scratch.path);
  } catch (const std::exception& e) {
    std::printf("stalled client: not run: %s\n", e.what());
  }
  if (auto logging = logToFile(scratch.path); logging) {
    std::printf("log on disk: each report also writes its seven log records, each flushed to disk on its own\n");
    reportLatency(scratch.path, rows, "on disk");
  } else {
    std::printf("log on disk: not run: %s\n", logging.error().message().c_str());
  }
  silenceLogs();
  reportIdleProcess(scratch.path);
  return 0;
}
