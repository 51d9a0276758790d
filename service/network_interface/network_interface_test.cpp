/*
 * Checks the adapter rules on hand-built rows, with no real network involved. The identifier and
 * field helpers come first, then the name heuristics, the filtering and building of records, and
 * the lookup of a route's interface. Most tables go straight into interfacesFromRows, while the
 * Enumerate tests put the same kind of rows into a FakeOs, so that the reads and their failures
 * are covered as well. A test starts from upLink, a link that passes the filter, and changes just
 * the fields under study.
 */
#include "service/network_interface/network_interface.h"

#include <gtest/gtest.h>

#include "service/network_interface/fake_os.h"

namespace wardend::network_interface {
namespace {

using testing::addressRow;
using testing::FakeOs;
using testing::upLink;

// The arguments are name, LUID and index. A LUID of 0 counts as absent, so the index is reached
// only when name and LUID are both missing. The prefixes keep LUID 7 and index 7 from giving the
// same identifier.
TEST(AdapterIDTest, FallsBackFromNameToLUIDToIndex) {
  EXPECT_EQ(adapterID("eth0", 7, 3), "eth0");
  EXPECT_EQ(adapterID("", 7, 3), "luid:7");
  EXPECT_EQ(adapterID("", 0, 3), "ifindex:3");
}

TEST(AdapterFieldsTest, PhysicalAddressAndMetric) {
  EXPECT_EQ(physicalAddressString({0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}), "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(physicalAddressString({}), "");
  // Ten bytes go in and eight pairs come out: what follows the eighth byte is dropped.
  EXPECT_EQ(physicalAddressString({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "01:02:03:04:05:06:07:08");
  // A zero on either side counts as unset and the other value is taken: 0 and 25 give 25, 30 and 0
  // give 30. The result is 0 only when neither is set.
  EXPECT_EQ(adapterMetric(0, 25), 25u);
  EXPECT_EQ(adapterMetric(10, 25), 10u);
  EXPECT_EQ(adapterMetric(30, 0), 30u);
  EXPECT_EQ(adapterMetric(0, 0), 0u);
}

TEST(HeuristicsTest, FilterInterfaceNames) {
  struct Row {
    const char* name;
    bool filter;
  };
  // The marks are found inside a longer name and in either case, as the "wFp" and "LIGHTWEIGHT"
  // rows show.
  const Row rows[] = {
      {"Ethernet-WFP Native MAC Layer LightWeight Filter-0000", true},
      {"Wi-Fi-wFp 802.3 MAC Layer", true},
      {"Ethernet-QoS Packet Scheduler-0000", true},
      {"Some LIGHTWEIGHT FILTER", true},
      {"Ethernet-WFP", false},  // the mark needs the blank after it
      {"Halcyra Access", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isLikelyFilterInterface(row.name), row.filter);
  }
}

// A display name with "-WFP " is a filter interface and never shell visible,
// even with addresses; the record is still listed.
TEST(HeuristicsTest, FilterInterfaceIsKeptButNotShellVisible) {
  LinkRow link = upLink(4, "eth0");
  link.alias = "Ethernet-wfp Native Filter";
  // The address belongs to the link because both carry index 4; the row has no other tie to it.
  auto list = interfacesFromRows({link}, {addressRow(4, "192.0.2.10", 24)});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].is_filter_iface);
  EXPECT_FALSE(list[0].is_shell_visible);
}

TEST(HeuristicsTest, ShellVisibility) {
  NetworkInterface iface;
  iface.display_name = "eth0";
  iface.mtu = 1500;
  EXPECT_TRUE(isLikelyShellVisible(iface));
  // The steps build on one record, so their order matters: without an MTU the interface is hidden,
  // an address then brings it back, and an empty display name hides it in spite of that address.
  iface.mtu = 0;
  EXPECT_FALSE(isLikelyShellVisible(iface));
  iface.ip_addresses = {"192.0.2.10/24"};
  EXPECT_TRUE(isLikelyShellVisible(iface));
  iface.display_name = "";
  EXPECT_FALSE(isLikelyShellVisible(iface));
}

TEST(FilterTest, DropsPseudoAdapters) {
  struct Row {
    const char* name;
    LinkRow link;
    std::vector<AddressRow> addresses;
    bool kept;
  };
  // Each call starts from a fresh link, so a row's change cannot leak into the next row.
  auto with = [](auto change) {
    LinkRow link = upLink(5, "eth0");
    change(link);
    return link;
  };
  // The dropped rows carry an address wherever the address must not rescue the link. Only for a
  // link that is down does the address decide, hence the last two rows.
  const Row rows[] = {
      {"plain up link", upLink(5, "eth0"), {}, true},
      {"loopback", with([](LinkRow& l) { l.loopback = true; }), {addressRow(5, "127.0.0.1", 8)}, false},
      {"MTU 0", with([](LinkRow& l) { l.mtu = 0; }), {addressRow(5, "192.0.2.1", 24)}, false},
      {"MTU all ones", with([](LinkRow& l) { l.mtu = 4294967295u; }), {addressRow(5, "192.0.2.1", 24)}, false},
      {"no name at all", with([](LinkRow& l) { l.name.clear(); }), {addressRow(5, "192.0.2.1", 24)}, false},
      {"down without address", with([](LinkRow& l) { l.up = false; }), {}, false},
      {"down with an address", with([](LinkRow& l) { l.up = false; }), {addressRow(5, "192.0.2.1", 24)}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(interfacesFromRows({row.link}, row.addresses).size(), row.kept ? 1u : 0u);
  }
}

// A down adapter that keeps its address is listed but never usable.
TEST(FilterTest, DownAdapterIsListedButNotUsable) {
  LinkRow link = upLink(5, "eth0");
  link.up = false;
  auto list = interfacesFromRows({link}, {addressRow(5, "192.0.2.1", 24)});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].is_up);
  // Status 2 goes with a link that is down; the running link in BuildsRecordsFromRows has 1.
  EXPECT_EQ(list[0].oper_status, 2u);
  EXPECT_FALSE(isUsableRouteInterface(list[0]));
}

// Records are sorted by index, take their addresses in system order and
// their display name from the alias.
TEST(EnumerateTest, BuildsRecordsFromRows) {
  FakeOs os;
  os.edit([](FakeOs::State& s) {
    LinkRow wifi = upLink(9, "wlan0");
    wifi.alias = "Wi-Fi";
    LinkRow tun = upLink(3, "halcyra0");
    tun.hardware_address.clear();
    tun.point_to_point = true;
    tun.multicast = false;
    // Index 9 is listed before index 3, so the order expected below can come only from sorting.
    s.links = {wifi, tun};
    // The tunnel's address sits between those of the other link, which checks the grouping by
    // index. Its prefix length of 0 must yield the bare address, without "/0".
    s.addresses = {addressRow(9, "192.0.2.10", 24), addressRow(3, "198.51.100.2", 0),
                   addressRow(9, "2001:db8::10", 64), addressRow(9, "fe80::1", 64)};
  });
  auto list = Enumerate(os);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  const NetworkInterface& tun = (*list)[0];
  EXPECT_EQ(tun.id, "halcyra0");
  // The tunnel is given no alias here, and its link name serves as display name.
  EXPECT_EQ(tun.display_name, "halcyra0");
  EXPECT_EQ(tun.mac_address, "");
  EXPECT_EQ(tun.ip_addresses, std::vector<std::string>{"198.51.100.2"});
  EXPECT_TRUE(tun.is_point_to_point);
  EXPECT_FALSE(tun.is_multicast);
  const NetworkInterface& wifi = (*list)[1];
  EXPECT_EQ(wifi.name, "wlan0");
  EXPECT_EQ(wifi.guid, "wlan0");
  EXPECT_EQ(wifi.display_name, "Wi-Fi");
  EXPECT_EQ(wifi.index, 9);
  EXPECT_EQ(wifi.luid, 9u);
  EXPECT_EQ(wifi.mac_address, "02:00:00:00:00:09");
  EXPECT_EQ(wifi.ip_addresses, (std::vector<std::string>{"192.0.2.10/24", "2001:db8::10/64", "fe80::1/64"}));
  EXPECT_TRUE(wifi.is_up);
  EXPECT_EQ(wifi.oper_status, 1u);
  EXPECT_EQ(wifi.mtu, 1500);
  EXPECT_TRUE(wifi.is_shell_visible);
  EXPECT_FALSE(wifi.is_filter_iface);
}

// A failed read is returned with the layer's prefix and keeps its kind.
TEST(EnumerateTest, ReturnsReadFailures) {
  FakeOs os;
  os.edit([](FakeOs::State& s) { s.fail_links = EPERM; });
  auto links = Enumerate(os);
  ASSERT_FALSE(links.has_value());
  EXPECT_TRUE(links.error().message().starts_with("network_interface: list links: RTM_GETLINK: "))
      << links.error().message();
  EXPECT_TRUE(common::isPermission(links.error()));
  os.edit([](FakeOs::State& s) {
    // Cleared so that the error seen next can come only from the address read.
    s.fail_links = 0;
    s.fail_addresses = ENOBUFS;
  });
  auto addresses = Enumerate(os);
  ASSERT_FALSE(addresses.has_value());
  EXPECT_EQ(addresses.error().rootErrno(), ENOBUFS);
}

TEST(FindInterfaceForRouteTest, PrefersLUIDThenIndex) {
  NetworkInterface a;
  a.id = "a";
  a.luid = 0;
  a.index = 7;
  NetworkInterface b;
  b.id = "b";
  b.luid = 7;
  b.index = 2;
  // The numbers overlap on purpose: 7 is the LUID of b and the index of a. Asking for 7 and 7 must
  // give b, and LUID 99 with index 7 falls back to a. The last lookup, 0 and 0, finds nothing
  // although a has LUID 0, so a zero LUID never counts as a match.
  std::vector<NetworkInterface> snapshot{a, b};
  EXPECT_EQ(findInterfaceForRoute(snapshot, 7, 7)->id, "b");
  EXPECT_EQ(findInterfaceForRoute(snapshot, 99, 7)->id, "a");
  EXPECT_EQ(findInterfaceForRoute(snapshot, 99, 2)->id, "b");
  EXPECT_FALSE(findInterfaceForRoute(snapshot, 99, 99).has_value());
  EXPECT_FALSE(findInterfaceForRoute(snapshot, 0, 0).has_value());
}

}  // namespace
}  // namespace wardend::network_interface
