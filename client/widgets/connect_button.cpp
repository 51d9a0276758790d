/*
 * Draws a round button coloured by the VPN state and turns presses into toggleRequested.
 * setVpnState stores the state, refreshes the accessible texts and repaints; a click hands the
 * stored state to onPressed, which decides whether a request goes out. Painting, hit testing and
 * hover all take their shape from circle, so they agree at every widget size.
 */
#include "client/widgets/connect_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "client/utils/ui_logging.h"
#include "client/widgets/material.h"

namespace app {
namespace {

constexpr int kMaxDiameter = 200;
constexpr int kMinDiameter = 72;
constexpr qreal kGlyphShare = 0.7;
constexpr qreal kRingWidth = 2;
// Between the fill and the ring.
constexpr qreal kRingGap = 4;

// tunnelUnavailable counts as up, so in that state the button is announced as "Disconnect".
bool tunnelUp(const VpnState& state) {
  return state.is(VpnStateKind::connected) || state.is(VpnStateKind::tunnelUnavailable);
}

}  // namespace

ConnectButton::ConnectButton(QWidget* parent) : PressableSurface(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, move events come only while a mouse button is held, and hover could not
  // follow the circle.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  connect(this, &QAbstractButton::clicked, this, [this] { onPressed(state_); });
  updateAccessibility();
}

void ConnectButton::setVpnState(const VpnState& state) {
  // Returning early also keeps the remembered press, so a repeated report of the same state does
  // not re-enable the button.
  if (state.isIdenticalTo(state_)) return;
  state_ = state;
  // A real change of state forgets the last press and makes the button usable again.
  last_pressed_state_ = VpnState::unknown();
  updateAccessibility();
  update();
}

void ConnectButton::onPressed(const VpnState& current) {
  // A second press in an unchanged state is dropped, so a double click sends one request.
  if (current.isIdenticalTo(last_pressed_state_)) return;
  if (!current.is(VpnStateKind::tunnelUnavailable) && !current.is(VpnStateKind::notConnected) &&
      !current.is(VpnStateKind::connected)) {
    return;
  }
  // Set only after the kind check, so an ignored press leaves no trace.
  last_pressed_state_ = current;
  emit toggleRequested();
}

QSize ConnectButton::sizeHint() const { return {kMaxDiameter, kMaxDiameter}; }

QSize ConnectButton::minimumSizeHint() const { return {kMinDiameter, kMinDiameter}; }

QRectF ConnectButton::circle() const {
  // A 300 by 150 widget gives a diameter of 150, and a 300 by 400 one stops at 200.
  const qreal diameter = std::min({width(), height(), kMaxDiameter});
  QRectF box(0, 0, diameter, diameter);
  box.moveCenter(QRectF(rect()).center());
  return box;
}

bool ConnectButton::hitButton(const QPoint& pos) const {
  const QRectF box = circle();
  const QPointF d = QPointF(pos) - box.center();
  // Compares squares to avoid a root: at diameter 200 the limit is 10000, so an offset of (60, 80)
  // lies exactly on the edge and counts as inside.
  return d.x() * d.x() + d.y() * d.y() <= box.width() * box.width() / 4;
}

void ConnectButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Shows the pressed look and then emits clicked, so Enter reaches onPressed the same way as
    // the mouse.
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// Only the circle is the button: hover and the hand cursor follow it.
void ConnectButton::mouseMoveEvent(QMouseEvent* event) {
  const bool inside = hitButton(event->position().toPoint());
  if (inside != hovered()) {
    setHovered(inside);
    setCursor(inside ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  QAbstractButton::mouseMoveEvent(event);
}

void ConnectButton::enterEvent(QEnterEvent* event) {
  const bool inside = hitButton(event->position().toPoint());
  setHovered(inside);
  setCursor(inside ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Past the surface's own handler, which would count the whole rectangle.
  QAbstractButton::enterEvent(event);
}

void ConnectButton::updateAccessibility() {
  setAccessibleName(tunnelUp(state_) ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
  setAccessibleDescription(QString::fromStdString(state_.label()));
}

void ConnectButton::paintEvent(QPaintEvent*) {
  // Logged on each repaint, so the same state can appear many times in a row.
  UiLogging::log("VPN State in ConnectButton widget: " + state_.kindName());

  const MaterialColors colors = materialColors(palette());
  // A pen is centred on its path, so half the ring width is taken off each side. At diameter 200
  // the ring's path is 198 across and the disc 190.
  const QRectF outer = circle().adjusted(kRingWidth / 2, kRingWidth / 2, -kRingWidth / 2, -kRingWidth / 2);
  const QRectF disc = outer.adjusted(kRingGap, kRingGap, -kRingGap, -kRingGap);

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);

  // The light ring: the state's colour washed towards white, so it reads as
  // a halo on light and dark windows alike.
  QColor ring = QColor::fromRgba(state_.color());
  // A channel at 0 rises to 0.45, and one at 1 stays at 1.
  ring = QColor::fromRgbF(0.55 * ring.redF() + 0.45, 0.55 * ring.greenF() + 0.45, 0.55 * ring.blueF() + 0.45);
  if (keyboardFocus()) ring = colors.primary;
  p.setPen(QPen(ring, keyboardFocus() ? kRingWidth + 1 : kRingWidth));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(outer);

  QColor fill = QColor::fromRgba(state_.color());
  // Pressed is tested before hovered because both usually hold during a mouse press.
  if (isDown()) {
    fill = fill.darker(118);
  } else if (hovered()) {
    fill = fill.lighter(106);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(disc);
  if (isDown()) {
    // The press feedback: a soft wash over the whole disc.
    p.setBrush(QColor(0, 0, 0, 28));
    p.drawEllipse(disc);
  }

  p.setPen(QColor::fromRgba(state_.textColor()));
  // A circle 200 across asks for a glyph size of 140.
  p.setFont(materialIconFont(static_cast<int>(circle().width() * kGlyphShare)));
  p.drawText(circle(), Qt::AlignCenter, glyphText(glyph::kPower));
}

}  // namespace app
