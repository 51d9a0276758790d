// The current command list, rebuilt whenever one of its inputs changes:
// every change hands out a fresh list. UI thread only.
#pragma once

#include <vector>

#include "client/models/connection_info.h"
#include "client/services/auth/auth_state.h"
#include "client/services/vpn/vpn_ui_state.h"
#include "client/tray/app_commands.h"
#include "client/utils/state_holder.h"

namespace app {

struct AppCommandSources {
  const StateHolder<VpnUiState>* vpnUiState = nullptr;
  const StateHolder<AuthState>* authState = nullptr;
  const StateHolder<bool>* windowVisible = nullptr;
  const StateHolder<ConnectionInfo>* currentConnection = nullptr;
  // Whether VANTRI_BETA_FEATURES is set (to anything, also empty).
  bool betaFeatures = false;
};

class AppCommandsProvider final : public StateHolder<std::vector<AppCommandGroup>> {
 public:
  AppCommandsProvider(AppCommandSources sources, AppCommandActions actions);

  static bool betaFeaturesFromEnvironment();

 private:
  std::vector<AppCommandGroup> build();
  void rebuild() { setState(build()); }

  AppCommandSources sources_;
  AppCommandActions actions_;
  VpnState built_for_ = VpnState::notConnected();
  Subscription vpn_;
  Subscription auth_;
  Subscription visibility_;
  Subscription connection_;
};

}  // namespace app
