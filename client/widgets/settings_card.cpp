/*
 * Wraps the title and subtitle into lines, places the trailing widget and paints the result. The
 * setters end in textChanged(), which recomputes lines_ for the current width, places the trailing
 * widget and asks for new geometry and a repaint; a resize redoes only the lines and the
 * placement. Painting reads lines_ and wraps nothing itself, so lines_ must match the current
 * width by then. Height queries call layOut() for the width they are asked about and leave lines_
 * alone.
 */
#include "client/widgets/settings_card.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>

#include "client/widgets/material.h"

namespace app {
namespace {

constexpr int kCardMinHeight = 56;
constexpr int kCardMinHeightWithSubtitle = 68;
constexpr int kCardVerticalPadding = 12;
constexpr int kGlyphSize = 24;
constexpr int kLineGap = 2;
constexpr int kMaxLines = 3;
// Narrower than this beside the trailing action, text that needs more than
// one line gets the card's whole width and the action moves under it.
constexpr int kMinTextWidthBeside = 200;

// Texts from the service may carry line breaks or tabs; a card shows one
// paragraph.
QString oneParagraph(QString text) {
  // One character replaces one, so "a\r\nb" becomes "a", two spaces, "b". stacked() measures this
  // same form, so its width check agrees with what is wrapped.
  for (QChar& c : text) {
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
      c = QLatin1Char(' ');
    }
  }
  return text;
}

// Lines of `text` within `width`: broken at word boundaries, or inside a word
// wider than the line; whatever does not fit in `maxLines` ends the last line
// elided.
QStringList wrapLines(const QString& text, const QFont& font, int width, bool* elided) {
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  const QString paragraph = oneParagraph(text);
  QTextLayout layout(paragraph, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the line's length is read, since it decides where the line
    // breaks.
    line.setLineWidth(width);
    // On the third line, text left over means eliding everything from this line's start. With a
    // start of 80, a length of 40 and 150 characters, 120 < 150, so characters 80 onwards are
    // elided to the width.
    if (lines.size() == kMaxLines - 1 && line.textStart() + line.textLength() < paragraph.size()) {
      // The flag is only ever raised here, so the title and subtitle can share one.
      lines.push_back(QFontMetrics(font).elidedText(paragraph.mid(line.textStart()), Qt::ElideRight, width));
      *elided = true;
      break;
    }
    lines.push_back(paragraph.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

}  // namespace

SettingsCard::SettingsCard(const QString& title, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setTitle(title);
}

void SettingsCard::setTitle(const QString& title) {
  title_ = title;
  setAccessibleName(title);
  textChanged();
}

void SettingsCard::setSubtitle(const QString& subtitle) {
  subtitle_ = subtitle;
  setAccessibleDescription(subtitle);
  textChanged();
}

// A glyph moves the text's left edge and narrows the lines, so the text is wrapped again.
void SettingsCard::setLeadingGlyph(std::optional<char16_t> glyph, GlyphTone tone) {
  glyph_ = glyph;
  tone_ = tone;
  textChanged();
}

void SettingsCard::setTrailing(QWidget* widget) {
  // Without this return, passing the current widget again would schedule it for deletion while it
  // is still in use.
  if (trailing_ == widget) return;
  // Later: the old one may be the button whose click is being handled.
  if (trailing_ != nullptr) {
    // Deletion waits for the event loop; hiding keeps the old widget from showing beside the new
    // one until then.
    trailing_->hide();
    trailing_->deleteLater();
  }
  trailing_ = widget;
  if (trailing_ != nullptr) {
    trailing_->setParent(this);
    // Changing a widget's parent hides it in Qt, so it has to be shown explicitly.
    trailing_->show();
  }
  textChanged();
}

int SettingsCard::textLeft() const { return kSpace + (glyph_ ? kGlyphSize + kSpace : 0); }

// With 150 px beside the action, a 140 px title alone stays beside it, but adding a 180 px
// subtitle stacks the card. From 200 px on the text wraps beside it instead. Negative room stacks
// even empty text.
bool SettingsCard::stacked(int width) const {
  if (trailing_ == nullptr) return false;
  // One small space separates text and widget, the other is the widget's end margin; textWidth()
  // must subtract the same amounts.
  const int beside = width - textLeft() - 2 * kSpaceSmall - trailingSize().width();
  if (beside >= kMinTextWidthBeside) return false;
  return QFontMetrics(cardTitleFont()).horizontalAdvance(oneParagraph(title_)) > beside ||
         QFontMetrics(cardSubtitleFont()).horizontalAdvance(oneParagraph(subtitle_)) > beside;
}

int SettingsCard::textWidth(int width) const {
  if (trailing_ == nullptr || stacked(width)) return width - textLeft() - kSpace;
  return width - textLeft() - 2 * kSpaceSmall - trailingSize().width();
}

SettingsCard::Lines SettingsCard::layOut(int width) const {
  Lines lines;
  const int available = textWidth(width);
  lines.title = wrapLines(title_, cardTitleFont(), available, &lines.elided);
  lines.subtitle = wrapLines(subtitle_, cardSubtitleFont(), available, &lines.elided);
  lines.stacked = stacked(width);
  return lines;
}

// The gap counts only when both texts have lines: two 20 px title lines and one 16 px subtitle
// line give 40 + 2 + 16 = 58.
int SettingsCard::textHeight(const Lines& lines) {
  const int gap = lines.title.isEmpty() || lines.subtitle.isEmpty() ? 0 : kLineGap;
  return static_cast<int>(lines.title.size()) * QFontMetrics(cardTitleFont()).height() + gap +
         static_cast<int>(lines.subtitle.size()) * QFontMetrics(cardSubtitleFont()).height();
}

int SettingsCard::heightOf(const Lines& lines) const {
  const int text = textHeight(lines) + 2 * kCardVerticalPadding;
  const int floor = subtitle_.isEmpty() ? kCardMinHeight : kCardMinHeightWithSubtitle;
  if (trailing_ == nullptr) return std::max(text, floor);
  // Text of 58 px and a 36 px widget give 58 + 24 + 36 = 118. relayOut() then puts the widget at
  // 118 - 12 - 36 = 70, just where the text, painted from 12, ends.
  if (lines.stacked) return text + trailingSize().height();
  return std::max({text, trailingSize().height() + 2 * kSpaceSmall, floor});
}

int SettingsCard::heightForWidth(int width) const { return heightOf(layOut(width)); }

QSize SettingsCard::sizeHint() const {
  constexpr int kPreferredWidth = 320;
  return {kPreferredWidth, heightForWidth(kPreferredWidth)};
}

// The width only has to hold the widget or a short stretch of text, not both side by side, because
// a narrow card can stack them.
QSize SettingsCard::minimumSizeHint() const {
  const int trailing = trailing_ != nullptr ? trailingSize().width() + 2 * kSpaceSmall : kSpace;
  return {std::max(textLeft() + kMinTextWidthBeside / 2, trailing), kCardMinHeight};
}

void SettingsCard::textChanged() {
  // A new text may leave the size unchanged, and then no resize event would refresh lines_.
  relayOut();
  updateGeometry();
  update();
}

void SettingsCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayOut();
}

void SettingsCard::relayOut() {
  lines_ = layOut(width());
  // An empty tooltip clears the earlier one once the text fits again.
  setToolTip(lines_.elided ? (subtitle_.isEmpty() ? title_ : title_ + "\n" + subtitle_) : QString());
  if (trailing_ == nullptr) return;
  const QSize size = trailingSize();
  // Beside the text, centred; under it at the end when the card is narrow.
  const int y = lines_.stacked ? height() - kCardVerticalPadding - size.height() : (height() - size.height()) / 2;
  trailing_->setGeometry(width() - (lines_.stacked ? kCardVerticalPadding : kSpaceSmall) - size.width(), y,
                         size.width(), size.height());
}

// Dereferences trailing_ without a check, so callers test it for null first.
QSize SettingsCard::trailingSize() const { return trailing_->sizeHint().expandedTo(trailing_->minimumSize()); }

void SettingsCard::paintEvent(QPaintEvent*) {
  const MaterialColors colors = materialColors(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
  painter.fillPath(shape, colors.tertiary);

  const int block = textHeight(lines_);
  // Follows the same stacked flag as relayOut(), which keeps text and widget from overlapping.
  const int top = lines_.stacked ? kCardVerticalPadding : (height() - block) / 2;
  if (glyph_) {
    painter.setFont(materialIconFont(kGlyphSize));
    painter.setPen(tone_ == GlyphTone::success ? colors.success : colors.onSurfaceVariant);
    // The glyph is centred on the text block, not the card; a 16 px block gives an offset of -4,
    // so it starts slightly above the text.
    painter.drawText(QRect(kSpace, top + (block - kGlyphSize) / 2, kGlyphSize, kGlyphSize), Qt::AlignCenter,
                     glyphText(*glyph_));
  }

  const int left = textLeft();
  const int available = textWidth(width());
  const QFontMetrics titleMetrics(cardTitleFont());
  const QFontMetrics subtitleMetrics(cardSubtitleFont());
  int y = top;
  painter.setFont(cardTitleFont());
  painter.setPen(colors.onSurface);
  for (const QString& line : lines_.title) {
    painter.drawText(QRect(left, y, available, titleMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft, line);
    y += titleMetrics.height();
  }
  // Added even without a subtitle, where it has no effect because nothing is drawn below.
  if (!lines_.title.isEmpty()) y += kLineGap;
  painter.setFont(cardSubtitleFont());
  painter.setPen(colors.onSurfaceVariant);
  for (const QString& line : lines_.subtitle) {
    painter.drawText(QRect(left, y, available, subtitleMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft, line);
    y += subtitleMetrics.height();
  }
}

}  // namespace app
