// The tunnel's state machine: connect, disconnect, teardown, settle and the
// reconcile to the user's saved intent.
#include "service/core/core_server.h"
#include "service/core/ipv6_block.h"
#include "service/core/nebula_config_policy.h"
#include "service/core/saved_state.h"
#include "service/core/static_hosts.h"
#include "service/file_storage/storage.h"
#include "service/logging/logging.h"
#include "service/network_interface/case_fold.h"

namespace wardend::core {

using logging::Errorf;
using logging::Infof;

common::Status CoreServer::connectToVpn(CaptureCause cause, const common::protocol::UiRequest& request) {
  std::scoped_lock lock(mutex_);
  return connectToVpnLocked(cause, request);
}

namespace {

common::Error configurationRefused(const common::Error& reason) {
  return Errorf("supervisor: configuration refused: %v", reason);
}

}  // namespace

common::Status CoreServer::connectToVpnLocked(CaptureCause cause, const common::protocol::UiRequest& request) {
  if (stopping_) {
    return std::unexpected(Errorf("supervisor: service stopping; connect not carried out"));
  }
  // Saved requests are checked too: one may predate the check, or come from
  // a file someone edited.
  if (auto allowed = checkNebulaConfig(request.config_yaml, request.exit_node.nebula_ip); !allowed) {
    return std::unexpected(configurationRefused(allowed.error()));
  }
  last_req_ = request;
  if (isCurrentNetworkTrustedLocked()) {
    Infof("supervisor: connect requested but current primary is a trusted network; settling in safe-zone state");
    settleInLocked(common::protocol::kStateTrustedNetwork);
    return common::ok();
  }
  capture_cause_ = cause;
  current_state_ = common::protocol::kStateConnecting;
  (void)sendStateInformationToUi();

  // The configuration on disk holds the private key of whoever wrote it, so
  // an empty one reuses it only for the user whose request wrote it; the
  // user's saved-request file stands for that user.
  auto requester = file_storage::GetUserSettingsFileLocation();
  if (request.config_yaml.empty()) {
    if (!requester || config_owner_.empty() || *requester != config_owner_) {
      return std::unexpected(configurationRefused(
          common::Error("config is empty and no configuration of this user is on hand", common::ErrorKind::kPermission)));
    }
  } else {
    config_owner_.clear();
    auto written = file_storage::WriteConfigFile(request.config_yaml);
    if (!written) return std::unexpected(Errorf("failed to persist config: %v", written.error()));
    Infof("supervisor: config file written to %s", *written);
    config_path_ = *written;
    if (requester) config_owner_ = *requester;
  }

  auto hosts = parseStaticHostsAsStrings(request.config_yaml);
  if (!hosts) return std::unexpected(Errorf("failed to parse static hosts: %v", hosts.error()));
  if (!request.exit_node.public_ip.empty()) hosts->push_back(request.exit_node.public_ip);
  Infof("supervisor: Preparing to install routes for static hosts: %v", *hosts);

  if (auto routes = startRoutesLocked(*hosts); !routes) {
    disconnectFromVpnLocked();
    return std::unexpected(Errorf("supervisor: failed to install routes: %v", routes.error()));
  }
  Infof("supervisor: vpn.connect carries %d split-tunnel CIDR(s): %v", request.split_tunnel_cidrs.size(),
        request.split_tunnel_cidrs);
  if (auto split = startSplitTunnelRoutesLocked(request.split_tunnel_cidrs); !split) {
    disconnectFromVpnLocked();
    return std::unexpected(Errorf("supervisor: failed to install split-tunnel routes: %v", split.error()));
  }
  if (auto started = startNebulaLocked(); !started) {
    return std::unexpected(Errorf("supervisor: failed to start nebula: %v", started.error()));
  }
  return common::ok();
}

void CoreServer::disconnectFromVpn() {
  std::scoped_lock lock(mutex_);
  disconnectFromVpnLocked();
}

void CoreServer::disconnectFromVpnLocked() {
  current_state_ = common::protocol::kStateDisconnecting;
  (void)sendStateInformationToUi();
  tearDownLocalStateLocked(currentPrimaryLocked());
  current_state_ = common::protocol::kStateNotConnected;
  current_ip_address_.clear();
  nebula_start_ms_since_epoch_ = 0;
  (void)sendStateInformationToUi();
}

std::optional<network_interface::NetworkInterface> CoreServer::currentPrimaryLocked() const {
  if (!network_manager_) return std::nullopt;
  return network_manager_->PrimaryInterface();
}

void CoreServer::tearDownLocalStateLocked(const std::optional<network_interface::NetworkInterface>& target) {
  restoreDnsLocked(target);
  // Each change logs its own revert and any failure.
  (void)tunnel_session_.revertAll();
  restoreIPv6WhereTurnedOff(*os_ipv6_);
  if (network_manager_) liftLeftoverIPv6Blocks(*os_ipv6_);
  removeInstalledRoutesLocked();
  if (auto killed = settings_.nebula.kill_nebula_processes(); !killed) {
    Infof("supervisor: error killing nebula processes: %v", killed.error());
  }
  if (auto closed = nebula_->closeLogFile(); !closed) {
    (void)Errorf("supervisor: failed to close nebula output file: %v", closed.error());
  }
}

void CoreServer::settleInLocked(const std::string& state) {
  current_state_ = state;
  current_ip_address_.clear();
  nebula_start_ms_since_epoch_ = 0;
  (void)sendStateInformationToUi();
}

bool CoreServer::isCurrentNetworkTrustedLocked() const {
  if (current_gateway_.mac.empty()) return false;
  for (const auto& network : current_trusted_networks_) {
    for (const auto& mac : network.gateway_macs) {
      if (network_interface::equalFold(mac, current_gateway_.mac)) return true;
    }
  }
  return false;
}

common::Status CoreServer::setTrustedNetworks(const std::vector<common::protocol::TrustedNetwork>& networks) {
  if (auto fits = StatusUpdater::checkTrustedNetworksFit(networks); !fits) {
    return std::unexpected(Errorf("supervisor: trusted networks refused: %w", fits.error()));
  }
  std::optional<network_interface::NetworkInterface> primary;
  {
    std::scoped_lock lock(mutex_);
    current_trusted_networks_ = networks;
    primary = currentPrimaryLocked();
  }
  if (auto stored = storeTrustedNetworks(networks); !stored) return stored;
  if (auto sent = status_updater_.SendTrustedNetworks(networks); !sent) return sent;
  reconcileToSavedState(primary, CaptureCause::userConnect);
  return common::ok();
}

void CoreServer::reconcileToSavedState(const std::optional<network_interface::NetworkInterface>& cleanUp,
                                       CaptureCause cause) {
  std::scoped_lock lock(mutex_);
  if (stopping_) {
    Infof("supervisor: service stopping; not reconciling to the saved request");
    return;
  }
  Infof("supervisor: reconciling supervisor state to saved request");
  if (current_state_ == common::protocol::kStateConnected) {
    current_state_ = common::protocol::kStateReconnecting;
    (void)sendStateInformationToUi();
  }
  tearDownLocalStateLocked(cleanUp);
  // Routes of a run that crashed stay in the kernel's table; they carry our
  // protocol number, so the first reconcile of this run takes them away.
  if (cause == CaptureCause::reboot) removeStrayServiceRoutesLocked();

  const auto primary = currentPrimaryLocked();
  if (!primary) {
    Infof("supervisor: no primary interface available; settling in no-network-available state");
    settleInLocked(common::protocol::kStateNoNetworkAvailable);
    return;
  }
  if (cause == CaptureCause::reboot) applyStartupRescueDNS(primary);

  auto saved = retrieveLatestRequest();
  if (!saved) {
    (void)Errorf("supervisor: could not retrieve saved request during reconcile: %v", saved.error());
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
    (void)Errorf("supervisor: reconcile-time connect failed: %v", connected.error());
    tearDownLocalStateLocked(primary);
    settleInLocked(common::protocol::kStateNotConnected);
  }
}

}  // namespace wardend::core
