// The connect button's and the tray's one action: connect or disconnect by
// the state shown. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "client/models/connection_info.h"
#include "client/services/vpn/vpn_ui_state.h"

namespace app {

class VpnService;

class VpnController {
 public:
  // `current_connection` reads the user's current choice when a connect
  // starts.
  VpnController(std::shared_ptr<VpnService> service, const StateHolder<VpnUiState>& ui_state,
                std::function<ConnectionInfo()> current_connection);

  // Disconnects while connected or while the tunnel is unavailable, else
  // connects with the current choice. Does not wait; a failure shows as an
  // error state and is reported as uncaught.
  void toggleConnection();

 private:
  std::shared_ptr<VpnService> service_;
  const StateHolder<VpnUiState>& ui_state_;
  std::function<ConnectionInfo()> current_connection_;
};

}  // namespace app
