/*
 * Drives the diagnostics screen through a real navigator while a scripted `StandIn` process plays
 * the tool. A test first queues stderr lines, stdout JSON, gates and an exit code, then pushes the
 * route, pumps the event loop until a condition holds, and reads the console, result panel, log or
 * route list. The route's factory reads the fixture's members at push time, so the script,
 * `program_` and `elevator_` have to be set before `open()`. A named gate holds the process at a
 * known point, which lets a test look at the screen in mid-run and then let it go on.
 */
#include "client/screens/diagnostics_screen.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/navigation/navigator.h"
#include "client/screens/sign_in_screens_test_support.h"
#include "client/services/diagnostics/diagnostics_test_support.h"
#include "client/services/vpn/vpn_test_support.h"
#include "host/theme.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using testing::findByName;
using testing::LogCapture;
using testing::pumpEvents;
using testing::StandIn;

// An upper bound, not a pause: `QTest::qWaitFor` returns as soon as its condition holds, so a
// passing wait rarely comes near it.
constexpr int kWaitMs = 30'000;

// A QTextDocument keeps at least one block, so an empty console gives one empty string, not an
// empty vector.
std::vector<QString> consoleLines(const DiagnosticsScreen& screen) {
  std::vector<QString> lines;
  for (QTextBlock block = screen.console()->document()->begin(); block.isValid(); block = block.next()) {
    lines.push_back(block.text());
  }
  return lines;
}

// The colour the console draws a line in.
QColor lineColor(const DiagnosticsScreen& screen, int line) {
  // `line` counts from 0 and has to exist: a number past the end gives an invalid block, which has
  // no layout to ask.
  const QTextBlock block = screen.console()->document()->findBlockByNumber(line);
  // Reads the formats laid over the block's layout, which is where a syntax highlighter puts its
  // colours; the text's own character format would not show them. A line with several ranges is
  // judged by its first.
  const auto formats = block.layout()->formats();
  return formats.isEmpty() ? QColor() : formats.front().format.foreground().color();
}

// The factory lambdas capture `this`, so the fixture's members have to outlive the screens.
// `navigator_` is declared last and would be destroyed first even without `TearDown`.
class DiagnosticsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::offscreenApp();
    // The theme is set on the application, not on one widget, so the tests start from light
    // explicitly.
    host::applyTheme(test_support::offscreenApp(), false);
    navigator_ = std::make_unique<Navigator>(
        RouteTable{{"/connect", [](Navigator&, const auto&) { return new QLabel("connect screen"); }},
                   {"/diagnostics",
                    [this](Navigator& navigator, const auto&) {
                      // Evaluated on each push, so a test that swaps `stand_in_` or `program_`
                      // between pushes gets a screen with the new values.
                      return new DiagnosticsScreen(navigator, DiagnosticsScreenOptions{
                                                                  .program = program_,
                                                                  .elevator = elevator_,
                                                                  .environment = stand_in_->environment(),
                                                                  .reveal = [this](const QString& path) {
                                                                    // Records the path instead of opening a file
                                                                    // manager, so the bundle named in the JSON need not
                                                                    // exist.
                                                                    revealed_.push_back(path);
                                                                  }});
                    }}},
        "/connect");
    // A fixed size and a shown window give the console a real layout: scroll range and
    // `isVisible()` mean nothing without it.
    navigator_->resize(600, 440);
    navigator_->show();
  }

  // Undoes a switch to dark, then destroys the screens and runs what is still queued while the
  // log, the script and `revealed_` are alive.
  void TearDown() override {
    host::applyTheme(test_support::offscreenApp(), false);
    navigator_.reset();
    pumpEvents();
  }

  // The navigator owns the screen, so the reference is good only until the route is left.
  DiagnosticsScreen& open() {
    EXPECT_TRUE(navigator_->push("/diagnostics"));
    auto* screen = dynamic_cast<DiagnosticsScreen*>(navigator_->currentWidget());
    EXPECT_NE(screen, nullptr);
    return *screen;
  }

  // Both waits pump the event loop until the condition holds or 30 s pass.
  static bool finishes(const DiagnosticsScreen& screen) {
    const bool finished = QTest::qWaitFor([&] { return screen.finished(); }, kWaitMs);
    // The result panel shows once control is back in the event loop.
    pumpEvents();
    return finished;
  }
  static bool shows(const DiagnosticsScreen& screen, std::size_t lines) {
    // An empty document already has a `blockCount()` of 1, so `shows(screen, 1)` would pass before
    // any output without the `isEmpty()` check.
    return QTest::qWaitFor(
        [&] { return static_cast<std::size_t>(screen.console()->document()->blockCount()) >= lines &&
                     !screen.console()->document()->isEmpty(); },
        kWaitMs);
  }

  LogCapture log_;
  // Held by pointer so that a test can replace it and start the next run with an empty script.
  std::unique_ptr<StandIn> stand_in_ = std::make_unique<StandIn>();
  QString program_ = StandIn::program();
  QString elevator_;
  std::vector<QString> revealed_;
  std::unique_ptr<Navigator> navigator_;
};

