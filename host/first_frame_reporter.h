// Notices the window's first drawn frame: prints "First frame shown after
// <n> ms" to standard output (the benchmark waits for it) and, when
// TESSARO_UI_SCREENSHOT names a file, saves Qt's own grab of the window
// there as PNG and ends the program. Window thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QWidget>

namespace host {

class FirstFrameReporter final : public QObject {
 public:
  FirstFrameReporter(QWidget* window, QElapsedTimer since_start);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reportFrame();

  QWidget* window_;
  QElapsedTimer since_start_;
  bool seen_ = false;
};

}  // namespace host
