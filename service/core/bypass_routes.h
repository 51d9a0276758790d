// Routes that keep traffic outside the tunnel, all via the physical default
// gateway: Nebula's own (the lighthouses' and the exit node's underlay
// hosts) and the split-tunnel ranges. Each route carries the service's own
// protocol number (network_interface::kWardendRouteProtocol): that is the
// crash record, which a start after a crash sweeps with
// removeStrayServiceRoute. Used under the server's main lock only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/core/machine_change.h"
#include "service/network_interface/manager.h"
#include "service/network_interface/os_seam.h"

namespace wardend::core {

// A route that the service added and must remove.
struct InstalledRoute {
  network_interface::Prefix destination;
  network_interface::IpAddress next_hop;
  network_interface::NetworkInterface iface;
};

// What the entries of a route list are: hosts ("203.0.113.10", each a /32)
// or ranges ("198.51.100.0/24", host bits cleared, no wider than /4).
enum class BypassKind { staticHosts, splitTunnel };

class BypassRoutes final : public MachineChange {
 public:
  // `os` outlives the change.
  BypassRoutes(network_interface::OsNetwork& os, network_interface::DefaultGateway gateway, BypassKind kind,
               std::vector<std::string> entries);

  std::string describe() const override;
  // Adds a route via the gateway for each entry; an entry that does not
  // parse, or whose route the system refuses, is skipped with a warning, so
  // the apply itself never fails.
  [[nodiscard]] common::Status apply() override;
  // Removes the routes, last added first, logging each; every removal is
  // tried, and the first failure is returned. The change then forgets them
  // all: one that could not be removed keeps its protocol number, so the
  // next start's sweep finds it.
  [[nodiscard]] common::Status revert() override;

  bool empty() const { return routes_.empty(); }
  // Adds again each of the routes that `table` no longer has.
  void restoreLost(const std::vector<network_interface::Route>& table);

 private:
  network_interface::OsNetwork& os_;
  network_interface::DefaultGateway gateway_;
  BypassKind kind_;
  std::vector<std::string> entries_;
  std::vector<InstalledRoute> routes_;
};

// The gateway that routes of `what` ("routes", "split-tunnel routes") go via.
// Errors: "supervisor: network manager unavailable; cannot install <what>"
// without a manager, "supervisor: no IPv4 default gateway available; cannot
// install <what>" without a gateway.
[[nodiscard]] common::Result<network_interface::DefaultGateway> bypassGateway(
    const network_interface::Manager* manager, const std::string& what);

// The routes an earlier run left: those that carry our protocol number and
// a link; the linkless ones are a DNS takeover's unreachable routes, which
// its own restore takes away. Error: "supervisor: could not list routes
// left by an earlier run: %v".
[[nodiscard]] common::Result<std::vector<network_interface::Route>> strayServiceRoutes(
    network_interface::OsNetwork& os);
// Removes one of them and logs it; one whose destination or next hop does
// not parse is left. Error: "supervisor: failed to remove route %s via %s on
// %q left by an earlier run: %v".
[[nodiscard]] common::Status removeStrayServiceRoute(network_interface::OsNetwork& os,
                                                     const std::vector<network_interface::NetworkInterface>& snapshot,
                                                     const network_interface::Route& route);

}  // namespace wardend::core
