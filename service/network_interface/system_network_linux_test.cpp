// The Linux backend against the real kernel, each test inside a network
// namespace of its own made from dummy (or ifb) and veth links on
// documentation addresses. Needs root; nothing leaves the namespace.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "service/network_interface/gateway_identity.h"
#include "service/network_interface/manager.h"
#include "service/network_interface/os_seam.h"
#include "test_support/command_output.h"
#include "test_support/netns_scope.h"

namespace wardend::network_interface {
namespace {

using test_support::commandOutput;
using test_support::NetnsScope;

using namespace std::chrono_literals;

// Empty lines are dropped, so a command that prints nothing gives an empty vector. The route tests
// rely on this to check that a route is gone.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}


// Counts the link reads, which is one per refresh of the watch loop.
class CountingNetwork : public OsNetwork {
 public:
  // Keeps a reference, not a copy, so the wrapped network has to outlive this object.
  explicit CountingNetwork(OsNetwork& inner) : inner_(inner) {}
  common::Result<std::vector<LinkRow>> listLinks() override {
    // Counted before the call is forwarded, so a read that fails counts too.
    ++link_reads;
    return inner_.listLinks();
  }
  common::Result<std::vector<AddressRow>> listAddresses() override { return inner_.listAddresses(); }
  common::Result<std::vector<Route>> listRoutes() override { return inner_.listRoutes(); }
  common::Status addRoute(const RouteRequest& r) override { return inner_.addRoute(r); }
  common::Status removeRoute(const RouteRequest& r) override { return inner_.removeRoute(r); }
  common::Result<std::vector<NeighbourRow>> listNeighbours(std::uint16_t f) override {
    return inner_.listNeighbours(f);
  }
  common::Result<std::string> wirelessSSID(const std::string& n) override { return inner_.wirelessSSID(n); }
  common::Result<std::unique_ptr<ChangeSubscription>> subscribe(std::function<void()> s) override {
    return inner_.subscribe(std::move(s));
  }
  // Atomic because the test thread reads it while the watch task may be adding to it.
  std::atomic<int> link_reads{0};

 private:
  OsNetwork& inner_;
};

class NetnsTest : public ::testing::Test {
 protected:
  // Setup order matters: the thread enters the namespace first, then the network object is made.
  // The skip returns before either exists, and since googletest still runs TearDown after a skip,
  // TearDown may not touch netns_ or os_.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: makes its own network namespace";
    netns_ = std::make_unique<NetnsScope>("hx-t");
    ASSERT_TRUE(netns_->ready()) << "could not make and enter namespace " << netns_->name();
    // Sockets bind to the namespace of the thread that makes them: after setns.
    auto os = makeSystemNetwork();
    ASSERT_TRUE(os.has_value()) << os.error().message();
    os_ = std::move(*os);
  }
  void TearDown() override {
    // The watch was started with this source's token. Stop has to be requested before the wait,
    // which would otherwise wait for a loop that nobody has told to end.
    stop_.request_stop();
    tasks_.wait();
  }

