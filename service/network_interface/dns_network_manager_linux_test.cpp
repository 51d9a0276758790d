// The NetworkManager backend against the fake org.freedesktop.NetworkManager
// on a private bus daemon of the test's own (DBUS_SYSTEM_BUS_ADDRESS points
// at it): the connections it reapplies on the uplink, key by key, the
// servers it reads from it, and its watch of NetworkManager's restarts and
// of devices activated again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "service/network_interface/dns_backends.h"
#include "service/network_interface/fake_network_manager.h"

namespace wardend::network_interface {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConnectionText;
using testing::ConnectionWriter;
using testing::countOf;
using testing::FakeDevice;
using testing::FakeNetworkManager;
using testing::kDeviceActivated;
using testing::kDeviceIpConfig;
using testing::MatchRuleWatch;
using testing::nmIPv4List;
using testing::nmPackedIPv4;
using testing::PrivateBus;

constexpr std::uint32_t kDeviceUnmanaged = 10;
constexpr std::uint32_t kDeviceDisconnected = 30;
constexpr std::uint32_t kDeviceDeactivating = 110;
constexpr const char* kAddMatchOfTheWatch = "member='NameOwnerChanged',arg0='org.freedesktop.NetworkManager'";
constexpr const char* kAddMatchOfStateChanges = "member='StateChanged'";

IpAddress ip(std::string_view text) { return parseAddress(text).value(); }

// Pieces of a connection (a{sa{sv}}) for the fake to hold.
using Append = std::function<int(sd_bus_message*)>;

Append entry(std::string key, std::string signature, Append value) {
  return [=](sd_bus_message* m) {
    int rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (rc >= 0) rc = sd_bus_message_append(m, "s", key.c_str());
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, signature.c_str());
    if (rc >= 0) rc = value(m);
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    return rc;
  };
}
Append text(std::string key, std::string value) {
  return entry(std::move(key), "s",
               [value](sd_bus_message* m) { return sd_bus_message_append(m, "s", value.c_str()); });
}
Append texts(std::string key, std::vector<std::string> values) {
  return entry(std::move(key), "as", [values](sd_bus_message* m) {
    int rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s");
    for (const auto& v : values) {
      if (rc >= 0) rc = sd_bus_message_append(m, "s", v.c_str());
    }
    return rc >= 0 ? sd_bus_message_close_container(m) : rc;
  });
}
Append int32(std::string key, std::int32_t value) {
  return entry(std::move(key), "i", [value](sd_bus_message* m) { return sd_bus_message_append(m, "i", value); });
}
Append boolean(std::string key, bool value) {
  return entry(std::move(key), "b",
               [value](sd_bus_message* m) { return sd_bus_message_append(m, "b", static_cast<int>(value)); });
}
Append ipv4Servers(std::string key, std::vector<std::string> servers) {
  return entry(std::move(key), "au", [servers](sd_bus_message* m) {
    std::vector<std::uint32_t> packed;
    for (const auto& s : servers) packed.push_back(nmPackedIPv4(s));
    return sd_bus_message_append_array(m, 'u', packed.data(), packed.size() * 4);
  });
}
Append ipv6Servers(std::string key, std::vector<std::string> servers) {
  return entry(std::move(key), "aay", [servers](sd_bus_message* m) {
    int rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "ay");
    for (const auto& s : servers) {
      if (rc >= 0) rc = sd_bus_message_append_array(m, 'y', ip(s).bytes.data(), 16);
    }
    return rc >= 0 ? sd_bus_message_close_container(m) : rc;
  });
}
Append addressData(std::string address, std::uint32_t prefix) {
  return entry("address-data", "aa{sv}", [address, prefix](sd_bus_message* m) {
    return sd_bus_message_append(m, "aa{sv}", 1u, 2u, "address", "s", address.c_str(), "prefix", "u", prefix);
  });
}
Append setting(std::string name, std::vector<Append> entries) {
  return [=](sd_bus_message* m) {
    int rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
    if (rc >= 0) rc = sd_bus_message_append(m, "s", name.c_str());
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    for (const auto& e : entries) {
      if (rc >= 0) rc = e(m);
    }
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    return rc;
  };
}
ConnectionWriter connection(std::vector<Append> settings) {
  return [=](sd_bus_message* m) {
    int rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    for (const auto& s : settings) {
      if (rc >= 0) rc = s(m);
    }
    return rc >= 0 ? sd_bus_message_close_container(m) : rc;
  };
}

