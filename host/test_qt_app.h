// One offscreen QApplication for a test binary, made on first use so that
// test discovery needs no display. Test thread only.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace host::testing {

inline QApplication& offscreenApp() {
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return *new QApplication(argc, argv);
}

}  // namespace host::testing
