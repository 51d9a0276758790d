// The NetworkManager backend against the fake org.freedesktop.NetworkManager
// on a private bus daemon of the test's own (DBUS_SYSTEM_BUS_ADDRESS points
// at it): the connections it reapplies on the tunnel device, key by key,
// the servers it reads from the uplink, and its watch of NetworkManager's
// restarts.
#include <gtest/gtest.h>

#include <fstream>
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
constexpr const char* kAddMatchOfTheWatch = "member='NameOwnerChanged',arg0='org.freedesktop.NetworkManager'";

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

// What NetworkManager generates for the tunnel device it adopts with
// Nebula's address: nested arrays and dictionaries, IPv6 DNS keys of the
// same names as ours, a setting without keys; `dns` goes into ipv4.
ConnectionWriter tunnelConnection(std::vector<Append> dns = {}) {
  std::vector<Append> ipv4 = {
      text("method", "manual"),
      addressData("10.42.0.2", 16),
      entry("addresses", "aau",
            [](sd_bus_message* m) {
              return sd_bus_message_append(m, "aau", 1u, 3u, nmPackedIPv4("10.42.0.2"), 16u, 0u);
            }),
  };
  ipv4.insert(ipv4.end(), dns.begin(), dns.end());
  ipv4.push_back(boolean("never-default", true));
  return connection({
      setting("connection", {text("id", "halcyra0"), text("uuid", "5d1f8a6e-3b7c-4f0e-9a21-6c2d7e8f9a10"),
                             text("type", "tun"), text("interface-name", "halcyra0")}),
      setting("ipv4", ipv4),
      setting("ipv6", {text("method", "manual"), ipv6Servers("dns", {"fd00::53"}),
                       texts("dns-search", {"corp.example"}), int32("dns-priority", 100), int32("addr-gen-mode", 1)}),
      setting("proxy", {}),
      setting("tun", {entry("mode", "u", [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 1u); }),
                      boolean("pi", false)}),
  });
}

// The uplink's profile, with `dns4` and `dns6` in its ipv4 and ipv6.
ConnectionWriter uplinkConnection(std::vector<Append> dns4 = {}, std::vector<Append> dns6 = {}) {
  std::vector<Append> ipv4 = {text("method", "auto")};
  ipv4.insert(ipv4.end(), dns4.begin(), dns4.end());
  std::vector<Append> ipv6 = {text("method", "auto")};
  ipv6.insert(ipv6.end(), dns6.begin(), dns6.end());
  return connection(
      {setting("connection", {text("id", "lan"), text("type", "802-3-ethernet"), text("interface-name", "eth0")}),
       setting("ipv4", ipv4), setting("ipv6", ipv6), setting("802-3-ethernet", {})});
}

const std::vector<Append> kForeignDns = {ipv4Servers("dns", {"192.0.2.1"}), texts("dns-data", {"192.0.2.1"}),
                                         texts("dns-search", {"corp.example"}), int32("dns-priority", 100)};
const std::vector<Append> kOurDns = {ipv4Servers("dns", {"10.0.0.99"}), texts("dns-data", {"10.0.0.99"}),
                                     texts("dns-search", {"~."}), int32("dns-priority", -50)};

// `c` without any IPv4 DNS key, then with exactly ours for `servers`.
ConnectionText withOurKeys(ConnectionText c, const std::vector<std::string>& servers) {
  for (const char* key : {"ipv4.dns", "ipv4.dns-data", "ipv4.dns-search", "ipv4.dns-priority"}) c.keys.erase(key);
  if (!servers.empty()) {
    c.keys["ipv4.dns"] = nmIPv4List(servers);
    c.keys["ipv4.dns-search"] = "as [~.]";
    c.keys["ipv4.dns-priority"] = "i -50";
  }
  return c;
}

