// The real wardend inside the lab's hx-client namespace, driven over its pipe:
// connect through the lab lighthouse, traffic through the exit node or around
// it, a disconnect that puts the machine back as it was, trusted networks,
// peers that stop answering, a crash of the service, and a change of uplink.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "lab/tests/lab_world.h"

namespace {

using namespace lab;

// Gives each test its own lab, scratch folder and wardend. GoogleTest makes a new fixture object
// per test, so nothing in world_ carries over from one test to the next.
class LabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: builds the lab's network namespaces";
    ASSERT_EQ(world_.up(), "");
    ASSERT_EQ(world_.startWardend(), "");
  }

  // The order is fixed: wardend stops first so that its logs are complete, the logs are searched
  // while the scratch folder still exists, and down then deletes that folder. GoogleTest also
  // calls this after a skipped or failed SetUp.
  void TearDown() override {
    world_.stopWardend();
    expectNoPrivateKeyInLogs();
    world_.down();
  }

  LabClient& client() { return world_.client(); }
  std::string wardendLog() const { return world_.wardendLog(); }
  std::string resolvConf() const { return world_.resolvConf(); }

  // The lab client's private key appears in no log of the service or of Nebula.
  void expectNoPrivateKeyInLogs() {
    // The folder name is empty when SetUp skipped before building the lab, and then there is
    // nothing to search.
    if (world_.labDir().empty()) return;
    std::istringstream lines(readFile(world_.labDir() + "/pki/lab-client.key"));
    std::string secret;
    for (std::string line; std::getline(lines, line);) {
      // Skips the PEM header and footer, which contain dashes, and keeps the last line of key text
      // between them.
      if (!line.empty() && line.find("-----") == std::string::npos) secret = line;
    }
    if (secret.empty()) return;
    const auto logs = world_.logFiles();
    // A single run contributes one console file, so a count above one means that files from the
    // service's log folder were searched too.
    EXPECT_GT(logs.size(), 1u) << "the service's own log files are missing";
    for (const auto& log : logs) EXPECT_EQ(readFile(log).find(secret), std::string::npos) << log;
  }

  // Connects and waits for "connected"; fails the test otherwise.
  void connect(bool exitNode, const std::vector<std::string>& splitTunnel) {
    // An ASSERT in a helper leaves just the helper, not the test, which is why callers check
    // HasFatalFailure right after connect.
    ASSERT_TRUE(client().send(world_.connectRequest(exitNode, splitTunnel)));
    ASSERT_EQ(client().next("currentState"), "connecting");
    ASSERT_EQ(client().stateUntil("connected"), "connected") << readFile(wardendLog());
  }

  // Asks for a report and reads states until `wanted` shows up.
  std::string waitForState(const std::string& wanted, std::chrono::seconds within = 60s) {
    // Asking for a report makes the service tell its present state, so the wait also succeeds when
    // that state was reached before this client was listening.
    if (!client().send({{"action", "vpn.requestCurrentState"}})) return "";
    return client().stateUntil(wanted, within);
  }

  // Stops one of the lab's own Nebula hosts ("lighthouse" or "exit").
  void stopLabNebula(const std::string& name) {
    const pid_t pid = std::atoi(readFile(world_.labDir() + "/" + name + ".pid").c_str());
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    // Signal 0 sends nothing and just tests whether the process exists. The loop gives it 50 times
    // 100 ms, about 5 seconds, to go away.
    for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_NE(kill(pid, 0), 0) << name << " did not stop";
  }
  void startLabNebula(const std::string& ns, const std::string& name) {
    // The shell puts Nebula in the background and writes its pid to the file stopLabNebula reads.
    // `ip netns exec` replaces itself with the program, so the recorded pid is Nebula's own. The
    // call returns at once, and the caller has to wait for the tunnel to come up.
    const std::string command = "ip netns exec " + ns + " " + world_.labDir() + "/lab-nebula -config " + world_.labDir() + "/" + name +
                                ".yml >>" + world_.labDir() + "/" + name + ".log 2>&1 & echo $! >" + world_.labDir() + "/" + name +
                                ".pid";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // One packet to each lab peer at the same moment, so that their handshakes
  // (when the tunnels are gone) start and end together.
  void pingBothPeers() {
    (void)inClient("sh -c 'ping -c 1 -W 1 10.42.0.1 >/dev/null & ping -c 1 -W 1 10.42.0.20 >/dev/null; wait'");
  }

  std::string routes() { return world_.routes(); }
  std::string ipv6Disabled() { return inClient("cat /proc/sys/net/ipv6/conf/lan0/disable_ipv6"); }
  std::string ipv6Blocked() { return ipv6BlockedInClient(); }


  std::string nebulaInClient() { return world_.nebulaInClient(); }

  LabWorld world_{HX_BIN_DIR, HX_LAB_SCRIPT};
};

