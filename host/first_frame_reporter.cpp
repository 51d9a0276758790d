/*
 * Times the window's first frame by filtering its events: the first update request schedules the
 * report, and later ones are ignored.
 */
#include "host/first_frame_reporter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace host {

FirstFrameReporter::FirstFrameReporter(QWidget* window, QElapsedTimer since_start)
    : QObject(window), window_(window), since_start_(since_start) {
  window_->installEventFilter(this);
}

bool FirstFrameReporter::eventFilter(QObject* watched, QEvent* event) {
  // The update request paints the window; the frame is out once it is handled.
  if (watched == window_ && event->type() == QEvent::UpdateRequest && !seen_) {
    seen_ = true;
    // The filter runs before the window handles the event, so a zero timer puts the report off
    // until control is back in the event loop.
    QTimer::singleShot(0, this, &FirstFrameReporter::reportFrame);
  }
  // False passes the event on; true would stop the window from painting.
  return false;
}

void FirstFrameReporter::reportFrame() {
  std::printf("First frame shown after %lld ms\n", static_cast<long long>(since_start_.elapsed()));
  std::fflush(stdout);
  QByteArray path = qgetenv("TESSARO_UI_SCREENSHOT");
  if (path.isEmpty()) return;
  bool saved = window_->grab().save(QString::fromLocal8Bit(path), "PNG");
  std::printf("%s window grab to %s\n", saved ? "Saved" : "Failed to save", path.constData());
  std::fflush(stdout);
  QCoreApplication::exit(saved ? 0 : 1);
}

}  // namespace host
