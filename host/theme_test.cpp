#include "host/theme.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "test_support/qt/qt_app.h"

namespace host {
namespace {

// The system's palette is read anew, past the application's own: with our
// dark palette applied, the offscreen platform still offers its light one,
// and ours is back in place after the read.
TEST(ThemeTest, PlatformPaletteIsTheSystemsEvenUnderOurs) {
  QApplication& app = test_support::offscreenApp();
  const QPalette light = platformPalette();
  applyTheme(app, true);
  const QColor ours = QGuiApplication::palette().color(QPalette::Window);
  ASSERT_EQ(ours, themePalette(app, true).color(QPalette::Window));

  EXPECT_EQ(platformPalette().color(QPalette::Window), light.color(QPalette::Window));
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), ours);
}

TEST(ThemeTest, DarkWhenGtkSaysSoOrThePlatformPaletteIsDark) {
  test_support::offscreenApp();
  const QPalette light(QColor(0xf0, 0xf0, 0xf0), QColor(0xf6, 0xf5, 0xf4));
  const QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2b, 0x2b, 0x2b));
  struct Row {
    const char* name;
    const char* gtk_theme;
    const QPalette& platform;
    bool dark;
  };
  const Row rows[] = {
      {"no GTK theme, light palette", nullptr, light, false},
      {"no GTK theme, dark palette", nullptr, dark, true},
      {"GTK dark theme, light palette", "Adwaita:dark", light, true},
      {"GTK light theme, dark palette", "Adwaita", dark, true},
      {"GTK light theme, light palette", "Adwaita", light, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.gtk_theme != nullptr) {
      ::setenv("GTK_THEME", row.gtk_theme, 1);
    } else {
      ::unsetenv("GTK_THEME");
    }
    EXPECT_EQ(prefersDark(row.platform), row.dark);
  }
  ::unsetenv("GTK_THEME");
}

}  // namespace
}  // namespace host
