// The systemd-networkd backend against the fake org.freedesktop.network1 on
// a private bus daemon of the test's own (DBUS_SYSTEM_BUS_ADDRESS points at
// it), with a networkd state directory and a networkctl of the test's own:
// the calls it makes on the uplink, and where it says the servers came from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/network_interface/dns_backends.h"
#include "service/network_interface/fake_networkd.h"

namespace wardend::network_interface {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeLink;
using testing::FakeNetworkd;
using testing::LinkDns;
using testing::LinkRuntime;
using testing::PrivateSystemBus;

IpAddress ip(std::string_view text) { return parseAddress(text).value(); }

class NetworkdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateSystemBus>("hx-networkd");
    ASSERT_FALSE(bus_->dir().empty());
    if (bus_->address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    dir_ = bus_->dir();
    fake_ = std::make_unique<FakeNetworkd>(bus_->address());
    ASSERT_TRUE(fake_->ready());
    fake_->setLink(dhcpLink());
    uplink_.name = uplink_.guid = "eth0";
    uplink_.display_name = "Office LAN";
    uplink_.index = 2;
    fs::create_directories(dir_ / "links");
    linkState("configured");
    // A networkctl that records what it was asked.
    renew_.networkd_state_dir = (dir_ / "links").string();
    renew_.networkctl = (dir_ / "networkctl").string();
    std::ofstream(renew_.networkctl) << "#!/bin/sh\necho \"$@\" >> " << (dir_ / "networkctl.log").string() << "\n";
    fs::permissions(renew_.networkctl, fs::perms::owner_all);
    auto backend = makeNetworkdBackend(renew_);
    ASSERT_TRUE(backend.has_value()) << backend.error().message();
    backend_ = std::move(*backend);
  }
  void TearDown() override {
    backend_.reset();
    fake_.reset();
    bus_.reset();
  }

  static FakeLink dhcpLink() { return FakeLink{2, {{"192.0.2.1", "DHCPv4"}, {"fd00:1::1", "NDisc"}}, {}}; }
  void linkState(const std::string& admin_state) {
    std::ofstream(dir_ / "links" / "2") << "# This is private data. Do not parse.\nADMIN_STATE=" << admin_state
                                        << "\nOPER_STATE=routable\n";
  }
  std::string networkctlLog() const {
    std::ifstream in(dir_ / "networkctl.log");
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
  }
  std::vector<std::string> callsSince(std::size_t from) {
    const auto calls = fake_->calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end()};
  }

  fs::path dir_;
  std::unique_ptr<PrivateSystemBus> bus_;
  std::unique_ptr<FakeNetworkd> fake_;
  std::unique_ptr<ManagedDnsBackend> backend_;
  RenewOptions renew_;
  NetworkInterface uplink_;
};