TEST_F(LabTest, ConnectThroughTheLighthouseAndDisconnectPutsTheMachineBack) {
  const std::string routesBefore = routes();
  const std::string ipv6Before = ipv6Disabled();
  // IPv6 has to be enabled and unblocked at the start, or the later checks that it is blocked and
  // given back would prove nothing.
  ASSERT_EQ(ipv6Before, "0\n");
  ASSERT_EQ(ipv6Blocked(), "");

  connect(true, {});
  if (HasFatalFailure()) return;
  auto report = client().report({"currentState", "ipAddress", "nebulaStartMsSinceEpoch"});
  EXPECT_EQ(report["currentState"], "connected");
  EXPECT_EQ(report["ipAddress"], kClientTunnelAddress);
  EXPECT_GT(std::atoll(report["nebulaStartMsSinceEpoch"].c_str()), 0) << report["nebulaStartMsSinceEpoch"];

  const std::string table = routes();
  EXPECT_NE(table.find("203.0.113.10 via 192.0.2.1 dev lan0"), std::string::npos) << table;
  EXPECT_NE(table.find("203.0.113.20 via 192.0.2.1 dev lan0"), std::string::npos) << table;
  // IPv6 is held back by a firewall set that names the uplink, while the kernel's disable_ipv6
  // switch stays at 0. The two checks together tell these ways of blocking apart.
  EXPECT_EQ(ipv6Blocked(), "lan0");
  EXPECT_EQ(ipv6Disabled(), ipv6Before) << "the uplink keeps its IPv6 configuration";
  EXPECT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos) << readFile(resolvConf());
  const std::string ping = inClient("ping -c 3 -i 0.2 -W 2 -w 10 10.42.0.1");
  // The space before the 0 matters: without it "100% packet loss" would match as well.
  EXPECT_NE(ping.find(" 0% packet loss"), std::string::npos) << ping;
  // The lighthouse names the overlay's hosts by their certificate names.
  EXPECT_EQ(resolveInClient(kLighthouseOverlay, "lab-client"), "10.42.0.17");

  ASSERT_TRUE(client().send({{"action", "vpn.disconnect"}}));
  EXPECT_EQ(client().next("currentState"), "disconnecting");
  EXPECT_EQ(client().next("currentState"), "not connected");
  // The route table is compared as a whole with the one taken before connecting, so a leftover
  // route fails the test as surely as a missing one.
  EXPECT_EQ(routes(), routesBefore);
  EXPECT_EQ(ipv6Blocked(), "");
  EXPECT_EQ(ipv6Disabled(), ipv6Before);
  EXPECT_EQ(readFile(resolvConf()), kOriginalResolvConf);
  EXPECT_EQ(nebulaInClient(), "");
  // A missing interface makes ip print an error, which is discarded, so empty output means that
  // the tunnel device is gone or has no IPv4 address.
  EXPECT_EQ(inClient("ip -4 addr show dev halcyra0 2>/dev/null"), "");
}

