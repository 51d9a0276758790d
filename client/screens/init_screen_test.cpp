/*
 * Checks that one InitScreen switches from spinner to icon and action button when its settings are
 * replaced.
 */
#include "client/screens/init_screen.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "client/widgets/material.h"
#include "client/widgets/spinner.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

TEST(InitScreenTest, SpinnerAndMessageOrIconAndActionByTheSettings) {
  // A QApplication must exist before the first QWidget is constructed.
  test_support::offscreenApp();
  InitScreen screen(InitScreenSettings{.message = "Starting..."});
  // isVisible() is false for a child until its ancestors are shown, so the visibility checks below
  // need this.
  screen.show();
  // Looked up once and used again after setSettings(), so the test also expects these widgets to
  // be kept, not recreated.
  auto* spinner = screen.findChild<Spinner*>();
  auto* action = screen.findChild<QPushButton*>("initAction");
  ASSERT_NE(spinner, nullptr);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(screen.message(), "Starting...");
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_FALSE(action->isVisible());

  int pressed = 0;
  screen.setSettings(InitScreenSettings{.message = "Please check that Vantri Background Service has started.",
                                        .onAction = [&] { ++pressed; },
                                        .actionLabel = "Open Services Manager",
                                        .icon = glyph::kError});
  EXPECT_EQ(screen.findChild<QLabel*>("initMessage")->text(), "Please check that Vantri Background Service has started.");
  // Plain text keeps characters such as "<" in a message from being read as markup.
  EXPECT_EQ(screen.findChild<QLabel*>("initMessage")->textFormat(), Qt::PlainText);
  EXPECT_FALSE(spinner->isVisible()) << "an icon replaces the spinner";
  EXPECT_TRUE(action->isVisible());
  EXPECT_EQ(action->accessibleName(), "Open Services Manager");
  action->click();
  EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace app
