// The server against the real kernel, in a network namespace of the test's
// own: routes, IPv6, DNS takeover and restore, and the clean-up at start
// after a crash. DNS goes to a resolv.conf file of the test's own.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "service/core/core_server.h"
#include "service/core/saved_state.h"
#include "service/core/test_support.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/ipv6_binding.h"
#include "service/network_interface/previous_dns.h"
#include "service/network_interface/route.h"
#include "test_support/command_output.h"
#include "test_support/file_contents.h"
#include "test_support/netns_scope.h"

namespace wardend::core {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace ni = network_interface;

using test_support::readFile;

// Besides the nameserver it holds a comment and a search line, so a restore that brought back only
// the server address would fail the exact comparisons made against this text.
constexpr const char* kOriginalResolvConf = "# the user's own\nsearch home.test\nnameserver 192.0.2.53\n";

class CoreNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: makes its own network namespace";
    netns_ = std::make_unique<test_support::NetnsScope>("hx-core");
    ASSERT_TRUE(netns_->ready());
    // The LAN: a link with an address, a default route via the router and
    // the router's MAC in the neighbour table.
    const std::string base = netns_->ipCommand("link add lan0 type ");
    if (std::system((base + "dummy 2>/dev/null").c_str()) != 0) sh(netns_->ipCommand("link add lan0 type ifb"));
    sh(netns_->ipCommand("link set lo up"));
    sh(netns_->ipCommand("link set lan0 up"));
    sh(netns_->ipCommand("addr add 192.0.2.10/24 dev lan0"));
    sh(netns_->ipCommand("route add default via 192.0.2.1 dev lan0"));
    sh(netns_->ipCommand("neigh add 192.0.2.1 lladdr 02:00:5e:00:00:01 dev lan0 nud permanent"));
    std::ofstream(resolv_conf_) << kOriginalResolvConf;

    // Nebula: says that its interface is up and that a lighthouse answered.
    nebula_ = dir_.path() + "/fake-nebula";
    std::ofstream(nebula_) << "#!/bin/sh\n"
                              "echo 'level=info msg=\"Nebula interface is active\" network=10.42.0.17/16'\n"
                              "echo 'level=info msg=\"Handshake message sent\" vpnIp=10.42.0.1'\n"
                              "echo 'level=info msg=\"Handshake message received\" handshake=\"map[stage:2 style:ix]\" vpnIp=10.42.0.1'\n"
                              "sleep 1\n";
    std::filesystem::permissions(nebula_, std::filesystem::perms::owner_all);
  }

  void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  void startServer() {
    auto listener = ipc::Listen(pipe_);
    ASSERT_TRUE(listener.has_value()) << listener.error().message();
    ServerSettings settings;
    settings.pprof_port = 0;
    const std::string resolvConf = resolv_conf_;
    settings.make_dns_backend = dns_backend_ ? dns_backend_ : [resolvConf] {
      return common::Result<std::unique_ptr<ni::DnsBackend>>(ni::makeResolvConfBackend(resolvConf));
    };
    // Only the fake of this test is Nebula here; nothing else is killed.
    settings.nebula.kill_nebula_processes = [] { return common::ok(); };
    const std::string nebula = nebula_;
    settings.nebula.nebula_location = [nebula] { return common::Result<std::string>(nebula); };
    settings.nebula.settle_time = 100ms;
    settings.request_read = request_read_;
    server_ = CoreServer::NewCoreServer(std::move(*listener), "", "/var/log/test.log", std::move(settings));
    run_ = std::thread([this] { (void)server_->Run(); });
  }
  void stopServer() {
    if (!server_) return;
    server_->Stop();
    run_.join();
    server_.reset();
  }
  void TearDown() override { stopServer(); }

  std::string routes() { return test_support::commandOutput(netns_->ipCommand("-4 route show")); }

  LogScope logs_;
  TempDir dir_;
  EnvScope programdata_{"PROGRAMDATA", dir_.path()};
  EnvScope user_{"VANTRI_CONSOLE_USER", "tester"};
  std::unique_ptr<OsStorage> files_ = makeSystemStorage();
  std::unique_ptr<test_support::NetnsScope> netns_;
  std::string resolv_conf_ = dir_.path() + "/resolv.conf";
  std::string pipe_ = dir_.path() + "/supervisor.sock";
  std::string nebula_;
  std::function<void(const common::protocol::UiRequest&)> request_read_;
  // Unset: the resolv.conf backend on resolv_conf_.
  std::function<common::Result<std::unique_ptr<ni::DnsBackend>>()> dns_backend_;
  std::unique_ptr<CoreServer> server_;
  std::thread run_;
};

