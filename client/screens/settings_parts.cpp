/*
 * Lays out and paints the cards, buttons, labels and scrolling column of a settings page by hand.
 * A change to a card's content and a resize both end in relayOut(), which wraps the texts with
 * layOut(), keeps the result in lines_ and places the trailing widget. Painting draws from lines_
 * and wraps nothing itself, so lines_ has to match the current width. heightForWidth() runs the
 * same layOut() for a width a parent layout proposes, which keeps measured and painted heights
 * equal. Buttons and cards look their colours up while painting; labels write theirs into their
 * own palette and renew it when the palette changes.
 */
#include "client/screens/settings_parts.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <functional>

#include "client/widgets/material.h"

namespace app {
namespace {

// Enter and Return press a focused button; false for other keys.
bool pressedByKey(QAbstractButton& button, const QKeyEvent& event) {
  // Callers hand every other key, Space among them, to the base class. animateClick() shows the
  // button pressed and emits clicked a moment later, so the click handler does not run inside the
  // key event.
  if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
  button.animateClick();
  return true;
}

constexpr int kCardMinHeight = 56;
constexpr int kCardMinHeightWithSubtitle = 68;
constexpr int kCardVerticalPadding = 12;
constexpr int kGlyphSize = 24;
constexpr int kLineGap = 2;
constexpr int kMaxLines = 3;
// Narrower than this beside the trailing action, text that needs more than
// one line gets the card's whole width and the action moves under it.
constexpr int kMinTextWidthBeside = 200;

constexpr int kPillHeight = 36;
constexpr int kPillGlyphSize = 18;
constexpr int kPillTextPixelSize = 14;
constexpr int kIconButtonSide = 40;

QFont pillFont() {
  QFont font;
  font.setPixelSize(kPillTextPixelSize);
  font.setWeight(QFont::DemiBold);
  return font;
}

// Texts from the service may carry line breaks or tabs; a card shows one
// paragraph.
QString oneParagraph(QString text) {
  // Replaced one for one, so the length stays the same: a CR LF pair becomes two spaces. The two
  // separators are tested by name because their Unicode categories are not the control one.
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
  // No lines come back for an empty text or when no width is left, and textHeight() then counts
  // nothing for it. `elided` is only ever set to true, so one flag can serve several calls, but
  // the caller must start it at false.
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  const QString paragraph = oneParagraph(text);
  QTextLayout layout(paragraph, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before the line is asked for its length: only then does the layout
    // know how much text it holds and where the next line starts.
    line.setLineWidth(width);
    // On the third line, with text left over, everything from that line's start is elided, not
    // just the line's own share; eliding the share alone would fit and show no ellipsis. A text
    // that ends exactly on the third line is kept whole.
    if (lines.size() == kMaxLines - 1 && line.textStart() + line.textLength() < paragraph.size()) {
      lines.push_back(QFontMetrics(font).elidedText(paragraph.mid(line.textStart()), Qt::ElideRight, width));
      *elided = true;
      break;
    }
    // The space at which a line was broken still belongs to it; trimming drops it.
    lines.push_back(paragraph.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

// A label whose text colour follows a Material role of the current theme.
class RoleLabel final : public QLabel {
 public:
  RoleLabel(const QString& text, std::function<QColor(const MaterialColors&)> role, QWidget* parent)
      : QLabel(text, parent), role_(std::move(role)) {
    // Markup in a text is shown literally instead of being interpreted.
    setTextFormat(Qt::PlainText);
    setAccessibleName(text);
    applyColor();
  }

 protected:
  // A theme switch arrives as a palette change, and the role is looked up again in the new
  // palette. The setPalette() in applyColor() leads back here once, where the equal colour ends
  // the round.
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) applyColor();
    QLabel::changeEvent(event);
  }

 private:
  void applyColor() {
    const QColor color = role_(materialColors(palette()));
    // Setting the colour is itself a palette change: only a new one is set.
    if (palette().color(QPalette::WindowText) == color) return;
    QPalette shade = palette();
    shade.setColor(QPalette::WindowText, color);
    setPalette(shade);
  }

  std::function<QColor(const MaterialColors&)> role_;
};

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

void SettingsCard::setLeadingGlyph(std::optional<char16_t> glyph, GlyphTone tone) {
  glyph_ = glyph;
  tone_ = tone;
  textChanged();
}

void SettingsCard::setTrailing(QWidget* widget) {
  if (trailing_ == widget) return;
  // Later: the old one may be the button whose click is being handled.
  if (trailing_ != nullptr) {
    // Hidden at once, as it would otherwise stay visible beside its replacement until the event
    // loop deletes it.
    trailing_->hide();
    trailing_->deleteLater();
  }
  trailing_ = widget;
  if (trailing_ != nullptr) {
    // setParent() hides a widget, so it has to be shown again afterwards.
    trailing_->setParent(this);
    trailing_->show();
  }
  textChanged();
}

int SettingsCard::textLeft() const { return kSpace + (glyph_ ? kGlyphSize + kSpace : 0); }

// Stacks only when both hold: less than 200 pixels remain beside the action, and one of the texts
// needs more than that on a single line. With 150 left, texts of 120 and 140 stay beside the
// action; a title of 160 moves it below. With 200 or more left, long texts simply wrap. The texts
// are measured as oneParagraph() leaves them, as wrapLines() does.
bool SettingsCard::stacked(int width) const {
  if (trailing_ == nullptr) return false;
  const int beside = width - textLeft() - 2 * kSpaceSmall - trailingSize().width();
  if (beside >= kMinTextWidthBeside) return false;
  return QFontMetrics(cardTitleFont()).horizontalAdvance(oneParagraph(title_)) > beside ||
         QFontMetrics(cardSubtitleFont()).horizontalAdvance(oneParagraph(subtitle_)) > beside;
}

// Stacked, or with no action, the text runs to the card's right margin. Otherwise the action's
// width is taken off, with a small space on either side of it.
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

// The gap between title and subtitle counts only when both have lines. paintEvent() steps through
// the same heights, so a change here must be made there too.
int SettingsCard::textHeight(const Lines& lines) {
  const int gap = lines.title.isEmpty() || lines.subtitle.isEmpty() ? 0 : kLineGap;
  return static_cast<int>(lines.title.size()) * QFontMetrics(cardTitleFont()).height() + gap +
         static_cast<int>(lines.subtitle.size()) * QFontMetrics(cardSubtitleFont()).height();
}

// A 20-pixel title alone needs 20 + 2 * 12 = 44 and is raised to the minimum of 56. The higher
// minimum depends on whether a subtitle is set, not on how many lines it wrapped to.
int SettingsCard::heightOf(const Lines& lines) const {
  const int text = textHeight(lines) + 2 * kCardVerticalPadding;
  const int floor = subtitle_.isEmpty() ? kCardMinHeight : kCardMinHeightWithSubtitle;
  if (trailing_ == nullptr) return std::max(text, floor);
  // The action's height is added below the text inside the same padding. A text of 40 and an
  // action of 36 give 40 + 24 + 36 = 100; relayOut() puts the action at 100 - 12 - 36 = 52, just
  // where the text, which starts at 12, ends.
  if (lines.stacked) return text + trailingSize().height();
  return std::max({text, trailingSize().height() + 2 * kSpaceSmall, floor});
}

int SettingsCard::heightForWidth(int width) const { return heightOf(layOut(width)); }

QSize SettingsCard::sizeHint() const {
  constexpr int kPreferredWidth = 320;
  return {kPreferredWidth, heightForWidth(kPreferredWidth)};
}

// The width need not hold text and action side by side, because a narrow card stacks them: the
// larger of the two needs is enough. The real height comes from heightForWidth().
QSize SettingsCard::minimumSizeHint() const {
  const int trailing = trailing_ != nullptr ? trailingSize().width() + 2 * kSpaceSmall : kSpace;
  return {std::max(textLeft() + kMinTextWidthBeside / 2, trailing), kCardMinHeight};
}

// lines_ is renewed for the present width first. updateGeometry() then has the parent layout ask
// for the height again, and if that resizes the card, resizeEvent() lays it out once more.
void SettingsCard::textChanged() {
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
  // One flag covers both texts, so cutting either puts both in the tooltip. The empty string
  // removes a tooltip left from a narrower width or a longer text.
  setToolTip(lines_.elided ? (subtitle_.isEmpty() ? title_ : title_ + "\n" + subtitle_) : QString());
  if (trailing_ == nullptr) return;
  const QSize size = trailingSize();
  // Beside the text, centred; under it at the end when the card is narrow.
  const int y = lines_.stacked ? height() - kCardVerticalPadding - size.height() : (height() - size.height()) / 2;
  trailing_->setGeometry(width() - (lines_.stacked ? kCardVerticalPadding : kSpaceSmall) - size.width(), y,
                         size.width(), size.height());
}

// Must not be called without a trailing widget; each caller checks first. The card places the
// widget itself, without a layout, so a minimum size larger than the hint has to be honoured here.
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
  // Stacked text starts at the top padding, since the action fills the space below; otherwise the
  // block is centred in the card.
  const int top = lines_.stacked ? kCardVerticalPadding : (height() - block) / 2;
  if (glyph_) {
    painter.setFont(materialIconFont(kGlyphSize));
    painter.setPen(tone_ == GlyphTone::success ? colors.success : colors.onSurfaceVariant);
    // Centred on the text block, not on the card, so in a stacked card the glyph stays beside the
    // text.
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
  // Added even without a subtitle, where it has no effect because nothing more is drawn.
  if (!lines_.title.isEmpty()) y += kLineGap;
  painter.setFont(cardSubtitleFont());
  painter.setPen(colors.onSurfaceVariant);
  for (const QString& line : lines_.subtitle) {
    painter.drawText(QRect(left, y, available, subtitleMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft, line);
    y += subtitleMetrics.height();
  }
}

PillButton::PillButton(char16_t glyph, const QString& text, Tone tone, QWidget* parent)
    : PressableSurface(parent), glyph_(glyph), tone_(tone) {
  setText(text);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const {
  const int textWidth = QFontMetrics(pillFont()).horizontalAdvance(text());
  // The inner margins are uneven, 4 less before the glyph and 4 more after the text, and together
  // make twice kSpace. paintEvent() starts at the same kSpace - 4; change both together, or the
  // text no longer fits the fixed width.
  return {kSpace - 4 + kPillGlyphSize + kSpaceSmall + textWidth + kSpace + 4, kPillHeight};
}

void PillButton::paintEvent(QPaintEvent*) {
  const MaterialColors colors = materialColors(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  const bool filled = tone_ == Tone::filled;
  QColor fill = filled ? colors.primary : colors.secondary;
  QColor content = filled ? colors.onPrimary : colors.onSecondary;
  // Replaces the colours of either tone, so filled and tonal buttons look alike while disabled.
  if (!isEnabled()) {
    fill = withAlpha(colors.onSurface, 0.12);
    content = withAlpha(colors.onSurface, 0.38);
  }
  QPainterPath shape;
  const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
  // Half the height makes the ends semicircles: 36 less the 1-pixel inset on both sides is 34, a
  // radius of 17.
  shape.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
  painter.fillPath(shape, fill);
  if (isEnabled() && isDown()) {
    painter.fillPath(shape, withAlpha(content, 0.12));
  } else if (isEnabled() && hovered()) {
    painter.fillPath(shape, withAlpha(content, 0.08));
  }
  // The 2-pixel pen is centred on the outline; the inset leaves room for its outer half.
  if (keyboardFocus()) {
    painter.setPen(QPen(colors.onSurface, 2));
    painter.drawPath(shape);
  }

  int x = kSpace - 4;
  painter.setPen(content);
  painter.setFont(materialIconFont(kPillGlyphSize));
  painter.drawText(QRect(x, (height() - kPillGlyphSize) / 2, kPillGlyphSize, kPillGlyphSize), Qt::AlignCenter,
                   glyphText(glyph_));
  x += kPillGlyphSize + kSpaceSmall;
  painter.setFont(pillFont());
  painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

RoundIconButton::RoundIconButton(char16_t glyph, const QString& name, QWidget* parent)
    : PressableSurface(parent), glyph_(glyph) {
  setAccessibleName(name);
  setToolTip(name);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(kIconButtonSide, kIconButtonSide);
}

void PillButton::keyPressEvent(QKeyEvent* event) {
  if (!pressedByKey(*this, *event)) PressableSurface::keyPressEvent(event);
}

void RoundIconButton::keyPressEvent(QKeyEvent* event) {
  if (!pressedByKey(*this, *event)) PressableSurface::keyPressEvent(event);
}

QSize RoundIconButton::sizeHint() const { return {kIconButtonSide, kIconButtonSide}; }

void RoundIconButton::paintEvent(QPaintEvent*) {
  const MaterialColors colors = materialColors(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
  // Fully transparent at rest, so only the glyph shows until the button is hovered or pressed.
  // Pressed is tested first and wins over hovered.
  QColor veil = withAlpha(colors.onSurface, 0.0);
  if (isEnabled() && isDown()) {
    veil = withAlpha(colors.onSurface, 0.12);
  } else if (isEnabled() && hovered()) {
    veil = withAlpha(colors.onSurface, 0.08);
  }
  painter.setPen(keyboardFocus() ? QPen(colors.primary, 2) : Qt::NoPen);
  painter.setBrush(veil);
  painter.drawEllipse(circle);
  painter.setFont(materialIconFont(kGlyphSize));
  painter.setPen(isEnabled() ? colors.onSurfaceVariant : withAlpha(colors.onSurface, 0.38));
  painter.drawText(rect(), Qt::AlignCenter, glyphText(glyph_));
}

QLabel* makeBodyText(const QString& text, QWidget* parent) {
  auto* label = new RoleLabel(
      text, [](const MaterialColors& c) { return c.onSurfaceVariant; }, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* makeCaption(const QString& text, QWidget* parent) {
  auto* label = new RoleLabel(
      text, [](const MaterialColors& c) { return c.primary; }, parent);
  QFont font = label->font();
  font.setPixelSize(kPillTextPixelSize);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

QLabel* makeErrorText(QWidget* parent) {
  auto* label = new RoleLabel(
      QString(), [](const MaterialColors& c) { return c.error; }, parent);
  label->setFont(cardSubtitleFont());
  label->setWordWrap(true);
  return label;
}

QFrame* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette shade = line->palette();
  // A fixed grey, not a theme role: with an alpha of 0x60, about 38 percent, it lets the
  // background through. It is painted because the frame fills its background with the Window
  // colour.
  shade.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80, 0x60));
  line->setPalette(shade);
  return line;
}

SettingsColumn::SettingsColumn(QWidget* parent) : QScrollArea(parent) {
  // The content is kept as wide as the viewport, so cards wrap to the visible width and no
  // horizontal scrolling is needed.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(kSpace, kSpaceSmall, kSpace, kSpace);
  column_->setSpacing(kSpaceSmall);
  // The scroll area takes ownership of the content. Its layout is installed before this call, as
  // QScrollArea requires for the content to be sized by it.
  setWidget(content);
  viewport()->setAutoFillBackground(false);
}

}  // namespace app