  // Runs through the shell, so quotes inside args group words as usual. A failing command records
  // a fatal failure but returns only from this helper; the calling test goes on to its next line.
  void ip(const std::string& args) {
    std::string command = "ip -n " + netns_->name() + " " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::string ipOut(const std::string& args) { return commandOutput("ip -n " + netns_->name() + " " + args); }
  // A dummy link where the kernel has the module, else an ifb link, which
  // behaves the same here; up, with no IPv6 link-local noise.
  void link(const std::string& name, bool up = true) {
    std::string base = "ip -n " + netns_->name() + " link add " + name + " type ";
    // The dummy attempt bypasses ip() because its failure is an expected case and may not fail the
    // test. Only the ifb fallback has to succeed.
    if (std::system((base + "dummy 2>/dev/null").c_str()) != 0) ip("link add " + name + " type ifb");
    // Must come before the link goes up, since that is when the kernel would generate the fe80::
    // address that the exact address lists in the tests do not contain.
    ip("link set " + name + " addrgenmode none");
    if (up) ip("link set " + name + " up");
  }
  // d0 (192.0.2.10/24, default via .1 metric 100) and d1 (198.51.100.10/24,
  // default via .1 metric 200).
  void twoUplinks() {
    link("d0");
    link("d1");
    ip("addr add 192.0.2.10/24 dev d0");
    ip("addr add 198.51.100.10/24 dev d1");
    ip("route add default via 192.0.2.1 dev d0 metric 100");
    ip("route add default via 198.51.100.1 dev d1 metric 200");
  }
  // Makes the manager on `os` and starts its watch, taking the two start-up events.
  std::shared_ptr<EventChannel> startWatch(OsNetwork& os) {
    auto manager = Manager::NewManager(os);
    EXPECT_TRUE(manager.has_value()) << manager.error().message();
    if (!manager) return nullptr;
    // Kept in the fixture, so the manager lives on after this function while its watch runs.
    manager_ = std::move(*manager);
    auto events = manager_->Start(stop_.get_token(), tasks_);
    EXPECT_TRUE(events.has_value()) << events.error().message();
    if (!events) return nullptr;
    EXPECT_EQ((*events)->receiveFor(5s)->type, EventType::kInitialSnapshot);
    EXPECT_EQ((*events)->receiveFor(5s)->type, EventType::kPrimaryChanged);
    return *events;
  }

  // Members are destroyed in reverse order: the task group first, then the manager, the networks,
  // and the namespace last, after what was opened inside it.
  std::unique_ptr<NetnsScope> netns_;
  std::unique_ptr<OsNetwork> os_;
  // The watch task uses these: they are declared before the task group, so
  // they outlive it.
  std::unique_ptr<CountingNetwork> counting_;
  std::unique_ptr<Manager> manager_;
  std::stop_source stop_;
  // A report from the task group becomes a test failure, so trouble in the background task is not
  // lost.
  common::TaskGroup tasks_{[](const std::string& report) { ADD_FAILURE() << report; }};
};

// The records are the links and addresses `ip` lists, less loopback and
// down links without addresses.
TEST_F(NetnsTest, EnumerationSeesWhatIpSees) {
  link("d0");
  ip("link set d0 alias 'Halcyra Access'");
  ip("addr add 192.0.2.10/24 dev d0");
  // nodad skips duplicate address detection, so the address is usable at once instead of staying
  // tentative for a while.
  ip("addr add 2001:db8::10/64 dev d0 nodad");
  ip("link add v0 type veth peer name v1");
  ip("link set v0 addrgenmode none");
  ip("link set v1 addrgenmode none");
  ip("link set v0 up");
  // A veth end has carrier only when its peer is up as well, so v1 is raised for v0's sake. It has
  // no address but is up, and so belongs in the expected list.
  ip("link set v1 up");
  ip("addr add 198.51.100.10/24 dev v0");
  // The two down links cover both sides of the filter: d1 has no address and is left out, d2 gets
  // one below and stays in.
  link("d1", false);
  link("d2", false);
  ip("addr add 203.0.113.5/24 dev d2");

  auto list = Enumerate(*os_);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  std::vector<std::string> expected_names;
  for (const std::string& line : lines(ipOut("-o link show"))) {
    // A veth line such as "3: v0@v1: <...>" becomes "v0@v1: <...>" after the first cut and "v0"
    // after the second; "2: d0: <...>" ends at the colon as "d0".
    std::string name = line.substr(line.find(": ") + 2);
    name = name.substr(0, name.find_first_of("@:"));
    if (name != "lo" && name != "d1") expected_names.push_back(name);
  }
  std::vector<std::string> names;
  for (const auto& iface : *list) names.push_back(iface.name);
  // Compares whole vectors, so the order has to match that of ip as well as the names.
  EXPECT_EQ(names, expected_names);

  for (const auto& iface : *list) {
    SCOPED_TRACE(iface.name);
    std::vector<std::string> addresses;
    for (const std::string& line : lines(ipOut("-o addr show dev " + iface.name))) {
      std::istringstream words(line);
      for (std::string word; words >> word;) {
        if (word == "inet" || word == "inet6") {
          words >> word;
          addresses.push_back(word);
        }
      }
    }
    EXPECT_EQ(iface.ip_addresses, addresses);
    std::string shown = ipOut("-o link show dev " + iface.name);
    EXPECT_NE(shown.find("link/ether " + iface.mac_address), std::string::npos) << shown;
    EXPECT_EQ(iface.luid, static_cast<std::uint64_t>(iface.index));
    // d0 and d2 are exempt because dummy and ifb links do not set the multicast flag; the veth
    // ends must have it.
    EXPECT_TRUE(iface.is_multicast || iface.name == "d0" || iface.name == "d2");
  }
  auto find = [&](const std::string& name) {
    return *std::ranges::find(*list, name, &NetworkInterface::name);
  };
  EXPECT_EQ(find("d0").display_name, "Halcyra Access");
  EXPECT_TRUE(find("d0").is_up);
  EXPECT_EQ(find("d0").ip_addresses, (std::vector<std::string>{"192.0.2.10/24", "2001:db8::10/64"}));
  EXPECT_TRUE(find("v0").is_up);
  EXPECT_FALSE(find("d2").is_up);
  EXPECT_EQ(find("d2").oper_status, 2u);
  // Without an alias the display name falls back to the link name.
  EXPECT_EQ(find("d2").display_name, "d2");
}

// The cheaper IPv4 default route decides the primary and the gateway, over a
// cheaper IPv6 one; removing it moves both.
TEST_F(NetnsTest, PrimaryAndGatewayFollowTheMetrics) {
  twoUplinks();
  // Turns the order round: d0's IPv4 default now costs 300 against 200 on d1. The IPv6 default
  // with metric 1 is also on d0, so d0 would win if IPv6 routes took part in the choice.
  ip("route del default via 192.0.2.1 dev d0 metric 100");
  ip("route add default via 192.0.2.1 dev d0 metric 300");
  ip("addr add 2001:db8::10/64 dev d0 nodad");
  ip("-6 route add default via 2001:db8::1 dev d0 metric 1");
  auto manager = Manager::NewManager(*os_);
  ASSERT_TRUE(manager.has_value()) << manager.error().message();
  ASSERT_TRUE((*manager)->PrimaryInterface().has_value());
  EXPECT_EQ((*manager)->PrimaryInterface()->name, "d1");
  auto gateway = (*manager)->DefaultIPv4Gateway();
  ASSERT_TRUE(gateway.has_value());
  EXPECT_EQ(gateway->gateway.toString(), "198.51.100.1");
  EXPECT_EQ(gateway->interface.name, "d1");

  auto routes = EnumerateRoutes(*os_);
  ASSERT_TRUE(routes.has_value()) << routes.error().message();
  // The capital D shows that the lookup ignores case. d0 has no alias here, so its display name is
  // its link name.
  int d0 = (*manager)->FindByDisplayName("D0")->index;
  std::vector<std::string> keys;
  for (const Route& route : *routes) keys.push_back(route.Key());
  // The key holds family, destination, next hop, d0's index twice and the metric. IPv4 keys begin
  // with 2 and IPv6 keys with 23.
  std::string v4_default = common::sprintf("2|0.0.0.0/0|192.0.2.1|%d|%d|300", d0, d0);
  std::string v6_default = common::sprintf("23|::/0|2001:db8::1|%d|%d|1", d0, d0);
  EXPECT_NE(std::ranges::find(keys, v4_default), keys.end());
  EXPECT_NE(std::ranges::find(keys, v6_default), keys.end());
  EXPECT_TRUE(std::ranges::is_sorted(keys));

  // With d1's route gone, the default with metric 300 on d0 is the last IPv4 one, so primary and
  // gateway must both move there.
  ip("route del default via 198.51.100.1 dev d1");
  auto snapshot = Enumerate(*os_);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(findPrimaryInterface(*os_, *snapshot)->name, "d0");
  EXPECT_EQ(findIPv4DefaultGateway(*os_, *snapshot)->gateway.toString(), "192.0.2.1");
}

// Routes added carry the service's protocol number; adding and removing
// twice changes the kernel table once and succeeds both times.
TEST_F(NetnsTest, AddAndRemoveRoutesAreIdempotent) {
  twoUplinks();
  ip("addr add 2001:db8::10/64 dev d0 nodad");
  auto snapshot = Enumerate(*os_);
  ASSERT_TRUE(snapshot.has_value());
  NetworkInterface d0 = *std::ranges::find(*snapshot, "d0", &NetworkInterface::name);
  struct Row {
    const char* name;
    const char* prefix;
    const char* hop;
    std::uint32_t metric;
    const char* shown;
  };
  const Row rows[] = {
      {"IPv4 via a gateway", "203.0.113.10/32", "192.0.2.1", 5, "203.0.113.10 via 192.0.2.1 dev d0 proto 88 metric 5"},
      {"IPv4 on-link", "198.51.100.77/32", "0.0.0.0", 0, "198.51.100.77 dev d0 proto 88 scope link"},
      {"IPv6 via a gateway", "2001:db8:5::/48", "2001:db8::1", 7,
       "2001:db8:5::/48 via 2001:db8::1 dev d0 proto 88 metric 7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Prefix prefix = *parsePrefix(row.prefix);
    IpAddress hop = *parseAddress(row.hop);
    std::string family = prefix.address.is4() ? "-4" : "-6";
    ASSERT_TRUE(AddRoute(*os_, d0, prefix, hop, row.metric).has_value());
    auto again = AddRoute(*os_, d0, prefix, hop, row.metric);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    std::vector<std::string> shown = lines(ipOut(family + " route show " + row.prefix));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(row.shown), std::string::npos) << shown[0];
    auto own = EnumerateWardendRoutes(*os_);
    ASSERT_TRUE(own.has_value());
    // The default and connected routes from twoUplinks are in the kernel table too, so a count of
    // one shows that they are filtered out by protocol.
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ((*own)[0].String(), common::sprintf("%s via %s metric=%d", row.prefix, row.hop, row.metric));
    // Removal takes no metric: the route added with metric 5 is found by interface, prefix and hop
    // alone.
    auto removed = RemoveRoute(*os_, d0, prefix, hop);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_TRUE(lines(ipOut(family + " route show " + row.prefix)).empty());
    auto removed_again = RemoveRoute(*os_, d0, prefix, hop);
    EXPECT_TRUE(removed_again.has_value()) << removed_again.error().message();
  }
}

// Removal takes a route whatever its protocol; a kernel refusal carries
// context and the kernel's errno.
TEST_F(NetnsTest, RemoveAnyRouteAndReportRefusals) {
  twoUplinks();
  ip("route add 203.0.113.30/32 via 192.0.2.1 dev d0");
  auto snapshot = Enumerate(*os_);
  ASSERT_TRUE(snapshot.has_value());
  NetworkInterface d0 = *std::ranges::find(*snapshot, "d0", &NetworkInterface::name);
  ASSERT_TRUE(RemoveRoute(*os_, d0, *parsePrefix("203.0.113.30/32"), *parseAddress("192.0.2.1")).has_value());
  EXPECT_TRUE(lines(ipOut("route show 203.0.113.30/32")).empty());

  auto refused = AddRoute(*os_, d0, *parsePrefix("203.0.113.20/32"), *parseAddress("203.0.113.1"), 5);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with(
      "network_interface: add route 203.0.113.20/32 via 203.0.113.1 on \"d0\": RTM_NEWROUTE: "))
      << refused.error().message();
  EXPECT_NE(refused.error().rootErrno(), 0);