// The sense is inverted: "1" means that IPv6 is off on lan0 and "0" that it is on.
constexpr const char* kLanIPv6 = "/proc/sys/net/ipv6/conf/lan0/disable_ipv6";

std::string sysctl(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  std::getline(in, value);
  return value;
}

// The links whose IPv6 the service's block covers, in this namespace.
std::vector<std::string> blockedLinks() {
  auto links = ni::makeSystemIPv6()->blockedLinks();
  EXPECT_TRUE(links.has_value()) << links.error().message();
  return links.value_or(std::vector<std::string>{"(unreadable)"});
}

constexpr const char* kConnectRequest =
    R"({"action":"vpn.connect","config":"static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n",)"
    R"("dnsServers":[{"nebula_ip":"10.42.0.1"}],"splitTunnelCidrs":[]})";
constexpr const char* kExitNodeConnectRequest =
    R"({"action":"vpn.connect","config":"static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n",)"
    R"("dnsServers":[{"nebula_ip":"10.42.0.1"}],"exitNode":{"public_ip":"203.0.113.20"},)"
    R"("splitTunnelCidrs":["198.51.100.0/24"]})";

// The state the service settles in after the request (ten states at most).
std::string connectUntilSettled(PipeClient& client, const char* request = kConnectRequest) {
  client.send(request);
  std::string state;
  for (int i = 0; i < 10 && state != "connected"; ++i) state = client.nextState();
  return state;
}

TEST_F(CoreNetnsTest, ConnectInstallsRoutesIPv6AndDnsAndDisconnectPutsEverythingBack) {
  const std::string routesBefore = routes();
  startServer();
  // The start-up reconcile has identified the LAN's gateway.
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: saved request action is", 20s));
  PipeClient client(pipe_);
  client.send(R"({"action":"vpn.requestCurrentState"})");
  EXPECT_EQ(client.nextOfType("primaryGateway").data,
            R"({"ssid":"","mac":"02:00:5e:00:00:01","label":"Wired Network using MAC 02:00:5e:00:00:01"})");

  client.send(R"({"action":"vpn.connect","config":"static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n",)"
              R"("dnsServers":[{"nebula_ip":"10.42.0.1"}],"exitNode":{"public_ip":"203.0.113.20"},)"
              R"("splitTunnelCidrs":["198.51.100.7/24","10.1.2.3/8","0.0.0.0/2","fd00::/8"]})");
  std::string state;
  for (int i = 0; i < 10 && state != "connected"; ++i) state = client.nextState();
  ASSERT_EQ(state, "connected");

  const std::string table = routes();
  EXPECT_NE(table.find("203.0.113.10 via 192.0.2.1 dev lan0 proto 88 metric 5"), std::string::npos) << table;
  EXPECT_NE(table.find("203.0.113.20 via 192.0.2.1 dev lan0 proto 88 metric 5"), std::string::npos) << table;
  EXPECT_NE(table.find("198.51.100.0/24 via 192.0.2.1 dev lan0 proto 88 metric 5"), std::string::npos) << table;
  EXPECT_NE(table.find("10.0.0.0/8 via 192.0.2.1 dev lan0 proto 88 metric 5"), std::string::npos) << table;
  EXPECT_EQ(table.find("0.0.0.0/2"), std::string::npos) << table;
  EXPECT_EQ(blockedLinks(), std::vector<std::string>{"lan0"});
  EXPECT_EQ(sysctl(kLanIPv6), "0") << "the uplink keeps its IPv6 configuration";
  EXPECT_NE(readFile(resolv_conf_).find("nameserver 10.42.0.1"), std::string::npos) << readFile(resolv_conf_);
  EXPECT_TRUE(logs_.capture().contains("supervisor: refusing split-tunnel CIDR \"0.0.0.0/2\": prefix /2 narrower than /4"));
  EXPECT_TRUE(logs_.capture().contains("supervisor: skipping non-IPv4 split-tunnel CIDR \"fd00::/8\""));
  auto snapshot = ni::PreviousDNSSettingsExists("lan0");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(*snapshot);

  client.send(R"({"action":"vpn.disconnect"})");
  EXPECT_EQ(client.nextState(), "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");
  EXPECT_EQ(routes(), routesBefore);
  EXPECT_TRUE(blockedLinks().empty());
  EXPECT_EQ(sysctl(kLanIPv6), "0");
  EXPECT_EQ(readFile(resolv_conf_), kOriginalResolvConf);
  auto still = ni::PreviousDNSSettingsExists("lan0");
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(*still) << "the snapshot is renamed to its _last name once applied";
}

