#include "client/widgets/tessaro_logo.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "client/widgets/material.h"

namespace app {
namespace {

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

QPointF onCircle(QPointF centre, double radius, double degrees) {
  double radians = degrees * std::numbers::pi / 180.0;
  return centre + QPointF(radius * std::cos(radians), radius * std::sin(radians));
}

// A pointy-top hexagon whose corners are rounded by `rounding` of each edge.
QPainterPath roundedHexagon(QPointF centre, double radius, double rounding) {
  std::array<QPointF, 6> corners;
  for (int i = 0; i < 6; ++i) corners[i] = onCircle(centre, radius, -90.0 + 60.0 * i);
  QPainterPath path;
  for (int i = 0; i < 6; ++i) {
    QPointF previous = corners[(i + 5) % 6];
    QPointF corner = corners[i];
    QPointF next = corners[(i + 1) % 6];
    QPointF in = corner + (previous - corner) * rounding;
    QPointF out = corner + (next - corner) * rounding;
    if (i == 0) {
      path.moveTo(in);
    } else {
      path.lineTo(in);
    }
    path.quadTo(corner, out);
  }
  path.closeSubpath();
  return path;
}

void paintMark(QPainter& painter, const QRectF& box, const MaterialColors& colors) {
  QPointF centre = box.center();
  double radius = box.width() / 2.0;
  // The dark variant lifts the fill towards the light primary and draws the
  // mesh in the dark ink, so it reads on a dark window as the light one does
  // on a light window.
  QColor top = colors.dark ? colors.primary.lighter(108) : colors.primary.lighter(135);
  QColor bottom = colors.dark ? colors.primary.darker(125) : colors.primary;
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0.0, top);
  fill.setColorAt(1.0, bottom);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawPath(roundedHexagon(centre, radius, 0.16));

  QColor ink = colors.onPrimary;
  std::array<QPointF, 3> outer{onCircle(centre, radius * 0.52, -90.0), onCircle(centre, radius * 0.52, 30.0),
                               onCircle(centre, radius * 0.52, 150.0)};
  QColor rim = ink;
  rim.setAlphaF(0.5);
  painter.setPen(QPen(rim, radius * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPolygon(outer.data(), static_cast<int>(outer.size()));
  painter.setPen(QPen(ink, radius * 0.085, Qt::SolidLine, Qt::RoundCap));
  for (const QPointF& node : outer) painter.drawLine(centre, node);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  for (const QPointF& node : outer) painter.drawEllipse(node, radius * 0.13, radius * 0.13);
  painter.drawEllipse(centre, radius * 0.19, radius * 0.19);
  // The hub is hollow: a ring in the fill's colour reads as a node at small sizes.
  painter.setBrush(bottom);
  painter.drawEllipse(centre, radius * 0.085, radius * 0.085);
}

}  // namespace

TessaroLogo::TessaroLogo(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAccessibleName("Halcyra Access");
}

bool TessaroLogo::darkVariant() const { return isDark(palette()); }

double TessaroLogo::scale() const {
  QSize natural = naturalSize();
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
  painter.translate(width() / 2.0, height() / 2.0);
  painter.scale(factor, factor);
  painter.translate(-natural.width() / 2.0, -natural.height() / 2.0);

  QRectF markBox((natural.width() - kMarkSide) / 2.0, 0, kMarkSide, kMarkSide);
  paintMark(painter, markBox, colors);

  QFont brand = brandFont();
  QFont product = productFont();
  int brandHeight = QFontMetrics(brand).height();
  QRectF brandLine(0, kMarkSide + kSpace, natural.width(), brandHeight);
  QRectF productLine(0, brandLine.bottom(), natural.width(), QFontMetrics(product).height());
  QFontMetrics brandMetrics(brand);
  QFont registered = registeredFont();
  double x = (natural.width() - brandAdvance()) / 2.0;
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
