#include "client/screens/connect_screen.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "client/navigation/navigator.h"
#include "client/widgets/adaptive_axis.h"
#include "client/widgets/connect_button.h"
#include "client/widgets/information_button.h"
#include "client/widgets/material.h"
#include "client/widgets/message_dialog.h"
#include "client/widgets/vpn_connection_status.h"
#include "client/widgets/vpn_connection_timer.h"

namespace app {
namespace {

constexpr int kStatusColumnWidth = 350;

// A tunnel reported as unavailable counts as up too, so the network and gateway stay locked in
// that state as well.
bool tunnelUp(const VpnState& state) {
  return state.is(VpnStateKind::connected) || state.is(VpnStateKind::tunnelUnavailable);
}

// Decides whether the gateway card is shown, as only networks with this capability offer one.
bool hasBackhaul(const Network& network) {
  return std::ranges::find(network.capabilities, NetworkCapabilities::backhaul) != network.capabilities.end();
}

}  // namespace

ConnectScreen::ConnectScreen(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      in_(inputs),
      status_(new VpnConnectionStatus),
      timer_(new VpnConnectionTimer),
      button_(new ConnectButton),
      axis_(nullptr),
      network_card_(new InformationButton("Network", this)),
      gateway_card_(new InformationButton("Gateway", this)) {
  setObjectName("connectScreen");

  auto* column = new QWidget;
  column->setObjectName("vpnStatusColumn");
  column->setMaximumWidth(kStatusColumnWidth);
  auto* column_layout = new QVBoxLayout(column);
  column_layout->setContentsMargins(0, 0, 0, 0);
  column_layout->setSpacing(0);
  column_layout->addStretch(1);
  column_layout->addWidget(status_);
  column_layout->addSpacing(kSpace);
  column_layout->addWidget(timer_);
  column_layout->addStretch(1);

  axis_ = new AdaptiveAxis(
      column, button_, AdaptiveAxis::tallerThan(kVerticalAbove), kSpace, this);

  auto* cards = new QHBoxLayout;
  cards->setSpacing(kSpace);
  cards->addWidget(network_card_, 1);
  cards->addWidget(gateway_card_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kSpace, kSpace, kSpace, kSpace);
  layout->setSpacing(0);
  layout->addWidget(axis_, 1);
  layout->addSpacing(kSpace);
  layout->addLayout(cards);

  connect(button_, &ConnectButton::toggleRequested, this, [this] { in_.toggle.toggleConnection(); });
  connect(network_card_, &QAbstractButton::clicked, this, &ConnectScreen::onChangeNetwork);
  connect(gateway_card_, &QAbstractButton::clicked, this, &ConnectScreen::onChangeGateway);

  showTunnel(in_.tunnel.state());
  tunnel_watch_ = in_.tunnel.watch([this](const VpnUiState& state) { showTunnel(state); });
  showConnection(in_.connection.state());
  connection_watch_ = in_.connection.watch([this](const ConnectionInfo& connection) { showConnection(connection); });
  onAuthState(in_.authState.state());
  auth_watch_ = in_.authState.watch([this](const AuthState& state) { onAuthState(state); });
}

void ConnectScreen::showTunnel(const VpnUiState& state) {
  status_->setVpnState(state.vpnState);
  status_->setAddress(QString::fromStdString(state.ip));
  timer_->setElapsedSeconds(state.elapsedSecsSinceConnect);
  button_->setVpnState(state.vpnState);
}

void ConnectScreen::showConnection(const ConnectionInfo& connection) {
  const Network* network = connection.network.get();
  network_card_->setValue(network != nullptr ? QString::fromStdString(network->networkName) : "No network");
  network_card_->setDetail(network != nullptr ? QString::fromStdString(network->organisation) : "No organisation");

  const bool gateway = network != nullptr && hasBackhaul(*network);
  if (gateway) {
    // With no exit node chosen, an empty one stands in and the card is shown with that node's
    // default texts.
    const ExitNode node = connection.exitNode.value_or(ExitNode{});
    gateway_card_->setValue(QString::fromStdString(node.name));
    gateway_card_->setDetail(QString::fromStdString(node.public_ip));
  }
  // A hidden card keeps its old texts; they are written anew before it is shown again.
  gateway_card_->setVisible(gateway);
}

void ConnectScreen::onAuthState(const AuthState& state) {
  // Compared before the stored state is overwritten. The same error announced twice in a row opens
  // one box, while an error that returns after another state opens a new one.
  const bool arrived = state != last_auth_;
  last_auth_ = state;
  const auto* error = std::get_if<AuthError>(&state);
  if (error == nullptr || !arrived) return;
  // Queued: the box must not open inside the holder's notification or the
  // constructor, where a modal loop would run under a half-made screen.
  QTimer::singleShot(0, this, [this, message = QString::fromStdString(error->message)] {
    // The text was copied into the lambda, as the state may have changed by the time it runs. With
    // the page as the timer's context, the call is dropped if the page is deleted first.
    showMessage("Authorisation Error", message, MessageDialogType::error);
  });
}

void ConnectScreen::onChangeNetwork() {
  // The tunnel state is checked at the click, so the cards need not be disabled and enabled as it
  // changes.
  if (refuseWhileConnected("Change Network",
                           "Please disconnect from the Halcyra Access network before changing networks.")) {
    return;
  }
  push("/networkList");
}

void ConnectScreen::onChangeGateway() {
  if (refuseWhileConnected("Change Gateway",
                           "Please disconnect from the Halcyra Access network before changing gateway.")) {
    return;
  }
  push("/gatewayList");
}

bool ConnectScreen::refuseWhileConnected(const QString& title, const QString& text) {
  if (!tunnelUp(in_.tunnel.state().vpnState)) return false;
  showMessage(title, text, MessageDialogType::warning);
  return true;
}

void ConnectScreen::showMessage(const QString& title, const QString& text, MessageDialogType type) {
  showMessageDialog(in_.messenger, this, title, text, type);
}

void ConnectScreen::push(const QString& route) { in_.navigator.push(route); }

}  // namespace app