std::vector<std::string> reapplies(const std::vector<std::string>& calls, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].rfind("Reapply ", 0) == 0) out.push_back(calls[i]);
  }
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
    ASSERT_TRUE(fake_->setDevice(uplinkDevice(uplinkConnection())));
    ASSERT_TRUE(fake_->setDevice(tunnelDevice(tunnelConnection())));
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

  // The name is taken when it is free, or from `replaced_` when asked to.
  void startFake(testing::FakeNetworkManagerOptions options) {
    fake_.reset();
    fake_ = std::make_unique<FakeNetworkManager>(bus_->address(), options);
    ASSERT_TRUE(fake_->ready());
  }
  // A stand-in for `NetworkManager --print-config` that prints `config`.
  std::string printConfig(const std::string& config) {
    const std::string path = (dir_ / "NetworkManager").string();
    std::ofstream(path) << "#!/bin/sh\ncat <<'EOF'\n" << config << "EOF\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  void newBackend(const std::string& config = "[device-halcyra-access]\nmatch-device=interface-name:halcyra0\nmanaged=1\n") {
    NetworkManagerOptions options;
    options.network_manager = printConfig(config);
    auto backend = makeNetworkManagerBackend(
        [this](const std::string& report) {
          std::scoped_lock lock(panics_mu_);
          panics_.push_back(report);
        },
        options);
    ASSERT_TRUE(backend.has_value()) << backend.error().message();
    backend_ = std::move(*backend);
  }
  // NetworkManager's name gets a new owner that is still starting.
  void restartInPlace() {
    fake_->setStartup(true);
    ASSERT_TRUE(fake_->releaseName());
    ASSERT_TRUE(fake_->requestName());
  }
  static FakeDevice uplinkDevice(ConnectionWriter c) {
    FakeDevice d;
    d.iface = "eth0";
    d.connection = std::move(c);
    d.v4_nameservers = {"192.0.2.1"};
    d.v6_nameservers = {"fd00:1::1"};
    return d;
  }
  static FakeDevice tunnelDevice(ConnectionWriter c) {
    FakeDevice d;
    d.iface = kTunnelDeviceName;
    d.connection = std::move(c);
    return d;
  }

  fs::path dir_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<FakeNetworkManager> fake_;
  std::unique_ptr<FakeNetworkManager> replaced_;
  std::unique_ptr<ManagedDnsBackend> backend_;
  NetworkInterface uplink_;
  std::mutex panics_mu_;
  std::vector<std::string> panics_;
};

// The takeover reapplies the tunnel device's own connection with every
// setting and key as it was (ipv6's DNS keys too) and, in ipv4, exactly our
// servers, "~." and priority -50 in place of whatever DNS keys it had; the
// uplink's connection is never reapplied.
TEST_F(NetworkManagerTest, TakeoverReappliesTheTunnelWithOnlyOurThreeKeysChanged) {
  struct Row {
    const char* name;
    std::vector<Append> dns;
  };
  const std::vector<Row> rows = {
      {"a tunnel without DNS keys", {}},
      {"a tunnel with someone else's DNS keys and dns-data", kForeignDns},
      {"a tunnel with our keys for other servers", kOurDns},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(fake_->setDevice(tunnelDevice(tunnelConnection(row.dns))));
    const ConnectionText before = fake_->connection(kTunnelDeviceName);
    const ConnectionText uplink_before = fake_->connection("eth0");
    ASSERT_EQ(before.settings, (std::vector<std::string>{"connection", "ipv4", "ipv6", "proxy", "tun"}));
    const std::size_t from = fake_->calls().size();
    DnsControl dns(*backend_, 0ms);
    auto set = dns.SetDNSServers(uplink_, {ip("10.0.0.53"), ip("fd00::53"), ip("10.0.0.54"), ip("10.0.0.53")});
    ASSERT_TRUE(set.has_value()) << set.error().message();
    EXPECT_EQ(fake_->connection(kTunnelDeviceName), withOurKeys(before, {"10.0.0.53", "10.0.0.54"}));
    EXPECT_EQ(fake_->connection("eth0"), uplink_before);
    EXPECT_EQ(reapplies(fake_->calls(), from), (std::vector<std::string>{"Reapply halcyra0 version 1 flags 0"}));
  }
}

