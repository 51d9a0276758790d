// A stand-in client for the two-process test: prints "primary" or
// "secondary"; a primary waits (at most 10 s) for one show request, prints
// "show request" and exits 0, or exits 2 when none came.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "client/services/single_instance_detector/single_instance_detector.h"

int main(int argc, char* argv[]) {
  QCoreApplication qapp(argc, argv);
  app::SingleInstanceDetector detector;
  if (detector.acquire() == app::SingleInstanceResult::secondary) {
    std::puts("secondary");
    return 0;
  }
  QObject::connect(&detector, &app::SingleInstanceDetector::showRequested, &qapp, [] {
    std::puts("show request");
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  QTimer::singleShot(10000, &qapp, [] { QCoreApplication::exit(2); });
  std::puts("primary");
  std::fflush(stdout);
  return QCoreApplication::exec();
}