// Passes every call to the resolv.conf backend and notes the ones that
// change DNS.
class ChangeRecordingBackend final : public ni::DnsBackend {
 public:
  ChangeRecordingBackend(std::unique_ptr<ni::DnsBackend> inner, std::shared_ptr<std::vector<std::string>> changes,
                         std::shared_ptr<std::mutex> mutex)
      : inner_(std::move(inner)), changes_(std::move(changes)), mutex_(std::move(mutex)) {}
  std::string name() const override { return inner_->name(); }
  common::Result<std::vector<ni::IpAddress>> staticServers(const ni::NetworkInterface& iface,
                                                           std::uint16_t family) override {
    return inner_->staticServers(iface, family);
  }
  common::Status setStaticServers(const ni::NetworkInterface& iface, std::uint16_t family,
                                  const std::vector<ni::IpAddress>& servers) override {
    note("set " + iface.name);
    return inner_->setStaticServers(iface, family, servers);
  }
  common::Status revert(const ni::NetworkInterface& iface) override {
    note("revert " + iface.name);
    return inner_->revert(iface);
  }
  common::Result<std::vector<ni::IpAddress>> effectiveServers(const ni::NetworkInterface& iface) override {
    return inner_->effectiveServers(iface);
  }
  common::Status renewDhcpV4(const ni::NetworkInterface& iface) override {
    note("renew " + iface.name);
    return inner_->renewDhcpV4(iface);
  }

 private:
  void note(const std::string& call) {
    std::scoped_lock lock(*mutex_);
    changes_->push_back(call);
  }
  std::unique_ptr<ni::DnsBackend> inner_;
  std::shared_ptr<std::vector<std::string>> changes_;
  std::shared_ptr<std::mutex> mutex_;
};

