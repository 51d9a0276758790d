// What the route table builds the screens of the ready application from:
// the state holders and services of the session, and the seams the screens
// call, which tests replace with fakes. Each screen takes only its own part
// of it. Made once, complete, by the session that owns what it refers to,
// and outliving every screen. UI thread only.
#pragma once

#include "client/models/connection_info.h"
#include "client/models/network_list.h"
#include "client/screens/screen_actions.h"
#include "client/services/auth/auth_state.h"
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
  common::module_messages::BinaryMessenger& messenger;

  SignInClient& signIn;
  NetworkConfigurator& networkConfig;
  CurrentConnectionStorage& connectionStorage;

  const StateHolder<AuthState>& authState;
  AuthStateSetter& authStateSetter;
  const StateHolder<VpnUiState>& vpnUiState;
  ConnectionToggle& toggle;
  const StateHolder<NetworkList>& networkList;
  NetworkListLoader& networkLoader;
  const StateHolder<ConnectionInfo>& currentConnection;
  ConnectionChooser& chooser;

  // The trusted networks as the service last reported them; changes go to
  // the service, and come back through the holder.
  TrustedNetworksNotifier& trustedNetworks;
  const StateHolder<PrimaryGatewayInfo>& primaryGateway;
  SplitTunnelSettings& splitTunnelSettings;
  AvatarSource& avatars;
};

}  // namespace app
