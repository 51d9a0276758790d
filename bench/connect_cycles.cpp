// Connect and disconnect the real wardend against the lab, many times:
// how long a connect takes and what of it is Nebula's handshake and the
// fixed wait after starting Nebula, how long a teardown takes, and whether
// the service's descriptors, threads, memory and the route table come back
// to where they were.
//   connect_cycles [cycles]   (default 200; needs root)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/lab_bench.h"
#include "service/core/nebula_supervision.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::median;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct ProcessFigures {
  int fds = 0;
  int threads = 0;
  long rss_kib = 0;
};

ProcessFigures figuresOf(pid_t pid) {
  ProcessFigures figures;
  const std::string proc = "/proc/" + std::to_string(pid);
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) ++figures.fds;
  std::istringstream status(lab::readFile(proc + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) figures.threads = std::atoi(line.c_str() + 8);
    if (line.starts_with("VmRSS:")) figures.rss_kib = std::atol(line.c_str() + 6);
  }
  return figures;
}

// Milliseconds of the day of a console log line ("2026-12-15 09:15:02.517 ...").
std::optional<double> lineTimeMs(const std::string& line) {
  int hours = 0, minutes = 0, seconds = 0, millis = 0;
  if (line.size() < 23 || std::sscanf(line.c_str() + 11, "%d:%d:%d.%d", &hours, &minutes, &seconds, &millis) != 4) {
    return std::nullopt;
  }
  return ((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0 + millis;
}

// From Nebula's start to its first confirmed lighthouse handshake, as the
// service logged them in this part of its log.
std::optional<double> startToHandshakeMs(const std::string& log) {
  std::optional<double> started, confirmed;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("supervisor: Started nebula process with command") != std::string::npos) started = lineTimeMs(line);
    if (line.find("supervisor: first lighthouse handshake confirmed") != std::string::npos) confirmed = lineTimeMs(line);
  }
  if (!started || !confirmed) return std::nullopt;
  return *confirmed - *started;
}

// The round trip of Nebula's handshake with the lighthouse, from the newest
// Nebula log: its own "durationNs".
std::optional<double> nebulaHandshakeMs(const lab::LabWorld& world) {
  std::string newest;
  std::filesystem::file_time_type newestTime;
  for (const auto& file : world.logFiles()) {
    if (std::filesystem::path(file).filename().string().find("nebula") == std::string::npos) continue;
    const auto time = std::filesystem::last_write_time(file);
    if (newest.empty() || time > newestTime) {
      newest = file;
      newestTime = time;
    }
  }
  std::istringstream lines(lab::readFile(newest));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("durationNs=");
    if (line.find("Handshake message received") != std::string::npos && at != std::string::npos) {
      return std::atof(line.c_str() + at + 11) / 1e6;
    }
  }
  return std::nullopt;
}

// The last `count` lines of a text whose lines all end in a line break.
std::string lastLines(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t breaks = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && breaks++ == count) break;
  }
  return text.substr(start);
}

int run(int cycles) {
  lab::LabWorld world(HX_BIN_DIR, HX_LAB_SCRIPT);
  if (!bench::startLab(world, "connect")) return 1;
  auto& client = world.client();
  const auto request = world.connectRequest(true, {});

  std::vector<double> connects, teardowns, startToHandshake, handshakes;
  int failedCycles = 0;
  ProcessFigures before;
  std::string routesBefore;
  std::size_t logOffset = 0;
  // Cycle 0 warms up: the first connect loads what every later one reuses.
  for (int cycle = 0; cycle <= cycles; ++cycle) {
    if (cycle == 1) {
      before = figuresOf(world.wardendPid());
      routesBefore = world.routes();
    }
    const auto connectStart = Clock::now();
    const std::string connected = client.send(request) ? client.stateUntil("connected", 60s) : "";
    const double connectMs = msSince(connectStart);
    const auto teardownStart = Clock::now();
    const std::string disconnected =
        client.send({{"action", "vpn.disconnect"}}) ? client.stateUntil("not connected", 60s) : "";
    const double teardownMs = msSince(teardownStart);
    const std::string log = lab::readFile(world.wardendLog());
    if (connected != "connected" || disconnected != "not connected") {
      // The cycle is left out; the service's log of it says why.
      ++failedCycles;
      std::fprintf(stderr, "connect: cycle %d: state \"%s\" after the connect, \"%s\" after the disconnect; "
                           "the service's log of the cycle:\n%s",
                   cycle, connected.c_str(), disconnected.c_str(), lastLines(log.substr(logOffset), 20).c_str());
      logOffset = log.size();
      if (disconnected != "not connected") {
        std::fprintf(stderr, "connect: the service did not come back to \"not connected\"; stopping\n");
        break;
      }
      continue;
    }
    const auto handshakeFromStart = startToHandshakeMs(log.substr(logOffset));
    logOffset = log.size();
    const auto handshake = nebulaHandshakeMs(world);
    if (cycle == 0) continue;
    connects.push_back(connectMs);
    teardowns.push_back(teardownMs);
    if (handshakeFromStart) startToHandshake.push_back(*handshakeFromStart);
    if (handshake) handshakes.push_back(*handshake);
  }
  const ProcessFigures after = figuresOf(world.wardendPid());
  const std::string routesAfter = world.routes();

  const double settleMs = std::chrono::duration<double, std::milli>(wardend::core::NebulaSupervisorOptions{}.settle_time).count();
  std::printf("connect cycles against the lab: %d, of which %d failed (left out below)\n", cycles, failedCycles);
  std::printf("  vpn.connect written -> \"connected\" received: median %.0f ms\n", median(connects));
  std::printf("    of which the fixed wait after starting Nebula: %.0f ms\n", settleMs);
  std::printf("    Nebula started -> first lighthouse handshake confirmed (service log): median %.0f ms (%zu cycles)\n",
              median(startToHandshake), startToHandshake.size());
  std::printf("    Nebula's handshake round trip with the lighthouse (its durationNs): median %.2f ms (%zu cycles)\n",
              median(handshakes), handshakes.size());
  std::printf("  vpn.disconnect written -> \"not connected\" received: median %.0f ms\n", median(teardowns));
  std::printf("  wardend before -> after: fds %d -> %d, threads %d -> %d, RSS %ld -> %ld KiB\n", before.fds, after.fds,
              before.threads, after.threads, before.rss_kib, after.rss_kib);
  std::printf("  route table after the cycles: %s\n", routesAfter == routesBefore ? "identical" : "DIFFERENT");
  if (routesAfter != routesBefore) std::printf("before:\n%safter:\n%s", routesBefore.c_str(), routesAfter.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "connect: needs root to build the lab's network namespaces\n");
    return 1;
  }
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  return run(cycles);
}
