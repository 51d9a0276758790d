// A random-kill campaign: wardend is SIGKILLed at a random moment of a
// connect, a handshake, a network change or a disconnect, started again and
// told to disconnect, as a user would after seeing the state. Each run then
// compares the machine with what a clean disconnect leaves: routes,
// resolvers, IPv6 of the uplinks, the firewall, and nothing of the service
// left behind (Nebula, tunnel device, routes of its protocol, its IPv6
// block, its takeover marks). On the lab's client namespace (resolv.conf of its own, the change
// a move to a second uplink), or with --machine on a booted Debian whose
// uplink a network manager runs (nm_resolved, nm_file, networkd; the change
// the manager's own reconnect).
//   kill_campaign [runs] [seed] [--machine <stack>]
//   (default 50 runs, a fresh seed and the lab; needs root)
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/kill_campaign_machine.h"
#include "bench/lab_bench.h"
#include "common/protocol/records.h"
#include "service/network_interface/dns_backends.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ni = wardend::network_interface;
namespace protocol = common::protocol;
using bench::CampaignMachine;
using bench::Part;
using bench::Snapshot;

volatile std::sig_atomic_t g_interrupted = 0;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

enum class Phase { kConnect, kHandshake, kNetworkChange, kDisconnect };
constexpr std::array kPhases{Phase::kConnect, Phase::kHandshake, Phase::kNetworkChange, Phase::kDisconnect};

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::kConnect: return "connect";
    case Phase::kHandshake: return "handshake";
    case Phase::kNetworkChange: return "network change";
    case Phase::kDisconnect: return "disconnect";
  }
  return "?";
}

std::string lines(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out += "      " + line + "\n";
  return out;
}

// How `found` differs from `expected`, one entry per part; with
// `routeTables` false the route tables are left out.
std::vector<std::string> differences(const Snapshot& expected, const Snapshot& found, bool routeTables) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Part& want = expected[i];
    const Part& got = found[i];
    if (want.route_table && !routeTables) continue;
    if (want.value == got.value) {
      if (got.must_be_empty && !got.value.empty()) {
        out.push_back(std::string(got.name) + " left behind (the clean baseline has it too):\n" + lines(got.value));
      }
      continue;
    }
    std::vector<std::string> wantLines, gotLines;
    std::istringstream wantIn(want.value), gotIn(got.value);
    for (std::string line; std::getline(wantIn, line);) wantLines.push_back(line);
    for (std::string line; std::getline(gotIn, line);) gotLines.push_back(line);
    std::string text = std::string(want.name) + ":\n";
    for (const auto& line : wantLines) {
      if (std::find(gotLines.begin(), gotLines.end(), line) == gotLines.end()) text += "      - " + line + "\n";
    }
    for (const auto& line : gotLines) {
      if (std::find(wantLines.begin(), wantLines.end(), line) == wantLines.end()) text += "      + " + line + "\n";
    }
    if (std::set(wantLines.begin(), wantLines.end()) == std::set(gotLines.begin(), gotLines.end())) {
      text += "      (same lines, other order or repeats)\n";
    }
    out.push_back(text);
  }
  return out;
}

