// The buttons of the settings pages: a pill with a glyph and a text, and a
// round one with a glyph alone. Colours come from the Material roles of the
// palette at paint time. UI thread only.
#pragma once

#include <QString>

#include "client/widgets/pressable_surface.h"

namespace app {

// A compact pill-shaped button with a leading glyph: `filled` in the primary
// colour for the action the screen offers, `tonal` in the secondary colour.
// Dimmed while disabled; its accessible name is its text. Space, Enter and
// Return press it, as they do the round icon button below.
class PillButton final : public PressableSurface {
  Q_OBJECT

 public:
  enum class Tone { filled, tonal };
  PillButton(char16_t glyph, const QString& text, Tone tone, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  char16_t glyph_;
  Tone tone_;
};

// A round, borderless button showing one glyph; `name` says what it does and
// is its accessible name and tooltip.
class RoundIconButton final : public PressableSurface {
  Q_OBJECT

 public:
  RoundIconButton(char16_t glyph, const QString& name, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  char16_t glyph_;
};

}  // namespace app
