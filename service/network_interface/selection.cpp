/*
 * Decides which interface and gateway carry default traffic. Rows of the route table are reduced
 * to default routes, each is paired with its adapter, pairs without a usable adapter drop out, and
 * a stable sort puts the winner first. The overloads that take the OS seam only read the table and
 * hand it to the pure overloads, where the rules are. Nothing is kept between calls.
 */
#include "service/network_interface/selection.h"

#include <algorithm>

#include "service/network_interface/os_seam.h"

namespace wardend::network_interface {

namespace {

// Keeps the adapter found for a route beside it, so ranking can add the two metrics without a
// second lookup.
struct Candidate {
  DefaultRoute route;
  NetworkInterface iface;
};

// Keeps the order of the routes given, which the stable sorts of the callers need to settle equal
// sums by table order.
std::vector<Candidate> usableCandidates(const std::vector<NetworkInterface>& snapshot,
                                        const std::vector<DefaultRoute>& routes, bool ipv4_only) {
  std::vector<Candidate> out;
  for (const DefaultRoute& route : routes) {
    if (ipv4_only && route.family != kFamilyIPv4) continue;
    auto iface = findInterfaceForRoute(snapshot, route.interface_luid, route.interface_index);
    if (iface && isUsableRouteInterface(*iface)) out.push_back({route, std::move(*iface)});
  }
  return out;
}

// Unsigned 32-bit arithmetic on purpose: the sum wraps as the system's does.
std::uint32_t metricSum(const Candidate& c) { return c.route.metric + c.iface.metric; }

// Turns a read error into an empty list, so callers cannot tell it from a table without default
// routes. Use getDefaultRoutes where the difference matters.
std::vector<DefaultRoute> readDefaultRoutes(OsNetwork& os) {
  auto routes = getDefaultRoutes(os);
  return routes ? std::move(*routes) : std::vector<DefaultRoute>{};
}

}  // namespace

bool isDefaultRoute(const Route& route) {
  if (route.prefix_length != 0) return false;
  return (route.family == kFamilyIPv4 && route.destination == "0.0.0.0") ||
         (route.family == kFamilyIPv6 && route.destination == "::");
}

std::vector<DefaultRoute> defaultRoutesOf(const std::vector<Route>& table) {
  std::vector<DefaultRoute> out;
  for (const Route& route : table) {
    if (!isDefaultRoute(route)) continue;
    DefaultRoute row;
    row.interface_luid = route.interface_luid;
    row.interface_index = route.interface_index;
    row.metric = route.metric;
    row.family = route.family;
    // A next hop that does not parse leaves the field unset but keeps the row, which can still
    // decide the primary interface.
    if (auto hop = parseAddress(route.next_hop)) row.next_hop = *hop;
    out.push_back(row);
  }
  return out;
}

common::Result<std::vector<DefaultRoute>> getDefaultRoutes(OsNetwork& os) {
  auto table = os.listRoutes();
  if (!table) return common::fail(table.error().wrap("network_interface: list routes"));
  return defaultRoutesOf(*table);
}

std::optional<DefaultRoute> findBestDefaultRoute(const std::vector<NetworkInterface>& snapshot,
                                                 const std::vector<DefaultRoute>& routes) {
  auto candidates = usableCandidates(snapshot, routes, false);
  if (candidates.empty()) return std::nullopt;
  // Metrics are compared only when both or neither are IPv4, so an IPv4 route with sum 50 beats an
  // IPv6 route with sum 5.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    bool a4 = a.route.family == kFamilyIPv4;
    bool b4 = b.route.family == kFamilyIPv4;
    if (a4 != b4) return a4;
    return metricSum(a) < metricSum(b);
  });
  return candidates.front().route;
}

std::optional<DefaultRoute> findBestDefaultRoute(OsNetwork& os, const std::vector<NetworkInterface>& snapshot) {
  return findBestDefaultRoute(snapshot, readDefaultRoutes(os));
}

std::optional<NetworkInterface> findPrimaryInterface(const std::vector<NetworkInterface>& snapshot,
                                                     const std::vector<DefaultRoute>& routes) {
  auto best = findBestDefaultRoute(snapshot, routes);
  if (!best) return std::nullopt;
  return findInterfaceForRoute(snapshot, best->interface_luid, best->interface_index);
}

std::optional<NetworkInterface> findPrimaryInterface(OsNetwork& os, const std::vector<NetworkInterface>& snapshot) {
  return findPrimaryInterface(snapshot, readDefaultRoutes(os));
}

std::optional<DefaultGateway> findIPv4DefaultGateway(const std::vector<NetworkInterface>& snapshot,
                                                     const std::vector<DefaultRoute>& routes) {
  auto candidates = usableCandidates(snapshot, routes, true);
  if (candidates.empty()) return std::nullopt;
  std::ranges::stable_sort(candidates,
                           [](const Candidate& a, const Candidate& b) { return metricSum(a) < metricSum(b); });
  Candidate& first = candidates.front();
  if (!first.route.next_hop.valid()) return std::nullopt;
  return DefaultGateway{first.route.next_hop, std::move(first.iface)};
}

std::optional<DefaultGateway> findIPv4DefaultGateway(OsNetwork& os, const std::vector<NetworkInterface>& snapshot) {
  return findIPv4DefaultGateway(snapshot, readDefaultRoutes(os));
}

}  // namespace wardend::network_interface