TEST_F(DiagnosticsScreenTest, RunsTheToolWithItsArgumentsStreamsItsLinesAndShowsTheBundle) {
  stand_in_->err("[09:15:02.517] running 2 collectors in parallel\n[09:15:02.600] done   logs (82ms)\n")
      .err("[09:15:02.700] FAIL   ping (1ms) - exit status 1\n")
      .out(R"({"success": true, "bundlePath": "/b/VT_Acc_1234567_20250304_091502.vtdiag",)"
           R"( "warnings": ["ping: exit status 1"]})")
      .exitWith(0);
  DiagnosticsScreen& screen = open();
  // Looked up before the event loop runs again. The same pointer is read after the run, so the
  // screen has to hide its spinner, not delete it.
  QWidget* spinner = findByName(&screen, "Diagnostics running");
  ASSERT_NE(spinner, nullptr) << "a spinner while the tool runs";
  ASSERT_TRUE(finishes(screen));

  const QString folder = stand_in_->temporary() + "/Vantri";
  EXPECT_EQ(stand_in_->arguments(),
            (std::vector<std::string>{"collect", "--verbose", "--output=" + folder.toStdString()}));
  struct stat info {};
  ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &info), 0);
  // The mask drops the file type bits; 0700 leaves the folder to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  EXPECT_TRUE(log_.contains("Diagnostics: running " + program_.toStdString() + " (output=" + folder.toStdString() +
                            ")"));
  EXPECT_TRUE(log_.contains("Diagnostics: exited with code 0"));

  // The exact match also shows that the JSON from stdout stays out of the console.
  EXPECT_EQ(consoleLines(screen), (std::vector<QString>{"[09:15:02.517] running 2 collectors in parallel",
                                                        "[09:15:02.600] done   logs (82ms)",
                                                        "[09:15:02.700] FAIL   ping (1ms) - exit status 1"}));
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_NE(findByName<QLabel>(&screen, "Diagnostics bundle created"), nullptr);
  auto* path = findByName<QLineEdit>(&screen, "/b/VT_Acc_1234567_20250304_091502.vtdiag");
  ASSERT_NE(path, nullptr);
  EXPECT_TRUE(path->isReadOnly());
  EXPECT_NE(findByName<QLabel>(&screen, "Warnings"), nullptr);
  EXPECT_NE(findByName<QLabel>(&screen, "\u2022 ping: exit status 1"), nullptr);

  auto* reveal = findByName<QAbstractButton>(&screen, "Show in Explorer");
  ASSERT_NE(reveal, nullptr);
  EXPECT_TRUE(reveal->isEnabled());
  QTest::mouseClick(reveal, Qt::LeftButton);
  EXPECT_EQ(revealed_, std::vector<QString>{"/b/VT_Acc_1234567_20250304_091502.vtdiag"});

  auto* close = findByName<QAbstractButton>(&screen, "Close");
  ASSERT_NE(close, nullptr);
  // From here on only the navigator is read, because this click takes the screen off it.
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/connect"});
}

