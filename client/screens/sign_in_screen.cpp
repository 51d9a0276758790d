/*
 * Shows either the sign-in content or a loading page according to the auth state, and carries a
 * signed-in user over to the connect screen. Pressing the button runs the login and publishes its
 * outcome through the auth state setter; the change comes back through the watch on the state
 * holder, and that is what starts the hand-over. The hand-over then loads the networks, picks the
 * remembered one, fetches its configuration, sets the current connection and replaces the route.
 * Both coroutines can outlive the screen, so they work on a copy of the inputs and check a
 * QPointer after waits.
 */
#include "client/screens/sign_in_screen.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "client/navigation/navigator.h"
#include "client/utils/ui_logging.h"
#include "client/widgets/filled_button.h"
#include "client/widgets/material.h"
#include "client/widgets/message_dialog.h"
#include "client/widgets/tessaro_logo.h"

namespace app {
namespace {

InitScreenSettings loadingSettings() {
  InitScreenSettings settings;
  settings.message = "Loading connection details...";
  return settings;
}

}  // namespace

SignInScreen::SignInScreen(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      in_(inputs),
      pages_(new QStackedLayout(this)),
      content_(new QWidget(this)),
      sign_in_(new FilledButton("Sign In", content_)),
      loading_(new InitScreen(loadingSettings(), this)) {
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(kSpaceLarge, kSpaceLarge, kSpaceLarge, kSpaceLarge);
  column->setSpacing(kSpaceLarge);
  column->addWidget(new TessaroLogo(content_), 1);
  column->addWidget(sign_in_);
  connect(sign_in_, &QPushButton::clicked, this, [this] { onSignInPressed(); });

  // Both pages must be in the layout before the first showState(), which switches between them.
  pages_->addWidget(content_);
  pages_->addWidget(loading_);

  auth_subscription_ = in_.authState.watch([this](const AuthState& state) { showState(state); });
  // Covers a state that was already set when the screen was built: a user who is signed in by then
  // goes to the hand-over without pressing the button.
  showState(in_.authState.state());
}

void SignInScreen::showState(const AuthState& state) {
  if (isAuthorized(state)) {
    pages_->setCurrentWidget(loading_);
    // Repeated signed-in states start nothing new. For the sequence authorized, authorized,
    // unauthorized, authorized the hand-over starts twice: at the first and at the last.
    if (!authorized_shown_) {
      authorized_shown_ = true;
      // From the event loop: the hand-over may replace this screen, which
      // must not happen inside its constructor or a state holder's call.
      QTimer::singleShot(0, this, [this] { handleAuthorized(); });
    }
    return;
  }
  authorized_shown_ = false;
  if (const auto* error = std::get_if<AuthError>(&state)) {
    showMessageDialog(in_.messenger, this, "Authorisation Error", QString::fromStdString(error->message),
                      MessageDialogType::error);
  }
  pages_->setCurrentWidget(content_);
}

QCoro::Task<> SignInScreen::onSignInPressed() {
  QPointer<SignInScreen> self(this);
  // The copy lives in the coroutine frame, so it stays usable when the screen and its in_ member
  // are deleted during the login.
  const Inputs in = in_;
  co_await in.signIn.login();
  if (!self) co_return;
  in.authStateSetter.setAuthState(in.signIn.authState());
}

QCoro::Task<> SignInScreen::handleAuthorized() {
  // What the inputs refer to outlives every screen; the screen itself may be
  // gone after any wait.
  QPointer<SignInScreen> self(this);
  const Inputs in = in_;
  try {
    AuthCredentials credentials = co_await in.signIn.getCredentials();
    if (!self) co_return;
    // Runs to completion before the next step, so the networks read below are the ones just
    // loaded. An exception from here is logged by the same handler as one from the credentials.
    in.networkLoader.updateNetworkList(credentials);
  } catch (const std::exception& e) {
    UiLogging::error(std::string("Sign-in hand-over: loading the networks failed: ") + e.what());
    co_return;
  }

  NetworkPtr network = in.connectionStorage.getSavedNetwork(in.networks.state());
  if (!network) {
    UiLogging::log("Sign-in hand-over: the user may join no network");
    co_return;
  }
  // Nothing is fetched for a screen that has been deleted or is no longer mounted. The pointer is
  // tested first because isMounted() is given the screen itself.
  if (!self || !in.navigator.isMounted(self)) co_return;

  // The text is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and the refused case has to await a logout.
  std::optional<std::string> failure;
  try {
    co_await in.configurator.populateClientConfiguration(network);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Decided by the text alone: "Request failed with status: 401 Unauthorized" signs out, while a
  // text with status 500 goes on to the connect screen. This branch does not depend on the screen
  // still existing, as it uses only the copied inputs.
  if (failure && failure->find("401") != std::string::npos) {
    UiLogging::log("Sign-in hand-over: the registration service refused the sign-in, signing out locally: " +
                   *failure);
    std::optional<std::string> logoutFailure;
    try {
      co_await in.signIn.logout(true);
    } catch (const std::exception& e) {
      logoutFailure = e.what();
    }
    if (logoutFailure) UiLogging::error("Sign-in hand-over: local sign-out failed: " + *logoutFailure);
    // The stored credentials are gone either way; the app-wide state must say so.
    in.authStateSetter.setAuthState(AuthUnauthorized{});
    co_return;
  }
  if (!self) co_return;
  if (failure) UiLogging::log("Sign-in hand-over: going on without a fresh configuration: " + *failure);

  // Set before the route changes, so the choice is already in place when the connect screen is
  // built.
  in.chooser.setCurrentConnection(ConnectionInfo{network, in.connectionStorage.getSavedExitNode(network)});
  // Last: the navigator may delete this screen.
  in.navigator.replace("/connect");
}

}  // namespace app
