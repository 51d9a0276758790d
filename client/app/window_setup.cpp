/*
 * Gives the window its title, size limits and buttons, then its size and position.
 */
#include "client/app/window_setup.h"

#include <QScreen>

namespace app {

void setUpWindow(QWidget& window) {
  window.setWindowTitle("Halcyra Access");
  window.setMinimumSize(kWindowMinimumWidth, kWindowMinimumHeight);
  window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  window.setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  window.setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  window.resize(kWindowWidth, kWindowHeight);
  // Centred in the area that panels and docks leave free; with no screen the position stays as it
  // was.
  if (const QScreen* screen = window.screen()) {
    QRect frame(QPoint(), QSize(kWindowWidth, kWindowHeight));
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
}

}  // namespace app
