#include "client/widgets/product_mark.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <cmath>
#include <numbers>

namespace app {
namespace {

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

}  // namespace

void paintProductMark(QPainter& painter, const QRectF& box, const MaterialColors& colors) {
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

QIcon productIcon() {
  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  light.setColor(QPalette::WindowText, Qt::black);
  const MaterialColors colors = materialColors(light);
  QIcon icon;
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A hair of margin keeps the rounded corners whole at small sizes.
    const double margin = side / 32.0;
    paintProductMark(painter, QRectF(margin, margin, side - 2 * margin, side - 2 * margin), colors);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace app