TEST_F(DiagnosticsScreenTest, FailedRunsShowWhyAndOfferNoBundle) {
  struct Row {
    const char* name;
    std::function<void(StandIn&, QString&)> script;
    // Empty when the row does not pin down the message.
    std::optional<QString> error;
  };
  // Success takes a JSON boolean and exit code 0 together. The string "true" does not count, and
  // exit 1 overrides `"success": true` while the tool's own "late" is still shown. With no output
  // the message is built from the exit code, and with no process from the start error.
  const std::vector<Row> rows = {
      {"success as a text", [](StandIn& s, QString&) { s.out(R"({"success": "true", "bundlePath": "/b/x"})"); },
       std::nullopt},
      {"success with a non-zero exit",
       [](StandIn& s, QString&) { s.out(R"({"success": true, "bundlePath": "/b/x", "error": "late"})").exitWith(1); },
       QString("late")},
      {"nothing printed, exit 3", [](StandIn& s, QString&) { s.exitWith(3); },
       QString("vantri-diagnostics exited with code 3")},
      {"the tool is missing", [](StandIn& s, QString& program) { program = QString::fromStdString(s.file("none")); },
       QString("Failed to start vantri-diagnostics: execve: No such file or directory")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both resets come before the row's script, so neither queued steps nor a changed path carry
    // over from the row before.
    stand_in_ = std::make_unique<StandIn>();
    program_ = StandIn::program();
    row.script(*stand_in_, program_);
    DiagnosticsScreen& screen = open();
    ASSERT_TRUE(finishes(screen));
    EXPECT_FALSE(screen.success());
    EXPECT_NE(findByName<QLabel>(&screen, "Diagnostics failed"), nullptr);
    EXPECT_EQ(findByName<QLabel>(&screen, "Diagnostics bundle created"), nullptr);
    if (row.error) {
      EXPECT_NE(findByName<QLabel>(&screen, *row.error), nullptr) << row.error->toStdString();
    }
    auto* reveal = findByName<QAbstractButton>(&screen, "Show in Explorer");
    ASSERT_NE(reveal, nullptr);
    EXPECT_FALSE(reveal->isEnabled());
    // Returns to "/connect", so the next row pushes from the same place.
    navigator_->pop();
    pumpEvents();
  }
}

// The installed tool runs through pkexec, named as pkexec's first argument;
// when the system refuses, the screen says so plainly and pkexec's own
// words stay in the console.
TEST_F(DiagnosticsScreenTest, ThroughPkexecARefusalIsToldPlainly) {
  // The scripted process takes pkexec's place here, so `program_` is an argument it receives, not
  // what the screen starts.
  elevator_ = StandIn::program();
  program_ = "/usr/lib/halcyra-access/vantri-diagnostics";
  // 127 is the code pkexec exits with when authorization is not obtained.
  stand_in_->err("Error executing command as another user: Not authorized\n\nThis incident has been reported.\n")
      .exitWith(127);
  DiagnosticsScreen& screen = open();
  ASSERT_TRUE(finishes(screen));
  const std::string folder = (stand_in_->temporary() + "/Vantri").toStdString();
  EXPECT_EQ(stand_in_->arguments(), (std::vector<std::string>{program_.toStdString(), "collect", "--verbose",
                                                              "--output=" + folder}));
  EXPECT_TRUE(log_.contains("Diagnostics: running " + elevator_.toStdString() + " " + program_.toStdString() +
                            " (output=" + folder + ")"));
  EXPECT_FALSE(screen.success());
  EXPECT_NE(findByName<QLabel>(&screen, "Diagnostics failed"), nullptr);
  EXPECT_NE(findByName<QLabel>(&screen, kElevationRefusedText), nullptr);
  EXPECT_EQ(consoleLines(screen).front(), "Error executing command as another user: Not authorized");
}

TEST_F(DiagnosticsScreenTest, FollowsTheNewestLineUnlessScrolledUpByMoreThan80Pixels) {
  std::string first;
  std::string second;
  std::string third;
  for (int i = 0; i < 200; ++i) first += "[09:15:02.517] start  first-" + std::to_string(i) + "\n";
  for (int i = 0; i < 50; ++i) second += "[09:15:03.517] start  second-" + std::to_string(i) + "\n";
  for (int i = 0; i < 50; ++i) third += "[09:15:04.517] start  third-" + std::to_string(i) + "\n";
  // The gates split the output into 200, 50 and 50 lines, with time to move the scroll bar between
  // them.
  stand_in_->err(first).gate("one").err(second).gate("two").err(third).exitWith(0);
  DiagnosticsScreen& screen = open();
  QScrollBar* bar = screen.console()->verticalScrollBar();
  ASSERT_TRUE(shows(screen, 200));
  // Scrolling follows the text through the event loop, hence the wait. Without `maximum() > 0` a
  // view with nothing to scroll would pass as 0 == 0.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, kWaitMs))
      << "the view keeps to the newest line";
  EXPECT_TRUE(screen.followLatest());

  const int within = 80;
  const int beyond = 81;
  bar->setValue(bar->maximum() - beyond);
  // Read with no pumping in between: the flag has to change during `setValue` itself.
  EXPECT_FALSE(screen.followLatest());
  const int held = bar->value();
  ASSERT_TRUE(stand_in_->open("one"));
  // 200 + 50 lines.
  ASSERT_TRUE(shows(screen, 250));
  // Gives a wrongly scheduled scroll the chance to run before the position is compared.
  pumpEvents();
  EXPECT_EQ(bar->value(), held) << "new lines do not move a view scrolled up by more than 80 px";
  // The value stays while the new lines raise the maximum, so the distance grows past 81.
  EXPECT_GT(bar->maximum() - bar->value(), beyond);

  // The maximum is read afresh because it has grown. Exactly 80 px still counts as near the end.
  bar->setValue(bar->maximum() - within);
  EXPECT_TRUE(screen.followLatest()) << "within 80 px of the end the view follows again";
  ASSERT_TRUE(stand_in_->open("two"));
  ASSERT_TRUE(finishes(screen));
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, kWaitMs));
  EXPECT_EQ(screen.console()->document()->lastBlock().text(), "[09:15:04.517] start  third-49");
}

