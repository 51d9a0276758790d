#include "test_support/qt/qt_app.h"

#include <cstdlib>

namespace test_support {
namespace {

// Qt keeps argc and argv for the application's whole life.
int argc = 1;
char name[] = "hx_test";
char* argv[] = {name, nullptr};

}  // namespace

QCoreApplication& coreApp() {
  if (auto* app = QCoreApplication::instance()) return *app;
  return *new QCoreApplication(argc, argv);
}

QApplication& offscreenApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return *new QApplication(argc, argv);
}

}  // namespace test_support
