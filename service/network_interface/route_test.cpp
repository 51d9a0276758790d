/*
 * Checks the route helpers in two stages. The first tests feed hand-built rows to the pure
 * functions for text, sorting, table comparison and adapter pairing. The later ones go through a
 * FakeOs, whose edit() sets the routes and forced errors and whose state() shows both the
 * resulting table and the requests that arrived. Each test builds its own data, so they can run in
 * any order.
 */
#include "service/network_interface/route.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "service/network_interface/fake_os.h"

namespace wardend::network_interface {
namespace {

using testing::FakeOs;
using testing::upLink;

// The single index argument fills both the LUID and the interface index, so a test that needs the
// two to differ has to get that from the adapter side. The default protocol 4 is not
// kWardendRouteProtocol, so a row counts as the service's own only when a test passes that number.
Route makeRoute(std::uint16_t family, const char* dst, std::uint8_t len, const char* hop, std::uint32_t index,
                std::uint32_t metric, std::uint32_t protocol = 4) {
  Route r;
  r.family = family;
  r.destination = dst;
  r.prefix_length = len;
  r.next_hop = hop;
  r.interface_luid = index;
  r.interface_index = index;
  r.metric = metric;
  r.protocol = protocol;
  return r;
}

// LUID and index are separate arguments here so that tests can make them disagree, or pass LUID 0
// for an adapter that has none.
NetworkInterface ethernet(std::uint64_t luid, std::int32_t index, const char* display) {
  NetworkInterface iface;
  iface.id = display;
  iface.display_name = display;
  iface.luid = luid;
  iface.index = index;
  return iface;
}

TEST(RouteTest, KeyAndTextForms) {
  Route r = makeRoute(kFamilyIPv4, "203.0.113.10", 32, "192.0.2.1", 4, 5);
  // The two 4s before the metric are the LUID and then the index, which makeRoute sets alike. The
  // protocol is also 4 here but adds no field of its own.
  EXPECT_EQ(r.Key(), "2|203.0.113.10/32|192.0.2.1|4|4|5");
  EXPECT_EQ(r.String(), "203.0.113.10/32 via 192.0.2.1 metric=5");
  EXPECT_EQ((RouteChange{r, std::nullopt}).String(), "203.0.113.10/32 via 192.0.2.1 metric=5 on <unknown>");
  EXPECT_EQ((RouteChange{r, ethernet(4, 4, "Ethernet")}).String(),
            "203.0.113.10/32 via 192.0.2.1 metric=5 on Ethernet");
}

// Keys sort byte by byte: 0.0.0.0/0 before 10.0.0.0/8, and every IPv6 key
// ("23|") before every IPv4 key ("2|").
TEST(RouteTest, SortsByKeyBytes) {
  std::vector<Route> routes{makeRoute(kFamilyIPv4, "10.0.0.0", 8, "0.0.0.0", 2, 0),
                            makeRoute(kFamilyIPv4, "0.0.0.0", 0, "192.0.2.1", 2, 100),
                            makeRoute(kFamilyIPv6, "2001:db8::", 32, "::", 2, 256),
                            makeRoute(kFamilyIPv6, "::", 0, "fe80::1", 2, 1024)};
  sortRoutes(routes);
  std::vector<std::string> order;
  for (const Route& r : routes) order.push_back(r.String());
  // The byte order explains both surprises: '3' (0x33) sorts before '|' (0x7C), which puts "23|"
  // ahead of "2|", and '2' (0x32) sorts before ':' (0x3A), which puts 2001:db8::/32 ahead of the
  // IPv6 default route.
  EXPECT_EQ(order, (std::vector<std::string>{"2001:db8::/32 via :: metric=256", "::/0 via fe80::1 metric=1024",
                                             "0.0.0.0/0 via 192.0.2.1 metric=100", "10.0.0.0/8 via 0.0.0.0 metric=0"}));
}

TEST(RouteTest, DiffsTablesByKey) {
  // Three variants of one route: a itself, a copy that differs only outside the key, and a copy
  // that differs in the metric, which is inside it.
  Route a = makeRoute(kFamilyIPv4, "198.51.100.0", 24, "192.0.2.1", 3, 25, 4);
  Route a_other_protocol = a;
  a_other_protocol.protocol = kWardendRouteProtocol;
  Route a_new_metric = a;
  a_new_metric.metric = 35;
  Route b = makeRoute(kFamilyIPv6, "2001:db8::", 32, "::", 3, 256);
  {
    SCOPED_TRACE("protocol alone is no change");
    // The second table is also in another order, so this shows as well that row order does not
    // count as a change.
    auto [added, removed] = diffRoutes({a, b}, {b, a_other_protocol});
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(removed.empty());
  }
  {
    SCOPED_TRACE("a metric change is one removal and one addition");
    // The metric is part of the key, so 25 and 35 make two different routes. There is no
    // "modified" result; a caller sees the old row leave and the new one arrive.
    auto [added, removed] = diffRoutes({a, b}, {a_new_metric, b});
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(added[0].metric, 35u);
    EXPECT_EQ(removed[0].metric, 25u);
    EXPECT_EQ(added[0].destination, removed[0].destination);
  }
  {
    SCOPED_TRACE("a repeated key counts once");
    auto [added, removed] = diffRoutes({}, {b, b});
    EXPECT_EQ(added.size(), 1u);
    EXPECT_TRUE(removed.empty());
  }
}

TEST(RouteTest, PairsRoutesWithAdapters) {
  // The numbers cross on purpose. The route with LUID and index 5 fits the first adapter by index
  // and the second by LUID, and the LUID must win. The route with 6 finds no such LUID and falls
  // back to index 6, again the second adapter.
  std::vector<NetworkInterface> snapshot{ethernet(0, 5, "by index"), ethernet(5, 6, "by luid")};
  auto changes = resolveRouteChanges({makeRoute(kFamilyIPv4, "192.0.2.0", 24, "0.0.0.0", 5, 0),
                                      makeRoute(kFamilyIPv4, "198.51.100.0", 24, "0.0.0.0", 6, 0),
                                      makeRoute(kFamilyIPv4, "203.0.113.0", 24, "0.0.0.0", 77, 0)},
                                     snapshot);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].interface->display_name, "by luid");
  EXPECT_EQ(changes[1].interface->display_name, "by luid");
  EXPECT_EQ(changes[0].route.destination, "192.0.2.0");
  // A route without an adapter stays in the result with an empty interface, so the output keeps
  // one entry per input route, in input order.
  EXPECT_FALSE(changes[2].interface.has_value());
}

