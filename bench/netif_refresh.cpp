// Measures the network interface layer on a large table, inside a network
// namespace of its own with 200 dummy links and 10,000 routes (documentation
// addresses only; removed at the end):
//  - median time of Enumerate, of EnumerateRoutes, and of one full refresh
//    (enumerate, adapter diff, route read and diff, primary choice);
//  - refreshes of the watch loop caused by each burst of 1,000 route changes
//    (target: 1 per burst, after the 250 ms quiet time).
// Needs root; without it, prints that it was skipped.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/task.h"
#include "service/network_interface/events.h"
#include "service/network_interface/manager.h"
#include "service/network_interface/os_seam.h"
#include "service/network_interface/route.h"
#include "service/network_interface/selection.h"
#include "test_support/netns_scope.h"

namespace {

using namespace std::chrono;
namespace ni = wardend::network_interface;

// Fills a throwaway namespace with links and routes, times reads of it, then lets the real manager
// watch it while route bursts come in. buildWorld() and burstCommands() produce command lists that
// batch() hands to ip. The timed reads go straight to the system network and finish before the
// manager starts, so its watch loop cannot disturb them. For the bursts, CountingNetwork sits
// between the manager and that same network, and the growth of link_reads across a burst gives its
// number of refreshes.
constexpr int kLinks = 200;
constexpr int kRoutes = 10000;
constexpr int kBurst = 1000;
constexpr int kRuns = 21;

// Runs `ip -batch` in the namespace with the commands, one per line.
bool batch(const test_support::NetnsScope& ns, const std::vector<std::string>& commands, bool quiet = false) {
  // mkstemp writes the chosen name into this array, so it must be writable.
  char path[] = "/tmp/hx-bench-netif-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  {
    // The inner scope closes the stream, so the commands are flushed to the file before ip reads
    // it.
    std::ofstream out(path);
    for (const auto& command : commands) out << command << '\n';
  }
  const bool ok = ns.ip(std::string("-batch ") + path + (quiet ? " 2>/dev/null" : ""));
  unlink(path);
  return ok;
}

// The link reads of the watch loop, one per refresh.
class CountingNetwork : public ni::OsNetwork {
 public:
  // Keeps only a reference, so the wrapped network must outlive this object.
  explicit CountingNetwork(ni::OsNetwork& inner) : inner_(inner) {}
  common::Result<std::vector<ni::LinkRow>> listLinks() override {
    // Counted before the read, so a refresh whose link read fails is counted too.
    ++link_reads;
    return inner_.listLinks();
  }
  common::Result<std::vector<ni::AddressRow>> listAddresses() override { return inner_.listAddresses(); }
  common::Result<std::vector<ni::Route>> listRoutes() override { return inner_.listRoutes(); }
  common::Status addRoute(const ni::RouteRequest& r) override { return inner_.addRoute(r); }
  common::Status removeRoute(const ni::RouteRequest& r) override { return inner_.removeRoute(r); }
  common::Result<std::vector<ni::NeighbourRow>> listNeighbours(std::uint16_t f) override {
    return inner_.listNeighbours(f);
  }
  common::Result<std::string> wirelessSSID(const std::string& n) override { return inner_.wirelessSSID(n); }
  common::Result<std::unique_ptr<ni::ChangeSubscription>> subscribe(std::function<void()> s) override {
    return inner_.subscribe(std::move(s));
  }
  // Atomic because the watch loop raises it while main() reads it.
  std::atomic<int> link_reads{0};

 private:
  ni::OsNetwork& inner_;
};

double medianMs(const std::function<void()>& body) {
  std::vector<double> samples;
  for (int i = 0; i < kRuns; ++i) {
    auto start = steady_clock::now();
    body();
    samples.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  // With 21 samples this is index 10, the true middle; an even kRuns would give the upper of the
  // two middle ones. A slow first run barely matters to a median.
  return samples[samples.size() / 2];
}

// IPv6 groups are written in hex: link 199 becomes c7, and route 9999 becomes 270f, which still
// fits one group.
std::string hex(int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}

// Everything goes in one batch, so the order counts: a link exists before it is addressed, and the
// gateways' subnets are on d0 and d1 before the default routes name them.
bool buildWorld(const test_support::NetnsScope& ns) {
  // dummy where the kernel has it; ifb is the same for this purpose.
  std::string type = batch(ns, {"link add probe type dummy", "link del probe"}, true) ? "dummy" : "ifb";
  std::vector<std::string> commands;
  for (int i = 0; i < kLinks; ++i) {
    std::string name = "d" + std::to_string(i);
    commands.push_back("link add " + name + " type " + type);
    // Set before the link comes up; otherwise the kernel would give it a link-local address of its
    // own.
    commands.push_back("link set " + name + " addrgenmode none");
    commands.push_back("link set " + name + " up");
    // nodad skips duplicate address detection, so the address is usable at once.
    commands.push_back("address add 2001:db8:1:" + hex(i) + "::1/64 dev " + name + " nodad");
  }
  commands.push_back("address add 192.0.2.10/24 dev d0");
  commands.push_back("address add 198.51.100.10/24 dev d1");
  // Different metrics let two IPv4 default routes stand side by side, which gives the primary
  // choice two candidates.
  commands.push_back("route add default via 192.0.2.1 dev d0 metric 100");
  commands.push_back("route add default via 198.51.100.1 dev d1 metric 200");
  int routes = 0;
  for (int i = 0; routes < kRoutes; ++i, ++routes) {
    commands.push_back("route add 2001:db8:2:" + hex(i) + "::/64 dev d" + std::to_string(i % kLinks));
  }
  return batch(ns, commands);
}

// The fourth group is the round's digit followed by i in hex, so round 1 with i = 5 gives 15, the
// same network as round 0 with i = 21 (015). That works because the second burst deletes round 0's
// routes before round 1's are added.
std::vector<std::string> burstCommands(const char* verb, int round) {
  std::vector<std::string> commands;
  for (int i = 0; i < kBurst; ++i) {
    commands.push_back(std::string("route ") + verb + " 2001:db8:3:" + hex(round) + hex(i) + "::/64 dev d" +
                       std::to_string(i % kLinks));
  }
  return commands;
}

}  // namespace