// The uplink's connection as NetworkManager hands it out: nested arrays and
// dictionaries, a setting without keys; `dns4` and `dns6` go into its ipv4
// and ipv6.
ConnectionWriter uplinkConnection(std::vector<Append> dns4 = {}, std::vector<Append> dns6 = {}) {
  std::vector<Append> ipv4 = {
      text("method", "auto"),
      addressData("192.168.1.20", 24),
      entry("addresses", "aau",
            [](sd_bus_message* m) {
              return sd_bus_message_append(m, "aau", 1u, 3u, nmPackedIPv4("192.168.1.20"), 24u, 0u);
            }),
  };
  ipv4.insert(ipv4.end(), dns4.begin(), dns4.end());
  ipv4.push_back(int32("route-metric", 100));
  std::vector<Append> ipv6 = {text("method", "auto")};
  ipv6.insert(ipv6.end(), dns6.begin(), dns6.end());
  ipv6.push_back(int32("addr-gen-mode", 1));
  return connection({
      setting("connection", {text("id", "lan"), text("uuid", "5d1f8a6e-3b7c-4f0e-9a21-6c2d7e8f9a10"),
                             text("type", "802-3-ethernet"), text("interface-name", "eth0")}),
      setting("ipv4", ipv4),
      setting("ipv6", ipv6),
      setting("proxy", {}),
      setting("802-3-ethernet", {entry("mtu", "u", [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 1500u); }),
                                 boolean("auto-negotiate", false)}),
  });
}

// What NetworkManager shows for Nebula's device: never to be touched.
ConnectionWriter tunnelConnection() {
  return connection({setting("connection", {text("id", "halcyra0"), text("type", "tun")}),
                     setting("ipv4", {text("method", "disabled")})});
}

// An administrator's static DNS in the profile: servers (with their
// textual twin), a search domain and a priority in ipv4, servers and a
// search domain in ipv6.
const std::vector<Append> kProfileDns4 = {ipv4Servers("dns", {"192.0.2.1"}), texts("dns-data", {"192.0.2.1"}),
                                          texts("dns-search", {"corp.example"}), int32("dns-priority", 100)};
const std::vector<Append> kProfileDns6 = {ipv6Servers("dns", {"fd00::53"}), texts("dns-data", {"fd00::53"}),
                                          texts("dns-search", {"corp.example"})};
// What a takeover for other servers leaves applied.
const std::vector<Append> kOurDns4 = {ipv4Servers("dns", {"10.0.0.99"}), texts("dns-data", {"10.0.0.99"}),
                                      texts("dns-search", {"~."}), int32("dns-priority", -50),
                                      boolean("ignore-auto-dns", true)};
const std::vector<Append> kOurDns6 = {ipv6Servers("dns", {}), boolean("ignore-auto-dns", true)};
// Someone else's change applied over the profile.
const std::vector<Append> kForeignDns4 = {ipv4Servers("dns", {"198.51.100.7"}), int32("dns-priority", -10)};

// `c` without any DNS key of ours, then with exactly ours for `servers`.
ConnectionText withOurKeys(ConnectionText c, const std::vector<std::string>& servers) {
  for (const char* key : {"ipv4.dns", "ipv4.dns-data", "ipv4.dns-search", "ipv4.dns-priority", "ipv4.ignore-auto-dns",
                          "ipv6.dns", "ipv6.dns-data", "ipv6.ignore-auto-dns"}) {
    c.keys.erase(key);
  }
  c.keys["ipv4.dns"] = nmIPv4List(servers);
  if (!servers.empty()) c.keys["ipv4.dns-search"] = "as [~.]";
  c.keys["ipv4.dns-priority"] = "i -50";
  c.keys["ipv4.ignore-auto-dns"] = "b true";
  c.keys["ipv6.dns"] = "aay []";
  c.keys["ipv6.ignore-auto-dns"] = "b true";
  return c;
}

std::vector<std::string> reapplies(const std::vector<std::string>& calls, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].rfind("Reapply ", 0) == 0) out.push_back(calls[i]);
  }
  return out;
}

std::vector<std::string> callsSince(const std::vector<std::string>& calls, std::size_t from) {
  return {calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()};
}

std::vector<IpAddress> ips(const std::vector<std::string>& texts) {
  std::vector<IpAddress> out;
  for (const auto& t : texts) out.push_back(ip(t));
  return out;
}

class NetworkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/hx-nm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    bus_ = std::make_unique<PrivateBus>(dir_);
    if (bus_->address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    startFake({});
    uplink_.name = uplink_.guid = "eth0";
    uplink_.display_name = "Office LAN";
    uplink_.index = 2;
    tunnel_.name = tunnel_.guid = tunnel_.display_name = kTunnelDeviceName;
    tunnel_.index = 9;
    newBackend();
  }
  void TearDown() override {
    backend_.reset();
    fake_.reset();
    replaced_.reset();
    bus_.reset();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    fs::remove_all(dir_);
    std::scoped_lock lock(panics_mu_);
    EXPECT_TRUE(panics_.empty()) << panics_.front();
  }

  // The name is taken when it is free, or from `replaced_` when asked to;
  // the fake shows the uplink and the tunnel device.
  void startFake(testing::FakeNetworkManagerOptions options) {
    fake_.reset();
    fake_ = std::make_unique<FakeNetworkManager>(bus_->address(), options);
    ASSERT_TRUE(fake_->ready());
    ASSERT_TRUE(fake_->setDevice(uplinkDevice(uplinkConnection())));
    ASSERT_TRUE(fake_->setDevice(tunnelDevice()));
  }
  // Without a resolver backend nothing is waited for; NetworkManager
  // writes resolv.conf unless `resolver.resolved`.
  void newBackend(NetworkManagerResolver resolver = {}) {
    auto backend = makeNetworkManagerBackend(resolver, [this](const std::string& report) {
      std::scoped_lock lock(panics_mu_);
      panics_.push_back(report);
    });
    ASSERT_TRUE(backend.has_value()) << backend.error().message();
    backend_ = std::move(*backend);
  }
  // NetworkManager's name gets a new owner that is still starting.
  void restartInPlace() {
    fake_->setStartup(true);
    ASSERT_TRUE(fake_->releaseName());
    ASSERT_TRUE(fake_->requestName());
  }
  static FakeDevice uplinkDevice(ConnectionWriter profile, ConnectionWriter applied = {}) {
    FakeDevice d;
    d.iface = "eth0";
    d.profile = std::move(profile);
    d.applied = std::move(applied);
    d.v4_nameservers = {"192.0.2.1"};
    d.v6_nameservers = {"fd00:1::1"};
    return d;
  }
  static FakeDevice tunnelDevice() {
    FakeDevice d;
    d.iface = kTunnelDeviceName;
    d.profile = tunnelConnection();
    return d;
  }

  fs::path dir_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<FakeNetworkManager> fake_;
  std::unique_ptr<FakeNetworkManager> replaced_;
  std::unique_ptr<ManagedDnsBackend> backend_;
  NetworkInterface uplink_;
  NetworkInterface tunnel_;
  std::mutex panics_mu_;
  std::vector<std::string> panics_;
};

