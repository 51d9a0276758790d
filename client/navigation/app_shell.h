// The frame of the sign-in and connect screens, under the menu bar. It
// sends the user back to sign-in when the sign-in is lost, and to the
// lost-connection screen when the link to the supervisor service breaks,
// whatever is pushed above it.
// Both react to changes only, never to the state found at creation. UI
// thread only.
#pragma once

#include <QString>
#include <QWidget>

#include "client/navigation/navigator.h"
#include "client/services/auth/auth_state.h"
#include "client/services/vpn/vpn_ui_state.h"
#include "client/utils/broadcast.h"
#include "client/utils/state_holder.h"

namespace app {

class AppShell final : public QWidget {
 public:
  // `route` is the route the frame is drawn for; `menuBar` (none when null)
  // and `content` become its children. The navigator and holders outlive the
  // frame.
  AppShell(Navigator& navigator, const StateHolder<AuthState>& authState, const StateHolder<VpnUiState>& tunnel,
           QWidget* menuBar, QString route, QWidget* content, QWidget* parent = nullptr);

 private:
  bool mounted() const;

  Navigator& navigator_;
  QString route_;
  bool was_unauthorized_;
  bool was_comms_disconnected_;
  Subscription auth_;
  Subscription vpn_;
};

}  // namespace app
