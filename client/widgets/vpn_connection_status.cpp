/*
 * Draws the state pill and keeps the address label under it. A new state passes through
 * setVpnState(), which stores it, then updates the name, size, spinner timer and picture from the
 * stored copy. The timer advances an angle and requests a repaint of the mark's area alone. It
 * runs only while the badge is visible and its mark is the spinner, so showing, hiding and state
 * changes all go through updateSpinner().
 */
#include "client/widgets/vpn_connection_status.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "client/utils/ui_logging.h"
#include "client/widgets/material.h"

namespace app {
namespace {

constexpr int kBadgeHeight = 40;
constexpr int kPaddingStart = 14;
constexpr int kPaddingEnd = 18;
constexpr int kMarkSize = 20;
constexpr int kMarkGap = 5;
constexpr int kSpinnerIntervalMs = 33;
// A full turn takes 360 / 12 = 30 ticks of 33 ms, about one second.
constexpr int kSpinnerStepDegrees = 12;

QFont labelFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  return font;
}

// Keeps the top byte as alpha, which the plain QColor constructor would ignore: 0x80FF0000 is
// half-transparent red.
QColor argb(std::uint32_t value) { return QColor::fromRgba(value); }

}  // namespace

// A state kind not listed here falls to the outlined shield.
BadgeMark badgeMarkFor(const VpnState& state) {
  switch (state.kind()) {
    case VpnStateKind::connecting:
    case VpnStateKind::disconnecting:
      return BadgeMark::spinner;
    case VpnStateKind::connected:
      return BadgeMark::filledShield;
    default:
      return BadgeMark::outlinedShield;
  }
}

QString addressWithoutPrefix(const QString& ip) { return ip.section(u'/', 0, 0); }

VpnStatusBadge::VpnStatusBadge(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(QString::fromStdString(state_.label()));
  spinner_timer_.setInterval(kSpinnerIntervalMs);
  connect(&spinner_timer_, &QTimer::timeout, this, [this] {
    spinner_angle_ = (spinner_angle_ + kSpinnerStepDegrees) % 360;
    spinner_frame_pending_ = true;
    // The mark's square grows by 2 px a side, to 24 px. paintEvent() allows 3 px when it
    // recognises a frame, which also covers the rounding to whole pixels; widening this area means
    // widening that one.
    update(markRect().toAlignedRect().adjusted(-2, -2, 2, 2));
  });
}

void VpnStatusBadge::setVpnState(const VpnState& state) {
  if (state.isIdenticalTo(state_)) return;
  // Compared before state_ is overwritten. Only the label affects the width, so other changes skip
  // the layout pass.
  const bool relabelled = state.label() != state_.label();
  state_ = state;
  setAccessibleName(QString::fromStdString(state_.label()));
  if (relabelled) updateGeometry();
  updateSpinner();
  update();
}

QSize VpnStatusBadge::sizeHint() const {
  const QFontMetrics metrics(labelFont(font()));
  const int text = metrics.horizontalAdvance(QString::fromStdString(state_.label()));
  return {kPaddingStart + kMarkSize + kMarkGap + text + kPaddingEnd, kBadgeHeight};
}

QRectF VpnStatusBadge::markRect() const {
  return QRectF(kPaddingStart, (height() - kMarkSize) / 2.0, kMarkSize, kMarkSize);
}

void VpnStatusBadge::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateSpinner();
}

void VpnStatusBadge::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateSpinner();
}

void VpnStatusBadge::updateSpinner() {
  const bool spin = isVisible() && mark() == BadgeMark::spinner;
  // Starting a running timer would restart its interval and delay the next frame.
  if (spin && !spinner_timer_.isActive()) spinner_timer_.start();
  if (!spin) spinner_timer_.stop();
}

void VpnStatusBadge::paintEvent(QPaintEvent* event) {
  // The spinner's frames repaint only its square; a log line for each of
  // thirty frames a second would drown the log.
  const bool animation_frame = spinner_frame_pending_ && markRect().adjusted(-3, -3, 3, 3).contains(event->rect());
  spinner_frame_pending_ = false;
  if (!animation_frame) UiLogging::log("VPN State in VpnConnectionStatus widget: " + state_.kindName());

  const MaterialColors colors = materialColors(palette());
  const QColor fill = argb(state_.color());
  const QColor ink = argb(state_.textColor());

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel of inset keeps the 1 px outline, centred on the path, inside the widget.
  const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(fill, 1));
  p.setBrush(fill);
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);

  const QRectF mark_box = markRect();
  switch (mark()) {
    case BadgeMark::spinner: {
      // The 2.5 px pen reaches 1.25 px outside its path, so a 2 px inset keeps the ring within the
      // mark's box.
      const QRectF ring = mark_box.adjusted(2, 2, -2, -2);
      p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Angles are in sixteenths of a degree and positive is anticlockwise, so the minus sign
      // turns the arc clockwise; 270 leaves a quarter open.
      p.drawArc(ring, -spinner_angle_ * 16, 270 * 16);
      break;
    }
    case BadgeMark::filledShield:
      p.setPen(ink);
      p.setFont(materialIconFont(kMarkSize));
      p.drawText(mark_box, Qt::AlignCenter, glyphText(glyph::kShield));
      break;
    case BadgeMark::outlinedShield:
      // This mark takes its colour from the theme, unlike the other two, which use the state's
      // text colour.
      p.setPen(QPen(colors.onSecondary, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(glyphOutline(glyph::kShield, mark_box.adjusted(1, 1, -1, -1)));
      break;
  }

  p.setPen(ink);
  p.setFont(labelFont(font()));
  // Mirrors sizeHint(): an 80 px label gives a width of 14 + 20 + 5 + 80 + 18 = 137, and 137 - 34
  // - 5 - 18 leaves 80 here. Change both together, with the same font.
  const QRectF text(mark_box.right() + kMarkGap, 0, width() - mark_box.right() - kMarkGap - kPaddingEnd, height());
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(state_.label()));
}

VpnConnectionStatus::VpnConnectionStatus(QWidget* parent)
    : QWidget(parent), badge_(new VpnStatusBadge(this)), address_(new QLabel(this)) {
  address_->setObjectName("vpnAddress");
  address_->setAlignment(Qt::AlignCenter);
  address_->setTextFormat(Qt::PlainText);
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = address_->font();
  font.setPixelSize(15);
  address_->setFont(font);
  // Keeps its line when empty, so the timer below does not jump.
  address_->setMinimumHeight(address_->fontMetrics().height());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpaceSmall);
  // The alignment keeps the pill at its own width instead of the column's.
  layout->addWidget(badge_, 0, Qt::AlignHCenter);
  layout->addWidget(address_);
  applyColors();
}

void VpnConnectionStatus::setAddress(const QString& ip) {
  const QString shown = addressWithoutPrefix(ip);
  // Setting the text again would drop the user's selection. A change in the prefix alone also ends
  // here.
  if (shown == address_->text()) return;
  address_->setText(shown);
  address_->setAccessibleName(shown);
}

void VpnConnectionStatus::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyColors();
}

void VpnConnectionStatus::applyColors() {
  QPalette palette = address_->palette();
  palette.setColor(QPalette::WindowText, materialColors(this->palette()).onSurfaceVariant);
  // This changes the child's palette, not this widget's, so it does not trigger changeEvent() here
  // again.
  address_->setPalette(palette);
}

}  // namespace app
