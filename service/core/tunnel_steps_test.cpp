// The connect's route and IPv6 steps and the teardown, over the fakes of the
// OS seams: what reaches the system, in which order, and what a start after
// a crash sweeps.
#include "service/core/tunnel_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "service/core/bypass_routes.h"
#include "service/core/fake_storage.h"
#include "service/core/test_support.h"
#include "service/network_interface/fake_os.h"
#include "service/network_interface/route.h"

namespace wardend::core {
namespace {

using namespace testing;
using network_interface::testing::FakeIPv6;
using network_interface::testing::FakeOs;
namespace ni = network_interface;

// One uplink, eth0 (index 2), with its default route via 192.0.2.1.
class TunnelStepsTest : public ::testing::Test {
 protected:
  // The fake system is filled before the manager is built on it. A fatal failure here makes gtest
  // skip the test body, so no test runs with a null manager_.
  void SetUp() override {
    os_.edit([](FakeOs::State& s) {
      s.links = {ni::testing::upLink(2, "eth0")};
      s.addresses = {ni::testing::addressRow(2, "192.0.2.10", 24)};
      s.routes = {ni::testing::defaultRoute(2, "192.0.2.1", 100)};
    });
    // IPv6 starts switched on; otherwise installStaticRoutes would find it unbound and apply no
    // block.
    ipv6_.edit([](FakeIPv6::State& s) { s.kernel_on["eth0"] = true; });
    auto manager = ni::Manager::NewManager(os_);
    ASSERT_TRUE(manager.has_value()) << manager.error().message();
    manager_ = std::move(*manager);
  }

  // The log line stands in for the kill, which lets a test check where the Nebula stop falls among
  // the other steps. With no location to be had, there is no Nebula to launch.
  NebulaSupervisorOptions nebulaOptions() {
    NebulaSupervisorOptions options;
    options.kill_nebula_processes = [] {
      logging::Infof("test: nebula processes killed");
      return common::ok();
    };
    options.nebula_location = [] { return common::Result<std::string>(common::fail("no nebula in this test")); };
    return options;
  }
  // The first reconcile's sweep, as it runs it.
  void removeStrayServiceRoutes() {
    const auto snapshot = manager_->Snapshot();
    // The routes are listed from os_ itself; the snapshot is only handed on to the removal.
    undoLeftovers(strayServiceRoutes(os_),
                  [&](const ni::Route& route) { return removeStrayServiceRoute(os_, snapshot, route); });
  }
  // The null dns makes the teardown skip its DNS step in these tests.
  MachineSeams machine() { return MachineSeams{&os_, manager_.get(), nullptr, ipv6_, storage_, nebula_}; }

  // The log lines from the first that contains `from` on.
  std::vector<std::string> linesFrom(const std::string& from) {
    // Text that was never logged gives an empty vector, so comparing it with expected lines fails
    // instead of passing unnoticed.
    const auto lines = logs_.capture().lines();
    auto at = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(from) != std::string::npos; });
    return {at, lines.end()};
  }

  // The order of these members matters. They are destroyed from the bottom up, so logs_ still
  // captures what the others log while they shut down, and dir_ outlives the variable that points
  // to it. nebula_ follows tasks_ because it is built with it, and manager_ follows os_.
  LogScope logs_;
  TempDir dir_;
  EnvScope programdata_{"PROGRAMDATA", dir_.path()};
  FakeOs os_;
  FakeIPv6 ipv6_;
  FakeStorage storage_;
  std::unique_ptr<ni::Manager> manager_;
  common::TaskGroup tasks_{[](const std::string& report) { ADD_FAILURE() << report; }};
  NebulaSupervisor nebula_{NebulaCallbacks{}, tasks_, [](const std::string& report) { ADD_FAILURE() << report; },
                           nebulaOptions()};
  TunnelSession session_;
};

