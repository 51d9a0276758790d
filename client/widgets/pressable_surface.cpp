/*
 * Turns Qt's enter, leave and focus events into two flags that subclasses read when painting, then
 * passes each event on to QAbstractButton.
 */
#include "client/widgets/pressable_surface.h"

#include <QFocusEvent>

namespace app {

void PressableSurface::setHovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  update();
}

void PressableSurface::enterEvent(QEnterEvent* event) {
  setHovered(true);
  QAbstractButton::enterEvent(event);
}

void PressableSurface::leaveEvent(QEvent* event) {
  setHovered(false);
  QAbstractButton::leaveEvent(event);
}

void PressableSurface::focusInEvent(QFocusEvent* event) {
  // Focus gained by a click or from code leaves this false; Tab and Shift+Tab set it.
  keyboard_focus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  update();
  QAbstractButton::focusInEvent(event);
}

void PressableSurface::focusOutEvent(QFocusEvent* event) {
  keyboard_focus_ = false;
  update();
  QAbstractButton::focusOutEvent(event);
}

}  // namespace app
