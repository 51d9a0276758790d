#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client/services/diagnostics/diagnostics_platform.h"
#include "client/services/vpn/vpn_test_support.h"
#include "client/utils/app_error.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::LogCapture;

unsigned modeOf(const QString& path) {
  struct stat info {};
  if (::lstat(path.toLocal8Bit().constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Only the installed tool, and only for a user who is not root, runs through pkexec.
TEST(DiagnosticsElevatorTest, PkexecForTheInstalledToolOnly) {
  const QString installed = "/usr/lib/halcyra-access/vantri-diagnostics";
  EXPECT_EQ(diagnosticsElevator(installed), ::geteuid() == 0 ? QString() : QString("/usr/bin/pkexec"));
  for (const QString& other : {QString("/work/build/bin/vantri-diagnostics"), QString("/usr/bin/vantri-diagnostics"),
                               installed + "x"}) {
    SCOPED_TRACE(other.toStdString());
    EXPECT_EQ(diagnosticsElevator(other), QString());
  }
}

TEST(DiagnosticsOutputDirectoryTest, TmpdirElseTheCacheFolderJoinedWithVantriAndClosedToOthers) {
  QTemporaryDir root;
  struct Row {
    const char* name;
    std::vector<std::pair<QString, QString>> variables;
    QString expected;
  };
  const std::vector<Row> rows = {
      {"TMPDIR", {{"TMPDIR", root.filePath("tmp")}, {"XDG_CACHE_HOME", root.filePath("cache")}},
       root.filePath("tmp/Vantri")},
      {"an empty TMPDIR counts as unset", {{"TMPDIR", ""}, {"XDG_CACHE_HOME", root.filePath("cache")}},
       root.filePath("cache/Vantri")},
      {"XDG_CACHE_HOME", {{"XDG_CACHE_HOME", root.filePath("cache2")}, {"HOME", root.filePath("home")}},
       root.filePath("cache2/Vantri")},
      {"HOME's .cache", {{"HOME", root.filePath("home")}}, root.filePath("home/.cache/Vantri")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QProcessEnvironment environment;
    for (const auto& [name, value] : row.variables) environment.insert(name, value);
    EXPECT_EQ(prepareDiagnosticsOutputDirectory(environment), row.expected);
    EXPECT_TRUE(QFileInfo(row.expected).isDir());
    EXPECT_EQ(modeOf(row.expected), 0700U);
  }
}

TEST(DiagnosticsOutputDirectoryTest, AFolderOpenToOthersIsClosedAndAnythingElseThereIsRefused) {
  QTemporaryDir root;
  QProcessEnvironment environment;
  environment.insert("TMPDIR", root.path());
  const QString folder = root.filePath("Vantri");

  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0777), 0);
  EXPECT_EQ(prepareDiagnosticsOutputDirectory(environment), folder);
  EXPECT_EQ(modeOf(folder), 0700U);

  ASSERT_TRUE(QDir(folder).removeRecursively());
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
  EXPECT_THROW(prepareDiagnosticsOutputDirectory(environment), AppError) << "a link may lead anywhere";

  ASSERT_TRUE(QFile::remove(folder));
  std::ofstream(folder.toStdString()) << "x";
  try {
    prepareDiagnosticsOutputDirectory(environment);
    ADD_FAILURE() << "a file is no folder";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()), "output folder " + folder.toStdString() + ": not a folder");
  }
}

// Answers ShowItems as a file manager would, and records each call.
class FakeFileManager final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") return false;
    calls.push_back(message.arguments());
    connection.send(message.createReply());
    return true;
  }
  std::vector<QList<QVariant>> calls;
};

// A session bus of the test's own, and a folder on PATH whose xdg-open
// records its arguments.
class RevealTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::offscreenApp();
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return;
    bus_ = new QProcess;
    bus_->start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (!bus_->waitForReadyRead(10'000)) return;
    const QByteArray address = bus_->readLine().trimmed();
    // Read by the first use of the session bus, which is the code's.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    manager_connection_ = new QDBusConnection(QDBusConnection::connectToBus(QString::fromUtf8(address), "fake-fm"));
  }

  static void TearDownTestSuite() {
    if (manager_connection_ != nullptr) QDBusConnection::disconnectFromBus("fake-fm");
    delete manager_connection_;
    manager_connection_ = nullptr;
    if (bus_ != nullptr) {
      bus_->kill();
      bus_->waitForFinished();
    }
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override {
    if (manager_connection_ == nullptr || !manager_connection_->isConnected()) {
      GTEST_SKIP() << "no dbus-daemon for a private session bus";
    }
    path_ = qEnvironmentVariable("PATH");
    const std::string opener = tools_.filePath("xdg-open").toStdString();
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << tools_.filePath("opened").toStdString()
                          << "'\n";
    ::chmod(opener.c_str(), 0755);
    ::setenv("PATH", (tools_.path() + ":" + path_).toLocal8Bit().constData(), 1);
  }

  void TearDown() override {
    ::setenv("PATH", path_.toLocal8Bit().constData(), 1);
    if (manager_connection_ != nullptr) {
      manager_connection_->unregisterObject("/org/freedesktop/FileManager1");
      manager_connection_->unregisterService("org.freedesktop.FileManager1");
    }
  }

  QString opened() const {
    QFile file(tools_.filePath("opened"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).trimmed();
  }

  static inline QProcess* bus_ = nullptr;
  static inline QDBusConnection* manager_connection_ = nullptr;
  QTemporaryDir tools_;
  QString path_;
  LogCapture log_;
};

TEST_F(RevealTest, TheFileManagerIsAskedToShowTheBundle) {
  FakeFileManager manager;
  ASSERT_TRUE(manager_connection_->registerVirtualObject("/org/freedesktop/FileManager1", &manager));
  ASSERT_TRUE(manager_connection_->registerService("org.freedesktop.FileManager1"));
  revealInFileManager("/var/tmp/Vantri/VT_Acc_1234567_20250304_091502.vtdiag");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.calls.empty(); }, 10'000));
  const QList<QVariant>& arguments = manager.calls.front();
  ASSERT_EQ(arguments.size(), 2);
  EXPECT_EQ(arguments[0].toStringList(),
            QStringList{"file:///var/tmp/Vantri/VT_Acc_1234567_20250304_091502.vtdiag"});
  EXPECT_EQ(arguments[1].toString(), "");
  QTest::qWait(100);
  EXPECT_EQ(opened(), "") << "no folder opened besides";
}

TEST_F(RevealTest, WithoutAFileManagerTheFolderIsOpened) {
  revealInFileManager("/var/tmp/Vantri/VT_Acc_1234567_20250304_091502.vtdiag");
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened() == "/var/tmp/Vantri"; }, 10'000)) << opened().toStdString();
}

TEST_F(RevealTest, WithNothingToShowItTheFailureIsLogged) {
  QTemporaryDir empty;
  ::setenv("PATH", empty.path().toLocal8Bit().constData(), 1);
  revealInFileManager("/var/tmp/Vantri/VT_Acc_1234567_20250304_091502.vtdiag");
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.contains("ERROR: Diagnostics: failed to open Explorer: "); },
                              10'000));
}

}  // namespace
}  // namespace app