TEST_F(TunnelStepsTest, RoutesCarryOurProtocolAndTheTeardownUndoesIPv6ThenRoutesLastFirstThenNebula) {
  // The bad host stands between two good ones to show that it is skipped without ending the step.
  ASSERT_TRUE(installStaticRoutes(session_, machine(), {"203.0.113.10", "bogus", "203.0.113.20"}).has_value());
  ASSERT_TRUE(installSplitTunnelRoutes(session_, machine(), {"198.51.100.7/24", "fd00::/8", "0.0.0.0/2"}).has_value());
  const auto added = os_.state().added;
  ASSERT_EQ(added.size(), 3u);
  for (const auto& request : added) {
    EXPECT_EQ(request.protocol, ni::kWardendRouteProtocol) << "the crash record of each route";
    EXPECT_EQ(request.metric, 5u);
    EXPECT_EQ(request.link_index, 2);
    EXPECT_EQ(request.next_hop.toString(), "192.0.2.1");
  }
  // Requests are kept in the order they were made, static hosts first, so index 2 is the
  // split-tunnel route.
  EXPECT_EQ(added[2].destination.toString(), "198.51.100.0/24");
  EXPECT_EQ(ipv6_.state().blocked, std::vector<std::string>{"eth0"});
  // Comparing the whole tail also proves that no other line was logged in between.
  EXPECT_EQ(linesFrom("current default IPv4 gateway"),
            (std::vector<std::string>{
                "INFO supervisor: current default IPv4 gateway is 192.0.2.1 on \"eth0\"",
                "INFO supervisor: static route added: 203.0.113.10/32 via 192.0.2.1 on \"eth0\"",
                "WARN supervisor: skipping static host \"bogus\": \"bogus/32\" is not an IPv4 host prefix",
                "INFO supervisor: static route added: 203.0.113.20/32 via 192.0.2.1 on \"eth0\"",
                "INFO supervisor: disabling IPv6 binding on \"eth0\"",
                "INFO supervisor: static routes set up successfully",
                "INFO supervisor: split-tunnel route added: 198.51.100.0/24 via 192.0.2.1 on \"eth0\"",
                "WARN supervisor: skipping non-IPv4 split-tunnel CIDR \"fd00::/8\"",
                "WARN supervisor: refusing split-tunnel CIDR \"0.0.0.0/2\": prefix /2 narrower than /4",
            }));

  tearDownTunnel(session_, machine(), std::nullopt);
  // Starts at the teardown's first line, which leaves out the install's. The split-tunnel change
  // was applied last and goes first, then the hosts backwards. The kill is logged although no
  // NebulaRun was started, because the teardown then calls stopNebula directly.
  EXPECT_EQ(linesFrom("re-enabling IPv6"),
            (std::vector<std::string>{
                "INFO supervisor: re-enabling IPv6 binding on \"eth0\"",
                "INFO supervisor: route removed: 198.51.100.0/24 via 192.0.2.1 on \"eth0\"",
                "INFO supervisor: route removed: 203.0.113.20/32 via 192.0.2.1 on \"eth0\"",
                "INFO supervisor: route removed: 203.0.113.10/32 via 192.0.2.1 on \"eth0\"",
                "INFO test: nebula processes killed",
            }));
  EXPECT_TRUE(session_.empty());
  EXPECT_TRUE(ipv6_.state().blocked.empty());
  EXPECT_EQ(os_.state().routes.size(), 1u) << "only the default route is left";
}

TEST_F(TunnelStepsTest, TeardownWithoutASessionStillStopsNebulaAndLiftsLeftoverBlocks) {
  // Set on the fake directly, with no Ipv6Block in the session, as a crashed run would leave it.
  ipv6_.edit([](FakeIPv6::State& s) { s.blocked = {"eth0"}; });
  tearDownTunnel(session_, machine(), std::nullopt);
  // This is the complete log, not a tail, so neither SetUp nor the teardown may log anything else.
  EXPECT_EQ(logs_.capture().lines(), (std::vector<std::string>{"INFO supervisor: re-enabling IPv6 binding on \"eth0\"",
                                                               "INFO test: nebula processes killed"}));
  EXPECT_TRUE(ipv6_.state().blocked.empty());
  // The default route from SetUp belongs to no change of the session and must not be touched.
  EXPECT_TRUE(os_.state().removed.empty());
}

