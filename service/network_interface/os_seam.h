// The one seam between the network layer's rules and the operating system.
// Every rule of the layer is written against this interface, so it is tested
// on tables with a fake; the Linux backend (system_network_linux.cpp) talks
// rtnetlink and nl80211. Implementations are safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "service/network_interface/address.h"
#include "service/network_interface/route.h"

namespace wardend::network_interface {

// One link as the system lists it, with its state already reduced to flags.
struct LinkRow {
  std::int32_t index = 0;
  std::string name;
  std::string alias;  // empty when the link has none
  std::vector<std::uint8_t> hardware_address;
  std::uint32_t type = 0;  // the system's own link type number
  std::uint32_t mtu = 0;
  bool up = false;  // administratively up and running
  bool loopback = false;
  bool point_to_point = false;
  bool multicast = false;
};

// One unicast address of a link, in the system's order.
struct AddressRow {
  std::int32_t link_index = 0;
  IpAddress address;
  std::uint8_t prefix_length = 0;
};

// One row of the neighbour table.
struct NeighbourRow {
  std::uint16_t family = 0;  // 2 or 23, else the system's own number
  IpAddress address;         // unset when the row's address is of neither family
  std::int32_t link_index = 0;
  std::vector<std::uint8_t> hardware_address;
  std::uint32_t state = 0;
};

// What a route change asks of the system. On adding, `protocol` marks the
// routes this service owns; on removing, 0 matches any protocol.
struct RouteRequest {
  std::int32_t link_index = 0;
  Prefix destination;
  IpAddress next_hop;
  std::uint32_t metric = 0;
  std::uint32_t protocol = 0;
  // A route that refuses its traffic at once (no link, no next hop).
  bool unreachable = false;
};

// A live subscription to change signals; destroying it stops the signals and
// returns only once no callback is running or will run.
class ChangeSubscription {
 public:
  virtual ~ChangeSubscription() = default;
};

class OsNetwork {
 public:
  virtual ~OsNetwork() = default;

  [[nodiscard]] virtual common::Result<std::vector<LinkRow>> listLinks() = 0;
  [[nodiscard]] virtual common::Result<std::vector<AddressRow>> listAddresses() = 0;
  // The main route table, both families, in the system's order; routes of
  // other families are left out.
  [[nodiscard]] virtual common::Result<std::vector<Route>> listRoutes() = 0;
  // Errors keep the system's errno (EEXIST, ENOENT/ESRCH, EPERM, ...).
  [[nodiscard]] virtual common::Status addRoute(const RouteRequest& request) = 0;
  [[nodiscard]] virtual common::Status removeRoute(const RouteRequest& request) = 0;
  // Rows of one family (2 or 23), in the system's order.
  [[nodiscard]] virtual common::Result<std::vector<NeighbourRow>> listNeighbours(std::uint16_t family) = 0;
  // The raw SSID bytes of the link's current wireless connection.
  [[nodiscard]] virtual common::Result<std::string> wirelessSSID(const std::string& link_name) = 0;
  // Calls `signal` (from a thread of its own, never concurrently with itself)
  // after any change of links, addresses or routes, and after any loss of
  // notifications, so that a full re-read never misses a change.
  [[nodiscard]] virtual common::Result<std::unique_ptr<ChangeSubscription>> subscribe(
      std::function<void()> signal) = 0;
};

// The system's network on this platform, bound to the network namespace of
// the calling thread.
[[nodiscard]] common::Result<std::unique_ptr<OsNetwork>> makeSystemNetwork();

}  // namespace wardend::network_interface
