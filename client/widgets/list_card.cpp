/*
 * Draws the tappable list cards by hand and keeps them stacked above a stretch. The setters store
 * state and ask for a repaint, and paintEvent works out colours, glyphs and text positions from
 * that state and the palette at each paint. The busy spinner is the exception: it is a child
 * widget placed in resizeEvent, so its arithmetic has to agree with the trailing square in
 * paintEvent. CardList holds a pointer to each card beside the layout, and addCard and clear
 * change both together.
 */
#include "client/widgets/list_card.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "client/widgets/material.h"
#include "client/widgets/spinner.h"

namespace app {
namespace {

constexpr int kCardHeight = 56;
constexpr int kCardHeightWithSubtitle = 68;
constexpr int kGlyphSize = 24;
constexpr int kSpinnerSize = 20;

}  // namespace

// The Fixed vertical policy makes a layout take the height of sizeHint as it stands, while the
// width may grow. The spinner is a child of the card and is deleted with it; it starts hidden to
// match busy_ being false.
ListCard::ListCard(const QString& title, char16_t leadingGlyph, QWidget* parent)
    : PressableSurface(parent), leading_glyph_(leadingGlyph), spinner_(new Spinner(kSpinnerSize, this)) {
  setText(title);
  setAccessibleName(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  spinner_->hide();
}

void ListCard::setSubtitle(const QString& subtitle) {
  subtitle_ = subtitle;
  setAccessibleDescription(subtitle);
  // The first subtitle raises the hint from 56 to 68 pixels, and clearing it lowers it again, so
  // the layout has to ask for the size anew. A repaint alone would squeeze two lines into the old
  // height.
  updateGeometry();
  update();
}

void ListCard::setCurrent(bool current) {
  if (current_ == current) return;
  current_ = current;
  update();
}

void ListCard::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  spinner_->setVisible(busy);
  update();
}

QSize ListCard::sizeHint() const {
  return {240, subtitle_.isEmpty() ? kCardHeight : kCardHeightWithSubtitle};
}

QSize ListCard::minimumSizeHint() const { return {120, sizeHint().height()}; }

void ListCard::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // Centred where the check mark would be.
  int centreX = width() - kSpace - kGlyphSize / 2;
  // On a card 240 wide centreX is 240 - 16 - 12 = 212 and the spinner starts at 202; the trailing
  // square in paintEvent covers 200 to 223, around the same middle.
  spinner_->move(centreX - kSpinnerSize / 2, (height() - kSpinnerSize) / 2);
}

void ListCard::paintEvent(QPaintEvent*) {
  MaterialColors colors = materialColors(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // Inset by one pixel because the focus ring's 2 pixel pen reaches one pixel to either side of
  // this outline and would otherwise be clipped.
  QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPainterPath shape;
  shape.addRoundedRect(frame, kCornerRadius, kCornerRadius);
  painter.fillPath(shape, current_ ? colors.secondary : colors.tertiary);
  // Material state layers: a veil of the content colour over the container.
  if (isDown()) {
    painter.fillPath(shape, withAlpha(colors.onSurface, 0.12));
  } else if (hovered()) {
    painter.fillPath(shape, withAlpha(colors.onSurface, 0.06));
  }
  if (keyboardFocus()) {
    painter.setPen(QPen(colors.primary, 2));
    painter.drawPath(shape);
  }

  QRect content = rect().adjusted(kSpace, 0, -kSpace, 0);
  QRect leading(content.left(), (height() - kGlyphSize) / 2, kGlyphSize, kGlyphSize);
  painter.setFont(materialIconFont(kGlyphSize));
  painter.setPen(current_ ? colors.primary : colors.onSurfaceVariant);
  painter.drawText(leading, Qt::AlignCenter, glyphText(leading_glyph_));

  // The square is set aside even when it stays blank, so the title keeps its width as the check
  // mark or spinner comes and goes.
  QRect trailing(content.right() - kGlyphSize + 1, (height() - kGlyphSize) / 2, kGlyphSize, kGlyphSize);
  if (current_ && !busy_) {
    painter.setFont(materialIconFont(kGlyphSize));
    painter.setPen(colors.success);
    painter.drawText(trailing, Qt::AlignCenter, glyphText(glyph::kCheckCircle));
  }

  // QRect::right() is the last pixel inside, hence the extra ones. On a card 240 wide the text
  // starts at 39 + 1 + 16 = 56 and is 200 - 16 - 39 - 1 - 16 = 128 wide.
  QRect textArea(leading.right() + 1 + kSpace, 0, trailing.left() - kSpace - leading.right() - 1 - kSpace, height());
  QFont title = cardTitleFont();
  QFontMetrics titleMetrics(title);
  painter.setFont(title);
  painter.setPen(colors.onSurface);
  QString elidedTitle = titleMetrics.elidedText(text(), Qt::ElideRight, textArea.width());
  if (subtitle_.isEmpty()) {
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, elidedTitle);
    return;
  }
  QFont subtitle = cardSubtitleFont();
  QFontMetrics subtitleMetrics(subtitle);
  // The two lines and the 2 pixel gap between them are centred as one block.
  int block = titleMetrics.height() + 2 + subtitleMetrics.height();
  QRect titleLine(textArea.left(), (height() - block) / 2, textArea.width(), titleMetrics.height());
  QRect subtitleLine(textArea.left(), titleLine.bottom() + 1 + 2, textArea.width(), subtitleMetrics.height());
  painter.drawText(titleLine, Qt::AlignVCenter | Qt::AlignLeft, elidedTitle);
  painter.setFont(subtitle);
  painter.setPen(colors.onSurfaceVariant);
  painter.drawText(subtitleLine, Qt::AlignVCenter | Qt::AlignLeft,
                   subtitleMetrics.elidedText(subtitle_, Qt::ElideRight, textArea.width()));
}

CardList::CardList(QWidget* parent) : CardColumn(parent) { column()->addStretch(1); }

ListCard* CardList::addCard(const QString& title, char16_t leadingGlyph) {
  auto* card = new ListCard(title, leadingGlyph);
  // Before the closing stretch, so the cards stay packed at the top.
  column()->insertWidget(column()->count() - 1, card);
  cards_.push_back(card);
  return card;
}

void CardList::clear() {
  for (ListCard* card : cards_) {
    // Hiding matters because a widget taken out of its layout stays visible at its old place until
    // it is deleted. Pointers handed out by addCard must not be kept past this call.
    column()->removeWidget(card);
    card->hide();
    card->deleteLater();
  }
  cards_.clear();
}

}  // namespace app
