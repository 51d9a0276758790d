#include "client/widgets/filled_button.h"

#include <QApplication>
#include <QEvent>

#include "client/widgets/material.h"

namespace app {

namespace {
constexpr int kHeight = 44;
}  // namespace

FilledButton::FilledButton(const QString& text, QWidget* parent) : QPushButton(parent) {
  setMinimumHeight(kHeight);
  setCursor(Qt::PointingHandCursor);
  setLabel(text);
  applyStyle();
}

void FilledButton::setLabel(const QString& text) {
  // A single "&" would mark a shortcut and vanish from "Accept & Continue".
  setText(QString(text).replace('&', "&&"));
  setAccessibleName(text);
}

void FilledButton::changeEvent(QEvent* event) {
  // A new palette is a new theme: the colours are drawn again from the
  // application's palette, which a style sheet never changes.
  if (event->type() == QEvent::PaletteChange) applyStyle();
  QPushButton::changeEvent(event);
}

void FilledButton::applyStyle() {
  const auto c = materialColors(QApplication::palette());
  QColor disabledFill = c.onSurface;
  disabledFill.setAlphaF(0.12);
  QColor disabledText = c.onSurface;
  disabledText.setAlphaF(0.38);
  const QString sheet = QString("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                        " font-weight: 600; padding: 0 24px; }"
                        "QPushButton:hover { background: %4; }"
                        "QPushButton:pressed { background: %5; }"
                        "QPushButton:focus { border: 2px solid %6; }"
                        "QPushButton:disabled { background: %7; color: %8; }")
                    .arg(c.primary.name(), c.onPrimary.name())
                    .arg(kHeight / 2)
                    .arg(c.primary.lighter(112).name(), c.primary.darker(112).name(), c.onSurface.name(),
                         disabledFill.name(QColor::HexArgb), disabledText.name(QColor::HexArgb));
  // The sheet changes the palette in turn; only a different sheet may be set.
  if (sheet != styleSheet()) setStyleSheet(sheet);
}

}  // namespace app