  // An IPv4 prefix with an IPv6 hop must fail with EINVAL and leave the table untouched.
  auto mixed = AddRoute(*os_, d0, *parsePrefix("203.0.113.40/32"), *parseAddress("2001:db8::1"), 5);
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error().rootErrno(), EINVAL);
  EXPECT_TRUE(lines(ipOut("route show 203.0.113.40/32")).empty());
}

// A permanent neighbour gives its MAC; an incomplete one gives the reason
// with length 0; a missing one lists what was scanned.
TEST_F(NetnsTest, GatewayMACFromTheNeighbourTable) {
  link("d0");
  ip("addr add 192.0.2.10/24 dev d0");
  ip("addr add 2001:db8::10/64 dev d0 nodad");
  ip("neigh add 192.0.2.8 dev d0 lladdr 00:11:22:33:44:55 nud permanent");
  // Has no link-layer address, so the lookup finds the entry but has no MAC to return, which is a
  // different reason from finding no entry.
  ip("neigh add 192.0.2.9 dev d0 nud incomplete");
  ip("neigh add 2001:db8::8 dev d0 lladdr 00:11:22:aa:bb:cc nud permanent");

  MACLookup permanent = LookupMACForIPWithReason(*os_, *parseAddress("192.0.2.8"));
  EXPECT_EQ(permanent.mac, "00:11:22:33:44:55");
  EXPECT_EQ(permanent.reason, "");
  MACLookup incomplete = LookupMACForIPWithReason(*os_, *parseAddress("192.0.2.9"));
  EXPECT_EQ(incomplete.mac, "");
  EXPECT_EQ(incomplete.reason, "matched entry for 192.0.2.9 has PhysicalAddressLength=0 (state=1)");
  MACLookup v6 = LookupMACForIPWithReason(*os_, *parseAddress("2001:db8::8"));
  EXPECT_EQ(v6.mac, "00:11:22:aa:bb:cc");
  MACLookup missing = LookupMACForIPWithReason(*os_, *parseAddress("192.0.2.99"));
  EXPECT_TRUE(missing.reason.starts_with("no entry for 192.0.2.99 in neighbour table (")) << missing.reason;
  EXPECT_NE(missing.reason.find("[fam=2 192.0.2.8 mac=00:11:22:33:44:55 state=128]"), std::string::npos)
      << missing.reason;
}