TEST_F(TunnelStepsTest, RouteRevertTriesEveryRouteAndReportsTheFailure) {
  ASSERT_TRUE(installStaticRoutes(session_, machine(), {"203.0.113.10", "203.0.113.20"}).has_value());
  // Set after the install, so that only the removals fail.
  os_.edit([](FakeOs::State& s) { s.fail_remove_route = EPERM; });
  const auto failures = session_.revertAllOf<BypassRoutes>();
  // One failure per change, not per route: both hosts belong to a single BypassRoutes.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message(),
            "revert static routes via 192.0.2.1 on \"eth0\": supervisor: failed to remove route 203.0.113.20/32 via "
            "192.0.2.1 on \"eth0\": network_interface: remove route 203.0.113.20/32 via 192.0.2.1 on \"eth0\": "
            "RTM_DELROUTE: operation not permitted");
  // The fake records a removal request even when it refuses it.
  EXPECT_EQ(os_.state().removed.size(), 2u) << "the second removal is tried after the first failed";
  const auto lines = linesFrom("failed to remove route");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[1].starts_with("ERROR supervisor: failed to remove route 203.0.113.10/32 via 192.0.2.1 on \"eth0\": "))
      << lines[1];
  // A change whose revert failed still leaves the session, so a later revertAllOf does not try it
  // again.
  EXPECT_TRUE(session_.findAll<BypassRoutes>().empty());
  EXPECT_FALSE(session_.empty()) << "the IPv6 block stays for its own step";
}

TEST_F(TunnelStepsTest, FailedIPv6BlockTakesTheNewRoutesBackOut) {
  // The block is written after the route was added, so this failure leaves a route to take back.
  ipv6_.edit([](FakeIPv6::State& s) { s.fail_set = EPERM; });
  auto installed = installStaticRoutes(session_, machine(), {"203.0.113.10"});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message(),
            "supervisor: suppress IPv6 on \"eth0\": network_interface: disable IPv6 on \"eth0\": write the block: "
            "operation not permitted");
  // Neither the reverted routes nor the failed block may stay behind, or a later teardown would
  // revert them once more.
  EXPECT_TRUE(session_.empty());
  // The one left is the default route from SetUp.
  EXPECT_EQ(os_.state().routes.size(), 1u);
  EXPECT_TRUE(logs_.capture().contains("INFO supervisor: route removed: 203.0.113.10/32 via 192.0.2.1 on \"eth0\""));
}

TEST_F(TunnelStepsTest, NoGatewayOrNoManagerFailsBeforeAnyRoute) {
  // The network pointer is null as well, so the step has to fail on the manager before it
  // dereferences the network.
  MachineSeams none{nullptr, nullptr, nullptr, ipv6_, storage_, nebula_};
  auto unmanaged = installStaticRoutes(session_, none, {"203.0.113.10"});
  ASSERT_FALSE(unmanaged.has_value());
  EXPECT_EQ(unmanaged.error().message(), "supervisor: network manager unavailable; cannot install routes");
  // Cleared after SetUp built the manager; the error expected below shows that the install does
  // not go by the gateway of that time.
  os_.edit([](FakeOs::State& s) { s.routes.clear(); });
  auto ungated = installSplitTunnelRoutes(session_, machine(), {"198.51.100.0/24"});
  ASSERT_FALSE(ungated.has_value());
  EXPECT_EQ(ungated.error().message(),
            "supervisor: no IPv4 default gateway available; cannot install split-tunnel routes");
  EXPECT_TRUE(os_.state().added.empty());
  // Works with null seams because an empty list returns before the gateway lookup.
  EXPECT_TRUE(installSplitTunnelRoutes(session_, none, {}).has_value()) << "no ranges need no gateway";
}