TEST_F(LabTest, WebHostSeesTheExitNodeUnlessItsRangeIsSplitTunnelled) {
  struct Row {
    std::string name;
    std::vector<std::string> split_tunnel;
    std::string seen;
  };
  const Row rows[] = {
      {"full tunnel", {}, kExitPublic},
      {"web range split-tunnelled", {"198.51.100.0/24"}, kClientLan},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    connect(true, row.split_tunnel);
    if (HasFatalFailure()) return;
    EXPECT_EQ(webHostSees(), row.seen);
    ASSERT_TRUE(client().send({{"action", "vpn.disconnect"}}));
    // The session must be over before the next row, because connect expects "connecting" as the
    // next state it reads.
    ASSERT_EQ(client().stateUntil("not connected"), "not connected");
  }
}

TEST_F(LabTest, TrustedRouterDropsTheTunnelAndClearingTheListBringsItBack) {
  const std::string routesBefore = routes();
  connect(true, {});
  if (HasFatalFailure()) return;

  // The service compares MACs without regard to case.
  ASSERT_TRUE(client().send({{"action", "trustedNetworks.set"},
                             {"trustedNetworks", {{{"name", "Lab office"}, {"gatewayMacs", {"02:00:5E:00:00:01"}}}}}}));
  ASSERT_EQ(client().stateUntil("trusted network"), "trusted network") << readFile(wardendLog());
  EXPECT_EQ(nebulaInClient(), "");
  EXPECT_EQ(routes(), routesBefore);
  EXPECT_EQ(readFile(resolvConf()), kOriginalResolvConf);
  EXPECT_EQ(ipv6Blocked(), "");

  // No new vpn.connect is sent: the tunnel has to come back from the request the service already
  // has.
  ASSERT_TRUE(client().send({{"action", "trustedNetworks.set"}, {"trustedNetworks", nlohmann::json::array()}}));
  ASSERT_EQ(client().stateUntil("connected"), "connected") << readFile(wardendLog());
  EXPECT_NE(nebulaInClient(), "");
  EXPECT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos);
}

TEST_F(LabTest, PeersThatStopAnsweringMakeTheTunnelUnavailableUntilTheyAreBack) {
  connect(true, {});
  if (HasFatalFailure()) return;
  ASSERT_EQ(webHostSees(), kExitPublic) << "the exit node is a peer of the tunnel";

  stopLabNebula("lighthouse");
  stopLabNebula("exit");
  if (HasFatalFailure()) return;
  // Nebula drops a silent tunnel after about 15 s and then gives up its new
  // handshakes: a packet every 20 s leaves room for each round to finish.
  std::string state;
  // Up to 8 rounds of 20 seconds, 160 seconds in all. Each round sends packets first, since the
  // tunnels need traffic for their handshakes to be tried and to fail.
  for (int round = 0; round < 8 && state != "tunnel unavailable"; ++round) {
    pingBothPeers();
    state = client().stateUntil("tunnel unavailable", 20s);
  }
  ASSERT_EQ(state, "tunnel unavailable") << readFile(wardendLog());

  startLabNebula("hx-lighthouse", "lighthouse");
  startLabNebula("hx-exit", "exit");
  // The variable still holds "tunnel unavailable" here, so the loop is entered and runs for up to
  // 6 rounds of 10 seconds.
  for (int round = 0; round < 6 && state != "connected"; ++round) {
    pingBothPeers();
    state = client().stateUntil("connected", 10s);
  }
  EXPECT_EQ(state, "connected") << readFile(wardendLog());
}

