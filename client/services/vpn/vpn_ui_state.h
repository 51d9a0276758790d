// What the screens show of the tunnel: state, address and connected time
// together, and the holder that keeps it current from the VpnService's
// streams. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/services/vpn/vpn_state.h"
#include "client/utils/state_holder.h"

namespace app {

class VpnService;

struct VpnUiState {
  VpnState vpnState = VpnState::notConnected();
  // As the service reports it; it may carry "/" and a prefix length.
  std::string ip;
  // -1 when not connected.
  std::int64_t elapsedSecsSinceConnect = 0;

  struct Change {
    std::optional<VpnState> vpnState = std::nullopt;
    std::optional<std::string> ip = std::nullopt;
    std::optional<std::int64_t> elapsedSecsSinceConnect = std::nullopt;
  };
  // Keeps each value the change does not give.
  VpnUiState copyWith(Change change) const;
};

// Starts from the service's current values and follows its state, address
// and elapsed-time streams until it is destroyed.
class VpnUiStateNotifier final : public StateHolder<VpnUiState> {
 public:
  explicit VpnUiStateNotifier(std::shared_ptr<VpnService> service);

 private:
  std::shared_ptr<VpnService> service_;
  Subscription states_;
  Subscription ips_;
  Subscription elapsed_;
};

}  // namespace app
