// The NetworkManager backend against the fake org.freedesktop.NetworkManager
// on a private bus daemon of the test's own (DBUS_SYSTEM_BUS_ADDRESS points
// at it) and the fake OS tables: the tunnel profile it activates key by
// key, the tunnel's traffic held back while NetworkManager takes the device
// over, the uplink left alone, the hand-back, and what it reads.
#include <gtest/gtest.h>

#include <functional>

#include "service/network_interface/dns_backends.h"
#include "service/network_interface/fake_network_manager.h"
#include "service/network_interface/fake_os.h"

namespace wardend::network_interface {
namespace {

using testing::ConnectionWriter;
using testing::FakeDevice;
using testing::FakeNetworkManager;
using testing::FakeOs;
using testing::FakeProfile;
using testing::PrivateSystemBus;

constexpr std::int32_t kUplinkIndex = 2;
constexpr std::int32_t kTunnelIndex = 7;

IpAddress ip(std::string_view text) { return parseAddress(text).value(); }

NetworkInterface link(const std::string& name, std::int32_t index) {
  NetworkInterface iface;
  iface.name = iface.guid = iface.display_name = name;
  iface.index = index;
  return iface;
}

Route route(const std::string& destination, std::uint8_t length, std::int32_t index, std::uint32_t protocol,
            const std::string& nextHop = "0.0.0.0") {
  Route r;
  r.family = kFamilyIPv4;
  r.destination = destination;
  r.prefix_length = length;
  r.next_hop = nextHop;
  r.interface_index = static_cast<std::uint32_t>(index);
  r.protocol = protocol;
  return r;
}

// An applied connection with these IPv4 and IPv6 servers of its own.
ConnectionWriter applied(std::vector<std::string> v4, std::vector<std::string> v6) {
  return [v4 = std::move(v4), v6 = std::move(v6)](sd_bus_message* m) {
    std::vector<std::uint32_t> packed;
    for (const auto& server : v4) packed.push_back(testing::nmPackedIPv4(server));
    int rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    if (rc >= 0) rc = sd_bus_message_append(m, "{sa{sv}}", "connection", 1u, "id", "s", "lan");
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
    if (rc >= 0) rc = sd_bus_message_append(m, "s", "ipv4");
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (rc >= 0) rc = sd_bus_message_append(m, "{sv}", "method", "s", "auto");
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (rc >= 0) rc = sd_bus_message_append(m, "s", "dns");
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "au");
    if (rc >= 0) rc = sd_bus_message_append_array(m, 'u', packed.data(), packed.size() * 4);
    for (int i = 0; i < 3 && rc >= 0; ++i) rc = sd_bus_message_close_container(m);
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
    if (rc >= 0) rc = sd_bus_message_append(m, "s", "ipv6");
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (rc >= 0) rc = sd_bus_message_append(m, "s", "dns");
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "aay");
    if (rc >= 0) rc = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "ay");
    for (const auto& server : v6) {
      const IpAddress a = ip(server);
      if (rc >= 0) rc = sd_bus_message_append_array(m, 'y', a.bytes.data(), 16);
    }
    for (int i = 0; i < 4 && rc >= 0; ++i) rc = sd_bus_message_close_container(m);
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    return rc;
  };
}

class NetworkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateSystemBus>("hx-nm");
    ASSERT_FALSE(bus_->dir().empty());
    if (bus_->address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    fake_ = std::make_unique<FakeNetworkManager>(bus_->address());
    ASSERT_TRUE(fake_->ready());
    ASSERT_TRUE(fake_->setDevice({.iface = "eth0",
                                  .applied = applied({}, {}),
                                  .v4_nameservers = {"192.0.2.1"},
                                  .v6_nameservers = {"2001:db8:1::1"}}));
    FakeDevice tunnel;
    tunnel.iface = kTunnelDeviceName;
    tunnel.external = true;
    ASSERT_TRUE(fake_->setDevice(tunnel));
    auto os = std::make_unique<FakeOs>();
    os_ = os.get();
    os_->edit([](FakeOs::State& state) {
      for (const auto& [index, name] : {std::pair{kUplinkIndex, "eth0"}, std::pair{kTunnelIndex, kTunnelDeviceName}}) {
        LinkRow row;
        row.index = index;
        row.name = name;
        state.links.push_back(row);
      }
      state.addresses = {{kTunnelIndex, ip("10.42.0.17"), 16}, {kUplinkIndex, ip("192.0.2.10"), 24}};
      state.routes = {route("0.0.0.0", 0, kUplinkIndex, 4, "192.0.2.1"), route("10.42.0.0", 16, kTunnelIndex, 2),
                      route("0.0.0.0", 1, kTunnelIndex, 3), route("128.0.0.0", 1, kTunnelIndex, 3)};
    });
    auto backend = makeNetworkManagerBackend(std::move(os));
    ASSERT_TRUE(backend.has_value()) << backend.error().message();
    backend_ = std::move(*backend);
  }
  void TearDown() override {
    backend_.reset();
    fake_.reset();
    bus_.reset();
  }

  // The routes of ours that refuse traffic, as "destination/length".
  static std::vector<std::string> gapRoutes(const FakeOs::State& state) {
    std::vector<std::string> out;
    for (const auto& r : state.routes) {
      if (r.metric == kTunnelGapMetric && r.protocol == kWardendRouteProtocol && r.interface_index == 0) {
        out.push_back(r.destination + "/" + std::to_string(r.prefix_length));
      }
    }
    return out;
  }

  std::unique_ptr<PrivateSystemBus> bus_;
  std::unique_ptr<FakeNetworkManager> fake_;
  FakeOs* os_ = nullptr;  // owned by the backend
  std::unique_ptr<ManagedDnsBackend> backend_;
  const NetworkInterface uplink_ = link("eth0", kUplinkIndex);
  const NetworkInterface tunnel_ = link(kTunnelDeviceName, kTunnelIndex);
};

