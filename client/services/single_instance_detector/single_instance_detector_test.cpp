/*
 * Checks the lock and the show request between separate processes, and the lock again between two
 * detectors in one process. The probe program runs with XDG_RUNTIME_DIR set to a temporary folder,
 * which keeps it away from the lock of a client running in the same session, and reports its
 * progress line by line on standard output.
 */
#include "client/services/single_instance_detector/single_instance_detector.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace app {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  QProcess* start() {
    auto* p = new QProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir_.path());
    p->setProcessEnvironment(env);
    p->start(PROBE_PROGRAM, {});
    processes_.emplace_back(p);
    return p;
  }

  // Gives an empty string when no output comes within 10 s, so the caller's comparison fails
  // instead of hanging.
  static QString readLine(QProcess* p) {
    if (!p->canReadLine() && !p->waitForReadyRead(10000)) return {};
    return QString::fromUtf8(p->readLine()).trimmed();
  }

  QTemporaryDir dir_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(SingleInstanceTest, SecondStartSignalsTheFirstAndExitsZero) {
  QProcess* first = start();
  ASSERT_EQ(readLine(first), "primary");

  QProcess* second = start();
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(second->readAllStandardOutput()).trimmed(), "secondary");

  ASSERT_EQ(readLine(first), "show request");
  ASSERT_TRUE(first->waitForFinished(10000));
  EXPECT_EQ(first->exitCode(), 0);

  // The lock went with the first process: the next start is primary again.
  QProcess* third = start();
  EXPECT_EQ(readLine(third), "primary");
  third->kill();
  third->waitForFinished(10000);
}

TEST_F(SingleInstanceTest, InOneProcessTheSecondDetectorIsSecondary) {
  SingleInstanceDetector first(nullptr, dir_.path());
  SingleInstanceDetector second(nullptr, dir_.path());
  EXPECT_EQ(first.acquire(), SingleInstanceResult::primary);
  // An flock belongs to the open file description, and each acquire() opens the lock file itself,
  // so the two conflict even within one process.
  EXPECT_EQ(second.acquire(), SingleInstanceResult::secondary);
}

}  // namespace
}  // namespace app
