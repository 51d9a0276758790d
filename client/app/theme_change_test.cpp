// The screens follow the system's light or dark setting while the program
// runs: a theme change with the other palette turns their colour roles to
// the other theme, through the transition.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "client/screens/data_policy_screen.h"
#include "client/screens/init_screen.h"
#include "client/widgets/material.h"
#include "host/theme.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

// What a desktop's platform theme offers for each setting.
QPalette systemPalette(bool dark) {
  // The two-colour constructor takes the button colour first and the window colour second, and
  // derives the other roles from them.
  return dark ? QPalette(QColor(0x35, 0x35, 0x35), QColor(0x2b, 0x2b, 0x2b))
              : QPalette(QColor(0xf0, 0xf0, 0xf0), QColor(0xf6, 0xf5, 0xf4));
}

class ThemeChangeTest : public ::testing::Test {
 protected:
  // GTK_THEME is removed from the environment so that a value set on the machine can't take part
  // in the test.
  void SetUp() override {
    test_support::offscreenApp();
    ::unsetenv("GTK_THEME");
  }
  // As the platform tells a theme change: one event to each window.
  static void announceThemeChange(const std::vector<QWidget*>& windows) {
    // A widget has a window handle only once its native window exists, so show the windows before
    // calling this. sendEvent delivers at once and doesn't take ownership, which is why the event
    // can live on the stack.
    for (QWidget* window : windows) {
      QEvent change(QEvent::ThemeChange);
      QCoreApplication::sendEvent(window->windowHandle(), &change);
    }
  }
  // Taken straight from the theme's palette, so the expected colour doesn't depend on the follower
  // under test.
  static QColor windowColor(bool dark) {
    return host::themePalette(test_support::offscreenApp(), dark).color(QPalette::Window);
  }
};

TEST_F(ThemeChangeTest, TheOtherSystemPaletteTurnsTheScreensToTheOtherTheme) {
  struct Row {
    const char* name;
    bool dark_before;
  };
  for (const Row& row : {Row{"light to dark", false}, Row{"dark to light", true}}) {
    SCOPED_TRACE(row.name);
    QPalette system = systemPalette(row.dark_before);
    // The follower reads `system` through a reference, so assigning to the variable later is all
    // it takes to change the setting. It is created before the screens, which must already show
    // the starting theme.
    host::ThemeFollower follower(test_support::offscreenApp(), [&system] { return system; });
    InitScreen init(InitScreenSettings{.message = "Starting..."});
    DataPolicyScreen policy(DataPolicyOptions{.acceptLabel = "Accept & Continue", .openUrl = [](const QUrl&) {}});
    init.show();
    policy.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&init));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&policy));
    EXPECT_EQ(materialColors(init.palette()).dark, row.dark_before);

    // The new setting has to be in place before the event, since the follower reads it in
    // response.
    system = systemPalette(!row.dark_before);
    announceThemeChange({&init, &policy});
    auto& transition = follower.transition();
    // The transition may start some time after the event, so the test waits for it, for at most
    // five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transition.state() == QAbstractAnimation::Running; }, 5000));
    EXPECT_EQ(transition.duration(), 200);
    // The follower reports the new theme while the colours are still on their way.
    EXPECT_TRUE(follower.dark() != row.dark_before);

    // Half-way, the window colour lies between the two themes'.
    transition.setCurrentTime(transition.duration() / 2);
    QCoreApplication::processEvents();
    const int mid = init.palette().color(QPalette::Window).lightness();
    const int before = windowColor(row.dark_before).lightness();
    const int after = windowColor(!row.dark_before).lightness();
    // Both bounds are strict, so a palette that jumped straight to the end or never moved would
    // fail. Taking min and max lets one check serve both directions.
    EXPECT_GT(mid, std::min(before, after));
    EXPECT_LT(mid, std::max(before, after));

    ASSERT_TRUE(QTest::qWaitFor([&] { return transition.state() == QAbstractAnimation::Stopped; }, 5000));
    QCoreApplication::processEvents();
    const MaterialColors expected = materialColors(host::themePalette(test_support::offscreenApp(), !row.dark_before));
    // The label stands for child widgets, which must get the new colours as well as the top-level
    // screens.
    for (QWidget* widget : std::vector<QWidget*>{&init, &policy, policy.findChild<QLabel*>()}) {
      ASSERT_NE(widget, nullptr);
      SCOPED_TRACE(widget->metaObject()->className());
      const MaterialColors colors = materialColors(widget->palette());
      EXPECT_EQ(colors.dark, expected.dark);
      EXPECT_EQ(colors.surface, expected.surface);
      EXPECT_EQ(colors.onSurface, expected.onSurface);
      EXPECT_EQ(colors.primary, expected.primary);
    }
  }
}

TEST_F(ThemeChangeTest, AThemeChangeWithTheSameSettingChangesNothing) {
  QPalette system = systemPalette(true);
  // Counts how often the follower asks for the setting: once when it is created and once for the
  // announced change, which makes the 2 awaited below.
  int reads = 0;
  host::ThemeFollower follower(test_support::offscreenApp(), [&] {
    ++reads;
    return system;
  });
  InitScreen init(InitScreenSettings{.message = "Starting..."});
  init.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&init));
  const QColor before = init.palette().color(QPalette::Window);

  announceThemeChange({&init});
  ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 2; }, 5000)) << "the setting is read again at the change";
  QCoreApplication::processEvents();
  // Waiting for the second read comes first; without it, a stopped transition could just mean that
  // the event had not been handled yet.
  EXPECT_EQ(follower.transition().state(), QAbstractAnimation::Stopped);
  EXPECT_TRUE(follower.dark());
  EXPECT_EQ(init.palette().color(QPalette::Window), before);
}

}  // namespace
}  // namespace app
