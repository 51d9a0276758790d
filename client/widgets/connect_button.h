// The round power button that connects or disconnects the tunnel. It takes
// one press per tunnel state: a second press before the state has changed is
// ignored, so a double click sends one request. Keyboard users reach it with
// Tab and press it with Space or Enter. UI thread only.
//
// Accessible name: "Disconnect" while the tunnel is up (VpnConnected or
// VpnTunnelUnavailable), "Connect" in every other state, including those where
// a press does nothing; the accessible description is the state's label.
#pragma once

#include "client/widgets/pressable_surface.h"

#include "client/services/vpn/vpn_state.h"

namespace app {

class ConnectButton final : public PressableSurface {
  Q_OBJECT

 public:
  explicit ConnectButton(QWidget* parent = nullptr);

  // A state not identical to the current one (a fresh error value included)
  // is a change: the press guard is cleared and a press is taken again.
  void setVpnState(const VpnState& state);
  const VpnState& vpnState() const { return state_; }
  const VpnState& lastPressedState() const { return last_pressed_state_; }

  // A press given the current tunnel state: emits toggleRequested() and
  // remembers the state when it is VpnNotConnected, VpnConnected or
  // VpnTunnelUnavailable and not the state of the last accepted press; does
  // nothing otherwise. Every click and key press of the button comes here.
  void onPressed(const VpnState& current);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void toggleRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  QRectF circle() const;
  void updateAccessibility();

  VpnState state_ = VpnState::notConnected();
  // The unknown state never toggles, so its shared value blocks nothing,
  // just as a fresh one would.
  VpnState last_pressed_state_ = VpnState::unknown();
};

}  // namespace app
