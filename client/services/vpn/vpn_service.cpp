/*
 * Ties one backend to one VpnOutputs: init() hands the outputs over, after which requests are
 * forwarded to the backend and reports come back through the outputs. Connect and disconnect
 * failures take two paths, an error state for the screens and the exception for the caller;
 * setTrustedNetworks passes on only the exception.
 */
#include "client/services/vpn/vpn_service.h"

#include "client/services/vpn/direct_vpn_backend.h"
#include "client/services/vpn/remote_vpn_backend.h"
#include "client/services/vpn/windows_named_pipe_connection.h"
#include "client/utils/app_error.h"

namespace app {

VpnService::VpnService(std::unique_ptr<VpnBackend> backend) : backend_(std::move(backend)) {}

std::unique_ptr<VpnService> VpnService::forPlatform(TargetPlatformEx platform,
                                                    common::module_messages::BinaryMessenger& messenger) {
  switch (platform) {
    case TargetPlatformEx::windows:
      return std::make_unique<VpnService>(
          std::make_unique<RemoteVpnBackend>(std::make_unique<WindowsNamedPipeConnection>(messenger)));
    case TargetPlatformEx::android:
    case TargetPlatformEx::ios:
      return std::make_unique<VpnService>(std::make_unique<DirectVpnBackend>());
    case TargetPlatformEx::macos:
      throw AppError(
          "RemoteVpnBackend using communications transport other than WindowsNamePipeConnection not yet "
          "implemented");
    // Takes in linux, the one enumerator without a case of its own.
    default:
      throw AppError("Platform not supported for VpnConnectionService");
  }
}

QCoro::Task<> VpnService::init() {
  // The outputs go in first, so the backend has somewhere to put the state the next request asks
  // for.
  co_await backend_->init(outputs_);
  co_await backend_->requestCurrentState();
}

QCoro::Task<> VpnService::connect(ConnectionInfo info) {
  try {
    co_await backend_->connect(std::move(info));
  } catch (...) {
    // Emitted before the rethrow, so the error is shown even when the caller drops the exception.
    outputs_.emitState(VpnState::error());
    throw;
  }
}

QCoro::Task<> VpnService::disconnect() {
  try {
    co_await backend_->disconnect();
  } catch (...) {
    outputs_.emitState(VpnState::error());
    throw;
  }
}

QCoro::Task<> VpnService::setTrustedNetworks(std::vector<TrustedNetwork> networks) {
  co_await backend_->setTrustedNetworks(std::move(networks));
}

VpnUiState VpnService::currentUiState() const {
  return VpnUiState{outputs_.currentState(), outputs_.currentIp(), outputs_.currentElapsedSecs()};
}

}  // namespace app
