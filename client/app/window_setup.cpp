/*
 * Gives the main window its title, size limits and centred starting place, and can lift it above
 * other windows for a moment.
 */
#include "client/app/window_setup.h"

#include <QScreen>
#include <QTimer>

#include <chrono>

namespace app {

using namespace std::chrono_literals;

void setUpWindow(QWidget& window) {
  window.setWindowTitle("Halcyra Access");
  window.setMinimumSize(kWindowMinimumWidth, kWindowMinimumHeight);
  window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  window.setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  window.setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  window.resize(kWindowWidth, kWindowHeight);
  if (const QScreen* screen = window.screen()) {
    QRect frame(QPoint(), QSize(kWindowWidth, kWindowHeight));
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
}

void bringWindowForward(QWidget& window) {
  window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window.show();
  window.raise();
  window.activateWindow();
  // The window is the timer's context, so the callback is dropped if the window is destroyed
  // first. Changing a window flag hides a visible window, hence the second show.
  QTimer::singleShot(100ms, &window, [&window] {
    window.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    window.show();
  });
}

}  // namespace app