TEST_F(TunnelStepsTest, RoutesAManagerTookAwayComeBackAndOnlyThose) {
  // A baseline rather than zero, since building the manager may have read the table already.
  const int readsBefore = os_.state().route_reads;
  restoreLostRoutes(session_, os_);
  EXPECT_EQ(os_.state().route_reads, readsBefore) << "no routes of ours, no table read";
  ASSERT_TRUE(installStaticRoutes(session_, machine(), {"203.0.113.10", "203.0.113.20"}).has_value());
  // Deletes the row behind the session's back: its BypassRoutes still counts the route as its own.
  os_.edit([](FakeOs::State& s) {
    std::erase_if(s.routes, [](const ni::Route& route) { return route.destination == "203.0.113.20"; });
  });
  // The list holds requests, not the current table, so it already contains the install's two.
  const std::size_t addedBefore = os_.state().added.size();
  restoreLostRoutes(session_, os_);
  const auto added = os_.state().added;
  ASSERT_EQ(added.size(), addedBefore + 1);
  EXPECT_EQ(added.back().destination.toString(), "203.0.113.20/32");
  EXPECT_TRUE(logs_.capture().contains(
      "INFO supervisor: route 203.0.113.20/32 via 192.0.2.1 on \"eth0\" had gone; added it again"));
}

// What a run that crashed left: only routes with our protocol number and a
// link go; the linkless ones are a DNS takeover's, for its own restore.
TEST_F(TunnelStepsTest, StartSweepsOurLinkedRoutesAndNothingElse) {
  // The link number fills both interface fields, and 0 stands for a route without a link.
  const auto route = [](std::uint32_t link, const char* destination, std::uint8_t length, const char* nextHop,
                        std::uint32_t protocol) {
    ni::Route r;
    r.family = ni::kFamilyIPv4;
    r.destination = destination;
    r.prefix_length = length;
    r.next_hop = nextHop;
    r.interface_index = link;
    r.interface_luid = link;
    r.metric = 5;
    r.protocol = protocol;
    return r;
  };
  // Two of these four rows must go: those with our protocol on links 2 and 9. The second has our
  // protocol but no link, and the third has a link but another protocol number.
  os_.edit([&](FakeOs::State& s) {
    s.routes.push_back(route(2, "203.0.113.10", 32, "192.0.2.1", ni::kWardendRouteProtocol));
    s.routes.push_back(route(0, "0.0.0.0", 1, "0.0.0.0", ni::kWardendRouteProtocol));
    s.routes.push_back(route(2, "198.51.100.0", 24, "192.0.2.1", 4));
    s.routes.push_back(route(9, "203.0.113.30", 32, "192.0.2.1", ni::kWardendRouteProtocol));
  });
  removeStrayServiceRoutes();
  const auto removed = os_.state().removed;
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].destination.toString(), "203.0.113.10/32");
  EXPECT_EQ(removed[1].destination.toString(), "203.0.113.30/32");
  // One route from SetUp and four added here make five; two removals leave three.
  EXPECT_EQ(os_.state().routes.size(), 3u);
  // Link 9 is not among the fake's links, so its name reads "<unknown>"; the route is removed all
  // the same.
  EXPECT_EQ(linesFrom("left by an earlier run"),
            (std::vector<std::string>{
                "INFO supervisor: removed route 203.0.113.10/32 via 192.0.2.1 on \"eth0\" left by an earlier run",
                "INFO supervisor: removed route 203.0.113.30/32 via 192.0.2.1 on \"<unknown>\" left by an earlier run",
            }));

  // A failed listing has to show in the log, or it would look the same as finding nothing to
  // sweep.
  os_.edit([](FakeOs::State& s) { s.fail_routes = EIO; });
  removeStrayServiceRoutes();
  EXPECT_TRUE(logs_.capture().contains("ERROR supervisor: could not list routes left by an earlier run: "));
}

}  // namespace
}  // namespace wardend::core
