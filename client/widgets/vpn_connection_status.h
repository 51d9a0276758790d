// The tunnel's state as a coloured pill badge, and under it the tunnel
// address. The screen sets the state and the address; the badge paints
// itself. UI thread only.
#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "client/services/vpn/vpn_state.h"

namespace app {

// The mark before the badge's label.
enum class BadgeMark { spinner, filledShield, outlinedShield };

BadgeMark badgeMarkFor(const VpnState& state);

// The address as shown: the text before the first "/".
QString addressWithoutPrefix(const QString& ip);

// The pill itself: 40 px high, filled and outlined with the state's colour,
// the mark, a 5 px gap and the label in the state's text colour. Its
// accessible name is the label. Logs
// "VPN State in VpnConnectionStatus widget: <kind>" each time it is drawn,
// except for the spinner's own animation frames.
class VpnStatusBadge final : public QWidget {
  Q_OBJECT

 public:
  explicit VpnStatusBadge(QWidget* parent = nullptr);

  void setVpnState(const VpnState& state);
  const VpnState& vpnState() const { return state_; }
  BadgeMark mark() const { return badgeMarkFor(state_); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QRectF markRect() const;
  void updateSpinner();

  VpnState state_ = VpnState::notConnected();
  QTimer spinner_timer_;
  int spinner_angle_ = 0;
  bool spinner_frame_pending_ = false;
};

class VpnConnectionStatus final : public QWidget {
  Q_OBJECT

 public:
  explicit VpnConnectionStatus(QWidget* parent = nullptr);

  void setVpnState(const VpnState& state) { badge_->setVpnState(state); }
  const VpnState& vpnState() const { return badge_->vpnState(); }
  // Takes the address as the service reports it, prefix length and all.
  void setAddress(const QString& ip);
  // What is shown, without the prefix length.
  QString address() const { return address_->text(); }

  VpnStatusBadge* badge() const { return badge_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyColors();

  VpnStatusBadge* badge_;
  QLabel* address_;
};

}  // namespace app
