// Whether the window is to be visible. It turns the close button into
// hiding to the tray, so closing never ends the program, and answers the
// show requests of a second instance. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "client/utils/state_holder.h"

namespace app {

// Keeps a window off the taskbar, or puts it back; false when the window
// system refused.
using TaskbarPresence = std::function<bool(QWidget& window, bool keptOff)>;

class WindowVisibilityController final : public QObject, public StateHolder<bool> {
 public:
  WindowVisibilityController(QWidget& window, bool initiallyVisible, TaskbarPresence taskbar);
  ~WindowVisibilityController() override;

  // Back on the taskbar, shown and focused.
  void show();
  // Hidden and off the taskbar.
  void hide();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  TaskbarPresence taskbar_;
};

}  // namespace app