// A disconnect while disconnected and a trusted-network change restore
// nothing: there was no takeover, so every resolver setting stays as the
// network's manager left it.
TEST_F(CoreNetnsTest, TeardownWithoutATakeoverLeavesDnsAlone) {
  auto changes = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  const auto changed = [&] {
    std::scoped_lock lock(*mutex);
    return *changes;
  };
  dns_backend_ = [resolvConf = resolv_conf_, changes, mutex] {
    return common::Result<std::unique_ptr<ni::DnsBackend>>(
        std::make_unique<ChangeRecordingBackend>(ni::makeResolvConfBackend(resolvConf), changes, mutex));
  };
  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: saved request action is", 20s));
  PipeClient client(pipe_);
  client.send(R"({"action":"vpn.disconnect"})");
  // The start-up settle may still reach this client before the disconnect's own states.
  std::string first = client.nextState();
  if (first == "not connected") first = client.nextState();
  EXPECT_EQ(first, "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");
  client.send(R"({"action":"trustedNetworks.set","trustedNetworks":[{"name":"office","gatewayMacs":["02:00:5e:00:00:99"]}]})");
  client.nextOfType("trustedNetworks");
  EXPECT_EQ(client.nextState(), "not connected") << "the reconcile has settled";
  EXPECT_EQ(changed(), std::vector<std::string>{});
  EXPECT_FALSE(logs_.capture().contains("falling back to default restore"));
  EXPECT_EQ(readFile(resolv_conf_), kOriginalResolvConf);

  ASSERT_EQ(connectUntilSettled(client), "connected");
  EXPECT_FALSE(changed().empty());
  client.send(R"({"action":"vpn.disconnect"})");
  EXPECT_EQ(client.nextState(), "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");
  EXPECT_EQ(readFile(resolv_conf_), kOriginalResolvConf);
  EXPECT_TRUE(logs_.capture().contains("supervisor: restored previous DNS state on \"lan0\" (v4=dhcp)"));
}

// A manager that takes the uplink's address away for a moment takes our
// routes with it; with an exit node Nebula's own traffic would then go
// into the tunnel, so they come back while connected.
TEST_F(CoreNetnsTest, RoutesTakenAwayWhileConnectedComeBack) {
  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: saved request action is", 20s));
  PipeClient client(pipe_);
  ASSERT_EQ(connectUntilSettled(client, kExitNodeConnectRequest), "connected");

  sh(netns_->ipCommand("route del 203.0.113.20/32") + " && " + netns_->ipCommand("route del 198.51.100.0/24"));
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: route 198.51.100.0/24 via 192.0.2.1 on \"lan0\" had gone; added it again", 10s));
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: route 203.0.113.20/32 via 192.0.2.1 on \"lan0\" had gone; added it again", 10s));
  const std::string table = routes();
  for (const char* route : {"203.0.113.10 via 192.0.2.1 dev lan0 proto 88 metric 5",
                            "203.0.113.20 via 192.0.2.1 dev lan0 proto 88 metric 5",
                            "198.51.100.0/24 via 192.0.2.1 dev lan0 proto 88 metric 5"}) {
    EXPECT_NE(table.find(route), std::string::npos) << route << " missing:\n" << table;
  }

  client.send(R"({"action":"vpn.disconnect"})");
  EXPECT_EQ(client.nextState(), "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");
  EXPECT_EQ(routes().find("proto 88"), std::string::npos) << "a disconnect's removals are not put back:\n" << routes();
}