TEST(RouteTest, EnumeratesSortedAndFindsOwnRoutes) {
  FakeOs os;
  os.edit([](FakeOs::State& s) {
    // The rows are out of key order and one has protocol 16, so both the sorting and the filter by
    // protocol have something to do.
    s.routes = {makeRoute(kFamilyIPv4, "203.0.113.0", 24, "192.0.2.1", 3, 5, kWardendRouteProtocol),
                makeRoute(kFamilyIPv4, "0.0.0.0", 0, "192.0.2.1", 3, 100, 16),
                makeRoute(kFamilyIPv4, "198.51.100.0", 24, "192.0.2.1", 3, 5, kWardendRouteProtocol)};
  });
  auto all = EnumerateRoutes(os);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].destination, "0.0.0.0");
  auto own = EnumerateWardendRoutes(os);
  ASSERT_TRUE(own.has_value());
  ASSERT_EQ(own->size(), 2u);
  EXPECT_EQ((*own)[0].destination, "198.51.100.0");
  EXPECT_EQ((*own)[1].destination, "203.0.113.0");
  // The added prefix must not hide the cause: the wrapped error still has to be recognised as a
  // permission failure.
  os.edit([](FakeOs::State& s) { s.fail_routes = EACCES; });
  auto failed = EnumerateRoutes(os);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("network_interface: ")) << failed.error().message();
  EXPECT_TRUE(common::isPermission(failed.error()));
}

