// Measures the native host: time from process start to the window's first
// frame, status events per second from the pipe to the client's handler and
// the median latency of one event, and the resident memory of the idle host
// with the client module loaded. Runs offscreen unless QT_QPA_PLATFORM is set.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/module_messages/event_channel.h"
#include "host/main_window.h"
#include "host/test_pipe_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartRuns = 5;
constexpr int kThroughputEvents = 20000;
constexpr int kLatencyEvents = 1000;
constexpr std::chrono::milliseconds kSendLimit{5000};

// Builds the child's environment from this process's own, with the entries below replacing
// inherited ones. The runtime and config folders lie in the run's temporary folder, so a start
// neither reads nor changes the user's settings.
QProcessEnvironment hostEnvironment(const QTemporaryDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", dir.path());
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  env.insert("VANTRI_SUPERVISOR_PIPE", dir.path() + "/no-service");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  env.remove("VANTRI_AUTOSTART_TASK");
  return env;
}

// Starts tessaro_ui and waits for its first-frame line; returns the wall
// time from the start call, or a negative number on failure.
double startAndWaitForFirstFrame(QProcess& program, const QTemporaryDir& dir) {
  program.setProcessEnvironment(hostEnvironment(dir));
  // Taken before the start call, so creating the process and loading its libraries count towards
  // the result.
  auto t0 = Clock::now();
  program.start(TESSARO_UI_PROGRAM, {});
  QDeadlineTimer deadline(60000);
  while (!deadline.hasExpired()) {
    // A false wait means that a second passed without output or that the process ended; only the
    // second case gives up before the 60 s deadline. A partial line also wakes the wait, and the
    // loop then comes round for the rest of it.
    if (!program.canReadLine() && !program.waitForReadyRead(1000)) {
      if (program.state() == QProcess::NotRunning) return -1;
      continue;
    }
    while (program.canReadLine()) {
      if (program.readLine().startsWith("First frame shown after")) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    }
  }
  return -1;
}

// Asks for a normal exit first and kills only after 10 s. It waits for the end either way, so the
// process is gone before the caller's temporary folder is removed.
void stop(QProcess& program) {
  program.terminate();
  if (!program.waitForFinished(10000)) {
    program.kill();
    program.waitForFinished(10000);
  }
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 1000 samples yield index 500, the 501st smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void benchFirstFrame() {
  std::vector<double> times;
  for (int i = 0; i < kStartRuns; ++i) {
    // A new folder for each start, so no run finds settings or caches there from the one before.
    QTemporaryDir dir;
    QProcess program;
    double ms = startAndWaitForFirstFrame(program, dir);
    stop(program);
    // One failed start drops the whole figure, which also means times is never empty at the min
    // and max below.
    if (ms < 0) {
      std::printf("first frame: tessaro_ui did not draw its window\n");
      return;
    }
    times.push_back(ms);
  }
  std::printf("start to first frame: median %.1f ms over %d starts (min %.1f, max %.1f)\n", median(times), kStartRuns,
              *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
}

void benchIdleMemory() {
  QTemporaryDir dir;
  QProcess program;
  if (startAndWaitForFirstFrame(program, dir) < 0) {
    std::printf("idle memory: tessaro_ui did not draw its window\n");
    return;
  }
  // Gives work that goes on after the first frame time to finish, so the figure is nearer the idle
  // state.
  QThread::sleep(2);
  std::ifstream status("/proc/" + std::to_string(program.processId()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The offset 6 skips "VmRSS:" and leaves the kernel's padded number with its unit.
    if (line.starts_with("VmRSS:")) std::printf("idle host with module, resident memory: %s\n", line.c_str() + 6);
  }
  stop(program);
}

// A status update of the size the service sends.
std::string statusMessage(long long sent_ns) {
  return "{\"updateType\":\"status\",\"currentState\":\"connected\",\"vpnIP\":\"100.100.0.7\","
         "\"connectedAt\":\"2026-12-15T09:15:02+01:00\",\"trustedNetworks\":[],\"sent\":" +
         std::to_string(sent_ns) + "}";
}

// Expects a message from statusMessage, where the field comes last. The 7 is the length of the
// quoted key with its colon, and stoll stops at the closing brace, so "sent":1500} gives 1500.
long long sentOf(const std::string& message) {
  auto at = message.rfind("\"sent\":");
  return std::stoll(message.substr(at + 7));
}

long long nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void benchEvents() {
  host::testing::TestPipeServer server;
  if (!server.start()) {
    std::printf("events: cannot make the test pipe\n");
    return;
  }
  QTemporaryDir dir;
  auto folder = std::filesystem::path(dir.path().toStdString());
  common::module_messages::Messenger messenger;
  host::MainWindow window(messenger, host::makeNamedPipeClient(server.path()),
                          std::make_unique<host::CredentialsStore>(folder, host::makeFileKeyStore(folder)), false);

  // The client's side, as the module's status handler listens.
  std::atomic<int> received{0};
  std::vector<double> latencies;
  // Stays false during the throughput run, where an event's age would mostly be time spent queued
  // behind others.
  bool measure_latency = false;
  common::module_messages::EventStream stream(messenger.clientSide(), host::kStatusPipeChannel);
  stream.listen(common::module_messages::Value(),
                {[&](const common::module_messages::Value& v) {
                   // Nanoseconds to microseconds: 85000 becomes 85.0. The sample is stored before
                   // the count rises, so a wait that sees the count also has the sample.
                   if (measure_latency) latencies.push_back((nowNs() - sentOf(v.as<std::string>())) / 1e3);
                   received.fetch_add(1);
                 },
                 {},
                 {}});
  if (!server.accept()) {
    std::printf("events: host did not connect\n");
    return;
  }
  // Runs the Qt event loop on this thread until the total received since the start, not the number
  // of new events, reaches count, or 60 s pass.
  auto pumpUntil = [&](int count) {
    QDeadlineTimer deadline(60000);
    while (received.load() < count && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return received.load() >= count;
  };

  // Throughput: the service writes as fast as the socket takes messages. A
  // host that stops reading for kSendLimit ends the run.
  std::atomic<bool> stalled{false};
  // Sends from its own thread because this one has to keep pumping events while the socket fills.
  std::thread writer([&] {
    for (int i = 0; i < kThroughputEvents && !stalled; ++i) {
      if (!server.send(statusMessage(nowNs()), kSendLimit)) stalled = true;
    }
  });
  auto t0 = Clock::now();
  bool all = pumpUntil(kThroughputEvents);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // After a timeout this tells the writer to stop, so join waits for at most the send in progress
  // and not for the remaining events.
  stalled = stalled || !all;
  writer.join();
  if (!all) {
    std::printf("events: only %d of %d arrived\n", received.load(), kThroughputEvents);
    return;
  }
  std::printf("status events pipe -> client handler: %.0f events/s (%d events of %zu bytes)\n",
              kThroughputEvents / secs, kThroughputEvents, statusMessage(nowNs()).size());

  // Latency: one event at a time, each sent once the previous one arrived.
  measure_latency = true;
  for (int i = 0; i < kLatencyEvents; ++i) {
    // The count carries on from the throughput run, so the first target here is 20001.
    int target = received.load() + 1;
    if (!server.send(statusMessage(nowNs()), kSendLimit) || !pumpUntil(target)) break;
  }
  std::printf("one status event pipe -> client handler: median latency %.1f us over %zu events\n",
              median(latencies), latencies.size());
}

}  // namespace

int main(int argc, char* argv[]) {
  // Has to come before QApplication, which picks its platform plugin when constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchFirstFrame();
  benchEvents();
  benchIdleMemory();
  return 0;
}