TEST_F(CoreNetnsTest, SecondConnectReplacesRoutesAndKeepsTheFirstDnsSnapshot) {
  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: saved request action is", 20s));
  PipeClient client(pipe_);
  const auto connect = [&](const std::string& host) {
    client.send(R"({"action":"vpn.connect","config":"static_host_map:\n  '10.42.0.1': [')" + host +
                R"(:4242']\n","dnsServers":[{"nebula_ip":"10.42.0.1"}],"splitTunnelCidrs":["198.51.100.0/24"]})");
    std::string state;
    for (int i = 0; i < 10 && state != "connected"; ++i) state = client.nextState();
    return state;
  };
  ASSERT_EQ(connect("203.0.113.10"), "connected");
  // At the second connect resolv.conf already names 10.42.0.1. Capturing it again would store the
  // tunnel's server as the user's own, and the disconnect would then restore the wrong DNS; hence
  // the first snapshot has to survive unchanged.
  auto first = ni::LoadPreviousDNSSettings("lan0");
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(connect("203.0.113.11"), "connected");

  const std::string table = routes();
  EXPECT_EQ(table.find("203.0.113.10"), std::string::npos) << table;
  EXPECT_NE(table.find("203.0.113.11 via 192.0.2.1"), std::string::npos) << table;
  // The first connect's routes went last added first.
  const auto lines = logs_.capture().lines();
  const auto removedSplit = std::find(lines.begin(), lines.end(),
                                      "INFO supervisor: route removed: 198.51.100.0/24 via 192.0.2.1 on \"lan0\"");
  const auto removedHost = std::find(lines.begin(), lines.end(),
                                     "INFO supervisor: route removed: 203.0.113.10/32 via 192.0.2.1 on \"lan0\"");
  ASSERT_NE(removedSplit, lines.end());
  ASSERT_NE(removedHost, lines.end());
  // Each find returns the first match in a list taken before the disconnect, so both lines come
  // from the changeover between the connects; the smaller iterator is the line logged earlier.
  EXPECT_LT(removedSplit, removedHost);
  EXPECT_TRUE(logs_.capture().contains(
      "supervisor: in-flight DNS snapshot already on disk for \"lan0\" (cause=user-connect); not overwriting"));
  auto second = ni::LoadPreviousDNSSettings("lan0");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first) << "the snapshot from before the first takeover stays";

  client.send(R"({"action":"vpn.disconnect"})");
  EXPECT_EQ(client.nextState(), "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");
  EXPECT_EQ(readFile(resolv_conf_), kOriginalResolvConf);
}

TEST_F(CoreNetnsTest, HandshakeArrivingAfterTheDisconnectLeavesDnsAlone) {
  // A Nebula whose lighthouse answers only after the user has given up; its
  // kill is a no-op here, so the late line really reaches the server.
  std::ofstream(nebula_) << "#!/bin/sh\n"
                            "echo 'level=info msg=\"Nebula interface is active\" network=10.42.0.17/16'\n"
                            "sleep 1\n"
                            "echo 'level=info msg=\"Handshake message received\" handshake=\"map[stage:2 style:ix]\" vpnIp=10.42.0.1'\n"
                            "sleep 1\n";
  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: saved request action is", 20s));
  PipeClient client(pipe_);
  client.send(R"({"action":"vpn.connect","config":"static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n",)"
              R"("dnsServers":[{"nebula_ip":"10.42.0.1"}],"splitTunnelCidrs":[]})");
  std::string state;
  // The script holds the handshake line back for a second, so the state to wait for is
  // "connecting"; the disconnect has to go out within that second for the handshake to arrive too
  // late.
  for (int i = 0; i < 5 && state != "connecting"; ++i) state = client.nextState();
  ASSERT_EQ(state, "connecting");
  client.send(R"({"action":"vpn.disconnect"})");
  EXPECT_EQ(client.nextState(), "disconnecting");
  EXPECT_EQ(client.nextState(), "not connected");

  // Both lines must appear before the file is checked: until the late handshake has been handled,
  // an untouched resolv.conf would prove nothing.
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: first lighthouse handshake confirmed from 10.42.0.1", 5s));
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: tunnel no longer wanted (state \"not connected\")", 5s));
  EXPECT_EQ(readFile(resolv_conf_), kOriginalResolvConf);
  client.send(R"({"action":"vpn.requestCurrentState"})");
  EXPECT_EQ(client.nextOfType("currentState").data, "not connected");
}

// A connect read just before a stop and carried on after its teardown: the
// restore stays the last thing done to the machine.
TEST_F(CoreNetnsTest, ConnectOvertakenByAStopLeavesTheMachineAsTheStopLeftIt) {
  std::promise<void> held;
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  request_read_ = [&held, release](const common::protocol::UiRequest& request) {
    if (request.action != "vpn.connect") return;
    held.set_value();
    release.wait();
  };
  const std::string routesBefore = routes();
  const std::string ipv6Before = sysctl(kLanIPv6);
  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: saved request action is", 20s));
  PipeClient client(pipe_);
  client.send(kExitNodeConnectRequest);
  ASSERT_EQ(held.get_future().wait_for(10s), std::future_status::ready);

  server_->Stop();
  released.set_value();
  run_.join();
  server_.reset();

  EXPECT_TRUE(logs_.capture().contains("supervisor: service stopping; connect not carried out"));
  EXPECT_FALSE(logs_.capture().contains("supervisor: Starting nebula"));
  EXPECT_EQ(routes(), routesBefore);
  EXPECT_EQ(readFile(resolv_conf_), kOriginalResolvConf);
  EXPECT_EQ(sysctl(kLanIPv6), ipv6Before);
  EXPECT_TRUE(blockedLinks().empty());
}

