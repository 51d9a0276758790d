// The dark or light look, following the system's setting while the program
// runs. Window thread.
#pragma once

#include <QObject>
#include <QPalette>
#include <QVariantAnimation>

#include <chrono>
#include <functional>

class QApplication;

namespace host {

// The palette the platform offers for the system's current setting, read
// anew at each call: the application's own palette is set aside for the
// read and put back.
QPalette platformPalette();
// True when the desktop asks for dark applications: GTK_THEME "…:dark", else
// a dark platform palette.
bool prefersDark(const QPalette& platform);
// Fusion's standard light palette, or our dark one.
QPalette themePalette(QApplication& app, bool dark);
// Every colour of every group `t` of the way from `from` to `to` (0 to 1).
QPalette blendPalettes(const QPalette& from, const QPalette& to, qreal t);
// The Fusion style with the theme's palette, at once.
void applyTheme(QApplication& app, bool dark);

// Applies the system's theme at once, then follows the setting: at each
// theme change the platform says of (QEvent::ThemeChange, to any window) it
// reads the setting again, and a change of theme moves the application's
// palette to the other theme over kTransition.
class ThemeFollower : public QObject {
 public:
  static constexpr std::chrono::milliseconds kTransition{200};
  // Where the system's setting is read; platformPalette() unless tests give one.
  using PlatformPalette = std::function<QPalette()>;

  explicit ThemeFollower(QApplication& app, PlatformPalette platform = {});

  bool dark() const { return dark_; }
  // The transition under way, or of the latest change.
  QVariantAnimation& transition() { return transition_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();

  QApplication& app_;
  PlatformPalette platform_;
  bool dark_ = false;
  bool follow_pending_ = false;
  QPalette from_;
  QPalette to_;
  QVariantAnimation transition_;
};

}  // namespace host
