// The steps of a connect and of a teardown that change the machine, each
// through the tunnel session of the connect. A teardown takes the kinds of
// change apart in a fixed order: DNS, IPv6, routes, Nebula; within a kind,
// last applied first, then what the kind's crash record says an earlier run
// left. Used under the server's main lock only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "service/core/machine_change.h"
#include "service/core/nebula_supervision.h"
#include "service/core/os_storage.h"
#include "service/network_interface/dns_control.h"
#include "service/network_interface/ipv6_binding.h"
#include "service/network_interface/manager.h"
#include "service/network_interface/os_seam.h"

namespace wardend::core {

// What the steps change the machine through. `network` and `manager` are
// set together once the network watch runs; `dns` is null when DNS control
// is unavailable.
struct MachineSeams {
  network_interface::OsNetwork* network = nullptr;
  const network_interface::Manager* manager = nullptr;
  network_interface::DnsControl* dns = nullptr;
  network_interface::OsIPv6& ipv6;
  OsStorage& storage;
  NebulaSupervisor& nebula;
};

// Routes of an earlier connect go first; then a route via the default
// gateway for each host, and IPv6 blocked on the gateway's interface unless
// already unbound. A block that fails takes the routes back out.
[[nodiscard]] common::Status installStaticRoutes(TunnelSession& session, const MachineSeams& machine,
                                                 const std::vector<std::string>& hosts);
[[nodiscard]] common::Status installSplitTunnelRoutes(TunnelSession& session, const MachineSeams& machine,
                                                      const std::vector<std::string>& cidrs);
// Adds again each route of the session that the table no longer has.
void restoreLostRoutes(TunnelSession& session, network_interface::OsNetwork& network);
// Replaces the Nebula run of an earlier connect (its start kills that one).
[[nodiscard]] common::Status startNebulaRun(TunnelSession& session, const MachineSeams& machine,
                                            const std::string& configPath);
// The teardown: the session's DNS takeover reverted and one of `target`
// left by an earlier run restored, the session's IPv6 blocks lifted and
// every block or IPv6-off left by earlier runs too, the session's routes
// removed, and every Nebula of ours stopped. Each change logs its own
// revert and any failure.
void tearDownTunnel(TunnelSession& session, const MachineSeams& machine,
                    const std::optional<network_interface::NetworkInterface>& target);

}  // namespace wardend::core
