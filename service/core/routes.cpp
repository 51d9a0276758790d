// Routes that keep Nebula's own traffic and the split-tunnel ranges outside
// the tunnel, all via the physical default gateway, and IPv6 off on the
// physical interface while they are in place.
#include <algorithm>

#include "service/core/core_server.h"
#include "service/core/ipv6_block.h"
#include "service/logging/logging.h"
#include "service/network_interface/route.h"

namespace wardend::core {

namespace ni = network_interface;
using logging::Errorf;
using logging::Infof;
using logging::Warningf;

namespace {

constexpr std::uint32_t kRouteMetric = 5;
// Bounds how much of IPv4 one CIDR can take out of the tunnel: /4, a sixteenth of the address
// space, is accepted, while /3 down to /0 are refused.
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

}  // namespace

// Needs mutex_ held by the caller: it changes installed_routes_, which restoreLostRoutes walks
// under that lock. A host that cannot be parsed or added is logged and skipped, so success does
// not mean that each host has its route.
common::Status CoreServer::startRoutesLocked(const std::vector<std::string>& hosts) {
  // Routes of an earlier start may point at another gateway, so they go first, and they stay gone
  // even when a check below fails.
  removeInstalledRoutesLocked();
  if (!network_manager_) return std::unexpected(Errorf("supervisor: network manager unavailable; cannot install routes"));
  auto gateway = network_manager_->DefaultIPv4Gateway();
  if (!gateway || gateway->interface.luid == 0) {
    return std::unexpected(Errorf("supervisor: no IPv4 default gateway available; cannot install routes"));
  }
  const ni::NetworkInterface& iface = gateway->interface;
  Infof("supervisor: current default IPv4 gateway is %s on %q", gateway->gateway.toString(), iface.display_name);

  for (const std::string& host : hosts) {
    auto prefix = ni::parsePrefix(host + "/32");
    if (!prefix || !prefix->address.is4()) {
      Warningf("supervisor: skipping static host %q: %v", host,
               common::sprintf("%q is not an IPv4 host prefix", host + "/32"));
      continue;
    }
    if (auto added = ni::AddRoute(*os_network_, iface, *prefix, gateway->gateway, kRouteMetric); !added) {
      Warningf("supervisor: failed to add static route for %s: %v", prefix->toString(), added.error());
      continue;
    }
    Infof("supervisor: static route added: %s via %s on %q", prefix->toString(), gateway->gateway.toString(),
          iface.display_name);
    installed_routes_.push_back(InstalledRoute{*prefix, gateway->gateway, iface});
  }

  // Comes after the routes, and its failure takes them out again, so a failed start leaves no
  // recorded route behind.
  if (auto suppressed = suppressIPv6OnInterface(iface); !suppressed) {
    removeInstalledRoutesLocked();
    return std::unexpected(Errorf("supervisor: suppress IPv6 on %q: %v", iface.display_name, suppressed.error()));
  }
  Infof("supervisor: static routes set up successfully");
  return common::ok();
}

// Adds to installed_routes_ without clearing it, whereas startRoutesLocked empties the list, so
// this has to run second or its routes are removed again. Bad entries and failed adds are skipped
// with a warning.
common::Status CoreServer::startSplitTunnelRoutesLocked(const std::vector<std::string>& cidrs) {
  // With nothing to install, a missing gateway is no error.
  if (cidrs.empty()) return common::ok();
  if (!network_manager_) {
    return std::unexpected(Errorf("supervisor: network manager unavailable; cannot install split-tunnel routes"));
  }
  auto gateway = network_manager_->DefaultIPv4Gateway();
  if (!gateway || gateway->interface.luid == 0) {
    return std::unexpected(Errorf("supervisor: no IPv4 default gateway available; cannot install split-tunnel routes"));
  }
  const ni::NetworkInterface& iface = gateway->interface;
  for (const std::string& text : cidrs) {
    auto prefix = ni::parsePrefix(text);
    if (!prefix) {
      Warningf("supervisor: skipping split-tunnel CIDR %q: %v", text, common::sprintf("%q is not an IP prefix", text));
      continue;
    }
    if (!prefix->address.is4()) {
      Warningf("supervisor: skipping non-IPv4 split-tunnel CIDR %q", text);
      continue;
    }
    if (prefix->length < kMinSplitTunnelPrefix) {
      Warningf("supervisor: refusing split-tunnel CIDR %q: prefix /%d narrower than /%d", text,
               static_cast<int>(prefix->length), kMinSplitTunnelPrefix);
      continue;
    }
    const ni::Prefix range = masked(*prefix);
    if (auto added = ni::AddRoute(*os_network_, iface, range, gateway->gateway, kRouteMetric); !added) {
      Warningf("supervisor: failed to add split-tunnel route for %s: %v", range.toString(), added.error());
      continue;
    }
    Infof("supervisor: split-tunnel route added: %s via %s on %q", range.toString(), gateway->gateway.toString(),
          iface.display_name);
    installed_routes_.push_back(InstalledRoute{range, gateway->gateway, iface});
  }
  return common::ok();
}

common::Status CoreServer::suppressIPv6OnInterface(const ni::NetworkInterface& iface) {
  auto bound = ni::IsIPv6Bound(*os_ipv6_, iface);
  if (!bound) return std::unexpected(bound.error());
  if (!*bound) {
    Infof("supervisor: IPv6 already unbound on %q", iface.display_name);
    return common::ok();
  }
  // The block goes to tunnel_session_, which owns it from here; removeInstalledRoutesLocked takes
  // routes away but does not lift it.
  return tunnel_session_.apply(std::make_unique<Ipv6Block>(*os_ipv6_, iface));
}

// Goes through the list backwards, so split-tunnel routes, recorded after the host routes, leave
// first. Failures are only logged and the list is cleared regardless, so restoreLostRoutes will
// not put back a route that was meant to go.
void CoreServer::removeInstalledRoutesLocked() {
  for (auto it = installed_routes_.rbegin(); it != installed_routes_.rend(); ++it) {
    if (!os_network_) break;
    if (auto removed = ni::RemoveRoute(*os_network_, it->iface, it->destination, it->next_hop); !removed) {
      (void)Errorf("supervisor: failed to remove route %s via %s on %q: %v", it->destination.toString(),
                   it->next_hop.toString(), it->iface.display_name, removed.error());
    } else {
      Infof("supervisor: route removed: %s via %s on %q", it->destination.toString(), it->next_hop.toString(),
            it->iface.display_name);
    }
  }
  installed_routes_.clear();
}

// A manager that takes the uplink's address away for a moment (a
// reactivation, a reconfigure) takes every route through it along, without
// a word from the kernel; with an exit node, Nebula's own traffic would then
// go into the tunnel. Called at every change of the table: an add that fails
// while the uplink has no address yet is tried again when it has one.
void CoreServer::restoreLostRoutes() {
  std::scoped_lock lock(mutex_);
  if (installed_routes_.empty() || !os_network_) return;
  auto table = os_network_->listRoutes();
  // An unreadable table says nothing about which routes are gone, so nothing is added until a
  // later call can read it.
  if (!table) return;
  for (const InstalledRoute& route : installed_routes_) {
    // A row counts only if interface, address, length and next hop all agree; the same destination
    // through another gateway does not. The add below changes the table too, but the call this
    // brings finds the route present and adds nothing, so the cycle ends.
    const bool present = std::any_of(table->begin(), table->end(), [&](const ni::Route& row) {
      return row.interface_index == static_cast<std::uint32_t>(route.iface.index) &&
             row.destination == route.destination.address.toString() &&
             row.prefix_length == route.destination.length && row.next_hop == route.next_hop.toString();
    });
    if (present) continue;
    if (ni::AddRoute(*os_network_, route.iface, route.destination, route.next_hop, kRouteMetric)) {
      Infof("supervisor: route %s via %s on %q had gone; added it again", route.destination.toString(),
            route.next_hop.toString(), route.iface.display_name);
    }
  }
}

// Works from the system's table, since installed_routes_ holds nothing from an earlier process. It
// does not check a route against that list, so it belongs before this run installs its own.
void CoreServer::removeStrayServiceRoutesLocked() {
  if (!os_network_ || !network_manager_) return;
  auto stray = ni::EnumerateWardendRoutes(*os_network_);
  if (!stray) {
    (void)Errorf("supervisor: could not list routes left by an earlier run: %v", stray.error());
    return;
  }
  const std::vector<ni::NetworkInterface> snapshot = network_manager_->Snapshot();
  for (const ni::Route& route : *stray) {
    // Linkless ones are the unreachable routes of a DNS takeover, which its
    // own restore takes away.
    if (route.interface_index == 0) continue;
    auto destination = route.DestinationPrefix();
    auto nextHop = ni::parseAddress(route.next_hop);
    if (!destination || !nextHop) continue;
    ni::NetworkInterface iface;
    if (auto known = ni::findInterfaceForRoute(snapshot, route.interface_luid, route.interface_index)) {
      iface = *known;
    } else {
      // The interface may have gone since the route was made; the ids in the route itself still
      // allow a try at removing it, and the name serves the log lines.
      iface.luid = route.interface_luid;
      iface.index = static_cast<std::int32_t>(route.interface_index);
      iface.display_name = "<unknown>";
    }
    if (auto removed = ni::RemoveRoute(*os_network_, iface, *destination, *nextHop); !removed) {
      (void)Errorf("supervisor: failed to remove route %s via %s on %q left by an earlier run: %v",
                   destination->toString(), route.next_hop, iface.display_name, removed.error());
    } else {
      Infof("supervisor: removed route %s via %s on %q left by an earlier run", destination->toString(),
            route.next_hop, iface.display_name);
    }
  }
}

}  // namespace wardend::core
