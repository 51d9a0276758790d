/*
 * Paints a mark and two lines of text as one block, laid out in natural, unscaled coordinates and
 * fitted to the widget by a single painter transform. The natural size is measured from the fonts
 * and underlies the size hints, the scale factor and the painting, so a change to a font or a gap
 * must reach naturalSize() too, or the block is drawn off centre or cut.
 */
#include "client/widgets/tessaro_logo.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "client/widgets/material.h"
#include "client/widgets/product_mark.h"

namespace app {
namespace {

// The leading space is measured and drawn with the name, so removing it moves the visible text.
constexpr char kBrandName[] = " Halcyra";
constexpr char kRegistered[] = "\u00ae";
constexpr char kProductText[] = "Access";
constexpr int kBrandPixelSize = 36;
constexpr int kProductPixelSize = 40;
constexpr int kMarkSide = 104;
// Below this the block would be unreadable; layouts may squeeze it no further.
constexpr double kSmallestScale = 0.35;

QFont brandFont() {
  QFont font;
  font.setPixelSize(kBrandPixelSize);
  font.setWeight(QFont::Light);
  return font;
}

// The registration mark is set as a superscript, as printed brand names are.
QFont registeredFont() {
  QFont font = brandFont();
  // Integer arithmetic: 36 * 11 / 20 is 396 / 20, which gives 19 px.
  font.setPixelSize(kBrandPixelSize * 11 / 20);
  return font;
}

int brandAdvance() {
  return QFontMetrics(brandFont()).horizontalAdvance(kBrandName) +
         QFontMetrics(registeredFont()).horizontalAdvance(kRegistered);
}

QFont productFont() {
  QFont font;
  font.setPixelSize(kProductPixelSize);
  font.setWeight(QFont::Bold);
  font.setLetterSpacing(QFont::PercentageSpacing, 104);
  return font;
}

QSize naturalSize() {
  QFontMetrics brand(brandFont());
  QFontMetrics product(productFont());
  int width = std::max({kMarkSide, brandAdvance(), product.horizontalAdvance(kProductText)});
  int height = kMarkSide + kSpace + brand.height() + product.height();
  return {width, height};
}

}  // namespace

TessaroLogo::TessaroLogo(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAccessibleName("Halcyra Access");
}

bool TessaroLogo::darkVariant() const { return isDark(palette()); }

double TessaroLogo::scale() const {
  QSize natural = naturalSize();
  // The tighter side decides: half the natural width at full natural height gives 0.5. Below the
  // smallest scale the block overflows the widget instead of shrinking further.
  double fit = std::min(static_cast<double>(width()) / natural.width(),
                        static_cast<double>(height()) / natural.height());
  return std::clamp(fit, kSmallestScale, 1.0);
}

QSize TessaroLogo::sizeHint() const { return naturalSize(); }

QSize TessaroLogo::minimumSizeHint() const { return naturalSize() * kSmallestScale; }

void TessaroLogo::paintEvent(QPaintEvent*) {
  MaterialColors colors = materialColors(palette());
  QSize natural = naturalSize();
  double factor = scale();

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The transforms apply to the drawing in reverse order: the block's centre moves to the origin,
  // is scaled there, then goes to the widget's centre. Everything drawn after them uses natural
  // units.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.scale(factor, factor);
  painter.translate(-natural.width() / 2.0, -natural.height() / 2.0);

  QRectF markBox((natural.width() - kMarkSide) / 2.0, 0, kMarkSide, kMarkSide);
  paintProductMark(painter, markBox, colors);

  QFont brand = brandFont();
  QFont product = productFont();
  int brandHeight = QFontMetrics(brand).height();
  QRectF brandLine(0, kMarkSide + kSpace, natural.width(), brandHeight);
  QRectF productLine(0, brandLine.bottom(), natural.width(), QFontMetrics(product).height());
  QFontMetrics brandMetrics(brand);
  QFont registered = registeredFont();
  double x = (natural.width() - brandAdvance()) / 2.0;
  // Drawing text at a point places its baseline there, not its top, hence the added ascent.
  double baseline = brandLine.top() + brandMetrics.ascent();
  painter.setFont(brand);
  painter.setPen(colors.onSurface);
  painter.drawText(QPointF(x, baseline), kBrandName);
  painter.setFont(registered);
  painter.drawText(QPointF(x + brandMetrics.horizontalAdvance(kBrandName), baseline - brandMetrics.capHeight() * 0.45),
                   kRegistered);
  painter.setFont(product);
  painter.setPen(colors.primary);
  painter.drawText(productLine, Qt::AlignCenter, kProductText);
}

}  // namespace app
