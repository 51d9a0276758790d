// Stands in for the host's main window in tests: runs the dispatcher's tasks
// when the dispatcher's event arrives. Window thread only.
#pragma once

#include <QEvent>
#include <QObject>

#include "host/ui_thread_dispatcher.h"

namespace host::testing {

class DispatchWindow : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == UiThreadDispatcher::kRunPendingEvent && dispatcher != nullptr) {
      dispatcher->runPending();
      return true;
    }
    return QObject::event(e);
  }

  UiThreadDispatcher* dispatcher = nullptr;
};

}  // namespace host::testing
