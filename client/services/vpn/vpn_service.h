// The client's one façade for tunnel control: owns the backend and its
// VpnOutputs, forwards the user's requests and offers the service's reports
// as streams. Lives for the whole run. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "client/services/vpn/vpn_backend.h"
#include "client/services/vpn/vpn_ui_state.h"
#include "common/module_messages/messenger.h"

namespace app {

// The platforms the client knows; this product always runs as `windows`,
// whose tunnel is driven through the supervisor service.
enum class TargetPlatformEx { windows, macos, linux, android, ios };

class VpnService {
 public:
  explicit VpnService(std::unique_ptr<VpnBackend> backend);

  // The backend for the platform: `windows` gets a RemoteVpnBackend over a
  // new WindowsNamedPipeConnection on the messenger. Raises AppError for
  // the others.
  static std::unique_ptr<VpnService> forPlatform(TargetPlatformEx platform,
                                                 common::module_messages::BinaryMessenger& messenger);

  // Starts the backend and asks for the current state. Errors propagate (a
  // PlatformException "PipeConnectionError" while the service is away).
  QCoro::Task<> init();
  // A failure shows as an error state, then is raised again.
  QCoro::Task<> connect(ConnectionInfo info);
  QCoro::Task<> disconnect();
  // Failures propagate; no state is shown.
  QCoro::Task<> setTrustedNetworks(std::vector<TrustedNetwork> networks);

  const Broadcast<VpnState>& states() const { return outputs_.states(); }
  const Broadcast<std::string>& ipAddresses() const { return outputs_.ipAddresses(); }
  const Broadcast<std::int64_t>& elapsedSecsSinceConnect() const { return outputs_.elapsedSecsSinceConnect(); }
  const Broadcast<PrimaryGatewayInfo>& primaryGateway() const { return outputs_.primaryGateway(); }
  const Broadcast<std::vector<TrustedNetwork>>& trustedNetworks() const { return outputs_.trustedNetworks(); }

  VpnUiState currentUiState() const;
  const VpnOutputs& outputs() const { return outputs_; }
  VpnBackend& backend() { return *backend_; }

 private:
  // Declared first: the backend refers to the outputs until it is gone.
  VpnOutputs outputs_;
  std::unique_ptr<VpnBackend> backend_;
};

}  // namespace app