TEST_F(NetnsTest, WiredLinkHasNoSSID) {
  link("d0");
  // The Linux backend takes the link name where the function's name says GUID. A wired link and a
  // link that does not exist give the same empty result.
  EXPECT_EQ(SSIDForInterfaceGUID(*os_, "d0"), "");
  EXPECT_EQ(SSIDForInterfaceGUID(*os_, "no-such-link"), "");
}

// Taking the primary link down gives, within one refresh, "changed" (IsUp),
// "routes_changed" (its default route gone), then "primary_changed".
TEST_F(NetnsTest, PrimaryLinkDownGivesEventsInOrder) {
  twoUplinks();
  auto events = startWatch(*os_);
  ASSERT_TRUE(events);
  ASSERT_EQ(manager_->PrimaryInterface()->name, "d0");
  ip("link set d0 down");
  std::vector<Event> seen;
  // Reads up to the first primary change. Taking the link down may cause an earlier refresh with
  // events of its own, so the checks below count back from the end; the limit of 20 stops an
  // endless stream.
  while (seen.size() < 20) {
    auto event = events->receiveFor(10s);
    ASSERT_TRUE(event.has_value()) << "no primary_changed after " << seen.size() << " events";
    seen.push_back(*event);
    if (event->type == EventType::kPrimaryChanged) break;
  }
  ASSERT_GE(seen.size(), 3u);
  const Event& primary = seen.back();
  ASSERT_EQ(primary.type, EventType::kPrimaryChanged);
  EXPECT_EQ(primary.previous_primary->name, "d0");
  ASSERT_TRUE(primary.current_primary.has_value());
  EXPECT_EQ(primary.current_primary->name, "d1");
  const Event& routes = seen[seen.size() - 2];
  ASSERT_EQ(routes.type, EventType::kRoutesChanged);
  bool default_removed = std::ranges::any_of(routes.routes_removed, [](const RouteChange& change) {
    return change.route.destination == "0.0.0.0" && change.route.next_hop == "192.0.2.1" &&
           change.interface && change.interface->name == "d0";
  });
  EXPECT_TRUE(default_removed);
  const Event& changed = seen[seen.size() - 3];
  ASSERT_EQ(changed.type, EventType::kChanged);
  EXPECT_EQ(changed.interface->name, "d0");
  EXPECT_TRUE(std::ranges::any_of(changed.interface_changes,
                                  [](const InterfaceChange& c) { return c.field == "IsUp"; }));
}