// What the kill left for the restart to clean, in a few words.
std::string leftByKill(const Snapshot& baseline, const Snapshot& left) {
  std::string words;
  const auto add = [&](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
  for (std::size_t i = 0; i < left.size(); ++i) {
    const Part& part = left[i];
    if (part.value == baseline[i].value) continue;
    const std::string name = part.name;
    if (name == "Nebula processes") add("nebula");
    if (name == "tunnel device") add("tunnel");
    if (name == "resolv.conf" || name == "resolved's links" || name == "NetworkManager's uplink" ||
        name == "networkd's links") {
      add("dns(" + name + ")");
    }
    if (name.starts_with("disable_ipv6 of ")) add("ipv6-off(" + name.substr(16) + ")");
    if (name == "IPv6 switches") add("ipv6-off");
    if (name == "IPv6 block") add("ipv6-block(" + part.value + ")");
    if (name == "addresses") add("addresses");
    if (name == "firewall") add("firewall");
    if (name == "routes of the service's protocol") {
      add("routes=" + std::to_string(std::count(part.value.begin(), part.value.end(), '\n')));
    }
    if (name == "takeover marks") add("marks");
  }
  return words.empty() ? "nothing" : words;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// What the restart did about it, from its log.
std::string restartDid(const std::string& log) {
  std::string words;
  const auto add = [&](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
  if (const auto n = occurrences(log, "Killed existing nebula process")) add("killed-nebula=" + std::to_string(n));
  if (log.find("supervisor: startup rescue restored DNS") != std::string::npos) add("rescued-dns");
  if (const auto n = occurrences(log, "left by an earlier run")) add("stray-routes=" + std::to_string(n));
  if (log.find("supervisor: re-enabling IPv6 binding") != std::string::npos) add("ipv6-on");
  if (log.find("applying saved vpn.connect request") != std::string::npos) add("resumed-connect");
  return words.empty() ? "nothing" : words;
}

// The lines of a wardend log that say what happened to the machine.
std::string telling(const std::string& log, std::size_t limit) {
  static const char* const kWords[] = {"Killed existing", "rescue", "left by an earlier run", "IPv6", "DNS",
                                       "route", "nebula process", "failed", "could not", "error", "Received command",
                                       "settling", "applying saved", "current primary", "reconciling"};
  std::vector<std::string> kept;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // The watcher's echo of every kernel route change drowns the rest.
    if (line.find("net_iface:   ") != std::string::npos || line.find("net_iface: route ") != std::string::npos) continue;
    for (const char* word : kWords) {
      if (line.find(word) != std::string::npos) {
        kept.push_back(line);
        break;
      }
    }
  }
  std::string out;
  const std::size_t from = kept.size() > limit ? kept.size() - limit : 0;
  if (from > 0) out += "      (" + std::to_string(from) + " earlier lines left out)\n";
  for (std::size_t i = from; i < kept.size(); ++i) out += "      " + kept[i] + "\n";
  return out;
}

struct Windows {
  double connect_ms = 0;     // vpn.connect written -> Nebula's log opened, just before its start
  double handshake_ms = 0;   // Nebula's log opened -> "connected"
  double change_ms = 0;      // uplink moved -> "connected" again
  double disconnect_ms = 0;  // vpn.disconnect written -> "not connected"
  double of(Phase phase) const {
    switch (phase) {
      case Phase::kConnect: return connect_ms;
      case Phase::kHandshake: return handshake_ms;
      case Phase::kNetworkChange: return change_ms;
      case Phase::kDisconnect: return disconnect_ms;
    }
    return 0;
  }
};

class Campaign {
 public:
  Campaign(CampaignMachine& machine, unsigned long long seed) : machine_(machine), seed_(seed) {}

  // Runs a warm-up cycle and records the baseline; an error text, or empty.
  std::string prepare() {
    request_ = machine_.connectRequest();
    if (!connectAndWait()) return "the warm-up connect did not reach \"connected\": " + machine_.log();
    if (!disconnectAndWait()) return "the warm-up disconnect did not reach \"not connected\"";
    // The machine's own settling after the disconnect belongs to the baseline.
    std::this_thread::sleep_for(machine_.settleTime());
    baseline_ = machine_.take();
    return "";
  }

  const Snapshot& baseline() const { return baseline_; }
  // No wardend runs to go on with: a restart did not settle.
  bool broken() const { return broken_; }

  // Clean cycles without a kill: how long each phase takes, and whether a
  // clean run leaves the baseline (else the campaign's verdicts mean little).
  bool calibrate(Windows& windows, int cycles) {
    std::vector<double> connects, handshakes, changes, disconnects;
    int clean = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
      auto& client = machine_.client();
      const auto start = Clock::now();
      if (!client.send(request_) || client.next(protocol::kUpdateNebulaLogFilePath, 30s).empty()) return false;
      const auto opened = Clock::now();
      if (client.stateUntil(protocol::kStateConnected, 60s) != protocol::kStateConnected) return false;
      const auto connected = Clock::now();
      connects.push_back(msBetween(start, opened));
      handshakes.push_back(msBetween(opened, connected));
      const auto disconnectStart = Clock::now();
      if (!disconnectAndWait()) return false;
      disconnects.push_back(msBetween(disconnectStart, Clock::now()));
      clean += reportControl("connect, disconnect", compareWithBaseline(false));

      if (!connectAndWait()) return false;
      const auto changeStart = Clock::now();
      if (!machine_.beginChange()) return false;
      if (const std::string completed = machine_.completeChange(); !completed.empty()) {
        std::fprintf(stderr, "kill_campaign: %s\n", completed.c_str());
        return false;
      }
      changes.push_back(msBetween(changeStart, Clock::now()));
      if (!disconnectAndWait()) return false;
      clean += reportControl("connect, network change, disconnect", compareWithBaseline(true));
    }
    windows = {bench::median(connects), bench::median(handshakes), bench::median(changes), bench::median(disconnects)};
    std::printf("control runs without a kill: %d/%d leave the baseline\n", clean, 2 * cycles);
    std::printf("phase windows (median of %d): connect %.1f ms, handshake %.0f ms, %s %.0f ms, "
                "disconnect %.1f ms\n",
                cycles, windows.connect_ms, windows.handshake_ms, machine_.changeName(), windows.change_ms,
                windows.disconnect_ms);
    return true;
  }

  // One run; true when the machine ends as the baseline.
  bool run(int number, Phase phase, double fraction, double windowMs) {
    const auto runStart = Clock::now();
    const Snapshot before = machine_.take();
    const bool startedClean = differences(baseline_, before, true).empty();
    const auto delay = std::chrono::duration<double, std::milli>(fraction * windowMs);

    std::string failure;
    Clock::time_point start;
    auto& client = machine_.client();
    switch (phase) {
      case Phase::kConnect:
        start = Clock::now();
        if (!client.send(request_)) failure = "vpn.connect could not be written";
        break;
      case Phase::kHandshake:
        if (!client.send(request_) || client.next(protocol::kUpdateNebulaLogFilePath, 30s).empty()) {
          failure = "Nebula's log was not opened within 30 s of vpn.connect";
        }
        start = Clock::now();
        break;
      case Phase::kNetworkChange:
        if (!connectAndWait()) failure = "did not connect within 60 s";
        start = Clock::now();
        if (failure.empty() && !machine_.beginChange()) failure = std::string(machine_.changeName()) + " failed";
        break;
      case Phase::kDisconnect:
        if (!connectAndWait()) failure = "did not connect within 60 s";
        start = Clock::now();
        if (failure.empty() && !client.send({{"action", protocol::kActionDisconnect}})) {
          failure = "vpn.disconnect could not be written";
        }
        break;
    }
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(delay));
    const double killedAt = msBetween(start, Clock::now());
    machine_.kill();
    const std::string killedLog = machine_.log();
    const std::string killedName = machine_.logName();
    const Snapshot left = machine_.take();

    std::vector<std::string> diffs;
    std::string restartAtSettle;
    const std::string started = machine_.restart();
    if (!started.empty()) {
      failure = "restart: " + started;
      broken_ = true;
    } else {
      // What the start-up did on its own, before the disconnect's teardown.
      restartAtSettle = machine_.log();
      if (failure.empty() && !disconnectAndWait()) {
        failure = "vpn.disconnect after the restart did not reach \"not connected\"";
      }
      diffs = compareWithBaseline(phase == Phase::kNetworkChange);
    }
    const bool restored = failure.empty() && diffs.empty();
    const std::string restartLog = started.empty() ? machine_.log() : std::string();
    std::printf("run %2d  %-14s  kill at %7.1f ms (%3.0f%% of %4.0f ms)  restored %-3s  %4.1f s  left: %s; restart: %s\n",
                number, phaseName(phase), killedAt, 100 * fraction, windowMs, restored ? "yes" : "NO",
                msBetween(runStart, Clock::now()) / 1000, leftByKill(baseline_, left).c_str(),
                restartDid(restartAtSettle).c_str());
    if (!startedClean) std::printf("    (this run started from a state that already differed from the baseline)\n");
    if (!restored) {
      if (!failure.empty()) std::printf("    %s\n", failure.c_str());
      for (const auto& diff : diffs) std::printf("    %s", diff.c_str());
      std::printf("    seed %llu; log of the killed wardend:\n%s", seed_, telling(killedLog, 25).c_str());
      std::printf("    log of the restarted wardend:\n%s", telling(restartLog, 60).c_str());
      keepLogs(number, {{killedName, killedLog}, {started.empty() ? machine_.logName() : "", restartLog}});
    }
    std::fflush(stdout);
    return restored;
  }

 private:
  bool connectAndWait() {
    auto& client = machine_.client();
    return client.send(request_) && client.stateUntil(protocol::kStateConnected, 60s) == protocol::kStateConnected;
  }

  // A disconnect always reports "disconnecting" first, so a stale "not
  // connected" from a reconcile cannot end the wait early.
  bool disconnectAndWait() {
    auto& client = machine_.client();
    return client.send({{"action", protocol::kActionDisconnect}}) &&
           client.stateUntil(protocol::kStateDisconnecting, 60s) == protocol::kStateDisconnecting &&
           client.stateUntil(protocol::kStateNotConnected, 60s) == protocol::kStateNotConnected;
  }

  // The machine against the baseline, once it has had its time to settle.
  // After a change that moves the route tables everything else is compared
  // on the changed network, and everything again once it is undone.
  std::vector<std::string> compareWithBaseline(bool networkChanged) {
    std::vector<std::string> diffs;
    if (networkChanged) {
      if (machine_.changeMovesRoutes()) {
        for (const auto& diff : differences(baseline_, machine_.take(), false)) {
          diffs.push_back("on the changed network, " + diff);
        }
      }
      if (const std::string back = machine_.undoChange(); !back.empty()) diffs.push_back(back + "\n");
    }
    const auto deadline = Clock::now() + machine_.settleTime();
    auto found = differences(baseline_, machine_.take(), true);
    while (!found.empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
      found = differences(baseline_, machine_.take(), true);
    }
    for (const auto& diff : found) diffs.push_back((networkChanged ? "with the network back, " : "") + diff);
    return diffs;
  }

  int reportControl(const char* what, const std::vector<std::string>& diffs) {
    if (diffs.empty()) return 1;
    std::printf("control run (%s, no kill) differs from the baseline:\n", what);
    for (const auto& diff : diffs) std::printf("    %s", diff.c_str());
    std::printf("    log:\n%s", telling(machine_.log(), 60).c_str());
    return 0;
  }

  // The machine goes at the end: a failed run's logs are written out.
  void keepLogs(int number, const std::vector<std::pair<std::string, std::string>>& logs) {
    const std::filesystem::path kept =
        "/tmp/hx-kill-campaign." + std::to_string(seed_) + "/run-" + std::to_string(number);
    std::error_code error;
    std::filesystem::create_directories(kept, error);
    for (const auto& [name, text] : logs) {
      if (!name.empty()) std::ofstream(kept / name) << text;
    }
    std::printf("    logs kept in %s\n", kept.c_str());
  }

  CampaignMachine& machine_;
  unsigned long long seed_;
  nlohmann::json request_;
  Snapshot baseline_;
  bool broken_ = false;
};

