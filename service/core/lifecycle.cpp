// The tunnel's state machine: connect, disconnect, teardown, settle and the
// reconcile to the user's saved intent.
#include <algorithm>
#include <cctype>

#include "service/core/core_server.h"
#include "service/core/saved_state.h"
#include "service/core/static_hosts.h"
#include "service/file_storage/storage.h"
#include "service/logging/logging.h"
#include "service/process/processes.h"

namespace wardend::core {

using logging::Errorf;
using logging::Infof;

namespace {

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

common::Status CoreServer::connectToVpn(CaptureCause cause, const protocol::UiRequest& request) {
  std::scoped_lock lock(mutex_);
  return connectToVpnLocked(cause, request);
}

common::Status CoreServer::connectToVpnLocked(CaptureCause cause, const protocol::UiRequest& request) {
  last_req_ = request;
  if (isCurrentNetworkTrustedLocked()) {
    Infof("supervisor: connect requested but current primary is a trusted network; settling in safe-zone state");
    settleInLocked(protocol::kStateTrustedNetwork);
    return common::ok();
  }
  capture_cause_ = cause;
  current_state_ = protocol::kStateConnecting;
  (void)sendStateInformationToUi();

  if (!request.config_yaml.empty()) {
    auto written = file_storage::WriteConfigFile(request.config_yaml);
    if (!written) return std::unexpected(Errorf("failed to persist config: %v", written.error()));
    Infof("supervisor: config file written to %s", *written);
    config_path_ = *written;
  }

  auto hosts = parseStaticHostsAsStrings(request.config_yaml);
  if (!hosts) return std::unexpected(Errorf("failed to parse static hosts: %v", hosts.error()));
  if (!request.exit_node.public_ip.empty()) hosts->push_back(request.exit_node.public_ip);
  Infof("supervisor: Preparing to install routes for static hosts: %v", *hosts);

  if (auto routes = startRoutesLocked(*hosts); !routes) {
    disconnectFromVpnLocked();
    return std::unexpected(Errorf("supervisor: failed to install routes: %v", routes.error()));
  }
  return common::ok();
}

void CoreServer::disconnectFromVpn() {
  std::scoped_lock lock(mutex_);
  disconnectFromVpnLocked();
}

void CoreServer::disconnectFromVpnLocked() {
  current_state_ = protocol::kStateDisconnecting;
  (void)sendStateInformationToUi();
  tearDownLocalStateLocked();
  current_state_ = protocol::kStateNotConnected;
  current_ip_address_.clear();
  nebula_start_ms_since_epoch_ = 0;
  (void)sendStateInformationToUi();
}

void CoreServer::tearDownLocalStateLocked() {
  if (auto killed = process::KillNebulaProcesses(); !killed) {
    Infof("supervisor: error killing nebula processes: %v", killed.error());
  }
  if (nebula_output_file_) {
    if (auto closed = nebula_output_file_->close(); !closed) {
      (void)Errorf("supervisor: failed to close nebula output file: %v", closed.error());
    }
    nebula_output_file_.reset();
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
      if (equalFoldAscii(mac, current_gateway_.mac)) return true;
    }
  }
  return false;
}

common::Status CoreServer::setTrustedNetworks(const std::vector<protocol::TrustedNetwork>& networks) {
  {
    std::scoped_lock lock(mutex_);
    current_trusted_networks_ = networks;
  }
  if (auto stored = storeTrustedNetworks(networks); !stored) return stored;
  if (auto sent = status_updater_.SendTrustedNetworks(networks); !sent) return sent;
  reconcileToSavedState(CaptureCause::userConnect);
  return common::ok();
}

void CoreServer::reconcileToSavedState(CaptureCause cause) {
  std::scoped_lock lock(mutex_);
  Infof("supervisor: reconciling supervisor state to saved request");
  if (current_state_ == protocol::kStateConnected) {
    current_state_ = protocol::kStateReconnecting;
    (void)sendStateInformationToUi();
  }
  tearDownLocalStateLocked();
  // The primary interface comes from the network manager; a server without
  // one has no primary and so no network to connect on.
  (void)cause;
  Infof("supervisor: no primary interface available; settling in no-network-available state");
  settleInLocked(protocol::kStateNoNetworkAvailable);
}

common::Status CoreServer::startRoutesLocked(const std::vector<std::string>&) {
  return std::unexpected(Errorf("supervisor: network manager unavailable; cannot install routes"));
}

}  // namespace wardend::core