// A burst of 100 address changes is one refresh: the link reads before the
// next, separate change are two.
TEST_F(NetnsTest, BurstOfAddressChangesIsOneRefresh) {
  twoUplinks();
  counting_ = std::make_unique<CountingNetwork>(*os_);
  auto events = startWatch(*counting_);
  ASSERT_TRUE(events);
  // Taken after the start-up events, so the reads made by the start are not counted.
  int before = counting_->link_reads.load();

  // A writable array because mkstemp replaces the X characters in place. The descriptor is closed
  // at once, as the stream opens the file again by name.
  char path[] = "/tmp/hx-netif-batch-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The inner scope closes the stream, which flushes the batch to disk before ip reads it.
    std::ofstream batch(path);
    // Adds .100 to .199, clear of the existing .10, which makes the 101 addresses expected below.
    for (int i = 0; i < 100; ++i) batch << "address add 192.0.2." << (100 + i) << "/32 dev d0\n";
  }
  int rc = std::system(("ip -n " + netns_->name() + " -batch " + path).c_str());
  // Removed before the result is checked, so a failed batch leaves no file behind.
  unlink(path);
  ASSERT_EQ(rc, 0);

  auto burst = events->receiveFor(10s);
  ASSERT_TRUE(burst.has_value());
  EXPECT_EQ(burst->type, EventType::kChanged);
  EXPECT_EQ(burst->interface->name, "d0");
  EXPECT_EQ(burst->interface->ip_addresses.size(), 101u);

  ip("link set d1 alias marker");
  auto marker = events->receiveFor(10s);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->type, EventType::kChanged);
  EXPECT_EQ(marker->interface->display_name, "marker");
  // One read for the burst and one for the marker. A burst split over two refreshes would make
  // this 3, and its first event would probably show fewer than 101 addresses.
  EXPECT_EQ(counting_->link_reads.load() - before, 2);
}

