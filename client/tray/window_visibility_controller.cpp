/*
 * Ties the wish to see the window to the window itself and its taskbar state, with the close
 * button routed into hide and watchers told only after a step has succeeded.
 */
#include "client/tray/window_visibility_controller.h"

#include <QCloseEvent>

#include "client/utils/ui_logging.h"

namespace app {

WindowVisibilityController::WindowVisibilityController(QWidget& window, bool initiallyVisible, TaskbarPresence taskbar)
    : StateHolder(initiallyVisible), window_(&window), taskbar_(std::move(taskbar)) {
  window.installEventFilter(this);
}

WindowVisibilityController::~WindowVisibilityController() {
  // The window may already be gone, in which case the QPointer is null.
  if (window_) window_->removeEventFilter(this);
}

bool WindowVisibilityController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close) {
    // Returning true only stops delivery; the event must also be ignored, or Qt would go on and
    // close the window.
    event->ignore();
    hide();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void WindowVisibilityController::show() {
  if (!window_) {
    UiLogging::error("show window failed: the window is gone");
    return;
  }
  // Asked before the window is shown, so a refusal leaves the window and the state as they were.
  if (!taskbar_(*window_, false)) {
    UiLogging::error("show window failed: the window system did not put the window back on the taskbar");
    return;
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  setState(true);
}

void WindowVisibilityController::hide() {
  if (!window_) {
    UiLogging::error("hide window failed: the window is gone");
    return;
  }
  window_->hide();
  if (!taskbar_(*window_, true)) {
    UiLogging::error("hide window failed: the window system did not take the window off the taskbar");
    return;
  }
  setState(false);
}

}  // namespace app