TEST_F(CoreNetnsTest, StartAfterACrashRemovesStrayRoutesAndRescuesDns) {
  // What a run killed while connected leaves behind: a route of ours in the
  // kernel table, DNS taken over, and the snapshot of the user's DNS.
  auto os = ni::makeSystemNetwork();
  ASSERT_TRUE(os.has_value());
  // Protocol 88 and metric 5 are the values a connect gives its routes, so the start can tell this
  // one from the default route, which is not its own.
  sh(netns_->ipCommand("route add 203.0.113.10/32 via 192.0.2.1 dev lan0 proto 88 metric 5"));
  auto backend = ni::makeResolvConfBackend(resolv_conf_);
  ni::DnsControl dns(*backend, 100ms);
  auto lan = [&] {
    auto snapshot = ni::Enumerate(**os);
    for (const auto& iface : *snapshot) {
      if (iface.name == "lan0") return iface;
    }
    return ni::NetworkInterface{};
  }();
  ASSERT_EQ(lan.name, "lan0");
  auto captured = dns.CapturePreviousDNSSettings(lan);
  ASSERT_TRUE(captured.has_value());
  ASSERT_TRUE(ni::SavePreviousDNSSettings("lan0", &*captured).has_value());
  ASSERT_TRUE(dns.SetDNSServers(lan, {*ni::parseAddress("10.42.0.1")}).has_value());
  // Proves that the takeover changed the file; otherwise the later comparison with the original
  // would succeed even if the rescue did nothing.
  ASSERT_NE(readFile(resolv_conf_), kOriginalResolvConf);

  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: startup rescue restored DNS on \"lan0\"", 20s));
  EXPECT_EQ(readFile(resolv_conf_), kOriginalResolvConf);
  EXPECT_TRUE(logs_.capture().contains("supervisor: removed route 203.0.113.10/32 via 192.0.2.1 on \"lan0\" left by an earlier run"));
  EXPECT_EQ(routes().find("203.0.113.10"), std::string::npos) << routes();
  // No saved request: the user wanted no tunnel.
  EXPECT_TRUE(logs_.capture().waitFor("supervisor: saved request action is \"vpn.disconnect\"; settling in disconnected state", 10s));
}

