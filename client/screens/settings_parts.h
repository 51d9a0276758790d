// The pieces the two settings screens (trusted networks, split tunnels) are
// built from: a rounded card with wrapped text and an action at its end, a
// pill button with a glyph, a round icon button, and the text, caption and
// divider of a settings page. Colours come from the Material roles of the
// palette at paint time, so the light and dark themes both follow at once.
// UI thread only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

#include <optional>

#include "client/widgets/pressable_surface.h"

namespace app {

// Material names of the glyphs these screens draw.
namespace settings_glyph {
inline constexpr char16_t kVerifiedUser = 0xe8e8;
inline constexpr char16_t kLan = 0xeb2f;
inline constexpr char16_t kDelete = 0xe872;
inline constexpr char16_t kAdd = 0xe145;
}  // namespace settings_glyph

// The colour role of a card's leading glyph.
enum class GlyphTone { neutral, success };

// Not a control: its title and second line are its accessible name and
// description. Both wrap (inside a word too when it is longer than the line)
// over at most three lines, the last one elided; the full text is then the
// tooltip.
class SettingsCard final : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsCard(const QString& title, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  void setSubtitle(const QString& subtitle);
  void setLeadingGlyph(std::optional<char16_t> glyph, GlyphTone tone = GlyphTone::neutral);
  // Placed at the card's end, centred vertically, or under the text when the
  // card is too narrow for both side by side. The card takes it over and
  // deletes the one it replaces once control is back in the event loop. Null
  // removes it.
  void setTrailing(QWidget* widget);

  QString title() const { return title_; }
  QString subtitle() const { return subtitle_; }
  std::optional<char16_t> leadingGlyph() const { return glyph_; }
  QWidget* trailing() const { return trailing_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Lines {
    QStringList title;
    QStringList subtitle;
    bool elided = false;
    // The trailing widget sits under the text rather than beside it.
    bool stacked = false;
  };
  Lines layOut(int width) const;
  int textLeft() const;
  bool stacked(int width) const;
  int textWidth(int width) const;
  static int textHeight(const Lines& lines);
  int heightOf(const Lines& lines) const;
  QSize trailingSize() const;
  void textChanged();
  void relayOut();

  QString title_;
  QString subtitle_;
  std::optional<char16_t> glyph_;
  GlyphTone tone_ = GlyphTone::neutral;
  QWidget* trailing_ = nullptr;
  Lines lines_;
};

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

// A wrapped paragraph in the secondary text colour, selectable, named by its
// text.
QLabel* makeBodyText(const QString& text, QWidget* parent = nullptr);
// A small heading in the primary colour, named by its text.
QLabel* makeCaption(const QString& text, QWidget* parent = nullptr);
// The error line under a field: wrapped, in the error colour, without text
// until one is set.
QLabel* makeErrorText(QWidget* parent = nullptr);
// A thin horizontal rule in the outline colour.
QFrame* makeDivider(QWidget* parent = nullptr);

// The scrolling column of a settings page, with the list screens' margins;
// `column()` takes the page's widgets from top to bottom.
class SettingsColumn final : public QScrollArea {
 public:
  explicit SettingsColumn(QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }

 private:
  QVBoxLayout* column_;
};

}  // namespace app