// The takeover gives the uplink our IPv4 servers, no domains of its own and
// no default route, through networkd; clear and restore hand it back with
// RevertLinkDNS, and the restore renews the lease through networkctl.
TEST_F(NetworkdTest, TheUplinkChangesOnlyThroughNetworkd) {
  struct Row {
    const char* name;
    bool taken_over_first;
    std::function<common::Status(DnsControl&, const NetworkInterface&)> action;
    std::vector<std::string> want_calls;
    LinkRuntime want_runtime;
    std::string want_networkctl;
  };
  const std::vector<Row> rows = {
      {"takeover",
       false,
       [](DnsControl& dns, const NetworkInterface& link) {
         return dns.SetDNSServers(link, {ip("10.0.0.53"), ip("fd00::53"), ip("10.0.0.54"), ip("10.0.0.53")});
       },
       {"SetLinkDNS 2 [2:10.0.0.53 2:10.0.0.54]", "SetLinkDomains 2 []", "SetLinkDefaultRoute 2 false"},
       {std::vector<std::string>{"2:10.0.0.53", "2:10.0.0.54"}, std::vector<std::string>{}, false},
       ""},
      {"IPv6 servers only hand the link back",
       true,
       [](DnsControl& dns, const NetworkInterface& link) { return dns.SetDNSServers(link, {ip("fd00::53")}); },
       {"RevertLinkDNS 2"},
       {},
       ""},
      {"clear",
       true,
       [](DnsControl& dns, const NetworkInterface& link) { return dns.ClearDNSServers(link); },
       {"RevertLinkDNS 2"},
       {},
       ""},
      {"restore",
       true,
       [](DnsControl& dns, const NetworkInterface& link) { return dns.RestoreDNSServers(link); },
       {"RevertLinkDNS 2", "DescribeLink 2"},
       {},
       "renew eth0\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_->setLink(dhcpLink());
    fs::remove(dir_ / "networkctl.log");
    DnsControl dns(*backend_, 0ms);
    if (row.taken_over_first) {
      ASSERT_TRUE(dns.SetDNSServers(uplink_, {ip("10.0.0.53")}).has_value());
    }
    const std::size_t from = fake_->calls().size();
    auto done = row.action(dns, uplink_);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(callsSince(from), row.want_calls);
    EXPECT_EQ(fake_->runtime(2), row.want_runtime);
    EXPECT_EQ(networkctlLog(), row.want_networkctl);
  }
}

// A link networkd does not know fails with networkd's own text, after the
// step that failed.
TEST_F(NetworkdTest, AnUnknownLinkFailsWithNetworkdsReason) {
  NetworkInterface unknown = uplink_;
  unknown.name = unknown.guid = "eth9";
  unknown.index = 9;
  struct Row {
    const char* name;
    std::function<common::Status()> action;
    std::string want_error;
  };
  const std::vector<Row> rows = {
      {"takeover", [&] { return backend_->replaceServers(unknown, {ip("10.0.0.53")}); },
       "networkd: give \"eth9\" the DNS servers [10.0.0.53]: Link 9 not known"},
      {"revert", [&] { return backend_->revert(unknown); },
       "networkd: revert the DNS settings of \"eth9\": RevertLinkDNS: Link 9 not known"},
      {"servers",
       [&] {
         auto servers = backend_->effectiveServers(unknown);
         return servers ? common::ok() : common::Status(common::fail(servers.error()));
       },
       "networkd: describe \"eth9\": Link 9 not known"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto done = row.action();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(), row.want_error);
  }
}

// The snapshot says "static" only for servers of the link's .network file
// (DescribeLink's ConfigSource "static"); servers of leases, router
// advertisements and of a takeover that a crash left behind are "dhcp".
// Entries that are not a server of a known family are left out.
TEST_F(NetworkdTest, CaptureTellsTheNetworkFilesServersFromTheLeases) {
  struct Row {
    const char* name;
    std::vector<LinkDns> dns;
    std::optional<std::string> description;
    std::string want_v4_source;
    std::string want_v6_source;
    std::vector<std::string> want_v4_servers;
    std::vector<std::string> want_v6_servers;
    std::string want_error;  // empty: success
  };
  const std::vector<Row> rows = {
      {"servers from the lease and router advertisements",
       {{"192.0.2.1", "DHCPv4"}, {"fd00:1::1", "NDisc"}, {"fd00:1::2", "DHCPv6"}},
       {},
       "dhcp",
       "dhcp",
       {},
       {},
       ""},
      {"an IPv4 server of the .network file beside the lease",
       {{"192.0.2.53", "static"}, {"192.0.2.1", "DHCPv4"}, {"fd00:1::1", "NDisc"}},
       {},
       "static",
       "dhcp",
       {"192.0.2.53", "192.0.2.1"},
       {},
       ""},
      {"an IPv6 server of the .network file",
       {{"192.0.2.1", "DHCPv4"}, {"2001:db8::53", "static"}},
       {},
       "dhcp",
       "static",
       {},
       {"2001:db8::53"},
       ""},
      {"our servers left by a crash",
       {{"10.0.0.53", "runtime"}, {"192.0.2.1", "DHCPv4"}},
       {},
       "dhcp",
       "dhcp",
       {},
       {},
       ""},
      {"malformed entries",
       {},
       R"({"Index":2,"DNS":[{"Family":2,"Address":[192,0,2,7]},)"
       R"({"Family":2,"Address":[192,0,2],"ConfigSource":"static"},)"
       R"({"Family":7,"Address":[192,0,2,8],"ConfigSource":"static"},)"
       R"({"Family":2,"Address":[192,0,2,300],"ConfigSource":"static"},)"
       R"({"Family":2,"Address":"192.0.2.9","ConfigSource":"static"},"text",)"
       R"({"Family":2,"Address":[198,51,100,53],"ConfigSource":"static"}]})",
       "static",
       "dhcp",
       {"192.0.2.7", "198.51.100.53"},
       {},
       ""},
      {"no DNS at all", {}, R"({"Index":2})", "dhcp", "dhcp", {}, {}, ""},
      {"a description that is not JSON",
       {},
       "Link 2 is gone",
       "",
       "",
       {},
       {},
       "network_interface: determine IPv4 DNS source on \"Office LAN\": networkd: describe \"eth0\": not a JSON "
       "object"},
  };
  DnsControl dns(*backend_, 0ms);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_->setLink(FakeLink{2, row.dns, row.description});
    auto captured = dns.CapturePreviousDNSSettings(uplink_);
    if (!row.want_error.empty()) {
      ASSERT_FALSE(captured.has_value());
      EXPECT_EQ(captured.error().message(), row.want_error);
      continue;
    }
    ASSERT_TRUE(captured.has_value()) << captured.error().message();
    EXPECT_EQ(captured->v4_source, row.want_v4_source);
    EXPECT_EQ(captured->v6_source, row.want_v6_source);
    EXPECT_EQ(captured->v4_servers, row.want_v4_servers);
    EXPECT_EQ(captured->v6_servers, row.want_v6_servers);
  }
}

