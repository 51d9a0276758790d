/*
 * Judges whether the desktop looks dark and dresses the application in a matching style and
 * palette. The judgement reads the application's current palette, which applyTheme() replaces, so
 * it has to be made first. applyTheme() takes the choice as a flag and does not ask for it itself.
 */
#include "host/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <cstdlib>
#include <string_view>

namespace host {

bool systemPrefersDark() {
  const char* gtk = std::getenv("GTK_THEME");
  if (gtk != nullptr && std::string_view(gtk).ends_with(":dark")) return true;
  // The platform theme's own palette, before ours replaces it.
  static const bool platform_dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
  // Kept from the first call that gets past GTK_THEME. A new reading after applyTheme() could see
  // our own dark window colour, lightness about 34, and report dark whatever the desktop uses.
  return platform_dark;
}

void applyTheme(QApplication& app, bool dark) {
  if (app.style()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
    app.setStyle(QStyleFactory::create("Fusion"));
  }
  if (!dark) {
    app.setPalette(app.style()->standardPalette());
    return;
  }
  QPalette p;
  const QColor window(0x1f, 0x22, 0x26);
  const QColor base(0x16, 0x18, 0x1b);
  const QColor text(0xe8, 0xea, 0xed);
  const QColor accent(0x4c, 0x9a, 0xff);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::black);
  p.setColor(QPalette::Link, accent);
  // Must follow the calls without a group: those set a role for all groups and would overwrite
  // this grey.
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  app.setPalette(p);
}

}  // namespace host
