// What the screens of the ready application read and call: the state holders
// and services that start-up made, reached through small seams so that tests
// supply fakes. One per run, owned by MainApp, outliving every screen. UI
// thread only.
#pragma once

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/models/auth_credentials.h"
#include "client/models/connection_info.h"
#include "client/models/network_list.h"
#include "client/services/auth/auth_state.h"
#include "client/services/auth/deployment_settings.h"
#include "client/services/auth/sign_in_client.h"
#include "client/services/network_list/current_connection_storage.h"
#include "client/services/registration/network_configurator.h"
#include "client/services/vpn/gateway_notifiers.h"
#include "client/services/vpn/vpn_ui_state.h"
#include "client/utils/state_holder.h"
#include "common/module_messages/messenger.h"

namespace app {

class Navigator;

struct AppContext {
  // The host's channels, for message boxes.
  common::module_messages::BinaryMessenger* messenger = nullptr;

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

  // The trusted networks as the service last reported them; changes go to
  // the service, and come back through the holder.
  TrustedNetworksNotifier* trustedNetworks = nullptr;
  const StateHolder<PrimaryGatewayInfo>* primaryGateway = nullptr;

  // Replaces the network's split-tunnel ranges in place and stores them
  // (NetworkConfigModificationService); raises on failure.
  std::function<void(Network&, const std::vector<std::string>&)> updateSplitTunnelCIDRs;

  // Set once the navigator exists; null before.
  Navigator* navigator = nullptr;
  // The menu bar above the sign-in and connect screens; unset, they have none.
  std::function<QWidget*()> makeMenuBar;

  // What the settings screen shows: PlatformEx's productVersion and the
  // build's short source revision.
  std::string productVersion;
  std::string sourceRevision;
  std::optional<DataPolicyLinks> policyLinks;
  // Fetches a profile picture in the background; `done` gets it unless the
  // fetch fails or `receiver` is gone first (AvatarLoader::load).
  std::function<void(const QUrl& address, QObject* receiver, std::function<void(const QImage&)> done)> fetchAvatar;
};

}  // namespace app
