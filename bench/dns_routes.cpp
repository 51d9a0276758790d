// Measures DNS takeover and restore, with route changes between them, inside
// a network namespace of its own (the dummy link d0 on 192.0.2.10/24,
// documentation addresses only; removed at the end):
//  - 1,000 rounds on the resolv.conf backend with a file of its own: take over
//    (SetDNSServers), add four /32 routes, remove them, restore (apply the
//    captured automatic settings); afterwards the file must be byte for byte
//    the original and the route table the one before;
//  - the same rounds on the resolved backend against a fake resolve1 on a
//    private bus daemon (no routes there: they would only repeat the above);
//  - median time of one takeover and one restore for each backend, and of
//    adding and of removing the four routes;
//  - then the service's own takeover against the real services of a booted
//    Debian, for each way its uplink is run (NetworkManager with resolved,
//    NetworkManager writing resolv.conf, systemd-networkd): 10 rounds each,
//    in the lab (dns_routes_booted.cpp, dns_routes_inside.cpp).
// Needs root; without it, prints that it was skipped.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/dns_routes.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/fake_resolved.h"
#include "service/network_interface/os_seam.h"
#include "service/network_interface/route.h"
#include "test_support/netns_scope.h"

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
namespace ni = wardend::network_interface;

constexpr int kRounds = 1000;
constexpr int kBootedRounds = 10;
constexpr int kRoutes = 4;
constexpr const char* kOriginal =
    "# resolv.conf of the benchmark\nsearch lab.example\nnameserver 192.0.2.1\nnameserver 2001:db8::1\n"
    "options edns0 trust-ad\n";


// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char dir[] = "/tmp/hx-bench-dns-XXXXXX";
    if (mkdtemp(dir) != nullptr) path_ = dir;
  }
  ~TempDir() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

double medianMicros(std::vector<nanoseconds> samples) {
  std::sort(samples.begin(), samples.end());
  return duration<double, std::micro>(samples[samples.size() / 2]).count();
}

struct Figures {
  std::vector<nanoseconds> takeover, restore, add, remove;
};

template <class F>
bool timed(std::vector<nanoseconds>& into, F&& step) {
  const auto start = steady_clock::now();
  const bool ok = step();
  into.push_back(steady_clock::now() - start);
  return ok;
}

bool report(const common::Status& status, const char* what) {
  if (!status) std::fprintf(stderr, "%s: %s\n", what, status.error().message().c_str());
  return status.has_value();
}

// One backend's rounds: takeover, optional routes, restore.
bool rounds(ni::DnsBackend& backend, const ni::NetworkInterface& link, ni::OsNetwork* routes, Figures& figures) {
  ni::DnsControl dns(backend);
  auto before = dns.CapturePreviousDNSSettings(link);
  if (!before) {
    std::fprintf(stderr, "capture: %s\n", before.error().message().c_str());
    return false;
  }
  const std::vector<ni::IpAddress> servers = {*ni::parseAddress("10.0.0.53"), *ni::parseAddress("10.0.0.54")};
  const auto gateway = *ni::parseAddress("192.0.2.1");
  std::vector<ni::Prefix> destinations;
  for (int i = 1; i <= kRoutes; ++i) destinations.push_back(*ni::parsePrefix("203.0.113." + std::to_string(i) + "/32"));

  for (int round = 0; round < kRounds; ++round) {
    if (!timed(figures.takeover, [&] { return report(dns.SetDNSServers(link, servers), "takeover"); })) return false;
    if (routes != nullptr) {
      const bool added = timed(figures.add, [&] {
        for (const auto& d : destinations) {
          if (!report(ni::AddRoute(*routes, link, d, gateway, 5), "add route")) return false;
        }
        return true;
      });
      const bool removed = timed(figures.remove, [&] {
        for (const auto& d : destinations) {
          if (!report(ni::RemoveRoute(*routes, link, d, gateway), "remove route")) return false;
        }
        return true;
      });
      if (!added || !removed) return false;
    }
    if (!timed(figures.restore, [&] { return report(dns.ApplyPreviousDNSSettings(link, &*before), "restore"); })) {
      return false;
    }
  }
  return true;
}

