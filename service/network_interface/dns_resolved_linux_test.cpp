// The resolved backend against the fake org.freedesktop.resolve1 on a private
// bus daemon of the test's own (DBUS_SYSTEM_BUS_ADDRESS points at it), so the
// calls and their arguments are checked as they travel on the bus.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include <filesystem>

#include "service/network_interface/dns_backends.h"
#include "service/network_interface/fake_resolved.h"

namespace wardend::network_interface {
namespace {

namespace fs = std::filesystem;
using testing::FakeResolved;
using testing::PrivateSystemBus;
using testing::v4;
using testing::v6;

// value() throws on text that does not parse, so a mistyped literal fails the test instead of
// passing as an empty address.
IpAddress ip(std::string_view text) { return parseAddress(text).value(); }

// Addresses are compared as text so that a failed expectation prints readable servers; order and
// duplicates are kept.
std::vector<std::string> texts(const std::vector<IpAddress>& addrs) {
  std::vector<std::string> out;
  for (const auto& a : addrs) out.push_back(a.toString());
  return out;
}

// The stream truncates an existing file and is closed on return, so the whole text is on hand for
// whoever opens the path next.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Each test gets its own bus daemon, a fake resolved on it and a backend connected to the same
// bus, built in that order because each needs the one before. Link 12 starts without servers, and
// the calls the fake records are what the tests compare.
class ResolvedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateSystemBus>("hx-resolved");
    ASSERT_FALSE(bus_->dir().empty());
    // A machine without a working dbus-daemon skips these tests, while a missing directory above
    // is a real failure.
    if (bus_->address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    dir_ = bus_->dir();
    fake_ = std::make_unique<FakeResolved>(bus_->address());
    ASSERT_TRUE(fake_->ready());
    // ifindex 12 is encoded as "_312" by sd-bus, unlike "_2" for a naive path.
    link_.name = link_.guid = link_.display_name = "eth1";
    link_.index = 12;
    // The link has to be known to the fake even with no servers: reading an index it was never
    // given is an error, not an empty list.
    fake_->setLink(12, {});
    // The backend opens the system bus at this point, so the private daemon must already be up and
    // the fake already ready.
    auto backend = makeResolvedBackend();
    ASSERT_TRUE(backend.has_value()) << backend.error().message();
    backend_ = std::move(*backend);
  }
  void TearDown() override {
    // Clients go before the daemon they are connected to. TearDown also runs after a skipped
    // SetUp, when the backend and the fake are still null and reset does nothing.
    backend_.reset();
    fake_.reset();
    bus_.reset();
  }

