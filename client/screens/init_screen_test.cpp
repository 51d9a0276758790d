#include "client/screens/init_screen.h"

#include <gtest/gtest.h>

#include <QProgressBar>

#include "host/test_qt_app.h"

namespace app {
namespace {

TEST(InitScreenTest, ShowsASpinnerAndTheMessage) {
  host::testing::offscreenApp();
  InitScreen screen("Starting...");
  EXPECT_EQ(screen.message(), "Starting...");
  auto* spinner = screen.findChild<QProgressBar*>();
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->maximum(), 0);
  screen.setMessage("Waiting to connect to Vantri Background Service...");
  EXPECT_EQ(screen.findChild<QLabel*>("initMessage")->text(), "Waiting to connect to Vantri Background Service...");
}

}  // namespace
}  // namespace app
