// The tunnel's state machine: connect, disconnect, teardown, settle and the
// reconcile to the user's saved intent.
#include "service/core/bypass_routes.h"
#include "service/core/core_server.h"
#include "service/core/dns_takeover.h"
#include "service/core/nebula_config_policy.h"
#include "service/core/saved_state.h"
#include "service/core/static_hosts.h"
#include "service/core/stored_config.h"
#include "service/logging/logging.h"
#include "service/network_interface/case_fold.h"

namespace wardend::core {

using logging::ErrorLogf;
using logging::Errorf;
using logging::Infof;

// Takes the lock and leaves the work to the Locked form, which reconcileToSavedState can call
// while it already holds mutex_.
common::Status CoreServer::connectToVpn(CaptureCause cause, const common::protocol::UiRequest& request) {
  std::scoped_lock lock(mutex_);
  return connectToVpnLocked(cause, request);
}

// Success does not mean the tunnel is up. The routes go in and Nebula is started, but the state
// stays at connecting until installDnsSettingsLocked has taken over DNS. On a trusted network it
// also returns success, with no tunnel started.
common::Status CoreServer::connectToVpnLocked(CaptureCause cause, const common::protocol::UiRequest& request) {
  if (stopping_) {
    return std::unexpected(Errorf("supervisor: service stopping; connect not carried out"));
  }
  // Saved requests are checked too: one may predate the check, or come from
  // a file someone edited.
  if (auto allowed = checkNebulaConfig(request.config_yaml, request.exit_node.nebula_ip); !allowed) {
    return std::unexpected(configurationRefused(allowed.error()));
  }
  // Set only after the checks above, so a refused request never replaces the last accepted one.
  // installDnsSettingsLocked reads its DNS servers from here later.
  last_req_ = request;
  if (isCurrentNetworkTrustedLocked()) {
    Infof("supervisor: connect requested but current primary is a trusted network; settling in safe-zone state");
    settleInLocked(common::protocol::kStateTrustedNetwork);
    return common::ok();
  }
  // Kept for the DNS takeover, which is built in a later call that has no cause of its own to pass
  // on.
  capture_cause_ = cause;
  current_state_ = common::protocol::kStateConnecting;
  (void)sendStateInformationToUi();

  if (auto taken = config_.take(request.config_yaml); !taken) return taken;

  auto hosts = parseStaticHostsAsStrings(request.config_yaml);
  if (!hosts) return std::unexpected(Errorf("failed to parse static hosts: %v", hosts.error()));
  // The exit node's public address gets the same kind of route as the static hosts; an empty
  // address adds none.
  if (!request.exit_node.public_ip.empty()) hosts->push_back(request.exit_node.public_ip);
  Infof("supervisor: Preparing to install routes for static hosts: %v", *hosts);

  if (auto routes = installStaticRoutes(tunnel_session_, machineLocked(), *hosts); !routes) {
    disconnectFromVpnLocked();
    return std::unexpected(Errorf("supervisor: failed to install routes: %v", routes.error()));
  }
  Infof("supervisor: vpn.connect carries %d split-tunnel CIDR(s): %v", request.split_tunnel_cidrs.size(),
        request.split_tunnel_cidrs);
  // The static host routes are already in the session by now, so a failure here goes through the
  // disconnect to take them out again.
  if (auto split = installSplitTunnelRoutes(tunnel_session_, machineLocked(), request.split_tunnel_cidrs); !split) {
    disconnectFromVpnLocked();
    return std::unexpected(Errorf("supervisor: failed to install split-tunnel routes: %v", split.error()));
  }
  if (auto started = startNebulaRun(tunnel_session_, machineLocked(), config_.path()); !started) {
    return std::unexpected(Errorf("supervisor: failed to start nebula: %v", started.error()));
  }
  return common::ok();
}

void CoreServer::disconnectFromVpn() {
  std::scoped_lock lock(mutex_);
  disconnectFromVpnLocked();
}

// The UI is told twice: once before the teardown and once after it. The address and start time are
// cleared before the second message, so they are already reset when the state is given as not
// connected.
void CoreServer::disconnectFromVpnLocked() {
  current_state_ = common::protocol::kStateDisconnecting;
  (void)sendStateInformationToUi();
  tearDownLocalStateLocked(currentPrimaryLocked());
  current_state_ = common::protocol::kStateNotConnected;
  current_ip_address_.clear();
  nebula_start_ms_since_epoch_ = 0;
  (void)sendStateInformationToUi();
}

// Empty in two cases: the network watch has not yet set the manager, or the manager knows of no
// primary interface.
std::optional<network_interface::NetworkInterface> CoreServer::currentPrimaryLocked() const {
  if (!machine_.manager) return std::nullopt;
  return machine_.manager->PrimaryInterface();
}

void CoreServer::tearDownLocalStateLocked(const std::optional<network_interface::NetworkInterface>& target) {
  tearDownTunnel(tunnel_session_, machineLocked(), target);
}

// Built anew for each use, because the view holds plain pointers and `network` and `manager` are
// null until the network watch has started them. A view kept from before would go on holding the
// nulls.
MachineSeams CoreServer::machineLocked() const {
  return machine_.seams(*nebula_);
}

void CoreServer::restoreLostRoutes() {
  std::scoped_lock lock(mutex_);
  // The core:: prefix is needed: without it the name would find this member function and not the
  // free function.
  if (machine_.network) core::restoreLostRoutes(tunnel_session_, *machine_.network);
}

// Only records and reports a resting state. It reverts nothing, so changes still in
// tunnel_session_ stay there.
void CoreServer::settleInLocked(const std::string& state) {
  current_state_ = state;
  current_ip_address_.clear();
  nebula_start_ms_since_epoch_ = 0;
  (void)sendStateInformationToUi();
}

// One matching gateway MAC in one of the networks is enough, and letter case is ignored:
// "AA:BB:CC:DD:EE:FF" matches "aa:bb:cc:dd:ee:ff".
bool CoreServer::isCurrentNetworkTrustedLocked() const {
  // A gateway whose MAC is not known is never trusted; without this check an empty entry in the
  // list would match it.
  if (current_gateway_.mac.empty()) return false;
  for (const auto& network : current_trusted_networks_) {
    for (const auto& mac : network.gateway_macs) {
      if (network_interface::equalFold(mac, current_gateway_.mac)) return true;
    }
  }
  return false;
}

common::Status CoreServer::setTrustedNetworks(const std::vector<common::protocol::TrustedNetwork>& networks) {
  // Comes first, so a list that does not fit is refused before memory or storage has changed.
  if (auto fits = StatusUpdater::checkTrustedNetworksFit(networks); !fits) {
    return std::unexpected(Errorf("supervisor: trusted networks refused: %w", fits.error()));
  }
  // Read in the same locked block that sets the list, then handed to the reconcile as the
  // interface to clean up. The block ends before that call because reconcileToSavedState locks
  // mutex_ itself.
  std::optional<network_interface::NetworkInterface> primary;
  {
    std::scoped_lock lock(mutex_);
    current_trusted_networks_ = networks;
    primary = currentPrimaryLocked();
  }
  if (auto stored = storeTrustedNetworks(*machine_.storage, networks); !stored) return stored;
  if (auto sent = status_updater_.SendTrustedNetworks(networks); !sent) return sent;
  // Passing userConnect skips the clean-up of stray routes and the DNS rescue, which are reserved
  // for the reboot cause.
  reconcileToSavedState(primary, CaptureCause::userConnect);
  return common::ok();
}

// Tears the tunnel down first and then decides afresh what should run. It ends in no network, not
// connected, trusted network, or a new connect from the saved request. `cleanUp` is the interface
// the old tunnel used and may differ from the primary, which is read again after the teardown.
void CoreServer::reconcileToSavedState(const std::optional<network_interface::NetworkInterface>& cleanUp,
                                       CaptureCause cause) {
  std::scoped_lock lock(mutex_);
  if (stopping_) {
    Infof("supervisor: service stopping; not reconciling to the saved request");
    return;
  }
  Infof("supervisor: reconciling supervisor state to saved request");
  // Only a connected tunnel is shown as reconnecting; in other states the UI hears nothing until
  // the outcome is known.
  if (current_state_ == common::protocol::kStateConnected) {
    current_state_ = common::protocol::kStateReconnecting;
    (void)sendStateInformationToUi();
  }
  tearDownLocalStateLocked(cleanUp);
  // Routes of a run that crashed stay in the kernel's table; they carry our
  // protocol number, so the first reconcile of this run takes them away.
  if (cause == CaptureCause::reboot && machine_.network && machine_.manager) {
    // Taken after the teardown above, and one snapshot serves for every stray route.
    const auto snapshot = machine_.manager->Snapshot();
    undoLeftovers(strayServiceRoutes(*machine_.network), [&](const network_interface::Route& route) {
      return removeStrayServiceRoute(*machine_.network, snapshot, route);
    });
  }

  const auto primary = currentPrimaryLocked();
  if (!primary) {
    Infof("supervisor: no primary interface available; settling in no-network-available state");
    settleInLocked(common::protocol::kStateNoNetworkAvailable);
    return;
  }
  // Runs before the saved request is read, so DNS left over from an earlier run is dealt with even
  // when the user does not want a connection now.
  if (cause == CaptureCause::reboot && machine_.dns) {
    rescueDnsAtStart(*machine_.dns, *machine_.storage, machine_.manager.get(), primary);
  }

  auto saved = retrieveLatestRequest(*machine_.storage);
  // A request that cannot be read is treated like no wish to connect: the tunnel stays down.
  if (!saved) {
    ErrorLogf("supervisor: could not retrieve saved request during reconcile: %v", saved.error());
    settleInLocked(common::protocol::kStateNotConnected);
    return;
  }
  if (saved->action != common::protocol::kActionConnect) {
    Infof("supervisor: saved request action is %q; settling in disconnected state", saved->action);
    settleInLocked(common::protocol::kStateNotConnected);
    return;
  }
  if (isCurrentNetworkTrustedLocked()) {
    Infof("supervisor: current primary %q is a trusted network; settling in safe-zone state", primary->display_name);
    settleInLocked(common::protocol::kStateTrustedNetwork);
    return;
  }
  Infof("supervisor: applying saved vpn.connect request against primary %q", primary->display_name);
  if (auto connected = connectToVpnLocked(cause, *saved); !connected) {
    ErrorLogf("supervisor: reconcile-time connect failed: %v", connected.error());
    // connectToVpnLocked can fail with routes still in the session, for example when Nebula does
    // not start, so the teardown is run here before settling.
    tearDownLocalStateLocked(primary);
    settleInLocked(common::protocol::kStateNotConnected);
  }
}

// Names the states in which no tunnel is wanted, so connecting, reconnecting and connected all
// count as wanted, and so would a state added later.
bool CoreServer::tunnelWantedLocked() const {
  return !stopping_ && current_state_ != common::protocol::kStateNotConnected &&
         current_state_ != common::protocol::kStateDisconnecting &&
         current_state_ != common::protocol::kStateTrustedNetwork &&
         current_state_ != common::protocol::kStateNoNetworkAvailable;
}

// Returns success when the tunnel is no longer wanted, so a caller cannot take success to mean
// that DNS was taken over.
common::Status CoreServer::installDnsSettings(const std::string& tunnelAddress) {
  std::scoped_lock lock(mutex_);
  // A handshake line read while a teardown held the lock arrives here after
  // it; taking DNS over then would leave it taken over with no tunnel.
  if (!tunnelWantedLocked()) {
    Infof("supervisor: tunnel no longer wanted (state %q); not installing DNS settings", current_state_);
    return common::ok();
  }
  return installDnsSettingsLocked(tunnelAddress);
}

common::Status CoreServer::installDnsSettingsLocked(const std::string& tunnelAddress) {
  current_ip_address_ = tunnelAddress;
  std::vector<network_interface::IpAddress> servers;
  // The whole list is parsed before DNS is touched, so one bad address cannot leave only some of
  // the servers set.
  for (const auto& server : last_req_.dns_servers) {
    Infof("supervisor: prepping to use dns server %s", server.nebula_ip);
    auto address = network_interface::parseAddress(server.nebula_ip);
    if (!address) {
      return std::unexpected(Errorf("supervisor: invalid DNS server address %q", server.nebula_ip));
    }
    servers.push_back(*address);
  }
  if (!machine_.manager) {
    return std::unexpected(Errorf("supervisor: network manager unavailable; cannot set DNS servers"));
  }
  // Asked for again here, since the primary may have changed between the connect and the
  // handshake.
  auto primary = machine_.manager->PrimaryInterface();
  if (!primary) {
    disconnectFromVpnLocked();
    return std::unexpected(Errorf("supervisor: no primary interface; cannot set DNS servers"));
  }
  if (!machine_.dns) {
    disconnectFromVpnLocked();
    return std::unexpected(Errorf("supervisor: DNS control unavailable; cannot set DNS servers"));
  }
  // A reconnect's takeover replaces the one before it; the snapshot on disk
  // still holds what was there before the first.
  (void)tunnel_session_.release<DnsTakeover>();
  auto takeover = std::make_unique<DnsTakeover>(
      *machine_.dns, *machine_.storage, *primary,
      machine_.manager->FindByDisplayName(network_interface::kTunnelDeviceName), servers, capture_cause_);
  // A takeover that fails has already been reverted by the session; the disconnect then removes
  // the routes and the Nebula run.
  if (auto set = tunnel_session_.apply(std::move(takeover)); !set) {
    disconnectFromVpnLocked();
    return std::unexpected(Errorf("supervisor: failed to set DNS servers on %q: %v", primary->display_name, set.error()));
  }

  // Reported only now that DNS is set, so the UI does not show connected while names still resolve
  // the old way.
  current_state_ = common::protocol::kStateConnected;
  // Wall-clock time in milliseconds, so 1 second after the epoch is 1000; 0 is the value used when
  // no tunnel is running.
  nebula_start_ms_since_epoch_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
  (void)sendStateInformationToUi();
  return common::ok();
}

}  // namespace wardend::core