TEST_F(DiagnosticsScreenTest, LeavingWhileTheToolRunsDropsItsLaterLinesButLogsItsExitCode) {
  stand_in_->err("[09:15:02.517] start  logs\n").gate("leave").err("[09:15:09.000] done   logs (7s)\n")
      .out(R"({"success": true, "bundlePath": "/b/x"})").exitWith(0);
  DiagnosticsScreen& screen = open();
  ASSERT_TRUE(shows(screen, 1));
  // Turns null when the screen is deleted; `screen` itself must not be used after that.
  QPointer<DiagnosticsScreen> watched(&screen);

  // The tool waits; the window answers and the screen can be left.
  auto* back = findByName<QAbstractButton>(&screen, "Back");
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(navigator_->routes(), std::vector<QString>{"/connect"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, kWaitMs));
  // The process still waits at its gate, so the exit code logged below can only come after the
  // screen is gone.
  EXPECT_FALSE(log_.contains("Diagnostics: exited with code"));

  ASSERT_TRUE(stand_in_->open("leave"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.contains("Diagnostics: exited with code 0"); }, kWaitMs));
}

TEST_F(DiagnosticsScreenTest, TheConsoleKeepsTheLast10000LinesAndSaysHowManyWentBefore) {
  stand_in_->step("flood", "10050 0").exitWith(0);
  DiagnosticsScreen& screen = open();
  ASSERT_TRUE(finishes(screen));
  // Counts received lines, including those the console has since dropped.
  EXPECT_EQ(screen.linesReceived(), 10'050U);
  const QTextDocument* document = screen.console()->document();
  EXPECT_EQ(document->blockCount(), 10'000);
  // Collectors are numbered from 0: 10,050 lines less the 10,000 kept drops 0 to 49, so 50 comes
  // first and 10049 last.
  EXPECT_EQ(document->firstBlock().text(), "[09:15:02.050] start  collector-50");
  EXPECT_EQ(document->lastBlock().text(), "[09:15:02.049] FAIL   collector-10049 (12ms) - timed out");
  EXPECT_NE(findByName<QLabel>(&screen, "50 earlier lines are no longer shown"), nullptr);
}

TEST_F(DiagnosticsScreenTest, LinesAreColouredForTheThemeAndAgainWhenItChanges) {
  stand_in_->err("[09:15:02.517] running 2 collectors in parallel\n[09:15:02.600] done   logs (82ms)\n")
      .err("[09:15:02.700] FAIL   ping (1ms) - exit status 1\nwarning: slow\n")
      .exitWith(0);
  DiagnosticsScreen& screen = open();
  ASSERT_TRUE(finishes(screen));
  using namespace console_color;
  // In the order of the printed lines: plain, done, FAIL, warning.
  const std::vector<std::uint32_t> light = {kGrey900, kGreen800, kRed700, kOrange800};
  const std::vector<std::uint32_t> dark = {kGrey200, kLightGreenAccent, kRedAccent, kAmberAccent};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lineColor(screen, i).rgba(), light[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(screen.console()->palette().color(QPalette::Base), QColor(Qt::white));

  // No new output arrives after this, so the lines already in the console have to be recoloured in
  // place.
  host::applyTheme(test_support::offscreenApp(), true);
  pumpEvents();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lineColor(screen, i).rgba(), dark[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(screen.console()->palette().color(QPalette::Base), QColor(Qt::black));
}

TEST_F(DiagnosticsScreenTest, BeforeTheFirstLineTheConsoleSaysItIsStarting) {
  // The gate comes before any output, so the console is sure to be empty while it is checked.
  stand_in_->gate("start").exitWith(0);
  DiagnosticsScreen& screen = open();
  EXPECT_EQ(screen.console()->placeholderText(), "Starting diagnostics...");
  EXPECT_TRUE(screen.console()->document()->isEmpty());
  EXPECT_EQ(screen.console()->accessibleName(), kDiagnosticsConsoleName);
  // Lets the process end, so the run is over before the fixture is torn down.
  ASSERT_TRUE(stand_in_->open("start"));
  ASSERT_TRUE(finishes(screen));
}

}  // namespace
}  // namespace app