// Adding twice leaves one route and succeeds; the request carries the
// service's protocol number, the interface and the metric.
TEST(RouteChangeTest, AddIsIdempotent) {
  FakeOs os;
  NetworkInterface eth = ethernet(4, 4, "eth0");
  Prefix dst = *parsePrefix("203.0.113.10/32");
  IpAddress hop = *parseAddress("192.0.2.1");
  ASSERT_TRUE(AddRoute(os, eth, dst, hop, 5).has_value());
  ASSERT_TRUE(AddRoute(os, eth, dst, hop, 5).has_value());
  auto state = os.state();
  ASSERT_EQ(state.routes.size(), 1u);
  EXPECT_EQ(state.routes[0].Key(), "2|203.0.113.10/32|192.0.2.1|4|4|5");
  // Both requests reached the system, so the second success comes from how its answer is treated
  // and not from skipping the call.
  ASSERT_EQ(state.added.size(), 2u);
  EXPECT_EQ(state.added[0].protocol, kWardendRouteProtocol);
  EXPECT_EQ(state.added[0].link_index, 4);
  EXPECT_EQ(state.added[0].metric, 5u);
}

TEST(RouteChangeTest, RemoveIsIdempotent) {
  FakeOs os;
  NetworkInterface eth = ethernet(4, 4, "eth0");
  Prefix dst = *parsePrefix("2001:db8:1::/48");
  IpAddress hop = *parseAddress("2001:db8::1");
  ASSERT_TRUE(AddRoute(os, eth, dst, hop, 0).has_value());
  ASSERT_TRUE(RemoveRoute(os, eth, dst, hop).has_value());
  EXPECT_TRUE(os.state().routes.empty());
  ASSERT_TRUE(RemoveRoute(os, eth, dst, hop).has_value());
  // The second removal is also sent although the table is already empty.
  EXPECT_EQ(os.state().removed.size(), 2u);
  EXPECT_EQ(os.state().removed[0].protocol, 0u);  // removal matches any protocol
  // Forces the "not found" answer directly, so the result does not depend on what the fake's table
  // holds.
  os.edit([](FakeOs::State& s) { s.fail_remove_route = ENOENT; });
  EXPECT_TRUE(RemoveRoute(os, eth, dst, hop).has_value());
}

// LUID 0 counts as missing even though the index is set. The empty request lists at the end show
// that the check comes before the system call.
TEST(RouteChangeTest, AdapterWithoutLUIDFailsWithoutCallingTheSystem) {
  FakeOs os;
  NetworkInterface nameless = ethernet(0, 4, "Ethernet 2");
  Prefix dst = *parsePrefix("203.0.113.10/32");
  IpAddress hop = *parseAddress("192.0.2.1");
  auto add = AddRoute(os, nameless, dst, hop, 5);
  ASSERT_FALSE(add.has_value());
  EXPECT_EQ(add.error().message(), "network_interface: \"Ethernet 2\" has no LUID; cannot add route");
  auto remove = RemoveRoute(os, nameless, dst, hop);
  ASSERT_FALSE(remove.has_value());
  EXPECT_EQ(remove.error().message(), "network_interface: \"Ethernet 2\" has no LUID; cannot remove route");
  EXPECT_TRUE(os.state().added.empty());
  EXPECT_TRUE(os.state().removed.empty());
}

TEST(RouteChangeTest, OtherFailuresCarryContextAndCause) {
  FakeOs os;
  // Neither error means "already there" or "not there", so both must reach the caller instead of
  // being turned into success.
  os.edit([](FakeOs::State& s) {
    s.fail_add_route = EPERM;
    s.fail_remove_route = ENOBUFS;
  });
  NetworkInterface eth = ethernet(4, 4, "eth0");
  Prefix dst = *parsePrefix("203.0.113.10/32");
  IpAddress hop = *parseAddress("192.0.2.1");
  auto add = AddRoute(os, eth, dst, hop, 5);
  ASSERT_FALSE(add.has_value());
  // The message is built in layers: the operation with its route and adapter, then the kernel
  // request, then the errno text.
  EXPECT_EQ(add.error().message(),
            "network_interface: add route 203.0.113.10/32 via 192.0.2.1 on \"eth0\": RTM_NEWROUTE: " +
                common::errnoText(EPERM));
  EXPECT_TRUE(common::isPermission(add.error()));
  auto remove = RemoveRoute(os, eth, dst, hop);
  ASSERT_FALSE(remove.has_value());
  EXPECT_TRUE(remove.error().message().starts_with(
      "network_interface: remove route 203.0.113.10/32 via 192.0.2.1 on \"eth0\": "))
      << remove.error().message();
  EXPECT_EQ(remove.error().rootErrno(), ENOBUFS);
}

}  // namespace
}  // namespace wardend::network_interface
