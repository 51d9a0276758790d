/*
 * Watches the sign-in and tunnel states and resets the navigator when either turns bad. Each
 * watcher remembers the previous condition and acts only on the step from false to true, so
 * repeated bad states cause one redirect.
 */
#include "client/navigation/app_shell.h"

#include <QVBoxLayout>

#include "client/navigation/navigator.h"
#include "client/utils/ui_logging.h"

namespace app {

namespace {
bool isUnauthorized(const AuthState& state) { return std::holds_alternative<AuthUnauthorized>(state); }
bool isCommsDisconnected(const VpnUiState& state) { return state.vpnState.is(VpnStateKind::commsDisconnected); }
}  // namespace

AppShell::AppShell(Navigator& navigator, const StateHolder<AuthState>& authState, const StateHolder<VpnUiState>& tunnel,
                   QWidget* menuBar, QString route, QWidget* content, QWidget* parent)
    : QWidget(parent),
      navigator_(navigator),
      route_(std::move(route)),
      was_unauthorized_(isUnauthorized(authState.state())),
      was_comms_disconnected_(isCommsDisconnected(tunnel.state())) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (menuBar != nullptr) column->addWidget(menuBar);
  content->setParent(this);
  column->addWidget(content, 1);

  auth_ = authState.watch([this](const AuthState& state) {
    const bool unauthorized = isUnauthorized(state);
    // The remembered value is updated before the early return, so a loss that is skipped here
    // still counts as seen.
    const bool became = unauthorized && !was_unauthorized_;
    was_unauthorized_ = unauthorized;
    // A frame taken off the stack stays subscribed until the event loop deletes it. Without the
    // mounted() test it would reset a stack it no longer belongs to.
    if (!became || !mounted() || route_ == "/signIn") return;
    UiLogging::log("Authorisation lost - returning to sign-in screen");
    // This takes the frame itself off the stack; its deletion is deferred, so the handler still
    // returns into a live object.
    navigator_.resetTo("/signIn");
  });
  vpn_ = tunnel.watch([this](const VpnUiState& state) {
    const bool disconnected = isCommsDisconnected(state);
    const bool became = disconnected && !was_comms_disconnected_;
    was_comms_disconnected_ = disconnected;
    if (!became || !mounted()) return;
    UiLogging::log("VPN communications disconnected - moving to lost connection screen");
    navigator_.resetTo("/lostConnection");
  });
}

bool AppShell::mounted() const { return navigator_.isMounted(this); }

}  // namespace app
