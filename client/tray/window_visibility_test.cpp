#include "client/tray/window_visibility_controller.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>

#include <vector>

#include "client/services/vpn/vpn_test_support.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

// Records what the window system was asked; answers as told.
struct FakeTaskbar {
  // One value per request, in order: true for off the taskbar, false for back on it.
  std::vector<bool> keptOff;
  bool answers = true;
  TaskbarPresence presence() {
    // Captures this, so the fake must outlive the controller that holds the function.
    return [this](QWidget&, bool off) {
      keptOff.push_back(off);
      return answers;
    };
  }
};

TEST(WindowVisibilityTest, CloseButtonHidesToTheTrayAndShowBringsTheWindowBack) {
  test_support::offscreenApp();
  testing::LogCapture logs;
  QWidget window;
  window.show();
  FakeTaskbar taskbar;
  WindowVisibilityController visibility(window, true, taskbar.presence());
  std::vector<bool> states;
  auto watching = visibility.watch([&states](bool visible) { states.push_back(visible); });

  EXPECT_FALSE(window.close()) << "closing is refused";
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(visibility.state());
  EXPECT_EQ(taskbar.keptOff, std::vector<bool>{true});

  visibility.show();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(visibility.state());
  EXPECT_EQ(taskbar.keptOff, (std::vector<bool>{true, false}));
  EXPECT_EQ(states, (std::vector<bool>{false, true}));
}

TEST(WindowVisibilityTest, StartsFromTheInitialValueAndAFailedShowKeepsTheState) {
  test_support::offscreenApp();
  testing::LogCapture logs;
  QWidget window;
  FakeTaskbar taskbar;
  WindowVisibilityController visibility(window, false, taskbar.presence());
  EXPECT_FALSE(visibility.state());
  taskbar.answers = false;
  visibility.show();
  EXPECT_FALSE(visibility.state());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(logs.contains("show window failed: "));
}

TEST(WindowVisibilityTest, AfterTheControllerGoesClosingIsNoLongerRefused) {
  test_support::offscreenApp();
  QWidget window;
  window.show();
  FakeTaskbar taskbar;
  {
    WindowVisibilityController visibility(window, true, taskbar.presence());
  }
  EXPECT_TRUE(window.close());
  EXPECT_TRUE(taskbar.keptOff.empty());
}

}  // namespace
}  // namespace app
