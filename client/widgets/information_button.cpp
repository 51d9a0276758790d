/*
 * Paints a card of three text lines by hand and turns Return and Enter into clicks. The setters
 * store a string, refresh the accessible texts and schedule a repaint, and paintEvent() then reads
 * everything from the members. sizeHint() and paintEvent() build the same fonts and add the same
 * gaps, so a change to a line has to be made in both or the text no longer fits the fixed height.
 */
#include "client/widgets/information_button.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include "client/widgets/material.h"

namespace app {
namespace {

constexpr int kLineGap = 2;
constexpr int kChevronSize = 20;

// Starts from the widget's font, so the family follows the application while size and weight stay
// fixed.
QFont titleFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(13);
  font.setBold(true);
  return font;
}

QFont valueFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(16);
  font.setBold(true);
  return font;
}

QFont detailFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(13);
  return font;
}

}  // namespace

InformationButton::InformationButton(const QString& title, QWidget* parent) : PressableSurface(parent), title_(title) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // The width may grow, but the height stays at the sizeHint(), which is exactly what the three
  // lines need.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  updateAccessibility();
}

// The setters skip equal values to save a repaint. They need no updateGeometry(), because the size
// hint depends on the fonts and not on the text.
void InformationButton::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  updateAccessibility();
  update();
}

void InformationButton::setValue(const QString& value) {
  if (value == value_) return;
  value_ = value;
  updateAccessibility();
  update();
}

void InformationButton::setDetail(const QString& detail) {
  if (detail == detail_) return;
  detail_ = detail;
  updateAccessibility();
  update();
}

void InformationButton::updateAccessibility() {
  setAccessibleName(title_);
  setAccessibleDescription(value_ + ", " + detail_);
}

// With line heights of 16, 19 and 16 the card is 16 + 16 + 2 + 19 + 2 + 16 + 16 = 87 px high.
QSize InformationButton::sizeHint() const {
  const int height = kSpace + QFontMetrics(titleFont(font())).height() + kLineGap +
                     QFontMetrics(valueFont(font())).height() + kLineGap + QFontMetrics(detailFont(font())).height() +
                     kSpace;
  return {240, height};
}

QSize InformationButton::minimumSizeHint() const { return {96, sizeHint().height()}; }

void InformationButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // QAbstractButton handles Space itself. animateClick() shows the pressed look and emits
    // clicked() a moment later, not before this handler returns.
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void InformationButton::paintEvent(QPaintEvent*) {
  const MaterialColors colors = materialColors(palette());
  const QColor card = colors.tertiary.isValid() ? colors.tertiary : colors.secondary;

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the antialiased edge inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(card);
  p.drawRoundedRect(box, kCornerRadius, kCornerRadius);

  // Material state layers: the text colour at 8 % for hover, 12 % for press.
  if (isDown() || hovered()) {
    QColor layer = colors.onSurface;
    // Press wins over hover, since a pressed card is usually hovered as well.
    layer.setAlphaF(isDown() ? 0.12 : 0.08);
    p.setBrush(layer);
    p.drawRoundedRect(box, kCornerRadius, kCornerRadius);
  }
  if (keyboardFocus()) {
    p.setPen(QPen(colors.primary, 2));
    p.setBrush(Qt::NoBrush);
    // A 2 px pen reaches 1 px to each side of its path, so the ring is drawn 1 px further in, with
    // a radius smaller by the same amount.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
  }

  const int left = kSpace;
  const int right = width() - kSpace;
  int y = kSpace;

  const QFont title = titleFont(font());
  const QFontMetrics title_metrics(title);
  // Room for the chevron is taken off before eliding, so a long title cannot push it out: at width
  // 240 the title gets 224 - 16 - 20 = 188 px.
  const int title_room = right - left - kChevronSize;
  const QString title_text = title_metrics.elidedText(title_, Qt::ElideRight, title_room);
  p.setPen(colors.onSurface);
  p.setFont(title);
  p.drawText(QRect(left, y, title_room, title_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title_text);
  p.setFont(materialIconFont(kChevronSize));
  // Follows the drawn, possibly elided text. At width 240 it starts at 16 + 188 - 2 = 202 at the
  // latest and ends within the right margin at 224.
  const int chevron_x = left + title_metrics.horizontalAdvance(title_text) - 2;
  // The offset is negative when the title line is lower than the icon, for example (16 - 20) / 2 =
  // -2, which keeps both centred on one line.
  p.drawText(QRect(chevron_x, y + (title_metrics.height() - kChevronSize) / 2, kChevronSize, kChevronSize),
             Qt::AlignCenter, glyphText(glyph::kChevronRight));
  y += title_metrics.height() + kLineGap;

  const QFont value = valueFont(font());
  const QFontMetrics value_metrics(value);
  // Replaces the icon font set for the chevron; the pen is still the title's.
  p.setFont(value);
  p.drawText(QRect(left, y, right - left, value_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
             value_metrics.elidedText(value_, Qt::ElideRight, right - left));
  y += value_metrics.height() + kLineGap;

  const QFont detail = detailFont(font());
  const QFontMetrics detail_metrics(detail);
  p.setPen(colors.onTertiary);
  p.setFont(detail);
  p.drawText(QRect(left, y, right - left, detail_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
             detail_metrics.elidedText(detail_, Qt::ElideRight, right - left));
}

}  // namespace app