// The uplink's step puts the profile on the tunnel device; the uplink's own
// connection is never asked for, and the tunnel's step finds it done.
TEST_F(NetworkManagerTest, TheTunnelGetsAVolatileProfileWithNebulasAddressRoutesAndTheOverlaysServersAlone) {
  const std::vector<IpAddress> servers = {ip("10.42.0.1"), ip("10.42.0.2")};
  ASSERT_TRUE(backend_->replaceServers(uplink_, servers).has_value());
  const auto calls = fake_->calls();
  ASSERT_TRUE(backend_->replaceServers(tunnel_, servers).has_value());
  EXPECT_EQ(fake_->calls(), calls);
  for (const auto& call : calls) EXPECT_EQ(call.find("eth0"), std::string::npos) << call;

  const auto profiles = fake_->profiles();
  ASSERT_EQ(profiles.size(), 1U);
  const FakeProfile& profile = profiles.front();
  EXPECT_EQ(profile.device, FakeNetworkManager::devicePath(2)) << "activated on the tunnel device";
  EXPECT_EQ(profile.options, "[persist=s volatile]");
  const std::map<std::string, std::string> want = {
      {"connection.id", std::string("s ") + kNetworkManagerProfileName},
      {"connection.uuid", std::string("s ") + kNetworkManagerProfileUuid},
      {"connection.type", "s tun"},
      {"connection.interface-name", "s halcyra0"},
      {"connection.autoconnect", "b false"},
      {"tun.mode", "u 1"},
      {"ipv4.method", "s manual"},
      {"ipv4.address-data", "aa{sv} [[address=s 10.42.0.17 prefix=u 16]]"},
      // Nebula's own routes; the address's prefix route comes with the address.
      {"ipv4.route-data", "aa{sv} [[dest=s 0.0.0.0 prefix=u 1 metric=u 0] [dest=s 128.0.0.0 prefix=u 1 metric=u 0]]"},
      {"ipv4.route-metric", "x 0"},
      {"ipv4.never-default", "b true"},
      {"ipv4.ignore-auto-dns", "b true"},
      {"ipv4.dns", testing::nmIPv4List({"10.42.0.1", "10.42.0.2"})},
      {"ipv4.dns-search", "as [~.]"},
      {"ipv4.dns-priority", "i -50"},
      {"ipv6.method", "s ignore"},
  };
  EXPECT_EQ(profile.settings.keys, want);
}

// NetworkManager takes Nebula's addresses off while it activates, and the
// kernel drops the device's routes with them; until it has put them back,
// the uplink's default route must not carry the tunnel's traffic.
TEST_F(NetworkManagerTest, TheTunnelsTrafficIsRefusedOnlyWhileNetworkManagerTakesTheDeviceOver) {
  std::vector<std::string> during;
  fake_->onActivation([&] { during = gapRoutes(os_->state()); });
  ASSERT_TRUE(backend_->replaceServers(uplink_, {ip("10.42.0.1")}).has_value());
  EXPECT_EQ(during, (std::vector<std::string>{"10.42.0.0/16", "0.0.0.0/1", "128.0.0.0/1"}));
  EXPECT_TRUE(gapRoutes(os_->state()).empty());
  for (const auto& request : os_->state().added) {
    EXPECT_TRUE(request.unreachable && request.link_index == 0) << request.destination.toString();
  }
}

TEST_F(NetworkManagerTest, AnActivationNetworkManagerGivesUpFailsAndLeavesNothingBehind) {
  fake_->setActivationOutcome(testing::kDeactivated);
  auto set = backend_->replaceServers(uplink_, {ip("10.42.0.1")});
  ASSERT_FALSE(set.has_value());
  EXPECT_NE(set.error().message().find("NetworkManager gave up activating the tunnel's profile"), std::string::npos)
      << set.error().message();
  EXPECT_TRUE(fake_->profiles().empty());
  EXPECT_TRUE(gapRoutes(os_->state()).empty());
}

