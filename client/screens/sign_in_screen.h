// Route "/signIn": the browser sign-in, then the hand-over to the connect
// screen. Follows the auth state holder: signed in shows "Loading connection
// details..." while the networks are loaded, the remembered choice restored
// and its configuration fetched, then the route is replaced by "/connect"; an
// error shows the "Authorisation Error" box and the sign-in content; any other
// state shows the logo and the "Sign In" button. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QStackedLayout>
#include <QWidget>

#include "client/models/network_list.h"
#include "client/navigation/navigator.h"
#include "client/screens/init_screen.h"
#include "client/screens/screen_actions.h"
#include "client/services/auth/sign_in_client.h"
#include "client/services/network_list/current_connection_storage.h"
#include "client/services/registration/network_configurator.h"
#include "client/utils/broadcast.h"
#include "client/utils/state_holder.h"
#include "client/widgets/filled_button.h"
#include "common/module_messages/messenger.h"

namespace app {

class SignInScreen final : public QWidget {
 public:
  // What the screen reads and calls; all of it outlives the screen.
  struct Inputs {
    Navigator& navigator;
    // The host's channels, for the error box.
    common::module_messages::BinaryMessenger& messenger;
    SignInClient& signIn;
    const StateHolder<AuthState>& authState;
    AuthStateSetter& authStateSetter;
    const StateHolder<NetworkList>& networks;
    NetworkListLoader& networkLoader;
    CurrentConnectionStorage& connectionStorage;
    NetworkConfigurator& configurator;
    ConnectionChooser& chooser;
  };
  explicit SignInScreen(Inputs inputs, QWidget* parent = nullptr);

 private:
  void showState(const AuthState& state);
  // The browser sign-in; its outcome becomes the app's auth state.
  QCoro::Task<> onSignInPressed();
  // Networks, remembered choice, configuration, then "/connect". Failures
  // are logged and leave the loading message, except a refused sign-in
  // ("401"), which signs out locally.
  QCoro::Task<> handleAuthorized();

  Inputs in_;
  QStackedLayout* pages_;
  QWidget* content_;
  FilledButton* sign_in_;
  InitScreen* loading_;
  // The hand-over starts once each time the state turns to signed in.
  bool authorized_shown_ = false;
  Subscription auth_subscription_;
};

}  // namespace app
