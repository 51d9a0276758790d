// What the route table builds the screens of the ready application from:
// the state holders and services that start-up made, and the seams the
// screens call, which tests replace with fakes. Each screen takes only its
// own part of it, by reference. One per run, owned by the session, outliving
// every screen. UI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "client/models/connection_info.h"
#include "client/models/network_list.h"
#include "client/screens/screen_actions.h"
#include "client/services/auth/auth_state.h"
#include "client/services/auth/deployment_settings.h"
#include "client/services/auth/sign_in_client.h"
#include "client/services/nebula_config/split_tunnel_settings.h"
#include "client/services/network_list/current_connection_storage.h"
#include "client/services/registration/network_configurator.h"
#include "client/services/vpn/gateway_notifiers.h"
#include "client/services/vpn/vpn_ui_state.h"
#include "client/utils/state_holder.h"
#include "common/module_messages/messenger.h"

namespace app {

struct AppContext {
  // The host's channels, for message boxes.
  common::module_messages::BinaryMessenger* messenger = nullptr;

  SignInClient* signIn = nullptr;
  NetworkConfigurator* networkConfig = nullptr;
  CurrentConnectionStorage* connectionStorage = nullptr;

  const StateHolder<AuthState>* authState = nullptr;
  AuthStateSetter* authStateSetter = nullptr;
  const StateHolder<VpnUiState>* vpnUiState = nullptr;
  ConnectionToggle* toggle = nullptr;
  const StateHolder<NetworkList>* networkList = nullptr;
  NetworkListLoader* networkLoader = nullptr;
  const StateHolder<ConnectionInfo>* currentConnection = nullptr;
  ConnectionChooser* chooser = nullptr;

  // The trusted networks as the service last reported them; changes go to
  // the service, and come back through the holder.
  TrustedNetworksNotifier* trustedNetworks = nullptr;
  const StateHolder<PrimaryGatewayInfo>* primaryGateway = nullptr;
  SplitTunnelSettings* splitTunnelSettings = nullptr;
  AvatarSource* avatars = nullptr;

  // The menu bar above the sign-in and connect screens; unset, they have none.
  std::function<QWidget*()> makeMenuBar;

  // What the settings screen shows: PlatformEx's productVersion and the
  // build's short source revision.
  std::string productVersion;
  std::string sourceRevision;
  std::optional<DataPolicyLinks> policyLinks;
};

}  // namespace app
