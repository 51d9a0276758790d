// The card of the settings pages (trusted networks, split tunnels): rounded,
// with wrapped text and an action at its end. Unlike the list screens'
// ListCard it is not a control itself. Colours come from the Material roles
// of the palette at paint time, so the light and dark themes both follow at
// once. UI thread only.
#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

namespace app {

// Material names of the glyphs the settings pages draw.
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

}  // namespace app
