/*
 * Paints the pill and the round icon button of the settings pages and gives both the same keyboard
 * handling. Each paintEvent reads the colours from the palette and layers container, state veil,
 * focus ring and content in that order, so that the glyph and text stay on top. The pill's
 * sizeHint and paintEvent use the same offsets, and changing one calls for changing the other.
 */
#include "client/widgets/settings_buttons.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "client/widgets/material.h"

namespace app {
namespace {

// Enter and Return press a focused button; false for other keys.
bool pressedByKey(QAbstractButton& button, const QKeyEvent& event) {
  // QAbstractButton itself handles Space but not these two keys. animateClick shows the button
  // pressed for a moment and emits clicked() when it is released, so the click comes after this
  // function has returned.
  if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
  button.animateClick();
  return true;
}

constexpr int kPillHeight = 36;
constexpr int kPillGlyphSize = 18;
constexpr int kPillTextPixelSize = 14;
constexpr int kIconButtonSide = 40;

constexpr int kGlyphSize = 24;

// Shared by measuring and painting; with different fonts the text would no longer fit the width
// that sizeHint asked for.
QFont pillFont() {
  QFont font;
  font.setPixelSize(kPillTextPixelSize);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

// Fixed in both directions, so a layout keeps the pill at its hint instead of stretching it.
PillButton::PillButton(char16_t glyph, const QString& text, Tone tone, QWidget* parent)
    : PressableSurface(parent), glyph_(glyph), tone_(tone) {
  setText(text);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const {
  const int textWidth = QFontMetrics(pillFont()).horizontalAdvance(text());
  // From the left: 12 of padding, the 18 wide glyph, a gap of 8, the text, then 20 of padding. A
  // text 60 wide gives 12 + 18 + 8 + 60 + 20 = 118.
  return {kSpace - 4 + kPillGlyphSize + kSpaceSmall + textWidth + kSpace + 4, kPillHeight};
}

void PillButton::paintEvent(QPaintEvent*) {
  const MaterialColors colors = materialColors(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  const bool filled = tone_ == Tone::filled;
  QColor fill = filled ? colors.primary : colors.secondary;
  QColor content = filled ? colors.onPrimary : colors.onSecondary;
  // Replaces both colours, so a disabled pill looks the same in either tone.
  if (!isEnabled()) {
    fill = withAlpha(colors.onSurface, 0.12);
    content = withAlpha(colors.onSurface, 0.38);
  }
  QPainterPath shape;
  const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
  // A radius of half the height makes the ends semicircles: at 36 high the frame is 34 and the
  // radius 17.
  shape.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
  painter.fillPath(shape, fill);
  // Pressed is tested first because the pointer is usually over the button then too, and only one
  // veil should show.
  if (isEnabled() && isDown()) {
    painter.fillPath(shape, withAlpha(content, 0.12));
  } else if (isEnabled() && hovered()) {
    painter.fillPath(shape, withAlpha(content, 0.08));
  }
  if (keyboardFocus()) {
    painter.setPen(QPen(colors.onSurface, 2));
    painter.drawPath(shape);
  }

  int x = kSpace - 4;
  painter.setPen(content);
  painter.setFont(materialIconFont(kPillGlyphSize));
  painter.drawText(QRect(x, (height() - kPillGlyphSize) / 2, kPillGlyphSize, kPillGlyphSize), Qt::AlignCenter,
                   glyphText(glyph_));
  // The text begins at 12 + 18 + 8 = 38, as sizeHint assumed, and its box runs to the widget's
  // edge, so the right padding is simply what the text leaves free.
  x += kPillGlyphSize + kSpaceSmall;
  painter.setFont(pillFont());
  painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

RoundIconButton::RoundIconButton(char16_t glyph, const QString& name, QWidget* parent)
    : PressableSurface(parent), glyph_(glyph) {
  // There is no text() to fall back on, so the name is the only thing a screen reader or a tooltip
  // can offer.
  setAccessibleName(name);
  setToolTip(name);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(kIconButtonSide, kIconButtonSide);
}

void PillButton::keyPressEvent(QKeyEvent* event) {
  // Keys that were not used go to the base class, which keeps Space working and lets the rest
  // travel on to the parent.
  if (!pressedByKey(*this, *event)) PressableSurface::keyPressEvent(event);
}

void RoundIconButton::keyPressEvent(QKeyEvent* event) {
  if (!pressedByKey(*this, *event)) PressableSurface::keyPressEvent(event);
}

QSize RoundIconButton::sizeHint() const { return {kIconButtonSide, kIconButtonSide}; }

void RoundIconButton::paintEvent(QPaintEvent*) {
  const MaterialColors colors = materialColors(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
  // Starts fully transparent, so an idle button's ellipse leaves no mark and one drawEllipse call
  // serves the idle, hovered, pressed and focused looks.
  QColor veil = withAlpha(colors.onSurface, 0.0);
  if (isEnabled() && isDown()) {
    veil = withAlpha(colors.onSurface, 0.12);
  } else if (isEnabled() && hovered()) {
    veil = withAlpha(colors.onSurface, 0.08);
  }
  painter.setPen(keyboardFocus() ? QPen(colors.primary, 2) : Qt::NoPen);
  painter.setBrush(veil);
  painter.drawEllipse(circle);
  painter.setFont(materialIconFont(kGlyphSize));
  // Set again after the circle, since the pen there was the focus ring's or none at all, and
  // drawText draws with the current pen.
  painter.setPen(isEnabled() ? colors.onSurfaceVariant : withAlpha(colors.onSurface, 0.38));
  painter.drawText(rect(), Qt::AlignCenter, glyphText(glyph_));
}

}  // namespace app