// The revert reapplies the tunnel without our keys (dns-data with them) and
// changes nothing where there is nothing of ours: someone else's DNS, a
// tunnel not activated, or one that is gone with its settings.
TEST_F(NetworkManagerTest, RevertTakesOnlyOurKeysOff) {
  struct Row {
    const char* name;
    std::vector<Append> dns;
    std::uint32_t state;
    int missing_lookups;
    bool want_reapply;
  };
  const std::vector<Row> rows = {
      {"our keys", kOurDns, kDeviceActivated, 0, true},
      {"someone else's DNS keys", kForeignDns, kDeviceActivated, 0, false},
      {"no DNS keys", {}, kDeviceActivated, 0, false},
      {"a tunnel that is not activated", kOurDns, kDeviceIpConfig, 0, false},
      {"a tunnel that is gone", kOurDns, kDeviceActivated, -1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDevice tunnel = tunnelDevice(tunnelConnection(row.dns));
    tunnel.state = row.state;
    tunnel.missing_lookups = row.missing_lookups;
    ASSERT_TRUE(fake_->setDevice(tunnel));
    const ConnectionText before = fake_->connection(kTunnelDeviceName);
    const std::size_t from = fake_->calls().size();
    auto reverted = backend_->revert(uplink_);
    ASSERT_TRUE(reverted.has_value()) << reverted.error().message();
    EXPECT_EQ(fake_->connection(kTunnelDeviceName), row.want_reapply ? withOurKeys(before, {}) : before);
    EXPECT_EQ(reapplies(fake_->calls(), from).size(), row.want_reapply ? 1u : 0u);
  }
}

// Reapply is sent only for a change: the same servers again send nothing,
// and a takeover then a revert give the tunnel its own connection back.
TEST_F(NetworkManagerTest, TheTunnelIsReappliedOnlyWhenItsDnsChanges) {
  struct Row {
    const char* name;
    std::vector<std::vector<std::string>> steps;  // servers to take over with; empty: revert
    std::size_t want_reapplies;
    std::vector<std::string> want_servers;  // empty: the connection as it was
  };
  const std::vector<Row> rows = {
      {"the same servers twice", {{"10.0.0.53"}, {"10.0.0.53"}}, 1, {"10.0.0.53"}},
      {"other servers", {{"10.0.0.53"}, {"10.0.0.54", "10.0.0.53"}}, 2, {"10.0.0.54", "10.0.0.53"}},
      {"a takeover then a revert", {{"10.0.0.53"}, {}}, 2, {}},
      {"a second revert", {{"10.0.0.53"}, {}, {}}, 2, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(fake_->setDevice(tunnelDevice(tunnelConnection())));
    const ConnectionText original = fake_->connection(kTunnelDeviceName);
    const std::size_t from = fake_->calls().size();
    DnsControl dns(*backend_, 0ms);
    for (const auto& servers : row.steps) {
      std::vector<IpAddress> addrs;
      for (const auto& s : servers) addrs.push_back(ip(s));
      auto done = servers.empty() ? backend_->revert(uplink_) : dns.SetDNSServers(uplink_, addrs);
      ASSERT_TRUE(done.has_value()) << done.error().message();
    }
    EXPECT_EQ(fake_->connection(kTunnelDeviceName), withOurKeys(original, row.want_servers));
    std::vector<std::string> want;
    for (std::size_t n = 1; n <= row.want_reapplies; ++n) {
      want.push_back(common::sprintf("Reapply halcyra0 version %d flags 0", n));
    }
    EXPECT_EQ(reapplies(fake_->calls(), from), want);
  }
}

// A tunnel device NetworkManager's configuration does not manage is never reapplied (it
// would drop Nebula's addresses); the error says what is missing.
TEST_F(NetworkManagerTest, ATunnelDeviceNetworkManagerWouldNotManageIsRefusedWithItsReason) {
  backend_.reset();
  newBackend("[main]\nplugins=keyfile\n[device-eth0]\nmatch-device=interface-name:eth0\nmanaged=1\n");
  const std::size_t from = fake_->calls().size();
  DnsControl dns(*backend_, 0ms);
  auto set = dns.SetDNSServers(uplink_, {ip("10.0.0.53")});
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(),
            "NetworkManager: give \"halcyra0\" the DNS servers [10.0.0.53]: NetworkManager's configuration does not "
            "manage \"halcyra0\" (installed as /usr/lib/NetworkManager/conf.d/halcyra-access.conf)");
  const auto calls = fake_->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()),
            std::vector<std::string>{}) << "nothing is asked of NetworkManager";
}