// A flood of route changes, enough to overrun the notification socket's
// buffer, loses none of them: every added route is reported once.
TEST_F(NetnsTest, FloodOfRouteChangesLosesNothing) {
  twoUplinks();
  auto events = startWatch(*os_);
  ASSERT_TRUE(events);
  constexpr int kFlood = 3000;
  char path[] = "/tmp/hx-netif-flood-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream batch(path);
    for (int i = 0; i < kFlood; ++i) {
      // The index in hex gives each route its own /64, from 2001:db8:7:0:: to 2001:db8:7:bb7:: for
      // 2999, alternating between d0 and d1.
      batch << common::sprintf("route add 2001:db8:7:%x::/64 dev d%d\n", i, i % 2);
    }
  }
  int rc = std::system(("ip -n " + netns_->name() + " -batch " + path).c_str());
  unlink(path);
  ASSERT_EQ(rc, 0);
  std::size_t added = 0;
  // The routes may arrive split over any number of events, so their sizes are summed and other
  // event types are passed over.
  while (added < kFlood) {
    auto event = events->receiveFor(10s);
    ASSERT_TRUE(event.has_value()) << "only " << added << " routes reported";
    if (event->type == EventType::kRoutesChanged) {
      // Recovering from a lost notification must not show up as routes removed and added again.
      EXPECT_TRUE(event->routes_removed.empty());
      added += event->routes_added.size();
    }
  }
  // The loop ends at 3000 or more, so this catches a sum that overshoots because routes were
  // reported twice.
  EXPECT_EQ(added, static_cast<std::size_t>(kFlood));
}

}  // namespace
}  // namespace wardend::network_interface
