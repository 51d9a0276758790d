// Route records: identity key, text form, table comparison, pairing with
// adapters, and the add and remove operations on an adapter. Pure functions
// apart from those that take the OS seam; none keeps state. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "service/network_interface/address.h"
#include "service/network_interface/network_interface.h"

namespace wardend::network_interface {

class OsNetwork;

// The routing protocol number that marks the routes this service adds, so a
// start after a crash can find and remove them (not listed in rt_protos).
inline constexpr std::uint32_t kWardendRouteProtocol = 0x58;

struct Route {
  std::uint16_t family = 0;  // 2 or 23
  std::string destination;
  std::uint8_t prefix_length = 0;
  std::string next_hop;  // "0.0.0.0" or "::" on-link; "invalid IP" when of neither family
  std::uint64_t interface_luid = 0;
  std::uint32_t interface_index = 0;
  std::uint32_t metric = 0;
  std::uint32_t protocol = 0;

  // "family|destination/length|next_hop|luid|index|metric"; the protocol is not part of it.
  std::string Key() const;
  // "destination/length via next_hop metric=metric".
  std::string String() const;
  // The destination as a prefix; none when the text does not parse.
  std::optional<Prefix> DestinationPrefix() const;
  std::string toString() const { return String(); }
  bool operator==(const Route&) const = default;
};

struct RouteChange {
  Route route;
  std::optional<NetworkInterface> interface;
  // "<route> on <display name>", or "<route> on <unknown>".
  std::string String() const;
  std::string toString() const { return String(); }
  bool operator==(const RouteChange&) const = default;
};

// Sorts by key, byte by byte.
void sortRoutes(std::vector<Route>& routes);
// (added, removed) between two tables, by key.
std::pair<std::vector<Route>, std::vector<Route>> diffRoutes(const std::vector<Route>& previous,
                                                             const std::vector<Route>& current);
std::vector<RouteChange> resolveRouteChanges(const std::vector<Route>& routes,
                                             const std::vector<NetworkInterface>& snapshot);

// The whole main table, both families, sorted by key.
[[nodiscard]] common::Result<std::vector<Route>> EnumerateRoutes(OsNetwork& os);
// The routes that carry kWardendRouteProtocol, sorted by key.
[[nodiscard]] common::Result<std::vector<Route>> EnumerateWardendRoutes(OsNetwork& os);

// Adds a route marked with kWardendRouteProtocol; a route already there is success.
[[nodiscard]] common::Status AddRoute(OsNetwork& os, const NetworkInterface& iface, const Prefix& destination,
                                      const IpAddress& next_hop, std::uint32_t metric);
// Removes the route; a route not there is success.
[[nodiscard]] common::Status RemoveRoute(OsNetwork& os, const NetworkInterface& iface, const Prefix& destination,
                                         const IpAddress& next_hop);

}  // namespace wardend::network_interface
