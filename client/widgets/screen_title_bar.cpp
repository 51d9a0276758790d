/*
 * Builds a title row with a hand-painted back button and stacks such a row above a page's body. A
 * click travels from the button's clicked signal through the bar's backPressed signal to the
 * callback given for the page, so the bar itself decides nothing about navigation. The button
 * reads its colours from the palette at each paint and caches none.
 */
#include "client/widgets/screen_title_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "client/widgets/material.h"
#include "client/widgets/pressable_surface.h"

namespace app {
namespace {

constexpr int kIconButtonSide = 40;
constexpr int kIconGlyphSize = 24;
constexpr int kTitlePixelSize = 22;

// A round, borderless button showing one Material glyph, with the Material
// hover and press veils.
class IconButton final : public PressableSurface {
 public:
  IconButton(char16_t glyph, const QString& name, QWidget* parent) : PressableSurface(parent), glyph_(glyph) {
    setAccessibleName(name);
    setToolTip(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kIconButtonSide, kIconButtonSide);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    MaterialColors colors = materialColors(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 2 px focus ring straddles the circle's edge, so an inset of 1 px keeps it from being
    // clipped: a 40 px button gets a 38 px circle.
    QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor veil = colors.onSurface;
    // Pressed is tested first, because a pressed button is usually under the pointer too and would
    // otherwise get the weaker hover veil.
    if (isDown()) {
      veil.setAlphaF(0.12);
    } else if (underMouse()) {
      veil.setAlphaF(0.08);
    } else {
      veil.setAlphaF(0.0);
    }
    painter.setPen(keyboardFocus() ? QPen(colors.primary, 2) : Qt::NoPen);
    painter.setBrush(veil);
    painter.drawEllipse(circle);
    painter.setFont(materialIconFont(kIconGlyphSize));
    painter.setPen(colors.onSurface);
    painter.drawText(rect(), Qt::AlignCenter, glyphText(glyph_));
  }

 private:
  char16_t glyph_;
};

}  // namespace

ScreenTitleBar::ScreenTitleBar(const QString& title, QWidget* parent)
    : QWidget(parent), back_(new IconButton(glyph::kArrowBack, "Back", this)), title_(new QLabel(title, this)) {
  QFont font = title_->font();
  font.setPixelSize(kTitlePixelSize);
  font.setWeight(QFont::Medium);
  title_->setFont(font);
  title_->setAccessibleName(title);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSpaceSmall, kSpaceSmall, kSpace, kSpaceSmall);
  row->setSpacing(kSpaceSmall);
  row->addWidget(back_);
  row->addWidget(title_, 1);
  connect(back_, &QAbstractButton::clicked, this, &ScreenTitleBar::backPressed);
}

void layOutTitledPage(QWidget* page, const QString& title, QWidget* body, std::function<void()> onBack) {
  auto* bar = new ScreenTitleBar(title, page);
  // With `page` as the context object, the connection ends when the page is destroyed, so `onBack`
  // is not called after that.
  QObject::connect(bar, &ScreenTitleBar::backPressed, page, std::move(onBack));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(bar);
  column->addWidget(body, 1);
}

}  // namespace app