// The takeover reapplies the uplink's applied connection with every setting
// and every other key as it was and exactly our DNS keys in place of
// whatever it had (dns-data dropped, the lease's servers ignored in both
// families); the tunnel device is never asked for anything.
TEST_F(NetworkManagerTest, TakeoverReappliesTheUplinkWithExactlyOurKeys) {
  struct Row {
    const char* name;
    ConnectionWriter profile;
    ConnectionWriter applied;  // empty: the profile
  };
  const std::vector<Row> rows = {
      {"an uplink without DNS keys", uplinkConnection(), {}},
      {"a profile with static servers of both families and dns-data", uplinkConnection(kProfileDns4, kProfileDns6),
       {}},
      {"our keys for other servers", uplinkConnection(kProfileDns4, kProfileDns6),
       uplinkConnection(kOurDns4, kOurDns6)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(fake_->setDevice(uplinkDevice(row.profile, row.applied)));
    const ConnectionText before = fake_->connection("eth0");
    const ConnectionText profile = fake_->profile("eth0");
    const ConnectionText tunnel_before = fake_->connection(kTunnelDeviceName);
    ASSERT_EQ(before.settings,
              (std::vector<std::string>{"connection", "ipv4", "ipv6", "proxy", "802-3-ethernet"}));
    const std::size_t from = fake_->calls().size();
    DnsControl dns(*backend_, 0ms);
    auto set = dns.SetDNSServers(uplink_, ips({"10.0.0.53", "fd00::53", "10.0.0.54", "10.0.0.53"}));
    ASSERT_TRUE(set.has_value()) << set.error().message();
    EXPECT_EQ(fake_->connection("eth0"), withOurKeys(before, {"10.0.0.53", "10.0.0.54"}));
    EXPECT_EQ(fake_->profile("eth0"), profile);
    EXPECT_EQ(fake_->connection(kTunnelDeviceName), tunnel_before);
    const auto made = callsSince(fake_->calls(), from);
    EXPECT_EQ(reapplies(made), (std::vector<std::string>{"Reapply eth0 version 1 flags 0"}));
    for (const auto& call : made) EXPECT_EQ(call.find(kTunnelDeviceName), std::string::npos) << call;
  }
}

// Shows the uplink's servers as a resolver would: `lan` for the first
// `stale_reads` reads, then `settled`.
class ResolverView final : public DnsBackend {
 public:
  ResolverView(std::vector<IpAddress> lan, std::vector<IpAddress> settled, int stale_reads)
      : lan_(std::move(lan)), settled_(std::move(settled)), stale_reads_(stale_reads) {}
  std::string name() const override { return "view"; }
  common::Result<std::vector<IpAddress>> staticServers(const NetworkInterface&, std::uint16_t family) override {
    if (family != kFamilyIPv4) return std::vector<IpAddress>{};
    return read();
  }
  common::Result<std::vector<IpAddress>> effectiveServers(const NetworkInterface&) override { return read(); }
  common::Status setStaticServers(const NetworkInterface&, std::uint16_t, const std::vector<IpAddress>&) override {
    return common::fail("not a resolver's job");
  }
  common::Status revert(const NetworkInterface&) override { return common::fail("not a resolver's job"); }
  common::Status renewDhcpV4(const NetworkInterface&) override { return common::ok(); }
  int reads = 0;

 private:
  std::vector<IpAddress> read() { return ++reads <= stale_reads_ ? lan_ : settled_; }
  std::vector<IpAddress> lan_, settled_;
  int stale_reads_;
};

// Behind resolved the uplink keeps no servers at all (resolved would ask
// the overlay's through the uplink, where they do not answer) and the
// tunnel link is left to resolved's own per-link settings; the takeover
// counts once resolved shows the uplink without servers.
TEST_F(NetworkManagerTest, BehindResolvedTheUplinkCarriesNoServersAndTheTunnelGoesToResolved) {
  ResolverView resolved(ips({"192.0.2.1"}), {}, 2);
  backend_.reset();
  newBackend({true, &resolved});
  EXPECT_FALSE(backend_->carriesTunnel());
  const ConnectionText before = fake_->connection("eth0");
  DnsControl dns(*backend_, 0ms);
  auto set = dns.SetDNSServers(uplink_, ips({"10.0.0.53"}));
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(fake_->connection("eth0"), withOurKeys(before, {}));
  EXPECT_EQ(resolved.reads, 3) << "read until the LAN's server was gone";
}

// Where NetworkManager writes resolv.conf, the takeover counts once the file
// holds the overlay's servers; one that never does fails with what it holds.
TEST_F(NetworkManagerTest, TheTakeoverWaitsUntilTheResolverShowsIt) {
  struct Row {
    const char* name;
    int stale_reads;
    std::string want_error;
  };
  const std::vector<Row> rows = {
      {"shown at the third read", 2, ""},
      {"never shown", 1'000'000,
       "NetworkManager: give \"eth0\" the DNS servers [10.0.0.53]: the resolver still uses [192.0.2.1] for \"eth0\" "
       "after 5 s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(fake_->setDevice(uplinkDevice(uplinkConnection())));
    ResolverView file(ips({"192.0.2.1"}), ips({"10.0.0.53"}), row.stale_reads);
    backend_.reset();
    newBackend({false, &file});
    DnsControl dns(*backend_, 0ms);
    auto set = dns.SetDNSServers(uplink_, ips({"10.0.0.53"}));
    if (row.want_error.empty()) {
      ASSERT_TRUE(set.has_value()) << set.error().message();
      EXPECT_EQ(file.reads, 3);
    } else {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error().message(), row.want_error);
    }
  }
}

// The takeover and the revert asked for the tunnel link itself succeed
// without a word to NetworkManager.
TEST_F(NetworkManagerTest, TheTunnelLinkIsNeverTouched) {
  struct Row {
    const char* name;
    std::function<common::Status()> run;
  };
  const std::vector<Row> rows = {
      {"replaceServers", [this] { return backend_->replaceServers(tunnel_, {ip("10.0.0.53")}); }},
      {"setStaticServers", [this] { return backend_->setStaticServers(tunnel_, kFamilyIPv4, {ip("10.0.0.53")}); }},
      {"revert", [this] { return backend_->revert(tunnel_); }},
      {"clearServers", [this] { return backend_->clearServers(tunnel_); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ConnectionText before = fake_->connection(kTunnelDeviceName);
    const std::size_t from = fake_->calls().size();
    auto done = row.run();
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(callsSince(fake_->calls(), from), std::vector<std::string>{});
    EXPECT_EQ(fake_->connection(kTunnelDeviceName), before);
  }
}

// The revert has NetworkManager apply the connection's own profile (a
// Reapply without settings) only where our takeover is applied; someone
// else's change, a connection as its profile has it, a device not active
// or one that is gone are left alone, and the revert succeeds.
TEST_F(NetworkManagerTest, RevertAppliesTheProfileOnlyOverOurTakeover) {
  struct Row {
    const char* name;
    ConnectionWriter applied;
    std::uint32_t state;
    int missing_lookups;
    bool want_reapply;
  };
  const std::vector<Row> rows = {
      {"our keys", uplinkConnection(kOurDns4, kOurDns6), kDeviceActivated, 0, true},
      {"someone else's DNS keys", uplinkConnection(kForeignDns4), kDeviceActivated, 0, false},
      {"no DNS keys", uplinkConnection(), kDeviceActivated, 0, false},
      {"a device that is not active", uplinkConnection(kOurDns4, kOurDns6), kDeviceIpConfig, 0, false},
      {"a device that is gone", uplinkConnection(kOurDns4, kOurDns6), kDeviceActivated, -1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDevice uplink = uplinkDevice(uplinkConnection(kProfileDns4, kProfileDns6), row.applied);
    uplink.state = row.state;
    uplink.missing_lookups = row.missing_lookups;
    ASSERT_TRUE(fake_->setDevice(uplink));
    const ConnectionText before = fake_->connection("eth0");
    const ConnectionText profile = fake_->profile("eth0");
    const std::size_t from = fake_->calls().size();
    auto reverted = backend_->revert(uplink_);
    ASSERT_TRUE(reverted.has_value()) << reverted.error().message();
    EXPECT_EQ(fake_->connection("eth0"), row.want_reapply ? profile : before);
    EXPECT_EQ(reapplies(fake_->calls(), from),
              row.want_reapply ? std::vector<std::string>{"Reapply eth0 version 0 flags 0 with no settings"}
                               : std::vector<std::string>{});
  }
}

// Reapply is sent only for a change: the same servers again send nothing,
// and a takeover then a revert leave the profile applied.
TEST_F(NetworkManagerTest, TheUplinkIsReappliedOnlyWhenItsDnsChanges) {
  struct Row {
    const char* name;
    std::vector<std::vector<std::string>> steps;  // servers to take over with; empty: revert
    std::vector<std::string> want_reapplies;
    std::vector<std::string> want_servers;  // empty: the profile
  };
  const std::vector<Row> rows = {
      {"the same servers twice", {{"10.0.0.53"}, {"10.0.0.53"}}, {"Reapply eth0 version 1 flags 0"}, {"10.0.0.53"}},
      {"other servers",
       {{"10.0.0.53"}, {"10.0.0.54", "10.0.0.53"}},
       {"Reapply eth0 version 1 flags 0", "Reapply eth0 version 2 flags 0"},
       {"10.0.0.54", "10.0.0.53"}},
      {"a takeover then a revert",
       {{"10.0.0.53"}, {}},
       {"Reapply eth0 version 1 flags 0", "Reapply eth0 version 0 flags 0 with no settings"},
       {}},
      {"a second revert",
       {{"10.0.0.53"}, {}, {}},
       {"Reapply eth0 version 1 flags 0", "Reapply eth0 version 0 flags 0 with no settings"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(fake_->setDevice(uplinkDevice(uplinkConnection(kProfileDns4, kProfileDns6))));
    const ConnectionText profile = fake_->profile("eth0");
    const std::size_t from = fake_->calls().size();
    DnsControl dns(*backend_, 0ms);
    for (const auto& servers : row.steps) {
      auto done = servers.empty() ? backend_->revert(uplink_) : dns.SetDNSServers(uplink_, ips(servers));
      ASSERT_TRUE(done.has_value()) << done.error().message();
    }
    EXPECT_EQ(fake_->connection("eth0"), row.want_servers.empty() ? profile : withOurKeys(profile, row.want_servers));
    EXPECT_EQ(reapplies(fake_->calls(), from), row.want_reapplies);
  }
}

// After NetworkManager's restart the uplink is activated again a moment
// later, and a connection may change between the read and the reapply: the
// takeover asks again, and gives up after a bounded wait saying why.
TEST_F(NetworkManagerTest, TheTakeoverWaitsForTheUplinkToBeActive) {
  struct Row {
    const char* name;
    int missing_lookups;
    std::uint32_t state;
    int activated_at_applied_read;
    int changed_before_reapply;
    std::vector<std::string> want_reapplies;
    std::string want_error;  // empty: success
  };
  const std::vector<Row> rows = {
      {"a device found at the third lookup", 2, kDeviceActivated, 0, 0, {"Reapply eth0 version 1 flags 0"}, ""},
      {"a connection applied at the third read", 0, kDeviceIpConfig, 3, 0, {"Reapply eth0 version 1 flags 0"}, ""},
      {"a connection changed during the first reapply",
       0,
       kDeviceActivated,
       0,
       1,
       {"Reapply eth0 version 1 flags 0", "Reapply eth0 version 2 flags 0"},
       ""},
      {"a device that never becomes active",
       0,
       kDeviceIpConfig,
       0,
       0,
       {},
       "NetworkManager: give \"eth0\" the DNS servers [10.0.0.53]: Device is not activated"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDevice uplink = uplinkDevice(uplinkConnection());
    uplink.missing_lookups = row.missing_lookups;
    uplink.state = row.state;
    uplink.activated_at_applied_read = row.activated_at_applied_read;
    uplink.changed_before_reapply = row.changed_before_reapply;
    ASSERT_TRUE(fake_->setDevice(uplink));
    const ConnectionText profile = fake_->profile("eth0");
    const std::size_t from = fake_->calls().size();
    auto done = backend_->replaceServers(uplink_, {ip("10.0.0.53")});
    const auto made = callsSince(fake_->calls(), from);
    EXPECT_EQ(reapplies(made), row.want_reapplies);
    if (row.want_error.empty()) {
      ASSERT_TRUE(done.has_value()) << done.error().message();
      EXPECT_EQ(fake_->connection("eth0"), withOurKeys(profile, {"10.0.0.53"}));
      EXPECT_EQ(countOf(made, "GetAppliedConnection eth0"),
                row.activated_at_applied_read > 0 ? 3u : 1u + static_cast<unsigned>(row.changed_before_reapply));
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().message(), row.want_error);
      EXPECT_GT(countOf(made, "GetAppliedConnection eth0"), 1u);
      EXPECT_EQ(fake_->connection("eth0"), profile);
    }
  }
}

// The snapshot says "static" only for servers of the uplink's own profile
// (ipv4.dns, ipv6.dns); the servers it records are those in effect (the
// device's IP4Config and IP6Config), and lease servers alone are "dhcp".
TEST_F(NetworkManagerTest, CaptureTellsTheProfilesServersFromTheLeases) {
  struct Row {
    const char* name;
    std::vector<Append> dns4;
    std::vector<Append> dns6;
    std::uint32_t state;
    std::vector<std::string> v4_nameservers;
    std::vector<std::string> v6_nameservers;
    PreviousDNSSettings want;
    std::string want_error;  // a prefix; empty: success
  };
  const auto settings = [](const char* v4, const char* v6, std::vector<std::string> v4_servers,
                           std::vector<std::string> v6_servers) {
    PreviousDNSSettings s;
    s.v4_source = v4;
    s.v6_source = v6;
    s.v4_servers = std::move(v4_servers);
    s.v6_servers = std::move(v6_servers);
    return s;
  };
  const std::vector<Row> rows = {
      {"servers from the leases only",
       {},
       {},
       kDeviceActivated,
       {"192.0.2.1"},
       {"fd00:1::1"},
       settings("dhcp", "dhcp", {}, {}),
       ""},
      {"a search domain is not a server",
       {texts("dns-search", {"corp.example"})},
       {texts("dns-search", {"corp.example"})},
       kDeviceActivated,
       {"192.0.2.1"},
       {},
       settings("dhcp", "dhcp", {}, {}),
       ""},
      {"an IPv4 server in the profile",
       {ipv4Servers("dns", {"192.0.2.53"})},
       {},
       kDeviceActivated,
       {"192.0.2.53", "192.0.2.1"},
       {"fd00:1::1"},
       settings("static", "dhcp", {"192.0.2.53", "192.0.2.1"}, {}),
       ""},
      {"an IPv6 server in the profile",
       {},
       {ipv6Servers("dns", {"2001:db8::53"})},
       kDeviceActivated,
       {"192.0.2.1"},
       {"2001:db8::53", "fd00:1::1"},
       settings("dhcp", "static", {}, {"2001:db8::53", "fd00:1::1"}),
       ""},
      {"servers of both families in the profile",
       {ipv4Servers("dns", {"192.0.2.53", "192.0.2.54"})},
       {ipv6Servers("dns", {"2001:db8::53"})},
       kDeviceActivated,
       {"192.0.2.53", "192.0.2.54"},
       {"2001:db8::53"},
       settings("static", "static", {"192.0.2.53", "192.0.2.54"}, {"2001:db8::53"}),
       ""},
      {"an uplink without an applied connection",
       {ipv4Servers("dns", {"192.0.2.53"})},
       {},
       kDeviceIpConfig,
       {},
       {},
       {},
       "network_interface: determine IPv4 DNS source on \"Office LAN\": NetworkManager: read the DNS settings of "
       "\"eth0\": Device is not activated"},
  };
  DnsControl dns(*backend_, 0ms);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDevice uplink = uplinkDevice(uplinkConnection(row.dns4, row.dns6));
    uplink.state = row.state;
    uplink.v4_nameservers = row.v4_nameservers;
    uplink.v6_nameservers = row.v6_nameservers;
    ASSERT_TRUE(fake_->setDevice(uplink));
    auto captured = dns.CapturePreviousDNSSettings(uplink_);
    if (!row.want_error.empty()) {
      ASSERT_FALSE(captured.has_value());
      EXPECT_EQ(captured.error().message().rfind(row.want_error, 0), 0u) << captured.error().message();
      continue;
    }
    ASSERT_TRUE(captured.has_value()) << captured.error().message();
    EXPECT_EQ(captured->v4_source, row.want.v4_source);
    EXPECT_EQ(captured->v6_source, row.want.v6_source);
    EXPECT_EQ(captured->v4_servers, row.want.v4_servers);
    EXPECT_EQ(captured->v6_servers, row.want.v6_servers);
    EXPECT_EQ(captured->interface_id, "Office LAN");
  }
}

// NetworkManager keeps the profile's servers itself, so a restore of any
// snapshot, "static" included, hands the uplink back (its profile applied
// again) and never writes the captured servers anywhere.
TEST_F(NetworkManagerTest, RestoringASnapshotHandsBackInsteadOfPinningServers) {
  EXPECT_TRUE(backend_->ownerKeepsSettings(uplink_));
  struct Row {
    const char* name;
    const char* source;
  };
  const std::vector<Row> rows = {{"a static snapshot", kDNSSourceStatic}, {"a DHCP snapshot", kDNSSourceDHCP}};
  DnsControl dns(*backend_, 0ms);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(fake_->setDevice(uplinkDevice(uplinkConnection({ipv4Servers("dns", {"192.0.2.53"})}))));
    const ConnectionText profile = fake_->profile("eth0");
    const ConnectionText tunnel_before = fake_->connection(kTunnelDeviceName);
    const std::size_t from = fake_->calls().size();
    ASSERT_TRUE(dns.SetDNSServers(uplink_, {ip("10.0.0.53")}).has_value());
    PreviousDNSSettings snapshot;
    snapshot.v4_source = row.source;
    snapshot.v6_source = kDNSSourceDHCP;
    snapshot.v4_servers = {"192.0.2.53"};
    auto restored = dns.ApplyPreviousDNSSettings(uplink_, &snapshot);
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ(fake_->connection("eth0"), profile);
    EXPECT_EQ(fake_->connection(kTunnelDeviceName), tunnel_before);
    EXPECT_EQ(reapplies(fake_->calls(), from),
              (std::vector<std::string>{"Reapply eth0 version 1 flags 0",
                                        "Reapply eth0 version 0 flags 0 with no settings"}));
  }
}

// A link is NetworkManager's when it manages the device and has a
// connection active on it.
TEST_F(NetworkManagerTest, ManagesOnlyManagedDevicesWithAnActiveConnection) {
  struct Row {
    const char* name;
    bool managed;
    std::uint32_t state;
    bool want;
  };
  const std::vector<Row> rows = {
      {"managed and activated", true, kDeviceActivated, true},
      {"managed, still configuring", true, kDeviceIpConfig, false},
      {"unmanaged", false, kDeviceUnmanaged, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDevice uplink = uplinkDevice(uplinkConnection());
    uplink.managed = row.managed;
    uplink.state = row.state;
    ASSERT_TRUE(fake_->setDevice(uplink));
    EXPECT_EQ(backend_->manages(uplink_), row.want);
  }
  NetworkInterface unknown = uplink_;
  unknown.name = "eth7";
  EXPECT_FALSE(backend_->manages(unknown));
}

// Counts the watch's callbacks, from its task; with a probe, also the
// callbacks made once the probe holds.
class Callbacks {
 public:
  explicit Callbacks(std::function<bool()> probe = [] { return false; }) : probe_(std::move(probe)) {}
  std::function<void()> callback() {
    return [this] {
      const bool probed = probe_();
      std::scoped_lock lock(mu_);
      ++count_;
      probed_ += probed ? 1 : 0;
      changed_.notify_all();
    };
  }
  int count() {
    std::scoped_lock lock(mu_);
    return count_;
  }
  bool waitFor(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= n; });
  }
  bool waitForProbed(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return probed_ >= n; });
  }

 private:
  std::function<bool()> probe_;
  std::mutex mu_;
  std::condition_variable changed_;
  int count_ = 0;
  int probed_ = 0;
};

// After NetworkManager's name gets a new owner, the takeover is applied
// again once, and only when its start-up is over (before that it is still
// activating its connections, which would drop ours).
TEST_F(NetworkManagerTest, TheRestartWatchCallsBackOnceTheNewOwnerHasStarted) {
  struct Row {
    const char* name;
    std::function<void()> restart;
  };
  const std::vector<Row> rows = {
      {"a new instance after the old one left",
       [this] {
         fake_.reset();
         startFake({.starting = true});
       }},
      {"the same instance gives up its name and takes it again", [this] { restartInPlace(); }},
      {"a new instance takes the name over",
       [this] {
         replaced_ = std::move(fake_);
         startFake({.starting = true, .replace = true});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    backend_.reset();
    replaced_.reset();
    startFake({});
    newBackend();
    MatchRuleWatch subscriptions(bus_->address());
    ASSERT_TRUE(subscriptions.ready());
    Callbacks callbacks;
    backend_->onOwnerRestarted(callbacks.callback());
    ASSERT_TRUE(subscriptions.waitFor(kAddMatchOfTheWatch));
    row.restart();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(fake_->waitFor([](const auto& calls) { return countOf(calls, "Get Startup") >= 2; }));
    EXPECT_EQ(callbacks.count(), 0);
    fake_->setStartup(false);
    ASSERT_TRUE(callbacks.waitFor(1));
    // The watch goes on: a second restart is seen, the first called back once.
    const std::size_t reads = countOf(fake_->calls(), "Get Startup");
    restartInPlace();
    ASSERT_TRUE(fake_->waitFor([&](const auto& calls) { return countOf(calls, "Get Startup") >= reads + 2; }));
    EXPECT_EQ(callbacks.count(), 1);
    fake_->setStartup(false);
    ASSERT_TRUE(callbacks.waitFor(2));
    backend_.reset();
    EXPECT_EQ(callbacks.count(), 2);
  }
}

// A restart that comes while the watch reads Startup (its owner change
// arrives during that call) is not left waiting for some later bus event.
TEST_F(NetworkManagerTest, TheRestartWatchSeesARestartThatComesWhileItAsks) {
  MatchRuleWatch subscriptions(bus_->address());
  ASSERT_TRUE(subscriptions.ready());
  Callbacks callbacks;
  backend_->onOwnerRestarted(callbacks.callback());
  ASSERT_TRUE(subscriptions.waitFor(kAddMatchOfTheWatch));
  restartInPlace();
  ASSERT_TRUE(fake_->waitFor([](const auto& calls) { return countOf(calls, "Get Startup") >= 1; }));
  fake_->setStartup(false, true);
  ASSERT_TRUE(callbacks.waitFor(2));
  backend_.reset();
  EXPECT_EQ(callbacks.count(), 2);
}

// A connection activated again comes with its profile's DNS, so the watch
// calls back when a device's state becomes "activated" and for no other
// state. The change arrives while the watch asks for Startup after a
// restart, so the watch meets it on its own after the restart's callback;
// where no callback is due, a later activation of the tunnel device shows
// that the watch has gone past it.
TEST_F(NetworkManagerTest, TheWatchCallsBackWhenADeviceIsActivatedAgain) {
  struct Row {
    const char* name;
    std::uint32_t state;
    bool want_callback;
  };
  const std::vector<Row> rows = {
      {"the uplink activated again", kDeviceActivated, true},
      {"the uplink configuring", kDeviceIpConfig, false},
      {"the uplink deactivating", kDeviceDeactivating, false},
      {"the uplink disconnected", kDeviceDisconnected, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    backend_.reset();
    startFake({});
    newBackend();
    MatchRuleWatch subscriptions(bus_->address());
    ASSERT_TRUE(subscriptions.ready());
    const std::string barrier = common::sprintf("StateChanged %s %d", kTunnelDeviceName, kDeviceActivated);
    Callbacks callbacks([&] { return countOf(fake_->calls(), barrier) > 0; });
    backend_->onOwnerRestarted(callbacks.callback());
    ASSERT_TRUE(subscriptions.waitFor(kAddMatchOfStateChanges));
    restartInPlace();
    ASSERT_TRUE(fake_->waitFor([](const auto& calls) { return countOf(calls, "Get Startup") >= 1; }));
    fake_->setStartupChangingState(false, "eth0", row.state);
    ASSERT_TRUE(callbacks.waitFor(1));
    if (row.want_callback) {
      ASSERT_TRUE(callbacks.waitFor(2));
    } else {
      ASSERT_TRUE(fake_->emitStateChanged(kTunnelDeviceName, kDeviceActivated));
      ASSERT_TRUE(callbacks.waitForProbed(1));
    }
    backend_.reset();
    EXPECT_EQ(callbacks.count(), 2);
    EXPECT_EQ(countOf(fake_->calls(), common::sprintf("StateChanged eth0 %d", row.state)), 1u);
  }
}

// A reactivation while NetworkManager is still starting waits for the end
// of its start-up, as a restart does.
TEST_F(NetworkManagerTest, TheWatchCallsBackForAnActivationOnceStartupIsOver) {
  MatchRuleWatch subscriptions(bus_->address());
  ASSERT_TRUE(subscriptions.ready());
  Callbacks callbacks;
  backend_->onOwnerRestarted(callbacks.callback());
  ASSERT_TRUE(subscriptions.waitFor(kAddMatchOfStateChanges));
  fake_->setStartup(true);
  ASSERT_TRUE(fake_->emitStateChanged("eth0", kDeviceActivated));
  ASSERT_TRUE(fake_->waitFor([](const auto& calls) { return countOf(calls, "Get Startup") >= 2; }));
  EXPECT_EQ(callbacks.count(), 0);
  fake_->setStartup(false);
  ASSERT_TRUE(callbacks.waitFor(1));
  backend_.reset();
  EXPECT_EQ(callbacks.count(), 1);
}

}  // namespace
}  // namespace wardend::network_interface
