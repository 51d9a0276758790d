// The backend of platforms that run the tunnel in-process and have no
// supervisor service: it accepts every request and reports nothing.
// UI thread only.
#pragma once

#include "client/services/vpn/vpn_backend.h"

namespace app {

class DirectVpnBackend final : public VpnBackend {
 public:
  using VpnBackend::VpnBackend;

  QCoro::Task<> connect(ConnectionInfo) override { co_return; }
  QCoro::Task<> disconnect() override { co_return; }
  QCoro::Task<> requestCurrentState() override { co_return; }
  QCoro::Task<> setTrustedNetworks(std::vector<TrustedNetwork>) override { co_return; }
};

}  // namespace app