int run(int runs, unsigned long long seed, const std::string& machineName) {
  std::printf("kill campaign on %s: %d runs, seed %llu (repeat with: kill_campaign %d %llu --machine %s)\n",
              machineName.c_str(), runs, seed, runs, seed, machineName.c_str());
  const auto campaignStart = Clock::now();
  auto machine = machineName == "lab" ? bench::makeLabMachine() : bench::makeBootedMachine(machineName);
  if (machine == nullptr) {
    std::fprintf(stderr, "kill_campaign: no machine %s (lab, nm_resolved, nm_file or networkd)\n", machineName.c_str());
    return 2;
  }
  if (const std::string error = machine->up(); !error.empty()) {
    std::fprintf(stderr, "kill_campaign: %s\n", error.c_str());
    return 1;
  }
  Campaign campaign(*machine, seed);
  if (const std::string error = campaign.prepare(); !error.empty()) {
    std::fprintf(stderr, "kill_campaign: %s\n", error.c_str());
    return 1;
  }
  for (const Part& part : campaign.baseline()) {
    if (part.must_be_empty && !part.value.empty()) {
      std::printf("note: a clean disconnect leaves %s:\n%s", part.name.c_str(), lines(part.value).c_str());
    }
  }
  Windows windows;
  if (!campaign.calibrate(windows, 2)) {
    std::fprintf(stderr, "kill_campaign: a control run did not complete: %s\n", machine->log().c_str());
    return 1;
  }

  // Each phase equally often, in an order and at moments the seed decides.
  std::mt19937_64 random(seed);
  std::vector<Phase> order;
  for (int i = 0; i < runs; ++i) order.push_back(kPhases[static_cast<std::size_t>(i) % kPhases.size()]);
  std::shuffle(order.begin(), order.end(), random);
  std::uniform_real_distribution<double> moment(0.0, 1.0);

  std::array<int, kPhases.size()> restoredBy{}, ranBy{};
  int restored = 0, ran = 0;
  const auto runsStart = Clock::now();
  for (int i = 0; i < runs && g_interrupted == 0 && !campaign.broken(); ++i) {
    const Phase phase = order[static_cast<std::size_t>(i)];
    const double fraction = moment(random);
    const bool ok = campaign.run(i + 1, phase, fraction, windows.of(phase));
    ++ran;
    ++ranBy[static_cast<std::size_t>(phase)];
    if (ok) {
      ++restored;
      ++restoredBy[static_cast<std::size_t>(phase)];
    }
  }
  const double runsSeconds = msBetween(runsStart, Clock::now()) / 1000;
  std::printf("by phase:");
  for (const Phase phase : kPhases) {
    const auto at = static_cast<std::size_t>(phase);
    std::printf("  %s %d/%d", phaseName(phase), restoredBy[at], ranBy[at]);
  }
  std::printf("\n");
  if (ran < runs) {
    std::printf("stopped after %d of %d runs: %s\n", ran, runs,
                campaign.broken() ? "wardend did not come back" : "interrupted");
  }
  std::printf("restored %d/%d in %.1f s (%.1f s per run; %.1f s with lab set-up and control runs), seed %llu\n",
              restored, ran, runsSeconds, ran > 0 ? runsSeconds / ran : 0.0,
              msBetween(campaignStart, Clock::now()) / 1000, seed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "kill_campaign: needs root to build the lab's network namespaces\n");
    return 1;
  }
  std::vector<std::string> positional;
  std::vector<std::string> machines;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--machine" && i + 1 < argc) {
      machines.emplace_back(argv[++i]);
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  const int runs = !positional.empty() ? std::clamp(std::atoi(positional[0].c_str()), 1, 10000) : 50;
  const unsigned long long seed =
      positional.size() > 1 ? std::strtoull(positional[1].c_str(), nullptr, 10) : std::random_device{}();
  // Whole lines before each fork of the lab, so no child repeats them.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // An interrupt ends the campaign after the current run, so the lab still comes down.
  struct sigaction action {};
  action.sa_handler = [](int) { g_interrupted = 1; };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  if (machines.empty()) machines = {"lab", "nm_resolved"};
  int failed = 0;
  for (const auto& machine : machines) {
    if (g_interrupted == 0) failed += run(runs, seed, machine) != 0 ? 1 : 0;
  }
  return failed == 0 ? 0 : 1;
}