// networkd keeps the .network file's servers itself, so a restore of any
// snapshot, "static" included, is RevertLinkDNS and never pins the
// captured servers as runtime ones.
TEST_F(NetworkdTest, RestoringASnapshotHandsBackInsteadOfPinningServers) {
  EXPECT_TRUE(backend_->ownerKeepsSettings(uplink_));
  struct Row {
    const char* name;
    const char* source;
  };
  const std::vector<Row> rows = {{"a static snapshot", kDNSSourceStatic}, {"a DHCP snapshot", kDNSSourceDHCP}};
  DnsControl dns(*backend_, 0ms);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_->setLink(FakeLink{2, {{"192.0.2.53", "static"}, {"192.0.2.1", "DHCPv4"}}, {}});
    ASSERT_TRUE(dns.SetDNSServers(uplink_, {ip("10.0.0.53")}).has_value());
    PreviousDNSSettings snapshot;
    snapshot.v4_source = row.source;
    snapshot.v6_source = kDNSSourceDHCP;
    snapshot.v4_servers = {"192.0.2.53"};
    const std::size_t from = fake_->calls().size();
    auto restored = dns.ApplyPreviousDNSSettings(uplink_, &snapshot);
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"RevertLinkDNS 2", "DescribeLink 2"}));
    EXPECT_EQ(fake_->runtime(2), LinkRuntime{});
  }
}

// A link is networkd's when its state file says networkd manages it and
// networkd is on the bus.
TEST_F(NetworkdTest, ManagesLinksItsStateFileClaimsWhileItRuns) {
  struct Row {
    const char* name;
    const char* admin_state;  // null: no state file
    bool running;
    bool want;
  };
  const std::vector<Row> rows = {
      {"a configured link", "configured", true, true},
      {"a link networkd only watches", "unmanaged", true, false},
      {"a link without a state file", nullptr, true, false},
      {"a configured link while networkd is gone", "configured", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir_ / "links" / "2");
    if (row.admin_state != nullptr) linkState(row.admin_state);
    if (!row.running) fake_.reset();
    EXPECT_EQ(backend_->manages(uplink_), row.want);
  }
}

}  // namespace
}  // namespace wardend::network_interface
