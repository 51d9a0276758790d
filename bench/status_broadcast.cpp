// Measures the supervisor's broadcast and idle cost:
//  - median time for one full state report to reach 1, 10 and 100 clients;
//  - the delay that one client which never reads adds before it is dropped;
//  - resident memory of an idle wardend process;
//  - wake-ups (context switches of all its threads) of an idle wardend over 10 s.
// Everything runs on a scratch ProgramData and a socket in a temporary folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/core/core_server.h"
#include "service/ipc/pipe.h"
#include "service/logging/logging.h"

extern char** environ;

namespace {

using namespace std::chrono;
using wardend::core::CoreServer;
namespace ipc = wardend::ipc;

constexpr int kReportUpdates = 7;
const std::string kRequest = R"({"action":"vpn.requestCurrentState"})";

struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hx-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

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

struct RunningServer {
  explicit RunningServer(const std::string& socket) {
    auto listener = ipc::Listen(socket);
    if (!listener) throw std::runtime_error(listener.error().message());
    server = CoreServer::NewCoreServer(std::move(*listener), "", "/var/log/bench.log", isolatedSettings());
    thread = std::thread([this] { (void)server->Run(); });
  }
  ~RunningServer() {
    server->Stop();
    thread.join();
  }
  std::unique_ptr<CoreServer> server;
  std::thread thread;
};

// The service writes every record to its log file and flushes it to disk.
void logToFile(const std::string& dir) {
  auto writer = wardend::logging::SyncWriter::openAppend(dir + "/bench.log", 0600);
  if (!writer) throw std::runtime_error(writer.error().message());
  wardend::logging::setDefaultLogger(std::make_shared<wardend::logging::Logger>(
      std::vector<std::shared_ptr<wardend::logging::Handler>>{
          std::make_shared<wardend::logging::FileHandler>(std::shared_ptr<wardend::logging::SyncWriter>(std::move(*writer)))}));
}

void reportLatency(const std::string& dir, std::initializer_list<int> clientCounts, const char* logging) {
  for (int clients : clientCounts) {
    const std::string socket = dir + "/latency-" + std::to_string(clients) + "-" + logging + ".sock";
    RunningServer running(socket);
    std::vector<std::shared_ptr<ipc::Conn>> conns;
    std::string message;
    // A client counts once it has been accepted: it proves that by getting
    // the report it asked for. Every earlier client gets that report too and
    // drains it at once, so no buffer fills while the clients line up.
    for (int i = 0; i < clients; ++i) {
      auto conn = ipc::Dial(socket, milliseconds(5000));
      if (!conn) throw std::runtime_error(conn.error().message());
      conns.push_back(*conn);
      (void)conns.back()->writeMessage(kRequest, milliseconds(5000));
      for (auto& each : conns) {
        for (int u = 0; u < kReportUpdates; ++u) (void)each->readMessage(message);
      }
    }
    std::vector<double> samples;
    for (int round = 0; round < 50; ++round) {
      const auto start = steady_clock::now();
      (void)conns[0]->writeMessage(kRequest, milliseconds(5000));
      // Each client drains its seven updates; the report is done when the last one has.
      for (auto& conn : conns) {
        for (int u = 0; u < kReportUpdates; ++u) (void)conn->readMessage(message);
      }
      samples.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
    }
    std::printf("full state report to %3d client(s), log %s: median %.1f us over %zu reports\n", clients, logging,
                median(samples), samples.size());
  }
}

void reportStalledClient(const std::string& dir) {
  const std::string socket = dir + "/stalled.sock";
  RunningServer running(socket);
  auto stalled = ipc::Dial(socket, milliseconds(5000));
  if (!stalled) throw std::runtime_error("dial failed");
  std::string message;
  // The stalled client reads its first report only, so it is known to be accepted.
  (void)(*stalled)->writeMessage(kRequest, milliseconds(5000));
  for (int u = 0; u < kReportUpdates; ++u) (void)(*stalled)->readMessage(message);
  auto reader = ipc::Dial(socket, milliseconds(5000));
  if (!reader) throw std::runtime_error("dial failed");
  double worst = 0;
  // Reports go out until the stalled client's buffer is full and it is dropped.
  for (int round = 0; round < 2000; ++round) {
    const auto start = steady_clock::now();
    (void)(*reader)->writeMessage(kRequest, milliseconds(5000));
    for (int u = 0; u < kReportUpdates; ++u) (void)(*reader)->readMessage(message);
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
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("could not start wardend");
  }
  posix_spawn_file_actions_destroy(&actions);
  // Ready once it answers on its pipe.
  std::shared_ptr<ipc::Conn> conn;
  for (int i = 0; i < 300 && !conn; ++i) {
    if (auto dialed = ipc::Dial(socket, milliseconds(100))) conn = *dialed;
    else std::this_thread::sleep_for(milliseconds(100));
  }
  if (conn) conn->close();
  std::this_thread::sleep_for(seconds(1));
  const long rssKb = statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
  const long before = contextSwitches(pid);
  std::this_thread::sleep_for(seconds(10));
  const long after = contextSwitches(pid);
  std::printf("idle wardend: resident memory %ld KiB; %ld wake-ups (context switches) in 10 s\n", rssKb, after - before);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Scratch scratch;
  silenceLogs();
  reportLatency(scratch.path, {1, 10, 100}, "discarded");
  reportStalledClient(scratch.path);
  logToFile(scratch.path);
  reportLatency(scratch.path, {1, 10}, "on disk");
  silenceLogs();
  reportIdleProcess(scratch.path);
  return 0;
}
