// wardend as the shipped unit in a booted Debian whose uplink a network
// manager runs, for each stack of managed_uplink.h: NetworkManager with
// systemd-resolved, NetworkManager writing resolv.conf itself, and
// systemd-networkd with resolved. The uplink's IPv4 address and DNS come from
// the LAN's DHCP server, which has names of its own and logs every query; the
// lab's Nebula is beyond the router. What must hold: names resolve while
// nothing is taken over, the overlay's DNS wins for every name while
// connected and keeps winning through the manager's own events, and a
// disconnect, also after a crash, gives the machine back as it was.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "lab/system/managed_uplink.h"
#include "lab/system/system_fixture.h"

namespace {

using namespace lab;

// Fresh names asked for at each check of a leak.
constexpr int kLeakProbes = 3;

class ManagedUplinkTest : public SystemTest, public ::testing::WithParamInterface<UplinkStack> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: brings up the lab and boots a container";
    ASSERT_EQ(world_.up(), "");
    ASSERT_EQ(makeDhcpLan(HX_SYSTEM_DIR, world_.labDir()), "");
    ASSERT_EQ(countAtTheRouter(world_.labDir()), "");
    bootDebian("/run/netns/hx-client", {{HX_SYSTEM_DIR, kLabScriptsInside}});
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(configureUplink(debian_, stack()), "");
    ASSERT_NE(logIn("alice", true), "");
  }

  void TearDown() override {
    if (HasFailure() && debian_.leader() > 0) {
      std::cout << "the manager's journal:\n"
                << in(stack().network_manager ? "journalctl -u NetworkManager -o short-monotonic --no-pager"
                                              : "journalctl -u systemd-networkd -o short-monotonic --no-pager")
                       .out;
    }
    SystemTest::TearDown();
    world_.down();
  }

  void checkLogs(const std::string& logs) override { expectNoLabKey(world_, logs); }

  const UplinkStack& stack() const { return GetParam(); }

  void connect(bool exitNode = false) {
    ASSERT_TRUE(client().send(world_.connectRequest(exitNode, {})));
    ASSERT_EQ(client().next("currentState"), "connecting");
    ASSERT_EQ(client().stateUntil("connected"), "connected") << currentRunJournal();
  }
  // A disconnect always reports "disconnecting" first, so a stale "not
  // connected" cannot end the wait early.
  void disconnect() {
    ASSERT_TRUE(client().send({{"action", "vpn.disconnect"}}));
    ASSERT_EQ(client().stateUntil("disconnecting"), "disconnecting") << currentRunJournal();
    ASSERT_EQ(client().stateUntil("not connected"), "not connected") << currentRunJournal();
  }

  void expectLanNameResolves() { EXPECT_EQ(lookUp(debian_, kLanName), kLanNameAddress); }

  // Fresh names looked up now: none reaches the LAN's DNS, and no DNS
  // question to any server leaves through the uplink.
  void expectNoLeak() {
    const std::uint64_t before = routerCount("dns_queries");
    for (int probe = 0; probe < kLeakProbes; ++probe) {
      const std::string name = freshName();
      (void)lookUp(debian_, name);
      EXPECT_EQ(lanQueries(world_.labDir(), name), 0U) << name << " reached the LAN's DNS\n" << resolverView();
    }
    EXPECT_EQ(routerCount("dns_queries"), before) << "DNS questions went out through the uplink\n" << resolverView();
  }

  // The state the service reports is "connected" and the overlay's name
  // resolves, within a minute.
  bool connectedAndResolving() {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      if (client().report({"currentState"})["currentState"] == "connected" &&
          lookUp(debian_, kOverlayName) == kOverlayNameAddress) {
        return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // The destinations routed into the tunnel, and no route of ours left
  // that refuses traffic: the exit node's halves and the overlay's prefix
  // stay on the device whoever configures it.
  void expectTunnelRoutes() {
    const std::string routes = in("ip -4 route show").out;
    for (const char* destination : {"0.0.0.0/1 dev halcyra0", "128.0.0.0/1 dev halcyra0", "10.42.0.0/16 dev halcyra0"}) {
      EXPECT_NE(routes.find(destination), std::string::npos) << destination << " missing:\n" << routes;
    }
    EXPECT_EQ(routes.find("unreachable"), std::string::npos) << routes;
  }

  // Where names go now, for failure messages.
  std::string resolverView() {
    return in(stack().resolved ? "resolvectl status --no-pager" : "cat /etc/resolv.conf").out;
  }

  // A TCP connect from inside to the router's IPv6 address: its outcome
  // ("refused", "timed out" or another error) and whether the router saw it.
  struct Ipv6Probe {
    std::string outcome;
    bool reached_router = false;
  };
  Ipv6Probe probeIpv6() {
    const std::uint64_t before = routerCount("ipv6_probe");
    const auto tried = in(std::string("timeout 5 bash -c 'exec 3<>/dev/tcp/") + kRouterIpv6 + "/9' 2>&1");
    Ipv6Probe probe;
    probe.reached_router = routerCount("ipv6_probe") > before;
    if (tried.exit_code == 124) {
      probe.outcome = "timed out";
    } else if (tried.out.find("Connection refused") != std::string::npos) {
      probe.outcome = "refused";
    } else {
      probe.outcome = "error";
    }
    return probe;
  }

  LabWorld world_{HX_BIN_DIR, HX_LAB_SCRIPT};
};

TEST_P(ManagedUplinkTest, NamesKeepResolvingWhileNothingIsTakenOver) {
  const MachineState before = machineState(debian_, stack());
  struct Step {
    std::string name;
    std::function<void()> action;
  };
  const Step steps[] = {
      {"before the service starts", [] {}},
      {"after the service's start", [&] { startWardend(kSettledAtTheConsole); }},
      {"after a disconnect while disconnected", [&] { disconnect(); }},
      {"after a trusted-network change",
       [&] {
         const std::size_t settled = occurrences(currentRunJournal(), kSettledAtTheConsole);
         ASSERT_TRUE(client().send(
             {{"action", "trustedNetworks.set"},
              {"trustedNetworks", {{{"name", "Elsewhere"}, {"gatewayMacs", {"02:00:5e:00:00:99"}}}}}}));
         ASSERT_TRUE(waitForJournal(debian_, kSettledAtTheConsole, 30s, settled + 1)) << currentRunJournal();
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.action();
    if (HasFatalFailure()) return;
    expectLanNameResolves();
    for (const auto& difference : stateDifferences(before, machineState(debian_, stack()))) ADD_FAILURE() << difference;
  }
}

TEST_P(ManagedUplinkTest, TheOverlaysDnsWinsForEveryNameThroughTheManagersOwnEvents) {
  const Ipv6Probe open = probeIpv6();
  ASSERT_TRUE(open.reached_router) << "the probe reaches the router before the tunnel: " << open.outcome;
  startWardend(kSettledAtTheConsole);
  if (HasFatalFailure()) return;
  connect(true);
  if (HasFatalFailure()) return;
  EXPECT_EQ(lookUp(debian_, kOverlayName), kOverlayNameAddress);
  expectTunnelRoutes();
  expectNoLeak();
  const Ipv6Probe blocked = probeIpv6();
  EXPECT_FALSE(blocked.reached_router) << "IPv6 of the uplink left outside the tunnel";
  EXPECT_NE(blocked.outcome, "timed out") << "an application waits instead of getting an error";

  for (const ManagerEvent& event : managerEvents(stack())) {
    SCOPED_TRACE(event.name);
    ASSERT_EQ(runManagerEvent(debian_, stack(), event, world_.labDir()), "");
    ASSERT_TRUE(connectedAndResolving()) << currentRunJournal() << resolverView();
    expectTunnelRoutes();
    expectNoLeak();
  }

  disconnect();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(resolvesWithin(debian_, kLanName, kLanNameAddress, 5s)) << resolverView();
  const auto deadline = Clock::now() + 10s;
  while (!uplinkHasStaticIpv6(debian_) && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(uplinkHasStaticIpv6(debian_)) << in("ip addr show dev eth0").out;
  EXPECT_TRUE(probeIpv6().reached_router) << "IPv6 of the uplink is still held back";
}

TEST_P(ManagedUplinkTest, AKillWhileConnectedIsUndoneByTheRestartAndADisconnect) {
  const MachineState before = machineState(debian_, stack());
  startWardend(kSettledAtTheConsole);
  if (HasFatalFailure()) return;
  connect();
  if (HasFatalFailure()) return;
  const std::string killedRun = invocationId(debian_);
  client_.reset();

  // systemd starts it again (Restart=on-failure), and the run resumes the
  // connect that alice asked for.
  ASSERT_EQ(in("systemctl kill --kill-whom=main --signal=SIGKILL wardend").exit_code, 0);
  const auto deadline = Clock::now() + 30s;
  while (invocationId(debian_) == killedRun && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_NE(invocationId(debian_), killedRun) << "systemd did not start wardend again";
  ASSERT_TRUE(waitForLog("applying saved vpn.connect request")) << currentRunJournal();
  std::string error;
  client_ = dialWardend(debian_, error);
  ASSERT_NE(client_, nullptr) << error;
  disconnect();
  if (HasFatalFailure()) return;

  // The manager may take a moment to push its settings again.
  const auto settled = Clock::now() + 10s;
  while (!stateDifferences(before, machineState(debian_, stack())).empty() && Clock::now() < settled) {
    std::this_thread::sleep_for(200ms);
  }
  for (const auto& difference : stateDifferences(before, machineState(debian_, stack()))) ADD_FAILURE() << difference;
  EXPECT_EQ(in("pgrep -x nebula").out, "");
  expectLanNameResolves();
}

INSTANTIATE_TEST_SUITE_P(Stacks, ManagedUplinkTest, ::testing::ValuesIn(kUplinkStacks),
                         [](const ::testing::TestParamInfo<UplinkStack>& info) { return info.param.name; });

}  // namespace
