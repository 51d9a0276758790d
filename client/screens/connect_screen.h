// The main screen once signed in with a network chosen: the tunnel's state,
// address and connected time, the power button, and the cards of the chosen
// network and (for networks that carry all traffic) gateway. It follows the
// tunnel, connection and auth holders for as long as it lives and redraws on
// each change; an auth error is shown in a message box on arrival (and on
// creation, when the state is already an error). The cards open the network
// and gateway lists only while no tunnel is up. UI thread only.
#pragma once

#include <QWidget>

#include "client/models/connection_info.h"
#include "client/navigation/navigator.h"
#include "client/screens/screen_actions.h"
#include "client/services/auth/auth_state.h"
#include "client/services/vpn/vpn_ui_state.h"
#include "client/utils/broadcast.h"
#include "client/utils/state_holder.h"
#include "client/widgets/message_dialog.h"
#include "common/module_messages/messenger.h"

namespace app {

class AdaptiveAxis;
class ConnectButton;
class InformationButton;
class VpnConnectionStatus;
class VpnConnectionTimer;

class ConnectScreen final : public QWidget {
  Q_OBJECT

 public:
  // What the screen reads and calls; all of it outlives the screen.
  struct Inputs {
    Navigator& navigator;
    // The host's channels, for message boxes.
    common::module_messages::BinaryMessenger& messenger;
    const StateHolder<VpnUiState>& tunnel;
    const StateHolder<ConnectionInfo>& connection;
    const StateHolder<AuthState>& authState;
    ConnectionToggle& toggle;
  };
  explicit ConnectScreen(Inputs inputs, QWidget* parent = nullptr);

  // The status column and the connect button stand one above the other when
  // the space the card row leaves is more than this high.
  static constexpr int kVerticalAbove = 360;

  void onChangeNetwork();
  void onChangeGateway();

 private:
  void showTunnel(const VpnUiState& state);
  void showConnection(const ConnectionInfo& connection);
  void onAuthState(const AuthState& state);
  // The warning of a card tapped while the tunnel is up; false when the
  // tunnel is down and the card may open its list.
  bool refuseWhileConnected(const QString& title, const QString& text);
  void showMessage(const QString& title, const QString& text, MessageDialogType type);
  void push(const QString& route);

  Inputs in_;
  VpnConnectionStatus* status_;
  VpnConnectionTimer* timer_;
  ConnectButton* button_;
  AdaptiveAxis* axis_;
  InformationButton* network_card_;
  InformationButton* gateway_card_;
  AuthState last_auth_;
  Subscription tunnel_watch_;
  Subscription connection_watch_;
  Subscription auth_watch_;
};

}  // namespace app
