// What the screens of the ready application read and call: the state holders
// and services that start-up made, reached through small seams so that tests
// supply fakes. One per run, owned by MainApp, outliving every screen. UI
// thread only.
#pragma once

#include <functional>

#include "client/models/auth_credentials.h"
#include "client/models/connection_info.h"
#include "client/models/network_list.h"
#include "client/services/auth/auth_state.h"
#include "client/services/auth/sign_in_client.h"
#include "client/services/network_list/current_connection_storage.h"
#include "client/services/registration/network_configurator.h"
#include "client/services/vpn/vpn_ui_state.h"
#include "client/utils/state_holder.h"
#include "common/channels/messenger.h"

namespace app {

class Navigator;

struct AppContext {
  // The host's channels, for message boxes.
  common::channels::BinaryMessenger* messenger = nullptr;

  SignInClient* signIn = nullptr;
  NetworkConfigurator* networkConfig = nullptr;
  CurrentConnectionStorage* connectionStorage = nullptr;

  const StateHolder<AuthState>* authState = nullptr;
  std::function<void(AuthState)> setAuthState;

  const StateHolder<VpnUiState>* vpnUiState = nullptr;
  // Connects or disconnects by the state shown (VpnController).
  std::function<void()> toggleConnection;

  const StateHolder<NetworkList>* networkList = nullptr;
  // Reloads the list from the credentials; raises on failure.
  std::function<void(const AuthCredentials&)> updateNetworkList;

  const StateHolder<ConnectionInfo>* currentConnection = nullptr;
  // Without an exit node the saved (else first) one is filled in.
  std::function<void(const ConnectionInfo&)> setCurrentConnection;

  // Set once the navigator exists; null before.
  Navigator* navigator = nullptr;
};

}  // namespace app