  fs::path dir_;
  // Members are destroyed in reverse order, so this declaration order also takes down the backend,
  // then the fake, then the bus.
  std::unique_ptr<PrivateSystemBus> bus_;
  std::unique_ptr<FakeResolved> fake_;
  std::unique_ptr<DnsBackend> backend_;
  NetworkInterface link_;
};

TEST_F(ResolvedTest, SetLinkDNSCarriesIndexFamiliesAndBytesAndKeepsTheOtherFamily) {
  // IPv6 is listed first on purpose: the backend writes IPv4 before IPv6 whatever order it read.
  fake_->setLink(12, {v6("2001:db8::1"), v4(192, 0, 2, 1)});
  ASSERT_TRUE(backend_->setStaticServers(link_, kFamilyIPv4, {ip("10.0.0.53"), ip("10.0.0.54")}).has_value());
  // The prefix is the address family sent on the bus: 2 is AF_INET and 10 is AF_INET6. The old
  // IPv4 server is replaced, and the IPv6 one is written back after the two new ones.
  EXPECT_EQ(fake_->linkServers(12), (std::vector<std::string>{"2:10.0.0.53", "2:10.0.0.54", "10:2001:db8::1"}));
  ASSERT_TRUE(backend_->setStaticServers(link_, kFamilyIPv6, {ip("fd00::53")}).has_value());
  EXPECT_EQ(fake_->linkServers(12), (std::vector<std::string>{"2:10.0.0.53", "2:10.0.0.54", "10:fd00::53"}));
  // Each change costs one read, to learn the other family's servers, and one write holding both
  // families.
  EXPECT_EQ(fake_->calls(),
            (std::vector<std::string>{
                "Get DNS /org/freedesktop/resolve1/link/_312", "SetLinkDNS 12 [2:10.0.0.53 2:10.0.0.54 10:2001:db8::1]",
                "Get DNS /org/freedesktop/resolve1/link/_312", "SetLinkDNS 12 [2:10.0.0.53 2:10.0.0.54 10:fd00::53]"}));
}

TEST_F(ResolvedTest, StaticServersAreTheLinksOwnByFamily) {
  // The families are interleaved to show that filtering keeps the link's order within a family.
  fake_->setLink(12, {v4(192, 0, 2, 1), v6("2001:db8::1"), v4(192, 0, 2, 2)});
  auto four = backend_->staticServers(link_, kFamilyIPv4);
  ASSERT_TRUE(four.has_value()) << four.error().message();
  EXPECT_EQ(texts(*four), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  auto six = backend_->staticServers(link_, kFamilyIPv6);
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(texts(*six), (std::vector<std::string>{"2001:db8::1"}));
}

// Clearing the last static family leaves the link without servers of its
// own (and its other settings as they were); clearing a link with nothing
// static sends nothing.
TEST_F(ResolvedTest, ClearingTheLastFamilyClearsOnlyTheLinksServers) {
  fake_->setLink(12, {v4(10, 0, 0, 53), v6("fd00::53")});
  // The IPv6 server is still kept here, so this goes out as a shorter list and not as a clear.
  ASSERT_TRUE(backend_->setStaticServers(link_, kFamilyIPv4, {}).has_value());
  // Now neither family has servers but the link still had one, so the backend reverts, which sends
  // an empty list.
  ASSERT_TRUE(backend_->setStaticServers(link_, kFamilyIPv6, {}).has_value());
  // The link is already empty, so the call ends after its read; that is the fifth and last entry
  // below.
  ASSERT_TRUE(backend_->setStaticServers(link_, kFamilyIPv6, {}).has_value());
  EXPECT_TRUE(fake_->linkServers(12).empty());
  EXPECT_EQ(fake_->calls(),
            (std::vector<std::string>{"Get DNS /org/freedesktop/resolve1/link/_312", "SetLinkDNS 12 [10:fd00::53]",
                                      "Get DNS /org/freedesktop/resolve1/link/_312", "SetLinkDNS 12 []",
                                      "Get DNS /org/freedesktop/resolve1/link/_312"}));
}

TEST_F(ResolvedTest, EffectiveServersFallBackToTheGlobalOnes) {
  // Link 12 has no servers of its own, so the manager's list is read. Only entries with ifindex 0
  // count as global, so the one for ifindex 7 must not come back.
  fake_->setGlobal({{0, v4(198, 51, 100, 1)}, {7, v4(203, 0, 113, 7)}, {0, v6("2001:db8::53")}});
  auto global = backend_->effectiveServers(link_);
  ASSERT_TRUE(global.has_value()) << global.error().message();
  EXPECT_EQ(texts(*global), (std::vector<std::string>{"198.51.100.1", "2001:db8::53"}));
  // One server on the link is enough to hide the global ones; the two lists are not merged.
  fake_->setLink(12, {v4(10, 0, 0, 53)});
  auto own = backend_->effectiveServers(link_);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(texts(*own), (std::vector<std::string>{"10.0.0.53"}));
}

TEST_F(ResolvedTest, RevertClearsTheServersOfTheLinkByIndex) {
  fake_->setLink(12, {v4(10, 0, 0, 53)});
  ASSERT_TRUE(backend_->revert(link_).has_value());
  EXPECT_TRUE(fake_->linkServers(12).empty());
  // Revert needs no read first: it writes the empty list whatever the link holds.
  EXPECT_EQ(fake_->calls(), (std::vector<std::string>{"SetLinkDNS 12 []"}));
}

TEST_F(ResolvedTest, UnknownLinkAndMissingIndexFail) {
  NetworkInterface unknown = link_;
  unknown.index = 99;
  auto read = backend_->staticServers(unknown, kFamilyIPv4);
  ASSERT_FALSE(read.has_value());
  // Only the start is compared, since the rest of the message is the bus error's own text. The
  // name is still eth1 because only the index was changed in the copy.
  EXPECT_EQ(read.error().message().rfind("resolved: read DNS of \"eth1\": ", 0), 0u) << read.error().message();
  NetworkInterface no_index = link_;
  // An index must be above 0. Zero is refused before the bus is used, so the message below is
  // exact and carries no bus error.
  no_index.index = 0;
  auto set = backend_->setStaticServers(no_index, kFamilyIPv4, {ip("10.0.0.53")});
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(), "resolved: link \"eth1\" has no index");
}

// The whole takeover through DnsControl, as the service runs it.
TEST_F(ResolvedTest, ControlTakesOverAndRestores) {
  DnsControl dns(*backend_, std::chrono::milliseconds(0));
  auto before = dns.CapturePreviousDNSSettings(link_);
  ASSERT_TRUE(before.has_value()) << before.error().message();
  // A link without servers of its own counts as automatic, which is what makes the restore below
  // clear it.
  EXPECT_EQ(before->v4_source, "dhcp");
  ASSERT_TRUE(dns.SetDNSServers(link_, {ip("10.0.0.53"), ip("10.0.0.53"), ip("fd00::53")}).has_value());
  // The repeated IPv4 server arrives once, and the IPv6 one is not set on the link at all.
  EXPECT_EQ(fake_->linkServers(12), (std::vector<std::string>{"2:10.0.0.53"}));
  EXPECT_FALSE(dns.IsDNSv4FromDHCP(link_).value());
  EXPECT_TRUE(dns.IsDNSv6FromDHCP(link_).value());
  ASSERT_TRUE(dns.ApplyPreviousDNSSettings(link_, &*before).has_value());
  EXPECT_TRUE(fake_->linkServers(12).empty());
  std::vector<std::string> changes;
  for (const auto& call : fake_->calls()) {
    // Reads are left out, so the test fixes what is changed and in which order, not how often the
    // state is looked up.
    if (call.rfind("Get ", 0) != 0) changes.push_back(call);
  }
  // The re-clear of IPv6 after the set changes nothing and sends nothing.
  EXPECT_EQ(changes, (std::vector<std::string>{"SetLinkDNS 12 [2:10.0.0.53]", "SetLinkDNS 12 []"}));
}

// The tunnel link takes every name ("~.") and the default route beside its
// servers, so resolved asks it first whatever the other links hold; any
// other link gets its servers only.
TEST_F(ResolvedTest, TheTunnelLinkTakesEveryNameAndTheDefaultRoute) {
  NetworkInterface tunnel;
  // The backend recognises the tunnel by its name alone, so the name must be this constant; the
  // index is only used to address the calls.
  tunnel.name = tunnel.guid = tunnel.display_name = kTunnelDeviceName;
  tunnel.index = 13;
  fake_->setLink(13, {});
  DnsControl dns(*backend_, std::chrono::milliseconds(0));
  // The ordinary link goes first with the same server, so the two extra calls can be traced to the
  // tunnel's name and not to the address.
  ASSERT_TRUE(dns.SetDNSServers(link_, {ip("10.0.0.53")}).has_value());
  ASSERT_TRUE(dns.SetDNSServers(tunnel, {ip("10.0.0.53")}).has_value());
  std::vector<std::string> changes;
  for (const auto& call : fake_->calls()) {
    if (call.rfind("Get ", 0) != 0) changes.push_back(call);
  }
  // The servers are set before the names are routed to the link, so queries are not sent to a
  // tunnel that has none yet.
  EXPECT_EQ(changes, (std::vector<std::string>{"SetLinkDNS 12 [2:10.0.0.53]", "SetLinkDNS 13 [2:10.0.0.53]",
                                               "SetLinkDomains 13 [.:true]", "SetLinkDefaultRoute 13 true"}));
}

// The backend follows what resolv.conf is as well as who is on the bus: a
// resolved that runs behind a plain file would not see its per-link servers.
TEST_F(ResolvedTest, BackendChoiceFollowsResolvConfAndTheNamesOnTheBus) {
  const std::string stub = (dir_ / "stub-resolv.conf").string();
  writeFile(stub, "# This is /run/systemd/resolve/stub-resolv.conf\nnameserver 127.0.0.53\noptions edns0 trust-ad\n");
  const std::string plain = (dir_ / "plain-resolv.conf").string();
  writeFile(plain, "nameserver 192.0.2.1\n");
  const std::string linked = (dir_ / "linked-resolv.conf").string();
  // The link is created whether or not its target exists on the machine running the test.
  fs::create_symlink("/run/systemd/resolve/stub-resolv.conf", linked);
  struct Row {
    const char* name;
    std::string resolv_conf;
    // Null leaves the override unset, so the choice is made automatically.
    const char* forced;
    bool resolved_on_bus;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"a copy of resolved's stub while resolved runs", stub, nullptr, true, "resolved"},
      {"a link to resolved's stub while resolved runs", linked, nullptr, true, "resolved"},
      {"a plain file while resolved runs", plain, nullptr, true, "resolvconf"},
      {"resolved's stub without resolved", stub, nullptr, false, "resolvconf"},
      {"forced to the file", stub, "resolvconf", true, "resolvconf"},
      {"forced to resolved", plain, "resolved", true, "resolved"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fake is not started again, so a row whose result depends on resolved being on the bus
    // must come before the first row that turns it off.
    if (!row.resolved_on_bus) fake_.reset();
    setenv("VANTRI_RESOLV_CONF", row.resolv_conf.c_str(), 1);
    if (row.forced != nullptr) setenv("VANTRI_DNS_BACKEND", row.forced, 1);
    else unsetenv("VANTRI_DNS_BACKEND");
    auto chosen = makeDnsBackend();
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
    EXPECT_EQ(chosen->backend->name(), row.want);
    EXPECT_FALSE(chosen->reason.empty());
  }
  // An unknown name is an error, not a fall back to automatic choice, and the message lists the
  // accepted names.
  setenv("VANTRI_DNS_BACKEND", "dnsmasq", 1);
  auto unknown = makeDnsBackend();
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "network_interface: unknown DNS backend \"dnsmasq\" (want \"resolved\" or \"resolvconf\")");
  // The environment belongs to the whole process, so values left set would steer tests that run
  // later in it.
  unsetenv("VANTRI_DNS_BACKEND");
  unsetenv("VANTRI_RESOLV_CONF");
}

}  // namespace
}  // namespace wardend::network_interface
