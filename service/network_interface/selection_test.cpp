/*
 * Checks how the primary interface and the IPv4 gateway are picked. Two tests run tables of cases
 * through the pure overloads, with adapters and routes built by the local helpers. The last two
 * use a FakeOs to cover reading the default routes from the system's table and what a failed read
 * leads to.
 */
#include "service/network_interface/selection.h"

#include <gtest/gtest.h>

#include "service/network_interface/fake_os.h"

namespace wardend::network_interface {
namespace {

using testing::defaultRoute;
using testing::FakeOs;

// Builds an adapter that passes the usability check; a case then spoils the one field it is about.
// The LUID equals the index, and the id is "if" plus the index, which is how cases name the
// adapter they expect.
NetworkInterface usable(std::int32_t index, std::uint32_t metric) {
  NetworkInterface iface;
  iface.id = "if" + std::to_string(index);
  iface.index = index;
  iface.luid = static_cast<std::uint64_t>(index);
  iface.is_up = true;
  iface.oper_status = 1;
  iface.mtu = 1500;
  iface.metric = metric;
  return iface;
}

// Text that is no address leaves next_hop unset, the same state defaultRoutesOf produces. The
// gateway cases use this.
DefaultRoute route(std::uint32_t index, std::uint16_t family, std::uint32_t metric, const char* hop) {
  DefaultRoute r;
  r.interface_luid = index;
  r.interface_index = index;
  r.family = family;
  r.metric = metric;
  if (auto addr = parseAddress(hop)) r.next_hop = *addr;
  return r;
}

TEST(SelectionTest, PicksThePrimaryInterface) {
  // Its route and adapter metrics are both 0 against a sum of 500 for the other adapter, so only
  // its down state can keep it from winning.
  NetworkInterface down = usable(9, 0);
  down.is_up = false;
  // The route carries LUID 8 and this adapter has none, so only the index can connect them.
  NetworkInterface by_index = usable(8, 0);
  by_index.luid = 0;
  struct Row {
    const char* name;
    std::vector<NetworkInterface> snapshot;
    std::vector<DefaultRoute> routes;
    std::optional<std::string> primary;
  };
  // Worked sums: in the second case if1 costs 0 + 35 = 35 and if2 costs 25 + 5 = 30, so if2 wins
  // despite its dearer route. In the wrapping case 0xFFFFFFFF + 2 becomes 1, which beats 10. In
  // the tie both come to 10 and the route listed first wins.
  const Row rows[] = {
      {"IPv4 beats a cheaper IPv6",
       {usable(1, 0), usable(2, 0)},
       {route(2, kFamilyIPv6, 5, "2001:db8::1"), route(1, kFamilyIPv4, 50, "192.0.2.1")},
       "if1"},
      {"smaller sum of route and interface metric",
       {usable(1, 35), usable(2, 5)},
       {route(1, kFamilyIPv4, 0, "192.0.2.1"), route(2, kFamilyIPv4, 25, "198.51.100.1")},
       "if2"},
      {"the sum wraps at 32 bits",
       {usable(1, 2), usable(2, 0)},
       {route(2, kFamilyIPv4, 10, "198.51.100.1"), route(1, kFamilyIPv4, 0xFFFFFFFFu, "192.0.2.1")},
       "if1"},
      {"equal sums keep table order",
       {usable(1, 10), usable(2, 0)},
       {route(2, kFamilyIPv4, 10, "198.51.100.1"), route(1, kFamilyIPv4, 0, "192.0.2.1")},
       "if2"},
      {"a down interface is never chosen",
       {usable(1, 0), down},
       {route(9, kFamilyIPv4, 0, "192.0.2.1"), route(1, kFamilyIPv4, 500, "198.51.100.1")},
       "if1"},
      {"only IPv6", {usable(1, 0)}, {route(1, kFamilyIPv6, 5, "fe80::1")}, "if1"},
      {"a route to no known interface", {usable(1, 0)}, {route(4, kFamilyIPv4, 0, "192.0.2.1")}, std::nullopt},
      {"matched by index when the LUID is unknown", {by_index}, {route(8, kFamilyIPv4, 0, "192.0.2.1")}, "if8"},
      {"no default route", {usable(1, 0)}, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto primary = findPrimaryInterface(row.snapshot, row.routes);
    // Stops the test on a mismatch, so the id comparison below runs only when a result is both
    // expected and present.
    ASSERT_EQ(primary.has_value(), row.primary.has_value());
    if (primary) {
      EXPECT_EQ(primary->id, *row.primary);
    }
  }
}

TEST(SelectionTest, PicksTheIPv4Gateway) {
  struct Row {
    const char* name;
    std::vector<DefaultRoute> routes;
    std::optional<std::string> gateway;
    std::string iface;
  };
  // In the unusable next hop case the route on if1 wins with cost 0 against 5, and since its hop
  // does not parse the answer is nothing, although if2 has a proper gateway.
  const Row rows[] = {
      {"IPv6 routes are not gateways", {route(1, kFamilyIPv6, 0, "fe80::1")}, std::nullopt, ""},
      {"cheapest IPv4 route",
       {route(1, kFamilyIPv4, 30, "192.0.2.1"), route(2, kFamilyIPv4, 20, "198.51.100.1")},
       "198.51.100.1",
       "if2"},
      {"on-link default route", {route(1, kFamilyIPv4, 0, "0.0.0.0")}, "0.0.0.0", "if1"},
      {"an unusable next hop gives no gateway, with no second try",
       {route(1, kFamilyIPv4, 0, "invalid IP"), route(2, kFamilyIPv4, 5, "198.51.100.1")},
       std::nullopt,
       ""},
      {"none", {}, std::nullopt, ""},
  };
  // Both adapters have metric 0, so the route metric alone decides these cases.
  std::vector<NetworkInterface> snapshot{usable(1, 0), usable(2, 0)};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto gateway = findIPv4DefaultGateway(snapshot, row.routes);
    ASSERT_EQ(gateway.has_value(), row.gateway.has_value());
    if (!gateway) continue;
    EXPECT_EQ(gateway->gateway.toString(), *row.gateway);
    EXPECT_EQ(gateway->interface.id, row.iface);
  }
}

// Only routes to the whole address space of a family are default routes.
TEST(SelectionTest, ReadsDefaultRoutesFromTheTableInOrder) {
  FakeOs os;
  Route not_default = defaultRoute(1, "192.0.2.1", 0);
  not_default.destination = "10.0.0.0";
  not_default.prefix_length = 8;
  Route zero_host = defaultRoute(1, "192.0.2.1", 0);
  zero_host.prefix_length = 8;
  os.edit([&](FakeOs::State& s) {
    // The IPv6 row comes first to show that the table's order is kept; the IPv4 preference applies
    // only later, when a route is chosen.
    s.routes = {defaultRoute(2, "2001:db8::1", 7), not_default, zero_host, defaultRoute(1, "192.0.2.1", 3)};
  });
  auto routes = getDefaultRoutes(os);
  ASSERT_TRUE(routes.has_value());
  ASSERT_EQ(routes->size(), 2u);
  EXPECT_EQ((*routes)[0].family, kFamilyIPv6);
  EXPECT_EQ((*routes)[0].metric, 7u);
  EXPECT_EQ((*routes)[1].next_hop.toString(), "192.0.2.1");
  EXPECT_EQ((*routes)[1].interface_index, 1u);
}

// A route table that cannot be read means no primary and no gateway.
TEST(SelectionTest, TableReadFailureMeansNothingFound) {
  FakeOs os;
  // The table holds a good default route, so the empty results can only come from the failed read.
  os.edit([](FakeOs::State& s) {
    s.routes = {defaultRoute(1, "192.0.2.1", 0)};
    s.fail_routes = EPERM;
  });
  std::vector<NetworkInterface> snapshot{usable(1, 0)};
  EXPECT_FALSE(findPrimaryInterface(os, snapshot).has_value());
  EXPECT_FALSE(findIPv4DefaultGateway(os, snapshot).has_value());
  // With the error cleared the same table gives an answer at once, so the earlier failure was not
  // remembered.
  os.edit([](FakeOs::State& s) { s.fail_routes = 0; });
  EXPECT_EQ(findPrimaryInterface(os, snapshot)->id, "if1");
  EXPECT_EQ(findIPv4DefaultGateway(os, snapshot)->gateway.toString(), "192.0.2.1");
}

}  // namespace
}  // namespace wardend::network_interface
