#include "service/network_interface/route.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <unordered_map>

#include "common/format.h"
#include "service/network_interface/os_seam.h"

namespace wardend::network_interface {

namespace {

// The map points into `routes`, which must outlive it and stay unchanged. Of several routes with
// one key the first is kept.
std::unordered_map<std::string, const Route*> byKey(const std::vector<Route>& routes) {
  std::unordered_map<std::string, const Route*> out;
  for (const Route& route : routes) out.emplace(route.Key(), &route);
  return out;
}

RouteRequest requestFor(const NetworkInterface& iface, const Prefix& destination, const IpAddress& next_hop) {
  RouteRequest request;
  // The LUID serves as the system's link index here, so it has to fit in 32 bits. Metric and
  // protocol stay 0 unless the caller sets them, as AddRoute does.
  request.link_index = static_cast<std::int32_t>(iface.luid);
  request.destination = destination;
  request.next_hop = next_hop;
  return request;
}

}  // namespace

// Built by hand rather than formatted: refreshes compute it for every route of large tables.
std::optional<Prefix> Route::DestinationPrefix() const {
  return parsePrefix(destination + "/" + std::to_string(prefix_length));
}

// Built by hand rather than formatted: refreshes compute it for every route of large tables.
std::string Route::Key() const {
  std::string key;
  // A rough allowance for the numbers and bars; a longer key merely costs another allocation.
  key.reserve(destination.size() + next_hop.size() + 40);
  key += std::to_string(family);
  key += '|';
  key += destination;
  key += '/';
  key += std::to_string(prefix_length);
  key += '|';
  key += next_hop;
  key += '|';
  key += std::to_string(interface_luid);
  key += '|';
  key += std::to_string(interface_index);
  key += '|';
  key += std::to_string(metric);
  return key;
}

std::string Route::String() const {
  return common::sprintf("%s/%d via %s metric=%d", destination, prefix_length, next_hop, metric);
}

std::string RouteChange::String() const {
  return common::sprintf("%s on %s", route.String(), interface ? interface->display_name : std::string("<unknown>"));
}

// Builds each key once and sorts positions instead of routes, since comparing would otherwise
// build keys over and over. The order is that of text, so metric 100 comes before metric 20; it
// serves to make listings repeatable, not to rank routes.
void sortRoutes(std::vector<Route>& routes) {
  std::vector<std::string> keys;
  keys.reserve(routes.size());
  for (const Route& route : routes) keys.push_back(route.Key());
  std::vector<std::size_t> order(routes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Route> sorted;
  sorted.reserve(routes.size());
  // Each position occurs once in `order`, so no route is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(routes[i]));
  routes = std::move(sorted);
}

// A route whose metric changed has a new key and shows up in both lists, once removed and once
// added. The lists hold copies in no particular order, because they come from hash maps; sort them
// where order matters.
std::pair<std::vector<Route>, std::vector<Route>> diffRoutes(const std::vector<Route>& previous,
                                                             const std::vector<Route>& current) {
  auto before = byKey(previous);
  auto after = byKey(current);
  std::vector<Route> added;
  std::vector<Route> removed;
  for (const auto& [key, route] : after) {
    if (!before.contains(key)) added.push_back(*route);
  }
  for (const auto& [key, route] : before) {
    if (!after.contains(key)) removed.push_back(*route);
  }
  return {std::move(added), std::move(removed)};
}

// Gives one entry per route, in the same order. A route whose interface is not in the snapshot
// stays, with an empty interface, and prints as "<unknown>".
std::vector<RouteChange> resolveRouteChanges(const std::vector<Route>& routes,
                                             const std::vector<NetworkInterface>& snapshot) {
  std::vector<RouteChange> out;
  out.reserve(routes.size());
  for (const Route& route : routes) {
    out.push_back({route, findInterfaceForRoute(snapshot, route.interface_luid, route.interface_index)});
  }
  return out;
}

common::Result<std::vector<Route>> EnumerateRoutes(OsNetwork& os) {
  auto routes = os.listRoutes();
  if (!routes) return common::fail(routes.error().wrap("network_interface: list routes"));
  sortRoutes(*routes);
  return routes;
}

common::Result<std::vector<Route>> EnumerateWardendRoutes(OsNetwork& os) {
  auto routes = EnumerateRoutes(os);
  // The error already carries the prefix from EnumerateRoutes, so it is passed on as it is.
  if (!routes) return routes;
  std::erase_if(*routes, [](const Route& route) { return route.protocol != kWardendRouteProtocol; });
  return routes;
}

common::Status AddRoute(OsNetwork& os, const NetworkInterface& iface, const Prefix& destination,
                        const IpAddress& next_hop, std::uint32_t metric) {
  // A LUID of 0 would become link index 0, which names no link, so the request is refused before
  // it reaches the system.
  if (iface.luid == 0) {
    return common::fail(common::sprintf("network_interface: %q has no LUID; cannot add route", iface.display_name));
  }
  RouteRequest request = requestFor(iface, destination, next_hop);
  request.metric = metric;
  request.protocol = kWardendRouteProtocol;
  auto status = os.addRoute(request);
  // EEXIST counts as success, so success means that the table has the route, not that this call
  // added it.
  if (status || status.error().rootErrno() == EEXIST) return common::ok();
  return common::fail(common::errorf("network_interface: add route %s via %s on %q: %w", destination.toString(),
                                     next_hop.toString(), iface.display_name, status.error()));
}

common::Status RemoveRoute(OsNetwork& os, const NetworkInterface& iface, const Prefix& destination,
                           const IpAddress& next_hop) {
  if (iface.luid == 0) {
    return common::fail(
        common::sprintf("network_interface: %q has no LUID; cannot remove route", iface.display_name));
  }
  // The request keeps protocol 0 and so is not limited to routes with the service's own mark.
  auto status = os.removeRoute(requestFor(iface, destination, next_hop));
  if (status) return common::ok();
  int err = status.error().rootErrno();
  // The kernel answers ESRCH for a route it does not have, ENOENT on some paths.
  if (err == ESRCH || err == ENOENT) return common::ok();
  return common::fail(common::errorf("network_interface: remove route %s via %s on %q: %w",
                                     destination.toString(), next_hop.toString(), iface.display_name,
                                     status.error()));
}

}  // namespace wardend::network_interface