TEST_F(LabTest, RestartAfterAKillCleansUpAndReconnectsFromTheSavedRequest) {
  const std::string routesBefore = routes();
  connect(true, {});
  if (HasFatalFailure()) return;
  // The result is a list of pids, each followed by a space, such as "4121 ". It is kept to show
  // later that this same process outlived the crash and was then replaced.
  const std::string oldNebula = nebulaInClient();
  ASSERT_NE(oldNebula, "");

  world_.killWardend();
  // What the crash leaves: Nebula still running, DNS still taken over, the
  // IPv6 block still in place.
  ASSERT_EQ(nebulaInClient(), oldNebula);
  ASSERT_EQ(ipv6Blocked(), "lan0");
  ASSERT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos);

  ASSERT_EQ(world_.startWardend(), "");
  // The new client may have connected after the service reached "connected", so the state is asked
  // for and not just awaited.
  ASSERT_EQ(waitForState("connected"), "connected") << readFile(wardendLog());
  // Each start writes its own console file, so these lines can come from the second run alone and
  // not from the one that was killed.
  const std::string log = readFile(wardendLog());
  // Cuts the list at the first space, so "4121 " becomes "4121", the form the log message uses.
  const std::string oldPid = oldNebula.substr(0, oldNebula.find(' '));
  EXPECT_NE(log.find("Killed existing nebula process (pid " + oldPid + ")"), std::string::npos) << log;
  EXPECT_NE(log.find("supervisor: startup rescue restored DNS on \"lan0\""), std::string::npos) << log;
  EXPECT_NE(log.find("supervisor: re-enabling IPv6 binding on \"lan0\""), std::string::npos) << log;
  EXPECT_NE(log.find("supervisor: removed route 203.0.113.10/32 via 192.0.2.1 on \"lan0\" left by an earlier run"),
            std::string::npos)
      << log;
  const std::string nebula = nebulaInClient();
  EXPECT_NE(nebula, "");
  EXPECT_EQ(nebula.find(oldPid + " "), std::string::npos);
  const std::string table = routes();
  EXPECT_NE(table.find("203.0.113.10 via 192.0.2.1 dev lan0"), std::string::npos) << table;
  EXPECT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos);

  ASSERT_TRUE(client().send({{"action", "vpn.disconnect"}}));
  ASSERT_EQ(client().stateUntil("not connected"), "not connected");
  EXPECT_EQ(routes(), routesBefore);
  EXPECT_EQ(readFile(resolvConf()), kOriginalResolvConf);
  EXPECT_EQ(ipv6Blocked(), "");
}

TEST_F(LabTest, MovingToASecondUplinkRestoresDnsOnTheOldOneAndReconnects) {
  // A second uplink from the client to the router, not yet the default.
  ASSERT_EQ(world_.addSecondUplink(), "");
  connect(true, {});
  if (HasFatalFailure()) return;

  // The primary link goes away and the second uplink takes the default route.
  ASSERT_EQ(std::system("ip -n hx-client link set lan0 down && "
                        "ip -n hx-client route add default via 198.51.100.129 dev lan1"),
            0);
  // The wait follows the log and not the state: the tunnel was "connected" before the link went
  // down, so waiting for that state could succeed before the service had noticed the move.
  const auto deadline = Clock::now() + 60s;
  const auto logged = [this](const std::string& line) { return readFile(wardendLog()).find(line) != std::string::npos; };
  const std::string restoredOld = "supervisor: restored previous DNS state on \"lan0\"";
  const std::string capturedNew = "supervisor: captured previous DNS state for \"lan1\"";
  while (Clock::now() < deadline && !(logged(restoredOld) && logged(capturedNew))) std::this_thread::sleep_for(200ms);
  // Read once after the wait, so the checks below and their failure messages refer to the same
  // text.
  const std::string log = readFile(wardendLog());
  EXPECT_NE(log.find(restoredOld), std::string::npos) << log;
  EXPECT_NE(log.find("cause=primary-change"), std::string::npos) << log;
  ASSERT_EQ(waitForState("connected"), "connected") << log;
  const std::string table = routes();
  EXPECT_NE(table.find("203.0.113.10 via 198.51.100.129 dev lan1"), std::string::npos) << table;
  EXPECT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos);
  // The set is returned as one string of names, so equality with "lan1" shows both that the new
  // uplink is blocked and that lan0 has been released.
  EXPECT_EQ(ipv6Blocked(), "lan1") << "IPv6 is given back to the old uplink";
  const std::string ping = inClient("ping -c 3 -i 0.2 -W 2 -w 10 10.42.0.1");
  EXPECT_NE(ping.find(" 0% packet loss"), std::string::npos) << ping;
}

}  // namespace
