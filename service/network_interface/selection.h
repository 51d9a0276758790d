// The rules that pick the primary interface and the IPv4 default gateway
// from a snapshot and the system's default routes. A failed read of the route
// table counts as no default route. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/error.h"
#include "service/network_interface/address.h"
#include "service/network_interface/network_interface.h"
#include "service/network_interface/route.h"

namespace wardend::network_interface {

class OsNetwork;

struct DefaultRoute {
  std::uint64_t interface_luid = 0;
  std::uint32_t interface_index = 0;
  std::uint32_t metric = 0;
  std::uint16_t family = 0;
  IpAddress next_hop;  // unset when the row's next hop is of neither family
};

struct DefaultGateway {
  IpAddress gateway;
  NetworkInterface interface;
};

bool isDefaultRoute(const Route& route);
// The default routes of a table, in table order.
std::vector<DefaultRoute> defaultRoutesOf(const std::vector<Route>& table);
// The default routes of the system's table, in the system's order.
[[nodiscard]] common::Result<std::vector<DefaultRoute>> getDefaultRoutes(OsNetwork& os);

// IPv4 before any other family, then the smaller 32-bit wrapping sum of route
// and interface metric; equal sums keep table order.
std::optional<DefaultRoute> findBestDefaultRoute(const std::vector<NetworkInterface>& snapshot,
                                                 const std::vector<DefaultRoute>& routes);
std::optional<DefaultRoute> findBestDefaultRoute(OsNetwork& os, const std::vector<NetworkInterface>& snapshot);

std::optional<NetworkInterface> findPrimaryInterface(const std::vector<NetworkInterface>& snapshot,
                                                     const std::vector<DefaultRoute>& routes);
std::optional<NetworkInterface> findPrimaryInterface(OsNetwork& os, const std::vector<NetworkInterface>& snapshot);

// The next hop of the best usable IPv4 default route and its interface; an
// on-link default route gives 0.0.0.0.
std::optional<DefaultGateway> findIPv4DefaultGateway(const std::vector<NetworkInterface>& snapshot,
                                                     const std::vector<DefaultRoute>& routes);
std::optional<DefaultGateway> findIPv4DefaultGateway(OsNetwork& os, const std::vector<NetworkInterface>& snapshot);

}  // namespace wardend::network_interface
