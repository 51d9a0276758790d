/*
 * Applies and undoes the machine changes of a connect. Each step wraps its change in an object and
 * hands it to the session, where a later step or the teardown finds it by type and reverts it.
 * installStaticRoutes begins by reverting every BypassRoutes, split-tunnel ones included, so it
 * has to run before installSplitTunnelRoutes.
 */
#include "service/core/tunnel_steps.h"

#include <algorithm>

#include "service/core/bypass_routes.h"
#include "service/core/dns_takeover.h"
#include "service/core/ipv6_block.h"
#include "service/core/nebula_run.h"
#include "service/logging/logging.h"

namespace wardend::core {

namespace ni = network_interface;
using logging::Errorf;
using logging::Infof;

namespace {

// An interface that is already unbound puts no Ipv6Block into the session, so the session has
// nothing to revert for it.
common::Status blockIPv6(TunnelSession& session, ni::OsIPv6& ipv6, const ni::NetworkInterface& iface) {
  auto bound = ni::IsIPv6Bound(ipv6, iface);
  if (!bound) return std::unexpected(bound.error());
  if (!*bound) {
    Infof("supervisor: IPv6 already unbound on %q", iface.display_name);
    return common::ok();
  }
  return session.apply(std::make_unique<Ipv6Block>(ipv6, iface));
}

}  // namespace

common::Status installStaticRoutes(TunnelSession& session, const MachineSeams& machine,
                                   const std::vector<std::string>& hosts) {
  (void)session.revertAllOf<BypassRoutes>();
  // Looked up after the old routes are gone, so a missing gateway leaves the session without any
  // bypass routes.
  auto gateway = bypassGateway(machine.manager, "routes");
  if (!gateway) return std::unexpected(gateway.error());
  const ni::NetworkInterface& iface = gateway->interface;
  Infof("supervisor: current default IPv4 gateway is %s on %q", gateway->gateway.toString(), iface.display_name);
  (void)session.apply(std::make_unique<BypassRoutes>(*machine.network, *gateway, BypassKind::staticHosts, hosts));

  // A failed IPv6 block ends the step, whereas the result of adding the routes is dropped and does
  // not stop the connect.
  if (auto blocked = blockIPv6(session, machine.ipv6, iface); !blocked) {
    (void)session.revertAllOf<BypassRoutes>();
    return std::unexpected(Errorf("supervisor: suppress IPv6 on %q: %v", iface.display_name, blocked.error()));
  }
  Infof("supervisor: static routes set up successfully");
  return common::ok();
}

common::Status installSplitTunnelRoutes(TunnelSession& session, const MachineSeams& machine,
                                        const std::vector<std::string>& cidrs) {
  // Checked before the gateway, so an empty list succeeds even without a manager.
  if (cidrs.empty()) return common::ok();
  auto gateway = bypassGateway(machine.manager, "split-tunnel routes");
  if (!gateway) return std::unexpected(gateway.error());
  return session.apply(std::make_unique<BypassRoutes>(*machine.network, *gateway, BypassKind::splitTunnel, cidrs));
}

void restoreLostRoutes(TunnelSession& session, ni::OsNetwork& network) {
  const auto changes = session.findAll<BypassRoutes>();
  // all_of also holds for an empty list, so without routes of ours the table is not read.
  if (std::all_of(changes.begin(), changes.end(), [](const BypassRoutes* routes) { return routes->empty(); })) return;
  auto table = network.listRoutes();
  if (!table) return;
  for (BypassRoutes* routes : changes) routes->restoreLost(*table);
}

common::Status startNebulaRun(TunnelSession& session, const MachineSeams& machine, const std::string& configPath) {
  (void)session.release<NebulaRun>();
  return session.apply(std::make_unique<NebulaRun>(machine.nebula, configPath));
}

// Failures are not returned: each step runs whatever became of the one before, so a failed route
// revert does not keep the Nebula stop from being tried.
void tearDownTunnel(TunnelSession& session, const MachineSeams& machine,
                    const std::optional<ni::NetworkInterface>& target) {
  if (machine.dns) restoreDns(session, *machine.dns, machine.storage, target);
  (void)session.revertAllOf<Ipv6Block>();
  undoLeftovers(interfacesWithIPv6TurnedOff(machine.storage),
                [&](const std::string& name) { return restoreIPv6TurnedOff(machine.ipv6, machine.storage, name); });
  // Blocks found on the system, as opposed to those recorded in storage above, are left alone
  // while there is no manager.
  if (machine.manager) {
    undoLeftovers(leftoverIPv6Blocks(machine.ipv6),
                  [&](const std::string& name) { return liftLeftoverIPv6Block(machine.ipv6, name); });
  }
  (void)session.revertAllOf<BypassRoutes>();
  // The kill is also the sweep of the process record, so it runs with or
  // without a run of this session.
  if (auto run = session.release<NebulaRun>()) {
    (void)run->revert();
  } else {
    (void)machine.nebula.stopNebula();
  }
}

}  // namespace wardend::core