int main() {
  if (geteuid() != 0) {
    std::printf("netif: skipped (needs root to make its own network namespace)\n");
    return 0;
  }
  test_support::NetnsScope ns("hx-bench-netif");
  if (!ns.ready()) {
    std::printf("netif: skipped (could not make a network namespace)\n");
    return 0;
  }
  std::printf("netif: building %d links and %d routes...\n", kLinks, kRoutes);
  if (!buildWorld(ns)) {
    std::fprintf(stderr, "netif: could not build the namespace\n");
    return 1;
  }
  // No namespace is passed in, so the network has to be made after ns is in place.
  auto made = ni::makeSystemNetwork();
  if (!made) {
    std::fprintf(stderr, "netif: %s\n", made.error().message().c_str());
    return 1;
  }
  ni::OsNetwork& os = **made;

  auto first = ni::Enumerate(os);
  auto table = ni::EnumerateRoutes(os);
  if (!first || !table) {
    std::fprintf(stderr, "netif: first read failed\n");
    return 1;
  }
  std::printf("netif: %zu interfaces, %zu routes in the main table\n", first->size(), table->size());

  double enumerate = medianMs([&] { (void)ni::Enumerate(os); });
  double routes = medianMs([&] { (void)ni::EnumerateRoutes(os); });
  // Timed on its own to show how much of EnumerateRoutes is the kernel read and how much the work
  // on top of it.
  double raw_routes = medianMs([&] { (void)os.listRoutes(); });
  auto previous = *first;
  auto previous_routes = *table;
  // Summing the results keeps them in use. A run that finds a primary adds 1, so 21 runs over an
  // unchanged table end at 21.
  std::size_t sink = 0;
  double refresh = medianMs([&] {
    auto current = ni::Enumerate(os);
    if (!current) return;
    sink += ni::diffSnapshots(previous, *current).size();
    if (auto now = ni::EnumerateRoutes(os)) {
      auto [added, removed] = ni::diffRoutes(previous_routes, *now);
      // Removed routes are resolved against the earlier interfaces, since the link of a removed
      // route may be gone from the current ones.
      sink += ni::resolveRouteChanges(added, *current).size() + ni::resolveRouteChanges(removed, previous).size();
      sink += ni::findPrimaryInterface(*current, ni::defaultRoutesOf(*now)).has_value() ? 1 : 0;
    }
  });
  std::printf("netif: median Enumerate        %8.2f ms\n", enumerate);
  std::printf("netif: median EnumerateRoutes  %8.2f ms (of which the kernel read %.2f ms)\n", routes, raw_routes);
  std::printf("netif: median full refresh     %8.2f ms (%zu changes seen)\n", refresh, sink);

  CountingNetwork counting(os);
  auto manager = ni::Manager::NewManager(counting);
  if (!manager) {
    std::fprintf(stderr, "netif: %s\n", manager.error().message().c_str());
    return 1;
  }
  std::stop_source stop;
  common::TaskGroup tasks([](const std::string& report) { std::fprintf(stderr, "%s\n", report.c_str()); });
  auto events = (*manager)->Start(stop.get_token(), tasks);
  if (!events) {
    std::fprintf(stderr, "netif: %s\n", events.error().message().c_str());
    return 1;
  }
  // Empties what the start itself queued, so the first burst counts its own changes only.
  while ((*events)->tryReceive()) {
  }
  const char* verbs[] = {"add", "del", "add"};
  for (int round = 0; round < 3; ++round) {
    int before = counting.link_reads.load();
    auto start = steady_clock::now();
    if (!batch(ns, burstCommands(verbs[round], round == 2 ? 1 : 0))) {
      std::fprintf(stderr, "netif: burst failed\n");
      // Leaves the loop instead of returning, so the watch loop is still stopped and waited for
      // below.
      break;
    }
    std::size_t added = 0;
    std::size_t removed = 0;
    // A burst may be reported in several events, so they are summed until all 1,000 changes are
    // in; 10 s without an event gives up.
    while (added + removed < kBurst) {
      auto event = (*events)->receiveFor(seconds(10));
      if (!event) break;
      added += event->routes_added.size();
      removed += event->routes_removed.size();
    }
    // Taken before the sleep below, but it includes the time ip needed for the batch and the quiet
    // time.
    double settled = duration<double, std::milli>(steady_clock::now() - start).count();
    // Any late refresh would come within one more quiet time; wait four.
    std::this_thread::sleep_for(4 * ni::kDebounceDelay);
    std::printf(
        "netif: burst of %d route %s: %d refresh(es), %zu added / %zu removed reported, settled after %.0f ms\n",
        kBurst, verbs[round], counting.link_reads.load() - before, added, removed, settled);
  }
  // The stop has to come first: the watch loop runs until it is asked to end, and wait() waits for
  // it.
  stop.request_stop();
  tasks.wait();
  return 0;
}
