/*
 * Checks the window on its own, with the client module loaded into it, and as the whole program in
 * a process of its own. Runtime and config folders lie inside a temporary folder and Qt draws
 * offscreen, so the user's own settings and display take no part. The paths of the module and the
 * program come in as macros.
 */
#include "host/main_window.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "host/app_loader.h"
#include "test_support/qt/qt_app.h"

namespace host {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::offscreenApp();
    ::setenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toLocal8Bit().constData(), 1);
  }

  // The pipe path names no service and the dialog presenter does nothing, so no message box can
  // hold a test up.
  std::unique_ptr<MainWindow> makeWindow() {
    auto folder = std::filesystem::path(dir_.path().toStdString()) / "config";
    return std::make_unique<MainWindow>(
        messenger_, makeNamedPipeClient((dir_.path() + "/no-service").toStdString()),
        std::make_unique<CredentialsStore>(folder, makeFileKeyStore(folder)), false,
        [](const QString&, const QString&, QMessageBox::Icon) {});
  }

  QTemporaryDir dir_;
  common::module_messages::Messenger messenger_;
};

TEST_F(MainWindowTest, WindowHasTheTitleAFixedSizeAndNoMaximiseButton) {
  auto window = makeWindow();
  EXPECT_EQ(window->windowTitle(), "Halcyra Access");
  EXPECT_EQ(window->size(), QSize(1280, 720));
  // Equal limits are how Qt keeps a size fixed.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_EQ(window->size(), QSize(1280, 720));
}

TEST_F(MainWindowTest, ModuleSetsTheWindowUpAndShowsTheDataPolicyOnFirstRun) {
  auto entry = loadAppModule(APP_MODULE_PATH);
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  auto window = makeWindow();
  // The two literals join into one argument, "--logfile=/dev/null", which is why the count below
  // is 1.
  const char* argv[] = {"--logfile=" "/dev/null"};
  TessaroAppContext context{1, argv, &messenger_.clientSide(), window.get(), window->content()};
  EXPECT_EQ((*entry)(&context), kTessaroAppKeepRunning);
  // The module has replaced the host's fixed 1280 x 720; a minimum width of 350 under a width of
  // 600 shows that the width is no longer fixed.
  EXPECT_EQ(window->size(), QSize(600, 440));
  EXPECT_EQ(window->minimumSize(), QSize(350, 440));
  auto labels = window->content()->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                          [](QLabel* l) { return l->text() == "Data Collection & Use Disclosure"; }));
}

TEST_F(MainWindowTest, MissingOrForeignModuleIsAClearError) {
  auto missing = loadAppModule(dir_.path() + "/data/app.so");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("cannot load"), std::string::npos);
  // This path exists, unlike the one above, but it is the host program and not a client module.
  auto foreign = loadAppModule(TESSARO_UI_PROGRAM);
  ASSERT_FALSE(foreign.has_value());
}

TEST_F(MainWindowTest, ProgramShowsItsWindowAndSavesAGrabOfIt) {
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // With this set the program ends by itself after its first frame; otherwise it would stay in the
  // event loop until the wait below ran out.
  env.insert("TESSARO_UI_SCREENSHOT", dir_.path() + "/window.png");
  env.insert("XDG_RUNTIME_DIR", dir_.path());
  env.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
  env.insert("VANTRI_SUPERVISOR_PIPE", dir_.path() + "/no-service");
  // Inherited from a login session, this could keep the window hidden, and then there would be no
  // first frame.
  env.remove("VANTRI_AUTOSTART_TASK");
  program.setProcessEnvironment(env);
  program.start(TESSARO_UI_PROGRAM, {"--logfile=" + dir_.path() + "/client.log"});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  QString out = QString::fromUtf8(program.readAllStandardOutput());
  EXPECT_TRUE(out.contains("First frame shown after")) << out.toStdString();
  QImage grab(dir_.path() + "/window.png");
  ASSERT_FALSE(grab.isNull());
  EXPECT_EQ(grab.size(), QSize(600, 440)) << "the client sets the window's size";
  QFile log(dir_.path() + "/client.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains("] Client module started"));
}

}  // namespace
}  // namespace host
