// The backend that drives the supervisor service: each request is one
// command on the supervisor link, and each status message the service sends
// becomes values on the VpnOutputs. UI thread only.
#pragma once

#include <memory>

#include "client/services/vpn/supervisor_comms.h"
#include "client/services/vpn/vpn_backend.h"

namespace app {

class RemoteVpnBackend final : public VpnBackend {
 public:
  explicit RemoteVpnBackend(std::unique_ptr<SupervisorComms> comms, EpochMsClock now = systemEpochMs);

  // Starts the link and handles its messages; a second init replaces the
  // first's message handler, so no message is handled twice.
  QCoro::Task<> init(VpnOutputs& outputs) override;
  // Needs a Nebula network; sends "vpn.connect" with the Nebula configuration
  // built for it and the chosen exit node (JSON null when none).
  QCoro::Task<> connect(ConnectionInfo info) override;
  QCoro::Task<> disconnect() override;
  QCoro::Task<> requestCurrentState() override;
  QCoro::Task<> setTrustedNetworks(std::vector<TrustedNetwork> networks) override;

  SupervisorComms& comms() { return *comms_; }

 private:
  void handleMessage(const nlohmann::json& message);

  std::unique_ptr<SupervisorComms> comms_;
  Subscription messages_;
};

}  // namespace app
