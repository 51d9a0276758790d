/*
 * Chooses between a dark and a light look and makes it the application's palette.
 * platformPalette() supplies the system's colours, prefersDark() turns them into a yes or no, and
 * themePalette() turns that answer into a full palette. ThemeFollower goes through these steps
 * once when constructed; later a ThemeChange event leads through eventFilter() to a queued
 * follow(), which animates from the palette on show to the new one.
 */
#include "host/theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <cstdlib>
#include <string_view>

namespace host {

QPalette platformPalette() {
  // Both values must be read before the reset below replaces them.
  const bool ours_set = QCoreApplication::testAttribute(Qt::AA_SetPalette);
  const QPalette ours = QGuiApplication::palette();
  // A palette with no role set leaves every role to the platform theme; Qt
  // 6.4 has no other public way to the system's current colours.
  QApplication::setPalette(QPalette());
  QPalette platform = QGuiApplication::palette();
  if (ours_set) QApplication::setPalette(ours);
  return platform;
}

bool prefersDark(const QPalette& platform) {
  const char* gtk = std::getenv("GTK_THEME");
  if (gtk != nullptr && std::string_view(gtk).ends_with(":dark")) return true;
  // Lightness runs from 0 to 255: a 0xf0 grey gives 240, light, and a 0x35 grey gives 53, dark. A
  // GTK theme without the suffix, such as Adwaita, also ends up here, so it cannot force light.
  return platform.color(QPalette::Window).lightness() < 128;
}

QPalette themePalette(QApplication& app, bool dark) {
  // A side effect on the whole application: standardPalette() below must come from Fusion, and a
  // style already in place is kept to spare the widgets a restyle.
  if (app.style()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
    app.setStyle(QStyleFactory::create("Fusion"));
  }
  if (!dark) return app.style()->standardPalette();
  const QColor window(0x1f, 0x22, 0x26);
  const QColor base(0x16, 0x18, 0x1b);
  const QColor text(0xe8, 0xea, 0xed);
  const QColor accent(0x4c, 0x9a, 0xff);
  // Built from the dark button colour, so the bevel shades are dark too and
  // no role is left to whatever palette was there before.
  QPalette p(window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::black);
  p.setColor(QPalette::Link, accent);
  p.setColor(QPalette::LinkVisited, accent.lighter(120));
  p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9e, 0xa4));
  // These must follow the calls above, which set a role in every group, Disabled included, and
  // would overwrite the greys.
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  return p;
}

QPalette blendPalettes(const QPalette& from, const QPalette& to, qreal t) {
  // A channel going from 255 to 31 stands at 143 when t is 0.5.
  const auto mix = [t](float a, float b) { return a + (b - a) * static_cast<float>(t); };
  QPalette blended = to;
  for (int g = 0; g < QPalette::NColorGroups; ++g) {
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      if (r == QPalette::NoRole) continue;
      const auto group = static_cast<QPalette::ColorGroup>(g);
      const auto role = static_cast<QPalette::ColorRole>(r);
      const QColor a = from.color(group, role).toRgb();
      const QColor b = to.color(group, role).toRgb();
      blended.setColor(group, role,
                       QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                                        mix(a.alphaF(), b.alphaF())));
    }
  }
  return blended;
}

void applyTheme(QApplication& app, bool dark) { QApplication::setPalette(themePalette(app, dark)); }

ThemeFollower::ThemeFollower(QApplication& app, PlatformPalette platform)
    : app_(app), platform_(platform ? std::move(platform) : PlatformPalette(platformPalette)) {
  dark_ = prefersDark(platform_());
  applyTheme(app_, dark_);
  transition_.setDuration(static_cast<int>(kTransition.count()));
  transition_.setStartValue(0.0);
  transition_.setEndValue(1.0);
  connect(&transition_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& t) { QApplication::setPalette(blendPalettes(from_, to_, t.toReal())); });
  connect(&transition_, &QVariantAnimation::finished, this, [this] { QApplication::setPalette(to_); });
  // A filter on the application object sees the events of all its windows.
  app_.installEventFilter(this);
}

bool ThemeFollower::eventFilter(QObject* watched, QEvent* event) {
  // Each window gets its own ThemeChange; one read answers them all.
  if (event->type() == QEvent::ThemeChange && !follow_pending_) {
    follow_pending_ = true;
    QMetaObject::invokeMethod(this, [this] { follow(); }, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void ThemeFollower::follow() {
  // Cleared before the read, so that a ThemeChange arriving later queues another one.
  follow_pending_ = false;
  const bool dark = prefersDark(platform_());
  if (dark == dark_) return;
  dark_ = dark;
  // From wherever a transition still under way has got to.
  from_ = QGuiApplication::palette();
  to_ = themePalette(app_, dark_);
  // start() does nothing on a running animation, so it is stopped first to begin again at 0.
  // Stopping midway does not emit finished, so the palette does not jump to to_.
  transition_.stop();
  transition_.start();
}

}  // namespace host