// Killed just after the uplink moved: the takeover of the old uplink is
// rescued from the user's snapshot of it, which is then used up.
TEST_F(CoreNetnsTest, StartAfterACrashRestoresALeftUplinkFromItsSnapshot) {
  if (std::system((netns_->ipCommand("link add old0 type dummy") + " 2>/dev/null").c_str()) != 0) {
    sh(netns_->ipCommand("link add old0 type ifb"));
  }
  sh(netns_->ipCommand("link set old0 up"));
  auto os = ni::makeSystemNetwork();
  ASSERT_TRUE(os.has_value());
  auto interfaces = ni::Enumerate(**os);
  ASSERT_TRUE(interfaces.has_value());
  auto old = std::find_if(interfaces->begin(), interfaces->end(), [](const auto& i) { return i.name == "old0"; });
  ASSERT_NE(old, interfaces->end());
  auto backend = ni::makeResolvConfBackend(resolv_conf_);
  ni::DnsControl dns(*backend, 100ms);
  auto captured = dns.CapturePreviousDNSSettings(*old);
  ASSERT_TRUE(captured.has_value());
  ASSERT_TRUE(ni::SavePreviousDNSSettings("old0", &*captured).has_value());
  ASSERT_TRUE(dns.SetDNSServers(*old, {*ni::parseAddress("10.42.0.1")}).has_value());
  ASSERT_TRUE(recordChangedInterface(*files_, ChangedSetting::dnsTakenOver, "old0").has_value());

  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: startup rescue restored DNS on \"old0\" (v4=dhcp) from snapshot", 20s));
  // The reconcile goes on after the rescue has cleared its marks.
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: saved request action is", 10s));
  EXPECT_FALSE(logs_.capture().contains("without a snapshot"));
  EXPECT_EQ(readFile(resolv_conf_), kOriginalResolvConf);
  auto left = ni::PreviousDNSSettingsExists("old0");
  ASSERT_TRUE(left.has_value());
  EXPECT_FALSE(*left) << "the snapshot is used up, as at a disconnect";
  auto recorded = retrieveChangedInterfaces(*files_, ChangedSetting::dnsTakenOver);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_TRUE(recorded->empty());
}

void writeSysctl(const std::string& path, const std::string& value) { std::ofstream(path) << value << "\n"; }

// IPv6 is blocked and given back only where it was on: an administrator's
// "off" survives a connect and a disconnect, and is never blocked over.
TEST_F(CoreNetnsTest, DisconnectGivesIPv6BackOnlyWhereTheServiceBlockedIt) {
  struct Row {
    const char* name;
    const char* before;
    std::vector<std::string> blocked;
  };
  const Row rows[] = {
      {"IPv6 on before connect", "0", {"lan0"}},
      {"IPv6 off by the administrator", "1", {}},
  };
  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: saved request action is", 20s));
  PipeClient client(pipe_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeSysctl(kLanIPv6, row.before);
    ASSERT_EQ(connectUntilSettled(client), "connected");
    EXPECT_EQ(blockedLinks(), row.blocked);
    EXPECT_EQ(sysctl(kLanIPv6), row.before);
    client.send(R"({"action":"vpn.disconnect"})");
    EXPECT_EQ(client.nextState(), "disconnecting");
    EXPECT_EQ(client.nextState(), "not connected");
    EXPECT_EQ(sysctl(kLanIPv6), row.before);
    EXPECT_TRUE(blockedLinks().empty());
  }
  EXPECT_TRUE(logs_.capture().contains("supervisor: IPv6 already unbound on \"lan0\""));
}