// Nebula's device is adopted by NetworkManager a moment after it appears:
// the takeover asks again until the device is there and activated, and
// gives up after a bounded wait with the state it saw.
TEST_F(NetworkManagerTest, TheTakeoverWaitsForTheTunnelDeviceToBeActivated) {
  struct Row {
    const char* name;
    int missing_lookups;
    std::uint32_t state;
    int activated_at_state_read;
    std::string want_error;  // empty: success
  };
  const std::vector<Row> rows = {
      {"a device found at the third lookup", 2, kDeviceActivated, 0, ""},
      {"a device activated at the third look", 0, kDeviceIpConfig, 3, ""},
      {"a device that never activates", 0, kDeviceIpConfig, 0,
       "NetworkManager: give \"halcyra0\" the DNS servers [10.0.0.53]: device not active yet (state 70)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDevice tunnel = tunnelDevice(tunnelConnection());
    tunnel.missing_lookups = row.missing_lookups;
    tunnel.state = row.state;
    tunnel.activated_at_state_read = row.activated_at_state_read;
    ASSERT_TRUE(fake_->setDevice(tunnel));
    const ConnectionText before = fake_->connection(kTunnelDeviceName);
    const std::size_t from = fake_->calls().size();
    auto done = backend_->replaceServers(uplink_, {ip("10.0.0.53")});
    const auto calls = fake_->calls();
    const std::vector<std::string> made(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end());
    if (row.want_error.empty()) {
      ASSERT_TRUE(done.has_value()) << done.error().message();
      EXPECT_EQ(fake_->connection(kTunnelDeviceName), withOurKeys(before, {"10.0.0.53"}));
      EXPECT_EQ(reapplies(made).size(), 1u);
      EXPECT_EQ(countOf(made, "Get State halcyra0"), row.activated_at_state_read > 0 ? 3u : 1u);
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().message(), row.want_error);
      EXPECT_TRUE(reapplies(made).empty());
      EXPECT_GT(countOf(made, "Get State halcyra0"), 1u);
      EXPECT_EQ(fake_->connection(kTunnelDeviceName), before);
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
// snapshot, "static" included, hands the uplink back (the tunnel loses our
// keys) and never writes the captured servers anywhere.
TEST_F(NetworkManagerTest, RestoringASnapshotHandsBackInsteadOfPinningServers) {
  ASSERT_TRUE(fake_->setDevice(uplinkDevice(uplinkConnection({ipv4Servers("dns", {"192.0.2.53"})}))));
  EXPECT_TRUE(backend_->ownerKeepsSettings(uplink_));
  struct Row {
    const char* name;
    const char* source;
  };
  const std::vector<Row> rows = {{"a static snapshot", kDNSSourceStatic}, {"a DHCP snapshot", kDNSSourceDHCP}};
  DnsControl dns(*backend_, 0ms);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(fake_->setDevice(tunnelDevice(tunnelConnection())));
    const ConnectionText tunnel_before = fake_->connection(kTunnelDeviceName);
    const ConnectionText uplink_before = fake_->connection("eth0");
    const std::size_t from = fake_->calls().size();
    ASSERT_TRUE(dns.SetDNSServers(uplink_, {ip("10.0.0.53")}).has_value());
    PreviousDNSSettings snapshot;
    snapshot.v4_source = row.source;
    snapshot.v6_source = kDNSSourceDHCP;
    snapshot.v4_servers = {"192.0.2.53"};
    auto restored = dns.ApplyPreviousDNSSettings(uplink_, &snapshot);
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ(fake_->connection(kTunnelDeviceName), tunnel_before);
    EXPECT_EQ(fake_->connection("eth0"), uplink_before);
    EXPECT_EQ(reapplies(fake_->calls(), from),
              (std::vector<std::string>{"Reapply halcyra0 version 1 flags 0", "Reapply halcyra0 version 2 flags 0"}));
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

// Counts the watch's callbacks, from its task.
class Callbacks {
 public:
  std::function<void()> callback() {
    return [this] {
      std::scoped_lock lock(mu_);
      ++count_;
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

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int count_ = 0;
};

// After NetworkManager's name gets a new owner, the takeover is applied
// again once, and only when its start-up is over (before that it would
// regenerate the tunnel's connection over ours).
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

}  // namespace
}  // namespace wardend::network_interface
