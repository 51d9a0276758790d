// Same as: ip route add 203.0.113.10/32 via 192.0.2.1 dev eth0 metric 5 proto 88
// for each host or range, and ip route del for each at the revert.
#include "service/core/bypass_routes.h"

#include <algorithm>

#include "service/logging/logging.h"
#include "service/network_interface/route.h"

namespace wardend::core {

namespace ni = network_interface;
using logging::Errorf;
using logging::Infof;
using logging::Warningf;

namespace {

constexpr std::uint32_t kRouteMetric = 5;
constexpr int kMinSplitTunnelPrefix = 4;

// Host bits cleared, so 10.1.2.3/8 becomes 10.0.0.0/8.
ni::Prefix masked(ni::Prefix prefix) {
  const int bytes = prefix.address.is4() ? 4 : 16;
  for (int i = 0; i < bytes; ++i) {
    const int bitsHere = std::clamp(static_cast<int>(prefix.length) - i * 8, 0, 8);
    prefix.address.bytes[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(0xFF00 >> bitsHere);
  }
  return prefix;
}

std::optional<ni::Prefix> staticHostDestination(const std::string& host) {
  auto prefix = ni::parsePrefix(host + "/32");
  if (!prefix || !prefix->address.is4()) {
    Warningf("supervisor: skipping static host %q: %v", host,
             common::sprintf("%q is not an IPv4 host prefix", host + "/32"));
    return std::nullopt;
  }
  return *prefix;
}

std::optional<ni::Prefix> splitTunnelDestination(const std::string& text) {
  auto prefix = ni::parsePrefix(text);
  if (!prefix) {
    Warningf("supervisor: skipping split-tunnel CIDR %q: %v", text, common::sprintf("%q is not an IP prefix", text));
    return std::nullopt;
  }
  if (!prefix->address.is4()) {
    Warningf("supervisor: skipping non-IPv4 split-tunnel CIDR %q", text);
    return std::nullopt;
  }
  if (prefix->length < kMinSplitTunnelPrefix) {
    Warningf("supervisor: refusing split-tunnel CIDR %q: prefix /%d narrower than /%d", text,
             static_cast<int>(prefix->length), kMinSplitTunnelPrefix);
    return std::nullopt;
  }
  return masked(*prefix);
}

}  // namespace

BypassRoutes::BypassRoutes(ni::OsNetwork& os, ni::DefaultGateway gateway, BypassKind kind,
                           std::vector<std::string> entries)
    : os_(os), gateway_(std::move(gateway)), kind_(kind), entries_(std::move(entries)) {}

std::string BypassRoutes::describe() const {
  return common::sprintf("%s routes via %s on %q", kind_ == BypassKind::staticHosts ? "static" : "split-tunnel",
                         gateway_.gateway.toString(), gateway_.interface.display_name);
}

common::Status BypassRoutes::apply() {
  const bool hosts = kind_ == BypassKind::staticHosts;
  const ni::NetworkInterface& iface = gateway_.interface;
  for (const std::string& entry : entries_) {
    auto destination = hosts ? staticHostDestination(entry) : splitTunnelDestination(entry);
    if (!destination) continue;
    if (auto added = ni::AddRoute(os_, iface, *destination, gateway_.gateway, kRouteMetric); !added) {
      Warningf("supervisor: failed to add %s route for %s: %v", hosts ? "static" : "split-tunnel",
               destination->toString(), added.error());
      continue;
    }
    Infof("supervisor: %s route added: %s via %s on %q", hosts ? "static" : "split-tunnel", destination->toString(),
          gateway_.gateway.toString(), iface.display_name);
    routes_.push_back(InstalledRoute{*destination, gateway_.gateway, iface});
  }
  return common::ok();
}

common::Status BypassRoutes::revert() {
  common::Status reverted = common::ok();
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (auto removed = ni::RemoveRoute(os_, it->iface, it->destination, it->next_hop); !removed) {
      auto failed = Errorf("supervisor: failed to remove route %s via %s on %q: %v", it->destination.toString(),
                           it->next_hop.toString(), it->iface.display_name, removed.error());
      if (reverted) reverted = std::unexpected(failed);
    } else {
      Infof("supervisor: route removed: %s via %s on %q", it->destination.toString(), it->next_hop.toString(),
            it->iface.display_name);
    }
  }
  routes_.clear();
  return reverted;
}

// A manager that takes the uplink's address away for a moment (a
// reactivation, a reconfigure) takes every route through it along, without
// a word from the kernel; with an exit node, Nebula's own traffic would then
// go into the tunnel. Called at every change of the table: an add that fails
// while the uplink has no address yet is tried again when it has one.
void BypassRoutes::restoreLost(const std::vector<ni::Route>& table) {
  for (const InstalledRoute& route : routes_) {
    const bool present = std::any_of(table.begin(), table.end(), [&](const ni::Route& row) {
      return row.interface_index == static_cast<std::uint32_t>(route.iface.index) &&
             row.destination == route.destination.address.toString() &&
             row.prefix_length == route.destination.length && row.next_hop == route.next_hop.toString();
    });
    if (present) continue;
    if (ni::AddRoute(os_, route.iface, route.destination, route.next_hop, kRouteMetric)) {
      Infof("supervisor: route %s via %s on %q had gone; added it again", route.destination.toString(),
            route.next_hop.toString(), route.iface.display_name);
    }
  }
}

common::Result<ni::DefaultGateway> bypassGateway(const ni::Manager* manager, const std::string& what) {
  if (!manager) return std::unexpected(Errorf("supervisor: network manager unavailable; cannot install %s", what));
  auto gateway = manager->DefaultIPv4Gateway();
  if (!gateway || gateway->interface.luid == 0) {
    return std::unexpected(Errorf("supervisor: no IPv4 default gateway available; cannot install %s", what));
  }
  return *gateway;
}

common::Result<std::vector<ni::Route>> strayServiceRoutes(ni::OsNetwork& os) {
  auto stray = ni::EnumerateWardendRoutes(os);
  if (!stray) {
    return std::unexpected(
        common::errorf("supervisor: could not list routes left by an earlier run: %v", stray.error()));
  }
  std::erase_if(*stray, [](const ni::Route& route) { return route.interface_index == 0; });
  return stray;
}

common::Status removeStrayServiceRoute(ni::OsNetwork& os, const std::vector<ni::NetworkInterface>& snapshot,
                                       const ni::Route& route) {
  auto destination = route.DestinationPrefix();
  auto nextHop = ni::parseAddress(route.next_hop);
  if (!destination || !nextHop) return common::ok();
  ni::NetworkInterface iface;
  if (auto known = ni::findInterfaceForRoute(snapshot, route.interface_luid, route.interface_index)) {
    iface = *known;
  } else {
    iface.luid = route.interface_luid;
    iface.index = static_cast<std::int32_t>(route.interface_index);
    iface.display_name = "<unknown>";
  }
  if (auto removed = ni::RemoveRoute(os, iface, *destination, *nextHop); !removed) {
    return std::unexpected(common::errorf(
        "supervisor: failed to remove route %s via %s on %q left by an earlier run: %v", destination->toString(),
        route.next_hop, iface.display_name, removed.error()));
  }
  Infof("supervisor: removed route %s via %s on %q left by an earlier run", destination->toString(), route.next_hop,
        iface.display_name);
  return common::ok();
}

}  // namespace wardend::core