// A run killed while connected, then a start as after a reboot to the login
// screen: nobody is logged in, so the console user's DNS snapshot cannot be
// found, yet DNS comes back from the service's own durable mark and IPv6
// from the block it left in the kernel; an interface that an earlier
// version switched off with disable_ipv6 (and recorded) is switched back
// on, and one the administrator had switched off stays off.
TEST_F(CoreNetnsTest, StartAfterACrashWithNobodyLoggedInRestoresDnsAndOnlyOurIPv6) {
  for (const char* link : {"adm0", "old0"}) {
    if (std::system((netns_->ipCommand(std::string("link add ") + link + " type dummy") + " 2>/dev/null").c_str()) != 0) {
      sh(netns_->ipCommand(std::string("link add ") + link + " type ifb"));
    }
    sh(netns_->ipCommand(std::string("link set ") + link + " up"));
  }
  const std::string admIPv6 = "/proc/sys/net/ipv6/conf/adm0/disable_ipv6";
  const std::string oldIPv6 = "/proc/sys/net/ipv6/conf/old0/disable_ipv6";
  writeSysctl(admIPv6, "1");
  const std::string root = dir_.path() + "/Korvane/Vantri";

  // What is on disk and in the kernel at the moment of the kill.
  std::map<std::string, std::string> onDisk;
  std::vector<std::string> blocked;
  {
    startServer();
    ASSERT_TRUE(logs_.capture().waitFor("supervisor: saved request action is", 20s));
    PipeClient client(pipe_);
    ASSERT_EQ(connectUntilSettled(client), "connected");
    blocked = blockedLinks();
    ASSERT_EQ(blocked, std::vector<std::string>{"lan0"});
    ASSERT_NE(readFile(resolv_conf_), kOriginalResolvConf);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file() || entry.is_symlink()) onDisk[entry.path().string()] = readFile(entry.path().string());
    }
    ASSERT_TRUE(onDisk.contains(root + "/dns_taken_over.json"));
    EXPECT_FALSE(onDisk.contains(root + "/ipv6_disabled.json")) << "the block is its own record";
  }
  stopServer();
  for (const auto& [path, bytes] : onDisk) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_TRUE(ni::makeSystemIPv6()->setBlockedLinks(blocked).has_value());
  writeSysctl(oldIPv6, "1");
  ASSERT_TRUE(recordChangedInterface(*files_, ChangedSetting::ipv6Off, "old0").has_value());
  ASSERT_NE(readFile(resolv_conf_), kOriginalResolvConf);

  EnvScope nobody("VANTRI_CONSOLE_USER", "");
  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: startup rescue restored DNS on \"lan0\" without a snapshot", 20s));
  // The reconcile goes on to the saved request, which nobody's is.
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: could not retrieve saved request during reconcile", 10s));
  EXPECT_EQ(readFile(resolv_conf_), kOriginalResolvConf);
  EXPECT_FALSE(std::filesystem::exists(resolv_conf_ + ni::kResolvConfOriginalSuffix));
  EXPECT_TRUE(blockedLinks().empty());
  EXPECT_EQ(test_support::commandOutput("ip netns exec " + netns_->name() + " nft list tables"), "");
  EXPECT_EQ(sysctl(kLanIPv6), "0");
  EXPECT_EQ(sysctl(oldIPv6), "0");
  EXPECT_EQ(sysctl(admIPv6), "1");
  EXPECT_TRUE(logs_.capture().contains("supervisor: re-enabling IPv6 binding on \"lan0\""));
  EXPECT_TRUE(logs_.capture().contains("supervisor: re-enabling IPv6 binding on \"old0\""));
  for (const auto kind : {ChangedSetting::ipv6Off, ChangedSetting::dnsTakenOver}) {
    auto recorded = retrieveChangedInterfaces(*files_, kind);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_TRUE(recorded->empty());
  }
}

TEST_F(CoreNetnsTest, SavedConnectIsAppliedAtStartUnlessTheNetworkIsTrusted) {
  common::protocol::UiRequest saved;
  saved.action = common::protocol::kActionConnect;
  saved.config_yaml = "static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n";
  saved.dns_servers = {{"", "10.42.0.1", "", "", ""}};
  ASSERT_TRUE(storeLatestRequest(*files_, saved).has_value());
  ASSERT_TRUE(storeTrustedNetworks(*files_, {{"Home", {"02:00:5E:00:00:01"}, {}, {}}}).has_value());

  startServer();
  ASSERT_TRUE(logs_.capture().waitFor("supervisor: current primary \"lan0\" is a trusted network; settling in safe-zone state", 20s));
  PipeClient client(pipe_);
  client.send(R"({"action":"vpn.requestCurrentState"})");
  EXPECT_EQ(client.nextState(), "trusted network");
  EXPECT_EQ(routes().find("203.0.113.10"), std::string::npos);

  // Once the network is no longer trusted, the saved connect is carried out.
  client.send(R"({"action":"trustedNetworks.set","trustedNetworks":[]})");
  std::string state;
  for (int i = 0; i < 10 && state != "connected"; ++i) state = client.nextState();
  EXPECT_EQ(state, "connected");
  EXPECT_NE(routes().find("203.0.113.10 via 192.0.2.1"), std::string::npos);
}

}  // namespace
}  // namespace wardend::core