int runResolvConf(const TempDir& dir, const ni::NetworkInterface& link, ni::OsNetwork& os) {
  const fs::path file = dir.path() / "resolv.conf";
  std::ofstream(file, std::ios::binary) << kOriginal;
  ni::RenewOptions renew;
  renew.networkd_state_dir = (dir.path() / "no-networkd").string();
  auto backend = ni::makeResolvConfBackend(file.string(), renew);

  auto table_before = ni::EnumerateRoutes(os);
  if (!table_before) {
    std::fprintf(stderr, "routes: %s\n", table_before.error().message().c_str());
    return 1;
  }
  Figures figures;
  if (!rounds(*backend, link, &os, figures)) return 1;
  auto table_after = ni::EnumerateRoutes(os);
  const bool same_file = readFile(file) == kOriginal && !fs::exists(file.string() + ni::kResolvConfOriginalSuffix);
  const bool same_table = table_after && *table_after == *table_before;
  std::printf("resolv.conf: %d rounds, file byte-identical: %s, route table unchanged: %s\n", kRounds,
              same_file ? "yes" : "NO", same_table ? "yes" : "NO");
  std::printf("resolv.conf: median takeover %.1f us, median restore %.1f us\n", medianMicros(figures.takeover),
              medianMicros(figures.restore));
  std::printf("routes: median add of %d /32 routes %.1f us, median removal %.1f us\n", kRoutes,
              medianMicros(figures.add), medianMicros(figures.remove));
  return same_file && same_table ? 0 : 1;
}

int runResolved(const TempDir& dir, const ni::NetworkInterface& link) {
  const fs::path bus_dir = dir.path() / "bus";
  fs::create_directories(bus_dir);
  ni::testing::PrivateBus bus(bus_dir);
  if (bus.address().empty()) {
    std::printf("resolved: not measured (dbus-daemon could not be started)\n");
    return 0;
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  ni::testing::FakeResolved fake(bus.address());
  if (!fake.ready()) {
    std::printf("resolved: not measured (the fake resolve1 could not start)\n");
    return 0;
  }
  fake.setLink(link.index, {});
  // Global servers, so restore finds servers at once instead of waiting.
  fake.setGlobal({{0, ni::testing::v4(192, 0, 2, 1)}});
  ni::RenewOptions renew;
  renew.networkd_state_dir = (dir.path() / "no-networkd").string();
  auto backend = ni::makeResolvedBackend(renew);
  if (!backend) {
    std::fprintf(stderr, "resolved: %s\n", backend.error().message().c_str());
    return 1;
  }
  Figures figures;
  if (!rounds(**backend, link, nullptr, figures)) return 1;
  const bool reverted = fake.linkServers(link.index).empty();
  std::printf("resolved (fake resolve1 on a private bus): %d rounds, link reverted: %s\n", kRounds,
              reverted ? "yes" : "NO");
  std::printf("resolved: median takeover %.1f us, median restore %.1f us\n", medianMicros(figures.takeover),
              medianMicros(figures.restore));
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  return reverted ? 0 : 1;
}

int runNamespaced() {
  TempDir dir;
  if (dir.path().empty()) {
    std::fprintf(stderr, "dns_routes: cannot make a temporary directory\n");
    return 1;
  }
  test_support::NetnsScope ns("hx-dns-bench");
  if (!ns.ready()) {
    std::fprintf(stderr, "dns_routes: cannot make and enter a network namespace\n");
    return 1;
  }
  if (!ns.ip("link add d0 type dummy 2>/dev/null") && !ns.ip("link add d0 type ifb")) return 1;
  if (!ns.ip("link set d0 up") || !ns.ip("addr add 192.0.2.10/24 dev d0")) return 1;
  auto os = ni::makeSystemNetwork();
  if (!os) {
    std::fprintf(stderr, "dns_routes: %s\n", os.error().message().c_str());
    return 1;
  }
  auto links = ni::Enumerate(**os);
  if (!links) {
    std::fprintf(stderr, "dns_routes: %s\n", links.error().message().c_str());
    return 1;
  }
  const auto d0 = std::find_if(links->begin(), links->end(), [](const auto& l) { return l.name == "d0"; });
  if (d0 == links->end()) {
    std::fprintf(stderr, "dns_routes: d0 not enumerated\n");
    return 1;
  }
  const int resolv_conf = runResolvConf(dir, *d0, **os);
  const int resolved = runResolved(dir, *d0);
  return resolv_conf != 0 || resolved != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Whole lines as they come, also into a file, and before each fork.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::string(argv[1]) == "--inside") {
    return bench::runInside(argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1000) : kBootedRounds);
  }
  if (geteuid() != 0) {
    std::printf("dns_routes: skipped (needs root to make its own network namespace)\n");
    return 0;
  }
  const int namespaced = runNamespaced();
  const int booted = bench::runBootedMachines(fs::read_symlink("/proc/self/exe").string(), kBootedRounds);
  return namespaced != 0 || booted != 0 ? 1 : 0;
}
