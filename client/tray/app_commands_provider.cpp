#include "client/tray/app_commands_provider.h"

#include <cstdlib>

namespace app {

AppCommandsProvider::AppCommandsProvider(AppCommandSources sources, AppCommandActions actions)
    : StateHolder({}), sources_(sources), actions_(std::move(actions)) {
  setState(build());
  // The address and the connected time change every second; only the
  // tunnel state is an input.
  vpn_ = sources_.vpnUiState->watch([this](const VpnUiState& ui) {
    if (ui.vpnState.isIdenticalTo(built_for_)) return;
    rebuild();
  });
  auth_ = sources_.authState->watch([this](const AuthState&) { rebuild(); });
  visibility_ = sources_.windowVisible->watch([this](bool) { rebuild(); });
  // The chosen network matters only to the beta features' commands.
  if (sources_.betaFeatures) connection_ = sources_.currentConnection->watch([this](const ConnectionInfo&) { rebuild(); });
}

bool AppCommandsProvider::betaFeaturesFromEnvironment() { return std::getenv("VANTRI_BETA_FEATURES") != nullptr; }

std::vector<AppCommandGroup> AppCommandsProvider::build() {
  built_for_ = sources_.vpnUiState->state().vpnState;
  return buildAppCommands(
      AppCommandInputs{.vpnState = sources_.vpnUiState->state().vpnState,
                       .authState = sources_.authState->state(),
                       .windowVisible = sources_.windowVisible->state(),
                       .betaFeatures = sources_.betaFeatures,
                       .currentConnection = sources_.betaFeatures ? sources_.currentConnection->state() : ConnectionInfo{}},
      actions_);
}

}  // namespace app