// Without the tunnel's profile the uplink's servers would stay in use, so
// the takeover fails.
TEST_F(NetworkManagerTest, ATakeoverWithoutATunnelToCarryItFailsBeforeNetworkManagerIsAsked) {
  struct Row {
    const char* name;
    std::function<void(FakeOs::State&)> change;
    const char* error;
  };
  const Row rows[] = {
      {"no tunnel device", [](FakeOs::State& state) { state.links.pop_back(); },
       "there is no tunnel device \"halcyra0\""},
      {"tunnel without its address yet",
       [](FakeOs::State& state) {
         std::erase_if(state.addresses, [](const auto& a) { return a.link_index == kTunnelIndex; });
       },
       "the tunnel device has no IPv4 address yet"},
  };
  const FakeOs::State tables = os_->state();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    os_->edit([&](FakeOs::State& state) {
      state = tables;
      row.change(state);
    });
    auto set = backend_->replaceServers(uplink_, {ip("10.42.0.1")});
    ASSERT_FALSE(set.has_value());
    EXPECT_NE(set.error().message().find(row.error), std::string::npos) << set.error().message();
    EXPECT_TRUE(fake_->calls().empty()) << fake_->calls().front();
  }
}

// A reconnect's takeover replaces the profile; a hand-back of the uplink
// (or of the tunnel) deletes it, also one an earlier run left, with its
// unreachable routes.
TEST_F(NetworkManagerTest, ATakeoverReplacesTheProfileAndAHandBackDeletesItAndWhatACrashLeft) {
  ASSERT_TRUE(backend_->replaceServers(uplink_, {ip("10.42.0.1")}).has_value());
  auto again = backend_->replaceServers(uplink_, {ip("10.42.0.3")});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  const auto profiles = fake_->profiles();
  ASSERT_EQ(profiles.size(), 1U);
  EXPECT_EQ(profiles.front().settings.keys.at("ipv4.dns"), testing::nmIPv4List({"10.42.0.3"}));
  ASSERT_TRUE(backend_->revert(uplink_).has_value());
  EXPECT_TRUE(fake_->profiles().empty());

  FakeProfile left;
  left.uuid = kNetworkManagerProfileUuid;
  fake_->addProfile(left);
  os_->edit([](FakeOs::State& state) {
    Route gap = route("0.0.0.0", 1, 0, kWardendRouteProtocol);
    gap.metric = kTunnelGapMetric;
    state.routes.push_back(gap);
  });
  ASSERT_TRUE(backend_->clearServers(uplink_).has_value());
  EXPECT_TRUE(fake_->profiles().empty());
  EXPECT_TRUE(gapRoutes(os_->state()).empty());

  const std::size_t before = fake_->calls().size();
  ASSERT_TRUE(backend_->revert(tunnel_).has_value()) << "nothing to hand back is no failure";
  EXPECT_EQ(fake_->calls().size(), before + 1) << "only the lookup by UUID";
}

TEST_F(NetworkManagerTest, OnlyTheProfilesOwnServersAreStaticAndEffectiveOnesComeFromItsConfig) {
  struct Row {
    const char* name;
    std::vector<std::string> v4, v6;
  };
  const Row rows[] = {
      {"servers from the lease", {}, {}},
      {"servers an administrator typed", {"192.0.2.53"}, {"2001:db8::53"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(fake_->setDevice({.iface = "eth0",
                                  .applied = applied(row.v4, row.v6),
                                  .v4_nameservers = {"192.0.2.1"},
                                  .v6_nameservers = {"2001:db8:1::1"}}));
    auto v4 = backend_->staticServers(uplink_, kFamilyIPv4);
    auto v6 = backend_->staticServers(uplink_, kFamilyIPv6);
    ASSERT_TRUE(v4.has_value() && v6.has_value());
    std::vector<std::string> got4, got6;
    for (const auto& a : *v4) got4.push_back(a.toString());
    for (const auto& a : *v6) got6.push_back(a.toString());
    EXPECT_EQ(got4, row.v4);
    EXPECT_EQ(got6, row.v6);
  }
  auto effective = backend_->effectiveServers(uplink_);
  ASSERT_TRUE(effective.has_value());
  EXPECT_EQ(*effective, (std::vector<IpAddress>{ip("192.0.2.1"), ip("2001:db8:1::1")}));
  EXPECT_TRUE(backend_->ownerKeepsSettings(uplink_));
  EXPECT_TRUE(backend_->carriesTunnel());
}

TEST_F(NetworkManagerTest, ItManagesOnlyLinksItActivatedItself) {
  FakeDevice unconnected;
  unconnected.iface = "usb0";
  unconnected.active = false;
  ASSERT_TRUE(fake_->setDevice(unconnected));
  struct Row {
    const char* name;
    NetworkInterface iface;
    bool managed;
  };
  const Row rows[] = {
      {"uplink it activated", uplink_, true},
      {"device it found configured", tunnel_, false},
      {"device without a connection", link("usb0", 4), false},
      {"device it does not know", link("wlan0", 5), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(backend_->manages(row.iface), row.managed);
  }
}

}  // namespace
}  // namespace wardend::network_interface
